// The PPP measurement updates against a dense Kalman filter written out here,
// the slip and outlier isolation against thresholds worked in the test, and
// the per-satellite variance terms.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

#include "filter/filter_fixture.h"
#include "ppp/ppp_fixture.h"

namespace ppp_measurement_updates_ppp_tests {

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Distance light travels in one millisecond, in L1 cycles: about 1,575,420. The jump tests add
// whole multiples of it.
const double kMsCyc = 299792458.0 * 1e-3 / kLambda1;

// Eight satellites: slots, elevations (deg) and azimuths (deg).
const std::array<int, 8> kSlots = {2, 5, 9, 14, 20, 27, 64, 66};
// The lowest elevation is 15 degrees, which keeps the factor 1/sin finite and below 3.9.
const std::array<double, 8> kElev = {15, 25, 35, 45, 55, 65, 75, 85};
const std::array<double, 8> kAzim = {10, 80, 150, 220, 290, 330, 45, 200};

// kSlots ascends, so entry i of the arrays handed to an update belongs to the i-th member of this
// set.
SvSet AllSats() {
    SvSet s{};
    for (int v : kSlots) s.Set(U(v));
    return s;
}

// Line-of-sight coefficients (−unit vector towards the satellite, in a frame
// taken as earth-fixed) and the common-state factor 1/sin(elevation).
struct Geometry {
    double los[24];
    double factor[8];
    Geometry() {
        for (int i = 0; i < 8; ++i) {
            const double e = kElev[i] * M_PI / 180.0, a = kAzim[i] * M_PI / 180.0;
            // The axes are east, north and up, three values in a row for each satellite. The first
            // one, at 15 degrees elevation and 10 degrees azimuth, gets about -0.168, -0.951,
            // -0.259 and a factor of 3.864.
            los[3 * i] = -std::cos(e) * std::sin(a);
            los[3 * i + 1] = -std::cos(e) * std::cos(a);
            los[3 * i + 2] = -std::sin(e);
            factor[i] = 1.0 / std::sin(e);
        }
    }
};

// A dense Kalman filter over [IF ambiguities, common, x, y, z, clock].
struct DenseKf {
    // Extended precision keeps the rounding of the reference well below the tolerances the filter
    // is held to where long double is wider than double.
    std::vector<long double> z;
    Dense P{0, 0};
    // Number of ambiguities and, since they come first, also the index of the common state; x, y,
    // z and the clock follow it.
    int amb = 0;

    void Init(const double x0[5], const double var[5]) {
        z.assign(x0, x0 + 5);
        P = Dense(5, 5);
        for (int i = 0; i < 5; ++i) P(i, i) = var[i];
    }
    // Opens a row and a column at the given place and shifts the later states up by one. With at =
    // 2, new index 3 takes old index 2. The new state starts uncorrelated, as its cross terms are
    // skipped in the copy.
    void InsertAmbiguity(int at, long double value, long double var) {
        z.insert(z.begin() + at, value);
        Dense Q(P.rows + 1, P.cols + 1);
        for (int i = 0; i < Q.rows; ++i)
            for (int j = 0; j < Q.cols; ++j) {
                if (i == at || j == at) continue;
                Q(i, j) = P(i - (i > at), j - (j > at));
            }
        Q(at, at) = var;
        P = Q;
        ++amb;
    }
    // F: the common state decays; Q as given.
    void Predict(long double decay, const Dense& Qn) {
        // Computes F P F' + Q. Qn must have the order P has now, so the caller builds it after any
        // ambiguity has been inserted.
        const int n = P.rows;
        Dense F(n, n);
        for (int i = 0; i < n; ++i) F(i, i) = i == amb ? decay : 1.0L;
        z[amb] *= decay;
        P = Multiply(Multiply(F, P), Transpose(F));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) P(i, j) += Qn(i, j);
    }
    void Update(const Dense& H, const std::vector<long double>& y, const std::vector<long double>& r) {
        const int m = H.rows, n = P.rows;
        // All rows are processed as one block: S = H P H' + R with R diagonal, and the gain K = P
        // H' S⁻¹.
        Dense S = Multiply(Multiply(H, P), Transpose(H));
        for (int i = 0; i < m; ++i) S(i, i) += r[i];
        const Dense K = Multiply(Multiply(P, Transpose(H)), GaussJordanInverse(S));
        // The innovations of all rows are formed from the state before the update; z is changed
        // only in the loop after that. The measurements are passed in full, not as residuals
        // against a prediction.
        std::vector<long double> v(y);
        for (int i = 0; i < m; ++i)
            for (int k = 0; k < n; ++k) v[i] -= H(i, k) * z[k];
        for (int i = 0; i < m; ++i)
            for (int k = 0; k < n; ++k) z[k] += K(k, i) * v[i];
        // Covariance in the Joseph form, (I - K H) P (I - K H)' + K R K'. It holds for any gain,
        // so rounding in K does less harm than in the short form.
        Dense IKH(n, n);
        const Dense KH = Multiply(K, H);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) IKH(i, j) = (i == j ? 1.0L : 0.0L) - KH(i, j);
        Dense R(m, m);
        for (int i = 0; i < m; ++i) R(i, i) = r[i];
        P = Multiply(Multiply(IKH, P), Transpose(IKH));
        const Dense KRK = Multiply(Multiply(K, R), Transpose(K));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) P(i, j) += KRK(i, j);
    }
};

class MeasurementUpdatesPpp : public PppTest {
protected:
    // The filter's state against the dense one: x to 1e-9 relative, P to
    // 1e-9 normwise.
    static void ExpectAgree(const KalmanFilterPpp& kf, const DenseKf& d, const char* where) {
        // The comparisons below index both filters by the same order, so a difference in size ends
        // the check at once.
        ASSERT_EQ(kf.P.n, d.P.rows) << where;
        for (int i = 0; i < kf.P.n; ++i) {
            const double si = std::sqrt(static_cast<double>(d.P(i, i)));
            // The tolerance scales with the value or its standard deviation, whichever is larger.
            // A coordinate of about 2.1e7 cycles may differ by 0.021 cycles, and a state near zero
            // is still judged against its uncertainty.
            EXPECT_NEAR(kf.x[U(i)], static_cast<double>(d.z[i]), 1e-9 * std::max(std::fabs(static_cast<double>(d.z[i])), si))
                << where << " x" << i;
        }
        EXPECT_TRUE(NearNormwise(Load(kf.P), d.P, d.P, 1e-9)) << where;
    }
};

TEST_F(MeasurementUpdatesPpp, FollowsADenseKalmanFilter) {
    const Geometry g;
    const double il = 1.0 / kLambda1;
    const double truthPos[3] = {4.0e6 * il, 0.5e6 * il, 4.9e6 * il};
    const double common = 2.3 * il;
    const double clocks[3] = {2.0 * il, 2.5 * il, 1.7 * il};
    const int times[3] = {1000, 2000, 4000};
    // S of the block that meets the new 1e6-cycle² states has a condition of
    // about 1e6 over the carrier variance; 1 cycle² keeps what any double
    // filter can carry within 1e-9.
    const double codeVar = (3.0 * il) * (3.0 * il), carrierVar = 1.0;
    // A fixed sine stands in for random errors, so each run sees the same measurements. The
    // amplitude is half a metre for code and 0.004 cycles for carrier.
    auto noise = [](int epoch, int i, double size) { return size * std::sin(1.7 * epoch + 2.3 * i); };

    // Both forms of the covariance update must match the same reference, so the whole sequence is
    // run once with each.
    for (int joseph : {1, 0}) {
        RtkFilterPpp f(&ws);
        KalmanFilterPpp& kf = f.kalman;
        // A model of order 0 with 0.5 m/s horizontal and 0.2 m/s vertical. Its squares, 0.25 and
        // 0.04, return in the reference's process noise.
        ws.filter.modelTables.kin[8] = {"test", 0, 0.5, 0.2, 0.0, 0.0, {}};
        f.settings.kinematicModel = 8;
        f.settings.clockModel = 1;
        f.settings.josephUpdate = static_cast<std::uint8_t>(joseph);
        // The start is off the true position by 3, -2 and 4 m with a variance of 100 square
        // metres. The common state and the clock keep their initial 1e4, as v0 states for the
        // reference.
        kf.SetPosClock(4.0e6 + 3.0, 0.5e6 - 2.0, 4.9e6 + 4.0, 100.0, 100.0, 100.0, 0.0, 0.0);
        DenseKf d;
        const double x0[5] = {0.0, (4.0e6 + 3.0) * il, (0.5e6 - 2.0) * il, (4.9e6 + 4.0) * il, 0.0};
        const double v0[5] = {1e4 * il * il, 100 * il * il, 100 * il * il, 100 * il * il, 1e4 * il * il};
        d.Init(x0, v0);

        for (int e = 0; e < 3; ++e) {
            double pos[4];
            // The first epoch has no predecessor and returns 0, so the reference is not predicted
            // either. The two later steps are 1 s and 2 s long.
            const int predicted = f.TimeUpdate(kIdentity, times[e], pos, {}, {}, {}, {}, false);
            EXPECT_EQ(predicted, e == 0 ? 0 : 1);
            if (predicted) {
                const double dt = (times[e] - times[e - 1]) / 1000.0;
                const int n = d.P.rows, a = d.amb;
                Dense Q(n, n);
                const double qa = std::pow(dt * 1e-5, 2), qb = std::pow(dt * 1e-3, 2), qc = qa;
                // All ambiguities share qb, each adds qa on its own diagonal, and slots 64 and 66
                // also share qc with each other.
                for (int i = 0; i < a; ++i)
                    for (int j = 0; j < a; ++j)
                        Q(i, j) = qb + (i == j ? qa : 0.0) + (kSlots[i] >= 64 && kSlots[j] >= 64 ? qc : 0.0);
                Q(a + 1, a + 1) = Q(a + 2, a + 2) = dt * dt * 0.25 * il * il;
                Q(a + 3, a + 3) = dt * dt * 0.04 * il * il;
                Q(a + 4, a + 4) = dt * dt * 100.0 * il * il;
                // The troposphere scale's Gauss-Markov noise, sigma 1.
                const double decay = std::exp(-dt / 600.0);
                Q(a, a) = il * il * (1.0 - decay * decay);
                d.Predict(decay, Q);
                ExpectAgree(kf, d, "predicted");
            }
            // The caller's residuals leave out the predicted position and clock.
            const int p = kf.PosIndex();
            double pred[4];
            // Taken after the prediction and before the code update, because both residual blocks
            // are formed against this one state.
            for (int k = 0; k < 4; ++k) pred[k] = kf.x[U(p + k)];
            double code[8], carrier[8], codeM[8], var[8], cvar[8];
            std::vector<long double> ycode(8), ycarr(8);
            for (int i = 0; i < 8; ++i) {
                // The sum called model has no term for the common state, so that part stays in the
                // residuals and the filter has to account for its own estimate of it.
                double geo = clocks[e] + g.factor[i] * common, model = pred[3];
                for (int k = 0; k < 3; ++k) geo += g.los[3 * i + k] * truthPos[k], model += g.los[3 * i + k] * pred[k];
                // Every satellite has a different, non-integer ambiguity, 1000.25 for the first
                // and 2000.5 for the second, so exchanged rows cannot cancel.
                const double ambiguity = 1000.25 * (i + 1);
                ycode[i] = geo + noise(e, i, 0.5 * il);
                ycarr[i] = geo + ambiguity + noise(e, i, 0.004);
                code[i] = static_cast<double>(ycode[i]) - model;
                carrier[i] = static_cast<double>(ycarr[i]) - model;
                codeM[i] = code[i] * kLambda1;
                var[i] = codeVar;
                cvar[i] = carrierVar;
            }
            PppBlockInput in;
            in.timeMs = times[e];
            in.sats = AllSats();
            in.factors = g.factor;
            in.los = g.los;
            std::uint8_t status = 0;
            in.status = &status;
            in.residuals = code;
            in.variances = var;
            EXPECT_EQ(f.UpdateCodeIF(in), 8);
            EXPECT_EQ(status, 0);
            // Rows over the dense layout.
            auto rows = [&](bool withAmbiguity) {
                // Built at the current order of the reference: 8 by 5 for the first code block, 8
                // by 13 once the ambiguities exist. The columns after them are found through amb.
                Dense H(8, d.P.rows);
                for (int i = 0; i < 8; ++i) {
                    if (withAmbiguity) H(i, i) = 1.0;
                    H(i, d.amb) = g.factor[i];
                    for (int k = 0; k < 3; ++k) H(i, d.amb + 1 + k) = g.los[3 * i + k];
                    H(i, d.amb + 4) = 1.0;
                }
                return H;
            };
            std::vector<long double> rc(8, codeVar), rp(8, carrierVar);
            d.Update(rows(false), ycode, rc);
            ExpectAgree(kf, d, "code");

            // The carrier residuals still refer to the state before the code update. Agreement
            // with the reference therefore requires the filter to carry over the correction that
            // the code has already made.
            in.residuals = carrier;
            in.variances = cvar;
            in.codeM = codeM;
            EXPECT_EQ(f.UpdateIF(in), 8);
            EXPECT_EQ(status, 0);
            // In the first epoch the filter creates its IF states inside UpdateIF. The reference
            // does the same beforehand, each starting at carrier minus code with a variance of
            // 1e6, inserted in order so that satellite i becomes state i.
            if (e == 0)
                for (int i = 0; i < 8; ++i) d.InsertAmbiguity(i, carrier[i] - code[i], 1e6);
            d.Update(rows(true), ycarr, rp);
            ExpectAgree(kf, d, "carrier");
            // The code block, built before the IF states existed, holds the
            // residuals of the state after the carrier update.
            const Dense Hc = rows(false);
            for (int i = 0; i < 8; ++i) {
                long double r = ycode[i], size = 0.0L;
                // The residual is a small difference of terms around 1e7 cycles, so their summed
                // magnitudes, not the residual itself, set the tolerance.
                for (int k = 0; k < Hc.cols; ++k) r -= Hc(i, k) * d.z[k], size += std::fabs(Hc(i, k) * d.z[k]);
                EXPECT_NEAR(kf.Block(kPppCodeIF).values[U(i)], static_cast<double>(r), 1e-9 * static_cast<double>(size))
                    << "code residual " << i;
            }
        }
        EXPECT_EQ(kf.ifCount, 8);
    }
}

// A filter at a geocentric position with eight IF ambiguities known to a
// millimetre, ready for one IF carrier block.
class IsolationPpp : public MeasurementUpdatesPpp {
protected:
    IsolationPpp() : f(&ws) {
        f.settings.kinematicModel = 0;
        f.settings.clockModel = 1;
        KalmanFilterPpp& kf = f.kalman;
        std::vector<int> slots(kSlots.begin(), kSlots.end());
        AddStates(kf, 2, slots);
        kf.SetPosClock(4.0e6, 0.5e6, 4.9e6, 1.0, 1.0, 1.0, 0.0, 0.0);
        // Overwrites the values and variances that adding the states gave. With ambiguities and
        // common state held tightly, only the position and the clock can absorb errors, which
        // leaves roughly four of the eight rows as redundancy.
        for (int i = 0; i < 8; ++i) {
            kf.x[U(i)] = 0.0;
            *kf.P.At(U(i), U(i)) = 1e-6;
        }
        *kf.P.At(8, 8) = 1e-6;  // the common state
        in.timeMs = 5000;
        in.sats = AllSats();
        in.factors = g.factor;
        in.los = g.los;
        // The input points at the fixture's own arrays, so a test changes the block just by
        // writing to residuals or variances.
        in.residuals = residuals;
        in.variances = variances;
        in.status = &status;
        in.redundancy = &redundancy;
        // A standard deviation of 0.02 cycles, so a slip of one cycle is fifty times the noise.
        for (int i = 0; i < 8; ++i) variances[i] = 0.02 * 0.02, residuals[i] = 0.0;
    }

    // The screening statistic of the block as the test works it: post-fit
    // residuals of the dense update, weighted; and the redundancy.
    void Statistic(double* T, int* red, double post[8]) {
        // Reads the covariance as it stands, so it has to be called before the update whose
        // screening it predicts.
        const KalmanFilterPpp& kf = f.kalman;
        const int n = kf.P.n;
        Dense P(n, n), H(8, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) P(i, j) = kf.P.Get(U(i), U(j));
        for (int i = 0; i < 8; ++i) {
            H(i, i) = 1.0;
            H(i, 8) = g.factor[i];
            for (int k = 0; k < 3; ++k) H(i, 9 + k) = g.los[3 * i + k];
            H(i, 12) = 1.0;
        }
        Dense S = Multiply(Multiply(H, P), Transpose(H));
        for (int i = 0; i < 8; ++i) S(i, i) += variances[i];
        const Dense K = Multiply(Multiply(P, Transpose(H)), GaussJordanInverse(S));
        const Dense HK = Multiply(H, K);
        long double trace = 0.0L, t = 0.0L;
        std::vector<long double> dx(n, 0.0L);
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < 8; ++i) dx[k] += K(k, i) * residuals[i];
        for (int i = 0; i < 8; ++i) {
            // Each row's share of the fit is its diagonal element of H K. Eight minus their sum,
            // rounded to the nearest integer, is the redundancy, while t sums the squared post-fit
            // residuals over the variances.
            trace += HK(i, i);
            long double r = residuals[i];
            for (int k = 0; k < n; ++k) r -= H(i, k) * dx[k];
            post[i] = static_cast<double>(r);
            t += r * r / variances[i];
        }
        *T = static_cast<double>(t);
        *red = static_cast<int>(std::floor(static_cast<double>(8.0L - trace) + 0.5));
    }

    Geometry g;
    RtkFilterPpp f;
    PppBlockInput in;
    double residuals[8];
    double variances[8];
    std::uint8_t status = 0;
    int redundancy = 0;
};

TEST_F(IsolationPpp, AOneCycleSlipIsIsolatedOnlyWithoutTheDistanceTerm) {
    // One cycle on the fourth satellite, slot 14, must be found without help from the exclusion
    // set.
    residuals[3] = 1.0;
    double T = 0.0, post[8];
    int red = 0;
    Statistic(&T, &red, post);
    // 0.99 quantiles of χ² (published tables) for 1 to 5 degrees of freedom.
    const double chi2[5] = {6.635, 9.210, 11.345, 13.277, 15.086};
    ASSERT_GE(red, 1);
    ASSERT_LE(red, 5);
    const double sigma = 2.0;
    // The position is about 6345 km from the origin, which makes this term about 33 cycles. At
    // redundancy 4 the limit is near 53 without it and near 16600 with it, while T cannot exceed 1
    // / 0.0004 = 2500. The slip is thus found only if the carrier test leaves the term out.
    const double distance = 1e-6 * std::sqrt(4.0e6 * 4.0e6 + 0.5e6 * 0.5e6 + 4.9e6 * 4.9e6) / kLambda1;
    EXPECT_GT(T, sigma * sigma * chi2[red - 1]);
    EXPECT_LT(T, (sigma + distance) * (sigma + distance) * chi2[red - 1]);
    // Returns the number of satellites kept; the status holds the number removed.
    EXPECT_EQ(f.UpdateIF(in), 7);
    EXPECT_EQ(status, 1);
    char line[64];
    // The carrier blocks show the post-fit residual.
    std::snprintf(line, sizeof line, "\n[carrIF cycle slip : %2d %.3f  2]", kSlots[3] + 1, post[3]);
    EXPECT_NE(trace.find(line), std::string::npos) << trace;
    EXPECT_FALSE(f.kalman.Block(kPppCarrierIF).sats.Test(U(kSlots[3])));
}

TEST_F(IsolationPpp, TwoSlipsWithOneRemovalAllowedFail) {
    // Two satellites slip in opposite directions, so removing one, which is all maxExclusions
    // permits, still leaves the block inconsistent. The update then uses no satellite, reports 255
    // and leaves the block's set empty.
    residuals[1] = 1.0;
    residuals[5] = -1.0;
    f.settings.carrierTest.maxExclusions = 1;
    EXPECT_EQ(f.UpdateIF(in), 0);
    EXPECT_EQ(status, 255);
    EXPECT_NE(trace.find("\n[can't isolate cycle slips IF]"), std::string::npos);
    EXPECT_FALSE(f.kalman.Block(kPppCarrierIF).sats.Any());
}

TEST_F(IsolationPpp, AOneMillisecondJumpIsTakenByTheCommonJump) {
    double before[8];
    // The same shift on all carriers looks like a clock jump. It has to go into the ambiguities in
    // full, to within 1e-6 cycles, without any satellite being removed.
    for (int i = 0; i < 8; ++i) residuals[i] = kMsCyc, before[i] = f.kalman.x[U(i)];
    EXPECT_EQ(f.UpdateIF(in), 8);
    EXPECT_EQ(status, 0);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(f.kalman.x[U(i)], before[i] + kMsCyc, 1e-6) << i;
}

TEST_F(IsolationPpp, CodeErrorsFallToTheGrossStageByBlockKind) {
    // The comments in the table give the limit that applies: 200 m exceeds the 100 m of the IF
    // code but not the 1000 m of P, nor the hundredfold limit used when only three satellites are
    // present.
    struct Case {
        const char* name;
        int (RtkFilterPpp::*update)(const PppBlockInput&);
        int satellites;
        bool gross;
    };
    const Case cases[] = {
        {"codeIF outlier", &RtkFilterPpp::UpdateCodeIF, 8, true},   // 100 m
        {"code2  outlier", &RtkFilterPpp::UpdateP, 8, false},       // 1000 m
        {"codeIF outlier", &RtkFilterPpp::UpdateCodeIF, 3, false},  // 100 × 100 m
    };
    for (const Case& c : cases) {
        // All cases share one filter, so it is emptied and the trace cleared before each;
        // otherwise a text from an earlier case would satisfy the search.
        f.Reset(kPppResetAll);
        trace.clear();
        SvSet sats{};
        for (int i = 0; i < c.satellites; ++i) sats.Set(U(kSlots[i]));
        in.sats = sats;
        for (int i = 0; i < 8; ++i) residuals[i] = 0.0, variances[i] = 1.0;
        residuals[1] = 200.0 / kLambda1;
        (f.*c.update)(in);
        char line[64];
        // The gross stage prints the residual as it was handed in, unlike the slip text, which
        // shows the post-fit value. The closing digit is 0 here, 2 for an isolated slip and 1 for
        // a satellite named in the exclusion set.
        std::snprintf(line, sizeof line, "\n[%s : %2d %.3f  0]", c.name, kSlots[1] + 1, residuals[1]);
        EXPECT_EQ(trace.find(line) != std::string::npos, c.gross) << c.name << c.satellites << trace;
    }
}

TEST_F(IsolationPpp, CodeJumpsAndTheClock) {
    // A common jump in CA moves the clock only with exactJumps on; with it off the clock stays
    // where it was. P passes the jump on even with the setting off, and the IF code is tried with
    // -2 ms to cover the other sign.
    struct Case {
        const char* name;
        int (RtkFilterPpp::*update)(const PppBlockInput&);
        bool exact;
        double jumpMs;
        double clockMs;  // what reaches the clock
    };
    const Case cases[] = {
        {"CA exact", &RtkFilterPpp::UpdateCA, true, 1.0, 1.0},
        {"CA whole", &RtkFilterPpp::UpdateCA, false, 1.0, 0.0},
        {"P", &RtkFilterPpp::UpdateP, false, 1.0, 1.0},
        {"IF code", &RtkFilterPpp::UpdateCodeIF, true, -2.0, -2.0},
    };
    for (const Case& c : cases) {
        f.settings.exactJumps = c.exact ? 1 : 0;
        const int clock = f.kalman.ClockIndex();
        // The filter is not reset between cases, so the clock already holds earlier jumps and only
        // its change is judged.
        const double before = f.kalman.x[U(clock)];
        for (int i = 0; i < 8; ++i) residuals[i] = c.jumpMs * kMsCyc, variances[i] = 1.0;
        // Moves on by one second so that each case is an epoch of its own.
        in.timeMs += 1000;
        EXPECT_EQ((f.*c.update)(in), 8) << c.name;
        EXPECT_NEAR(f.kalman.x[U(clock)] - before, c.clockMs * kMsCyc, 1e-3) << c.name;
    }
}

TEST_F(IsolationPpp, TheExclusionSetGoesFirst) {
    in.exclusion.Set(U(kSlots[6]));
    // Far below the noise of 0.02 cycles, so no statistical test would object. The satellite goes
    // just because it is in the exclusion set, and the text shows this value unchanged.
    residuals[6] = 0.004;
    EXPECT_EQ(f.UpdateIF(in), 7);
    EXPECT_EQ(status, 1);
    char line[64];
    std::snprintf(line, sizeof line, "\n[carrIF cycle slip : %2d 0.004  1]", kSlots[6] + 1);
    EXPECT_NE(trace.find(line), std::string::npos) << trace;
    // Without the switch the suspect stays.
    f.Reset(kPppResetAll);
    // With dropSuspects off the exclusion set alone removes nothing, and all eight satellites are
    // used.
    f.settings.carrierTest.dropSuspects = 0;
    EXPECT_EQ(f.UpdateIF(in), 8);
}

TEST_F(MeasurementUpdatesPpp, EachVarianceCarriesItsOwnSatellitesTerm) {
    struct Case {
        const char* name;
        int (RtkFilterPpp::*update)(const PppBlockInput&);
        PppBlock block;
        bool carrier;
        bool secondFrequency;
    };
    const Case cases[] = {
        {"CA", &RtkFilterPpp::UpdateCA, kPppCA, false, false},
        {"P", &RtkFilterPpp::UpdateP, kPppP, false, true},
        {"L1", &RtkFilterPpp::UpdateL1, kPppL1, true, false},
        {"L2", &RtkFilterPpp::UpdateL2, kPppL2, true, true},
    };
    // Elevations out of slot order, so that a term taken from another slot shows.
    const int slots[3] = {3, 12, 70};
    const double elev[3] = {80.0, 15.0, 40.0};
    for (const Case& c : cases) {
        RtkFilterPpp f(&ws);
        KalmanFilterPpp& kf = f.kalman;
        double los[9], factors[3] = {1, 1, 1}, residuals[3] = {0, 0, 0}, variances[3] = {1.0, 2.0, 3.0};
        double codeM[3] = {0, 0, 0};
        SvSet sats{};
        for (int i = 0; i < 3; ++i) {
            sats.Set(U(slots[i]));
            // Weights are stored by slot, whereas residuals and variances are stored by row.
            // Mixing up the two indices would give a satellite the weight of another.
            kf.svWeight[slots[i]] = std::sin(elev[i] * M_PI / 180.0 + 1e-9);
            los[3 * i] = std::cos(i), los[3 * i + 1] = std::sin(i), los[3 * i + 2] = -0.5;
        }
        PppBlockInput in;
        in.timeMs = 1000;
        in.sats = sats;
        in.factors = factors;
        in.los = los;
        in.residuals = residuals;
        in.variances = variances;
        in.codeM = codeM;
        f.settings.codeSigma = 1.5;
        f.settings.carrierSigma = 0.7;
        (f.*c.update)(in);
        const ArenaVector& v = kf.Block(c.block).variances;
        ASSERT_EQ(v.size(), 3) << c.name;
        for (int i = 0; i < 3; ++i) {
            // Terms of the second frequency are enlarged by the ratio of the two carrier
            // frequencies, 9/7 for GLONASS and 77/60 for GPS. The channel of the GLONASS satellite
            // does not enter here.
            const double scale = !c.secondFrequency ? 1.0 : slots[i] >= 64 ? 9.0 / 7.0 : 77.0 / 60.0;
            // Squared, this is sigma² · scale² / sin(elevation). For CA in slot 3 at 80 degrees it
            // is 2.25 / 0.985 = 2.285; with the input variance 1 and the factor of ten for three
            // rows the block must hold about 32.85.
            const double term = (c.carrier ? 0.7 : 1.5) * scale / std::sqrt(std::sin(elev[i] * M_PI / 180.0 + 1e-9));
            // Fewer than five rows: the variances are taken ten times.
            EXPECT_NEAR(v[U(i)], 10.0 * (variances[i] + term * term), 1e-12) << c.name << i;
        }
    }
}

// One fixed sequence in a workspace of its own: reset, updates, record.
std::vector<unsigned char> RunSequence() {
    // Workspace, binding and filter are destroyed in reverse order, so the binding and the memory
    // outlast the filter that uses them.
    PppWorkspace ws;
    PppWorkspaceBinding binding(ws);
    RtkFilterPpp f(&ws);
    const Geometry g;
    const LifoArena& arena = ws.filter.arena;
    double r[8], v[8], m[8];
    for (int i = 0; i < 8; ++i) r[i] = 0.1 * i, v[i] = 0.01, m[i] = 0.2 * i;
    PppBlockInput in;
    in.timeMs = 1000;
    in.sats = AllSats();
    in.factors = g.factor;
    in.los = g.los;
    in.residuals = r;
    in.variances = v;
    in.codeM = m;
    f.kalman.SetPosClock(4.0e6, 0.5e6, 4.9e6, 1.0, 1.0, 1.0, 0.0, 0.0);
    std::vector<unsigned char> bytes;
    // Noted once the filter has taken its own storage. An operation that returns all its scratch
    // memory leaves the arena top here, and same() records that as 1, otherwise 0.
    double* top = arena.dataTop;
    auto same = [&] { bytes.push_back(arena.dataTop == top ? 1 : 0); };
    // Each operation is followed by one call of same(), eight in total, so the result begins with
    // eight flags and the record comes after them.
    f.UpdateCodeIF(in), same();
    f.UpdateIF(in), same();
    f.UpdateL1(in), same();
    // The second half runs at a new epoch, after the prediction to the same time.
    in.timeMs = 2000;
    double pos[4];
    f.TimeUpdate(kIdentity, 2000, pos, {}, {}, {}, {}, false), same();
    f.UpdateL2(in), same();
    f.UpdateCA(in), same();
    f.UpdateP(in), same();
    PostfitRecordPpp post;
    const int divisors[6] = {};
    f.kalman.StorePostfitRms(divisors, 2000, post), same();
    std::FILE* file = std::tmpfile();
    f.kalman.Write(file);
    // Right after the write the file position equals the record's length; it has to be read before
    // the rewind.
    const long size = std::ftell(file);
    std::rewind(file);
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(size));
    // A short read empties the result, so the size check in the test fails instead of two
    // incomplete records being compared.
    if (std::fread(bytes.data() + at, 1, static_cast<std::size_t>(size), file) != static_cast<std::size_t>(size))
        bytes.clear();
    std::fclose(file);
    return bytes;
}

TEST(ThreadsPppWorkspace, TwoWorkspacesOnTwoThreadsGiveTheSameBytes) {
    std::vector<unsigned char> a, b;
    // Each thread has its own workspace and writes only to its own vector, and both are joined
    // before the vectors are read. Equal bytes then mean that neither run disturbed the other.
    std::thread ta([&] { a = RunSequence(); });
    std::thread tb([&] { b = RunSequence(); });
    ta.join();
    tb.join();
    // More than the eight flags must be present; two empty results would be equal and prove
    // nothing.
    ASSERT_GT(a.size(), 8u);
    EXPECT_EQ(a, b);
    // Every operation left the arena top where it was.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a[static_cast<std::size_t>(i)], 1) << i;
}

}  // namespace

}  // namespace ppp_measurement_updates_ppp_tests
