/*
 * Checks the six measurement updates of RtkFilter against an independent dense Kalman computation,
 * written in long double from the observation equations. A test describes the wanted states in a
 * Layout, lets Build create them in a filter with random covariance and state values, and sends
 * rows through Run into one update. ReferenceRows gives the design matrix for the same layout,
 * from which the tests predict values and expected results. Filters also share Workspace(), whose
 * active satellites must be set before an update uses them and whose trace text the fixture
 * collects. Quiet has to come before any option a test turns on, and snapshots of P and x before
 * Run, which changes both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "rtk/design_rows.h"
#include "rtk/rtk_filter.h"

namespace rtk_rtk_filter_updates_tests {

namespace {

// Metres divided by this give cycles, the unit of the states and values here: 3.0 m of code is
// about 15.77 cycles.
constexpr double kLambda = 299792458.0 / 1575.42e6; // L1 wavelength, m
// The squared L1/L2 frequency ratio, by which the ionospheric delay grows from L1 to L2. For GPS
// it is (154/120)² ≈ 1.64694. Long double keeps the reference's own rounding below that of the
// filter where the platform makes the type wider than double.
constexpr long double kGammaGps = (154.0L / 120.0L) * (154.0L / 120.0L);
constexpr long double kGammaGln = (9.0L / 7.0L) * (9.0L / 7.0L);
// Kappa is the exact inverse of gamma, since 60/77 = 120/154. The iono-free combination relies on
// their product being 1.
constexpr long double kKappaGps = (60.0L / 77.0L) * (60.0L / 77.0L);
constexpr long double kKappaGln = (7.0L / 9.0L) * (7.0L / 9.0L);
// Passed as timeMs in each update. The value fits a signed 32-bit integer, so the casts made to
// compare it with lastUpdateMs do not change it.
constexpr std::uint32_t kEpoch = 345600000;

// Narrows an int to the index type of the filter's containers. The argument must not be negative:
// -1 would wrap to 65535.
std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Callers pass ascending lists, so that row i of the per-row arrays belongs to the i-th member of
// the set.
SvSet SetOf(const std::vector<int>& slots)
{
    SvSet s{};
    for (int v : slots) s.Set(U(v));
    return s;
}

// Slots below 64 take the GPS ratio and the others the GLONASS one, so slot 30 gives 1.647 and
// slot 65 gives 1.653.
long double Gamma(int s) { return s < 64 ? kGammaGps : kGammaGln; }
long double Kappa(int s) { return s < 64 ? kKappaGps : kKappaGln; }

// The order is relied on: Name, BlockOf and the tables of failure texts index by it, and the dense
// test casts a counter modulo 6 to it.
enum class Kind { CA, L1, P, L2, IF, SBF };
const char* Name(Kind k)
{
    static const char* names[] = {"CA", "L1", "P", "L2", "IF", "SBF"};
    return names[static_cast<int>(k)];
}

// A filter layout by satellite lists and optional blocks.
struct Layout {
    // Ascending satellite slots. The states stand in the order N1, N2, ionosphere, drift, phase
    // centre, troposphere, position and clock, position velocity, clock velocity; the index
    // arithmetic below depends on it.
    std::vector<int> n1, n2, iono;
    bool drift = false, pco = false, tropo = false, posVel = false, clkVel = false;

    // Number of ambiguities, and so also the index of the first ionosphere state.
    int A() const { return static_cast<int>(n1.size() + n2.size()); }
    // Index of the x state. The flags count as 0 or 1: five N1, three N2, four ionosphere states,
    // drift and troposphere give 8 + 4 + 1 + 1 = 14.
    int Pc() const { return A() + static_cast<int>(iono.size()) + drift + pco + tropo; }
    // Position and clock are present in every layout. With Pc() at 14 and only the clock velocity
    // on, the total is 14 + 4 + 1 = 19.
    int N() const { return Pc() + 4 + 3 * posVel + clkVel; }
    // Gives the position within one list, not a state index, and -1 for a satellite without such a
    // state. Callers add the start of the group themselves.
    static int Find(const std::vector<int>& v, int s)
    {
        const auto it = std::find(v.begin(), v.end(), s);
        return it == v.end() ? -1 : static_cast<int>(it - v.begin());
    }
    // The states by name, in order.
    std::vector<std::string> Keys() const
    {
        // Names stay the same when an inserted state shifts the indices, so they can match states
        // across two layouts. The order here has to agree with Pc() and N().
        std::vector<std::string> k;
        for (int s : n1) k.push_back("N1/" + std::to_string(s));
        for (int s : n2) k.push_back("N2/" + std::to_string(s));
        for (int s : iono) k.push_back("I/" + std::to_string(s));
        if (drift) k.push_back("drift");
        if (pco) k.push_back("pco");
        if (tropo) k.push_back("tropo");
        for (const char* p : {"x", "y", "z", "clk"}) k.push_back(p);
        if (posVel)
            for (const char* p : {"vx", "vy", "vz"}) k.push_back(p);
        if (clkVel) k.push_back("cv");
        return k;
    }
};

// Lists the members in the order of NthMember, which is taken as the order of their states.
std::vector<int> Members(const SvSet& s)
{
    std::vector<int> out;
    for (int k = 0; k < s.Count(); ++k) out.push_back(s.NthMember(k));
    return out;
}

// Reads back the layout stored in a block, which is the one its rows were built for and may differ
// from the filter's present one.
Layout LayoutOf(const MeasBlock& b)
{
    Layout l;
    l.n1 = Members(b.n1Set);
    l.n2 = Members(b.n2Set);
    l.iono = Members(b.ionoSet);
    l.drift = b.codeDriftOn;
    l.pco = b.pcoOn;
    l.tropo = b.tropoOn;
    l.posVel = b.posVelOn;
    l.clkVel = b.clkVelOn;
    return l;
}

// What a block's rows are made of, per row.
struct RowData {
    std::vector<int> slots;
    // One troposphere factor, three line-of-sight components and four rows4 values per row, stored
    // row after row. Only the iono-free update uses rows4.
    std::vector<double> tropo, los, rows4;
};

// The design matrix of a block written from the observation equations.
Dense ReferenceRows(Kind kind, const Layout& L, const RowData& d, const double* sinElev, bool ionoForCode,
                    bool tropoForCode)
{
    const int m = static_cast<int>(d.slots.size());
    // The entries are built up with +=, so this relies on a new matrix being zero.
    Dense H(m, L.N());
    const int a1 = static_cast<int>(L.n1.size());
    const int iono0 = L.A();
    // Each optional state moves the following columns by one. When a flag is off, its index equals
    // that of the next state, so drift and pco name the same column without a drift state. That is
    // why each use below tests the flag first.
    const int drift = iono0 + static_cast<int>(L.iono.size());
    const int pco = drift + L.drift;
    const int tropo = pco + L.pco;
    const int pc = L.Pc();
    const bool code = kind == Kind::CA || kind == Kind::P;
    for (int i = 0; i < m; ++i) {
        const int s = d.slots[i];
        const int k1 = Layout::Find(L.n1, s), k2 = Layout::Find(L.n2, s), ki = Layout::Find(L.iono, s);
        // A negative column means no such state. This catches only indices without an offset: for
        // a missing ionosphere state, iono0 - 1 would be a valid column, the last ambiguity. The
        // calls with an offset therefore test ki or k2 themselves.
        auto add = [&](int col, long double c) {
            if (col >= 0) H(i, col) += c;
        };
        switch (kind) {
            case Kind::CA:
                // The ionosphere delays a code, hence +1 here, and advances a carrier by the same
                // amount, hence -1 for L1. On L2 both effects are larger by gamma.
                if (ionoForCode && ki >= 0) add(iono0 + ki, 1);
                break;
            case Kind::P:
                if (ionoForCode && ki >= 0) add(iono0 + ki, Gamma(s));
                // Only the P rows see the code drift state; for CA it adds nothing.
                if (L.drift) add(drift, 1);
                break;
            case Kind::L1:
                if (k1 >= 0) add(k1, 1);
                if (ki >= 0) add(iono0 + ki, -1);
                break;
            case Kind::L2:
                if (k2 >= 0) add(a1 + k2, 1);
                if (ki >= 0) add(iono0 + ki, -Gamma(s));
                if (L.pco) add(pco, sinElev[s]);
                break;
            case Kind::IF:
                if (k1 >= 0) add(k1, 1);
                // This row is L1 minus kappa times L2. The ionosphere part is -1 + kappa·gamma =
                // 0, so the row has no ionosphere column even if the layout holds such states.
                if (k2 >= 0) add(a1 + k2, -Kappa(s));
                if (L.pco) add(pco, -Kappa(s) * sinElev[s]);
                break;
            case Kind::SBF:
                if (k1 >= 0) add(k1, 1);
                if (k2 >= 0) add(a1 + k2, -1);
                // For L1 minus L2 the ionosphere leaves -1 + gamma, about 0.647 for GPS. Geometry,
                // clock and troposphere are equal on both carriers and cancel, which is why the
                // code after the switch skips this kind.
                if (ki >= 0) add(iono0 + ki, Gamma(s) - 1);
                if (L.pco) add(pco, sinElev[s]);
                break;
        }
        // Carrier rows use the troposphere state whenever it exists, code rows only when the
        // option asks for it.
        if (kind != Kind::SBF && L.tropo && (!code || tropoForCode)) add(tropo, d.tropo[i]);
        if (kind == Kind::IF) {
            // The iono-free rows take all four position and clock coefficients from the caller.
            // The other kinds take three from the line of sight and a clock coefficient of 1.
            for (int k = 0; k < 4; ++k) add(pc + k, d.rows4[4 * i + k]);
        } else if (kind != Kind::SBF) {
            for (int k = 0; k < 3; ++k) add(pc + k, d.los[3 * i + k]);
            add(pc + 3, 1);
        }
    }
    return H;
}

// Inverse of a symmetric positive definite matrix through its Cholesky factor.
Dense CholeskyInverse(const Dense& S)
{
    // Factors S into L·Lᵀ, then solves for one column of the inverse at a time. S has to be
    // positive definite, because otherwise the square root below yields NaN or a zero divisor.
    const int m = S.rows;
    Dense L(m, m);
    for (int j = 0; j < m; ++j) {
        long double d = S(j, j);
        for (int k = 0; k < j; ++k) d -= L(j, k) * L(j, k);
        d = std::sqrt(d);
        L(j, j) = d;
        for (int i = j + 1; i < m; ++i) {
            long double s = S(i, j);
            for (int k = 0; k < j; ++k) s -= L(i, k) * L(j, k);
            L(i, j) = s / d;
        }
    }
    Dense inv(m, m);
    for (int c = 0; c < m; ++c) {
        std::vector<long double> y(m), z(m);
        // Forward substitution solves L·y = e, where e is column c of the identity matrix.
        for (int i = 0; i < m; ++i) {
            long double s = i == c ? 1 : 0;
            for (int k = 0; k < i; ++k) s -= L(i, k) * y[k];
            y[i] = s / L(i, i);
        }
        // Back substitution solves Lᵀ·z = y from the last row up. The indices of L are swapped
        // because only its lower triangle is filled.
        for (int i = m - 1; i >= 0; --i) {
            long double s = y[i];
            for (int k = i + 1; k < m; ++k) s -= L(k, i) * z[k];
            z[i] = s / L(i, i);
        }
        for (int i = 0; i < m; ++i) inv(i, c) = z[i];
    }
    return inv;
}

// Copies a filter vector into a one-column matrix, so a snapshot taken before an update keeps its
// values and can enter the matrix products.
Dense Column(const ArenaVector& v)
{
    Dense d(v.size(), 1);
    for (int i = 0; i < v.size(); ++i) d(i, 0) = v[U(i)];
    return d;
}

class RtkUpdateTest : public FilterTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, before its workspace receives the trace hook.
        FilterTest::SetUp();
        // The lambda captures nothing, so the string to write to arrives through the context
        // pointer. Text is appended, so it piles up until a test clears it.
        Workspace().traceSink = [](void* context, const char* text) {
            static_cast<std::string*>(context)->append(text);
        };
        // Points at a member of the fixture, so it stays valid for the whole test body.
        Workspace().traceContext = &trace;
    }

    // Options under which the variances stay the caller's: no unmodelled
    // error terms, no state added by an update.
    static void Quiet(RtkFilter& f)
    {
        // Zeroes options that several tests set afterwards. Called later, it would undo their
        // settings.
        f.ionoPpm = 0.0;
        f.tropoSigma = 0.0;
        f.pcoRms = 0.0;
        f.codeDriftRms = 0.0;
        f.estimateIono = 0;
        f.estimateTropo = 0;
        f.estimatePco = 0;
        f.estimateCodeDrift = 0;
    }

    // Creates the states through the filter's own methods in layout order, then overwrites
    // covariance and state with random numbers. The caller must check HasFailure() after it.
    void Build(RtkFilter& f, const Layout& L, std::mt19937& rng)
    {
        KalmanFilter& k = f.kalman;
        std::vector<int> all = L.n1;
        all.insert(all.end(), L.n2.begin(), L.n2.end());
        all.insert(all.end(), L.iono.begin(), L.iono.end());
        // A satellite in several lists is inserted repeatedly. One that a test wants to introduce
        // during an update is not in the layout, so the test has to activate it itself.
        for (int s : all) Workspace().activeSats.Insert(s);
        const SvSet none{};
        {
            // The inner scope ends the life of this scratch vector before the remaining states are
            // added.
            ArenaVector zero(kMaxDesignRows, kMaxDesignRows);
            zero.Fill(0.0);
            const SvSet s1 = SetOf(L.n1), s2 = SetOf(L.n2);
            k.AddAmbiguityStates(&s1, &zero, &none, &k.n1Set, 0, 1.0, kAmbiguityN1);
            // The second group is inserted at the count of the first, which places all N2 states
            // directly after the N1 states.
            k.AddAmbiguityStates(&s2, &zero, &none, &k.n2Set, k.n1Set.Count(), 1.0, kAmbiguityN2);
        }
        // The L1 block is lent to AddIonoStates as the source of satellites and cleared
        // afterwards, so the first real update does not find this set in it.
        k.l1Block.sats = SetOf(L.iono);
        k.AddIonoStates(1.0, false);
        k.l1Block.Forget();
        if (L.drift) k.AddCodeDrift(k.n1Set.Count() + k.n2Set.Count() + k.ionoSet.Count(), 1.0);
        if (L.pco) {
            // Subtracting tropoOn keeps the phase centre state ahead of a troposphere state, as
            // the layout order demands.
            const int i = k.PositionIndex() - k.tropoOn;
            k.InsertState(i, 1.0, 0.0, 1.0);
            // InsertState is paired with an insertion of zero at the same index here. Without it,
            // the accumulated corrections would no longer line up with the states.
            k.accumCorrection.Insert(U(i), 0.0);
            k.pcoOn = 1;
        }
        if (L.tropo) {
            const int i = k.PositionIndex();
            k.InsertState(i, 1.0, 0.0, 1.0);
            k.accumCorrection.Insert(U(i), 0.0);
            k.tropoOn = 1;
        }
        if (L.posVel) {
            const double var[3] = {1.0, 1.0, 1.0};
            k.AddPosVelocity(var);
        }
        if (L.clkVel) k.SetClockVelocity(1.0, 0.0);
        // A failed ASSERT returns from this helper only, not from the test that called it.
        ASSERT_EQ(k.P.n, L.N());
        ASSERT_EQ(k.refusedStates, 0u);
        // Replaces the initial variances with a full random positive definite matrix, so that
        // every update moves states its rows do not observe directly.
        Store(RandomSpd(L.N(), rng), k.P);
        std::uniform_real_distribution<double> u(-50.0, 50.0), e(0.2, 1.0);
        for (int i = 0; i < k.P.n; ++i) k.x[U(i)] = u(rng);
        k.accumCorrection.Fill(0.0);
        // Stays at or above 0.2, because the variance test divides by the square root of this
        // value.
        for (double& s : k.sinElev) s = e(rng);
    }

    // Runs one update with the given per-row data and caller values.
    int Run(RtkFilter& f, Kind kind, const SvSet& measured, const RowData& d, std::vector<double> values,
            const std::vector<double>& variances, std::uint8_t* result, int* redundancy,
            const std::vector<double>* codeResid = nullptr, const SvSet* suspects = nullptr)
    {
        // The values were passed by copy, and it is that copy whose writable pointer goes to the
        // update. The caller's numbers remain available for the reference.
        const SvSet none{};
        const SvSet& sus = suspects ? *suspects : none;
        // Large enough for four numbers per row. It stands in for code residuals and
        // second-carrier inputs in tests where these do not matter, which holds as long as no new
        // ambiguity is started from them.
        const std::vector<double> zeros(kMaxDesignRows * 4, 0.0);
        const double* cr = codeResid ? codeResid->data() : zeros.data();
        const BlockMeasurements in{.timeMs = kEpoch,
                                   .measured = measured,
                                   .suspects = sus,
                                   .slots = d.slots.data(),
                                   .values = values.data(),
                                   .tropo = d.tropo.data(),
                                   .los = d.los.data(),
                                   .codeResid = cr,
                                   .variances = variances.data(),
                                   .result = result,
                                   .redundancy = redundancy};
        switch (kind) {
            case Kind::CA: return f.UpdateCA(in);
            case Kind::L1: return f.UpdateL1(in);
            case Kind::P: return f.UpdateP(in);
            case Kind::L2: return f.UpdateL2(in, kAmbiguityN2);
            case Kind::IF: return f.UpdateIF(in, zeros.data(), d.rows4.data());
            case Kind::SBF: return f.UpdateSBF(in, measured, zeros.data());
        }
        // Reached only for a value outside the enumeration. It cannot equal a row count, so the
        // caller's assertion fails.
        return -1;
    }

    // The line-of-sight triples are not unit vectors. The algebra under test holds for any
    // coefficients, and the reference uses the same ones. The troposphere factors lie between 1
    // and 3.
    static RowData RandomRows(const std::vector<int>& slots, std::mt19937& rng)
    {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        RowData d;
        d.slots = slots;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            d.tropo.push_back(2.0 + u(rng));
            for (int k = 0; k < 3; ++k) d.los.push_back(u(rng));
            for (int k = 0; k < 4; ++k) d.rows4.push_back(u(rng));
        }
        return d;
    }

    static int MeasBlockOf(Kind k) { return static_cast<int>(k); }
    static MeasBlock& BlockOf(RtkFilter& f, Kind k)
    {
        KalmanFilter& kf = f.kalman;
        // Must list the blocks in the order of Kind. The returned reference lives as long as the
        // filter.
        MeasBlock* blocks[] = {&kf.caBlock, &kf.l1Block, &kf.pBlock, &kf.l2Block, &kf.ifBlock, &kf.sbfBlock};
        return *blocks[static_cast<int>(k)];
    }

    // Collects the text of all updates in a test, and is printed when an assertion on an update
    // fails.
    std::string trace;
};

// ---------------------------------------------------------------- dense reference

TEST_F(RtkUpdateTest, EachUpdateMatchesADenseKalmanUpdate)
{
    // A fixed seed makes a failing trial repeatable with the same standard library.
    std::mt19937 rng(43);
    // Eight slots below 64 and four above, so both frequency ratios take part.
    const std::vector<int> pool = {0, 2, 4, 7, 11, 16, 21, 30, 65, 68, 71, 77};
    int checked = 0;
    // The loop ends after 72 accepted trials: 6 kinds × 2 covariance forms × 2 accumulation
    // settings, three times over. A rejected layout advances trial but not checked, so the same
    // combination is drawn again.
    for (int trial = 0; checked < 72; ++trial) {
        // Stops the loop if the size limits reject nearly every layout.
        ASSERT_LT(trial, 1000);
        // Cases 0 to 5 run the six kinds in the standard form, 6 to 11 in the Joseph form, and 12
        // to 23 repeat both with accumulated corrections.
        const Kind kind = static_cast<Kind>(checked % 6);
        const bool joseph = (checked / 6) % 2 == 1;
        const bool accumulated = (checked / 12) % 2 == 1;
        SCOPED_TRACE(std::string(Name(kind)) + (joseph ? " joseph" : " standard") + " trial " +
                     std::to_string(trial));

        // A random layout of 6–20 states.
        std::vector<int> shuffled = pool;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        // Takes a run of the shuffled pool and sorts it. Different offsets give lists that overlap
        // only in part, so some rows have an ionosphere state and others have none.
        auto pick = [&](int count, int offset) {
            std::vector<int> v(shuffled.begin() + offset, shuffled.begin() + offset + count);
            std::sort(v.begin(), v.end());
            return v;
        };
        std::uniform_int_distribution<int> coin(0, 1);
        Layout L;
        const int rowsWanted = std::uniform_int_distribution<int>(4, 10)(rng);
        const bool code = kind == Kind::CA || kind == Kind::P;
        // Code rows need no ambiguity, so these lists may be empty.
        if (code) {
            L.n1 = pick(std::uniform_int_distribution<int>(0, 4)(rng), 0);
            L.iono = pick(std::uniform_int_distribution<int>(0, 4)(rng), 2);
        } else {
            L.n1 = pick(rowsWanted, 0);
            // Both lists start at offset 0 and this one is never longer, so each N2 satellite also
            // has an N1 state.
            if (kind != Kind::L1) L.n2 = pick(std::max(4, rowsWanted - coin(rng)), 0);
            L.iono = pick(std::uniform_int_distribution<int>(0, 3)(rng), 1);
        }
        L.drift = coin(rng);
        L.pco = coin(rng);
        L.tropo = coin(rng);
        L.posVel = coin(rng);
        L.clkVel = coin(rng);
        // Large draws are dropped here; ten N1 and ten N2 states with position and clock already
        // make 24.
        if (L.N() < 6 || L.N() > 20) continue;

        std::vector<int> rowsSlots;
        // A code row may belong to a satellite without any state. Carrier rows use satellites that
        // already have their ambiguities, so no update in this test inserts a state and the size
        // of P stays at n.
        if (code) rowsSlots = pick(rowsWanted, 0);
        else if (kind == Kind::L1) rowsSlots = L.n1;
        else if (kind == Kind::L2 || kind == Kind::IF) rowsSlots = L.n2;
        else
            std::set_intersection(L.n1.begin(), L.n1.end(), L.n2.begin(), L.n2.end(), std::back_inserter(rowsSlots));
        const int m = static_cast<int>(rowsSlots.size());
        if (m < 4 || m > 10) continue;

        RtkFilter f;
        Quiet(f);
        f.ionoForCode = coin(rng);
        f.tropoForCode = coin(rng);
        f.josephUpdate = joseph ? 1 : 0;
        f.kalman.measMode = kind == Kind::SBF ? 4 : kind == Kind::IF ? 3 : 0;
        Build(f, L, rng);
        if (HasFailure()) return;
        KalmanFilter& k = f.kalman;
        const int n = L.N(), pc = L.Pc();
        std::uniform_real_distribution<double> u(-1.0, 1.0), var(0.5, 2.0);
        if (accumulated) {
            // Nonzero corrections, together with lastUpdateMs at the same epoch, put the filter in
            // the situation of a later block of that epoch. The prediction must then include them.
            for (int i = 0; i < n; ++i) k.accumCorrection[U(i)] = 3.0 * u(rng);
            f.lastUpdateMs = static_cast<std::int32_t>(kEpoch);
        }

        const RowData d = RandomRows(rowsSlots, rng);
        // The matrix and the copies below are taken before the update, which overwrites the state
        // they describe.
        const Dense H = ReferenceRows(kind, L, d, k.sinElev, f.ionoForCode, f.tropoForCode);
        const Dense P0 = Load(k.P);
        const Dense x0 = Column(k.x);
        const Dense acc0 = Column(k.accumCorrection);
        std::vector<double> values(m), variances(m);
        Dense v(m, 1);
        for (int i = 0; i < m; ++i) {
            v(i, 0) = 0.3 * u(rng);
            // States before pc enter with their full value. Position and clock enter only with the
            // correction made so far in this epoch, because the caller's values are formed without
            // them.
            long double predicted = 0;
            for (int c = 0; c < pc; ++c) predicted += H(i, c) * x0(c, 0);
            if (accumulated)
                for (int c = pc; c < pc + 4; ++c) predicted += H(i, c) * acc0(c, 0);
            values[i] = static_cast<double>(predicted + v(i, 0));
            // The innovation is recomputed after the value was rounded to double, so the reference
            // starts from exactly the number the filter receives.
            v(i, 0) = values[i] - predicted;
            variances[i] = var(rng);
        }

        // S = H·P·Hᵀ + R, R raised tenfold below five rows.
        const Dense PHt = Multiply(P0, Transpose(H));
        Dense S = Multiply(H, PHt);
        // With four rows a variance of 0.5 counts as 5; with five rows it stays 0.5.
        for (int i = 0; i < m; ++i) S(i, i) += variances[i] * (m < 5 ? 10.0L : 1.0L);
        const Dense K = Multiply(PHt, CholeskyInverse(S));
        const Dense dx = Multiply(K, v);
        Dense xRef = x0;
        for (int i = 0; i < n; ++i) xRef(i, 0) += dx(i, 0);
        // The transpose of P·Hᵀ equals H·P because P is symmetric, so this product is K·H·P.
        const Dense KHP = Multiply(K, Transpose(PHt));
        Dense pStd = P0;
        for (std::size_t e = 0; e < pStd.v.size(); ++e) pStd.v[e] -= KHP.v[e];
        // Joseph: (I − K·H)·P·(I − K·H)ᵀ + K·R·Kᵀ.
        Dense IKH(n, n);
        const Dense KH = Multiply(K, H);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) IKH(i, j) = (i == j ? 1 : 0) - KH(i, j);
        // With the optimal gain, the standard and the Joseph form agree in exact arithmetic. The
        // filter's covariance is therefore compared with both, whichever form it used.
        Dense pJoseph = Multiply(Multiply(IKH, P0), Transpose(IKH));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int r = 0; r < m; ++r)
                    pJoseph(i, j) += K(i, r) * variances[r] * (m < 5 ? 10.0L : 1.0L) * K(j, r);
        const Dense HK = Multiply(H, K);
        // The trace of H·K measures how much of the data the states absorb. The redundancy is the
        // row count minus it, rounded to nearest: six rows with a trace of 2.3 give 3.7, so 4.
        long double traceHK = 0;
        for (int r = 0; r < m; ++r) traceHK += HK(r, r);

        // Both start at values the update has to replace, so an output left unwritten is noticed.
        std::uint8_t result = 7;
        int redundancy = -1;
        const int left = Run(f, kind, SetOf(rowsSlots), d, values, variances, &result, &redundancy);
        // Innovations within 0.3 cycles of the prediction are small enough that screening must
        // keep all rows.
        ASSERT_EQ(left, m) << trace;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(redundancy, static_cast<int>(std::floor(static_cast<double>(m - traceHK) + 0.5)));
        // L2, iono-free and SBF updates share the last cell.
        const int cell = kind == Kind::CA ? 0 : kind == Kind::L1 ? 1 : kind == Kind::P ? 2 : 3;
        EXPECT_EQ(Workspace().epochRedundancy[cell], redundancy);
        ASSERT_EQ(k.P.n, n);
        EXPECT_TRUE(NearNormwise(Column(k.x), xRef, P0, 1e-10));
        EXPECT_TRUE(NearNormwise(Load(k.P), pStd, P0, 1e-10));
        EXPECT_TRUE(NearNormwise(Load(k.P), pJoseph, P0, 1e-10));
        Dense accRef = acc0;
        // The accumulated correction grows by the same dx as the state, in all components and not
        // just position and clock.
        for (int i = 0; i < n; ++i) accRef(i, 0) += dx(i, 0);
        EXPECT_TRUE(NearNormwise(Column(k.accumCorrection), accRef, P0, 1e-10));
        // The block keeps its post-fit residuals v − H·dx.
        const Dense post = Multiply(H, dx);
        Dense postRef(m, 1);
        for (int i = 0; i < m; ++i) postRef(i, 0) = v(i, 0) - post(i, 0);
        const MeasBlock& b = BlockOf(f, kind);
        EXPECT_TRUE(NearNormwise(Column(b.values), postRef, P0, 1e-10));
        EXPECT_EQ(f.lastUpdateMs, static_cast<std::int32_t>(kEpoch));
        // Reached only by a trial that ran through, which keeps the number of cases per
        // combination fixed.
        ++checked;
    }
}

// CA, L1 (with a new satellite: new N1 and ionosphere states), P and L2 in
// one epoch: every block ends with its residuals against the final state,
// whatever layout its rows were built for.
TEST_F(RtkUpdateTest, LaterBlocksOfTheEpochSeeEveryCorrectionAcrossLayoutChanges)
{
    for (const bool joseph : {false, true}) {
        SCOPED_TRACE(joseph ? "joseph" : "standard");
        std::mt19937 rng(7);
        RtkFilter f;
        Quiet(f);
        // Set after Quiet, so that the L1 update may add ionosphere states.
        f.estimateIono = 1;
        f.josephUpdate = joseph;
        Layout L;
        L.n1 = {0, 2, 4, 7, 11};
        L.n2 = {0, 2, 4};
        L.iono = {0, 2, 4, 7};
        L.drift = true;
        L.tropo = true;
        L.clkVel = true;
        // Slot 16 is activated without being in the layout, which makes it the new satellite of
        // this epoch.
        Workspace().activeSats.Insert(16);
        Build(f, L, rng);
        if (HasFailure()) return;
        KalmanFilter& k = f.kalman;
        const Dense x0 = Column(k.x);
        const std::vector<std::string> keys0 = L.Keys();
        std::map<std::string, long double> start;
        // The starting values are stored by name, because insertions during the epoch shift the
        // indices.
        for (int i = 0; i < L.N(); ++i) start[keys0[i]] = x0(i, 0);
        std::uniform_real_distribution<double> u(-1.0, 1.0), var(0.5, 2.0);

        // Keeps what each block was given, so its residuals can be recomputed once the epoch is
        // finished.
        struct Done {
            Kind kind;
            RowData d;
            std::vector<double> v0;
        };
        std::vector<Done> done;
        // Slot 16 has no states at the start, slot 11 no ionosphere state and slot 7 no N2 state,
        // so both carrier blocks insert states between the others.
        const std::vector<std::pair<Kind, std::vector<int>>> plan = {
            {Kind::CA, {0, 2, 4, 7, 11, 16}}, {Kind::L1, {0, 2, 4, 7, 11, 16}},
            {Kind::P, {0, 2, 4, 7, 11, 16}}, {Kind::L2, {0, 2, 4, 7}}};
        for (const auto& [kind, slots] : plan) {
            const RowData d = RandomRows(slots, rng);
            std::vector<double> values(slots.size()), variances(slots.size()), codeResid(slots.size());
            // Values near what the current state predicts keep every row in;
            // a new state starts at carrier − code = 0.
            MeasBlock probe;
            // The probe only carries the filter's current sets and flags to LayoutOf, giving the
            // layout just before this update.
            probe.n1Set = k.n1Set, probe.n2Set = k.n2Set, probe.ionoSet = k.ionoSet;
            probe.codeDriftOn = k.codeDriftOn, probe.pcoOn = k.pcoOn, probe.tropoOn = k.tropoOn;
            probe.posVelOn = k.posVelOn, probe.clkVelOn = k.clkVelOn;
            const Layout now = LayoutOf(probe);
            const Dense Hnow = ReferenceRows(kind, now, d, k.sinElev, f.ionoForCode, f.tropoForCode);
            for (std::size_t i = 0; i < slots.size(); ++i) {
                values[i] = 0.3 * u(rng);
                // Only the columns before position are predicted, matching values that are formed
                // without position and clock.
                for (int c = 0; c < now.Pc(); ++c)
                    values[i] += static_cast<double>(Hnow(static_cast<int>(i), c) * k.x[U(c)]);
                variances[i] = var(rng);
                // In metres, so dividing by the wavelength gives the carrier value back.
                codeResid[i] = values[i] * kLambda;
            }
            std::uint8_t result = 9;
            int red = 0;
            ASSERT_EQ(Run(f, kind, SetOf(slots), d, values, variances, &result, &red, &codeResid),
                      static_cast<int>(slots.size()))
                << Name(kind) << trace;
            done.push_back({kind, d, values});
        }
        // The trace numbers satellites one above their slot: 16 appears as 17, 7 as 8 and 11 as
        // 12.
        EXPECT_NE(trace.find("\n[+N1 : 17]"), std::string::npos);
        EXPECT_NE(trace.find("\n[+N2 :  8]"), std::string::npos);
        EXPECT_NE(trace.find("\n[+Iono : 12]"), std::string::npos);

        // The final state by name.
        MeasBlock& last = BlockOf(f, Kind::L2);
        // L2 is the last update, so its block's layout is that of the finished state. The size
        // check below confirms it.
        const Layout finalLayout = LayoutOf(last);
        ASSERT_EQ(finalLayout.N(), k.P.n);
        std::map<std::string, long double> final;
        const std::vector<std::string> keys = finalLayout.Keys();
        for (int i = 0; i < k.P.n; ++i) final[keys[i]] = k.x[U(i)];

        for (const Done& b : done) {
            SCOPED_TRACE(Name(b.kind));
            const MeasBlock& block = BlockOf(f, b.kind);
            // The CA block was built before N1/16 existed, so its columns cannot be used to index
            // the final state and are matched by name.
            const Layout bl = LayoutOf(block);
            const Dense H = ReferenceRows(b.kind, bl, b.d, k.sinElev, f.ionoForCode, f.tropoForCode);
            const std::vector<std::string> bk = bl.Keys();
            const int m = static_cast<int>(b.d.slots.size());
            ASSERT_EQ(block.values.size(), m);
            Dense ref(m, 1), got(m, 1);
            for (int i = 0; i < m; ++i) {
                // A new ambiguity's caller value is the carrier minus code, so
                // the row predicts from 0 for it.
                long double r = b.v0[i];
                for (int c = 0; c < bl.N(); ++c) {
                    // Only columns the row really uses are looked up. Using [] with an unknown
                    // name would also insert a zero into the map.
                    if (H(i, c) == 0) continue;
                    const std::string& key = bk[c];
                    const bool dynamic = c >= bl.Pc() && c < bl.Pc() + 4;
                    const long double before = start.count(key) ? start[key] : 0.0L;
                    // Position and clock count only by their change since the start of the epoch,
                    // all other states by their full final value.
                    r -= H(i, c) * (dynamic ? final[key] - before : final[key]);
                }
                ref(i, 0) = r;
                got(i, 0) = block.values[U(i)];
            }
            EXPECT_TRUE(NearNormwise(got, ref, x0, 1e-10));
        }
    }
}

// ---------------------------------------------------------------- common jump

TEST_F(RtkUpdateTest, CommonJumpCases)
{
    // One millisecond at 1575.42 MHz is 1575420 cycles, and the radius of 100 m is about 525.5
    // cycles.
    EXPECT_NEAR(kMsCycles, 1575420.0, 1e-6);
    EXPECT_NEAR(kJumpRadius, 100.0 / kLambda, 1e-9);
    // The 50 m step to which a jump is cut, about 262.75 cycles.
    const double half = 50.0 / kLambda;
    struct Case {
        const char* what;
        std::vector<double> values;
        double expected;
    };
    std::vector<double> many;
    // The values are 1000 cycles apart, more than the radius, so each one opens its own cluster.
    for (int i = 0; i < 25; ++i) many.push_back(1000.0 * (i + 1)); // 25 single clusters
    many.push_back(1000.0 * 2 + 10.0);                              // joins the second
    many.push_back(-40000.0); // 26th distinct value: replaces the last smallest (the 25th)
    many.push_back(-40001.0); // joins it: count 2, later than the second cluster
    // Jumps close to whole milliseconds give exactly those. Others are cut toward zero to a
    // multiple of 50 m: 3000 cycles are about 570.9 m, so 550 m or about 2890.3 cycles remain.
    // Small values give zero, and of two equally large clusters the later one wins.
    const Case cases[] = {
        {"small values", {10.0, 12.0, 11.0}, 0.0},
        {"one millisecond", {1575423.0, 1575422.0, 1575424.5, 1575423.5}, kMsCycles},
        {"minus two milliseconds", {-2 * 1575420.0 + 5, -2 * 1575420.0 - 5, -2 * 1575420.0}, -2 * kMsCycles},
        {"about 571 m", {3000.0, 3001.0, 2999.0}, 3000.0 - std::fmod(3000.0, half)},
        {"negative, cut toward zero", {-3000.0, -3000.0}, -3000.0 - std::fmod(-3000.0, half)},
        {"equal clusters: the later", {5.0, 6.0, 3000.0, 3000.0}, 3000.0 - std::fmod(3000.0, half)},
        {"equal clusters, later small", {3000.0, 3000.0, 5.0, 6.0}, 0.0},
        {"26th value", many, -40000.5 - std::fmod(-40000.5, half)},
        {"empty", {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(CommonJump(c.values.data(), static_cast<int>(c.values.size())), c.expected);
        // The overload for a block is tested too, as long as the values fit into one.
        if (c.values.size() <= kMaxDesignRows) {
            MeasBlock b;
            // Starts from an empty vector, so that each Insert at size() appends.
            b.values.SetSize(0);
            for (double v : c.values) b.values.Insert(b.values.size(), v);
            EXPECT_DOUBLE_EQ(CommonJump(b), c.expected);
        }
    }
    // 3000 − fmod(3000, 50 m) is a whole multiple of 50 m.
    const double cut = 3000.0 - std::fmod(3000.0, half);
    // Tests the expectation itself: the quotient must be a whole number, 11 in this case.
    EXPECT_NEAR(cut / half, std::round(cut / half), 1e-12);
}

// The same epoch with and without a common offset on every value: the
// offset goes where each block sends it and the rest of the update is equal.
TEST_F(RtkUpdateTest, AMillisecondJumpIsTakenOffAndSentToItsState)
{
    struct Case {
        Kind kind;
        bool steering;
        double offset;
        double removed;    // taken off the innovations
        double sent;       // what the receiving state gains
        const char* where; // "clock", "N1", "N2" or "none"
    };
    const double half = 50.0 / kLambda;
    const double partial = 3000.0 - std::fmod(3000.0, half);
    // L1 and L2 send the jump to their ambiguities, while P, iono-free and SBF send it to the
    // clock. CA passes it on only with clock steering and otherwise just takes it off. Offsets
    // such as kMsCycles + 0.4 leave a remainder that must go through the normal update.
    const Case cases[] = {
        {Kind::L1, false, kMsCycles + 0.4, kMsCycles, kMsCycles, "N1"},
        {Kind::L1, true, 3000.0, partial, partial, "N1"},
        {Kind::L2, false, -kMsCycles, -kMsCycles, -kMsCycles, "N2"},
        {Kind::CA, false, kMsCycles, kMsCycles, 0.0, "none"},
        {Kind::CA, true, kMsCycles + 0.4, kMsCycles, kMsCycles, "clock"},
        {Kind::CA, true, 3000.0, partial, partial, "clock"},
        {Kind::P, false, kMsCycles - 0.4, kMsCycles, kMsCycles, "clock"},
        {Kind::IF, false, 2 * kMsCycles, 2 * kMsCycles, 2 * kMsCycles, "clock"},
        {Kind::SBF, false, kMsCycles, kMsCycles, kMsCycles, "clock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.kind)) + (c.steering ? " steered " : " ") + c.where);
        Layout L;
        L.n1 = {0, 2, 4, 7, 11, 16};
        L.n2 = {0, 2, 4, 7, 11};
        // The carrier L1 case measures all six N1 satellites; the others use the five that also
        // have N2.
        const std::vector<int> slots = c.kind == Kind::L1 ? L.n1 : std::vector<int>{0, 2, 4, 7, 11};
        std::vector<double> values(slots.size()), variances(slots.size(), 1.0);
        RtkFilter a, b;
        Dense xa(0, 0), xb(0, 0);
        for (RtkFilter* f : {&a, &b}) {
            // Reseeding for each filter gives both twins the same covariance, state, rows and
            // noise, so only the offset differs.
            std::mt19937 rng(11);
            Quiet(*f);
            f->clockSteering = c.steering;
            f->kalman.measMode = c.kind == Kind::SBF ? 4 : c.kind == Kind::IF ? 3 : 0;
            Build(*f, L, rng);
            if (HasFailure()) return;
            // A loose clock takes up what is left of an offset.
            *f->kalman.P.At(U(f->ClockIndex()), U(f->ClockIndex())) += 1e8;
            const RowData d = RandomRows(slots, rng);
            std::uniform_real_distribution<double> u(-0.2, 0.2);
            for (std::size_t i = 0; i < slots.size(); ++i) {
                // The rows' prediction before Pos/Clock comes off first; put it in.
                values[i] = u(rng);
            }
            // The layout has no ionosphere or troposphere states, so the two flags have no effect.
            const Dense H = ReferenceRows(c.kind, L, d, f->kalman.sinElev, true, true);
            for (std::size_t i = 0; i < slots.size(); ++i)
                for (int col = 0; col < L.Pc(); ++col) values[i] += static_cast<double>(H(static_cast<int>(i), col) * f->kalman.x[U(col)]);
            std::vector<double> shifted = values;
            // The twin takes only what the jump leaves behind.
            const double carried = f == &a ? c.offset : c.offset - c.removed;
            for (double& v : shifted) v += carried;
            std::uint8_t result = 0;
            int red = 0;
            ASSERT_EQ(Run(*f, c.kind, SetOf(slots), d, shifted, variances, &result, &red),
                      static_cast<int>(slots.size()))
                << trace;
            (f == &a ? xa : xb) = Column(f->kalman.x);
        }
        // Apart from the sent jump, the two results must agree. It is added to the twin's result
        // in the clock or in every ambiguity of the group.
        Dense expect = xb;
        // The clock is the fourth state after x, y and z.
        const int clock = L.Pc() + 3;
        if (std::string(c.where) == "clock") expect(clock, 0) += c.sent;
        if (std::string(c.where) == "N1")
            for (std::size_t i = 0; i < L.n1.size(); ++i) expect(static_cast<int>(i), 0) += c.sent;
        if (std::string(c.where) == "N2")
            for (std::size_t i = 0; i < L.n2.size(); ++i) expect(static_cast<int>(L.n1.size() + i), 0) += c.sent;
        Dense scale(1, 1);
        scale(0, 0) = 1e4;
        EXPECT_TRUE(NearNormwise(xa, expect, scale, 1e-9));
    }
}

// ---------------------------------------------------------------- variances

TEST_F(RtkUpdateTest, UnmodelledErrorTermsPerBlock)
{
    struct Case {
        const char* what;
        Kind kind;
        int estimateIono, ionoForCode, tropoOn, tropoForCode, pcoOn, driftOn;
        // Expected factors: ionosphere f (0 none), troposphere, PCO (0 none,
        // 1 sin el, 2 κ·sin el), code drift.
        double ionoF;
        bool tropo;
        int pco;
        bool drift;
    };
    // Gamma squared, about 2.712: the error on L2 is gamma times that on L1, so its variance grows
    // by the square.
    const double gg = 1.6469444444444448 * 1.6469444444444448;
    // An error term is added to the variance exactly when no state used by the block models it.
    // With estimated ionosphere, CA drops the term only if the state also applies to code. SBF
    // expects 1 + gamma², the sum of the variance factors of both carriers.
    const Case cases[] = {
        {"CA, iono not estimated", Kind::CA, 0, 1, 1, 1, 0, 0, 1.0, false, 0, false},
        {"CA, iono not for code", Kind::CA, 1, 0, 0, 1, 0, 0, 1.0, true, 0, false},
        {"CA, troposphere not for code", Kind::CA, 1, 1, 1, 0, 0, 0, 0.0, true, 0, false},
        {"P, no drift state", Kind::P, 0, 1, 1, 1, 0, 0, gg, false, 0, true},
        {"P, drift state", Kind::P, 1, 1, 1, 1, 0, 1, 0.0, false, 0, false},
        {"L1", Kind::L1, 0, 0, 0, 0, 0, 0, 1.0, true, 0, false},
        {"L1, troposphere state", Kind::L1, 0, 1, 1, 0, 0, 0, 1.0, false, 0, false},
        {"L2 without PCO state", Kind::L2, 0, 1, 1, 1, 0, 0, gg, false, 1, false},
        {"L2 with PCO state", Kind::L2, 1, 1, 0, 1, 1, 0, 0.0, true, 0, false},
        {"iono-free", Kind::IF, 0, 1, 0, 1, 0, 0, 0.0, true, 2, false},
        {"SBF", Kind::SBF, 0, 1, 0, 1, 0, 0, 1.0 + 1.6469444444444448 * 1.6469444444444448, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(5);
        RtkFilter f;
        Quiet(f);
        f.ionoPpm = 1.5;
        f.ppmByElevation = 1;
        f.tropoSigma = 0.8;
        f.pcoRms = 0.03;
        f.codeDriftRms = 1.0;
        f.estimateIono = c.estimateIono;
        f.ionoForCode = c.ionoForCode;
        f.tropoForCode = c.tropoForCode;
        f.kalman.measMode = c.kind == Kind::SBF ? 4 : c.kind == Kind::IF ? 3 : 0;
        f.kalman.epochDistance = 3000.0;
        Layout L;
        L.n1 = {0, 2, 4, 7, 11};
        L.n2 = {0, 2, 4, 7, 11};
        // Ionosphere states exist only in the cases that estimate them, and then for every
        // measured satellite.
        L.iono = c.estimateIono ? L.n1 : std::vector<int>{};
        L.tropo = c.tropoOn;
        L.pco = c.pcoOn;
        L.drift = c.driftOn;
        Build(f, L, rng);
        if (HasFailure()) return;
        KalmanFilter& k = f.kalman;
        // A 20 km baseline makes the terms count.
        const int pc = k.PositionIndex();
        // The position states are in cycles. The three components give a baseline of about 19.85
        // km.
        k.x[U(pc)] = 12000.0 / kLambda;
        k.x[U(pc + 1)] = -9000.0 / kLambda;
        k.x[U(pc + 2)] = 13000.0 / kLambda;
        *k.P.At(U(pc + 3), U(pc + 3)) += 1e6;
        // Squared length in cycles. The epoch distance enters as a further 3000 cycles, which
        // raises the baseline to about 19.86 km.
        const long double b2 = std::pow(12000.0L / kLambda, 2) + std::pow(9000.0L / kLambda, 2) +
                               std::pow(13000.0L / kLambda, 2) + 3000.0L * 3000.0L;
        const std::vector<int> slots = L.n1;
        const RowData d = RandomRows(slots, rng);
        std::vector<double> values(slots.size()), variances(slots.size());
        const Dense H = ReferenceRows(c.kind, L, d, k.sinElev, f.ionoForCode, f.tropoForCode);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            // A different variance in each row, from 0.5 to 0.9, makes an exchange of rows
            // visible.
            variances[i] = 0.5 + 0.1 * i;
            values[i] = 0.0;
            // The values equal the prediction, so the innovations are zero and screening has no
            // reason to drop a row.
            for (int col = 0; col < L.Pc(); ++col) values[i] += static_cast<double>(H(static_cast<int>(i), col) * k.x[U(col)]);
        }
        std::uint8_t result = 0;
        int red = 0;
        ASSERT_EQ(Run(f, c.kind, SetOf(slots), d, values, variances, &result, &red), 5) << trace;
        const MeasBlock& b = BlockOf(f, c.kind);
        ASSERT_EQ(b.variances.size(), 5);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const int s = slots[i];
            // With ppmByElevation on, the ppm value is divided by the root of the sine: a sine of
            // 0.25 turns 1.5 ppm into 3.0. The factor 1e-12 below is one ppm squared.
            const long double sigma = 1.5L / std::sqrt(static_cast<long double>(k.sinElev[s]));
            long double e = variances[i] + c.ionoF * sigma * sigma * b2 * 1e-12L;
            // The wavelength turns the baseline from cycles to metres, which makes T about 0.0318.
            // The row's troposphere factor then scales it before squaring.
            const long double T = kLambda * 1e-5L * std::sqrt(b2) * 0.8L * 0.2L;
            if (c.tropo) e += (T * d.tropo[i]) * (T * d.tropo[i]);
            if (c.pco) {
                // In the iono-free combination the L2 phase centre error is scaled by kappa. The
                // GPS constant fits because all slots here are below 64.
                const long double p = (c.pco == 2 ? kKappaGps : 1.0L) * k.sinElev[s];
                e += (0.03L / kLambda * p) * (0.03L / kLambda * p);
            }
            // A drift of 1 m expressed in cycles squared, about 27.6.
            if (c.drift) e += 1.0L / (kLambda * kLambda);
            EXPECT_NEAR(b.variances[U(i)], static_cast<double>(e), 1e-12 * static_cast<double>(e)) << "row " << i;
        }
    }
}

// ---------------------------------------------------------------- failures

TEST_F(RtkUpdateTest, EmptyBlocksAndAbandonedUpdates)
{
    for (const Kind kind : {Kind::CA, Kind::L1, Kind::P, Kind::L2, Kind::IF, Kind::SBF}) {
        SCOPED_TRACE(Name(kind));
        std::mt19937 rng(3);
        RtkFilter f;
        Quiet(f);
        f.kalman.measMode = kind == Kind::SBF ? 4 : kind == Kind::IF ? 3 : 0;
        Layout L;
        L.n1 = {0, 2, 4, 7, 11};
        L.n2 = {0, 2, 4, 7, 11};
        Build(f, L, rng);
        if (HasFailure()) return;
        KalmanFilter& k = f.kalman;
        const Dense P0 = Load(k.P), x0 = Column(k.x);
        const RowData d = RandomRows(L.n1, rng);
        std::vector<double> values(5, 0.0), variances(5, 1.0);
        const bool carrier = kind != Kind::CA && kind != Kind::P;

        // Nothing measured.
        std::uint8_t result = 0;
        // An arbitrary marker: an empty block has to leave the redundancy as it was.
        int red = 77;
        EXPECT_EQ(Run(f, kind, SvSet{}, d, values, variances, &result, &red), 0);
        EXPECT_EQ(result, 254);
        EXPECT_EQ(red, 77);
        // An update with nothing measured does not count as one for the epoch; the time keeps its
        // initial -1.
        EXPECT_EQ(f.lastUpdateMs, -1);
        // A tolerance of zero demands an untouched covariance, not merely a close one.
        EXPECT_TRUE(NearNormwise(Load(k.P), P0, P0, 0.0));

        // A negative variance makes S indefinite.
        static const char* invert[] = {"\n[can't invert state matrix - CA]", "\n[can't invert state matrix - L1]",
                                       "\n[can't invert state matrix - P]", "\n[can't invert state matrix - L2]",
                                       "\n[can't invert state matrix - Iono-free]",
                                       "\n[can't invert state matrix - SBF]"};
        // Far larger in size than H·P·Hᵀ, so one diagonal element of S becomes negative and the
        // inversion must fail.
        variances[2] = -1e9;
        trace.clear();
        EXPECT_EQ(Run(f, kind, SetOf(L.n1), d, values, variances, &result, &red), 0);
        EXPECT_EQ(result, 255);
        EXPECT_NE(trace.find(invert[static_cast<int>(kind)]), std::string::npos) << trace;
        // Unlike the empty block, an abandoned update does mark the epoch, although the state is
        // unchanged.
        EXPECT_EQ(f.lastUpdateMs, static_cast<std::int32_t>(kEpoch));
        EXPECT_TRUE(NearNormwise(Load(k.P), P0, P0, 0.0));
        EXPECT_TRUE(NearNormwise(Column(k.x), x0, x0, 0.0));
        // After a failure the code blocks keep their satellites, while the carrier blocks end up
        // with none.
        EXPECT_EQ(BlockOf(f, kind).sats.Any(), !carrier);
        // The block keeps its variances.
        EXPECT_EQ(BlockOf(f, kind).variances[2], -1e9);
    }
}

TEST_F(RtkUpdateTest, ScreeningFailureLeavesTheStateAndNamesTheBlock)
{
    // Indexed by Kind, so the order must follow the enumeration.
    static const char* isolate[] = {"\n[can't isolate outliers CA]",      "\n[can't isolate cycle slips - L1]",
                                    "\n[can't isolate outliers P]",       "\n[can't isolate cycle slips L2]",
                                    "\n[can't isolate cycle slips Iono-free]", "\n[can't isolate cycle slips]"};
    for (const Kind kind : {Kind::CA, Kind::L1, Kind::P, Kind::L2, Kind::IF, Kind::SBF}) {
        SCOPED_TRACE(Name(kind));
        std::mt19937 rng(3);
        RtkFilter f;
        Quiet(f);
        // With no exclusions allowed, a row that fails the test cannot be removed and the whole
        // block has to be given up.
        f.outlierTest.maxExclusions = 0;
        f.slipTest.maxExclusions = 0;
        f.kalman.measMode = kind == Kind::SBF ? 4 : kind == Kind::IF ? 3 : 0;
        Layout L;
        L.n1 = {0, 2, 4, 7, 11, 16};
        L.n2 = L.n1;
        Build(f, L, rng);
        if (HasFailure()) return;
        KalmanFilter& k = f.kalman;
        // Small variances make the innovations below far too large to be explained. The loop
        // writes one triangle, which with the diagonal describes the symmetric matrix.
        for (int i = 0; i < k.P.n; ++i)
            for (int j = 0; j <= i; ++j) *k.P.At(U(i), U(j)) = i == j ? 1e-4 : 0.0;
        const Dense P0 = Load(k.P), x0 = Column(k.x);
        const RowData d = RandomRows(L.n1, rng);
        const Dense H = ReferenceRows(kind, L, d, k.sinElev, true, true);
        std::vector<double> values(6), variances(6, 1e-4);
        for (int i = 0; i < 6; ++i) {
            // Gives -50, 60, -70, 80, -90 and 100 cycles. They lie within one jump radius and
            // average 5, so they are not taken off as a common jump, and no single row stands out
            // as the culprit.
            values[i] = (i % 2 ? 1.0 : -1.0) * (50.0 + 10.0 * i);
            for (int col = 0; col < L.Pc(); ++col) values[i] += static_cast<double>(H(i, col) * k.x[U(col)]);
        }
        std::uint8_t result = 0;
        int red = 0;
        trace.clear();
        EXPECT_EQ(Run(f, kind, SetOf(L.n1), d, values, variances, &result, &red), 0);
        EXPECT_EQ(result, 255);
        EXPECT_NE(trace.find(isolate[static_cast<int>(kind)]), std::string::npos) << trace;
        EXPECT_TRUE(NearNormwise(Load(k.P), P0, P0, 0.0));
        EXPECT_TRUE(NearNormwise(Column(k.x), x0, x0, 0.0));
        const bool carrier = kind != Kind::CA && kind != Kind::P;
        // Giving up in the screening treats the satellite sets as a failed inversion does.
        EXPECT_EQ(BlockOf(f, kind).sats.Any(), !carrier);
        EXPECT_EQ(f.lastUpdateMs, static_cast<std::int32_t>(kEpoch));
        // Every offered ambiguity counts one reject.
        if (kind == Kind::L1) {
            EXPECT_EQ(k.GetRejectedN1().Count(), 6);
        } else if (carrier) {
            // Iono-free and SBF rejects are counted on N2, like those of L2.
            EXPECT_EQ(k.GetRejectedN2().Count(), 6);
        }
    }
}

// A new satellite's state: inserted before the update, so an abandoned
// update shows it as it was made.
TEST_F(RtkUpdateTest, NewAmbiguitiesStartFromCarrierMinusCode)
{
    struct Case {
        Kind kind;
        double expected; // initial value for carrier 40.0, code 3.0 m (and carrier2 25.0 for iono-free)
    };
    // About 15.77 cycles, so L1 and L2 start at about 24.235. The iono-free start uses the second
    // carrier scaled by the frequency ratio: 32.083 - 15.765 ≈ 16.318.
    const double code = 3.0 / kLambda;
    const Case cases[] = {
        {Kind::L1, 40.0 - code},
        {Kind::L2, 40.0 - code},
        {Kind::IF, 154.0 / 120.0 * 25.0 - code},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.kind));
        RtkFilter f;
        Quiet(f);
        f.kalman.measMode = c.kind == Kind::IF ? 3 : 0;
        // Both satellites are activated by hand, because this test does not go through Build.
        Workspace().activeSats.Insert(5);
        Workspace().activeSats.Insert(9);
        KalmanFilter& k = f.kalman;
        // The filter begins with position and clock only, so a unit matrix of four states is
        // enough.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j <= i; ++j) *k.P.At(U(i), U(j)) = i == j ? 1.0 : 0.0;
        const SvSet measured = SetOf({5, 9});
        const int slots[] = {5, 9};
        double values[] = {40.0, 40.0};
        const double tropo[] = {0, 0}, los[] = {0.1, 0.2, 0.9, -0.3, 0.1, 0.9}, rows4[8] = {};
        const double codeResid[] = {3.0, 3.0}, carrier2[] = {25.0, 25.0};
        const double variances[] = {-1e9, 1.0}; // abandons the update after the insertion
        std::uint8_t result = 0;
        int red = 0;
        int left = 0;
        const BlockMeasurements in{.timeMs = kEpoch,
                                   .measured = measured,
                                   .slots = slots,
                                   .values = values,
                                   .tropo = tropo,
                                   .los = los,
                                   .codeResid = codeResid,
                                   .variances = variances,
                                   .result = &result,
                                   .redundancy = &red};
        if (c.kind == Kind::L1)
            left = f.UpdateL1(in);
        else if (c.kind == Kind::L2)
            left = f.UpdateL2(in, kAmbiguityN2);
        else
            left = f.UpdateIF(in, carrier2, rows4);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(result, 255);
        // The iono-free update starts its new ambiguities in the N2 set. The other group is empty,
        // so the new states stand at indices 0 and 1 in each case.
        const SvSet& set = c.kind == Kind::L1 ? k.n1Set : k.n2Set;
        ASSERT_EQ(set.Count(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(k.x[U(i)], c.expected, 1e-9);
            // The initial variance is compared exactly, which would fail if any part of the
            // abandoned update had reached it.
            EXPECT_EQ(k.P.Get(U(i), U(i)), 1e6);
        }
    }
}

// Optional states join at the first block that uses them.
TEST_F(RtkUpdateTest, OptionalStatesJoinAtTheirBlocks)
{
    struct Case {
        const char* what;
        Kind kind;
        int tropo, tropoForCode, pco, drift;
        const char* added; // trace text, or null when nothing joins
    };
    // Each case expects a state to join only where a block can observe it: drift with P, phase
    // centre with blocks that contain L2 carrier, troposphere with carrier blocks other than SBF
    // and, if the option allows, with code.
    const Case cases[] = {
        {"L1 troposphere", Kind::L1, 1, 1, 1, 1, "\n[+Troposphere scaling factor]"},
        {"CA troposphere not for code", Kind::CA, 1, 0, 1, 1, nullptr},
        {"CA troposphere for code", Kind::CA, 1, 1, 0, 0, "\n[+Troposphere scaling factor]"},
        {"P code drift", Kind::P, 0, 1, 1, 1, "\n[+Code Drift]"},
        {"L2 phase centre", Kind::L2, 0, 1, 1, 0, "\n[+Phase Center Offset]"},
        {"SBF phase centre only", Kind::SBF, 1, 1, 1, 1, "\n[+Phase Center Offset]"},
        {"IF phase centre and troposphere", Kind::IF, 1, 1, 1, 1, "\n[+Troposphere scaling factor]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(21);
        RtkFilter f;
        Quiet(f);
        f.estimateTropo = c.tropo;
        f.tropoForCode = c.tropoForCode;
        f.estimatePco = c.pco;
        f.estimateCodeDrift = c.drift;
        f.tropoSigma = 1.0;
        f.kalman.measMode = c.kind == Kind::SBF ? 4 : c.kind == Kind::IF ? 3 : 0;
        Layout L;
        L.n1 = {0, 2, 4, 7, 11};
        L.n2 = L.n1;
        Build(f, L, rng);
        if (HasFailure()) return;
        KalmanFilter& k = f.kalman;
        // Marker ages. Adding a state must reset its own age to zero and leave the other one
        // alone.
        f.codeDriftAgeMs = f.pcoAgeMs = 5000.0;
        const RowData d = RandomRows(L.n1, rng);
        // Built from the layout before the update, so a state that joins later is not part of the
        // predicted values.
        const Dense H = ReferenceRows(c.kind, L, d, k.sinElev, true, c.tropoForCode);
        std::vector<double> values(5), variances(5, 1.0);
        for (int i = 0; i < 5; ++i)
            for (int col = 0; col < L.Pc(); ++col) values[i] += static_cast<double>(H(i, col) * k.x[U(col)]);
        // Build has already logged the states it added, and the search for "\n[+" would find
        // those.
        trace.clear();
        std::uint8_t result = 0;
        int red = 0;
        ASSERT_EQ(Run(f, c.kind, SetOf(L.n1), d, values, variances, &result, &red), 5) << trace;
        // SBF has no geometry part and never takes the troposphere state. The carrier kinds take
        // it regardless of the code option.
        const bool tropoAdded = c.tropo && c.kind != Kind::SBF && (c.tropoForCode || c.kind == Kind::L1 ||
                                                                   c.kind == Kind::L2 || c.kind == Kind::IF);
        const bool pcoAdded = c.pco && (c.kind == Kind::L2 || c.kind == Kind::IF || c.kind == Kind::SBF);
        const bool driftAdded = c.drift && c.kind == Kind::P;
        EXPECT_EQ(k.tropoOn, tropoAdded ? 1 : 0);
        EXPECT_EQ(k.pcoOn, pcoAdded ? 1 : 0);
        EXPECT_EQ(k.codeDriftOn, driftAdded ? 1 : 0);
        // The flags add as 0 or 1; the iono-free case with both options on gains two states.
        EXPECT_EQ(k.P.n, L.N() + tropoAdded + pcoAdded + driftAdded);
        EXPECT_EQ(k.accumCorrection.size(), k.P.n);
        // When nothing should join, the search looks for the common start of such messages, so any
        // added state would be found.
        const std::size_t at = trace.find(c.added ? c.added : "\n[+");
        EXPECT_EQ(at != std::string::npos, c.added != nullptr) << trace;
        EXPECT_EQ(f.pcoAgeMs, pcoAdded ? 0.0 : 5000.0);
        EXPECT_EQ(f.codeDriftAgeMs, driftAdded ? 0.0 : 5000.0);
    }
}

} // namespace

}  // namespace rtk_rtk_filter_updates_tests
