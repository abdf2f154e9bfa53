#pragma once

// Filter states for the ambiguity re-use tests, built from chosen
// single-difference ambiguities (unscaled cycles) near integers, and a
// fixture that collects the trace lines.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "filter/kf_state.h"
#include "support/traced_filter_test.h"

namespace ambiguitytest {

inline std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

inline constexpr double kGpsL2Scale = 154.0 / 120.0;
inline constexpr double kSigma = 1e-5;

inline double ScaleOf(int band, int slot) {
    // Far apart, so that a value formed with the wrong state's scale misses
    // its integer.
    const double glonass = 1.0 + 0.01 * (slot - 70);
    if (band == 0) return slot >= 64 ? glonass : 1.0;
    return slot >= 64 ? glonass * 9.0 / 7.0 : kGpsL2Scale;
}

struct Amb {
    int slot;
    double value;  // unscaled cycles
};

// Ambiguity states of l1 then l2 (ascending slots) and Pos/Clock, with a
// random positive definite covariance.
using ScaleFunction = double (*)(int band, int slot);

inline void MakeState(KfState& s, const std::vector<Amb>& l1, const std::vector<Amb>& l2, unsigned seed,
                      ScaleFunction scaleOf = ScaleOf) {
    std::mt19937 rng(seed);
    s.n1Count = static_cast<std::uint8_t>(l1.size());
    s.n2Count = static_cast<std::uint8_t>(l2.size());
    s.n1Set.Clear();
    s.n2Set.Clear();
    const int n = static_cast<int>(l1.size() + l2.size()) + 4;
    s.x.SetSize(U(n));
    s.scale.SetSize(U(n));
    int i = 0;
    for (std::size_t k = 0; k < l1.size(); ++k, ++i) {
        s.n1Slots[k] = static_cast<std::uint8_t>(l1[k].slot);
        s.n1Set.Set(U(l1[k].slot));
        s.scale[U(i)] = scaleOf(0, l1[k].slot);
        s.x[U(i)] = s.scale[U(i)] * l1[k].value;
    }
    for (std::size_t k = 0; k < l2.size(); ++k, ++i) {
        s.n2Slots[k] = static_cast<std::uint8_t>(l2[k].slot);
        s.n2Set.Set(U(l2[k].slot));
        s.scale[U(i)] = scaleOf(1, l2[k].slot);
        s.x[U(i)] = s.scale[U(i)] * l2[k].value;
    }
    std::uniform_real_distribution<double> u(-30.0, 30.0);
    for (; i < n; ++i) {
        s.scale[U(i)] = 1.0;
        s.x[U(i)] = u(rng);
    }
    Dense p = RandomSpd(n, rng);
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) p(a, b) *= s.scale[U(a)] * s.scale[U(b)] * 0.05;
    Store(p, s.P);
}

// Holds the satellites of holdL1/holdL2 at the given unscaled integers
// (keys: slot, slot + 96) with the given references; the rest stay float.
inline void Fix(KfState& s, const std::vector<Amb>& l1, const std::vector<Amb>& l2, int refL1, int refL2) {
    ArenaVector t(kMaxFilterStates, s.x.size());
    t = s.x;
    SvSet hold[2] = {};
    for (int f = 0; f < 2; ++f)
        for (const Amb& a : f ? l2 : l1) {
            hold[f].Set(U(a.slot));
            const SvSet& set = f ? s.n2Set : s.n1Set;
            const int i = (f ? s.n1Set.Count() : 0) + set.IndexOf(U(a.slot));
            t[U(i)] = a.value * s.scale[U(i)];
        }
    if (refL1 >= 0) s.SetRefN1(refL1, nullptr);
    if (refL2 >= 0) s.SetRefN2(refL2, nullptr);
    SvSet ex1 = s.n1Set, ex2 = s.n2Set;
    ex1.Subtract(hold[0]);
    ex2.Subtract(hold[1]);
    SvSet prefer;
    SvSet::Union(&prefer, &hold[0], &hold[1]);
    ASSERT_TRUE(s.HoldAmbiguities(&prefer, &ex1, &ex2, kSigma, &t));
}

inline SvSet Slots(std::initializer_list<int> slots) {
    SvSet s{};
    for (int k : slots) s.Set(U(k));
    return s;
}

inline bool Same(const SvSet& a, const SvSet& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using testsupport::TracedFilterTest;

}  // namespace ambiguitytest
