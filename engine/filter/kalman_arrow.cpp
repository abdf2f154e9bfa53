// Baseline constraints ("Arrow"): a known, nearly horizontal baseline length
// or a known baseline vector, imposed on a working copy of the covariance
// and committed to the filter only when the iteration converges.

#include <cmath>
#include <cstdio>

#include "filter/kalman_filter.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"

namespace {

constexpr double kLambda = gnss::kLambdaL1;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// The format must take five doubles; a and b are printed as given, only p is converted from L1
// cycles.
void Log(const char* format, double a, double b, const double p[3]) {
    char line[256];
    std::snprintf(line, sizeof line, format, a, b, p[0] * kLambda, p[1] * kLambda, p[2] * kLambda);
    TraceLog(line);
}

void LogIteration(const char* format, int k) {
    char line[64];
    std::snprintf(line, sizeof line, format, k);
    TraceLog(line);
}

double Norm(const double p[3]) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

// One scalar update along the direction h on the position states pc..pc+2
// with innovation r: K = J/s with J = Pc·h.
struct ScalarUpdate {
    ArenaSymMatrix& Pc;
    ArenaVector& dx;
    double* p;
    int pc;

    // Pc·h; returns hᵀ·Pc·h.
    double Column(const double h[3], ArenaVector& J) const {
        // J covers the whole state, so a position constraint also corrects the states correlated
        // with the position.
        for (int i = 0; i < Pc.n; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += Pc.Get(U(i), U(pc + k)) * h[k];
            J[U(i)] = sum;
        }
        double c = 0.0;
        for (int k = 0; k < 3; ++k) c += J[U(pc + k)] * h[k];
        return c;
    }

    // Joseph: A·Pc·Aᵀ + R·K·Kᵀ with A = I − K·hᵀ, which is
    // Pc − K·Jᵀ − J·Kᵀ + (c + R)·K·Kᵀ; standard: Pc − s·K·Kᵀ.
    void Apply(const ArenaVector& J, double c, double s, double r, double R, bool joseph) const {
        // With s = c + R both forms agree: for c = 3, R = 1, s = 4 the factor on J·Jᵀ is -2/4 +
        // 4/16 = -1/4 either way. The up stage passes another s, and there the two forms give
        // different covariances.
        const int n = Pc.n;
        for (int i = 0; i < n; ++i) dx[U(i)] += J[U(i)] / s * r;
        for (int k = 0; k < 3; ++k) p[k] += J[U(pc + k)] / s * r;
        for (int a = 0; a < n; ++a) {
            const double ka = J[U(a)] / s;
            for (int b = 0; b <= a; ++b) {
                const double kb = J[U(b)] / s;
                if (joseph)
                    Pc.rows[a][b] += -ka * J[U(b)] - J[U(a)] * kb + (c + R) * ka * kb;
                else
                    Pc.rows[a][b] -= s * ka * kb;
            }
        }
    }
};

}  // namespace

// The updates only add to dx, so whatever it held on entry is committed too; it must come in as
// zeros for x to end at the position that was tested.
void KalmanFilter::CommitArrow(const ArenaSymMatrix& Pc, const ArenaVector& dx) {
    std::copy(Pc.data.begin, Pc.data.end, P.data.begin);
    x += dx;
    accumCorrection += dx;
}

// Works in two stages, first the height and then the length, both on Pc, dx and p. Returns 1 only
// after the commit; on 0, x and P are unchanged, but dx may hold corrections from the abandoned
// attempt.
int KalmanFilter::KinInitArrowUpdate(double length, double sigma, int maxIter, double varFactor,
                                     const ArenaMatrix& localFrame, double tiltDeg, ArenaVector& dx, bool joseph) {
    const int n = P.n;
    const int pc = PositionIndex();
    if (pc < 0 || dx.size() != n || localFrame.nrows < 3 || localFrame.ncols < 3) return 0;
    const double L = length / kLambda;
    const double sig = sigma / kLambda;
    double R = varFactor * sig * sig;
    const double tolUp = 90.0 * sig;
    ArenaSymMatrix Pc(kMaxFilterStates, U(n), P.arena);
    std::copy(P.data.begin, P.data.end, Pc.data.begin);
    ArenaVector J(kMaxFilterStates, U(n), P.arena);
    double p[3] = {x[U(pc)], x[U(pc + 1)], x[U(pc + 2)]};
    const ScalarUpdate update{Pc, dx, p, pc};

    // Up stage: pull the height difference towards zero.
    TraceLog("\nKinInit Arrow block up update");
    // The third column of localFrame serves as the up direction.
    const double u[3] = {localFrame.rows[0][2], localFrame.rows[1][2], localFrame.rows[2][2]};
    const double c = update.Column(u, J);
    // The tilt term weakens the pull, leaving the fraction (s - c) / s of the height: with a term
    // of 1 and c = 9, a height of 50 becomes 5.
    const double s = L * std::sin(tiltDeg * gnss::kDegToRad) + c;
    // A non-positive or undefined denominator would divide the state by
    // nothing: the constraint cannot be applied.
    if (!(s > 0.0) || !std::isfinite(s)) return 0;
    update.Apply(J, c, s, -(p[0] * u[0] + p[1] * u[1] + p[2] * u[2]), R, joseph);
    const double up = p[0] * u[0] + p[1] * u[1] + p[2] * u[2];
    // Written as a negation so that an undefined height also ends the attempt.
    if (!(std::fabs(up) < tolUp)) {
        Log("\nKinInit Arrow update can't converge, up diff: %.4f (%.4f) %.4f %.4f %.4f", -up * kLambda,
            tolUp * kLambda, p);
        return 0;
    }
    Log("\nKinInit Arrow block updated, up diff: %.4f (%.4f) %.4f %.4f %.4f", -up * kLambda, tolUp * kLambda, p);

    double len = Norm(p);
    double d = L - len;
    if (!(len <= 100.0 * L)) {
        Log("\nKinInit Arrow update can't converge, len diff: %.4f (%.4f) %.4f %.4f %.4f", d, L, p);
        return 0;
    }
    // Set once from the misfit before the iterations. With sig = 0.1 the bounds are 0.9 and 1.8: d
    // = 9.5 gives 0.95, while d = 5 (0.5 is too small) and d = 30 (not below 10) both give 1.8.
    const double tolLen = (0.1 * std::fabs(d) > 9.0 * sig && std::fabs(d) < 10.0) ? 0.1 * std::fabs(d) : 18.0 * sig;

    bool firstHit = true;
    // k advances only after a miss. The first hit repeats the pass under the same number, so up to
    // maxIter + 1 length updates can run.
    for (int k = 1; k <= maxIter;) {
        LogIteration("\nKinInit Arrow block iteration # %d", k);
        len = Norm(p);
        if (!(len > 0.0) || !std::isfinite(len)) return 0;
        d = L - len;
        // The length's derivative with respect to the position is this unit vector; it turns as p
        // moves, so it is formed anew in each pass.
        const double e[3] = {p[0] / len, p[1] / len, p[2] / len};
        const double ce = update.Column(e, J);
        const double se = R + ce;
        if (!(se > 0.0) || !std::isfinite(se)) return 0;
        update.Apply(J, ce, se, d, R, joseph);
        d = L - Norm(p);
        if (std::fabs(d) < tolLen) {
            if (firstHit) {
                // The first hit only tightens the constraint.
                firstHit = false;
                // A smaller R raises the gain: for ce = 1, going from R = 1 to 0.02 moves ce / se
                // from 0.5 to about 0.98.
                R *= 0.02;
                continue;
            }
            Log("\nKinInit Arrow block updated, len diff: %.4f (%.4f)  %.4f %.4f %.4f", d, tolLen, p);
            CommitArrow(Pc, dx);
            return 1;
        }
        ++k;
    }
    Log("\nKinInit Arrow update can't converge, len diff: %.4f (%.4f) %.4f %.4f %.4f", d, tolLen, p);
    return 0;
}

// Applies the full three-component vector in each pass, to a Pc already reduced by the pass
// before, until the remaining misfit is below tol. As in KinInitArrowUpdate, dx should come in as
// zeros and may be left changed on a return of 0.
int KalmanFilter::PseudoArrowUpdate(double bx, double by, double bz, double sx, double sy, double sz, int maxIter,
                                    double varFactor, ArenaVector& dx, bool joseph) {
    const int n = P.n;
    const int pc = PositionIndex();
    if (pc < 0 || dx.size() != n) return 0;
    const double b[3] = {bx / kLambda, by / kLambda, bz / kLambda};
    const double R[3] = {varFactor * (sx / kLambda) * (sx / kLambda), varFactor * (sy / kLambda) * (sy / kLambda),
                         varFactor * (sz / kLambda) * (sz / kLambda)};
    // Three sigmas of 0.01 m allow a misfit of 0.6 m.
    const double tol = 20.0 * (sx + sy + sz) / kLambda;
    ArenaSymMatrix Pc(kMaxFilterStates, U(n), P.arena);
    std::copy(P.data.begin, P.data.end, Pc.data.begin);
    ArenaMatrix G(kMaxFilterStates, 3, U(n), 3, P.arena);
    ArenaMatrix K(kMaxFilterStates, 3, U(n), 3, P.arena);
    ArenaSymMatrix S(3, 3, P.arena);
    double p[3] = {x[U(pc)], x[U(pc + 1)], x[U(pc + 2)]};
    double r[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};

    for (int j = 1; j <= maxIter; ++j) {
        LogIteration("\nPseudo Arrow block iteration # %d", j);
        // G keeps the position columns as they were, because the covariance update below
        // overwrites Pc while it still needs them.
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) G.rows[i][k] = Pc.Get(U(i), U(pc + k));
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c <= a; ++c) S.rows[a][c] = Pc.Get(U(pc + a), U(pc + c)) + (a == c ? R[a] : 0.0);
        // S holds its inverse from here on, which is why the Joseph form rebuilds C + R from G and
        // R.
        if (!S.Invert()) return 0;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                double sum = 0.0;
                for (int m = 0; m < 3; ++m) sum += G.rows[i][m] * S.Get(U(m), U(k));
                K.rows[i][k] = sum;
            }
        for (int i = 0; i < n; ++i) {
            const double t = K.rows[i][0] * r[0] + K.rows[i][1] * r[1] + K.rows[i][2] * r[2];
            dx[U(i)] += t;
            // p follows the position part of dx, so the next residual is taken from the corrected
            // position while x stays untouched.
            if (i >= pc && i < pc + 3) p[i - pc] += t;
        }
        // Joseph: Pc − K·Gᵀ − G·Kᵀ + K·(C + R)·Kᵀ with C the position block
        // (C + R is S); standard: Pc − K·S·Kᵀ = Pc − K·Gᵀ.
        for (int a = 0; a < n; ++a)
            for (int c = 0; c <= a; ++c) {
                double kg = 0.0, gk = 0.0, ksk = 0.0;
                for (int k = 0; k < 3; ++k) {
                    kg += K.rows[a][k] * G.rows[c][k];
                    gk += G.rows[a][k] * K.rows[c][k];
                    if (joseph)
                        for (int m = 0; m < 3; ++m)
                            ksk += K.rows[a][k] *
                                   (G.rows[pc + k][m] + (k == m ? R[k] : 0.0)) * K.rows[c][m];
                }
                // For this gain both forms agree apart from rounding. In one dimension with C = 3
                // and R = 1, K is 0.75 and kg, gk and ksk are each 2.25, so the variance falls
                // from 3 to 0.75.
                Pc.rows[a][c] += joseph ? ksk - kg - gk : -kg;
            }
        for (int k = 0; k < 3; ++k) r[k] = b[k] - p[k];
        // Tested only after an update, so a position that starts within tol is still corrected
        // once.
        if (Norm(r) < tol) {
            CommitArrow(Pc, dx);
            char line[128];
            std::snprintf(line, sizeof line, "\nPseudo Arrow block updated, len diff: %.4f (%.4f)", Norm(r) * kLambda,
                          tol * kLambda);
            TraceLog(line);
            return 1;
        }
    }
    // Reached when maxIter passes were not enough, or at once when maxIter is below 1.
    char line[128];
    std::snprintf(line, sizeof line, "\nPseudo Arrow update can't converge, len diff: %.4f (%.4f)", Norm(r) * kLambda,
                  tol * kLambda);
    TraceLog(line);
    return 0;
}
