/*
 * Runs the PPP float filter's state changes and measurement updates on storage from one workspace
 * arena. For a block, ComputeInnovation prepares the gain, TestOutlier screens the rows,
 * UpdateJoseph or UpdateSimple commits the correction, and PropagateCorrection carries it into the
 * residuals of that epoch's blocks. An ambiguity state comes and goes together with its list
 * entry, its set bit and its place in ambEpochs, ambRejects and ambAgeMs, so one state index fits
 * them all. ComputePostfit moves the residuals onto another state and takes their RMS.
 */
#include "ppp/kalman_filter_ppp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/constants.h"

namespace {

constexpr const char* kOutlierNames[] = {"code1 outlier",    "carr1 cycle slip", "code2  outlier",
                                         "carr2 cycle slip", "codeIF outlier",   "carrIF cycle slip"};
constexpr const char* kListNames[] = {"N1", "N2", "IF"};
// The L2 wavelength in L1 wavelengths: the GPS carriers are 154 and 120 times one base frequency,
// and 154/120 = 77/60. The GLONASS bands stand at 9 to 7.
constexpr double kL2Scale = 77.0 / 60.0;
constexpr double kGlonassL2Scale = 9.0 / 7.0;
constexpr double kL2Units = 60.0 / 77.0;
// Ambiguity differences beyond this are other integers, not corrections.
constexpr double kMaxAmbiguityDifference = 300.0;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

PppWorkspace* Resolve(PppWorkspace* w) {
    if (!w) w = BoundPppWorkspace();
    if (!w) ArenaStop("no PPP workspace bound to this thread");
    return w;
}

}  // namespace

// The base is built before the members, so it resolves the workspace for itself, and the members
// then take P's arena from it. Members are built in the order the class declares them and
// destroyed in reverse, which suits a last-in, first-out arena; moving a declaration changes that
// order.
KalmanFilterPpp::KalmanFilterPpp(PppWorkspace* workspace)
    : KfStatePpp(&Resolve(workspace)->filter.arena),
      workspace_(Resolve(workspace)),
      S(kMaxDesignRows, 0, P.arena),
      K(kMaxDesignRows, kMaxFilterStates, 0, 0, P.arena),
      workVariances(kMaxDesignRows, 0, P.arena),
      caBlock_(P.arena),
      pBlock_(P.arena),
      codeIfBlock_(P.arena),
      l1Block_(P.arena),
      l2Block_(P.arena),
      carrierIfBlock_(P.arena),
      blocks_{&caBlock_, &pBlock_, &codeIfBlock_, &l1Block_, &l2Block_, &carrierIfBlock_},
      ambEpochs(kMaxFilterStates, 0, P.arena),
      ambRejects(kMaxFilterStates, 0, P.arena),
      ambAgeMs(kMaxFilterStates, kPppPosClockStates, P.arena) {
    std::fill(std::begin(svWeight), std::end(svWeight), 1e-9);
    ambAgeMs.Fill(0.0);
}

// ---------------------------------------------------------------- states

std::uint8_t* KalmanFilterPpp::ResetCounts(int l) const {
    return l == 0 ? workspace_->n1ResetCount : l == 1 ? workspace_->n2ResetCount : workspace_->ifResetCount;
}

int KalmanFilterPpp::RemoveAmbiguity(int l, int slot) {
    const int i = StateIndexOf(l, slot);
    if (i < 0) return 0;
    ListSet(l).Reset(U(slot));
    const int at = RemoveListEntry(i, slot, l);
    // The info vectors must drop the same index the state had, or later ambiguities would read
    // their neighbours' counts and ages.
    if (at >= 0) EraseAmbiguityInfo(ambEpochs, ambRejects, ambAgeMs, at);
    std::uint8_t& count = ResetCounts(l)[slot];
    return ++count;
}

int KalmanFilterPpp::RemoveN1(int slot) { return RemoveAmbiguity(0, slot); }
int KalmanFilterPpp::RemoveN2(int slot) { return RemoveAmbiguity(1, slot); }
int KalmanFilterPpp::RemoveIF(int slot) { return RemoveAmbiguity(2, slot); }

int KalmanFilterPpp::RemoveSvs(const SvSet& a, const SvSet& b) {
    int removed = 0;
    SvSet ab;
    SvSet::Union(&ab, &a, &b);
    // The IF list takes the union, so a satellite in either set loses its IF state too.
    const SvSet* which[3] = {&a, &b, &ab};
    for (int l = 0; l < 3; ++l)
        for (int s = 0; s < 96; ++s)
            if (which[l]->Test(U(s)) && StateIndexOf(l, s) >= 0) {
                RemoveAmbiguity(l, s);
                ++removed;
            }
    return removed;
}

bool KalmanFilterPpp::AmbiguityScale(int slot, int list, double* scale) const {
    const bool glonass = slot >= 64;
    const double s = list == 0 ? 1.0 : glonass ? kGlonassL2Scale : kL2Scale;
    double ratio = 1.0;
    // A GLONASS satellite's carrier frequency depends on its channel, so the scale does too; when
    // the channel is unknown, the output is left untouched.
    if (slot >= 64 && slot <= 94 && !workspace_->filter.glonassChannels.L1Ratio(slot, &ratio)) return false;
    *scale = s * ratio;
    return true;
}

void KalmanFilterPpp::AddAmbiguityStates(const SvSet& observed, const ArenaVector& values, SvSet& owned,
                                         int stateIndex, double variance, int list) {
    if (list < 0 || list > 2) return;
    int valueIndex = 0;
    for (int s = 0; s < 96; ++s) {
        if (!observed.Test(U(s))) continue;
        // The value index advances for owned and refused satellites too, as values has one entry
        // per observed one. With observed {3, 7, 9} and owned {7}, slot 3 takes values[0] at
        // stateIndex + 0 and slot 9 takes values[2] at stateIndex + 2, since 3 and 7 then lie
        // below it.
        const int v = valueIndex++;
        if (owned.Test(U(s))) continue;
        double scale = 1.0;
        if (ListCount(list) >= kMaxListedSatellites || P.n >= kMaxFilterStates || !AmbiguityScale(s, list, &scale)) {
            RefuseState(refusedStates, kListNames[list], s, TraceLogPpp);
            continue;
        }
        // Members of owned below s come first in the list's states.
        int below = 0;
        for (int o = 0; o < s; ++o) below += owned.Test(U(o));
        const int i = stateIndex + below;
        LogBlock('+', static_cast<PppBlockKind>(list), s);
        InsertState(i, variance, v < values.size() ? values[U(v)] : 0.0, scale);
        InsertListSlot(List(list), ListCount(list), s);
        ListSet(list).Set(U(s));
        InsertAmbiguityInfo(ambEpochs, ambRejects, ambAgeMs, i);
        owned.Set(U(s));
    }
}

void KalmanFilterPpp::CountAmbiguityResets(const SvSet& n1, const SvSet& n2, const SvSet& iF) {
    const SvSet* given[3] = {&n1, &n2, &iF};
    for (int l = 0; l < 3; ++l)
        for (int i = 0; i < ListCount(l); ++i)
            if (given[l]->Test(List(l)[i])) ++ResetCounts(l)[List(l)[i]];
    // Every ambiguity gains one epoch here, whether or not it is in the given sets, and NewSet
    // looks for entries still at zero.
    ambEpochs.AddScalar(1.0);
}

void KalmanFilterPpp::InflateAmbiguities() {
    // Only the diagonal grows, so values and covariances stay. A variance of 0.25 becomes 4.25,
    // which takes the deviation from 0.5 to about 2.06 cycles.
    for (int i = 0; i < AmbiguityCount(); ++i) *P.At(U(i), U(i)) += 4.0;
    CountAmbiguityResets(n1Set, n2Set, ifSet);
}

void KalmanFilterPpp::RestartAmbiguityInfo() {
    ::RestartAmbiguityInfo(ambEpochs, ambRejects, ambAgeMs, AmbiguityCount(), AmbiguityCount() + kPppPosClockStates,
                           0.0);
}

int KalmanFilterPpp::Reset(int flags) {
    // The stored residuals were formed against the old state, so the blocks are dropped whatever
    // the flags.
    for (MeasBlockPpp* b : blocks_) b->Forget();
    // Compared as a whole value: 23 (1 + 2 + 4 + 16) is not 31, so it resets position and clock
    // and then removes the ambiguities one by one, counting each, while this branch leaves the
    // reset counters alone.
    if (flags == kPppResetAll) {
        LogBlock('-', PppBlockKind::All, 0);
        posVelocity = clockVelocity = 0;
        n1Count = n2Count = ifCount = 0;
        n1Set.Clear();
        n2Set.Clear();
        ifSet.Clear();
        RestartStates(P, x, scales, &epochCorrection, kPppPosClockStates);
        RestartAmbiguityInfo();
        return 0;
    }
    if (flags == kPppResetSoft) {
        InflateAmbiguities();
        return 0;
    }
    if (flags & kPppResetPosClock) SetPosClock(0.0, 0.0, 0.0, 1e4, 1e4, 1e4, 0.0, 0.0);
    // The flags of the lists are 1 << list; each empties from its end, IF first.
    for (int l = 2; l >= 0; --l)
        if (flags & (1 << l))
            while (ListCount(l) > 0) RemoveAmbiguity(l, List(l)[ListCount(l) - 1]);
    return 0;
}

void KalmanFilterPpp::KeepPositionOnly() {
    KfStatePpp::KeepPositionOnly();
    // The restart sizes the vectors by the ambiguity count, so it has to follow the reduction of
    // the state.
    RestartAmbiguityInfo();
}

bool KalmanFilterPpp::Read(std::FILE* f) {
    if (!KfStatePpp::Read(f)) return false;
    RestartAmbiguityInfo();
    return true;
}

// ---------------------------------------------------------------- update terms

bool KalmanFilterPpp::ComputeInnovation(ArenaVector& variances, ObsRowBlock& rows, ArenaVector& residuals) {
    return Update().PrepareGain(variances, rows, residuals, TraceLogPpp);
}

int KalmanFilterPpp::TestOutlier(ArenaVector& variances, MeasBlockPpp& block, const SvSet& exclusion,
                                 const OutlierTestParams& prm, int type, int* redundancy) {
    // S and K belong to the rows last prepared, so they say nothing about another block.
    if (currentRows != &block.rows) return -1;
    // Positions are geocentric here: no distance term loosens the test.
    const ScreeningStyle style{kOutlierNames, TraceLogPpp, 0.0};
    return Update().TestOutlier(variances, block.sats, exclusion, prm, type, style, redundancy);
}

double KalmanFilterPpp::ComputeRedundancy(int n) const {
    return currentRows ? BlockRedundancy(S, K, *currentRows, n) : 0.0;
}

void KalmanFilterPpp::UpdateJoseph(ArenaVector& dx) { Update().Commit(dx, x, epochCorrection, true, TraceLogPpp); }
void KalmanFilterPpp::UpdateSimple(ArenaVector& dx) { Update().Commit(dx, x, epochCorrection, false, TraceLogPpp); }

void KalmanFilterPpp::PropagateCorrection(const ArenaVector& dx, std::int32_t time) {
    // dx is read in the layout of this moment, so no state may be added or removed between the
    // commit and this call.
    const StateLayout layout = LayoutOf(*this);
    for (PppBlock b : {kPppL1, kPppL2, kPppCarrierIF, kPppCA, kPppP, kPppCodeIF})
        blocks_[b]->RecomputeResiduals(time, layout, dx);
}

void KalmanFilterPpp::ApplyTimeUpdate(const StateTransition& F, const ArenaSymMatrix& Q) {
    F.ApplyToVector(x);
    F.ApplyToCovariance(P);
    // Noise joins after the transition, or F would act on it as well. epochCorrection restarts at
    // zero because x now stands at a new epoch.
    AddProcessNoise(P, Q);
    epochCorrection.Fill(0.0);
}

// ---------------------------------------------------------------- bookkeeping

void KalmanFilterPpp::CountRejects(int l, const SvSet& observed, const SvSet& accepted) {
    CountListRejects(ambRejects, List(l), ListCount(l), ListOffset(l), observed, accepted);
}

SvSet KalmanFilterPpp::RejectedSet(int l) const { return ListNonZero(ambRejects, List(l), ListCount(l), ListOffset(l)); }

void KalmanFilterPpp::ResetAge(int l, const SvSet& accepted) {
    ClearListEntries(ambAgeMs, List(l), ListCount(l), ListOffset(l), accepted);
}

SvSet KalmanFilterPpp::AgedSet(int l) const { return ListNonZero(ambAgeMs, List(l), ListCount(l), ListOffset(l)); }
SvSet KalmanFilterPpp::NewSet(int l) const { return ListZero(ambEpochs, List(l), ListCount(l), ListOffset(l)); }

void KalmanFilterPpp::GetCorrectedAmbiguities(SvSet& n1, SvSet& n2, SvSet& iF) const {
    SvSet* out[3] = {&n1, &n2, &iF};
    for (int l = 0; l < 3; ++l) AddStaleEntries(*out[l], ambAgeMs, ambRejects, List(l), ListCount(l), ListOffset(l));
}

// ---------------------------------------------------------------- post-fit

void KalmanFilterPpp::StorePostfitRms(const int divisors[kPppBlockCount], std::int32_t time,
                                      PostfitRecordPpp& out) const {
    for (int b = 0; b < kPppBlockCount; ++b) {
        const MeasBlockPpp& block = *blocks_[b];
        PostfitSection& g = out.group[b];
        const double units = b == kPppL2 || b == kPppCarrierIF ? gnss::kLambdaL1 * kL2Units : gnss::kLambdaL1;
        // An empty block still writes its section, so no figures of an earlier epoch stay in out.
        if (block.sats.Any())
            g.rms = block.WeightedRms(divisors[b], time, g) * units;
        else
            g.rms = 0.0, g.sats = block.sats;
    }
}

void KalmanFilterPpp::ComputePostfit(const KfStatePpp& o, std::int32_t time, PostfitRecordPpp& out) {
    if (o.x[U(o.ClockIndex())] == 0.0) return;
    const StateLayout layout = LayoutOf(o);
    // d is laid out as o, whose satellites may sit at other indices than in this filter. An
    // ambiguity without a partner here stays 0 and moves no residual.
    ArenaVector d(kMaxFilterStates, U(o.P.n), P.arena);
    d.Fill(0.0);
    for (int l = 0; l < 3; ++l)
        for (int m = 0; m < o.ListSet(l).Count(); ++m) {
            const int s = o.ListSet(l).NthMember(m);
            const int io = o.StateIndexOf(l, s), it = StateIndexOf(l, s);
            if (it < 0) continue;
            const double diff = o.x[U(io)] - x[U(it)];
            // An own value of 12.3 against 12.5 in o gives 0.2; against 512.5 the gap of 500.2 is
            // past 300 and gives 0.
            d[U(io)] = std::fabs(diff) >= kMaxAmbiguityDifference ? 0.0 : diff;
        }
    const int po = o.CommonIndex(), pt = CommonIndex();
    for (int k = 0; k < kPppPosClockStates; ++k) d[U(po + k)] = o.x[U(po + k)] - x[U(pt + k)];
    if (o.posVelocity && posVelocity)
        for (int k = 5; k < 8; ++k) d[U(po + k)] = o.x[U(po + k)] - x[U(pt + k)];
    // The clock velocity is the last state, so each side is indexed from its own P.n.
    if (o.clockVelocity && clockVelocity) d[U(o.P.n - 1)] = o.x[U(o.P.n - 1)] - x[U(P.n - 1)];
    for (PppBlock b : {kPppL1, kPppL2, kPppCarrierIF, kPppCA, kPppP, kPppCodeIF})
        blocks_[b]->RecomputeResiduals(time, layout, d);
    const int none[kPppBlockCount] = {};
    // The loop above changed the blocks' residuals in place, so they now refer to o; a repeated
    // call for the same epoch would subtract the difference again.
    StorePostfitRms(none, time, out);
}
