/*
 * Enters an epoch's values into a measurement block, derives start values for new ambiguity states
 * and writes the block's sparse design rows. Row i belongs to the i-th member of the block's sats,
 * and the per-row input arrays are read with the same i, so sats has to be set before rows are
 * built. The sets n1Set, n2Set and ionoSet, with the on/off flags, decide which state index each
 * term gets; they must describe the filter's layout at that moment.
 */
#include "rtk/design_rows.h"

#include <cassert>
#include <cmath>

#include "foundation/constants.h"

namespace {

// A 16-bit dim cannot exceed this value, so the test index < dim rejects it without a separate
// check.
constexpr std::uint16_t kAbsent = 0xFFFF;
constexpr int kFirstGlonassSlot = 64;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// State index of member s of set, offset by first; absent when s is not a member.
std::uint16_t IndexIn(const SvSet& set, int s, int first)
{
    const int k = set.IndexOf(U(s));
    return k < 0 ? kAbsent : U(first + k);
}

#ifndef NDEBUG
// RowDot sums every term while ColumnDot takes the first that names a state:
// a state named twice would make A·x and Aᵀ·v disagree.
bool EachStateOnce(const FilterRowBlock& r, int i)
{
    const FilterRowBlock::Row& w = r.row[i];
    // Six single indices and the four of the position block make ten at most.
    std::uint16_t named[10];
    int count = 0;
    for (std::uint16_t k : {r.commonIndex, r.secondIndex, r.thirdIndex, w.idx1, w.idx2, w.idx3})
        if (k < r.dim) named[count++] = k;
    if (r.blockStart < r.dim)
        for (int m = 0; m < 4; ++m) named[count++] = U(r.blockStart + m);
    for (int a = 0; a < count; ++a)
        for (int b = a + 1; b < count; ++b)
            if (named[a] == named[b]) return false;
    return true;
}
#endif

} // namespace

// Slots below 64 give 154/120 = 1.2833, hence gamma 1.6469 and kappa 0.6072; from 64 on, 9/7 gives
// 1.6531 and 0.6049. Gamma times kappa is 1, which is what cancels the ionosphere in the iono-free
// combination.
double FreqRatio(int slot) { return slot < kFirstGlonassSlot ? 154.0 / 120.0 : 9.0 / 7.0; }
double IonoGamma(int slot) { return FreqRatio(slot) * FreqRatio(slot); }
double IonoFreeKappa(int slot)
{
    const double r = slot < kFirstGlonassSlot ? 60.0 / 77.0 : 7.0 / 9.0;
    return r * r;
}

void SetBlockEpoch(MeasBlock& block, std::uint32_t timeMs, int count, const double* values, const SvSet& measured)
{
    block.epochTag = static_cast<std::int32_t>(timeMs);
    block.values.SetSize(U(count));
    for (int i = 0; i < count; ++i) block.values[U(i)] = values[i];
    block.sats = measured;
}

void SetSbfBlockEpoch(MeasBlock& block, std::uint32_t timeMs, const double* sbfValues, const SvSet& measured,
                      const SvSet& kept)
{
    block.epochTag = static_cast<std::int32_t>(timeMs);
    block.sats = kept;
    block.values.SetSize(0);
    // k counts measured satellites rather than kept ones, because sbfValues has an entry for each
    // measured one. With measured {3, 7, 9} and kept {3, 9} the block receives sbfValues[0] and
    // sbfValues[2].
    int k = 0;
    for (int s = 0; s < 128; ++s) {
        if (!measured.Test(U(s))) continue;
        if (kept.Test(U(s)) && block.values.size() < kMaxDesignRows) block.values.Insert(block.values.size(), sbfValues[k]);
        ++k;
    }
}

void CarrierInitialValues(const MeasBlock& block, const double* codeResid, ArenaVector& out)
{
    const int m = block.values.size();
    out.SetSize(U(m));
    // Carrier minus code leaves the ambiguity; the code residual is first brought to L1 cycles
    // like the carrier.
    for (int i = 0; i < m; ++i) out[U(i)] = block.values[U(i)] - codeResid[i] * gnss::kInvLambdaL1;
}

void IonoFreeInitialValues(const MeasBlock& block, const double* carrier2, const double* codeResid,
                           ArenaVector& out)
{
    const int m = block.sats.Count();
    out.SetSize(U(m));
    // FreqRatio rescales second-carrier cycles to L1 cycles before the code is subtracted.
    // carrier2 and codeResid need one entry per member of sats.
    for (int i = 0; i < m; ++i)
        out[U(i)] = FreqRatio(block.sats.NthMember(i)) * carrier2[i] - codeResid[i] * gnss::kInvLambdaL1;
}

void SbfInitialValues(const MeasBlock& block, const double* carrier1Resid, const double* codeResid,
                      const SvSet& eligible, ArenaVector& out)
{
    out.SetSize(0);
    int k = 0;
    for (int s = 0; s < 128; ++s) {
        if (!eligible.Test(U(s))) continue;
        // Two counters run here: k walks the eligible satellites, out.size() the rows of the
        // block. They stay in step only while each satellite of the block is also eligible, since
        // a skipped one would shift the later rows.
        if (block.sats.Test(U(s)) && out.size() < block.values.size())
            out.Insert(out.size(), carrier1Resid[k] - codeResid[k] * gnss::kInvLambdaL1 - block.values[out.size()]);
        ++k;
    }
}

void BuildDesignRows(MeasBlock& block, int n, const RowInputs& in)
{
    FilterRowBlock& r = block.rows;
    const int n1 = block.n1Set.Count();
    const int a = n1 + block.n2Set.Count();
    const int m = block.ionoSet.Count();
    // State order is N1, N2, ionosphere, code drift, pco, troposphere, then four position and
    // clock states; a flag that is off closes the gap. With 5 N1, 4 N2 and 6 ionosphere states and
    // all flags on: a = 9, drift = 15, pco = 16, tropo = 17, pc = 18 to 21.
    const int drift = a + m;
    const int pco = drift + block.codeDriftOn;
    const int tropo = pco + block.pcoOn;
    const int pc = tropo + block.tropoOn;
    const bool code = in.kind == RowKind::CA || in.kind == RowKind::P;

    r.dim = U(n);
    r.rowCount = U(block.sats.Count());
    // These indices are shared by all rows of the block, so they are settled once; only their
    // coefficients vary by satellite.
    r.commonIndex = in.kind == RowKind::P && block.codeDriftOn ? U(drift) : kAbsent;
    r.secondIndex = in.kind != RowKind::Sbf && block.tropoOn && (!code || in.tropoForCode) ? U(tropo) : kAbsent;
    r.thirdIndex = !code && in.kind != RowKind::L1 && block.pcoOn ? U(pco) : kAbsent;
    r.blockStart = in.kind == RowKind::Sbf ? kAbsent : U(pc);

    for (int i = 0; i < r.rowCount; ++i) {
        const int s = block.sats.NthMember(i);
        FilterRowBlock::Row& w = r.row[i];
        // Starting from absent indices and zero coefficients means that a term skipped below drops
        // out of the row.
        w = FilterRowBlock::Row{kAbsent, 0.0, kAbsent, 0.0, kAbsent, 0.0, 0.0, 0.0, {0.0, 0.0, 0.0, 0.0}};
        const bool gln = s >= kFirstGlonassSlot;

        // Ambiguities: own float states, or a held satellite's reference
        // (with the sign of the own term).
        auto ambiguity = [&](const SvSet& floats, const SvSet& fixed, int first, int gpsRef, int glnRef,
                             std::uint16_t& idx, double& coef, double ownCoef, bool held,
                             const double* heldScale) {
            if (floats.Test(U(s))) {
                idx = IndexIn(floats, s, first);
                coef = ownCoef;
            } else if (held && fixed.Test(U(s))) {
                const int ref = gln ? glnRef : gpsRef;
                // Without a reference the index stays absent and the row carries no ambiguity.
                if (ref < 0) return;
                idx = IndexIn(floats, ref, first);
                // A held satellite keeps the sign of its own term but not its size; a scale
                // applies to GLONASS only.
                coef = (ownCoef < 0.0 ? -1.0 : 1.0) * (gln && heldScale ? heldScale[i] : 1.0);
            }
        };
        const KfState* st = in.state;
        const SvSet none{};
        const SvSet& fixed1 = st ? st->fixedL1 : none;
        const SvSet& fixed2 = st ? st->fixedL2 : none;
        switch (in.kind) {
            case RowKind::L1:
                ambiguity(block.n1Set, fixed1, 0, st ? st->refGpsL1 : -1, st ? st->refGlnL1 : -1, w.idx1, w.coef1,
                          1.0, true, in.refScale);
                break;
            case RowKind::L2:
                ambiguity(block.n2Set, fixed2, n1, st ? st->refGpsL2 : -1, st ? st->refGlnL2 : -1, w.idx2, w.coef2,
                          1.0, true, in.refScale);
                break;
            case RowKind::IonoFree:
                ambiguity(block.n1Set, fixed1, 0, -1, -1, w.idx1, w.coef1, 1.0, false, nullptr);
                // The second carrier enters the combination as L1 minus kappa times L2, so N2
                // takes minus kappa.
                ambiguity(block.n2Set, fixed2, n1, -1, -1, w.idx2, w.coef2, -IonoFreeKappa(s), false, nullptr);
                break;
            case RowKind::Sbf:
                // The combination carries both ambiguities: a held one stands
                // on its group's reference like in the single-carrier rows.
                ambiguity(block.n1Set, fixed1, 0, st ? st->refGpsL1 : -1, st ? st->refGlnL1 : -1, w.idx1, w.coef1,
                          1.0, true, in.refScale);
                ambiguity(block.n2Set, fixed2, n1, st ? st->refGpsL2 : -1, st ? st->refGlnL2 : -1, w.idx2, w.coef2,
                          -1.0, true, in.refScale2);
                break;
            default:
                break;
        }

        // Ionosphere.
        double ionoCoef = 0.0;
        // The ionosphere delays code and advances carrier, hence the opposite signs. The SBF row
        // is L1 minus L2: -1 - (-gamma) = gamma - 1, about 0.647 for slots below 64.
        switch (in.kind) {
            case RowKind::CA: ionoCoef = in.ionoForCode ? 1.0 : 0.0; break;
            case RowKind::P: ionoCoef = in.ionoForCode ? IonoGamma(s) : 0.0; break;
            case RowKind::L1: ionoCoef = -1.0; break;
            case RowKind::L2: ionoCoef = -IonoGamma(s); break;
            case RowKind::Sbf: ionoCoef = IonoGamma(s) - 1.0; break;
            case RowKind::IonoFree: break;
        }
        if (ionoCoef != 0.0 && block.ionoSet.Test(U(s))) {
            w.idx3 = IndexIn(block.ionoSet, s, a);
            w.coef3 = ionoCoef;
        }

        if (r.secondIndex != kAbsent) w.secondCoef = in.tropo ? in.tropo[i] : 0.0;
        if (r.thirdIndex != kAbsent) {
            const double sinEl = in.sinElev ? in.sinElev[s] : 0.0;
            // The pco state acts on the second carrier, so in the iono-free row it takes that
            // carrier's factor of minus kappa.
            w.thirdCoef = in.kind == RowKind::IonoFree ? -IonoFreeKappa(s) * sinEl : sinEl;
        }
        if (in.kind == RowKind::IonoFree) {
            for (int k = 0; k < 4; ++k) w.block[k] = in.rows4 ? in.rows4[4 * i + k] : 0.0;
        } else if (in.kind != RowKind::Sbf) {
            // SBF rows keep a zero block and no blockStart: geometry and clock cancel between the
            // two carriers.
            for (int k = 0; k < 3; ++k) w.block[k] = in.los ? in.los[3 * i + k] : 0.0;
            w.block[3] = 1.0;
        }
        assert(EachStateOnce(r, i));
    }
}

double CommonJump(const MeasBlock& block) { return CommonJump(block.values.begin, block.values.size()); }

