/*
 * Provides the data and checks that Kalman filter tests build on. SetUp loads the workspace with
 * the satellites and channels of SimulatedTruth, AddAmbiguities gives a filter float states at
 * their true values, and FixGroup turns some of those into held integers, so it must follow
 * AddAmbiguities for the same satellites and band. Consistent can run after either step.
 * Satellites go by slot, GPS from 0 and GLONASS from 64, and band 0 is L1, band 1 L2. Ambiguity
 * states count in GPS L1 wavelengths, so an integer becomes a state through ExpectedScale.
 */
#pragma once

// A Kalman filter in a fresh workspace with the simulator's exact
// single-difference ambiguities, and checks written independently of the
// filter code: the state layout, the fixed structure, positive
// semidefiniteness by a Cholesky of the test's own, and every ambiguity
// value against the integers.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "filter/kalman_filter.h"
#include "filter_fixture.h"
#include "foundation/ephemeris_store.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace kalmantest {

inline SvSet Set(std::initializer_list<int> slots) {
    SvSet s{};
    for (int v : slots) s.Set(static_cast<std::uint16_t>(v));
    return s;
}

inline std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Rover − base single-difference ambiguities (cycles of their band) by slot,
// from two simulated short baselines: GPS on 2010-07-01, GLONASS on
// 2009-04-01, with the GLONASS frequency channels of the same ephemerides.
struct Truth {
    // SimulatedTruth fills both bands together, so they hold the same slots and the keys of sd[0]
    // serve as the satellite list.
    std::map<int, long long> sd[2];  // [band] slot → cycles
    std::map<int, int> channel;      // GLONASS slot → k
};

// The function-local static runs the two simulations once per process, on first use. Later callers
// share the same constant result, so references and iterators into it stay valid.
inline const Truth& SimulatedTruth() {
    static const Truth truth = [] {
        Truth t;
        auto run = [&](bool glonass) {
            sim::ScenarioConfig s = sim::PublicSky(glonass);
            s.epochs = 1;
            s.seed = 17;
            sim::ReceiverConfig base, rover;
            const double xyz[3] = {-3978241.958, 3382840.234, 3649900.853};
            // Both receivers start at the same point and the next line moves the rover 2100 m
            // along the second axis, which sets the baseline length.
            for (int i = 0; i < 3; ++i) base.position[i] = rover.position[i] = xyz[i];
            rover.position[1] += 2100.0;
            rover.name = "ROVR";
            sim::ReceiverSimulator simulator(s, {base, rover});
            for (const sim::SatTruth& r : simulator.Truth(1, 0).sats)
                for (const sim::SatTruth& b : simulator.Truth(0, 0).sats) {
                    // A single difference needs the satellite at both receivers, so one seen by
                    // the rover alone or the base alone gets no entry.
                    if (r.sat != b.sat) continue;
                    const bool gln = r.sat >= 33 && r.sat <= 64;
                    if (gln != glonass) continue;
                    // Satellite 1 goes to slot 0, satellite 33 to slot 64 and satellite 64 to slot
                    // 95. The gap between the systems lets the rest of the code tell them apart by
                    // slot >= 64.
                    const int slot = gln ? r.sat + 31 : r.sat - 1;
                    for (int band = 0; band < 2; ++band) t.sd[band][slot] = r.ambiguity[band] - b.ambiguity[band];
                    if (gln) t.channel[slot] = simulator.Store().GetGloChannel(r.sat);
                }
        };
        run(false);
        run(true);
        return t;
    }();
    return truth;
}

// The state scale of an ambiguity, from the carrier frequencies.
inline double ExpectedScale(int slot, int band, int channel, bool half = false) {
    // The scale is the wavelength of the band over that of GPS L1, which equals f1 over the
    // carrier frequency. GPS L2 gives 1575.42 / 1227.6 = 77/60, about 1.2833.
    const double f1 = 1575.42e6;
    if (slot < 64) return band == 0 ? 1.0 : f1 / 1227.6e6;
    // Slot 95 takes no channel into account: its L1 scale is exactly 1, not f1 / fk as for the
    // other GLONASS slots.
    if (slot == 95) return band == 0 ? 1.0 : 9.0 / 7.0;
    // On channel 0 the L1 scale is 1575.42 / 1602, about 0.9834, and L2 is 9/7 of that, about
    // 1.2644. A wrong channel therefore shifts both bands.
    const double fk = 1602.0e6 + channel * 0.5625e6;
    const double l1 = f1 / fk;
    if (band == 0) return l1;
    // With half set the L2 scale is halved, as for ambiguities counted in half cycles. The flag
    // has no effect on L1, GPS or slot 95.
    return half ? l1 * 9.0 / 14.0 : l1 * 9.0 / 7.0;
}

// Tests derive from this class or alias it, and build their filters after SetUp, when channels and
// active satellites are already in the workspace.
class KalmanTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        // The sink captures nothing, so it converts to a plain function pointer and reaches the
        // string through the context, which must point to trace before text arrives.
        Workspace().traceSink = [](void* context, const char* text) {
            static_cast<std::string*>(context)->append(text);
        };
        Workspace().traceContext = &trace;
        const Truth& t = SimulatedTruth();
        for (const auto& [slot, k] : t.channel) Workspace().glonassChannels.channel[slot - 64] = k;
        for (const auto& entry : t.sd[0]) Workspace().activeSats.Insert(entry.first);
    }

    // GPS slots and unsimulated GLONASS slots give 0, which ExpectedScale ignores for GPS.
    int Channel(int slot) const {
        const auto it = SimulatedTruth().channel.find(slot);
        return it == SimulatedTruth().channel.end() ? 0 : it->second;
    }
    double Scale(int slot, int band) const { return ExpectedScale(slot, band, Channel(slot)); }
    // The lookup uses at(), so a slot that was not simulated throws instead of passing as an
    // ambiguity of 0.
    double TrueState(int slot, int band) const {
        return static_cast<double>(SimulatedTruth().sd[band].at(slot)) * Scale(slot, band);
    }

    // Adds float ambiguities for the given slots on a band with the true
    // values, handing the initial values in measured order.
    void AddAmbiguities(KalmanFilter& f, int band, const std::vector<int>& slots, double variance = 1e6) {
        SvSet measured{};
        for (int s : slots) measured.Set(U(s));
        ArenaVector initial(96, 0);
        const ActiveSatList& active = Workspace().activeSats;
        // Values are appended in the order of the active list, whatever order the caller's slots
        // have. A slot missing from that list would get no value and leave initial shorter than
        // measured.
        for (int a = 0; a < active.count; ++a)
            if (measured.Test(active.slots[a])) initial.Insert(initial.size(), TrueState(active.slots[a], band));
        SvSet known{};
        if (band == 0) {
            // Fixed satellites count as known too: apart from the reference they have no state,
            // yet they must not be added again as new floats.
            SvSet::Union(&known, &f.n1Set, &f.fixedL1);
            f.AddAmbiguityStates(&measured, &initial, &known, &f.n1Set, 0, variance, kAmbiguityN1);
        } else {
            SvSet::Union(&known, &f.n2Set, &f.fixedL2);
            // The N2 states start right after the N1 states, so the offset is the current number
            // of N1 floats.
            f.AddAmbiguityStates(&measured, &initial, &known, &f.n2Set, f.n1Set.Count(), variance, kAmbiguityN2);
        }
    }

    // Fixes a group of float satellites of one system on one band: the
    // members other than ref lose their states, the exact integers enter
    // ddValue and the basis learns the double differences.
    static void FixGroup(KalmanFilter& f, int band, std::vector<int> members, int ref) {
        const Truth& t = SimulatedTruth();
        SvSet& floats = band ? f.n2Set : f.n1Set;
        SvSet& fixed = band ? f.fixedL2 : f.fixedL1;
        for (int m : members) {
            if (m == ref) continue;
            // The index is looked up anew for each member, because each removal moves the later
            // states down by one.
            const int k = floats.IndexOf(U(m));
            const int i = band ? f.n1Set.Count() + k : k;
            // The scale is read before RemoveState, since afterwards index i belongs to another
            // state or to none.
            const double scale = f.scale[U(i)];
            f.RemoveState(i);
            f.accumCorrection.Erase(U(i));
            floats.Reset(U(m));
            fixed.Set(U(m));
            // Entries run through all fixed L1 satellites and then the fixed L2 ones, each in slot
            // order. The satellite joins the set first so that IndexOf yields its own place.
            const int e = (band ? f.fixedL1.Count() : 0) + fixed.IndexOf(U(m));
            f.ddValue.Insert(U(e), static_cast<double>(t.sd[band].at(m)));
            f.ddScale.Insert(U(e), scale);
        }
        // The reference is handled last and keeps its state, so it is in the float and the fixed
        // set at once. Its entry holds its own single difference.
        const int k = floats.IndexOf(U(ref));
        const int i = band ? f.n1Set.Count() + k : k;
        fixed.Set(U(ref));
        const int e = (band ? f.fixedL1.Count() : 0) + fixed.IndexOf(U(ref));
        f.ddValue.Insert(U(e), static_cast<double>(t.sd[band].at(ref)));
        f.ddScale.Insert(U(e), f.scale[U(i)]);
        const bool gln = ref >= 64;
        (band ? (gln ? f.refGlnL2 : f.refGpsL2) : (gln ? f.refGlnL1 : f.refGpsL1)) = ref;
        const int key = [&](int s) { return band ? s + 96 : s; }(ref);
        band ? f.basis.SetL2Reference(ref) : f.basis.SetL1Reference(ref);
        for (int m : members) {
            // Each other member gives one row, member minus reference. Single differences of 12
            // and 5, for example, give +1, -1 and the value 7. L2 keys lie 96 above the slot to
            // keep the bands apart.
            if (m == ref || !f.basis.ClearNextRow()) continue;
            std::int32_t* row = f.basis.rows[f.basis.rowCount];
            row[f.basis.AddKey(band ? m + 96 : m)] = 1;
            row[f.basis.AddKey(key)] = -1;
            f.basis.values[f.basis.rowCount] = static_cast<double>(t.sd[band].at(m) - t.sd[band].at(ref));
            ++f.basis.rowCount;
        }
    }

    // Everything that must hold between operations.
    ::testing::AssertionResult Consistent(const KalmanFilter& f) const {
        const int n = f.P.n;
        if (f.x.size() != n || f.scale.size() != n || f.accumCorrection.size() != n)
            return ::testing::AssertionFailure() << "per-state vector sizes differ from n = " << n;
        // The fixed 4 are position and clock, which are present whatever the flags say. Velocity
        // adds three states and each other flag one.
        const int layout = f.n1Set.Count() + f.n2Set.Count() + f.ionoSet.Count() + f.codeDriftOn + f.pcoOn +
                           f.tropoOn + 4 + 3 * f.posVelOn + f.clkVelOn;
        if (layout != n) return ::testing::AssertionFailure() << "layout " << layout << " vs n " << n;
        const std::uint8_t* lists[3] = {f.n1Slots, f.n2Slots, f.ionoSlots};
        const int counts[3] = {f.n1Count, f.n2Count, f.ionoCount};
        for (int l = 0; l < 3; ++l) {
            for (int s = 0; s < 128; ++s) {
                // A count of exactly 1 catches duplicates as well as omissions. The N1 and N2
                // lists cover float and fixed satellites, so they can be longer than the set of
                // states.
                const bool listed = std::count(lists[l], lists[l] + counts[l], s) == 1;
                bool member = l == 0   ? f.n1Set.Test(U(s)) || f.fixedL1.Test(U(s))
                              : l == 1 ? f.n2Set.Test(U(s)) || f.fixedL2.Test(U(s))
                                       : f.ionoSet.Test(U(s));
                if (listed != member) return ::testing::AssertionFailure() << "list " << l << " slot " << s;
            }
            for (int i = 1; i < counts[l]; ++i)
                if (lists[l][i] <= lists[l][i - 1]) return ::testing::AssertionFailure() << "list " << l << " order";
        }
        // Bookkeeping follows the slot lists, not the states, so a satellite that loses its state
        // by being fixed keeps its age, reject count and idle time.
        if (f.ambAge.size() != f.n1Count + f.n2Count || f.ambRejectCount.size() != f.n1Count + f.n2Count ||
            f.ambIdleTime.size() != f.n1Count + f.n2Count + f.ionoCount)
            return ::testing::AssertionFailure() << "bookkeeping sizes";
        const int fixedCount = f.fixedL1.Count() + f.fixedL2.Count();
        if (f.ddValue.size() != fixedCount || f.ddScale.size() != fixedCount)
            return ::testing::AssertionFailure() << "ddValue/ddScale sizes";
        const Truth& t = SimulatedTruth();
        for (int band = 0; band < 2; ++band) {
            const SvSet& floats = band ? f.n2Set : f.n1Set;
            const SvSet& fixed = band ? f.fixedL2 : f.fixedL1;
            for (int g = 0; g < 2; ++g) {
                const int ref = band ? (g ? f.refGlnL2 : f.refGpsL2) : (g ? f.refGlnL1 : f.refGpsL1);
                int members = 0;
                for (int s = 64 * g; s < 64 * g + 64; ++s) {
                    if (!fixed.Test(U(s))) continue;
                    ++members;
                    // Within a fixed group the reference alone may have a state.
                    if (floats.Test(U(s)) != (s == ref))
                        return ::testing::AssertionFailure() << "fixed member " << s << " and its state";
                    const int e = (band ? f.fixedL1.Count() : 0) + fixed.IndexOf(U(s));
                    if (f.ddValue[U(e)] != static_cast<double>(t.sd[band].at(s)) ||
                        std::fabs(f.ddScale[U(e)] - Scale(s, band)) > 1e-12)
                        return ::testing::AssertionFailure() << "entry of fixed " << s;
                }
                // One fixed satellite forms no double difference, so a group has either no members
                // or at least two.
                if (members == 1) return ::testing::AssertionFailure() << "group of one on band " << band;
                if (members > 1 && !fixed.Test(U(ref)))
                    return ::testing::AssertionFailure() << "reference " << ref << " not fixed";
            }
            for (int s = 0; s < 96; ++s) {
                if (!floats.Test(U(s))) continue;
                const int i = (band ? f.n1Set.Count() : 0) + floats.IndexOf(U(s));
                // Float states must still equal the truth, so a test that moves them on purpose
                // cannot use this check.
                if (std::fabs(f.x[U(i)] - TrueState(s, band)) > 1e-6 ||
                    std::fabs(f.scale[U(i)] - Scale(s, band)) > 1e-12)
                    return ::testing::AssertionFailure()
                           << "state of " << s << " band " << band << ": " << f.x[U(i)] << " vs " << TrueState(s, band);
            }
        }
        return PositiveSemidefinite(f.P);
    }

    // Cholesky with tolerance: a zero pivot needs a zero column below it.
    static ::testing::AssertionResult PositiveSemidefinite(const ArenaSymMatrix& P) {
        const int n = P.n;
        long double big = 1;
        for (int i = 0; i < n; ++i) big = std::max<long double>(big, std::fabs(P.Get(U(i), U(i))));
        // The tolerance follows the largest variance, but is based on at least 1. At 1e6 a pivot
        // down to -1e-5 passes as rounding.
        const long double tol = 1e-11L * big;
        std::vector<long double> L(static_cast<std::size_t>(n) * n, 0.0L);
        auto l = [&](int i, int j) -> long double& { return L[static_cast<std::size_t>(i) * n + j]; };
        for (int j = 0; j < n; ++j) {
            long double d = P.Get(U(j), U(j));
            for (int k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
            if (d < -tol) return ::testing::AssertionFailure() << "negative pivot " << static_cast<double>(d) << " at " << j;
            // A zero variance with a covariance c beside it gives a 2x2 determinant of -c², so the
            // matrix would be indefinite. When the column is clean, L keeps its zeros there and
            // the factorisation goes on.
            if (d <= tol) {
                for (int i = j + 1; i < n; ++i) {
                    long double r = P.Get(U(i), U(j));
                    for (int k = 0; k < j; ++k) r -= l(i, k) * l(j, k);
                    if (std::fabs(r) > 1e-6L * big)
                        return ::testing::AssertionFailure() << "zero pivot with coupling at " << j;
                }
                continue;
            }
            l(j, j) = std::sqrt(d);
            for (int i = j + 1; i < n; ++i) {
                long double r = P.Get(U(i), U(j));
                for (int k = 0; k < j; ++k) r -= l(i, k) * l(j, k);
                l(i, j) = r / l(j, j);
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Collects the workspace's trace text. The workspace holds a pointer to it, so it must outlive
    // any tracing.
    std::string trace;
};

}  // namespace kalmantest
