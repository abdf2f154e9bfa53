// Random sequences of state-space operations checked after every step against
// a labelled model: an ordered set of labels (block, base, satellite, half,
// component) kept by the test from what each operation means, a value per
// label, and a covariance that is a fixed function of the two labels.

#include "vrs/vrs_state_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/vrs_state_helpers.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_state_space_shadow_tests {

namespace {

using Mask = std::uint64_t;

// The order of the enumerators is the order of the blocks in the state vector, and Label compares
// the block first. The L2 block directly follows its L1 block, so kN1 + sig, kSat1 + sig and kRec1
// + sig pick the signal. The ambiguity blocks come first, which is why "block <= kRec2" selects
// them. kBlocks is the count.
enum Block : int {
    kN1, kN2, kSat1, kSat2, kRec1, kRec2, kIono, kIono2, kOrbit, kTropo, kClock, kPosRes, kCodeBias, kBlocks
};

constexpr int kBases = 16;
constexpr int kSats = 64;
constexpr double kIono2Sigma = 0.001;  // the rate sigma the switch is given
// Stops a model loop that does not settle. Reaching it sets capHit, which Run reports at the end
// instead of hanging.
constexpr int kShadowLoopCap = 200;

// Satellites 0-31 are half 0 (GPS) and 32-63 are half 1 (GLONASS). Each half has its own reference
// base and datum shift on each signal.
int HalfOf(int sv) { return sv < 32 ? 0 : 1; }
// The index must lie in 0-63. A label without a satellite has sv -1, so its sv must not be passed
// here.
Mask Bit(int i) { return Mask{1} << i; }
bool Has(Mask m, int i) { return (m >> i) & 1u; }
Mask HalfMask(int h) { return h == 0 ? 0xFFFFFFFFull : 0xFFFFFFFF00000000ull; }
int Pop(Mask m) { return __builtin_popcountll(m); }
// The number of members under i, which is the offset of member i inside a block ordered by
// satellite or base. For members {2, 3, 5}, Below gives 1 for i = 3 and 2 for i = 5.
int Below(Mask m, int i) { return Pop(m & (Bit(i) - 1)); }
VrsSatSet ToSet(Mask m) { return VrsSatSet(static_cast<unsigned>(m & 0xFFFFFFFFull), static_cast<unsigned>(m >> 32)); }
Mask FromSet(const VrsSatSet& s) { return Mask{s.lo} | (Mask{s.hi} << 32); }

// Lexicographic order of the fields is the state order.
struct Label {
    // Blocks shared by all bases, the satellite terms and the orbits, keep base 0. Labels without
    // a satellite keep sv -1. The half follows from the satellite where there is one, so it
    // decides the order only for receiver terms: at one base GPS comes before GLONASS.
    int block = 0;
    int base = 0;
    int sv = -1;
    int half = 0;
    int comp = 0;
    // Compares the members in the order they are declared, so moving a field changes the expected
    // state order. It also supplies the == that MoveReference uses.
    auto operator<=>(const Label&) const = default;
};

// These builders are the way to name a state. They derive the half from the satellite, so the same
// state gives the same label wherever it is built, and a map lookup finds it.
Label Float(int sig, int b, int sv) { return {kN1 + sig, b, sv, HalfOf(sv), 0}; }
Label SatTerm(int sig, int sv) { return {kSat1 + sig, 0, sv, HalfOf(sv), 0}; }
Label RecTerm(int sig, int b, int h) { return {kRec1 + sig, b, -1, h, 0}; }
Label Iono(int b, int sv, bool rate) { return {rate ? kIono2 : kIono, b, sv, HalfOf(sv), 0}; }
Label Orbit(int sv, int comp) { return {kOrbit, 0, sv, HalfOf(sv), comp}; }
Label PerBase(int block, int b, int comp = 0) { return {block, b, -1, 0, comp}; }

std::string Name(const Label& l)
{
    // Five ints of at most 11 characters and 30 fixed characters make 85, so the text fits with
    // its terminator.
    char text[96];
    std::snprintf(text, sizeof text, "{block %d base %d sv %d half %d comp %d}", l.block, l.base, l.sv, l.half, l.comp);
    return text;
}

// Packs the fields into separate bit ranges, so different labels get different keys. Adding 1
// keeps sv -1 from becoming a negative shift operand. The ionosphere label of base 2 and satellite
// 5 has block 6, giving (6 << 20) + (3 << 15) + (6 << 7) = 6390528.
std::uint32_t Key(const Label& l)
{
    return static_cast<std::uint32_t>((l.block << 20) | ((l.base + 1) << 15) | ((l.sv + 1) << 7) | (l.half << 5) |
                                      l.comp);
}

// A pure function that scatters its input over all 64 bits. Keys that differ in one field give
// unrelated numbers, and the same key gives the same number whenever it is asked. That is what
// lets the model do without a covariance matrix of its own.
std::uint64_t Mix(std::uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// Keeps the top 53 bits, which a double holds exactly, and scales them into [0, 1).
double Unit(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1p-53; }

// The covariance every pair of labels is given: off the diagonal in [-1, 1),
// on it in [50, 100).
double PairValue(std::uint32_t a, std::uint32_t b)
{
    // Ordering the two keys makes the value symmetric, so callers may pass them either way round.
    if (a > b) std::swap(a, b);
    return 2.0 * Unit(Mix((std::uint64_t{a} << 32) | b)) - 1.0;
}
// The constant fills the upper word, where PairValue puts the smaller key. Keys stay below 13 <<
// 20, so a variance never draws on the same input as a pair.
double OwnVariance(std::uint32_t a) { return 50.0 + 50.0 * Unit(Mix(a ^ 0x5A5A5A5A00000000ull)); }

// How the covariance of a label is known after the current operation.
enum class Known { kPair, kFresh, kMoved, kUnknown };

// What the model expects of one state. The diagonal is compared with diag unless the entry is
// kUnknown; how the off-diagonal elements are judged depends on known. A new entry is kFresh,
// which means exactly zero covariance with the other states.
struct Entry {
    double value = 0.0;
    double diag = 0.0;   // expected variance
    Known known = Known::kFresh;
    double coef = 0.0;   // kMoved: the label became itself + coef * (removed reference term)
    bool nearValue = false;  // value built from a sum whose rounding order is free
};

// ---------------------------------------------------------------- the model

struct Shadow {
    // The map iterates in label order, so the n-th entry is the state with index n. Compare,
    // HandOver and Settle all rely on that.
    std::map<Label, Entry> states;
    // One bit per satellite for each signal and base. An ambiguity is either fixed here or has a
    // float label, not both: EnsureFloat skips fixed ones, and HandOver closes the float when it
    // sets the bit.
    Mask fixed[2][kBases] = {};
    int fixedInt[2][kBases][kSats] = {};
    // Indexed by signal and half, with -1 for no reference. The reference base has no receiver
    // label, because the terms of the other bases are relative to it.
    int ref[2][2] = {{-1, -1}, {-1, -1}};
    double shift[2][2] = {};
    bool second = false, four = false, tropoOn = false, posResOn = false, codeBiasOn = false;
    Mask epochOrbit = 0;
    // A lone reference move in a plain removal is checked as a congruence;
    // any other move leaves the covariance of the moved terms unchecked.
    bool exactMoves = false;
    // Reference moves within the current operation; Run sets it back to zero before each step.
    int moves = 0;
    // Key and variance of the receiver term removed by the latest reference move. Its label is
    // gone by the time the covariance is compared, yet the expected values still depend on it.
    std::uint32_t ghostKey = 0;
    double ghostDiag = 0.0;
    bool capHit = false;

    bool Exists(const Label& l) const { return states.count(l) != 0; }
    // Overwrites an entry that is already there, so callers first make sure the label is absent.
    // The entry starts as kFresh.
    void Open(const Label& l, double value, double variance)
    {
        Entry e;
        e.value = value;
        e.diag = variance;
        states[l] = e;
    }
    // Erasing an absent label does nothing. RemoveOrbit and RemovePerBase count on this when they
    // close more components than the block has.
    void Close(const Label& l) { states.erase(l); }

    // Jumps to the first label of the block with lower_bound and walks on while block and base
    // match; base -1 takes all bases. fn may change entries but must not close labels, since
    // erasing the current one would invalidate the iterator.
    template <class Fn>
    void ForBlock(int block, int base, Fn fn)
    {
        auto it = states.lower_bound(Label{block, base < 0 ? INT_MIN : base, INT_MIN, INT_MIN, INT_MIN});
        for (; it != states.end() && it->first.block == block && (base < 0 || it->first.base == base); ++it)
            fn(it->first, it->second);
    }
    // Only for blocks whose labels carry a satellite. With four orbit components the same bit is
    // simply set four times.
    Mask SatsOf(int block, int base)
    {
        Mask m = 0;
        ForBlock(block, base, [&](const Label& l, Entry&) { m |= Bit(l.sv); });
        return m;
    }
    Mask BasesOf(int block)
    {
        Mask m = 0;
        ForBlock(block, -1, [&](const Label& l, Entry&) { m |= Bit(l.base); });
        return m;
    }
    int TotalFixed(int sig, int sv) const
    {
        int n = 0;
        for (int b = 0; b < kBases; ++b) n += Has(fixed[sig][b], sv);
        return n;
    }
    void CloseBlock(int block)
    {
        // The labels are copied first and closed afterwards, because closing inside ForBlock would
        // erase the element the loop stands on.
        std::vector<Label> gone;
        ForBlock(block, -1, [&](const Label& l, Entry&) { gone.push_back(l); });
        for (const Label& l : gone) Close(l);
    }

    // ---- openers
    Mask EnsureFloat(int sig, int b, Mask sats, const std::vector<double>& values, double sigma)
    {
        Mask added = 0;
        int k = 0;
        // A fixed ambiguity counts as present, so asking for its float opens nothing.
        const Mask present = SatsOf(kN1 + sig, b) | fixed[sig][b];
        for (int s = 0; s < kSats; ++s) {
            if (!Has(sats, s)) continue;
            if (!Has(present, s)) {
                Open(Float(sig, b, s), values[k], sigma * sigma);
                added |= Bit(s);
            }
            // Advances for each requested satellite, opened or not, because values has one entry
            // per member of sats. With sats {3, 5, 9} and 5 already present, satellite 3 takes
            // values[0] and satellite 9 takes values[2].
            ++k;
        }
        return added;
    }
    Mask EnsureOrbit(Mask sats, double sx, double st, double sb, Mask tight)
    {
        // Satellites in tight are recorded even when they are not requested or already have a
        // state.
        epochOrbit |= tight;
        Mask opened = 0;
        for (int s = 0; s < kSats; ++s) {
            if (!Has(sats, s) || Exists(Orbit(s, 0))) continue;
            const bool t = Has(tight, s);
            opened |= Bit(s);
            // In one-state mode an orbit has component 0 only, with variance sb squared or the
            // tight one.
            if (!four) {
                Open(Orbit(s, 0), 0.0, t ? 0.06 * 0.06 : sb * sb);
                continue;
            }
            // The first component gets four times the sigma of the next two: sx = 0.5 gives a
            // variance of 4.0 here and 0.25 for components 1 and 2.
            Open(Orbit(s, 0), 0.0, t ? 0.05 * 0.05 : 16.0 * sx * sx);
            Open(Orbit(s, 1), 0.0, t ? 0.05 * 0.05 : sx * sx);
            Open(Orbit(s, 2), 0.0, t ? 0.05 * 0.05 : sx * sx);
            Open(Orbit(s, 3), 0.0, t ? 0.03 * 0.03 : st * st);
        }
        return opened;
    }
    bool EnsureBase(int block, int b, double sigma, double value, bool on, int width)
    {
        // Component 0 stands for the whole group. With the switch off nothing opens and the result
        // is false, the same as for a base that already has its states.
        if (!on || Exists(PerBase(block, b))) return false;
        for (int c = 0; c < width; ++c) Open(PerBase(block, b, c), value, sigma * sigma);
        return true;
    }

    // ---- removals
    void RemoveN(int sig, int sv, int b)
    {
        if (Has(fixed[sig][b], sv)) RemoveFixed(sig, sv, b);
        else Close(Float(sig, b, sv));
    }
    void RemoveFixed(int sig, int sv, int b)
    {
        // The bit is cleared first, so the tests below see whether this was the last fix of the
        // half at this base, and the last one of the satellite.
        fixed[sig][b] &= ~Bit(sv);
        const int h = HalfOf(sv);
        if ((fixed[sig][b] & HalfMask(h)) == 0) {
            if (b != ref[sig][h]) {
                Close(RecTerm(sig, b, h));
            } else {
                // The reference base lost its last fix, so the lowest-numbered base that still has
                // a fix of this half takes over. If none is left the datum is gone, and the shift
                // goes back to zero with it.
                int next = -1;
                for (int c = 0; c < kBases && next < 0; ++c)
                    if (fixed[sig][c] & HalfMask(h)) next = c;
                if (next < 0) {
                    shift[sig][h] = 0.0;
                    ref[sig][h] = -1;
                } else {
                    MoveReference(sig, h, next);
                }
            }
        }
        // A satellite term exists exactly while at least one base fixes the satellite on this
        // signal.
        if (TotalFixed(sig, sv) == 0) Close(SatTerm(sig, sv));
    }
    // Makes base next the reference by absorbing its receiver term d: satellite terms of the half
    // gain d, the other receiver terms lose d, and the shift gains d. Satellite plus receiver term
    // is unchanged for each base. With a satellite term 1.5, d = 0.25 and another receiver term
    // 2.0, the sum is 3.5 before and 1.75 + 1.75 after.
    void MoveReference(int sig, int h, int next)
    {
        const Label r = RecTerm(sig, next, h);
        // A copy, because the entry is erased further down.
        const Entry old = states.at(r);
        const double d = old.value;
        // Only the first move of an operation that allows exact checks is tracked. A second one
        // would have to be chained onto the first, so the entries marked kMoved drop to kUnknown
        // instead.
        const bool exact = exactMoves && ++moves == 1;
        if (!exact)
            for (auto& [l, e] : states)
                if (e.known == Known::kMoved) e.known = Known::kUnknown;
        ghostKey = Key(r);
        ghostDiag = old.diag;
        shift[sig][h] += d;
        auto mark = [&](Entry& e, double c) {
            e.known = exact ? Known::kMoved : Known::kUnknown;
            e.coef = c;
        };
        ForBlock(kSat1 + sig, -1, [&](const Label& l, Entry& e) {
            if (l.half != h) return;
            e.value += d;
            mark(e, 1.0);
        });
        ForBlock(kRec1 + sig, -1, [&](const Label& l, Entry& e) {
            if (l.half != h || l == r) return;
            e.value -= d;
            mark(e, -1.0);
        });
        Close(r);
        ref[sig][h] = next;
    }
    void RemoveIono(int sv, int b)
    {
        Close(Iono(b, sv, false));
        Close(Iono(b, sv, true));
    }
    void RemoveOrbit(int sv)
    {
        for (int c = 0; c < 4; ++c) Close(Orbit(sv, c));
    }
    void RemovePerBase(int block, int b)
    {
        for (int c = 0; c < 3; ++c) Close(PerBase(block, b, c));
    }
    // Goes base by base, L1 before L2. The order matters when several reference moves follow: the
    // shift is a running floating-point sum and is compared exactly.
    void RemoveSatellite(int sv)
    {
        RemoveOrbit(sv);
        for (int b = 0; b < kBases; ++b) {
            RemoveN(0, sv, b);
            RemoveN(1, sv, b);
            RemoveIono(sv, b);
        }
    }

    // ---- reset
    void Reset(int flags, int base)
    {
        // For this flag value base is a satellite index, and -1 means all satellites.
        if (flags == 8) {
            for (int s = 0; s < kSats; ++s)
                if (base == -1 || base == s) RemoveOrbit(s);
        } else if (flags == 255 && base == -1) {
            // Clears states, fixes, references and shifts. The switches and epochOrbit keep their
            // values.
            states.clear();
            for (auto& perSig : fixed)
                for (Mask& m : perSig) m = 0;
            for (int sig = 0; sig < 2; ++sig)
                for (int h = 0; h < 2; ++h) {
                    ref[sig][h] = -1;
                    shift[sig][h] = 0.0;
                }
        } else if (flags == 256) {
            Inflate(base);
        } else {
            ResetBits(flags, base);
        }
    }
    void Inflate(int base)
    {
        for (auto& [l, e] : states) {
            // With base -1 all ambiguity blocks are inflated, the shared satellite terms included.
            // For a single base only its floats and receiver terms are, since a satellite term
            // belongs to no base. The entries stay kPair, so the larger diag is carried into later
            // comparisons.
            const bool ambiguity = l.block <= kRec2;
            const bool ofBase = l.base == base && (l.block == kN1 || l.block == kN2 || l.block == kRec1 ||
                                                   l.block == kRec2);
            if (base == -1 ? ambiguity : ofBase) e.diag += 4.0;
            if (l.block == kPosRes && (base == -1 || l.base == base)) e.diag += 1.0;
        }
    }
    void ResetBits(int flags, int b)
    {
        // L2 is handled before L1, and at each signal the floats before the fixes. The base must
        // be a real index here, because it is used directly on the fixed table.
        for (int sig : {1, 0}) {
            if (!(flags & (sig == 0 ? 1 : 2))) continue;
            const Mask floats = SatsOf(kN1 + sig, b);
            for (int s = 0; s < kSats; ++s)
                if (Has(floats, s)) RemoveN(sig, s, b);
            // A snapshot, as RemoveN changes the mask while the loop runs.
            const Mask fixedNow = fixed[sig][b];
            for (int s = 0; s < kSats; ++s)
                if (Has(fixedNow, s)) RemoveN(sig, s, b);
        }
        if (flags & 4) {
            const Mask iono = SatsOf(kIono, b);
            for (int s = 0; s < kSats; ++s)
                if (Has(iono, s)) RemoveIono(s, b);
        }
        if ((flags & 0x10) && tropoOn) RemovePerBase(kTropo, b);
        if (flags & 0x20) RemovePerBase(kClock, b);
        if (flags & 0x40) RemovePerBase(kPosRes, b);
        if (flags & 0x80) RemovePerBase(kCodeBias, b);
        // Must come last: losing this base's fixes can leave satellites fixed at one other base
        // only, and the restore turns such remainders back into floats.
        if (flags & 3) RestoreBlock(4.0);
    }

    // ---- switches
    void SetSecondOrder(bool on)
    {
        if (on == second) return;
        if (on) {
            std::vector<Label> iono;
            ForBlock(kIono, -1, [&](const Label& l, Entry&) { iono.push_back(l); });
            // Each ionosphere state already open gets a rate state of value 0 and variance 0.001
            // squared, that is 1e-6. The two blocks share one satellite set, so neither may have a
            // member the other lacks.
            for (const Label& l : iono) Open(Iono(l.base, l.sv, true), 0.0, kIono2Sigma * kIono2Sigma);
        } else {
            CloseBlock(kIono2);
        }
        second = on;
    }
    void SetOrbitFour(bool on)
    {
        if (on == four) return;
        // The two modes have different numbers of components per satellite, so all orbits are
        // closed and have to be opened again through EnsureOrbit.
        CloseBlock(kOrbit);
        four = on;
    }
    void SetBaseSwitch(bool& flag, int block, bool on, bool removeOnlyWhenOff)
    {
        if (on == flag) return;
        // on differs from flag here, so a true flag means the switch is going off. When it goes on
        // the block is already empty, because EnsureBase opens nothing while the switch is off.
        if (!removeOnlyWhenOff || flag) CloseBlock(block);
        flag = on;
    }

    // ---- fixed ambiguities
    void Unfix(Mask l1, Mask l2, int b, double variance)
    {
        const Mask asked[2] = {l1, l2};
        for (int sig = 0; sig < 2; ++sig) {
            const Mask u = asked[sig] & fixed[sig][b];
            // All values of the signal are worked out before anything is removed, because a
            // removal can close a term or move the reference. A float gets integer + satellite
            // term + receiver term, the last one only away from the reference: 7 + 0.5 + 0.25 =
            // 7.75.
            double v[kSats] = {};
            for (int s = 0; s < kSats; ++s) {
                if (!Has(u, s)) continue;
                const int h = HalfOf(s);
                v[s] = static_cast<double>(fixedInt[sig][b][s]) + states.at(SatTerm(sig, s)).value;
                if (ref[sig][h] != b) v[s] += states.at(RecTerm(sig, b, h)).value;
            }
            for (int s = 0; s < kSats; ++s)
                if (Has(u, s)) RemoveN(sig, s, b);
            for (int s = 0; s < kSats; ++s) {
                if (!Has(u, s)) continue;
                Open(Float(sig, b, s), v[s], variance);
                // The order of that sum is free, so CompareLabels allows a small tolerance for
                // this value.
                states[Float(sig, b, s)].nearValue = true;
            }
        }
    }
    Mask LoneFixes(int sig, int b) const
    {
        // Collects fixes that cannot stand: the only one of a half at this base, a satellite fixed
        // at no other base, and one fixed on this signal but not on the other. If a base fixes {3,
        // 5, 7} on L1 and {3, 5} on L2, satellite 7 is reported for L1.
        Mask u = 0;
        for (int h = 0; h < 2; ++h)
            if (Pop(fixed[sig][b] & HalfMask(h)) == 1) u |= fixed[sig][b] & HalfMask(h);
        for (int s = 0; s < kSats; ++s)
            if (Has(fixed[sig][b], s) && TotalFixed(sig, s) == 1) u |= Bit(s);
        return u | (fixed[sig][b] & ~fixed[1 - sig][b]);
    }
    void RestoreBlock(double variance)
    {
        bool changed = true;
        int passes = 0;
        // One unfix can strand the next, so passes repeat until no base changes. Let base 0 fix
        // {3, 5}, with 5 fixed nowhere else. The first pass frees 5, and the second finds 3 alone
        // at base 0 and frees it too. If base 1 was the only other base with 3, it is then alone
        // there as well.
        while (changed && ++passes < kShadowLoopCap) {
            changed = false;
            for (int b = 0; b < kBases; ++b) {
                const Mask u1 = LoneFixes(0, b);
                const Mask u2 = LoneFixes(1, b);
                if (u1 == 0 && u2 == 0) continue;
                Unfix(u1, u2, b, variance);
                changed = true;
            }
        }
        capHit |= changed;
        // Runs after the passes have settled, when both signals of a base have the same fixed set.
        // That is why looking at L1 alone is enough to form the groups.
        for (int h = 0; h < 2; ++h) KeepLargestGroup(h, variance);
    }
    void KeepLargestGroup(int h, double variance)
    {
        int best = -1;
        for (int b = 0; b < kBases; ++b) {
            const int n = Pop(fixed[0][b] & HalfMask(h));
            // The strict comparison keeps the lowest-numbered base on a tie.
            if (n > 0 && (best < 0 || n > Pop(fixed[0][best] & HalfMask(h)))) best = b;
        }
        if (best < 0) return;
        Mask group = fixed[0][best] & HalfMask(h);
        bool grew = true;
        int rounds = 0;
        // Grows the group over bases that share a satellite with it until nothing is added. Bases
        // fixing {3, 5}, {5, 9} and {12, 14} give {3, 5, 9}, and {12, 14} is unfixed on both
        // signals. The start is the base with the most fixes, not the group with the most members.
        while (grew && ++rounds < kShadowLoopCap) {
            grew = false;
            for (int b = 0; b < kBases; ++b) {
                const Mask f = fixed[0][b] & HalfMask(h);
                if ((f & group) && (f & ~group)) {
                    group |= f;
                    grew = true;
                }
            }
        }
        capHit |= grew;
        for (int b = 0; b < kBases; ++b) {
            const Mask rest = fixed[0][b] & HalfMask(h) & ~group;
            if (rest) Unfix(rest, rest, b, variance);
        }
    }
};

// ---------------------------------------------------------------- the run

struct RunStats {
    long operations = 0;
    int largestDim = 0;
};

// Drives the real state space and the model side by side. Run applies one operation to both
// through Step, compares the two in full and then lets Settle restore the labelled covariance.
// That order matters: settling first would overwrite the very numbers to be checked. One generator
// feeds all choices, so adding or dropping a draw changes the rest of the sequence.
class ShadowRun {
public:
    explicit ShadowRun(std::uint64_t seed) : rng_(seed), ss_(std::make_unique<VrsStateSpace>())
    {
        // One scratch matrix, reused by HandOver and Propagate, so neither allocates a new one on
        // each call.
        work_ = std::make_unique<VrsStateCovariance>();
        // The same workload size for every seed: 16 GPS and 10 GLONASS
        // satellites over 10 bases, members drawn by the seed.
        std::vector<int> ids(kSats), all(kBases);
        for (int k = 0; k < kSats; ++k) ids[static_cast<std::size_t>(k)] = k;
        for (int k = 0; k < kBases; ++k) all[static_cast<std::size_t>(k)] = k;
        // The two halves are shuffled apart, so the first 16 entries are GPS satellites and
        // entries 32-41 are GLONASS.
        std::shuffle(ids.begin(), ids.begin() + 32, rng_);
        std::shuffle(ids.begin() + 32, ids.end(), rng_);
        std::shuffle(all.begin(), all.end(), rng_);
        for (int k = 0; k < 16; ++k) sky_ |= Bit(ids[static_cast<std::size_t>(k)]);
        for (int k = 32; k < 42; ++k) sky_ |= Bit(ids[static_cast<std::size_t>(k)]);
        bases_.assign(all.begin(), all.begin() + 10);
    }

    // Runs the operations; an empty result means every check held.
    std::string Run(int count, RunStats& stats)
    {
        std::string fault = Compare();
        if (!fault.empty()) return "construction: " + fault;
        Settle();
        for (int i = 0; i < count; ++i) {
            // Both are per-operation settings; RemoveAmbiguity is the one operation that turns
            // exactMoves on.
            sh_.exactMoves = false;
            sh_.moves = 0;
            const std::string op = Step();
            ++stats.operations;
            stats.largestDim = std::max(stats.largestDim, static_cast<int>(ss_->P.dim()));
            fault = Compare();
            if (!fault.empty()) return "operation " + std::to_string(i) + " (" + op + "): " + fault;
            Settle();
        }
        if (sh_.capHit) return "a model loop reached its cap";
        return {};
    }

private:
    // n must be greater than zero; the result lies in 0 to n - 1.
    int Rand(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(rng_()); }
    int AnyBase() { return bases_[static_cast<std::size_t>(Rand(static_cast<int>(bases_.size())))]; }
    Mask Subset(Mask from, int percent)
    {
        Mask m = 0;
        for (int s = 0; s < kSats; ++s)
            if (Has(from, s) && Rand(100) < percent) m |= Bit(s);
        return m;
    }
    int AnyMember(Mask m)
    {
        if (m == 0) return -1;
        // Counts down over the members only, as k-- is not evaluated for a satellite outside the
        // set. With members {3, 8, 20} and k = 1, satellite 3 lowers k to 0 and 8 is returned.
        int k = Rand(Pop(m));
        for (int s = 0; s < kSats; ++s)
            if (Has(m, s) && k-- == 0) return s;
        return -1;
    }
    // A soft limit: an operation that starts below it may end above it, and scripted, orbit and
    // per-base openings do not ask.
    bool Roomy() const { return ss_->P.dim() < kOpenBelow; }

    std::string Step();
    std::string OpenFloat();
    std::string OpenFloatAt(int sig, int b, Mask sats);
    std::string OpenIono();
    std::string OpenOrbit();
    std::string OpenPerBase();
    std::string RemoveAmbiguity();
    std::string RemoveOther();
    std::string ResetOne();
    std::string Switch();
    std::string FixSome();
    std::string FixTwoGroups();
    std::string HandOver(const std::array<std::array<Mask, kBases>, 2>& fix);
    std::string UnfixSome();
    std::string Restore();
    std::string Propagate();

    std::string Compare();
    std::string CompareSets();
    std::string CompareStarts();
    std::string CompareLabels(const std::vector<std::pair<Label, Entry*>>& order);
    std::string CompareMissing();
    std::string CompareCovariance(const std::vector<std::pair<Label, Entry*>>& order);
    int OwnIndex(const Label& l) const;
    int HelperIndex(const Label& l) const;
    void Settle();

    static constexpr unsigned kOpenBelow = 520;  // keeps every check quick

    std::mt19937_64 rng_;
    std::unique_ptr<VrsStateSpace> ss_;
    std::unique_ptr<VrsStateCovariance> work_;
    Shadow sh_;
    Mask sky_ = 0;
    std::vector<int> bases_;
    // Removals still to come: every fixed satellite of one half at a
    // reference base, one operation each, so the last one moves the reference.
    std::vector<std::pair<int, int>> pending_;  // (signal, svId)
    int pendingBase_ = -1;
    std::deque<std::function<std::string()>> script_;  // operations that must come next, in order
};

std::string ShadowRun::Step()
{
    // A started run of removals goes first and scripted operations second. Nothing random can then
    // slip in between and change the fixes either of them was planned on.
    if (!pending_.empty()) return RemoveAmbiguity();
    if (!script_.empty()) {
        const auto next = std::move(script_.front());
        script_.pop_front();
        return next();
    }
    // The limits are cumulative percentages: 24 for floats, 10 for ionosphere, 4 for orbits, 10
    // for per-base states, 12 and 6 for removals, 6 each for resets and switches, 10 for fixing, 6
    // for unfixing and 6 for propagation. In a full space the first two become removals.
    const int pick = Rand(100);
    if (pick < 24) return Roomy() ? OpenFloat() : RemoveAmbiguity();
    if (pick < 34) return Roomy() ? OpenIono() : RemoveOther();
    if (pick < 38) return OpenOrbit();
    if (pick < 48) return OpenPerBase();
    if (pick < 60) return RemoveAmbiguity();
    if (pick < 66) return RemoveOther();
    if (pick < 72) return ResetOne();
    if (pick < 78) return Switch();
    if (pick < 88) return FixSome();
    if (pick < 94) return UnfixSome();
    return Propagate();
}

std::string ShadowRun::OpenFloat() { return OpenFloatAt(Rand(2), AnyBase(), Subset(sky_, 60)); }

std::string ShadowRun::OpenFloatAt(int sig, int b, Mask sats)
{
    std::vector<double> values;
    // One value per member of sats in ascending order, for satellites that already have a state
    // too.
    VrsSatValues v(Pop(sats));
    for (unsigned k = 0; k < v.dim(); ++k) {
        v[k] = Uniform(-1e4, 1e4);
        values.push_back(v[k]);
    }
    const double sigma = Uniform(1.0, 1000.0);
    const Mask want = sh_.EnsureFloat(sig, b, sats, values, sigma);
    const VrsSatSet got = sig == 0 ? ss_->EnsureN1(b, ToSet(sats), v, sigma) : ss_->EnsureN2(b, ToSet(sats), v, sigma);
    if (FromSet(got) != want) return "EnsureN returned another set";
    return sig == 0 ? "EnsureN1" : "EnsureN2";
}

std::string ShadowRun::OpenIono()
{
    const int b = AnyBase();
    const Mask sats = Subset(sky_, 30);
    for (int s = 0; s < kSats; ++s) {
        if (!Has(sats, s)) continue;
        const double var = Uniform(0.1, 10.0);
        const double value = Uniform(-3.0, 3.0);
        const double rateVar = Uniform(1e-6, 1e-4);
        const bool want = !sh_.Exists(Iono(b, s, false));
        if (want) {
            sh_.Open(Iono(b, s, false), value, var);
            // The rate opens together with its ionosphere state while second order is on. It takes
            // the drawn variance here, not the kIono2Sigma that the switch uses.
            if (sh_.second) sh_.Open(Iono(b, s, true), 0.0, rateVar);
        }
        if (testsupport::VrsOpenIono(*ss_, b, s, var, value, rateVar) != want) return "iono open disagreed";
    }
    return "open iono";
}

std::string ShadowRun::OpenOrbit()
{
    const Mask sats = Subset(sky_, 40);
    // Drawn independently of sats, so it also covers satellites that are not requested or are open
    // already.
    const Mask tight = Subset(sky_, 30);
    const double sx = Uniform(0.5, 5.0), st = Uniform(0.1, 2.0), sb = Uniform(0.5, 4.0);
    const Mask want = sh_.EnsureOrbit(sats, sx, st, sb, tight);
    if (FromSet(ss_->EnsureOrbit(ToSet(sats), sx, st, sb, ToSet(tight))) != want)
        return "EnsureOrbit returned another set";
    return sh_.four ? "EnsureOrbit four" : "EnsureOrbit one";
}

// The model is told whether the block's switch is on, so calls with a switch off are tried as
// well. The clock has no switch and passes true. Position residuals have three components per
// base, the others one.
std::string ShadowRun::OpenPerBase()
{
    const int b = AnyBase();
    const double sigma = Uniform(0.1, 30.0);
    const double value = Uniform(-2.0, 2.0);
    switch (Rand(4)) {
    case 0:
        if (ss_->EnsureTroposphere(b, sigma, value) != sh_.EnsureBase(kTropo, b, sigma, value, sh_.tropoOn, 1))
            return "EnsureTroposphere result";
        return "EnsureTroposphere";
    case 1:
        if (ss_->EnsureClock(b, sigma, value) != sh_.EnsureBase(kClock, b, sigma, value, true, 1))
            return "EnsureClock result";
        return "EnsureClock";
    case 2:
        if (ss_->EnsurePosResidual(b, sigma, value) != sh_.EnsureBase(kPosRes, b, sigma, value, sh_.posResOn, 3))
            return "EnsurePosResidual result";
        return "EnsurePosResidual";
    default:
        if (ss_->EnsureCodeBias(b, sigma, value) != sh_.EnsureBase(kCodeBias, b, sigma, value, sh_.codeBiasOn, 1))
            return "EnsureCodeBias result";
        return "EnsureCodeBias";
    }
}

// Fixed ambiguities of a reference base are picked often: those removals move
// the reference.
std::string ShadowRun::RemoveAmbiguity()
{
    int sig = Rand(2);
    int b = AnyBase();
    int sv = -1;
    const int h = Rand(2);
    // One time in three, a half that has a reference queues all its fixes at that base. Emptying
    // the base in successive steps is what forces a move, which single random removals would
    // seldom reach.
    if (pending_.empty() && Rand(3) == 0 && sh_.ref[sig][h] >= 0) {
        pendingBase_ = sh_.ref[sig][h];
        // Filled from the highest satellite down and taken from the back, so removals run in
        // ascending order.
        for (int s = kSats - 1; s >= 0; --s)
            if (Has(sh_.fixed[sig][pendingBase_] & HalfMask(h), s)) pending_.emplace_back(sig, s);
    }
    if (!pending_.empty()) {
        b = pendingBase_;
        std::tie(sig, sv) = pending_.back();
        pending_.pop_back();
    } else if (Rand(2) == 0) {
        sv = AnyMember(sh_.fixed[sig][b]);
    }
    // The satellite may have no ambiguity at this base, and removing it must then change nothing
    // in either the space or the model.
    if (sv < 0) sv = Rand(3) == 0 ? Rand(kSats) : AnyMember(sh_.SatsOf(kN1 + sig, b));
    if (sv < 0) sv = Rand(kSats);
    // One removal can move at most one reference, so its effect on the covariance can be checked
    // exactly.
    sh_.exactMoves = true;
    sh_.RemoveN(sig, sv, b);
    if (sig == 0) ss_->RemoveN1(sv, b);
    else ss_->RemoveN2(sv, b);
    return (sig == 0 ? "RemoveN1 " : "RemoveN2 ") + std::to_string(sv) + " at " + std::to_string(b);
}

std::string ShadowRun::RemoveOther()
{
    const int b = AnyBase();
    switch (Rand(5)) {
    case 0:
    case 1: {
        // One time in four any satellite is taken, with or without a state, so removing an absent
        // one is covered.
        const int sv = Rand(4) == 0 ? Rand(kSats) : AnyMember(sh_.SatsOf(kIono, b));
        if (sv < 0) return "nothing";
        sh_.RemoveIono(sv, b);
        ss_->RemoveIono(sv, b);
        return "RemoveIono";
    }
    case 2:
        sh_.RemovePerBase(kPosRes, b);
        ss_->RemovePosResidual(b);
        return "RemovePosResidual";
    case 3:
        sh_.RemovePerBase(kCodeBias, b);
        ss_->RemoveCodeBias(b);
        return "RemoveCodeBias";
    default: {
        // The sky has 26 members, so a satellite is always found.
        const int sv = AnyMember(sky_);
        sh_.RemoveSatellite(sv);
        ss_->RemoveSatellite(sv);
        return "RemoveSatellite " + std::to_string(sv);
    }
    }
}

std::string ShadowRun::ResetOne()
{
    // Single bits and mixtures for one base. 255 together with a real base is a per-base reset and
    // leaves the orbits alone; only base -1 clears the whole space.
    static const int kBitFlags[] = {1, 2, 4, 0x10, 0x20, 0x40, 0x80, 3, 0x30, 0xC0, 0x16, 0xC5, 0x41, 0xF7, 255};
    int flags = 0;
    int base = -1;
    const int pick = Rand(40);
    if (pick == 0) {
        flags = 255;  // everything: rare, it empties the space
    } else if (pick < 4) {
        flags = 8;
        base = Rand(2) == 0 ? -1 : AnyMember(sky_);
    } else if (pick < 8) {
        flags = 256;
        base = Rand(2) == 0 ? -1 : AnyBase();
    } else {
        flags = kBitFlags[Rand(static_cast<int>(std::size(kBitFlags)))];
        base = AnyBase();
    }
    sh_.Reset(flags, base);
    ss_->Reset(flags, base);
    return "Reset(" + std::to_string(flags) + ", " + std::to_string(base) + ")";
}

std::string ShadowRun::Switch()
{
    // The value is drawn without looking at the current one, so setting a switch to what it
    // already is gets tried too. That must leave the states as they are.
    const bool on = Rand(2) == 0;
    switch (Rand(5)) {
    case 0:
        sh_.SetOrbitFour(on);
        ss_->SetOrbitFourStates(on);
        return "SetOrbitFourStates";
    case 1:
        sh_.SetBaseSwitch(sh_.tropoOn, kTropo, on, true);
        ss_->SetTroposphere(on);
        return "SetTroposphere";
    case 2:
        sh_.SetBaseSwitch(sh_.codeBiasOn, kCodeBias, on, false);
        ss_->SetCodeBias(on);
        return "SetCodeBias";
    case 3:
        sh_.SetBaseSwitch(sh_.posResOn, kPosRes, on, false);
        ss_->SetPositionResiduals(on);
        return "SetPositionResiduals";
    default:
        sh_.SetSecondOrder(on);
        ss_->SetSecondOrderIono(on, nullptr, 30.0, 30.0, 0.999, 10.0, kIono2Sigma);
        return on ? "SetSecondOrderIono on" : "SetSecondOrderIono off";
    }
}

// What the search hands back: some float ambiguities fixed (mostly on both
// signals, now and then on one only), the datum terms they need, P and x in
// the new order.
std::string ShadowRun::FixSome()
{
    if (Rand(4) == 0) return FixTwoGroups();
    std::array<std::array<Mask, kBases>, 2> fix{};
    for (int b : bases_) {
        if (Rand(100) >= 60) continue;
        const Mask f1 = sh_.SatsOf(kN1, b), f2 = sh_.SatsOf(kN2, b);
        // Draws only from satellites that are floats at this base, which HandOver needs in order
        // to close them. One base in ten also gets fixes on L1 alone, which a later restore has to
        // undo.
        const Mask both = Subset(f1 & f2, 50);
        const Mask only = Rand(10) == 0 ? Subset(f1 & ~f2, 50) : 0;
        fix[0][b] = both | only;
        fix[1][b] = both;
    }
    return HandOver(fix);
}

// Two pairs of bases, each fixing two satellites of one half on both signals.
// Neither the satellites nor the bases have other fixes of the half, so there
// are at least two separate groups and the restore that follows must cut one.
// Floats are opened first, one operation each, as the filter would.
std::string ShadowRun::FixTwoGroups()
{
    const int h = Rand(2);
    std::vector<int> open;
    for (int b : bases_)
        if (((sh_.fixed[0][b] | sh_.fixed[1][b]) & HalfMask(h)) == 0) open.push_back(b);
    Mask unfixed = sky_ & HalfMask(h);
    for (int b = 0; b < kBases; ++b) unfixed &= ~(sh_.fixed[0][b] | sh_.fixed[1][b]);
    // Too few untouched bases or satellites for two groups. FixSome comes back here only one time
    // in four, and the half is then drawn anew.
    if (open.size() < 4 || Pop(unfixed) < 4) return FixSome();
    std::shuffle(open.begin(), open.end(), rng_);
    Mask groups[2] = {};
    for (int k = 0; k < 4; ++k) {
        const int sv = AnyMember(unfixed);
        // k / 2 sends the first two satellites to group 0 and the last two to group 1. The loop
        // below pairs the bases the same way.
        groups[k / 2] |= Bit(sv);
        unfixed &= ~Bit(sv);
    }
    std::array<std::array<Mask, kBases>, 2> fix{};
    for (int k = 0; k < 4; ++k) {
        const Mask group = groups[k / 2];
        const int b = open[static_cast<std::size_t>(k)];
        fix[0][b] = fix[1][b] = group;
        // The captures are copies, because the locals are gone when the later steps run. Four
        // bases on two signals give eight openings, followed by the hand-over and the restore.
        for (int sig = 0; sig < 2; ++sig)
            script_.push_back([this, sig, b, group] { return OpenFloatAt(sig, b, group); });
    }
    script_.push_back([this, fix] { return HandOver(fix) + " (two groups)"; });
    script_.push_back([this] { return Restore(); });
    // Runs the first scripted operation at once, so this call is a real operation too. pending_ is
    // empty here, otherwise Step would not have come this way.
    return Step();
}

std::string ShadowRun::HandOver(const std::array<std::array<Mask, kBases>, 2>& fix)
{
    // The count of ambiguity states has to be taken before the floats are closed below.
    const int before = static_cast<int>(std::count_if(sh_.states.begin(), sh_.states.end(),
                                                      [](const auto& s) { return s.first.block <= kRec2; }));
    for (int b = 0; b < kBases; ++b)
        for (int sig = 0; sig < 2; ++sig)
            for (int s = 0; s < kSats; ++s) {
                if (!Has(fix[sig][b], s)) continue;
                sh_.Close(Float(sig, b, s));
                sh_.fixed[sig][b] |= Bit(s);
                const int n = Rand(2001) - 1000;
                // The integers are not among the arguments of SetAmbiguityStructure, so they are
                // written into the space directly.
                sh_.fixedInt[sig][b][s] = n;
                (sig == 0 ? ss_->fixedIntL1 : ss_->fixedIntL2)[b][s] = n;
            }
    for (int sig = 0; sig < 2; ++sig)
        for (int h = 0; h < 2; ++h) {
            std::vector<int> have;
            for (int b = 0; b < kBases; ++b)
                if (sh_.fixed[sig][b] & HalfMask(h)) have.push_back(b);
            // An existing reference stays; only a half without one draws it, among the bases that
            // have a fix.
            if (sh_.ref[sig][h] < 0 && !have.empty())
                sh_.ref[sig][h] = have[static_cast<std::size_t>(Rand(static_cast<int>(have.size())))];
            // Only new terms are added, so those already present keep their value. Variance 0 with
            // kUnknown is a placeholder that the loop further down replaces.
            for (int b : have)
                if (b != sh_.ref[sig][h] && !sh_.Exists(RecTerm(sig, b, h)))
                    sh_.states[RecTerm(sig, b, h)] = Entry{Uniform(-5.0, 5.0), 0.0, Known::kUnknown, 0.0, false};
        }
    for (int sig = 0; sig < 2; ++sig)
        for (int s = 0; s < kSats; ++s)
            if (sh_.TotalFixed(sig, s) > 0 && !sh_.Exists(SatTerm(sig, s)))
                sh_.states[SatTerm(sig, s)] = Entry{Uniform(-5.0, 5.0), 0.0, Known::kUnknown, 0.0, false};

    // The new covariance and state in the new order, all pairs by label.
    std::vector<std::uint32_t> keys;
    VrsStateVector newX(static_cast<int>(sh_.states.size()));
    for (auto& [l, e] : sh_.states) {
        if (e.known == Known::kUnknown) e.diag = OwnVariance(Key(l));
        e.known = Known::kPair;
        // keys.size() is the index of the current label only until its key is pushed, so the value
        // must be stored first.
        newX[static_cast<unsigned>(keys.size())] = e.value;
        keys.push_back(Key(l));
    }
    VrsStateCovariance& newP = *work_;
    newP.Resize(static_cast<unsigned>(keys.size()));
    unsigned i = 0;
    for (auto& [l, e] : sh_.states) {
        double* row = newP[i];
        // Fills the lower triangle only, columns 0 to i, since the matrix is symmetric and stored
        // packed.
        for (unsigned j = 0; j < i; ++j) row[j] = PairValue(keys[i], keys[j]);
        row[i] = e.diag;
        ++i;
    }
    VrsSatSet n1[kBases], n2[kBases], x1[kBases], x2[kBases];
    int t1[kSats], t2[kSats];
    for (int b = 0; b < kBases; ++b) {
        n1[b] = ToSet(sh_.SatsOf(kN1, b));
        n2[b] = ToSet(sh_.SatsOf(kN2, b));
        x1[b] = ToSet(sh_.fixed[0][b]);
        x2[b] = ToSet(sh_.fixed[1][b]);
    }
    for (int s = 0; s < kSats; ++s) {
        t1[s] = sh_.TotalFixed(0, s);
        t2[s] = sh_.TotalFixed(1, s);
    }
    VrsDatumRefs refs;
    refs.l1Gps = sh_.ref[0][0];
    refs.l1Glo = sh_.ref[0][1];
    refs.l2Gps = sh_.ref[1][0];
    refs.l2Glo = sh_.ref[1][1];
    const int after = static_cast<int>(std::count_if(sh_.states.begin(), sh_.states.end(),
                                                     [](const auto& s) { return s.first.block <= kRec2; }));
    // The eighth argument is how much the ambiguity part shrank. Fixing two satellites at two
    // bases on one signal, with none fixed before, closes 4 floats and opens 2 satellite terms and
    // 1 receiver term, so it is 1. It can also be zero or negative.
    ss_->SetAmbiguityStructure(n1, n2, x1, x2, t1, t2, refs, before - after, newP, newX);
    return "SetAmbiguityStructure";
}

std::string ShadowRun::Restore()
{
    const double variance = Uniform(0.01, 10.0);
    sh_.RestoreBlock(variance);
    ss_->RestoreBlock(variance);
    return "RestoreBlock";
}

std::string ShadowRun::UnfixSome()
{
    if (Rand(3) == 0) return Restore();
    const int b = AnyBase();
    // Adds satellites that may not be fixed at this base; the unfix has to pass over those.
    const Mask l1 = Subset(sh_.fixed[0][b], 40) | Subset(sky_, 10);
    const Mask l2 = Subset(sh_.fixed[1][b], 40) | Subset(sky_, 10);
    const double variance = Uniform(0.01, 10.0);
    sh_.Unfix(l1, l2, b, variance);
    ss_->UnfixAmbiguities(ToSet(l1), ToSet(l2), b, variance);
    return "UnfixAmbiguities at " + std::to_string(b);
}

// An identity step: the labels' values and covariances must come through.
std::string ShadowRun::Propagate()
{
    const int n = static_cast<int>(ss_->P.dim());
    VrsStateVector d(n);
    // A transition of ones and zero noise leave values and covariances as they were, so the model
    // has only epochOrbit to change.
    d.Fill(1.0);
    VrsStateCovariance& q = *work_;
    q.Resize(static_cast<unsigned>(n));
    // A packed triangle of n states has n(n + 1) / 2 elements, for example 10 for n = 4. They are
    // cleared because the scratch matrix may still hold an earlier covariance.
    std::fill(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n) * (n + 1) / 2, 0.0);
    const int iono = static_cast<int>(std::count_if(sh_.states.begin(), sh_.states.end(),
                                                    [](const auto& s) { return s.first.block == kIono; }));
    const int pairs = sh_.second ? iono : 0;
    // One coupling entry per ionosphere and rate pair and two diagonal entries per pair. All three
    // are empty while second order is off.
    VrsStateVector left(pairs), right(pairs), diag(2 * pairs);
    left.Fill(0.0);
    right.Fill(0.0);
    diag.Fill(1.0);
    for (int b = 0; b < kBases; ++b) ss_->epochSats[b] = ToSet(rng_());
    ss_->TimeUpdate(d, q, left, right, diag);
    sh_.epochOrbit = 0;
    for (int b = 0; b < kBases; ++b)
        if (!ss_->epochSats[b].Empty()) return "TimeUpdate left epochSats of base " + std::to_string(b);
    return "TimeUpdate";
}

// ---------------------------------------------------------------- checks

std::string ShadowRun::Compare()
{
    std::vector<std::pair<Label, Entry*>> order;
    order.reserve(sh_.states.size());
    for (auto& [l, e] : sh_.states) order.emplace_back(l, &e);
    // Must come first, because the later checks use positions in the model's order as indices into
    // x and P.
    if (ss_->P.dim() != order.size() || ss_->x.dim() != order.size())
        return "dimension P " + std::to_string(ss_->P.dim()) + " x " + std::to_string(ss_->x.dim()) + ", model " +
               std::to_string(order.size());
    // All four checks run before the loop starts, and the first fault in this order is reported.
    // The covariance check, whose cost grows with the square of the dimension, runs only when they
    // agree.
    for (const std::string& fault : {CompareSets(), CompareStarts(), CompareLabels(order), CompareMissing()})
        if (!fault.empty()) return fault;
    return CompareCovariance(order);
}

std::string ShadowRun::CompareSets()
{
    const VrsStateSpace& s = *ss_;
    for (int b = 0; b < kBases; ++b) {
        if (FromSet(s.n1Sets[b]) != sh_.SatsOf(kN1, b) || FromSet(s.n2Sets[b]) != sh_.SatsOf(kN2, b))
            return "float set of base " + std::to_string(b);
        if (FromSet(s.fixedL1[b]) != sh_.fixed[0][b] || FromSet(s.fixedL2[b]) != sh_.fixed[1][b])
            return "fixed set of base " + std::to_string(b);
        if ((FromSet(s.n1Sets[b]) & FromSet(s.fixedL1[b])) || (FromSet(s.n2Sets[b]) & FromSet(s.fixedL2[b])))
            return "float and fixed overlap at base " + std::to_string(b);
        if (FromSet(s.ionoSats[b]) != sh_.SatsOf(kIono, b)) return "iono set of base " + std::to_string(b);
    }
    for (int sv = 0; sv < kSats; ++sv) {
        int counted[2] = {0, 0};
        for (int b = 0; b < kBases; ++b) {
            counted[0] += s.fixedL1[b].Contains(sv);
            counted[1] += s.fixedL2[b].Contains(sv);
        }
        // The counts kept by the space must match both a recount from its own fixed sets and the
        // model, so a stale count shows up even when the sets are right.
        if (s.TotalFixedL1()[sv] != counted[0] || s.TotalFixedL2()[sv] != counted[1] ||
            counted[0] != sh_.TotalFixed(0, sv) || counted[1] != sh_.TotalFixed(1, sv))
            return "fixed count of satellite " + std::to_string(sv);
    }
    if (FromSet(s.orbitSats) != sh_.SatsOf(kOrbit, -1)) return "orbit set";
    if (FromSet(s.tropoBases) != sh_.BasesOf(kTropo) || FromSet(s.clockBases) != sh_.BasesOf(kClock) ||
        FromSet(s.posResBases) != sh_.BasesOf(kPosRes) || FromSet(s.codeBiasBases) != sh_.BasesOf(kCodeBias))
        return "base sets";
    if (FromSet(s.epochOrbitSats) != sh_.epochOrbit) return "epochOrbitSats";
    const int refs[4] = {s.refBase.l1Gps, s.refBase.l1Glo, s.refBase.l2Gps, s.refBase.l2Glo};
    const double shifts[4] = {s.shift.l1Gps, s.shift.l1Glo, s.shift.l2Gps, s.shift.l2Glo};
    for (int k = 0; k < 4; ++k) {
        // k / 2 is the signal and k % 2 the half, so k = 2 is L2 GPS.
        if (refs[k] != sh_.ref[k / 2][k % 2]) return "reference base " + std::to_string(k);
        if (shifts[k] != sh_.shift[k / 2][k % 2]) return "datum shift " + std::to_string(k);
    }
    if (s.secondOrderIono != sh_.second || s.orbitFourStates != sh_.four || s.tropoOn != sh_.tropoOn ||
        s.posResOn != sh_.posResOn || s.codeBiasOn != sh_.codeBiasOn)
        return "switches";
    return {};
}

// Every start is the sum of the sizes of the blocks before it.
std::string ShadowRun::CompareStarts()
{
    int size[kBlocks][kBases] = {};
    // Shared blocks are counted under base 0, the base their labels carry.
    for (const auto& [l, e] : sh_.states) ++size[l.block][l.base];
    const VrsStateSpace& s = *ss_;
    int at = 0;
    // Each start is checked before its size is added. A base without states therefore has the
    // start of the next one: sizes 3, 0 and 2 give starts 0, 3, 3 and leave at at 5.
    auto perBase = [&](int block, const int* starts, const char* name) -> std::string {
        for (int b = 0; b < kBases; ++b) {
            if (starts[b] != at) return std::string(name) + " of base " + std::to_string(b);
            at += size[block][b];
        }
        return {};
    };
    auto whole = [&](int block, int start, const char* name) -> std::string {
        if (start != at) return std::string(name) + " is " + std::to_string(start) + ", expected " + std::to_string(at);
        for (int b = 0; b < kBases; ++b) at += size[block][b];
        return {};
    };
    // The calls must follow the order of Block, because at carries the running sum from one to the
    // next.
    std::string fault = perBase(kN1, s.n1Start, "n1Start");
    if (fault.empty()) fault = perBase(kN2, s.n2Start, "n2Start");
    if (fault.empty()) fault = whole(kSat1, s.satL1Start, "satL1Start");
    if (fault.empty()) fault = whole(kSat2, s.satL2Start, "satL2Start");
    if (fault.empty()) fault = whole(kRec1, s.recL1Start, "recL1Start");
    if (fault.empty()) fault = whole(kRec2, s.recL2Start, "recL2Start");
    // At this point the sum covers exactly the six ambiguity blocks.
    if (fault.empty() && s.TotNumOfAmbiguity() != at) fault = "TotNumOfAmbiguity";
    if (fault.empty()) fault = perBase(kIono, s.ionoStart, "ionoStart");
    if (fault.empty()) fault = perBase(kIono2, s.iono2Start, "iono2Start");
    if (fault.empty()) fault = whole(kOrbit, s.orbitStart, "orbitStart");
    if (fault.empty()) fault = whole(kTropo, s.tropoStart, "tropoStart");
    if (fault.empty()) fault = whole(kClock, s.clockStart, "clockStart");
    if (fault.empty()) fault = whole(kPosRes, s.posResStart, "posResStart");
    if (fault.empty()) fault = whole(kCodeBias, s.codeBiasStart, "codeBiasStart");
    if (fault.empty() && at != static_cast<int>(s.P.dim())) fault = "blocks do not add up to the dimension";
    return fault;
}

// The index rule recomputed from the space's own sets and starts.
int ShadowRun::OwnIndex(const Label& l) const
{
    const VrsStateSpace& s = *ss_;
    const int orbitWidth = s.orbitFourStates ? 4 : 1;
    // A satellite term exists where the fixed count is above zero, so the offset is the number of
    // such satellites with a lower index.
    auto fixedCount = [&](int sig, int sv) {
        int n = 0;
        for (int t = 0; t < sv; ++t) n += (sig == 0 ? s.TotalFixedL1() : s.TotalFixedL2())[t] > 0;
        return n;
    };
    auto recBefore = [&](int sig, int base, int half) {
        const VrsSatSet* fx = sig == 0 ? s.fixedL1 : s.fixedL2;
        const int refG = sig == 0 ? s.refBase.l1Gps : s.refBase.l2Gps;
        const int refR = sig == 0 ? s.refBase.l1Glo : s.refBase.l2Glo;
        int n = 0;
        // A base has one receiver term for each half it fixes, unless it is the reference of that
        // half. If bases 0, 1 and 2 fix both halves and base 0 is the reference of both, the
        // GLONASS term of base 2 has offset 0 + 2 + 1 = 3.
        for (int b = 0; b < base; ++b) n += (fx[b].lo != 0 && b != refG) + (fx[b].hi != 0 && b != refR);
        return n + (half == 1 && fx[base].lo != 0 && base != refG);
    };
    const int sv = l.sv;
    switch (l.block) {
    case kN1: return s.n1Start[l.base] + Below(FromSet(s.n1Sets[l.base]), sv);
    case kN2: return s.n2Start[l.base] + Below(FromSet(s.n2Sets[l.base]), sv);
    case kSat1: return s.satL1Start + fixedCount(0, sv);
    case kSat2: return s.satL2Start + fixedCount(1, sv);
    case kRec1: return s.recL1Start + recBefore(0, l.base, l.half);
    case kRec2: return s.recL2Start + recBefore(1, l.base, l.half);
    case kIono: return s.ionoStart[l.base] + Below(FromSet(s.ionoSats[l.base]), sv);
    case kIono2: return s.iono2Start[l.base] + Below(FromSet(s.ionoSats[l.base]), sv);
    case kOrbit: return s.orbitStart + orbitWidth * Below(FromSet(s.orbitSats), sv) + l.comp;
    case kTropo: return s.tropoStart + Below(FromSet(s.tropoBases), l.base);
    case kClock: return s.clockStart + Below(FromSet(s.clockBases), l.base);
    case kPosRes: return s.posResStart + 3 * Below(FromSet(s.posResBases), l.base) + l.comp;
    default: return s.codeBiasStart + Below(FromSet(s.codeBiasBases), l.base);
    }
}

int ShadowRun::HelperIndex(const Label& l) const
{
    const VrsStateSpace& s = *ss_;
    // Keeps a negative index as it is, so a missing state is not turned into a valid-looking
    // position by adding the component.
    auto plus = [](int index, int comp) { return index < 0 ? index : index + comp; };
    switch (l.block) {
    case kN1: return s.N1Index(l.base, l.sv);
    case kN2: return s.N2Index(l.base, l.sv);
    case kSat1: return s.SatTermIndex(0, l.sv);
    case kSat2: return s.SatTermIndex(1, l.sv);
    // The term's existence is asked first. -2 can match no position, so a term the space denies
    // fails the comparison.
    case kRec1: return s.HasRecTerm(0, l.base, l.half) ? s.RecTermIndex(0, l.base, l.half) : -2;
    case kRec2: return s.HasRecTerm(1, l.base, l.half) ? s.RecTermIndex(1, l.base, l.half) : -2;
    case kIono: return s.IonoIndex(l.base, l.sv);
    case kIono2: return s.Iono2Index(l.base, l.sv);
    case kOrbit: return plus(s.OrbitIndex(l.sv), l.comp);
    case kTropo: return s.TropoIndex(l.base);
    case kClock: return s.ClockIndex(l.base);
    case kPosRes: return plus(s.PosResIndex(l.base), l.comp);
    default: return s.CodeBiasIndex(l.base);
    }
}

std::string ShadowRun::CompareLabels(const std::vector<std::pair<Label, Entry*>>& order)
{
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& [l, e] = order[i];
        const int at = static_cast<int>(i);
        // The space's own lookup and the rule recomputed here must both give the position in label
        // order. Printing both shows which of the two went astray.
        if (HelperIndex(l) != at || OwnIndex(l) != at)
            return Name(l) + " at " + std::to_string(at) + ": helper " + std::to_string(HelperIndex(l)) + ", rule " +
                   std::to_string(OwnIndex(l));
        const double got = ss_->x[static_cast<unsigned>(i)];
        // Values are compared exactly, since an operation either carries them along or changes
        // them by the same additions as the model. Only values built from a longer sum get a
        // tolerance.
        const bool same = e->nearValue ? std::fabs(got - e->value) <= 1e-9 * (1.0 + std::fabs(e->value))
                                       : got == e->value;
        if (!same) return Name(l) + " value " + std::to_string(got) + ", expected " + std::to_string(e->value);
    }
    return {};
}

// Parameters without a state have index -1.
std::string ShadowRun::CompareMissing()
{
    const VrsStateSpace& s = *ss_;
    for (int b = 0; b < kBases; ++b) {
        for (int sv = 0; sv < kSats; ++sv) {
            if (!sh_.Exists(Float(0, b, sv)) && s.N1Index(b, sv) != -1) return "N1Index of a missing state";
            if (!sh_.Exists(Float(1, b, sv)) && s.N2Index(b, sv) != -1) return "N2Index of a missing state";
            if (!sh_.Exists(Iono(b, sv, false)) && s.IonoIndex(b, sv) != -1) return "IonoIndex of a missing state";
            if (!sh_.Exists(Iono(b, sv, true)) && s.Iono2Index(b, sv) != -1) return "Iono2Index of a missing state";
        }
        // The reference base is covered here too: it has fixes but no receiver label, so
        // HasRecTerm must be false.
        for (int sig = 0; sig < 2; ++sig)
            for (int h = 0; h < 2; ++h)
                if (!sh_.Exists(RecTerm(sig, b, h)) && s.HasRecTerm(sig, b, h)) return "HasRecTerm of a missing term";
        if (!sh_.Exists(PerBase(kTropo, b)) && s.TropoIndex(b) != -1) return "TropoIndex of a missing state";
        if (!sh_.Exists(PerBase(kClock, b)) && s.ClockIndex(b) != -1) return "ClockIndex of a missing state";
        if (!sh_.Exists(PerBase(kPosRes, b)) && s.PosResIndex(b) != -1) return "PosResIndex of a missing state";
        if (!sh_.Exists(PerBase(kCodeBias, b)) && s.CodeBiasIndex(b) != -1) return "CodeBiasIndex of a missing state";
    }
    for (int sv = 0; sv < kSats; ++sv) {
        if (!sh_.Exists(Orbit(sv, 0)) && s.OrbitIndex(sv) != -1) return "OrbitIndex of a missing state";
        for (int sig = 0; sig < 2; ++sig)
            if (!sh_.Exists(SatTerm(sig, sv)) && s.SatTermIndex(sig, sv) != -1) return "SatTermIndex of a missing term";
    }
    return {};
}

// Pairs of labels that were there before keep PairValue; new states are
// uncorrelated with their documented variance; a lone reference move is the
// congruence state + coef * (removed term).
std::string ShadowRun::CompareCovariance(const std::vector<std::pair<Label, Entry*>>& order)
{
    const std::size_t n = order.size();
    std::vector<std::uint32_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = Key(order[i].first);
    const std::uint32_t ghost = sh_.ghostKey;
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& ei = *order[i].second;
        // Rows and columns of kUnknown entries are skipped whole. Their values and indices have
        // been checked by CompareLabels.
        if (ei.known == Known::kUnknown) continue;
        const double* row = ss_->P[static_cast<unsigned>(i)];
        const double ci = ei.known == Known::kMoved ? ei.coef : 0.0;
        for (std::size_t j = 0; j <= i; ++j) {
            const Entry& ej = *order[j].second;
            if (ej.known == Known::kUnknown) continue;
            const double cj = ej.known == Known::kMoved ? ej.coef : 0.0;
            double want = 0.0;
            if (i == j) {
                want = ei.diag;
                // The variance of s + c * g, where g is the removed term: var(s) + 2c * cov(s, g)
                // + c * c * var(g).
                if (ci != 0.0) want += 2.0 * ci * PairValue(keys[i], ghost) + ci * ci * sh_.ghostDiag;
            } else if (ei.known != Known::kFresh && ej.known != Known::kFresh) {
                want = PairValue(keys[i], keys[j]);
                if (ci != 0.0 || cj != 0.0)
                    want += cj * PairValue(keys[i], ghost) + ci * PairValue(ghost, keys[j]) + ci * cj * sh_.ghostDiag;
            }
            const bool near = ci != 0.0 || cj != 0.0;
            // Exact unless a reference move took part, because elements that are merely shifted to
            // a new index must keep their bits.
            const bool same = near ? std::fabs(row[j] - want) <= 1e-9 * (1.0 + std::fabs(want)) : row[j] == want;
            if (!same)
                return "P(" + Name(order[i].first) + ", " + Name(order[j].first) + ") = " + std::to_string(row[j]) +
                       ", expected " + std::to_string(want);
        }
    }
    return {};
}

// Labels whose covariance is no longer PairValue get it again, so the next
// operation starts from the labelled matrix; values built from sums get the
// model's value.
void ShadowRun::Settle()
{
    std::vector<std::pair<Label, Entry*>> order;
    for (auto& [l, e] : sh_.states) order.emplace_back(l, &e);
    std::vector<bool> refill(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) refill[i] = order[i].second->known != Known::kPair;
    for (std::size_t i = 0; i < order.size(); ++i) {
        Entry& e = *order[i].second;
        if (e.nearValue) {
            // Gives the space the model's rounding, so that later operations can be compared
            // exactly again.
            ss_->x[static_cast<unsigned>(i)] = e.value;
            e.nearValue = false;
        }
        if (!refill[i]) continue;
        const std::uint32_t ki = Key(order[i].first);
        // Rewrites the covariance with all other states, including those that were not touched.
        // From then on a wrong index in a later operation shows up as a value belonging to another
        // pair.
        for (std::size_t j = 0; j < order.size(); ++j)
            if (j != i) ss_->P(static_cast<unsigned>(i), static_cast<unsigned>(j)) = PairValue(ki, Key(order[j].first));
        e.diag = OwnVariance(ki);
        ss_->P(static_cast<unsigned>(i), static_cast<unsigned>(i)) = e.diag;
        e.known = Known::kPair;
        e.coef = 0.0;
    }
}

// One seed per case; the suite reports the operations run and the largest
// dimension reached over all seeds.
class VrsStateSpaceShadowTest : public testing::TestWithParam<std::uint64_t> {
protected:
    // Runs once after the last seed, so the totals cover the seeds run in this process.
    static void TearDownTestSuite()
    {
        std::printf("shadow model: operation count %ld, largest dimension %d\n", totals_.operations,
                    totals_.largestDim);
        RecordProperty("operation_count", std::to_string(totals_.operations));
        RecordProperty("largest_dimension", std::to_string(totals_.largestDim));
    }
    // The log is reset before and after, so nothing logged by one seed or by a neighbouring test
    // carries over.
    void SetUp() override { VrsResetLog(); }
    void TearDown() override { VrsResetLog(); }

    static inline RunStats totals_;
};

TEST_P(VrsStateSpaceShadowTest, RandomOperationsKeepEveryLabelInPlace)
{
    constexpr int kOperations = 400;
    RunStats stats;
    ShadowRun run(GetParam());
    const std::string fault = run.Run(kOperations, stats);
    // Added before the assertion, so a failing seed still counts in the report.
    totals_.operations += stats.operations;
    totals_.largestDim = std::max(totals_.largestDim, stats.largestDim);
    ASSERT_EQ(fault, "");
    EXPECT_EQ(stats.operations, kOperations);
    // Big moves of the packed triangle only happen in a big space.
    EXPECT_GT(stats.largestDim, 300);
}

// The seed is the test parameter, so a failing case can be run again alone. A new seed must also
// pass the dimension check above, which needs more than 300 states at some point in its run.
INSTANTIATE_TEST_SUITE_P(VrsShadowSeeds, VrsStateSpaceShadowTest, testing::Values(11u, 2026u, 31337u, 777777u, 9001u));

}  // namespace

}  // namespace vrs_vrs_state_space_shadow_tests
