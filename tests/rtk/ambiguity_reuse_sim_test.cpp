#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "filter/kalman_fixture.h"
#include "filter/kf_state.h"
#include "filter/satellite_tables.h"
#include "rtk/ambiguity_init.h"
#include "rtk/ambiguity_state_fixture.h"
#include "rtk/rtk_data_manager.h"

namespace rtk_ambiguity_reuse_sim_tests {

// Re-use of fixed ambiguities on the receiver simulator's truth: short
// baselines from real broadcast orbits, GPS and GLONASS on L1 and L2, with
// the rover − base single-difference integers as the simulator drew them.
// Float states sit near those integers; what is imposed must be the true
// double differences, and the rest of the state the dense conditional
// computed here.

namespace {

using namespace ambiguitytest;

double SimScale(int band, int slot) {
    const auto& channels = kalmantest::SimulatedTruth().channel;
    const auto it = channels.find(slot);
    return kalmantest::ExpectedScale(slot, band, it == channels.end() ? 0 : it->second);
}

long long Sd(int band, int slot) { return kalmantest::SimulatedTruth().sd[band].at(slot); }

// The first five GPS and first four GLONASS satellites of the truth.
std::vector<int> Satellites() {
    std::vector<int> gps, glonass;
    for (const auto& entry : kalmantest::SimulatedTruth().sd[0]) {
        if (entry.first < 64 && gps.size() < 5) gps.push_back(entry.first);
        if (entry.first >= 64 && glonass.size() < 4) glonass.push_back(entry.first);
    }
    gps.insert(gps.end(), glonass.begin(), glonass.end());
    return gps;
}

// Float values: the truth plus errors of a few tenths, different per
// satellite, band and state.
std::vector<Amb> Floats(const std::vector<int>& sats, int band, double phase) {
    std::vector<Amb> out;
    for (std::size_t k = 0; k < sats.size(); ++k)
        out.push_back({sats[k], static_cast<double>(Sd(band, sats[k])) + 0.2 * std::sin(1.7 * k + phase + band)});
    return out;
}

int GroupReference(const std::vector<int>& sats, bool glonass) {
    int r = -1;
    for (int s : sats)
        if ((s >= 64) == glonass && (r < 0 || (glonass ? s > r : s < r))) r = s;
    return r;
}

// Dense conditional of a state's unscaled values given double differences
// (rows e_i − e_ref) held at values: the mean and covariance of the other
// coordinates (single differences and everything else), scaled back.
struct Conditional {
    std::vector<long double> x;
    Dense p{1, 1};
};

Conditional DenseConditional(const KfState& s, const std::vector<int>& held, const std::vector<int>& refOf,
                             const std::vector<double>& values) {
    const int n = s.P.n;
    Dense D(n, n);
    for (int i = 0; i < n; ++i) D(i, i) = 1;
    for (std::size_t k = 0; k < held.size(); ++k) D(held[k], refOf[k]) = -1;
    Dense Pu(n, n);
    std::vector<long double> u(n);
    for (int i = 0; i < n; ++i) {
        u[i] = static_cast<long double>(s.x[U(i)]) / s.scale[U(i)];
        for (int j = 0; j < n; ++j) Pu(i, j) = s.P.Get(U(i), U(j)) / (static_cast<long double>(s.scale[U(i)]) * s.scale[U(j)]);
    }
    const Dense C = Multiply(Multiply(D, Pu), Transpose(D));
    std::vector<long double> v(n, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) v[i] += D(i, j) * u[j];
    const int na = static_cast<int>(held.size());
    Dense Caa(na, na);
    for (int a = 0; a < na; ++a)
        for (int b = 0; b < na; ++b) Caa(a, b) = C(held[a], held[b]);
    const Dense Ci = GaussJordanInverse(Caa);
    Conditional out;
    out.x.assign(n, 0);
    out.p = Dense(n, n);
    for (int o = 0; o < n; ++o) {
        long double corr = 0;
        for (int a = 0; a < na; ++a)
            for (int b = 0; b < na; ++b) corr += C(o, held[a]) * Ci(a, b) * (v[held[b]] - values[b]);
        out.x[o] = (v[o] - corr) * s.scale[U(o)];
        for (int q = 0; q < n; ++q) {
            long double c = 0;
            for (int a = 0; a < na; ++a)
                for (int b = 0; b < na; ++b) c += C(o, held[a]) * Ci(a, b) * C(held[b], q);
            out.p(o, q) = (C(o, q) - c) * s.scale[U(o)] * s.scale[U(q)];
        }
    }
    return out;
}

int StateOf(const KfState& s, int band, int slot) {
    const int k = (band ? s.n2Set : s.n1Set).IndexOf(U(slot));
    return k < 0 ? -1 : (band ? s.n1Set.Count() : 0) + k;
}

class AmbiguityReuseSimTest : public TracedFilterTest {
protected:
    void SetUp() override {
        TracedFilterTest::SetUp();
        sats_ = Satellites();
        ASSERT_EQ(sats_.size(), 9u);
        refGps_ = GroupReference(sats_, false);
        refGln_ = GroupReference(sats_, true);
    }
    std::vector<int> sats_;
    int refGps_ = -1;
    int refGln_ = -1;
};

TEST_F(AmbiguityReuseSimTest, StoredTrueIntegersGiveTheTrueDoubleDifferencesAndTheDenseConditional) {
    const int kept = sats_[4];  // the last GPS satellite waits for the next epoch
    for (const int offBy : {0, 1}) {
        SCOPED_TRACE(offBy);
        ActiveSatList active;
        RtkDataManager mgr{active};
        mgr.epochTime = GpsTime(2200, 1000.0);
        // Stored values relative to a reference of their own: a constant per
        // band and system that the double differences cancel.
        for (int band = 0; band < 2; ++band)
            for (int s : sats_)
                mgr.asSegments.push_back(
                    [&] {
                        AsSegment seg;
                        seg.slot = s;
                        seg.band = static_cast<std::uint8_t>(band);
                        seg.start = GpsTime(2200, 900.0);
                        seg.end = GpsTime(2200, 1100.0);
                        seg.status = 1;
                        seg.value = static_cast<double>(Sd(band, s)) - 1000.0 * (band + 1) - (s >= 64 ? 77.0 : 0.0);
                        return seg;
                    }());
        KfState s;
        MakeState(s, Floats(sats_, 0, 0.3), Floats(sats_, 1, 1.1), 71, SimScale);
        KfState before;
        before.CopyFrom(s);

        // The dense truth: every double difference but the kept one held at
        // its true value.
        std::vector<int> held, refOf;
        std::vector<double> values;
        for (int band = 0; band < 2; ++band)
            for (int sat : sats_) {
                const int r = sat >= 64 ? refGln_ : refGps_;
                if (sat == r || (band == 0 && sat == kept)) continue;
                held.push_back(StateOf(before, band, sat));
                refOf.push_back(StateOf(before, band, r));
                values.push_back(static_cast<double>(Sd(band, sat) - Sd(band, r)));
            }
        const Conditional truth = DenseConditional(before, held, refOf, values);

        const SvSet keep = Slots({kept});
        ASSERT_TRUE(mgr.UseAmbiguityStructure(nullptr, &s, 0, &keep, nullptr, kSigma, 10.0, false, false)) << trace_;
        for (int band = 0; band < 2; ++band)
            for (int sat : sats_) {
                const int r = sat >= 64 ? refGln_ : refGps_;
                if (band == 0 && sat == kept) continue;
                const double dd = band ? s.GetFixedL2(U(sat)) : s.GetFixedL1(U(sat));
                EXPECT_EQ(dd, static_cast<double>(Sd(band, sat) - Sd(band, r))) << band << " " << sat;
            }
        EXPECT_EQ(s.refGpsL1, refGps_);
        EXPECT_EQ(s.refGlnL1, refGln_);
        // What stays float: the references, the kept satellite and Pos/Clock.
        std::vector<int> newIndex, oldIndex;
        for (int band = 0; band < 2; ++band)
            for (int sat : sats_)
                if (StateOf(s, band, sat) >= 0) {
                    newIndex.push_back(StateOf(s, band, sat));
                    oldIndex.push_back(StateOf(before, band, sat));
                }
        ASSERT_EQ(newIndex.size(), 5u);
        for (int k = 0; k < 4; ++k) {
            newIndex.push_back(s.P.n - 4 + k);
            oldIndex.push_back(before.P.n - 4 + k);
        }
        ASSERT_EQ(s.P.n, 9);
        long double scaleP = 0;
        for (int a : oldIndex) scaleP = std::max(scaleP, std::fabs(truth.p(a, a)));
        for (std::size_t a = 0; a < newIndex.size(); ++a) {
            const long double xr = truth.x[oldIndex[a]];
            EXPECT_NEAR(s.x[U(newIndex[a])], static_cast<double>(xr), 1e-9 * std::max(1.0L, std::fabs(xr))) << a;
            for (std::size_t b = 0; b < newIndex.size(); ++b)
                EXPECT_NEAR(s.P.Get(U(newIndex[a]), U(newIndex[b])), static_cast<double>(truth.p(oldIndex[a], oldIndex[b])),
                            1e-9 * static_cast<double>(scaleP))
                    << a << "," << b;
        }

        // The next epoch: with six independent fixed L1 ambiguities only a
        // hundredth of the tolerance is accepted, so a segment one cycle off
        // is refused.
        ASSERT_GT(s.basis.NumOfL1(), 3);
        mgr.asSegments[4].value += offBy;
        const int ik = StateOf(s, 0, kept);
        const int ir = StateOf(s, 0, refGps_);
        s.x[U(ik)] = s.x[U(ir)] + static_cast<double>(Sd(0, kept) - Sd(0, refGps_)) + 0.03;
        // Refused, the satellite leaves nothing to hold: the call fails.
        EXPECT_EQ(mgr.UseAmbiguityStructure(nullptr, &s, 0, nullptr, nullptr, kSigma, 10.0, false, false), offBy == 0);
        EXPECT_EQ(s.fixedL1.Test(U(kept)) != 0, offBy == 0);
        if (offBy == 0) {
            EXPECT_EQ(s.GetFixedL1(U(kept)), static_cast<double>(Sd(0, kept) - Sd(0, refGps_)));
        }
        EXPECT_TRUE(s.InvariantsHold());
    }
}

// A forward state that fixed the true integers and a float backward state of
// the same epoch carry their fixes into each other.
TEST_F(AmbiguityReuseSimTest, ForwardAndBackwardStatesTakeOverEachOthersFixes) {
    for (const bool oneOff : {false, true}) {
        SCOPED_TRACE(oneOff);
        const int off = sats_[2];  // GPS satellite whose forward fix is one cycle off
        KfState F, B;
        MakeState(F, Floats(sats_, 0, 0.0), Floats(sats_, 1, 0.5), 81, SimScale);
        std::vector<Amb> fix1, fix2;
        for (int sat : sats_) {
            fix1.push_back({sat, static_cast<double>(Sd(0, sat)) + (oneOff && sat == off ? 1.0 : 0.0)});
            fix2.push_back({sat, static_cast<double>(Sd(1, sat))});
        }
        Fix(F, fix1, fix2, refGps_, refGps_);
        ASSERT_EQ(F.fixedL1.Count(), 9);
        MakeState(B, Floats(sats_, 0, 2.0), Floats(sats_, 1, 2.5), 82, SimScale);

        AmbiguityBasis fromForward;
        fromForward.CopyFrom(F.basis);
        InitializeAmbiguities(B, &F, nullptr, kSigma, 0.5, &fromForward);
        for (int band = 0; band < 2; ++band)
            for (int sat : sats_) {
                const int r = band == 0 ? (sat >= 64 ? B.refGlnL1 : B.refGpsL1) : (sat >= 64 ? B.refGlnL2 : B.refGpsL2);
                if (band == 0 && oneOff && sat == off) {
                    EXPECT_FALSE(B.n1Set.Test(U(sat)) || B.fixedL1.Test(U(sat)));
                    continue;
                }
                ASSERT_GE(r, 0);
                const SvSet& fixed = band ? B.fixedL2 : B.fixedL1;
                EXPECT_TRUE(fixed.Test(U(sat))) << band << " " << sat;
                const double dd = band ? B.GetFixedL2(U(sat)) : B.GetFixedL1(U(sat));
                EXPECT_EQ(dd, static_cast<double>(Sd(band, sat) - Sd(band, r))) << band << " " << sat;
            }
        EXPECT_TRUE(B.InvariantsHold());

        std::map<int, double> forwardFixes;
        for (int sat : sats_) {
            forwardFixes[sat] = F.GetFixedL1(U(sat));
            forwardFixes[96 + sat] = F.GetFixedL2(U(sat));
        }
        const int refs[4] = {F.refGpsL1, F.refGlnL1, F.refGpsL2, F.refGlnL2};
        AmbiguityBasis fromBackward;
        fromBackward.CopyFrom(B.basis);
        InitializeAmbiguities(F, &B, nullptr, kSigma, 0.5, &fromBackward);
        EXPECT_EQ(F.refGpsL1, refs[0]);
        EXPECT_EQ(F.refGlnL1, refs[1]);
        EXPECT_EQ(F.refGpsL2, refs[2]);
        EXPECT_EQ(F.refGlnL2, refs[3]);
        for (int sat : sats_) {
            EXPECT_EQ(F.GetFixedL1(U(sat)), forwardFixes[sat]) << sat;
            EXPECT_EQ(F.GetFixedL2(U(sat)), forwardFixes[96 + sat]) << sat;
        }
        EXPECT_TRUE(F.InvariantsHold());
    }
}

}  // namespace

}  // namespace rtk_ambiguity_reuse_sim_tests
