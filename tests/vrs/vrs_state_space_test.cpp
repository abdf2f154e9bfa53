/*
 * Exercises VrsStateSpace, which keeps a value vector x and a symmetric covariance P whose states
 * are grouped into blocks, with each block's members given by satellite and base sets and its
 * position by a start index. The helpers rebuild the expected layout from the public sets alone
 * and compare it with the class's own starts. Tests usually open states, stamp or randomize x and
 * P, drain the captured event lines, run one operation, then check the lines, the dimension, the
 * starts and the surviving entries. Stamps must be written before the operation and the console
 * drained just before it, or setup output ends up in the comparison. Later tests check the time
 * update and orbit correction against independent references, and the behaviour at the 1888-state
 * capacity.
 */
#include "vrs/vrs_state_space.h"
#include "support/vrs_state_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/diagnostics.h"
#include "support/test_support.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_state_space_tests {

namespace {

using Texts = std::vector<std::string>;
using Space = std::unique_ptr<VrsStateSpace>;

Space NewSpace() { return std::make_unique<VrsStateSpace>(); }

VrsSatSet Sats(std::initializer_list<int> ids) { return testsupport::VrsSats(ids); }

VrsSatValues Values(std::initializer_list<double> values) { return testsupport::VrsValues(values); }

VrsSatValues Repeated(int n, double value)
{
    VrsSatValues v(n);
    v.Fill(value);
    return v;
}

// True when the ionosphere state of (base, svId) exists afterwards.
bool OpenIono(VrsStateSpace& s, int base, int svId, double variance, double value, double rateVariance = 1.0)
{
    // An ionosphere state that is already open short-circuits the helper, so a repeated call keeps
    // the old variance and value and still returns true. The capacity test relies on the false
    // result to count how many states really fitted.
    return s.ionoSats[base].Contains(svId) || testsupport::VrsOpenIono(s, base, svId, variance, value, rateVariance);
}

// ------------------------------------------------------------ the layout by the sets
//
// Every state gets a code naming its parameter (block, base, id, state within the parameter),
// enumerated from the sets in the documented block order, independently of
// the class's own index functions.

enum Block { kN1 = 1, kN2, kSatL1, kSatL2, kRecL1, kRecL2, kIono, kIono2, kOrbit, kTropo, kClock, kPosRes, kCodeBias };

// Packs the four numbers into one integer without overlap, which holds while base is below 16, id
// below 64 and k below 4. Blocks start at 1, so no code is zero. For example Code(kN1, 1, 20, 0)
// is ((16 + 1) * 64 + 20) * 4 = 4432. A code depends on the parameter and not on its index, so it
// still identifies a state after others are inserted or removed ahead of it.
int Code(int block, int base, int id, int k) { return ((block * 16 + base) * 64 + id) * 4 + k; }

// The expected picture of a state space: codes[i] names the parameter that belongs at index i, and
// the other members are the index at which each block, or each base's part of a block, begins.
struct Layout {
    std::vector<int> codes;
    int n1[16], n2[16], iono[16], iono2[16];
    int satL1, satL2, recL1, recL2, orbit, tropo, clock, posRes, codeBias;
};

// The start is recorded before the base's satellites are appended, so a base with an empty set
// gets the index where the next base begins. Order is by base first and by satellite within a
// base.
void AddBaseSets(Layout& l, int block, const VrsSatSet* sets, int* starts)
{
    for (int b = 0; b < 16; ++b) {
        starts[b] = static_cast<int>(l.codes.size());
        for (int s = 0; s < 64; ++s)
            if (sets[b].Contains(s)) l.codes.push_back(Code(block, b, s, 0));
    }
}

// A satellite has one term per signal however many bases have it fixed, so only a positive count
// matters and the base field of the code stays 0.
void AddSatTerms(Layout& l, int block, const int* total)
{
    for (int s = 0; s < 64; ++s)
        if (total[s] > 0) l.codes.push_back(Code(block, 0, s, 0));
}

// A receiver term exists for a base with at least one fixed satellite of a system, except at that
// system's reference base, which defines the datum. The low word of a set holds satellites 0-31
// (GPS) and the high word 32-63 (GLONASS); id 0 or 1 in the code tells the two apart. A reference
// of -1 matches no base and so skips none.
void AddRecTerms(Layout& l, int block, const VrsSatSet* fixed, int refGps, int refGlo)
{
    for (int b = 0; b < 16; ++b) {
        if (fixed[b].lo != 0 && b != refGps) l.codes.push_back(Code(block, b, 0, 0));
        if (fixed[b].hi != 0 && b != refGlo) l.codes.push_back(Code(block, b, 1, 0));
    }
}

// The states of one base are adjacent: with width 3, bases {0, 2} give base 0 the offsets 0-2 and
// base 2 the offsets 3-5.
void AddBaseBlock(Layout& l, int block, const VrsSatSet& bases, int width)
{
    for (int b = 0; b < 16; ++b)
        if (bases.Contains(b))
            for (int k = 0; k < width; ++k) l.codes.push_back(Code(block, b, 0, k));
}

// The order of the calls is the block order under test, and every start is taken from the number
// of codes emitted so far. Adding or moving a block in the class needs the same change here,
// otherwise each check built on this layout fails.
Layout LayoutOf(const VrsStateSpace& s)
{
    Layout l{};
    AddBaseSets(l, kN1, s.n1Sets, l.n1);
    AddBaseSets(l, kN2, s.n2Sets, l.n2);
    l.satL1 = static_cast<int>(l.codes.size());
    AddSatTerms(l, kSatL1, s.totalFixedL1);
    l.satL2 = static_cast<int>(l.codes.size());
    AddSatTerms(l, kSatL2, s.totalFixedL2);
    l.recL1 = static_cast<int>(l.codes.size());
    AddRecTerms(l, kRecL1, s.fixedL1, s.refBase.l1Gps, s.refBase.l1Glo);
    l.recL2 = static_cast<int>(l.codes.size());
    AddRecTerms(l, kRecL2, s.fixedL2, s.refBase.l2Gps, s.refBase.l2Glo);
    AddBaseSets(l, kIono, s.ionoSats, l.iono);
    if (s.secondOrderIono) {
        AddBaseSets(l, kIono2, s.ionoSats, l.iono2);
    } else {
        // With the rate block off, all sixteen starts collapse to the index where the orbit block
        // begins, so the starts remain defined although the block is empty.
        std::fill(std::begin(l.iono2), std::end(l.iono2), static_cast<int>(l.codes.size()));
    }
    l.orbit = static_cast<int>(l.codes.size());
    // Orbit states are interleaved by satellite: in the four-state form satellites {3, 9} occupy
    // offsets 0-3 and 4-7, not four runs of one component each.
    for (int sv = 0; sv < 64; ++sv)
        if (s.orbitSats.Contains(sv))
            for (int k = 0; k < (s.orbitFourStates ? 4 : 1); ++k) l.codes.push_back(Code(kOrbit, 0, sv, k));
    l.tropo = static_cast<int>(l.codes.size());
    AddBaseBlock(l, kTropo, s.tropoBases, 1);
    l.clock = static_cast<int>(l.codes.size());
    AddBaseBlock(l, kClock, s.clockBases, 1);
    l.posRes = static_cast<int>(l.codes.size());
    AddBaseBlock(l, kPosRes, s.posResBases, 3);
    l.codeBias = static_cast<int>(l.codes.size());
    AddBaseBlock(l, kCodeBias, s.codeBiasBases, 1);
    return l;
}

// Compares dimensions first, because the starts mean little if the number of states is already
// wrong. The ASSERT lines leave only this helper, so a calling test goes on after a failure here.
void ExpectStartsFollowSets(const VrsStateSpace& s)
{
    const Layout l = LayoutOf(s);
    ASSERT_EQ(s.P.dim(), l.codes.size());
    ASSERT_EQ(s.x.dim(), l.codes.size());
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(s.n1Start[b], l.n1[b]) << "base " << b;
        EXPECT_EQ(s.n2Start[b], l.n2[b]) << "base " << b;
        EXPECT_EQ(s.ionoStart[b], l.iono[b]) << "base " << b;
        EXPECT_EQ(s.iono2Start[b], l.iono2[b]) << "base " << b;
    }
    EXPECT_EQ(s.satL1Start, l.satL1);
    EXPECT_EQ(s.satL2Start, l.satL2);
    EXPECT_EQ(s.recL1Start, l.recL1);
    EXPECT_EQ(s.recL2Start, l.recL2);
    EXPECT_EQ(s.orbitStart, l.orbit);
    EXPECT_EQ(s.tropoStart, l.tropo);
    EXPECT_EQ(s.clockStart, l.clock);
    EXPECT_EQ(s.posResStart, l.posRes);
    EXPECT_EQ(s.codeBiasStart, l.codeBias);
    // The ionosphere block comes directly after the ambiguity and datum terms, so its first start
    // equals their total number.
    EXPECT_EQ(s.TotNumOfAmbiguity(), l.iono[0]);
}

// Covariance label of a pair of parameters: symmetric, distinct per pair.
double PairLabel(int a, int b)
{
    if (a == b) return 0.5 + a;
    return -(std::min(a, b) * 100000.0 + std::max(a, b));
}

// Writes the codes into x and the pair labels into P.
std::vector<int> Stamp(VrsStateSpace& s)
{
    const std::vector<int> codes = LayoutOf(s).codes;
    for (unsigned i = 0; i < codes.size(); ++i) {
        s.x[i] = codes[i];
        for (unsigned j = 0; j <= i; ++j) s.P(i, j) = PairLabel(codes[i], codes[j]);
    }
    return codes;
}

// Every parameter stamped before that still has a state sits where the sets
// say, with its value and its covariances with the other survivors.
void ExpectStampKept(const VrsStateSpace& s, const std::vector<int>& stamped)
{
    const std::vector<int> codes = LayoutOf(s).codes;
    ASSERT_EQ(s.P.dim(), codes.size());
    std::vector<unsigned> kept;
    for (unsigned i = 0; i < codes.size(); ++i)
        if (std::find(stamped.begin(), stamped.end(), codes[i]) != stamped.end()) kept.push_back(i);
    // Without a single survivor the loop below would pass without checking anything.
    EXPECT_FALSE(kept.empty());
    for (unsigned i : kept) {
        EXPECT_EQ(s.x[i], codes[i]) << "state " << i;
        for (unsigned j : kept) EXPECT_EQ(s.P(i, j), PairLabel(codes[i], codes[j])) << i << ", " << j;
    }
}

// A new state: its variance and value, no covariance with any other state.
void ExpectNewState(const VrsStateSpace& s, unsigned index, double variance, double value)
{
    ASSERT_LT(index, s.P.dim());
    EXPECT_EQ(s.P(index, index), variance) << "state " << index;
    EXPECT_EQ(s.x[index], value) << "state " << index;
    for (unsigned j = 0; j < s.P.dim(); ++j) {
        if (j != index) {
            EXPECT_EQ(s.P(index, j), 0.0) << index << ", " << j;
        }
    }
}

using Dense = std::vector<std::vector<double>>;

// Copies both triangles, so comparing two copies also covers the symmetric access to P, and a
// changed entry shows up wherever it lies.
Dense DenseOf(const VrsStateSpace& s)
{
    Dense d(s.P.dim(), std::vector<double>(s.P.dim()));
    for (unsigned i = 0; i < s.P.dim(); ++i)
        for (unsigned j = 0; j < s.P.dim(); ++j) d[i][j] = s.P(i, j);
    return d;
}

std::vector<double> ValuesOf(const VrsStateSpace& s) { return std::vector<double>(s.x.begin(), s.x.end()); }

// A random positive definite covariance and random values.
void Randomize(VrsStateSpace& s, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const unsigned n = s.P.dim();
    Dense a(n, std::vector<double>(n));
    for (auto& row : a)
        for (double& v : row) v = u(rng);
    for (unsigned i = 0; i < n; ++i) {
        s.x[i] = 10.0 * u(rng);
        for (unsigned j = 0; j <= i; ++j) {
            double sum = i == j ? 1.0 : 0.0;
            for (unsigned k = 0; k < n; ++k) sum += a[i][k] * a[j][k] / n;
            s.P(i, j) = sum;
        }
    }
}

// ------------------------------------------------------------ a fixed structure
//
// Bases 0-2 fixed on both signals; L1 references GPS 0 / GLONASS 1, L2
// references GPS 1 / GLONASS 2.  By hand: float N1 0 (base 0, sat 7) and 1
// (base 2, sat 8); float N2 2, 3 (base 1, sats 7, 9); satellite terms L1 4-7
// and L2 8-11 (sats 3, 5, 40, 41); receiver terms L1 12 (base 1 GPS), 13
// (base 2 GLONASS); L2 14 (base 0 GPS), 15 (base 1 GLONASS).
constexpr int kFixedDim = 16;

// Installs the structure in one call, with a matching covariance and values, instead of growing it
// state by state. Sets, counts and references must agree: each of satellites 3, 5, 40 and 41 is
// fixed at two bases, hence the count of 2, and the 16 rows of p and x follow the block order
// described above.
void OpenFixedLayout(VrsStateSpace& s, unsigned seed)
{
    VrsSatSet n1[16], n2[16], f1[16], f2[16];
    int t1[64] = {}, t2[64] = {};
    n1[0] = Sats({7});
    n1[2] = Sats({8});
    n2[1] = Sats({7, 9});
    f1[0] = f2[0] = Sats({3, 5});
    f1[1] = f2[1] = Sats({3, 5, 40, 41});
    f1[2] = f2[2] = Sats({40, 41});
    for (int sv : {3, 5, 40, 41}) t1[sv] = t2[sv] = 2;
    VrsDatumRefs refs;
    refs.l1Gps = 0;
    refs.l1Glo = 1;
    refs.l2Gps = 1;
    refs.l2Glo = 2;
    TsymMatrix<64> p(kFixedDim);
    Tvector<64> x(kFixedDim);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    for (unsigned i = 0; i < kFixedDim; ++i) {
        x[i] = 1.0 + i + u(rng);
        // Off-diagonal entries are at most 0.1 / 16 = 0.00625 in size, so a row's fifteen sum to
        // less than 0.1 while the diagonal is at least 1. The matrix is therefore diagonally
        // dominant and positive definite.
        for (unsigned j = 0; j <= i; ++j) p(i, j) = i == j ? 1.0 + 0.25 * i : u(rng) / kFixedDim;
    }
    s.SetAmbiguityStructure(n1, n2, f1, f2, t1, t2, refs, 0, p, x);
    ASSERT_EQ(s.P.dim(), static_cast<unsigned>(kFixedDim));
    // With no ionosphere state open yet, the ionosphere start is the end of the fixed structure;
    // later tests count their indices from 16 on this basis.
    ASSERT_EQ(s.ionoStart[0], kFixedDim);
}

// ------------------------------------------------------------ fixture

// Captures the console (the event lines echo through the diagnostics sink)
// in a scratch folder, with a fresh state space that has printed nothing yet.
class VrsStateSpaceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Echo must be on for event lines to reach the captured console. Clearing the capture
        // after the state space is built drops whatever earlier setup printed, so the first Take
        // in a test sees just that test's lines.
        VrsSetEcho(true);
        s_ = NewSpace();
        log_.console.clear();
    }
    // Returns the lines captured since the last call and empties the capture. Many tests call it
    // only to discard setup output.
    Texts Take() { return log_.Take(); }

    // Declared before the state space, so it is destroyed after it and the capture still exists
    // while the state space goes away.
    testsupport::VrsLogScratch log_;
    Space s_;
};

// ------------------------------------------------------------ event lines

TEST_F(VrsStateSpaceTest, EventLinesByteForByte)
{
    // One direct call and its exact text. Numbers are padded to width two, the covariance is
    // printed for types 0 and 1 only, and the id or base is left out where a kind does not use it.
    struct Case {
        char sign;
        unsigned type;
        int id, base;
        double covar;
        const char* text;
    };
    const Case cases[] = {
        {'+', 0, 12, 3, 1e6, "\n[+N1 : 12 ( 3)] covar = 1e+06"},
        {'-', 0, 12, 3, 0.0, "\n[-N1 : 12 ( 3)] covar = 0"},
        {'+', 1, 40, 15, 0.25, "\n[+N2 : 40 (15)] covar = 0.25"},
        {'+', 2, 5, 0, 7.0, "\n[+Iono :  5 ( 0)]"},
        {'-', 2, 63, 11, 0.0, "\n[-Iono : 63 (11)]"},
        {'-', 3, 7, 2, 0.0, "\n[-Orbit :  7]"},
        {'+', 4, 9, 11, 1.0, "\n[+Troposphere scaling factor : 11]"},
        {'+', 5, 9, 2, 1.0, "\n[+Clock :  2]"},
        {'-', 6, 9, 3, 0.0, "\n[-Pos Residual :  3]"},
        {'+', 7, 9, 14, 1.0, "\n[+Code Bias : 14]"},
        {'-', 8, 9, -1, 0.0, "\n[-ALL]"},
        {'-', 8, 9, 4, 0.0, "\n[-ALL :  4]"},
        {'+', 9, 1, 1, 1.0, "\n[Empty message]"},
        {'-', 4000000000u, 1, 1, 1.0, "\n[Empty message]"},
    };
    // Type 8 has two forms: a base of -1 gives the bare line and any other base here is appended.
    // Types past the known ones, including the very large unsigned value, must fall through to the
    // empty message.
    for (const Case& c : cases) {
        VrsStateSpace::PrintEvent(c.sign, c.type, c.id, c.base, c.covar);
        EXPECT_EQ(Take(), Texts{c.text}) << "type " << c.type;
    }
}

// Each case runs on its own state space: setup, a drain of the capture, then the one operation
// whose lines are compared. Removals are paired with the setup that opens the same state.
TEST_F(VrsStateSpaceTest, OperationsPrintTheirEventLines)
{
    using Op = std::function<void(VrsStateSpace&)>;
    struct Case {
        Op setup, op;
        Texts texts;
    };
    const Op none = [](VrsStateSpace&) {};
    // The opener takes a standard deviation but the event line shows its square: 1000 is printed
    // as 1e+06, and 0.5 in the N2 case as 0.25.
    const Op n1 = [](VrsStateSpace& s) { s.EnsureN1(3, Sats({12}), Values({0.5}), 1000.0); };
    const Op n2 = [](VrsStateSpace& s) { s.EnsureN2(15, Sats({40}), Values({0.5}), 0.5); };
    const Op orbit = [](VrsStateSpace& s) { s.EnsureOrbit(Sats({7}), 3.0, 0.7, 2.5, VrsSatSet()); };
    const Op iono = [](VrsStateSpace& s) { OpenIono(s, 1, 5, 1.0, 0.0); };
    // Troposphere, position residual and code bias states open only while their switches are on,
    // so these cases need this setup; the clock case does without it.
    const Op switches = [](VrsStateSpace& s) {
        s.SetTroposphere(true);
        s.SetPositionResiduals(true);
        s.SetCodeBias(true);
    };
    const Case cases[] = {
        {none, n1, {"\n[+N1 : 12 ( 3)] covar = 1e+06"}},
        {n1, [](VrsStateSpace& s) { s.RemoveN1(12, 3); }, {"\n[-N1 : 12 ( 3)] covar = 0"}},
        {none, n2, {"\n[+N2 : 40 (15)] covar = 0.25"}},
        {n2, [](VrsStateSpace& s) { s.RemoveN2(40, 15); }, {"\n[-N2 : 40 (15)] covar = 0"}},
        {none, orbit, {"\n[+Orbit :  7]"}},
        {orbit, [](VrsStateSpace& s) { s.Reset(8, 7); }, {"\n[-Orbit :  7]"}},
        {orbit, [](VrsStateSpace& s) { s.RemoveSatellite(7); }, {"\n[-Orbit :  7]"}},
        {iono, [](VrsStateSpace& s) { s.RemoveIono(5, 1); }, {"\n[-Iono :  5 ( 1)]"}},
        {none, [](VrsStateSpace& s) { s.EnsureClock(2, 1.0, 0.0); }, {"\n[+Clock :  2]"}},
        {switches, [](VrsStateSpace& s) { s.EnsureTroposphere(11, 1.0, 0.0); },
         {"\n[+Troposphere scaling factor : 11]"}},
        {switches, [](VrsStateSpace& s) { s.EnsurePosResidual(3, 1.0, 0.0); }, {"\n[+Pos Residual :  3]"}},
        {[&](VrsStateSpace& s) {
             switches(s);
             s.EnsurePosResidual(3, 1.0, 0.0);
         },
         [](VrsStateSpace& s) { s.RemovePosResidual(3); }, {"\n[-Pos Residual :  3]"}},
        {switches, [](VrsStateSpace& s) { s.EnsureCodeBias(9, 1.0, 0.0); }, {"\n[+Code Bias :  9]"}},
        {[&](VrsStateSpace& s) {
             switches(s);
             s.EnsureCodeBias(9, 1.0, 0.0);
         },
         [](VrsStateSpace& s) { s.RemoveCodeBias(9); }, {"\n[-Code Bias :  9]"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        Space s = NewSpace();
        c.setup(*s);
        Take();
        c.op(*s);
        EXPECT_EQ(Take(), c.texts) << "case " << index;
        ExpectStartsFollowSets(*s);
        ++index;
    }
}

TEST_F(VrsStateSpaceTest, FullResetPrintsOneLineAndKeepsSwitchesIntegersAndEpochSets)
{
    // Every block is filled first, so that a block the reset forgot would be seen. The fixed
    // structure has to go in before the float states at base 4, which are then opened on top of
    // it.
    VrsStateSpace& s = *s_;
    s.SetOrbitFourStates(true);
    s.SetTroposphere(true);
    s.SetCodeBias(true);
    s.SetPositionResiduals(true);
    s.fixReferenceAmbigs = true;
    OpenFixedLayout(s, 1);
    s.SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.999, 10.0, 0.001);
    s.EnsureN1(4, Sats({1, 2}), Values({1.0, 2.0}), 10.0);
    s.EnsureN2(4, Sats({1}), Values({1.0}), 10.0);
    ASSERT_TRUE(OpenIono(s, 4, 1, 1.0, 0.5));
    // Satellite 33 is passed in the last set as well, which puts it into epochOrbitSats; the end
    // of the test checks that a full reset leaves it there.
    s.EnsureOrbit(Sats({1, 33}), 3.0, 0.7, 2.5, Sats({33}));
    for (int b : {0, 4}) {
        s.EnsureTroposphere(b, 1.0, 0.0);
        s.EnsureClock(b, 1.0, 0.0);
        s.EnsurePosResidual(b, 1.0, 0.0);
        s.EnsureCodeBias(b, 1.0, 0.0);
    }
    s.fixedIntL1[1][40] = 17;
    s.fixedIntL2[2][41] = -3;
    s.epochSats[4] = Sats({1, 2});
    s.shift.l1Gps = 0.5;
    s.shift.l2Glo = -1.5;
    // The setup gives 41 states: 16 fixed-layout ones, 3 ambiguities, 1 ionosphere state with its
    // rate, 8 orbit states and 6 for each of the two bases. The check guards against a setup that
    // silently opened too little.
    ASSERT_GT(s.P.dim(), 40u);
    Take();

    // A second argument of -1 means all bases. That form prints one line for everything, whereas a
    // reset of a single base prints one line per removed parameter.
    s.Reset(255, -1);

    EXPECT_EQ(Take(), Texts{"\n[-ALL]"});
    EXPECT_EQ(s.P.dim(), 0u);
    EXPECT_EQ(s.x.dim(), 0u);
    for (int b = 0; b < 16; ++b) {
        EXPECT_TRUE(s.n1Sets[b].Empty() && s.n2Sets[b].Empty() && s.fixedL1[b].Empty() && s.fixedL2[b].Empty() &&
                    s.ionoSats[b].Empty())
            << "base " << b;
        // The bitwise OR is zero only if every operand is zero, so one comparison covers all four
        // starts.
        EXPECT_EQ(s.n1Start[b] | s.n2Start[b] | s.ionoStart[b] | s.iono2Start[b], 0) << "base " << b;
    }
    for (int sv = 0; sv < 64; ++sv) EXPECT_EQ(s.totalFixedL1[sv] | s.totalFixedL2[sv], 0) << "sat " << sv;
    EXPECT_TRUE(s.orbitSats.Empty() && s.tropoBases.Empty() && s.clockBases.Empty() && s.posResBases.Empty() &&
                s.codeBiasBases.Empty());
    EXPECT_EQ(s.satL1Start | s.satL2Start | s.recL1Start | s.recL2Start, 0);
    EXPECT_EQ(s.orbitStart | s.tropoStart | s.clockStart | s.posResStart | s.codeBiasStart, 0);
    EXPECT_EQ(s.refBase.l1Gps, -1);
    EXPECT_EQ(s.refBase.l1Glo, -1);
    EXPECT_EQ(s.refBase.l2Gps, -1);
    EXPECT_EQ(s.refBase.l2Glo, -1);
    EXPECT_EQ(s.shift.l1Gps, 0.0);
    EXPECT_EQ(s.shift.l1Glo, 0.0);
    EXPECT_EQ(s.shift.l2Gps, 0.0);
    EXPECT_EQ(s.shift.l2Glo, 0.0);
    // Kept: the switches, the integers and the per-epoch sets.
    EXPECT_TRUE(s.orbitFourStates && s.tropoOn && s.codeBiasOn && s.posResOn && s.fixReferenceAmbigs &&
                s.secondOrderIono);
    EXPECT_EQ(s.fixedIntL1[1][40], 17);
    EXPECT_EQ(s.fixedIntL2[2][41], -3);
    EXPECT_EQ(s.epochSats[4], Sats({1, 2}));
    EXPECT_EQ(s.epochOrbitSats, Sats({33}));
}

// ------------------------------------------------------------ reset of one base, orbit resets, switches

// Bases 0-2, each with every kind of state; orbits of three satellites.
void OpenEveryBlock(VrsStateSpace& s)
{
    s.SetTroposphere(true);
    s.SetPositionResiduals(true);
    s.SetCodeBias(true);
    for (int b = 0; b < 3; ++b) {
        s.EnsureN1(b, Sats({2, 9, 33}), Values({1.0, 2.0, 3.0}), 10.0);
        s.EnsureN2(b, Sats({2, 9}), Values({1.0, 2.0}), 10.0);
        OpenIono(s, b, 2, 1.0, 0.0);
        OpenIono(s, b, 33, 1.0, 0.0);
    }
    s.EnsureOrbit(Sats({2, 9, 33}), 3.0, 0.7, 2.5, VrsSatSet());
    for (int b = 0; b < 3; ++b) {
        s.EnsureTroposphere(b, 1.0, 0.0);
        s.EnsureClock(b, 1.0, 0.0);
        s.EnsurePosResidual(b, 1.0, 0.0);
        s.EnsureCodeBias(b, 1.0, 0.0);
    }
}

TEST_F(VrsStateSpaceTest, ResetOfOneBaseRemovesOnlyThatBasesStates)
{
    VrsStateSpace& s = *s_;
    OpenEveryBlock(s);
    // Each base has 3 N1, 2 N2, 2 ionosphere, 1 troposphere, 1 clock, 3 position residual and 1
    // code bias state, which is 13; the three orbit states belong to no base. Removing one base
    // must leave 2 * 13 + 3 = 29.
    ASSERT_EQ(s.P.dim(), 3u * 13u + 3u);
    const std::vector<int> stamped = Stamp(s);
    Take();

    s.Reset(255, 1);

    // The order of the lines is part of the check: N2 goes before N1, then the remaining blocks
    // follow. The three position residual states of the base share one line.
    EXPECT_EQ(Take(), (Texts{"\n[-N2 :  2 ( 1)] covar = 0", "\n[-N2 :  9 ( 1)] covar = 0",
                             "\n[-N1 :  2 ( 1)] covar = 0", "\n[-N1 :  9 ( 1)] covar = 0",
                             "\n[-N1 : 33 ( 1)] covar = 0", "\n[-Iono :  2 ( 1)]", "\n[-Iono : 33 ( 1)]",
                             "\n[-Troposphere scaling factor :  1]", "\n[-Clock :  1]", "\n[-Pos Residual :  1]",
                             "\n[-Code Bias :  1]"}));
    EXPECT_EQ(s.P.dim(), 2u * 13u + 3u);
    EXPECT_TRUE(s.n1Sets[1].Empty() && s.n2Sets[1].Empty() && s.ionoSats[1].Empty());
    EXPECT_EQ(s.n1Sets[2], Sats({2, 9, 33}));
    // Orbit states belong to satellites, so resetting a base must not touch them even though that
    // base tracked the same satellites.
    EXPECT_EQ(s.orbitSats, Sats({2, 9, 33}));
    for (VrsSatSet bases : {s.tropoBases, s.clockBases, s.posResBases, s.codeBiasBases}) EXPECT_EQ(bases, Sats({0, 2}));
    ExpectStartsFollowSets(s);
    ExpectStampKept(s, stamped);
}

TEST_F(VrsStateSpaceTest, ResetOfOneBaseEndsWithRestoreBlockAtVariance4)
{
    VrsStateSpace& s = *s_;
    OpenFixedLayout(s, 13);

    // Base 2 goes; satellites 40 and 41 are then fixed at base 1 only and
    // return to the float form there.
    s.Reset(255, 2);

    // Satellites 3 and 5 are still fixed at two bases, 0 and 1, so they keep their fixed form. For
    // 40 and 41 the count falls from 2 to 1, and a satellite fixed at a single base does not stay
    // fixed.
    EXPECT_EQ(s.fixedL1[0], Sats({3, 5}));
    EXPECT_EQ(s.fixedL1[1], Sats({3, 5}));
    EXPECT_EQ(s.fixedL2[1], Sats({3, 5}));
    EXPECT_TRUE(s.fixedL1[2].Empty() && s.n1Sets[2].Empty());
    EXPECT_EQ(s.n1Sets[1], Sats({40, 41}));
    EXPECT_EQ(s.n2Sets[1], Sats({7, 9, 40, 41}));
    ExpectStartsFollowSets(s);
    // N1 of base 1 at 1-2, N2 of base 1 at 3-6 (40, 41 at 5-6).
    for (unsigned i : {1u, 2u, 5u, 6u}) EXPECT_EQ(s.P(i, i), 4.0) << "state " << i;
    Take();
}

TEST_F(VrsStateSpaceTest, OrbitResetWithFourStatesLowersLaterStartsByFour)
{
    VrsStateSpace& s = *s_;
    s.SetOrbitFourStates(true);
    s.SetTroposphere(true);
    s.SetPositionResiduals(true);
    s.SetCodeBias(true);
    s.EnsureN1(0, Sats({1}), Values({1.0}), 10.0);
    s.EnsureOrbit(Sats({3, 9, 40}), 3.0, 0.7, 2.5, VrsSatSet());
    s.EnsureTroposphere(0, 1.0, 0.0);
    s.EnsureClock(0, 1.0, 0.0);
    s.EnsureClock(1, 1.0, 0.0);
    s.EnsurePosResidual(0, 1.0, 0.0);
    s.EnsureCodeBias(1, 1.0, 0.0);
    // In order: 1 N1, 3 * 4 orbit, 1 troposphere, 2 clock, 3 position residual and 1 code bias
    // state, 20 in all.
    ASSERT_EQ(s.P.dim(), 1u + 12u + 1u + 2u + 3u + 1u);
    const int tropo = s.tropoStart, clock = s.clockStart, posRes = s.posResStart, codeBias = s.codeBiasStart;
    const std::vector<int> stamped = Stamp(s);
    Take();

    // With 8 as the first argument the second is a satellite number, not a base, and -1 stands for
    // every satellite.
    s.Reset(8, 20);  // no orbit states: nothing
    EXPECT_TRUE(Take().empty());
    s.Reset(8, 9);
    EXPECT_EQ(Take(), Texts{"\n[-Orbit :  9]"});
    EXPECT_EQ(s.P.dim(), 16u);
    EXPECT_EQ(s.tropoStart, tropo - 4);
    EXPECT_EQ(s.clockStart, clock - 4);
    EXPECT_EQ(s.posResStart, posRes - 4);
    EXPECT_EQ(s.codeBiasStart, codeBias - 4);
    ExpectStampKept(s, stamped);

    // The two remaining orbits take eight more states away, so the starts end up 12 below their
    // first values and 8 of the 20 states are left.
    s.Reset(8, -1);
    EXPECT_EQ(Take(), (Texts{"\n[-Orbit :  3]", "\n[-Orbit : 40]"}));
    EXPECT_EQ(s.P.dim(), 8u);
    EXPECT_TRUE(s.orbitSats.Empty());
    EXPECT_EQ(s.tropoStart, tropo - 12);
    EXPECT_EQ(s.codeBiasStart, codeBias - 12);
    ExpectStartsFollowSets(s);
    ExpectStampKept(s, stamped);
    EXPECT_EQ(s.n1Sets[0], Sats({1}));
}

TEST_F(VrsStateSpaceTest, SwitchingOrbitFormRemovesEveryOrbitStateAndReopensInTheNewForm)
{
    VrsStateSpace& s = *s_;
    s.EnsureN1(0, Sats({1}), Values({1.0}), 10.0);
    s.EnsureOrbit(Sats({2, 33}), 3.0, 0.7, 2.5, VrsSatSet());
    s.EnsureClock(0, 1.0, 0.0);
    const std::vector<int> stamped = Stamp(s);
    Take();

    // The one-state and four-state forms cannot share a block, since the index of a satellite
    // depends on the width. Changing the form therefore drops the existing orbits, and they come
    // back only when EnsureOrbit is called again.
    s.SetOrbitFourStates(true);
    EXPECT_EQ(Take(), (Texts{"\n[-Orbit :  2]", "\n[-Orbit : 33]"}));
    EXPECT_TRUE(s.orbitFourStates);
    EXPECT_TRUE(s.orbitSats.Empty());
    EXPECT_EQ(s.P.dim(), 2u);
    ExpectStartsFollowSets(s);
    ExpectStampKept(s, stamped);

    s.SetOrbitFourStates(true);  // unchanged flag: nothing
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(s.EnsureOrbit(Sats({2}), 3.0, 0.7, 2.5, VrsSatSet()), Sats({2}));
    EXPECT_EQ(s.P.dim(), 6u);
    // The stamp check is left out at this point: the first state of the reopened satellite 2 has
    // the same code as the stamped one-state orbit but a fresh value. It becomes valid again once
    // the orbit is gone.
    ExpectStartsFollowSets(s);

    s.SetOrbitFourStates(false);
    // The capture was not drained after the opening, so its line comes first, followed by the
    // removal caused by the switch.
    EXPECT_EQ(Take(), (Texts{"\n[+Orbit :  2]", "\n[-Orbit :  2]"}));
    EXPECT_EQ(s.P.dim(), 2u);
    ExpectStartsFollowSets(s);
    ExpectStampKept(s, stamped);
}

TEST_F(VrsStateSpaceTest, SecondOrderIonoOnOpensRateStatesAndOffRemovesTheWholeBlock)
{
    VrsStateSpace& s = *s_;
    s.EnsureN1(0, Sats({1}), Values({1.0}), 10.0);
    const std::pair<int, int> ionos[] = {{0, 1}, {0, 5}, {2, 5}, {2, 40}};
    for (auto [b, sv] : ionos) ASSERT_TRUE(OpenIono(s, b, sv, 2.0, 0.25));
    s.EnsureOrbit(Sats({1}), 3.0, 0.7, 2.5, VrsSatSet());
    s.EnsureClock(0, 1.0, 0.0);
    const std::vector<int> stamped = Stamp(s);

    // The ionosphere states already exist when the block is switched on, so it must open one rate
    // state for each of the four, taking 7 states to 11. No base positions are passed (nullptr),
    // and so the new states start without correlation.
    s.SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.999, 10.0, 0.001);
    ASSERT_TRUE(s.secondOrderIono);
    EXPECT_EQ(s.P.dim(), 11u);
    ExpectStartsFollowSets(s);
    ExpectStampKept(s, stamped);
    // Rate states follow the order of the first-order ones, by base and then satellite. Each
    // starts at zero with the square of the last argument as its variance.
    for (int i = 0; i < 4; ++i) ExpectNewState(s, static_cast<unsigned>(s.iono2Start[0] + i), 0.001 * 0.001, 0.0);

    s.SetSecondOrderIono(false, nullptr, 30.0, 30.0, 0.999, 10.0, 0.001);
    EXPECT_FALSE(s.secondOrderIono);
    EXPECT_EQ(s.P.dim(), 7u);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(s.iono2Start[b], s.orbitStart) << "base " << b;
    ExpectStartsFollowSets(s);
    ExpectStampKept(s, stamped);
}

// With base positions the rate states of one satellite at two bases start
// correlated by their longitude and latitude distance (longitudes wrapped
// across the date line); a base of unknown position (3600) stays apart.
TEST_F(VrsStateSpaceTest, SecondOrderIonoWithPositionsCorrelatesRateStatesByDistance)
{
    VrsStateSpace& s = *s_;
    // Satellite 5 is seen at bases 0, 1, 3 and 4 and satellite 9 at 2 and 4, which gives near,
    // far, date-line and unknown-position pairs. Satellite 7 has one base only and serves as an
    // uncorrelated control.
    const std::pair<int, int> ionos[] = {{0, 5}, {1, 5}, {1, 7}, {2, 9}, {3, 5}, {4, 9}, {4, 5}};
    for (auto [b, sv] : ionos) ASSERT_TRUE(OpenIono(s, b, sv, 2.0, 0.25));
    double lonLat[16][2] = {};
    const double places[5][2] = {{10.0, 45.0}, {10.3, 45.2}, {-179.9, 1.0}, {3600.0, 3600.0}, {179.9, 1.5}};
    for (int b = 0; b < 5; ++b) {
        lonLat[b][0] = places[b][0];
        lonLat[b][1] = places[b][1];
    }
    const double sigma = 0.01, xLen = 100.0, yLen = 50.0;
    // This call opens the states but the flag is set and the starts are recomputed by the test
    // itself, before Iono2Index is used to look the new states up.
    ASSERT_TRUE(s.EnableSecondOrderIono(sigma, xLen, yLen, lonLat));
    s.secondOrderIono = true;
    s.UpdateStarts();

    // The reference model: the scaled distance d is the length of (dLon / xLen, dLat / yLen), and
    // the covariance is sigma^2 * (1 + d) * exp(-d). It equals the full variance at d = 0 and
    // falls off smoothly.
    auto rho = [&](double dLon, double dLat) {
        const double d = std::hypot(dLon / xLen, dLat / yLen);
        return sigma * sigma * (1.0 + d) * std::exp(-d);
    };
    auto cov = [&](int b1, int b2, int sv) { return s.P(s.Iono2Index(b1, sv), s.Iono2Index(b2, sv)); };
    const double tol = 1e-12 * sigma * sigma;
    EXPECT_NEAR(cov(1, 0, 5), rho(0.3, 0.2), tol);
    // Bases 4 and 2 lie at longitudes 179.9 and -179.9. The plain difference is 359.8 degrees, but
    // wrapped across the date line it is 0.2, which is what the covariance must reflect.
    EXPECT_NEAR(cov(4, 2, 9), rho(0.2, 0.5), tol);
    EXPECT_NEAR(cov(4, 0, 5), rho(169.9, 43.5), tol);
    EXPECT_NEAR(cov(4, 1, 5), rho(169.6, 43.7), tol);
    // Here d is hypot(1.699, 0.87), about 1.91, and the factor (1 + d) * exp(-d) about 0.43. The
    // bound shows that even this distant pair keeps a sizeable correlation and is not cut to zero.
    EXPECT_GT(cov(4, 0, 5), 0.3 * sigma * sigma);
    EXPECT_EQ(cov(3, 0, 5), 0.0);
    EXPECT_EQ(cov(4, 3, 5), 0.0);
    // Different satellites and first-order states stay uncorrelated.
    EXPECT_EQ(s.P(s.Iono2Index(1, 7), s.Iono2Index(0, 5)), 0.0);
    EXPECT_EQ(s.P(s.Iono2Index(1, 5), s.IonoIndex(0, 5)), 0.0);
    for (auto [b, sv] : ionos) EXPECT_EQ(s.P(s.Iono2Index(b, sv), s.Iono2Index(b, sv)), sigma * sigma);
}

TEST_F(VrsStateSpaceTest, TroposphereOffLowersLaterStartsByTheNumberOfBasesRemoved)
{
    VrsStateSpace& s = *s_;
    s.SetTroposphere(true);
    s.SetPositionResiduals(true);
    s.SetCodeBias(true);
    s.EnsureN1(0, Sats({1}), Values({1.0}), 10.0);
    for (int b : {1, 4, 7}) s.EnsureTroposphere(b, 1.0, 0.0);
    for (int b : {0, 1, 2, 3}) s.EnsureClock(b, 1.0, 0.0);
    s.EnsurePosResidual(2, 1.0, 0.0);
    s.EnsureCodeBias(5, 1.0, 0.0);
    // Only the blocks behind the troposphere move, each by the three removed states, although
    // bases 1, 4 and 7 are neither adjacent nor the same as the clock's bases.
    const int clock = s.clockStart, posRes = s.posResStart, codeBias = s.codeBiasStart;
    const std::vector<int> stamped = Stamp(s);
    Take();

    s.SetTroposphere(false);

    EXPECT_EQ(Take(), (Texts{"\n[-Troposphere scaling factor :  1]", "\n[-Troposphere scaling factor :  4]",
                             "\n[-Troposphere scaling factor :  7]"}));
    EXPECT_FALSE(s.tropoOn);
    EXPECT_TRUE(s.tropoBases.Empty());
    EXPECT_EQ(s.clockStart, clock - 3);
    EXPECT_EQ(s.posResStart, posRes - 3);
    EXPECT_EQ(s.codeBiasStart, codeBias - 3);
    ExpectStartsFollowSets(s);
    ExpectStampKept(s, stamped);

    s.SetTroposphere(true);  // switching on removes nothing and opens nothing
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(s.P.dim(), 9u);
}

TEST_F(VrsStateSpaceTest, PairRemovalWithEqualOffsetsIsAProgrammingError)
{
    // The threadsafe style runs the test binary again for the death statement, so the child goes
    // through SetUp itself and has a scratch folder of its own.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    VrsStateSpace& s = *s_;
    ASSERT_TRUE(OpenIono(s, 0, 5, 1.0, 0.0));
    const int start = s.ionoStart[0];
    EXPECT_EQ(s.RemoveFromBlockPair(6, s.ionoSats[0], start, start), 0);  // not a member: nothing to check
    // The statement has to end the process with the quoted message on stderr, which is why the
    // child first drops the fixture's diagnostic sink. An aborted process runs no destructors, so
    // the folder is deleted by hand before the failing call. Satellite 5 is a member of the set,
    // so the check of the two offsets is reached this time.
    EXPECT_DEATH(
        {
            SetDiagnosticSink({});
            // The dying child ran the fixture afresh: its scratch folder
            // would outlive it.
            std::filesystem::remove_all(log_.Path());
            s.RemoveFromBlockPair(5, s.ionoSats[0], start, start);
        },
        "Assertion failed: offset1 != offset2, file VrsStateSpace, line 82");
}

// ------------------------------------------------------------ inflation

TEST_F(VrsStateSpaceTest, InflationsAddToExactlyTheirVariances)
{
    // The fixed layout (0-15), ionosphere 16, clocks 17-18, position
    // residuals 19-21 (base 0) and 22-24 (base 1).
    const auto open = [](VrsStateSpace& s) {
        // Randomize comes last because it replaces all of P and x. With covariances filled in
        // everywhere, an inflation that touches more than the diagonal becomes visible.
        s.SetPositionResiduals(true);
        OpenFixedLayout(s, 7);
        OpenIono(s, 0, 3, 1.0, 0.0);
        for (int b : {0, 1}) {
            s.EnsureClock(b, 1.0, 0.0);
            s.EnsurePosResidual(b, 1.0, 0.0);
        }
        Randomize(s, 8);
    };
    std::map<int, double> all4, allPos;
    for (int i = 0; i < kFixedDim; ++i) all4[i] = 4.0;
    for (int i = 19; i < 25; ++i) allPos[i] = 1.0;
    using Op = std::function<void(VrsStateSpace&)>;
    // The map lists state indices and what must be added to their variances; every index that is
    // absent must stay unchanged.
    struct Case {
        const char* name;
        Op op;
        std::map<int, double> adds;
    };
    // Takes the first map by value, so the shared all4 is not modified. The two maps used here
    // have no index in common, so nothing is added twice.
    const auto plus = [](std::map<int, double> a, const std::map<int, double>& b) {
        for (auto [i, v] : b) a[i] += v;
        return a;
    };
    // Inflating one base reaches its float ambiguities and its receiver terms, so base 1 gives 2,
    // 3, 12 and 15. The satellite terms 4-11 are shared between bases and are inflated only with
    // -1. Reset with 256 combines the ambiguity inflation with adding 1.0 to the position
    // residuals, and at a base without states it changes nothing.
    const Case cases[] = {
        {"InflateBase(-1)", [](VrsStateSpace& s) { s.InflateBase(-1); }, all4},
        {"InflateBase(0)", [](VrsStateSpace& s) { s.InflateBase(0); }, {{0, 4.0}, {14, 4.0}}},
        {"InflateBase(1)", [](VrsStateSpace& s) { s.InflateBase(1); }, {{2, 4.0}, {3, 4.0}, {12, 4.0}, {15, 4.0}}},
        {"InflateBase(2)", [](VrsStateSpace& s) { s.InflateBase(2); }, {{1, 4.0}, {13, 4.0}}},
        {"InflateAmbiguities(1)", [](VrsStateSpace& s) { s.InflateAmbiguities(1); }, {{2, 4.0}, {3, 4.0}}},
        {"InflateFloatAll", [](VrsStateSpace& s) { s.InflateFloatAll(); },
         {{0, 4.0}, {1, 4.0}, {2, 4.0}, {3, 4.0}}},
        {"InflatePosResidual(0)", [](VrsStateSpace& s) { s.InflatePosResidual(0, 2.5); },
         {{19, 2.5}, {20, 2.5}, {21, 2.5}}},
        {"InflatePosResidual(-1)", [](VrsStateSpace& s) { s.InflatePosResidual(-1, 1.0); }, allPos},
        {"Reset(256, 1)", [](VrsStateSpace& s) { s.Reset(256, 1); },
         {{2, 4.0}, {3, 4.0}, {12, 4.0}, {15, 4.0}, {22, 1.0}, {23, 1.0}, {24, 1.0}}},
        {"Reset(256, -1)", [](VrsStateSpace& s) { s.Reset(256, -1); }, plus(all4, allPos)},
        {"Reset(256, 3)", [](VrsStateSpace& s) { s.Reset(256, 3); }, {}},
    };
    for (const Case& c : cases) {
        Space s = NewSpace();
        open(*s);
        ASSERT_EQ(s->posResStart, 19);
        ASSERT_EQ(s->P.dim(), 25u);
        const Dense before = DenseOf(*s);
        const std::vector<double> x = ValuesOf(*s);
        c.op(*s);
        Dense expected = before;
        for (auto [i, add] : c.adds) expected[i][i] = before[i][i] + add;
        // Exact equality is possible because the expected entry is formed by the same single
        // addition as in the class.
        EXPECT_EQ(DenseOf(*s), expected) << c.name;
        EXPECT_EQ(ValuesOf(*s), x) << c.name;
        ExpectStartsFollowSets(*s);
    }
    Take();
}

TEST_F(VrsStateSpaceTest, ZeroPositionResidualsZerosOnlyThatBasesValues)
{
    VrsStateSpace& s = *s_;
    s.SetPositionResiduals(true);
    EXPECT_TRUE(s.EnsurePosResidual(1, 0.5, 2.5));
    EXPECT_TRUE(s.EnsurePosResidual(3, 0.5, 2.5));
    // Base 1 takes states 0-2 and base 3 states 3-5. The variance is 0.5 squared, and all three
    // components start at the same value.
    for (unsigned i = 0; i < 6; ++i) ExpectNewState(s, i, 0.25, 2.5);
    Randomize(s, 3);
    const Dense p = DenseOf(s);
    std::vector<double> x = ValuesOf(s);

    s.ZeroPositionResiduals(5);  // no residual states: nothing
    EXPECT_EQ(ValuesOf(s), x);
    s.ZeroPositionResiduals(3);
    // Only the values of base 3 become zero. Its covariances stay, so this is a change of the
    // estimate and not a reset of the states.
    std::fill(x.begin() + 3, x.end(), 0.0);
    EXPECT_EQ(ValuesOf(s), x);
    EXPECT_EQ(DenseOf(s), p);
}

// ------------------------------------------------------------ opening states

TEST_F(VrsStateSpaceTest, EnsureN1ForFixedSatellitesAddsNothing)
{
    VrsStateSpace& s = *s_;
    OpenFixedLayout(s, 2);
    const Dense p = DenseOf(s);
    Take();
    // A satellite fixed on a signal at a base is represented by datum terms there, so a float
    // state for it would describe the same ambiguity twice. The returned set holds just the newly
    // opened satellites and is empty here.
    EXPECT_TRUE(s.EnsureN1(1, Sats({3, 5, 40, 41}), Values({1.0, 2.0, 3.0, 4.0}), 10.0).Empty());
    EXPECT_TRUE(s.EnsureN2(0, Sats({3, 5}), Values({1.0, 2.0}), 10.0).Empty());
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(DenseOf(s), p);
    EXPECT_EQ(s.n1Sets[1], VrsSatSet());
    ExpectStartsFollowSets(s);
}

TEST_F(VrsStateSpaceTest, NewAmbiguitiesTakeTheirPlaceAndTheirOwnValues)
{
    VrsStateSpace& s = *s_;
    OpenFixedLayout(s, 3);  // base 1 has sats 3, 5, 40, 41 fixed on L1
    // Opens a float state in the middle of the base's range, so that the next call has to insert
    // both before and after it.
    s.EnsureN1(1, Sats({20}), Values({7.0}), 10.0);
    OpenIono(s, 1, 20, 1.0, 0.0);
    const std::vector<int> stamped = Stamp(s);
    const int n1Base1 = s.n1Start[1];
    Take();

    // 3 is fixed: skipped, but its value still counts in the ordinals.
    const VrsSatSet added =
        s.EnsureN1(1, Sats({2, 3, 6, 20, 45}), Values({0.2, 0.3, 0.6, 2.0, 4.5}), 0.5);

    EXPECT_EQ(added, Sats({2, 6, 45}));
    EXPECT_EQ(s.n1Sets[1], Sats({2, 6, 20, 45}));
    EXPECT_EQ(s.fixedL1[1], Sats({3, 5, 40, 41}));
    EXPECT_EQ(Take(), (Texts{"\n[+N1 :  2 ( 1)] covar = 0.25", "\n[+N1 :  6 ( 1)] covar = 0.25",
                             "\n[+N1 : 45 ( 1)] covar = 0.25"}));
    ExpectStartsFollowSets(s);
    ExpectStampKept(s, stamped);
    ExpectNewState(s, n1Base1 + 0, 0.25, 0.2);
    ExpectNewState(s, n1Base1 + 1, 0.25, 0.6);
    EXPECT_EQ(s.x[n1Base1 + 2], Code(kN1, 1, 20, 0));  // the old state keeps its value
    ExpectNewState(s, n1Base1 + 3, 0.25, 4.5);
    // One earlier float state and three new ones push the ionosphere block from 16 to 20.
    EXPECT_EQ(s.ionoStart[0], kFixedDim + 4);
}

TEST_F(VrsStateSpaceTest, OrbitVariancesByFormAndTightness)
{
    const double sigmaXyz = 3.0, sigmaT = 0.7, sigmaBias = 2.5;
    struct Case {
        bool four, tight;
        std::vector<double> variances;
    };
    // This is what 0.05 * 0.05 gives in double arithmetic; it differs in the last digits from the
    // literal 0.0025, which would fail the exact comparison.
    const double tight4 = 0.0025000000000000005;
    // Tight satellites get fixed variances that do not depend on the three sigmas. Otherwise the
    // single state uses sigmaBias squared, and the four-state form uses sigmaXyz and sigmaT, with
    // the first component at 16 times sigmaXyz squared: 16 * 9 = 144.
    const Case cases[] = {
        {false, true, {0.0036}},
        {false, false, {sigmaBias * sigmaBias}},
        {true, true, {tight4, tight4, tight4, 0.0009}},
        {true, false, {144.0, 9.0, 9.0, sigmaT * sigmaT}},
    };
    for (const Case& c : cases) {
        Space s = NewSpace();
        s->SetOrbitFourStates(c.four);
        s->EnsureN1(0, Sats({1}), Values({1.0}), 10.0);
        s->EnsureOrbit(Sats({4}), sigmaXyz, sigmaT, sigmaBias, VrsSatSet());
        s->EnsureClock(0, 1.0, 0.0);
        const std::vector<int> stamped = Stamp(*s);
        const int orbitStart = s->orbitStart;
        // Satellite 4 is open already and must be kept, while 2 and 9 go in on either side of it.
        // Satellite 50 is named as tight without being requested, so it gets no states but still
        // appears in the epoch set.
        const VrsSatSet opened = s->EnsureOrbit(Sats({2, 4, 9}), sigmaXyz, sigmaT, sigmaBias,
                                                c.tight ? Sats({2, 9, 50}) : VrsSatSet());
        EXPECT_EQ(opened, Sats({2, 9}));
        EXPECT_EQ(s->orbitStart, orbitStart);
        ExpectStartsFollowSets(*s);
        ExpectStampKept(*s, stamped);
        const unsigned width = static_cast<unsigned>(c.variances.size());
        for (unsigned slot : {0u, 2u})  // 2 before the old 4, 9 after it
            for (unsigned k = 0; k < width; ++k)
                ExpectNewState(*s, orbitStart + slot * width + k, c.variances[k], 0.0);
        EXPECT_EQ(s->epochOrbitSats, c.tight ? Sats({2, 9, 50}) : VrsSatSet());
    }
    Take();
}

TEST_F(VrsStateSpaceTest, TightSatelliteWithOrbitStatesStillJoinsTheEpochSet)
{
    VrsStateSpace& s = *s_;
    s.EnsureOrbit(Sats({7}), 3.0, 0.7, 2.5, VrsSatSet());
    EXPECT_TRUE(s.epochOrbitSats.Empty());
    const Dense p = DenseOf(s);
    Take();
    // The epoch set has to be updated even when no state is opened. P is compared as well: being
    // tight in this epoch does not shrink the variance of an orbit that already exists.
    EXPECT_TRUE(s.EnsureOrbit(Sats({7}), 3.0, 0.7, 2.5, Sats({7})).Empty());
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(s.epochOrbitSats, Sats({7}));
    EXPECT_EQ(DenseOf(s), p);
}

TEST_F(VrsStateSpaceTest, SwitchedOffBlocksOpenNothing)
{
    VrsStateSpace& s = *s_;
    EXPECT_FALSE(s.EnsureTroposphere(2, 1.0, 0.0));
    EXPECT_FALSE(s.EnsurePosResidual(2, 1.0, 0.0));
    EXPECT_FALSE(s.EnsureCodeBias(2, 1.0, 0.0));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(s.P.dim(), 0u);
    EXPECT_TRUE(s.tropoBases.Empty() && s.posResBases.Empty() && s.codeBiasBases.Empty());
    EXPECT_TRUE(s.EnsureClock(2, 0.5, 1.5));  // the clock is always estimated
    ExpectNewState(s, 0, 0.25, 1.5);
    ExpectStartsFollowSets(s);
}

TEST_F(VrsStateSpaceTest, AmbiguityNoiseRateTakesPrecedenceOverStep)
{
    VrsStateSpace& s = *s_;
    // The same satellites are open at base 0, which shows that noise for base 2 does not leak into
    // another base.
    s.EnsureN1(0, Sats({1, 4}), Values({0.0, 0.0}), 1.0);
    s.EnsureN1(2, Sats({1, 4, 6, 9}), Repeated(4, 0.0), 1.0);
    s.EnsureN2(2, Sats({4, 6}), Repeated(2, 0.0), 1.0);
    s.EnsureClock(2, 1.0, 0.0);
    Randomize(s, 5);
    const Dense before = DenseOf(s);
    const std::vector<double> x = ValuesOf(s);
    const double dt = 2.5, step = 0.3, rate = 0.04;

    // The first two sets select N1 and N2 satellites for the step, the next two those for the
    // rate. The step is added as it is, the rate multiplied by dt: 2.5 * 0.04 = 0.1. N1 satellite
    // 4 and N2 satellite 6 are in both kinds of set and receive the rate only. Satellites 12 and
    // 13 have no states and are passed over.
    s.AmbiguityNoise(dt, 2, Sats({1, 4, 13}), Sats({4, 6}), Sats({4, 9, 12}), Sats({6}), step, rate);

    // N1: base 0 at 0-1, base 2 (1, 4, 6, 9) at 2-5; N2 base 2 (4, 6) at 6-7.
    Dense expected = before;
    const std::pair<int, double> adds[] = {{2, step}, {3, dt * rate}, {5, dt * rate}, {6, step}, {7, dt * rate}};
    for (auto [i, add] : adds) expected[i][i] = before[i][i] + add;
    EXPECT_EQ(DenseOf(s), expected);
    EXPECT_EQ(ValuesOf(s), x);
}

// ------------------------------------------------------------ time update

TEST_F(VrsStateSpaceTest, TimeUpdateMatchesADenseTransitionWithSecondOrderPairs)
{
    VrsStateSpace& s = *s_;
    s.SetTroposphere(true);
    // Switched on before the ionosphere states are opened, so each of those openings brings its
    // rate state along.
    s.SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.999, 10.0, 0.001);
    for (int b : {0, 1}) s.EnsureN1(b, Sats({1, 4, 6, 33}), Repeated(4, 0.0), 1.0);
    s.EnsureN2(0, Sats({1, 4}), Repeated(2, 0.0), 1.0);
    s.EnsureN2(1, Sats({6, 33}), Repeated(2, 0.0), 1.0);
    for (int sv : {1, 4, 6, 33, 35}) ASSERT_TRUE(OpenIono(s, 0, sv, 1.0, 0.0));
    for (int sv : {1, 4, 6, 33}) ASSERT_TRUE(OpenIono(s, 1, sv, 1.0, 0.0));
    s.EnsureOrbit(Sats({1, 4}), 3.0, 0.7, 2.5, Sats({4}));
    for (int b : {0, 1}) {
        s.EnsureTroposphere(b, 1.0, 0.0);
        s.EnsureClock(b, 1.0, 0.0);
    }
    // The 12 ambiguities (8 N1 and 4 N2) come first, then 9 first-order ionosphere states, their 9
    // rates, 2 orbit, 2 troposphere and 2 clock states, 36 in total. State start + i pairs with
    // start + pairs + i.
    const unsigned n = 36, start = 12, pairs = 9;
    ASSERT_EQ(s.P.dim(), n);
    ASSERT_EQ(s.ionoStart[0], static_cast<int>(start));
    ASSERT_EQ(s.iono2Start[0], static_cast<int>(start + pairs));
    s.epochSats[1] = Sats({4, 6});
    Randomize(s, 11);

    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Tvector<64> D(n), left(pairs), right(pairs), diag(2 * pairs);
    TsymMatrix<64> Q(n);
    for (double& d : D) d = 1.0 + 0.5 * u(rng);
    for (double& v : left) v = u(rng);
    for (double& v : right) v = u(rng);
    for (double& v : diag) v = 1.0 + 0.2 * u(rng);
    // Q is only added to the result, so it does not have to be positive definite for this
    // comparison.
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j <= i; ++j) Q(i, j) = 0.1 * u(rng);

    // Phi = T diag(D), T the identity but for the pairs (start + i, start + pairs + i).
    using LDense = std::vector<std::vector<long double>>;
    LDense phi(n, std::vector<long double>(n, 0.0L));
    for (unsigned i = 0; i < n; ++i) phi[i][i] = D[i];
    for (unsigned i = 0; i < pairs; ++i) {
        const unsigned a = start + i, b = start + pairs + i;
        // D scales the states first and the pair matrix mixes them afterwards, so each column
        // carries the D of its source state. Here right feeds the rate into the first-order state
        // and left feeds the other way; diag holds the first-order factors followed by the rate
        // factors.
        phi[a][a] = static_cast<long double>(diag[i]) * D[a];
        phi[a][b] = static_cast<long double>(right[i]) * D[b];
        phi[b][a] = static_cast<long double>(left[i]) * D[a];
        phi[b][b] = static_cast<long double>(diag[pairs + i]) * D[b];
    }
    const Dense p0 = DenseOf(s);
    const std::vector<double> x0 = ValuesOf(s);
    // The sums of absolute values measure how large the terms were before they cancelled.
    // Tolerances scaled by them stay meaningful when a result is close to zero, and long double
    // keeps the reference's own rounding well below them on platforms where that type is wider.
    LDense fp(n, std::vector<long double>(n, 0.0L)), fpAbs = fp;  // Phi P and |Phi| |P|
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j)
            for (unsigned k = 0; k < n; ++k) {
                fp[i][j] += phi[i][k] * p0[k][j];
                fpAbs[i][j] += std::fabs(phi[i][k] * p0[k][j]);
            }
    const double relTol = 1e-12;

    s.TimeUpdate(D, Q, left, right, diag);

    ASSERT_EQ(s.P.dim(), n);
    for (unsigned i = 0; i < n; ++i) {
        long double xRef = 0.0L, xAbs = 0.0L;
        for (unsigned k = 0; k < n; ++k) {
            xRef += phi[i][k] * x0[k];
            xAbs += std::fabs(phi[i][k] * x0[k]);
        }
        EXPECT_LE(std::fabs(s.x[i] - xRef), relTol * xAbs) << "x " << i;
        for (unsigned j = 0; j <= i; ++j) {
            long double ref = Q(i, j), abs = std::fabs(Q(i, j));
            for (unsigned k = 0; k < n; ++k) {
                ref += fp[i][k] * phi[j][k];
                abs += fpAbs[i][k] * std::fabs(phi[j][k]);
            }
            EXPECT_LE(std::fabs(s.P(i, j) - ref), relTol * abs) << i << ", " << j;
        }
    }
    // The per-epoch sets describe one epoch only, so the time update empties them; both kinds were
    // filled above, epochOrbitSats through the tight satellite 4.
    for (int b = 0; b < 16; ++b) EXPECT_TRUE(s.epochSats[b].Empty()) << "base " << b;
    EXPECT_TRUE(s.epochOrbitSats.Empty());
}

TEST_F(VrsStateSpaceTest, TimeUpdateMakesDatumTermsDeterministicWhenAsked)
{
    // The transition is the identity and the noise zero, so the update itself changes nothing, and
    // any difference between the two runs comes from fixReferenceAmbigs.
    for (bool fix : {false, true}) {
        Space s = NewSpace();
        OpenFixedLayout(*s, 4);
        OpenIono(*s, 0, 3, 1.0, 0.0);
        s->EnsureClock(0, 1.0, 0.0);
        Randomize(*s, 6);
        s->fixReferenceAmbigs = fix;
        s->epochSats[3] = Sats({5});
        s->epochOrbitSats = Sats({7});
        const unsigned n = s->P.dim();
        const Dense before = DenseOf(*s);
        const std::vector<double> x = ValuesOf(*s);
        // Empty vectors say that there are no second-order pairs to mix.
        Tvector<64> D(static_cast<int>(n)), none(0);
        D.Fill(1.0);
        TsymMatrix<64> Q(n);
        // The symmetric matrix is stored as a packed triangle of n * (n + 1) / 2 entries; with the
        // 18 states here that is 171.
        std::fill(Q.begin(), Q.begin() + n * (n + 1) / 2, 0.0);

        s->TimeUpdate(D, Q, none, none, none);

        Dense expected = before;
        if (fix) {
            for (unsigned t = 4; t < static_cast<unsigned>(kFixedDim); ++t) {  // the datum terms
                // A deterministic term has no covariance with any other state and keeps a tiny
                // positive variance rather than zero. Its value is not changed, nor are the float
                // ambiguities at 0-3.
                for (unsigned j = 0; j < n; ++j) expected[t][j] = expected[j][t] = 0.0;
                expected[t][t] = 1e-12;
            }
        }
        EXPECT_EQ(DenseOf(*s), expected) << "fix " << fix;
        EXPECT_EQ(ValuesOf(*s), x);
        EXPECT_TRUE(s->epochSats[3].Empty());
        EXPECT_TRUE(s->epochOrbitSats.Empty());
    }
}

// ------------------------------------------------------------ orbit correction

// Row-major rotation about axis (0 x, 1 y, 2 z) by angle.
std::vector<double> Rotation(int axis, double angle)
{
    std::vector<double> r(9, 0.0);
    // The two other axes are taken in cyclic order, which gives the same sense of rotation for
    // every axis: about z, a is x and b is y.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    r[3 * axis + axis] = 1.0;
    r[3 * a + a] = r[3 * b + b] = std::cos(angle);
    r[3 * a + b] = -std::sin(angle);
    r[3 * b + a] = std::sin(angle);
    return r;
}

TEST_F(VrsStateSpaceTest, CorrectOrbitReexpressesTheStatesInTheNewFrame)
{
    const std::vector<double> frameA = Rotation(2, 0.52), frameB = Rotation(0, -0.87);
    const double posA[3] = {1.52e7, -2.03e7, 0.81e7};
    const double posB[3] = {1.52e7 + 12.5, -2.03e7 - 7.25, 0.81e7 + 3.0};
    const double dRange = 5.0, clockA = 0.37, clockB = -0.12;
    const double o[4] = {1.2, -3.4, 0.56, 7.8};
    for (bool four : {false, true}) {
        Space s = NewSpace();
        s->SetOrbitFourStates(four);
        s->EnsureOrbit(Sats({4, 11}), 3.0, 0.7, 2.5, VrsSatSet());
        s->EnsureClock(0, 1.0, 0.0);
        Randomize(*s, 9);
        // No ambiguities are open, so the orbit block begins at 0 and the second satellite's
        // states start after one width.
        const unsigned width = four ? 4 : 1, at = width;  // satellite 11 follows 4
        for (unsigned k = 0; k < width; ++k) s->x[at + k] = o[k];
        const Dense p = DenseOf(*s);
        std::vector<double> expected = ValuesOf(*s);
        if (four) {
            // The offset from frame B is turned into common axes with the transpose of frameB, the
            // difference between the two positions is added, and the sum is projected on the rows
            // of frameA. So the corrected states describe the same point relative to posA.
            long double w[3];
            for (int k = 0; k < 3; ++k) {
                w[k] = static_cast<long double>(posB[k]) - posA[k];
                for (int j = 0; j < 3; ++j) w[k] += static_cast<long double>(o[j]) * frameB[3 * j + k];
            }
            for (int i = 0; i < 3; ++i) {
                long double sum = 0.0L;
                for (int k = 0; k < 3; ++k) sum += frameA[3 * i + k] * w[k];
                expected[at + i] = static_cast<double>(sum);
            }
            expected[at + 3] = o[3] + (clockA - clockB);
        } else {
            // The one-state form has no geometry to rotate: it loses the range difference and
            // takes the clock difference, 1.2 - 5 + 0.49 = -3.31. In the four-state form the clock
            // difference goes to the fourth state instead.
            expected[at] = (o[0] - dRange) + (clockA - clockB);
        }

        s->CorrectOrbit(11, dRange, posA, posB, frameA.data(), frameB.data(), clockA, clockB);

        const std::vector<double> got = ValuesOf(*s);
        ASSERT_EQ(got.size(), expected.size());
        for (unsigned i = 0; i < got.size(); ++i) {
            // The frame change passes through positions of 2e7 m.
            const double tol = (four && i >= at && i < at + 3) ? 1e-7 : 1e-14 * std::fabs(expected[i]);
            EXPECT_NEAR(got[i], expected[i], tol) << "four " << four << " state " << i;
        }
        // The correction moves the values only; the covariance is left as it was, without
        // rotation.
        EXPECT_EQ(DenseOf(*s), p);
    }
    Take();
}

TEST_F(VrsStateSpaceTest, CorrectOrbitLogsItsLineWithoutEcho)
{
    VrsStateSpace& s = *s_;
    s.EnsureOrbit(Sats({11}), 3.0, 0.7, 2.5, VrsSatSet());
    const Dense p = DenseOf(s);
    const std::vector<double> x = ValuesOf(s);
    Take();
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);
    const double pos[3] = {1.0, 2.0, 3.0};
    const std::vector<double> frame = Rotation(1, 0.3);

    // The line is written before or regardless of the lookup of the satellite: satellite 9 has no
    // orbit states, yet its correction is logged while x and P stay as they were.
    s.CorrectOrbit(9, 1.5, pos, pos, frame.data(), frame.data(), -2.25, 0.125);  // no orbit states
    EXPECT_EQ(testsupport::ReadWhole("vrs.log"), "\n--CorrectingOrbit  9: 1.5 -2.25 0.125");
    EXPECT_EQ(DenseOf(s), p);
    EXPECT_EQ(ValuesOf(s), x);
    s.CorrectOrbit(11, 5.0, pos, pos, frame.data(), frame.data(), 0.37, -0.12);
    EXPECT_EQ(testsupport::ReadWhole("vrs.log"),
              "\n--CorrectingOrbit  9: 1.5 -2.25 0.125\n--CorrectingOrbit 11: 5 0.37 -0.12");
    // The fixture has echo switched on, yet this line goes to the log file alone and never to the
    // console.
    EXPECT_TRUE(Take().empty());
}

// ------------------------------------------------------------ capacity

// 16 bases with 40 satellites each (20 GPS, 20 GLONASS) fill the state space
// with N1, N2 and ionosphere states; the last openers find it full.
TEST_F(VrsStateSpaceTest, FullStateSpaceStopsAtItsCapacityAndSaysSoOncePerOpener)
{
    VrsStateSpace& s = *s_;
    s.SetOrbitFourStates(true);
    s.SetTroposphere(true);
    s.SetPositionResiduals(true);
    s.SetCodeBias(true);
    // The two words cover satellites 0-31 and 32-63. With the low twenty bits set in each, the set
    // holds 0-19 and 32-51.
    VrsSatSet forty(0x000FFFFFu, 0x000FFFFFu);
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < 16; ++b) ASSERT_EQ(s.EnsureN1(b, forty, Repeated(40, 1.0), 10.0), forty);
    for (int b = 0; b < 16; ++b) ASSERT_EQ(s.EnsureN2(b, forty, Repeated(40, 1.0), 10.0), forty);
    int ionoOpened = 0;
    for (int b = 0; b < 16; ++b)
        for (int sv = 0; sv < 64; ++sv)
            if (forty.Contains(sv) && OpenIono(s, b, sv, 1.0, 0.0)) ++ionoOpened;
    const double fillMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ timing   ] filling 1888 states: %.1f ms\n", fillMs);

    // N1 and N2 take 2 * 16 * 40 = 1280 states, so 608 remain for the ionosphere: fifteen bases
    // with 40 each and 8 at base 15, which are satellites 0-7.
    EXPECT_EQ(ionoOpened, 1888 - 1280);
    EXPECT_EQ(s.P.dim(), 1888u);
    EXPECT_EQ(s.ionoSats[15].Count(), 8);
    // A refused insertion must leave the dimension alone, whether the index is at the end or at
    // the front.
    EXPECT_FALSE(s.InsertState(static_cast<int>(s.P.dim()), 1.0, 0.0));
    EXPECT_FALSE(s.InsertState(0, 1.0, 0.0));
    EXPECT_EQ(s.P.dim(), 1888u);
    ExpectStartsFollowSets(s);

    // Room for six: one four-state orbit fits, the next does not.
    for (int sv : {7, 6, 5, 4, 3, 2}) s.RemoveIono(sv, 15);
    ASSERT_EQ(s.P.dim(), 1882u);
    Take();
    // Satellite 1 uses four of the six free places. Satellite 2 would need four more with only two
    // left, so it is refused as a whole, and the message appears once although satellite 3 is not
    // opened either.
    EXPECT_EQ(s.EnsureOrbit(Sats({1, 2, 3}), 3.0, 0.7, 2.5, VrsSatSet()), Sats({1}));
    EXPECT_EQ(Take(), (Texts{"\n[+Orbit :  1]", "\nState space full (1888 states): Orbit  2 not opened"}));
    EXPECT_EQ(s.orbitSats, Sats({1}));
    EXPECT_EQ(s.P.dim(), 1886u);
    ExpectStartsFollowSets(s);

    // Two of three new ambiguities fit.
    EXPECT_EQ(s.EnsureN1(0, Sats({60, 61, 62}), Values({0.6, 0.61, 0.62}), 3.0), Sats({60, 61}));
    EXPECT_EQ(Take(), (Texts{"\n[+N1 : 60 ( 0)] covar = 9", "\n[+N1 : 61 ( 0)] covar = 9",
                             "\nState space full (1888 states): N1 62 not opened"}));
    // Satellites 60 and 61 are bits 28 and 29 of the high word, hence 3 << 28. They follow the
    // forty existing satellites of base 0, so their values are at x[40] and x[41].
    EXPECT_EQ(s.n1Sets[0], VrsSatSet(0x000FFFFFu, 0x000FFFFFu | (3u << 28)));
    EXPECT_EQ(s.P.dim(), 1888u);
    EXPECT_EQ(s.x[40], 0.6);
    EXPECT_EQ(s.x[41], 0.61);
    ExpectStartsFollowSets(s);

    // Full: every opener says so once and opens nothing.
    using Opener = std::function<bool()>;
    // Each opener is wrapped to return true if it opened anything, which brings the set-returning
    // and the bool-returning ones to the same form. Where two satellites are asked for, the
    // message names the first one refused.
    const std::pair<Opener, const char*> refused[] = {
        {[&] { return !s.EnsureN2(3, Sats({62, 63}), Values({1.0, 2.0}), 1.0).Empty(); }, "N2 62"},
        {[&] { return !s.EnsureOrbit(Sats({5, 9}), 3.0, 0.7, 2.5, VrsSatSet()).Empty(); }, "Orbit  5"},
        {[&] { return s.EnsureClock(4, 1.0, 0.0); }, "Clock  4"},
        {[&] { return s.EnsureTroposphere(2, 1.0, 0.0); }, "Troposphere scaling factor  2"},
        {[&] { return s.EnsurePosResidual(7, 1.0, 0.0); }, "Pos Residual  7"},
        {[&] { return s.EnsureCodeBias(12, 1.0, 0.0); }, "Code Bias 12"},
    };
    for (const auto& [open, what] : refused) {
        EXPECT_FALSE(open()) << what;
        EXPECT_EQ(Take(), Texts{std::string("\nState space full (1888 states): ") + what + " not opened"});
        EXPECT_EQ(s.P.dim(), 1888u) << what;
    }
    // Satellite 51 is the last of the forty and was never reached at base 15, so this is a new
    // state and not one that is already open.
    EXPECT_FALSE(OpenIono(s, 15, 51, 1.0, 0.0));
    // No room for the rate block: it stays off as a whole.
    s.SetSecondOrderIono(true, nullptr, 30.0, 30.0, 0.999, 10.0, 0.001);
    // The block needs one rate state per ionosphere state, so a partly opened one would break the
    // pairing by offset. The flag stays off, and the two attempts together leave a single line.
    EXPECT_FALSE(s.secondOrderIono);
    const Texts iono = Take();
    ASSERT_EQ(iono.size(), 1u);
    EXPECT_EQ(iono[0].rfind("\nState space full (1888 states): Iono ", 0), 0u) << iono[0];
    EXPECT_TRUE(s.n2Sets[3] == forty && s.orbitSats == Sats({1}) && s.clockBases.Empty() && s.tropoBases.Empty() &&
                s.posResBases.Empty() && s.codeBiasBases.Empty());
    ExpectStartsFollowSets(s);
}

TEST_F(VrsStateSpaceTest, OneTimeUpdateAtFullSize)
{
    VrsStateSpace& s = *s_;
    VrsSatSet forty(0x000FFFFFu, 0x000FFFFFu);
    for (int b = 0; b < 16; ++b) s.EnsureN1(b, forty, Repeated(40, 1.0), 10.0);
    for (int b = 0; b < 16; ++b) s.EnsureN2(b, forty, Repeated(40, 1.0), 10.0);
    // Both loops stop once 1888 states are reached, so OpenIono is not called on a full state
    // space and each call can be required to succeed.
    for (int b = 0; b < 16 && s.P.dim() < 1888u; ++b)
        for (int sv = 0; sv < 64 && s.P.dim() < 1888u; ++sv)
            if (forty.Contains(sv)) {
                ASSERT_TRUE(OpenIono(s, b, sv, 1.0, 0.0));
            }
    ASSERT_EQ(s.P.dim(), 1888u);
    Take();
    TpoolVector<1888> D(1888), none(0);
    D.Fill(1.0);
    TsymMatrix<1888, PoolStore> Q(1888);
    std::fill(Q.begin(), Q.begin() + 1888 * 1889 / 2, 0.0);
    // The packed triangle has 1888 * 1889 / 2 = 1783216 entries; the count bounds both the copy
    // taken here and the comparison at the end.
    const std::size_t packed = std::size_t{1888} * 1889 / 2;
    const std::vector<double> before(s.P.begin(), s.P.begin() + packed);

    const auto start = std::chrono::steady_clock::now();
    s.TimeUpdate(D, Q, none, none, none);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ timing   ] one time update at 1888 states: %.2f ms\n", ms);

    // With a unit transition, zero noise and no pairs, every covariance entry must come back
    // exactly equal. The time is only printed, so a slow machine does not fail the test.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), s.P.begin()));
}

} // namespace

}  // namespace vrs_vrs_state_space_tests
