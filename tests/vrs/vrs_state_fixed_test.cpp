/*
 * Tests how a VrsStateSpace holds integer-fixed ambiguities: removal, unfixing, restoring, integer
 * subtraction and publication. Build loads a random but consistent state from a Layout, and
 * StateLabels derives independently which state belongs at which index. Take turns x and P into a
 * Snapshot of ambiguity values and covariances, so a test snapshots, calls one operation,
 * snapshots again and compares. The snapshot must precede the call, because the operations change
 * the state in place. A second model predicts the sets and values written to the ambiguity blocks,
 * and the fixture supplies the state and the captured log.
 */
#include "vrs/vrs_state_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "foundation/diagnostics.h"
#include "support/test_support.h"
#include "support/vrs_state_helpers.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_state_fixed_tests {

// Fixed ambiguities are checked through their reconstruction
// N(b, s) = integer + satellite term + receiver term, evaluated from x and P
// with an index model written here from the block order, never through the
// class's own index helpers.

namespace {

// The signal numbers double as array subscripts, as in Snapshot::where, fixedBefore[sig] and
// u[sig], so they have to stay 0 and 1.
constexpr int kL1 = 0;
constexpr int kL2 = 1;
const std::string kErrorFile = "---!!!-ERROR-!!!---";

VrsSatSet Sats(std::initializer_list<int> ids) { return testsupport::VrsSats(ids); }

// Satellites 0 to 31 form half 0 (GPS) and the rest half 1 (GLONASS), matching the lo and hi words
// read by HasHalf. Satellite 9 is in half 0, satellite 33 in half 1. Each half has its own
// reference base and shift per signal.
int HalfOf(int sv) { return sv < 32 ? 0 : 1; }
bool HasHalf(const VrsSatSet& set, int half) { return half == 0 ? set.lo != 0 : set.hi != 0; }

// ------------------------------------------------------------ field views

const VrsSatSet& FixedOf(const VrsStateSpace& s, int sig, int b) { return sig == kL1 ? s.fixedL1[b] : s.fixedL2[b]; }
const VrsSatSet& FloatOf(const VrsStateSpace& s, int sig, int b) { return sig == kL1 ? s.n1Sets[b] : s.n2Sets[b]; }
int TotalOf(const VrsStateSpace& s, int sig, int sv) { return sig == kL1 ? s.totalFixedL1[sv] : s.totalFixedL2[sv]; }
int IntOf(const VrsStateSpace& s, int sig, int b, int sv)
{
    return sig == kL1 ? s.fixedIntL1[b][sv] : s.fixedIntL2[b][sv];
}
int RefOf(const VrsDatumRefs& r, int sig, int half)
{
    if (sig == kL1) return half == 0 ? r.l1Gps : r.l1Glo;
    return half == 0 ? r.l2Gps : r.l2Glo;
}
double ShiftOf(const VrsDatumShifts& d, int sig, int half)
{
    if (sig == kL1) return half == 0 ? d.l1Gps : d.l1Glo;
    return half == 0 ? d.l2Gps : d.l2Glo;
}

// ------------------------------------------------------------ index model

enum class Kind { Float, Sat, Rec, Clock };
// Identifies one state by meaning instead of by index. Fields that a kind does not use hold -1
// (base for Sat, signal and id for Clock), and a lookup must pass the same -1 because equality
// compares all four fields.
struct Label {
    Kind kind;
    int signal;
    int base;
    int id;  // svId, or the half for a receiver term
    bool operator==(const Label&) const = default;
};

// The state order of the ambiguity blocks followed by the clocks (the only
// other states these tests open).
std::vector<Label> StateLabels(const VrsStateSpace& s)
{
    std::vector<Label> out;
    for (int sig : {kL1, kL2})
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int sv = 0; sv < kVrsSatCount; ++sv)
                if (FloatOf(s, sig, b).Contains(sv)) out.push_back({Kind::Float, sig, b, sv});
    // A satellite term exists once per signal as soon as one base has the satellite fixed, so it
    // depends on the total and not on a base.
    for (int sig : {kL1, kL2})
        for (int sv = 0; sv < kVrsSatCount; ++sv)
            if (TotalOf(s, sig, sv) > 0) out.push_back({Kind::Sat, sig, -1, sv});
    // The reference base gets no receiver term: its term is zero by definition, which removes the
    // freedom to shift a constant between satellite and receiver terms. In Network() the L1
    // GLONASS reference is base 1, so only bases 0 and 2 have such a state; base 3 has no GLONASS
    // fix.
    for (int sig : {kL1, kL2})
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int half : {0, 1})
                if (HasHalf(FixedOf(s, sig, b), half) && RefOf(s.refBase, sig, half) != b)
                    out.push_back({Kind::Rec, sig, b, half});
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (s.clockBases.Contains(b)) out.push_back({Kind::Clock, -1, b, -1});
    return out;
}

// Returns -1 when the state does not exist. For a receiver term that is a normal answer meaning
// zero; for a satellite or float term callers treat it as a failure or rule it out beforehand.
int IndexOf(const std::vector<Label>& labels, const Label& label)
{
    const auto it = std::find(labels.begin(), labels.end(), label);
    return it == labels.end() ? -1 : static_cast<int>(it - labels.begin());
}

int CountKind(const std::vector<Label>& labels, Kind kind, int sig)
{
    return static_cast<int>(std::count_if(labels.begin(), labels.end(),
                                          [&](const Label& l) { return l.kind == kind && l.signal == sig; }));
}

// Starts, dimensions, disjointness, counts and references against the model.
void ExpectConsistent(const VrsStateSpace& s)
{
    const auto labels = StateLabels(s);
    const int n = static_cast<int>(labels.size());
    ASSERT_EQ(static_cast<int>(s.P.dim()), n);
    ASSERT_EQ(static_cast<int>(s.x.dim()), n);
    // Running index of the next block. A base without floats still has a start, equal to that of
    // the block after it. With Network() the block starts end up as satL1 7, satL2 14, recL1 21,
    // recL2 26 and clocks 31.
    int at = 0;
    for (int sig : {kL1, kL2}) {
        for (int b = 0; b < kVrsMaxBases; ++b) {
            EXPECT_EQ(sig == kL1 ? s.n1Start[b] : s.n2Start[b], at) << "signal " << sig << " base " << b;
            at += FloatOf(s, sig, b).Count();
        }
    }
    EXPECT_EQ(s.satL1Start, at);
    // The += inside the macro is intended: EXPECT_EQ evaluates its arguments once, so the index
    // advances exactly one block per line. These lines must keep the block order.
    EXPECT_EQ(s.satL2Start, at += CountKind(labels, Kind::Sat, kL1));
    EXPECT_EQ(s.recL1Start, at += CountKind(labels, Kind::Sat, kL2));
    EXPECT_EQ(s.recL2Start, at += CountKind(labels, Kind::Rec, kL1));
    at += CountKind(labels, Kind::Rec, kL2);
    EXPECT_EQ(s.TotNumOfAmbiguity(), at);
    EXPECT_EQ(s.clockStart, at);
    for (int sig : {kL1, kL2}) {
        for (int sv = 0; sv < kVrsSatCount; ++sv) {
            int count = 0;
            for (int b = 0; b < kVrsMaxBases; ++b) count += FixedOf(s, sig, b).Contains(sv);
            EXPECT_EQ(TotalOf(s, sig, sv), count) << "signal " << sig << " sv " << sv;
        }
        for (int b = 0; b < kVrsMaxBases; ++b) {
            // A copy, because &= works in place. An ambiguity that was both fixed and float at the
            // same base would have two competing values.
            VrsSatSet both = FixedOf(s, sig, b);
            both &= FloatOf(s, sig, b);
            EXPECT_TRUE(both.Empty()) << "signal " << sig << " base " << b;
        }
        for (int half : {0, 1}) {
            // A reference of -1 means the half has no fixed ambiguity left. Any other reference
            // must itself have a fix in that half, or the receiver term held at zero would belong
            // to a base that takes no part.
            const int ref = RefOf(s.refBase, sig, half);
            if (ref >= 0) {
                EXPECT_TRUE(HasHalf(FixedOf(s, sig, ref), half)) << "signal " << sig << " half " << half;
            }
        }
    }
}

// ------------------------------------------------------------ reconstruction

struct Amb {
    int signal;
    int base;
    int sv;
    bool fixed;
};

// An ambiguity as a constant plus a sum of states.
struct Combo {
    double constant = 0.0;
    std::vector<int> terms;
};

Combo Express(const VrsStateSpace& s, const std::vector<Label>& labels, const Amb& a)
{
    if (!a.fixed) return {0.0, {IndexOf(labels, {Kind::Float, a.signal, a.base, a.sv})}};
    Combo c{static_cast<double>(IntOf(s, a.signal, a.base, a.sv)), {IndexOf(labels, {Kind::Sat, a.signal, -1, a.sv})}};
    const int rec = IndexOf(labels, {Kind::Rec, a.signal, a.base, HalfOf(a.sv)});
    if (rec >= 0) c.terms.push_back(rec);
    return c;
}

// Every ambiguity of the state, float and fixed, with its value and the
// dense covariance a_i' P a_j of the selections.
struct Snapshot {
    std::vector<Amb> ambs;
    std::vector<double> values;
    std::vector<std::vector<double>> cov;

    // Flat lookup by signal, base and satellite, so that finding an ambiguity needs no search
    // through ambs. The subscript in Find and the one in Take must use the same formula.
    std::array<int, 2 * kVrsMaxBases * kVrsSatCount> where;  // position in ambs, -1 for none

    // Gives -1 for an absent ambiguity as well as for arguments out of range. Value() makes no
    // such allowance and needs an ambiguity that is present.
    int Find(int sig, int b, int sv) const
    {
        if (sig < 0 || sig > 1 || b < 0 || b >= kVrsMaxBases || sv < 0 || sv >= kVrsSatCount) return -1;
        return where[static_cast<std::size_t>((sig * kVrsMaxBases + b) * kVrsSatCount + sv)];
    }
    double Value(int sig, int b, int sv) const { return values[static_cast<std::size_t>(Find(sig, b, sv))]; }
};

// Works in three passes: list the ambiguities, express each as a constant plus state indices, then
// evaluate. The covariance of two ambiguities is the sum of P over all pairs of their terms, up to
// four entries; the constants drop out, since integers carry no variance.
Snapshot Take(const VrsStateSpace& s)
{
    const auto labels = StateLabels(s);
    Snapshot snap;
    snap.where.fill(-1);
    for (int sig : {kL1, kL2})
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                const bool fixed = FixedOf(s, sig, b).Contains(sv);
                if (!fixed && !FloatOf(s, sig, b).Contains(sv)) continue;
                snap.where[static_cast<std::size_t>((sig * kVrsMaxBases + b) * kVrsSatCount + sv)] =
                    static_cast<int>(snap.ambs.size());
                snap.ambs.push_back({sig, b, sv, fixed});
            }
    std::vector<Combo> combos;
    for (const Amb& a : snap.ambs) {
        combos.push_back(Express(s, labels, a));
        // Indices are checked before x or P is read. On a missing state the snapshot returns with
        // its list of ambiguities but without values or covariances.
        for (int t : combos.back().terms)
            if (t < 0 || t >= static_cast<int>(s.x.dim())) {
                ADD_FAILURE() << "no state for signal " << a.signal << " base " << a.base << " sv " << a.sv;
                return snap;
            }
    }
    for (const Combo& c : combos) {
        // Sums run in long double so that the rounding of the check itself stays well under the
        // tolerances.
        long double v = c.constant;
        for (int t : c.terms) v += s.x[static_cast<unsigned>(t)];
        snap.values.push_back(static_cast<double>(v));
    }
    for (const Combo& ci : combos) {
        std::vector<double> row;
        for (const Combo& cj : combos) {
            long double sum = 0.0L;
            for (int t : ci.terms)
                for (int u : cj.terms) sum += s.P(static_cast<unsigned>(t), static_cast<unsigned>(u));
            row.push_back(static_cast<double>(sum));
        }
        snap.cov.push_back(row);
    }
    return snap;
}

std::string Name(const Amb& a)
{
    return std::string(a.signal == kL1 ? "L1" : "L2") + " base " + std::to_string(a.base) + " sv " +
           std::to_string(a.sv);
}

// Counts deviations and keeps the text of the first, so that a broken covariance gives one
// readable failure instead of thousands of lines.
struct Mismatches {
    int count = 0;
    std::string first;
    void Note(const std::string& what)
    {
        if (count++ == 0) first = what;
    }
};

constexpr double kValueTol = 1e-9;
// Relative to the size of the two variances, with a floor of 1e-12 for small ones. Variances of
// 400 and 100 give sqrt(40000) = 200 and so a tolerance of 2e-10.
double CovTol(double vi, double vj) { return 1e-12 * std::max(1.0, std::sqrt(std::fabs(vi * vj))); }

// Every ambiguity of `after` that has its form in `before` too keeps its
// value and its covariances with the others that did.
void ExpectKept(const Snapshot& before, const Snapshot& after)
{
    // Maps each ambiguity of the later snapshot to its position in the earlier one, or -1. One
    // that went from fixed to float is left out, because unfixing replaces its covariances on
    // purpose; callers check its value separately.
    std::vector<int> from(after.ambs.size(), -1);
    for (std::size_t i = 0; i < after.ambs.size(); ++i) {
        const Amb& a = after.ambs[i];
        const int j = before.Find(a.signal, a.base, a.sv);
        if (j >= 0 && before.ambs[static_cast<std::size_t>(j)].fixed == a.fixed) from[i] = j;
    }
    Mismatches values, covs;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (from[i] < 0) continue;
        const double was = before.values[static_cast<std::size_t>(from[i])];
        if (std::fabs(after.values[i] - was) > kValueTol)
            values.Note(Name(after.ambs[i]) + ": " + std::to_string(was) + " -> " + std::to_string(after.values[i]));
        for (std::size_t k = 0; k < from.size(); ++k) {
            if (from[k] < 0) continue;
            const auto& bc = before.cov;
            const double c0 = bc[static_cast<std::size_t>(from[i])][static_cast<std::size_t>(from[k])];
            const double tol = CovTol(bc[static_cast<std::size_t>(from[i])][static_cast<std::size_t>(from[i])],
                                      bc[static_cast<std::size_t>(from[k])][static_cast<std::size_t>(from[k])]);
            if (std::fabs(after.cov[i][k] - c0) > tol)
                covs.Note("cov(" + Name(after.ambs[i]) + ", " + Name(after.ambs[k]) + "): " + std::to_string(c0) +
                          " -> " + std::to_string(after.cov[i][k]));
        }
    }
    EXPECT_EQ(values.count, 0) << values.first;
    EXPECT_EQ(covs.count, 0) << covs.first;
}

// Double differences of fixed ambiguities: bases b1 < b2, satellites s1 < s2
// of one half, all four fixed on the signal.
std::map<std::tuple<int, int, int, int, int>, double> DoubleDifferences(const Snapshot& snap)
{
    std::map<std::tuple<int, int, int, int, int>, double> out;
    auto fixedValue = [&](int sig, int b, int sv, double& v) {
        const int i = snap.Find(sig, b, sv);
        if (i < 0 || !snap.ambs[static_cast<std::size_t>(i)].fixed) return false;
        v = snap.values[static_cast<std::size_t>(i)];
        return true;
    };
    for (int sig : {kL1, kL2})
        for (int b1 = 0; b1 < kVrsMaxBases; ++b1)
            for (int b2 = b1 + 1; b2 < kVrsMaxBases; ++b2)
                for (int s1 = 0; s1 < kVrsSatCount; ++s1)
                    for (int s2 = s1 + 1; s2 < kVrsSatCount && HalfOf(s2) == HalfOf(s1); ++s2) {
                        double a, b, c, d;
                        if (fixedValue(sig, b1, s1, a) && fixedValue(sig, b2, s1, b) && fixedValue(sig, b1, s2, c) &&
                            fixedValue(sig, b2, s2, d))
                            out[{sig, b1, b2, s1, s2}] = (a - b) - (c - d);
                    }
    return out;
}

// ------------------------------------------------------------ building a structure

struct BaseLayout {
    int base;
    VrsSatSet fixed1, fixed2, float1, float2;
    bool clock = true;
};
struct Layout {
    std::vector<BaseLayout> bases;
    VrsDatumRefs refs;
};

// Hands the layout over as the ambiguity search would: integers in every
// table entry (a lookup of a wrong entry shows), random datum terms and float
// values, P = A A' + 0.5 I with heavy, strongly correlated receiver terms so
// that a reference move that forgets their covariance is plain to see.
void Build(VrsStateSpace& s, const Layout& layout, unsigned seed)
{
    VrsSatSet n1[kVrsMaxBases], n2[kVrsMaxBases], f1[kVrsMaxBases], f2[kVrsMaxBases];
    // Totals count bases per satellite and have to agree with the fixed sets handed over. In
    // Network() satellite 35 is fixed on L1 at bases 0, 1 and 2, which gives 3.
    int t1[kVrsSatCount] = {}, t2[kVrsSatCount] = {};
    for (const BaseLayout& bl : layout.bases) {
        n1[bl.base] = bl.float1;
        n2[bl.base] = bl.float2;
        f1[bl.base] = bl.fixed1;
        f2[bl.base] = bl.fixed2;
        for (int sv = 0; sv < kVrsSatCount; ++sv) {
            t1[sv] += bl.fixed1.Contains(sv);
            t2[sv] += bl.fixed2.Contains(sv);
        }
    }
    // A given seed repeats its run with the same library. The distributions may differ between
    // standard libraries, so expectations are computed from the state and not written down as
    // literal random values.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> integer(-800, 800);
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int sv = 0; sv < kVrsSatCount; ++sv) {
            s.fixedIntL1[b][sv] = integer(rng);
            s.fixedIntL2[b][sv] = integer(rng);
        }
    // The model's labels of the new structure, from a scratch copy of its sets.
    for (int b = 0; b < kVrsMaxBases; ++b) {
        s.n1Sets[b] = n1[b];
        s.n2Sets[b] = n2[b];
        s.fixedL1[b] = f1[b];
        s.fixedL2[b] = f2[b];
    }
    std::copy(t1, t1 + kVrsSatCount, s.totalFixedL1);
    std::copy(t2, t2 + kVrsSatCount, s.totalFixedL2);
    s.refBase = layout.refs;
    // The sets, totals and references must already be in s here, since the labels give both the
    // dimension and the kind of each row. They are passed again to SetAmbiguityStructure below
    // together with the matching P and x.
    const auto labels = StateLabels(s);
    const unsigned n = static_cast<unsigned>(labels.size());

    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<std::vector<double>> a(n, std::vector<double>(n));
    // A row scaled by 6 raises the variance of a receiver term by 36. With the 31 ambiguity states
    // of Network() it comes to about 31 * 36 / 3 = 372, against roughly 10 for other states.
    for (unsigned i = 0; i < n; ++i)
        for (unsigned k = 0; k < n; ++k) a[i][k] = unit(rng) * (labels[i].kind == Kind::Rec ? 6.0 : 1.0);
    auto newP = std::make_unique<TsymMatrix<128>>(n);
    auto newX = std::make_unique<Tvector<128>>(static_cast<int>(n));
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = 0; j <= i; ++j) {
            // The 0.5 on the diagonal keeps P positive definite even if the random rows come close
            // to being dependent.
            double sum = i == j ? 0.5 : 0.0;
            for (unsigned k = 0; k < n; ++k) sum += a[i][k] * a[j][k];
            (*newP)(i, j) = sum;
        }
        (*newX)[i] = unit(rng) * (labels[i].kind == Kind::Float ? 30.0 : 6.0);
    }
    s.SetAmbiguityStructure(n1, n2, f1, f2, t1, t2, layout.refs, 0, *newP, *newX);
    // Clocks come last: newP and newX cover the ambiguity states only, and EnsureClock then
    // extends the state behind them.
    for (const BaseLayout& bl : layout.bases)
        if (bl.clock) s.EnsureClock(bl.base, 10.0, 0.25 * bl.base);
}

// Four bases, both systems, both signals: every satellite fixed at two bases
// at least, every base with two fixes per half at least, floats in the datum
// (fixed elsewhere) and outside it.
Layout Network()
{
    Layout l;
    l.bases = {
        {0, Sats({1, 3, 5, 33, 35}), Sats({1, 3, 5, 33, 35}), Sats({9}), Sats({9})},
        {1, Sats({1, 3, 5, 7, 33, 35, 38}), Sats({1, 3, 5, 7, 33, 35, 38}), {}, {}},
        {2, Sats({3, 5, 7, 35, 38}), Sats({3, 5, 7, 35, 38}), Sats({1}), {}},
        {3, Sats({1, 7}), Sats({1, 7}), Sats({3, 5, 33}), Sats({3})},
    };
    l.refs = {0, 1, 2, 0};
    return l;
}

// ------------------------------------------------------------ publication model

using Blocks = std::array<VrsAmbiguityBlock, kVrsMaxBases>;

// A distinct marker per entry, far above any value these tests publish. Base 2, L2, satellite 38
// gives 1002138, so an untouched or misplaced entry can be recognised from its value.
double Sentinel(int b, int sig, int sv) { return 1.0e6 + 1000.0 * b + 100.0 * sig + sv; }

// mode 0: FillAmbiguityState; otherwise CopyAmbiguitiesTo with that mode.
std::unique_ptr<Blocks> Publish(const VrsStateSpace& s, char mode)
{
    auto blocks = std::make_unique<Blocks>();
    std::array<VrsAmbiguityBlock*, kVrsMaxBases> ptrs{};
    for (int b = 0; b < kVrsMaxBases; ++b) {
        VrsAmbiguityBlock& blk = (*blocks)[static_cast<std::size_t>(b)];
        for (VrsSatSet* set : {&blk.ambFixedL1, &blk.ambDatumL1, &blk.ambFreeL1, &blk.ambFixedL2, &blk.ambDatumL2,
                               &blk.ambFreeL2})
            *set = VrsSatSet(0x5a5a5a5au, 0xa5a5a5a5u);
        for (int sv = 0; sv < kVrsSatCount; ++sv) {
            blk.ambL1[sv] = Sentinel(b, kL1, sv);
            blk.ambL2[sv] = Sentinel(b, kL2, sv);
        }
        ptrs[static_cast<std::size_t>(b)] = &blk;
    }
    if (mode == 0) s.FillAmbiguityState(ptrs);
    else s.CopyAmbiguitiesTo(ptrs, mode);
    return blocks;
}

struct PubSets {
    VrsSatSet fixed, datum, free;
};

PubSets BlockSets(const VrsAmbiguityBlock& blk, int sig)
{
    if (sig == kL1) return {blk.ambFixedL1, blk.ambDatumL1, blk.ambFreeL1};
    return {blk.ambFixedL2, blk.ambDatumL2, blk.ambFreeL2};
}
const double* BlockValues(const VrsAmbiguityBlock& blk, int sig) { return sig == kL1 ? blk.ambL1 : blk.ambL2; }

// Mode 'Z' reports all floats as free. Otherwise a float is in the datum when its base has a fix
// in the same half and its satellite is fixed at some base on that signal. Both are needed: the
// first supplies the receiver term, the second the satellite term.
PubSets ExpectedSets(const VrsStateSpace& s, int b, int sig, char mode)
{
    PubSets e;
    e.fixed = FixedOf(s, sig, b);
    if (mode == 'Z') {
        e.free = FloatOf(s, sig, b);
        return e;
    }
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        if (!FloatOf(s, sig, b).Contains(sv)) continue;
        const bool datum = HasHalf(e.fixed, HalfOf(sv)) && TotalOf(s, sig, sv) >= 1;
        (datum ? e.datum : e.free).Insert(sv);
    }
    return e;
}

double RecTermOf(const VrsStateSpace& s, const std::vector<Label>& labels, int sig, int b, int half)
{
    const int i = IndexOf(labels, {Kind::Rec, sig, b, half});
    return i < 0 ? 0.0 : s.x[static_cast<unsigned>(i)];
}

// The published value of a member of one of the three sets.
double ExpectedValue(const VrsStateSpace& s, const std::vector<Label>& labels, const PubSets& e, int b, int sig,
                     int sv, bool fill)
{
    const int half = HalfOf(sv);
    double v = 0.0;
    if (e.fixed.Contains(sv)) {
        v = IntOf(s, sig, b, sv);
    } else if (e.datum.Contains(sv)) {
        v = s.x[static_cast<unsigned>(IndexOf(labels, {Kind::Float, sig, b, sv}))] -
            s.x[static_cast<unsigned>(IndexOf(labels, {Kind::Sat, sig, -1, sv}))] - RecTermOf(s, labels, sig, b, half);
    }
    if (fill) v += RecTermOf(s, labels, sig, b, half) + ShiftOf(s.shift, sig, half);
    return v;
}

void ExpectPublished(const VrsStateSpace& s, const Blocks& blocks, char mode)
{
    const bool fill = mode == 0;
    const auto labels = StateLabels(s);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const VrsAmbiguityBlock& blk = blocks[static_cast<std::size_t>(b)];
        for (int sig : {kL1, kL2}) {
            SCOPED_TRACE("base " + std::to_string(b) + " signal " + std::to_string(sig));
            const PubSets got = BlockSets(blk, sig);
            // A base without a clock is expected to have all its sets cleared, whatever it has
            // fixed or floating.
            const PubSets e = s.clockBases.Contains(b) ? ExpectedSets(s, b, sig, fill ? 'F' : mode) : PubSets{};
            EXPECT_EQ(got.fixed, e.fixed);
            EXPECT_EQ(got.datum, e.datum);
            EXPECT_EQ(got.free, e.free);
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                const double value = BlockValues(blk, sig)[sv];
                if (e.fixed.Contains(sv) || e.datum.Contains(sv) || e.free.Contains(sv)) {
                    EXPECT_NEAR(value, ExpectedValue(s, labels, e, b, sig, sv, fill), kValueTol) << "sv " << sv;
                } else if (!fill || !s.clockBases.Contains(b)) {
                    EXPECT_EQ(value, Sentinel(b, sig, sv)) << "sv " << sv;
                }
            }
        }
    }
}

// Published fixed and datum entries that stay in their set keep their value.
void ExpectPublishedKept(const Blocks& before, const Blocks& after)
{
    Mismatches m;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (int sig : {kL1, kL2}) {
            const PubSets sb = BlockSets(before[static_cast<std::size_t>(b)], sig);
            const PubSets sa = BlockSets(after[static_cast<std::size_t>(b)], sig);
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                // Staying in the same set matters: a datum entry that turns free loses its float
                // and satellite parts, so its value may change. Free entries are not compared.
                const bool kept = (sb.fixed.Contains(sv) && sa.fixed.Contains(sv)) ||
                                  (sb.datum.Contains(sv) && sa.datum.Contains(sv));
                const double vb = BlockValues(before[static_cast<std::size_t>(b)], sig)[sv];
                const double va = BlockValues(after[static_cast<std::size_t>(b)], sig)[sv];
                if (kept && std::fabs(va - vb) > kValueTol)
                    m.Note("base " + std::to_string(b) + " signal " + std::to_string(sig) + " sv " +
                           std::to_string(sv) + ": " + std::to_string(vb) + " -> " + std::to_string(va));
            }
        }
    }
    EXPECT_EQ(m.count, 0) << m.first;
}

// Must match the echoed line character for character, including the leading newline and the
// padding. Removing L1 satellite 1 at base 1 reads "[-N1 :  1 ( 1)] covar = 0" after that newline.
std::string EventLine(char sign, int sig, int sv, int base, double covar)
{
    char text[128];
    std::snprintf(text, sizeof text, "\n[%c%s : %2d (%2d)] covar = %g", sign, sig == kL1 ? "N1" : "N2", sv, base,
                  covar);
    return text;
}

// ------------------------------------------------------------ fixture

// Runs in a scratch folder with file logging on (the error file lands in the
// current folder) and the echoed event lines captured.
class VrsStateFixedTest : public testing::Test {
protected:
    void SetUp() override
    {
        VrsSetEcho(true);
        VrsSetFileLog(true);
        s_ = std::make_unique<VrsStateSpace>();
    }
    // Bases named in the "Restore block" lines of the error file, in order.
    static std::vector<int> RestoreBlockLines()
    {
        const std::string text = testsupport::ReadWhole(kErrorFile);
        const std::string head = "\nRestore block: ";
        std::vector<int> bases;
        // Collects a number behind each heading and also checks that a newline follows it
        // directly, so extra text on the line fails the test.
        for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
            std::size_t used = 0;
            bases.push_back(std::stoi(text.substr(at + head.size()), &used));
            EXPECT_EQ(text.substr(at + head.size() + used, 1), "\n");
        }
        return bases;
    }

    // Declared before s_, so it is destroyed after the state space.
    testsupport::VrsLogScratch log_;
    std::unique_ptr<VrsStateSpace> s_;
};

// ------------------------------------------------------------ datum invariance

struct Removal {
    int signal;
    int sv;
    int base;
};

// The reference a removal must leave, with the value of the receiver term
// that becomes zero when the reference moves (NaN when it does not move).
struct ExpectedRef {
    int ref;
    double moved;
};

// Must run before the removal, since it reads the receiver term that is about to vanish. The
// reference moves only when the removed ambiguity is fixed, sits at the reference base and is the
// last of its half there. The successor is the lowest-numbered other base with a fix in that half,
// or -1 if none is left.
ExpectedRef ReferenceAfter(const VrsStateSpace& s, const Removal& r)
{
    const int half = HalfOf(r.sv);
    const int ref = RefOf(s.refBase, r.signal, half);
    VrsSatSet left = VrsHalfSet(FixedOf(s, r.signal, r.base), half);
    left.Remove(r.sv);
    if (!FixedOf(s, r.signal, r.base).Contains(r.sv) || r.base != ref || !left.Empty()) return {ref, NAN};
    const auto labels = StateLabels(s);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (b == r.base || !HasHalf(FixedOf(s, r.signal, b), half)) continue;
        return {b, s.x[static_cast<unsigned>(IndexOf(labels, {Kind::Rec, r.signal, b, half}))]};
    }
    return {-1, NAN};
}

// Guards the case itself: dropping the moved term without carrying its
// covariance over would change the variance of each fix at the new reference
// by far more than the tolerance.
void ExpectMoveVisible(const VrsStateSpace& s, const Snapshot& before, const Removal& r, int newRef)
{
    const auto labels = StateLabels(s);
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        if (HalfOf(sv) != HalfOf(r.sv) || !FixedOf(s, r.signal, newRef).Contains(sv)) continue;
        const int i = before.Find(r.signal, newRef, sv);
        const unsigned sat = static_cast<unsigned>(IndexOf(labels, {Kind::Sat, r.signal, -1, sv}));
        const double withRec = before.cov[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)];
        EXPECT_GT(std::fabs(withRec - s.P(sat, sat)), 1.0) << "sv " << sv;
    }
}

void ApplyRemoval(VrsStateSpace& s, const Removal& r)
{
    if (r.signal == kL1) s.RemoveN1(r.sv, r.base);
    else s.RemoveN2(r.sv, r.base);
}

void CheckRemoval(VrsStateSpace& s, const Removal& r)
{
    SCOPED_TRACE(std::string(r.signal == kL1 ? "RemoveN1(" : "RemoveN2(") + std::to_string(r.sv) + ", " +
                 std::to_string(r.base) + ")");
    const int half = HalfOf(r.sv);
    // All that the checks need is captured by value here, because the removal renumbers the states
    // and may change reference and shift.
    const Snapshot before = Take(s);
    const auto ddBefore = DoubleDifferences(before);
    const auto pubBefore = Publish(s, 0);
    const VrsDatumRefs refsBefore = s.refBase;
    const VrsDatumShifts shiftsBefore = s.shift;
    const ExpectedRef expected = ReferenceAfter(s, r);
    const bool moves = expected.ref != RefOf(refsBefore, r.signal, half);
    if (moves && expected.ref >= 0) ExpectMoveVisible(s, before, r, expected.ref);

    ApplyRemoval(s, r);

    ExpectConsistent(s);
    const Snapshot after = Take(s);
    // Removing an absent ambiguity is allowed and must leave the count as it was; a present one,
    // fixed or float, lowers it by exactly one.
    EXPECT_EQ(after.ambs.size() + (before.Find(r.signal, r.base, r.sv) >= 0 ? 1 : 0), before.ambs.size());
    EXPECT_LT(after.Find(r.signal, r.base, r.sv), 0);
    ExpectKept(before, after);
    const auto ddAfter = DoubleDifferences(after);
    // Removal can only lose double differences. A key that is new afterwards would mean that an
    // ambiguity had become fixed.
    for (const auto& [key, value] : ddAfter) {
        ASSERT_TRUE(ddBefore.count(key));
        EXPECT_NEAR(value, ddBefore.at(key), kValueTol);
    }
    for (int sig : {kL1, kL2}) {
        for (int h : {0, 1}) {
            const bool moved = sig == r.signal && h == half && moves;
            EXPECT_EQ(RefOf(s.refBase, sig, h), moved ? expected.ref : RefOf(refsBefore, sig, h));
            // When the reference moves, the new base's receiver term m goes to zero: satellite
            // terms gain m, other receiver terms lose m, and the shift gains m. With m = 2 a shift
            // of 0.375 becomes 2.375 and a receiver term of 5 becomes 3, so their published sum
            // stays 5.375. Halves that did not move must be bit-for-bit equal.
            if (!moved) EXPECT_EQ(ShiftOf(s.shift, sig, h), ShiftOf(shiftsBefore, sig, h));
            else if (expected.ref < 0) EXPECT_EQ(ShiftOf(s.shift, sig, h), 0.0);
            else EXPECT_NEAR(ShiftOf(s.shift, sig, h), ShiftOf(shiftsBefore, sig, h) + expected.moved, kValueTol);
        }
    }
    const auto pubAfter = Publish(s, 0);
    ExpectPublished(s, *pubAfter, 0);
    ExpectPublishedKept(*pubBefore, *pubAfter);
}

struct RemovalCase {
    const char* name;
    std::vector<Removal> steps;
};

TEST_F(VrsStateFixedTest, ReferenceMovesKeepEveryAmbiguityItsCovarianceAndThePublishedValues)
{
    // The steps of a case build on each other, and their order decides where a reference goes. On
    // L1 GLONASS the reference starts at base 1, drops to 0 when 33, 35 and 38 are gone, and rises
    // to 2 once base 0 is empty as well. Removals of floats and of absent satellites are mixed in
    // to show that they move nothing.
    const RemovalCase cases[] = {
        {"L1 GPS reference walks through every base",
         {{kL1, 1, 0}, {kL1, 3, 0}, {kL1, 5, 0}, {kL1, 1, 1}, {kL1, 3, 1}, {kL1, 5, 1}, {kL1, 7, 1}, {kL1, 3, 2},
          {kL1, 5, 2}, {kL1, 7, 2}, {kL1, 1, 3}, {kL1, 7, 3}}},
        {"L1 GLONASS reference moves down then up",
         {{kL1, 33, 1}, {kL1, 35, 1}, {kL1, 38, 1}, {kL1, 33, 0}, {kL1, 35, 0}, {kL1, 35, 2}, {kL1, 38, 2}}},
        {"L2 GPS with a base losing its receiver term first",
         {{kL2, 1, 3}, {kL2, 7, 3}, {kL2, 3, 2}, {kL2, 5, 2}, {kL2, 7, 2}, {kL2, 1, 0}, {kL2, 3, 0}, {kL2, 5, 0},
          {kL2, 1, 1}, {kL2, 3, 1}, {kL2, 5, 1}, {kL2, 7, 1}}},
        {"L2 GLONASS mixed with floats, absent states and L1",
         {{kL2, 33, 0}, {kL1, 9, 0}, {kL2, 35, 0}, {kL1, 20, 0}, {kL1, 3, 3}, {kL2, 33, 1}, {kL1, 1, 0},
          {kL2, 35, 1}, {kL2, 38, 1}, {kL2, 9, 0}, {kL2, 35, 2}, {kL1, 33, 1}, {kL2, 38, 2}, {kL1, 35, 1},
          {kL1, 38, 1}}},
    };
    unsigned seed = 11;
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        s_ = std::make_unique<VrsStateSpace>();
        Build(*s_, Network(), seed++);
        // Non-zero and different per signal and half, so that a shift that is dropped or applied
        // to the wrong half shows up.
        s_->shift = {0.375, -1.25, 2.5, -0.625};
        ExpectConsistent(*s_);
        for (const Removal& r : c.steps) {
            CheckRemoval(*s_, r);
            // Later steps start from the state left by this one, so going on after a failure would
            // only produce follow-up errors.
            if (HasFailure()) return;
        }
    }
}

TEST_F(VrsStateFixedTest, LastFixOfAHalfGoneLeavesNoReferenceAndNoShift)
{
    Build(*s_, Network(), 5);
    s_->shift = {0.375, -1.25, 2.5, -0.625};
    // The double loop also names satellites that are float or absent at a base, such as 1 at base
    // 2 and 7 at base 0. GLONASS must come through with reference and shift exactly as set.
    for (int b = 0; b < 4; ++b)
        for (int sv : {1, 3, 5, 7}) s_->RemoveN1(sv, b);
    EXPECT_EQ(s_->refBase.l1Gps, -1);
    EXPECT_EQ(s_->shift.l1Gps, 0.0);
    EXPECT_EQ(s_->refBase.l1Glo, 1);
    EXPECT_EQ(s_->shift.l1Glo, -1.25);
    for (int sv : {1, 3, 5, 7}) EXPECT_EQ(s_->totalFixedL1[sv], 0);
    ExpectConsistent(*s_);
}

// ------------------------------------------------------------ RestoreBlock

struct Fix {
    int signal;
    int base;
    int sv;
};

// Lists the ambiguities expected to turn from fixed to float and the base numbers expected in the
// error file, in order. Whatever is not listed must keep its form.
struct RestoreCase {
    const char* name;
    Layout layout;
    std::vector<Fix> unfixed;
    std::vector<int> logged;
};

// Both signals fixed alike: what the L1/L2 rule would unfix stays out of the way.
BaseLayout Same(int base, VrsSatSet fixed, VrsSatSet floats = {})
{
    return {base, fixed, fixed, floats, floats};
}

// Takes pairs of base and satellite and expands each to both signals, for layouts made with
// Same().
std::vector<Fix> OnBoth(std::initializer_list<std::pair<int, int>> baseSv)
{
    std::vector<Fix> out;
    for (const auto& [b, sv] : baseSv) {
        out.push_back({kL1, b, sv});
        out.push_back({kL2, b, sv});
    }
    return out;
}

// A lone fix in a half is absorbed by its receiver term, and a satellite fixed at one base by its
// satellite term, so neither can be estimated. Several layouts put a reference at a base that
// loses its fixes, such as L1 GPS at base 6 in the disconnected case, so unfixing has to move the
// reference too.
std::vector<RestoreCase> RestoreCases()
{
    // In the cascade, 1 and 9 go first as they are fixed at one base each. That leaves 3 alone at
    // base 0 and 7 alone at base 3; then 3 and 7 remain at one base each, and finally 5 is alone
    // at bases 1 and 2. GLONASS is untouched. In the disconnected case a base is logged once per
    // half even though both signals are unfixed there.
    return {
        {"well formed: nothing changes", Network(), {}, {}},
        {"single fix in a half at the reference base",
         {{Same(0, Sats({1, 3, 5, 33, 35})), Same(1, Sats({1, 3, 5, 33, 35})), Same(2, Sats({1, 3, 33}))},
          {1, 2, 0, 0}},
         OnBoth({{2, 33}}),
         {}},
        {"satellite fixed at one base, away from the reference",
         {{Same(0, Sats({1, 3, 5, 7, 33, 35})), Same(1, Sats({1, 3, 5, 33, 35})), Same(2, Sats({1, 3}), Sats({9}))},
          {1, 0, 2, 1}},
         OnBoth({{0, 7}}),
         {}},
        {"fixes on one signal only",
         {{{0, Sats({1, 3, 5, 33, 35}), Sats({1, 3, 33, 35}), {}, {}},
           {1, Sats({1, 3, 5, 33, 35}), Sats({1, 3, 33, 35, 38}), {}, {}},
           {2, {}, Sats({38, 40}), {}, {}}},
          {0, 1, 1, 2}},
         {{kL1, 0, 5}, {kL1, 1, 5}, {kL2, 1, 38}, {kL2, 2, 38}, {kL2, 2, 40}},
         {}},
        // GPS: the largest base 1 reaches base 2 only through base 3 and
        // base 4 only through base 2, so the group grows over several sweeps;
        // GLONASS: two groups of equal size, the first base's wins.
        {"disconnected groups: a chain is kept, the rest logged per half",
         {{Same(0, Sats({1, 3, 5, 33, 35})), Same(1, Sats({1, 3, 5, 7, 33, 35})), Same(2, Sats({11, 13, 15, 38, 40})),
           Same(3, Sats({7, 11, 13, 38, 40})), Same(4, Sats({15, 17})), Same(5, Sats({15, 17})),
           Same(6, Sats({19, 21})), Same(7, Sats({19, 21}))},
          {6, 2, 0, 3}},
         OnBoth({{6, 19}, {6, 21}, {7, 19}, {7, 21}, {2, 38}, {2, 40}, {3, 38}, {3, 40}}),
         {6, 7, 2, 3}},
        {"unfixing cascades over several passes",
         {{Same(0, Sats({1, 3, 33, 35})), Same(1, Sats({3, 5, 33, 35})), Same(2, Sats({5, 7})), Same(3, Sats({7, 9}))},
          {2, 1, 3, 0}},
         OnBoth({{0, 1}, {0, 3}, {1, 3}, {1, 5}, {2, 5}, {2, 7}, {3, 7}, {3, 9}}),
         {}},
    };
}

bool Listed(const std::vector<Fix>& fixes, int sig, int b, int sv)
{
    return std::any_of(fixes.begin(), fixes.end(),
                       [&](const Fix& f) { return f.signal == sig && f.base == b && f.sv == sv; });
}

TEST_F(VrsStateFixedTest, RestoreBlockUnfixesWhatCannotBeEstimated)
{
    constexpr double kVariance = 2.5;
    unsigned seed = 101;
    for (const RestoreCase& c : RestoreCases()) {
        SCOPED_TRACE(c.name);
        ::unlink(kErrorFile.c_str());
        s_ = std::make_unique<VrsStateSpace>();
        Build(*s_, c.layout, seed++);
        const Snapshot before = Take(*s_);
        VrsSatSet fixedBefore[2][kVrsMaxBases], floatBefore[2][kVrsMaxBases];
        for (int sig : {kL1, kL2})
            for (int b = 0; b < kVrsMaxBases; ++b) {
                fixedBefore[sig][b] = FixedOf(*s_, sig, b);
                floatBefore[sig][b] = FloatOf(*s_, sig, b);
            }

        // Runs on a freshly built structure; the sets were copied above because this call edits
        // them in place.
        s_->RestoreBlock(kVariance);

        ExpectConsistent(*s_);
        // Stops before the labels are used to index x and P, which is only meaningful if the
        // structure agrees with the model.
        if (HasFailure()) return;
        for (int sig : {kL1, kL2})
            for (int b = 0; b < kVrsMaxBases; ++b)
                for (int sv = 0; sv < kVrsSatCount; ++sv) {
                    const bool gone = Listed(c.unfixed, sig, b, sv);
                    const bool wasFixed = fixedBefore[sig][b].Contains(sv);
                    EXPECT_EQ(FixedOf(*s_, sig, b).Contains(sv), wasFixed && !gone) << sig << " " << b << " " << sv;
                    EXPECT_EQ(FloatOf(*s_, sig, b).Contains(sv), floatBefore[sig][b].Contains(sv) || gone)
                        << sig << " " << b << " " << sv;
                }
        const Snapshot after = Take(*s_);
        ExpectKept(before, after);
        const auto labels = StateLabels(*s_);
        for (const Fix& f : c.unfixed) {
            SCOPED_TRACE(Name({f.signal, f.base, f.sv, false}));
            const int i = IndexOf(labels, {Kind::Float, f.signal, f.base, f.sv});
            ASSERT_GE(i, 0);
            const unsigned k = static_cast<unsigned>(i);
            // The new float takes over the full reconstructed value, integer plus terms, and not
            // just the integer. Its variance is set to the given number exactly and its
            // covariances with all other states to exactly zero.
            EXPECT_NEAR(s_->x[k], before.Value(f.signal, f.base, f.sv), kValueTol);
            EXPECT_EQ(s_->P(k, k), kVariance);
            for (unsigned j = 0; j < s_->P.dim(); ++j)
                if (j != k) {
                    EXPECT_EQ(s_->P(k, j), 0.0) << "with state " << j;
                }
        }
        EXPECT_EQ(RestoreBlockLines(), c.logged);
    }
}

// ------------------------------------------------------------ UnfixAmbiguities

TEST_F(VrsStateFixedTest, UnfixingSatellitesNotFixedAtTheBaseChangesNothing)
{
    Build(*s_, Network(), 21);
    s_->shift = {0.375, -1.25, 2.5, -0.625};
    const auto labelsBefore = StateLabels(*s_);
    const std::vector<double> x(s_->x.begin(), s_->x.end());
    const unsigned n = s_->P.dim();
    std::vector<double> p;
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j <= i; ++j) p.push_back(s_->P(i, j));
    // Discards what building may have echoed, so that the check below sees only the two calls.
    log_.console.clear();

    // Base 3: floats 3, 5, 33 (fixed elsewhere), nothing at 9 or 38; sats fixed
    // on the other signal only do not count either.
    s_->UnfixAmbiguities(Sats({3, 5, 9, 33, 38}), Sats({3, 5, 35, 60}), 3, 2.5);
    s_->UnfixAmbiguities({}, {}, 1, 2.5);

    EXPECT_TRUE(log_.console.empty());
    // Comparisons here are exact. Nothing may be rebuilt or recomputed when no requested satellite
    // is fixed at the base, as even a harmless recalculation could change the last bits.
    EXPECT_TRUE(StateLabels(*s_) == labelsBefore);
    ASSERT_EQ(s_->P.dim(), n);
    EXPECT_EQ(std::vector<double>(s_->x.begin(), s_->x.end()), x);
    std::size_t at = 0;
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j <= i; ++j) EXPECT_EQ(s_->P(i, j), p[at++]) << i << " " << j;
    EXPECT_EQ(s_->shift.l1Gps, 0.375);
    EXPECT_EQ(s_->shift.l2Glo, -0.625);
    ExpectConsistent(*s_);
}

struct UnfixCase {
    const char* name;
    int base;
    VrsSatSet l1, l2;
};

TEST_F(VrsStateFixedTest, UnfixedAmbiguitiesReturnAsFloatsWithTheirValueAndTheGivenVariance)
{
    constexpr double kVariance = 0.0625;
    // The second case empties L1 GPS at reference base 0, so the reference has to move to base 1.
    // The third does the same on L2 GPS at base 2 but leaves 35 fixed there in GLONASS.
    const UnfixCase cases[] = {
        {"away from the references, both systems, plus strangers", 1, Sats({1, 9, 33}), Sats({3, 40})},
        {"every L1 GPS fix of the reference base", 0, Sats({1, 3, 5}), {}},
        {"L2 only, the reference of L2 GPS", 2, {}, Sats({3, 5, 7, 38})},
    };
    unsigned seed = 31;
    for (const UnfixCase& c : cases) {
        SCOPED_TRACE(c.name);
        s_ = std::make_unique<VrsStateSpace>();
        Build(*s_, Network(), seed++);
        const Snapshot before = Take(*s_);
        VrsSatSet u[2] = {c.l1, c.l2};
        // Only satellites really fixed at the base may change. In the first case 9 drops out of L1
        // and 40 out of L2, leaving 1 and 33 on L1 and 3 on L2.
        u[kL1] &= s_->fixedL1[c.base];
        u[kL2] &= s_->fixedL2[c.base];
        // The expected order is all removals of a signal, then its additions, with L1 before L2.
        // The first case gives six lines: -1, -33, +1, +33 on L1, then -3, +3 on L2. Removals
        // carry a covariance of 0, additions the given variance.
        std::vector<std::string> events;
        for (int sig : {kL1, kL2}) {
            for (int sv = 0; sv < kVrsSatCount; ++sv)
                if (u[sig].Contains(sv)) events.push_back(EventLine('-', sig, sv, c.base, 0.0));
            for (int sv = 0; sv < kVrsSatCount; ++sv)
                if (u[sig].Contains(sv)) events.push_back(EventLine('+', sig, sv, c.base, kVariance));
        }
        log_.console.clear();

        s_->UnfixAmbiguities(c.l1, c.l2, c.base, kVariance);

        EXPECT_EQ(log_.Texts(), events);
        ExpectConsistent(*s_);
        const Snapshot after = Take(*s_);
        ExpectKept(before, after);
        const auto labels = StateLabels(*s_);
        for (int sig : {kL1, kL2}) {
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                if (!u[sig].Contains(sv)) continue;
                SCOPED_TRACE(Name({sig, c.base, sv, false}));
                EXPECT_FALSE(FixedOf(*s_, sig, c.base).Contains(sv));
                const int i = IndexOf(labels, {Kind::Float, sig, c.base, sv});
                ASSERT_GE(i, 0);
                const unsigned k = static_cast<unsigned>(i);
                EXPECT_NEAR(s_->x[k], before.Value(sig, c.base, sv), kValueTol);
                EXPECT_EQ(s_->P(k, k), kVariance);
                for (unsigned j = 0; j < s_->P.dim(); ++j)
                    if (j != k) {
                    EXPECT_EQ(s_->P(k, j), 0.0) << "with state " << j;
                }
            }
        }
    }
}

// ------------------------------------------------------------ SubtractFixed

TEST_F(VrsStateFixedTest, SubtractFixedReducesOnlyTheFixedMembersByOrdinal)
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int sv = 0; sv < kVrsSatCount; ++sv) {
            s_->fixedIntL1[b][sv] = 100 + 3 * sv + 1000 * b;
            s_->fixedIntL2[b][sv] = -50 - sv - 1000 * b;
        }
    // Satellite 5 is fixed here but missing from the request, so it must not use up a position.
    // The sets at bases 3 and 1 differ from those at base 2, so reading the wrong base would
    // reduce the wrong entries.
    s_->fixedL1[2] = Sats({1, 5, 7, 33});
    s_->fixedL2[2] = Sats({3, 7, 40});
    s_->fixedL1[3] = Sats({3, 40, 63});
    s_->fixedL2[1] = Sats({1, 33, 63});
    const VrsSatSet sats = Sats({1, 3, 7, 33, 40, 63});
    // Repeats the request in ascending order, so that the subscript equals the satellite's
    // position in the set.
    const int members[] = {1, 3, 7, 33, 40, 63};
    for (int sig : {kL1, kL2}) {
        double values[6];
        for (int i = 0; i < 6; ++i) values[i] = 0.5 * i - 7.25;
        if (sig == kL1) s_->SubtractFixedL1(2, values, sats);
        else s_->SubtractFixedL2(2, values, sats);
        for (int i = 0; i < 6; ++i) {
            const int sv = members[i];
            const double reduced = FixedOf(*s_, sig, 2).Contains(sv) ? IntOf(*s_, sig, 2, sv) : 0;
            EXPECT_EQ(values[i], 0.5 * i - 7.25 - reduced) << "signal " << sig << " sv " << sv;
        }
    }
}

// ------------------------------------------------------------ publication

// Bases 0-3 as in the network; base 4 has fixed L1 GLONASS only and GPS floats
// fixed elsewhere; base 5 has fixes and floats but no clock.
Layout PublicationLayout()
{
    Layout l = Network();
    l.bases[0].float1 = Sats({9, 38});
    l.bases[0].float2 = Sats({9});
    l.bases[1].fixed2 = Sats({1, 3, 5, 7, 33, 35});
    l.bases[1].float2 = Sats({38, 40});
    l.bases.push_back({4, Sats({35, 38}), Sats({35, 38}), Sats({1, 3, 40}), Sats({1, 9})});
    l.bases.push_back({5, Sats({1, 3, 33, 35}), Sats({1, 3, 33, 35}), Sats({9}), Sats({5}), false});
    return l;
}

TEST_F(VrsStateFixedTest, PublishedSetsAndValuesFollowTheDatum)
{
    Build(*s_, PublicationLayout(), 41);
    s_->shift = {0.375, -1.25, 2.5, -0.625};
    // Guards the case: if base 5 had a clock, the rule for bases without one would go untested.
    ASSERT_FALSE(s_->clockBases.Contains(5));
    for (char mode : {'Z', 'F', 'X', char(0)}) {
        SCOPED_TRACE(mode == 0 ? std::string("Fill") : std::string("mode ") + mode);
        const auto blocks = Publish(*s_, mode);
        ExpectPublished(*s_, *blocks, mode);
    }
    // Base 4 has no fixed L1 GPS and no GPS receiver term: its GPS floats are
    // free and publish the shift alone.
    const auto filled = Publish(*s_, 0);
    const VrsAmbiguityBlock& b4 = (*filled)[4];
    EXPECT_EQ(b4.ambFreeL1, Sats({1, 3, 40}));
    EXPECT_TRUE(b4.ambDatumL1.Empty());
    EXPECT_EQ(b4.ambL1[1], 0.375);
    EXPECT_EQ(b4.ambL1[3], 0.375);
    // Base 0: 38 is fixed on L1 elsewhere and base 0 has GLONASS fixes.
    EXPECT_EQ((*filled)[0].ambDatumL1, Sats({38}));
    EXPECT_EQ((*filled)[0].ambFreeL1, Sats({9}));
}

}  // namespace

}  // namespace vrs_vrs_state_fixed_tests
