// Fusion of two aligned estimates of one epoch.  The plain mode adds the
// information of both; the guarded mode first tests their difference and,
// while it is too large to be noise, shrinks the weight of the state that
// explains most of it, then fuses in Joseph form so that the down-weighted
// gain still gives a positive covariance.

#include <cmath>
#include <cstdio>

#include "filter/kf_state.h"
#include "filter/state_fusion.h"

namespace {

constexpr double kMs = kMillisecondCycles;
constexpr double kRetryDiagonal = 1e-5;
// Share of a state's information removed in an ordinary down-weighting pass.
constexpr double kKeepShare = 0.9;
constexpr double kBadShare = 0.001;
constexpr double kFloorFactor = 1e-13;
constexpr double kInitialMaximum = -10000.0;

void Trace(const StateFusionOptions& options, const char* format, auto... args) {
    char line[160];
    // Text beyond 159 characters is cut off, and a null trace function drops the line.
    std::snprintf(line, sizeof line, format, args...);
    if (options.trace) options.trace(line);
}

void CopySym(const ArenaSymMatrix& from, ArenaSymMatrix& to) {
    // The target gets its order first; after that only the lower triangle is copied, as in the
    // other packed helpers.
    to.Resize(from.n);
    for (std::uint16_t i = 0; i < from.n; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) to.rows[i][j] = from.rows[i][j];
}

// to += from on the packed triangle.
void AddSym(const ArenaSymMatrix& from, ArenaSymMatrix& to) {
    for (std::uint16_t i = 0; i < to.n; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) to.rows[i][j] += from.rows[i][j];
}

// Both covariances are inverted to information matrices, which are added and inverted back.
// Variances 1 and 3 with values 10 and 14 give information 1 + 1/3, so the variance is 0.75 and
// the value 0.75 * (10 + 14/3) = 11. A failed inversion leaves the inputs partly overwritten, so
// callers must discard them.
int PlainFusion(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, int* flag) {
    const std::uint16_t n = PA.n;
    // The products below write into xA and xB, so the original vectors are kept as operands.
    ArenaVector u(kMaxFilterStates, n, PA.arena);
    ArenaVector v(kMaxFilterStates, n, PA.arena);
    u = xA;
    v = xB;
    const auto fail = [&] {
        *flag = 4;
        return 1;
    };
    if (!PA.Invert()) return fail();
    xA.SetProductSym(PA, u);
    if (!PB.Invert()) return fail();
    xB.SetProductSym(PB, v);
    AddSym(PB, PA);
    xB += xA;
    if (!PA.Invert()) return fail();
    xA.SetProductSym(PA, xB);
    return 0;
}

// Options from an editable file: a bad threshold or limit would keep the
// down-weighting loop from ending.
void CheckedGuardLimits(const StateFusionOptions& options, double* threshold, int* maxIterations) {
    *threshold = options.guardThreshold;
    *maxIterations = options.guardMaxIterations;
    // The finite test catches NaN, which would pass the sign test. If either value is bad, both
    // are replaced.
    if (!std::isfinite(*threshold) || *threshold <= 0.0 || *maxIterations < 0) {
        Trace(options, "\n[Guard options out of range: threshold %g, iterations %d; using %g, %d]", *threshold,
              *maxIterations, kDefaultGuardThreshold, kDefaultGuardMaxIterations);
        *threshold = kDefaultGuardThreshold;
        *maxIterations = kDefaultGuardMaxIterations;
    }
}

double Chi2(const ArenaSymMatrix& Q, const ArenaVector& d, ArenaVector& u) {
    // The product stays in u for the caller, which uses it to find the worst state.
    u.SetProductSym(Q, d);
    return d.Dot(u);
}

int GuardedFusion(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, double* statistic,
                  int* ambiguityCount, int* flag, double* positionDifference, int i0,
                  const StateFusionOptions& options) {
    const std::uint16_t n = PA.n;
    if (n < 4 || PB.n != n || i0 < 0 || i0 + 4 > n) {
        *flag = 4;
        return -1;
    }
    double guardThreshold = 0.0;
    int maxIterations = 0;
    CheckedGuardLimits(options, &guardThreshold, &maxIterations);
    const auto at = [](int i) { return static_cast<std::uint16_t>(i); };

    ArenaSymMatrix S(kMaxFilterStates, n, PA.arena);
    // PB turns into the sum of both covariances and then its inverse, while B's own covariance is
    // still needed for the retry and the Joseph form.
    CopySym(PB, S);
    AddSym(PA, PB);
    // The difference B minus A replaces xB, whose original values are lost from here on.
    ArenaVector& d = xB;
    d -= xA;

    // Taken before the millisecond correction, so the reported distance is the raw one, scaled
    // from L1 cycles by the wavelength.
    const double dx = d[at(i0)], dy = d[at(i0 + 1)], dz = d[at(i0 + 2)];
    *positionDifference = gnss::kLambdaL1 * std::sqrt(dx * dx + dy * dy + dz * dz);

    for (std::uint16_t i = 0; i < n; ++i) {
        const double a = std::fabs(d[i]);
        // Removes whole milliseconds from differences between half and 15 of them: 1.2 ms becomes
        // 0.2 and -2.7 becomes 0.3. Larger ones stay as they are and are left to the test below.
        if (!(a > 0.5 * kMs && a < 15.0 * kMs)) continue;
        if (options.outputGuard) Trace(options, "\n[Guard msec_correction: %d %.2f]", i, d[i]);
        while (d[i] > 0.5 * kMs) d[i] -= kMs;
        while (d[i] < -0.5 * kMs) d[i] += kMs;
        if (options.outputGuard) Trace(options, "\n[Guard msec_correction: %d %.2f]", i, d[i]);
    }

    ArenaSymMatrix& Q = PB;
    if (!Q.Invert()) {
        // The failed inversion may have changed Q, so the sum is built again before its diagonal
        // is raised slightly.
        CopySym(S, Q);
        AddSym(PA, Q);
        for (std::uint16_t i = 0; i < n; ++i) Q.rows[i][i] += kRetryDiagonal;
        if (!Q.Invert()) {
            *flag = 4;
            return 1;
        }
    }

    ArenaVector u(kMaxFilterStates, n, PA.arena);
    double chi2 = Chi2(Q, d, u);
    *statistic = chi2;
    const double T = n * guardThreshold;

    // The first test is looser than the loop's limit when only some states are ambiguities. With
    // 30 states, 15 ambiguities and a threshold of 30, T is 900 but the loop is entered only above
    // 1800. The count has to be read here, before it is reused for the passes.
    if (static_cast<double>(*ambiguityCount) * chi2 <= n * T) {
        *ambiguityCount = 0;
    } else {
        *ambiguityCount = 0;
        ArenaVector q(kMaxFilterStates, n, PA.arena);
        while (chi2 >= T) {
            int worst = 0;
            double worstRatio = kInitialMaximum;
            for (std::uint16_t i = 0; i < n; ++i) {
                // This is the amount chi2 would fall if the state's information were removed
                // completely.
                const double r = u[i] * u[i] / Q.rows[i][i];
                if (r > worstRatio) {
                    worstRatio = r;
                    worst = i;
                }
            }
            const std::uint16_t w = at(worst);
            const double qww = Q.rows[w][w];
            if (options.outputGuard)
                Trace(options, "\n[Guard bad state: %d %.2f %.2f %.3f %.3f %.7g]", worst, worstRatio, chi2, u[w], d[w], qww);
            double f = kKeepShare / qww;
            // A state that exceeds the limit by itself loses nearly everything. For T = 900 and a
            // ratio of 9000 the share is 0.9999, so chi2 falls by 8999.1, leaving 0.001 * T of
            // that contribution.
            if (worstRatio > T) f = (1.0 - kBadShare * T / worstRatio) / qww;
            *statistic = f;
            const int k = (*ambiguityCount)++;
            if (k > maxIterations) break;

            // The column is copied first because the update below changes Q in place.
            for (std::uint16_t i = 0; i < n; ++i) q[i] = Q.Get(i, w);
            for (std::uint16_t i = 0; i < n; ++i) {
                for (std::uint16_t j = 0; j < i; ++j) Q.rows[i][j] -= f * q[i] * q[j];
                const double before = Q.rows[i][i];
                Q.rows[i][i] -= f * q[i] * q[i];
                // Rounding can push a diagonal element to zero or below. A tiny positive value
                // keeps the division in the next search for the worst state defined.
                if (Q.rows[i][i] <= 0.0) Q.rows[i][i] = before * kFloorFactor;
            }
            // The clock at i0 + 3 is exempt: with i0 = 22, states 22 to 24 and those from 26 on
            // set the flag, but 25 does not. An earlier flag is kept.
            if (worst >= i0 && worst != i0 + 3 && *flag == 0) *flag = 7;

            chi2 = Chi2(Q, d, u);
            *statistic = chi2;
            if (options.outputGuard) Trace(options, "\n[Guard bad state: %d %.2f %.2f]", worst, worstRatio, chi2);
        }
    }

    if (options.debugOutput && options.deltaLog != nullptr) {
        for (std::uint16_t i = 0; i < n; ++i) std::fprintf(options.deltaLog, "%.2f ", d[i]);
        std::fputs("\n", options.deltaLog);
    }

    // PA = (I − K)·PA·(I − K)ᵀ + K·S·Kᵀ with K = PA·Q, xA += K·d.
    ArenaMatrix K(kMaxFilterStates, kMaxFilterStates, n, n, PA.arena);
    ArenaMatrix M(kMaxFilterStates, kMaxFilterStates, n, n, PA.arena);
    // With the variances 1 and 3 and values 10 and 14, Q is 0.25 and K is 0.25. That gives 10 +
    // 0.25 * 4 = 11 and 0.5625 + 0.1875 = 0.75, the same as the plain mode when nothing is
    // down-weighted.
    for (std::uint16_t i = 0; i < n; ++i)
        for (std::uint16_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (std::uint16_t k = 0; k < n; ++k) s += PA.Get(i, k) * Q.Get(k, j);
            K.rows[i][j] = s;
        }
    for (std::uint16_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::uint16_t j = 0; j < n; ++j) s += K.rows[i][j] * d[j];
        xA[i] += s;
    }
    // Q = K·S·Kᵀ (only its lower triangle is kept).
    M.SetProductSym(K, S);
    // Q has served its purpose once K exists, so its storage takes this term.
    for (std::uint16_t i = 0; i < n; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) {
            double s = 0.0;
            for (std::uint16_t k = 0; k < n; ++k) s += M.rows[i][k] * K.rows[j][k];
            Q.rows[i][j] = s;
        }
    for (std::uint16_t i = 0; i < n; ++i) K.rows[i][i] -= 1.0;
    M.SetProductSym(K, PA);
    for (std::uint16_t i = 0; i < n; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) {
            double s = 0.0;
            for (std::uint16_t k = 0; k < n; ++k) s += M.rows[i][k] * K.rows[j][k];
            PA.rows[i][j] = s + Q.rows[i][j];
        }
    return 0;
}

}  // namespace

int Guard(ArenaSymMatrix& PA, ArenaSymMatrix& PB, ArenaVector& xA, ArenaVector& xB, double* statistic,
          int* ambiguityCount, int* directionFlag, double* positionDifference, int i0,
          const StateFusionOptions& options) {
    // Both modes index all four operands with one order, so a mismatch is refused before anything
    // is changed.
    if (PA.n != PB.n || xA.size() != PA.n || xB.size() != PA.n) {
        *directionFlag = 4;
        return 1;
    }
    if (!options.josephForFp) return PlainFusion(PA, PB, xA, xB, directionFlag);
    return GuardedFusion(PA, PB, xA, xB, statistic, ambiguityCount, directionFlag, positionDifference, i0, options);
}
