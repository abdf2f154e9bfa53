// The epoch solution step of a smoothing pass: the epoch's result of this
// pass is paired with what the pass in the other direction stored for the
// same epoch, the two states are combined, the combined state gets a second
// fixing attempt, and the epoch's compare.bin record is written with the
// status that later passes and the final solutions go by.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/ambiguity_search.h"
#include "foundation/constants.h"
#include "rtk/dgps_processor.h"

namespace {

constexpr double kCutToPositionDistance = 30.0;  // m
constexpr double kFarApartDistance = 300.0;      // m
constexpr double kNoSolutionQuality = 20.0;
constexpr double kWindowForLowThreshold = 240.0;  // s
constexpr int kCodeL1 = 2;                        // update counts: L1 carrier, L2 carrier, L1 code, L2 code
constexpr int kCodeL2 = 3;
constexpr int kGlonassFirstSlot = 64;
constexpr double kL2ToL1Units = 60.0 / 77.0;
// A carrier residual of a fixed solution beyond this holds a wrong integer.
// Carrier noise (0.02 cycles, 4 mm) and multipath keep a right fix's
// residuals within 1.3 cm on a short real baseline at 30 s; one wrong cycle
// leaves up to 19 cm, spread over the satellites by the adjustment: half of
// it, eight times the noise's reach.  The differential atmosphere grows with
// the baseline.
constexpr double kFixedCarrierResidual = 0.10;          // m
constexpr double kFixedCarrierResidualPerMetre = 1e-5;  // m per m of baseline
// A residual this large compares the fix with another arc of the satellite
// (an ambiguity the pass restarted), not with its carrier.
constexpr double kOtherArc = 300.0 * gnss::kLambdaL1;    // m
constexpr int kMostMisfits = 2;

enum Status : int32_t {
    kFixed = 0,
    kFixedNotFinal = 1,
    kNotInitialised = 2,
    kNoCode = 3,
    kFromStored = 4,
    kFarApart = 5,
    kNotConfirmed = 6,
};

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// The solution a turn without a current epoch carries.
EpochSolution EmptySolution()
{
    EpochSolution s;
    s.timeMs = 0xFFFFFFFFu;
    return s;
}

int GpsCount(const SvSet& s) { return PopCount64(s.mask[0].word[0], s.mask[0].word[1]); }
int GlonassCount(const SvSet& s) { return PopCount64(s.mask[1].word[0], s.mask[1].word[1]); }

SvSet UnionOf(const SvSet& a, const SvSet& b)
{
    SvSet out{};
    SvSet::Union(&out, &a, &b);
    return out;
}

// Satellites with an ambiguity (float or fixed) per band.
SvSet L1Ambiguities(const KfState& s) { return UnionOf(s.n1Set, s.fixedL1); }
SvSet L2Ambiguities(const KfState& s) { return UnionOf(s.n2Set, s.fixedL2); }

// Position, clock, covariance and velocity of a state in metres.
struct StatePosition {
    double position[4] = {0, 0, 0, 0};
    double covariance[6] = {};
    double velocity[3] = {0, 0, 0};
    double velocityCov[6] = {};
};

StatePosition PositionOf(const KfState& s)
{
    StatePosition out;
    const int p = s.PositionIndex();
    if (p < 0 || p + 4 > s.x.size() || s.P.n != s.x.size()) return out;
    const double l = gnss::kLambdaL1;
    const double l2 = gnss::kLambdaL1Sq;
    for (int k = 0; k < 4; ++k) out.position[k] = s.x[U(p + k)] * l;
    const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int k = 0; k < 6; ++k) out.covariance[k] = s.P.Get(U(p + pairs[k][0]), U(p + pairs[k][1])) * l2;
    if (s.posVelOn && p + 7 <= s.x.size()) {
        const int v = p + 4;
        for (int k = 0; k < 3; ++k) out.velocity[k] = s.x[U(v + k)] * l;
        const auto sd = [&](int i) { return std::sqrt(std::max(0.0, s.P.Get(U(v + i), U(v + i)))) * l; };
        const auto cov = [&](int i, int j) { return s.P.Get(U(v + i), U(v + j)) * l2; };
        out.velocityCov[0] = sd(0);
        out.velocityCov[1] = cov(0, 1);
        out.velocityCov[2] = cov(0, 2);
        out.velocityCov[3] = sd(1);
        out.velocityCov[4] = cov(1, 2);
        out.velocityCov[5] = sd(2);
    }
    return out;
}

// A fixed position goes with its covariance given the fixed integers: the
// float state's is no measure of it.
void TakeFinalPosition(CompareRecord& r, const StatePosition& p)
{
    std::copy(p.position, p.position + 4, r.afterFix);
    std::copy(p.covariance, p.covariance + 6, r.covariance);
}

double Distance(const EpochSolution& a, const EpochSolution& b)
{
    const double dx = a.baseline[0] - b.baseline[0];
    const double dy = a.baseline[1] - b.baseline[1];
    const double dz = a.baseline[2] - b.baseline[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool UsedNoCode(const EpochSolution& s) { return s.updateSatellites[kCodeL1] == 0 && s.updateSatellites[kCodeL2] == 0; }

int LargestCount(const EpochSolution& s)
{
    return *std::max_element(s.updateSatellites, s.updateSatellites + 4);
}

// What the fixed-count rules look at.
struct FixCounts {
    int a = 0;  // fixed L1, capped by q
    int b = 0;  // fixed L2, capped by r
    int q = 0;  // L1 ambiguity satellites above the mask
    int r = 0;  // L2 ambiguity satellites above the mask
    int dropped = 0;
    int s1 = 0;  // L1 ambiguity satellites of the current solution
    int s2 = 0;  // and of the stored one
    bool replaying = false;
};

// Whether a fix of a state is confirmed by its counts.
bool FixConfirmed(const KfState& s, const FixCounts& c)
{
    const SvSet l2 = L2Ambiguities(s);
    const double ab = c.a + c.b;
    const int others = c.dropped + c.q + c.r;
    if (!l2.Any()) {
        if (c.a >= 4) return true;
        if (c.a + c.b > 5 || (c.a + c.b == 5 && others < 7)) {
            if (!c.replaying && 5.0 / 3.0 * ab > c.s1 && 5.0 / 3.0 * ab > c.s2 && 5.0 / 3.0 * ab > others) return true;
            if (c.replaying && others < 1.5 * ab && 1.5 * ab > c.s1 && 1.5 * ab > c.s2) return true;
        }
        return false;
    }
    if (c.a >= 4 && c.b >= 4) {
        const double nb = c.b;
        if (!c.replaying && 5.0 / 3.0 * nb > c.s1 && 5.0 / 3.0 * nb > c.s2 && 5.0 / 3.0 * nb > c.r) return true;
        if (c.replaying && 1.5 * nb > c.r && 1.5 * nb > c.s1 && 1.5 * nb > c.s2) return true;
    }
    if (GlonassCount(l2) > 0 && GpsCount(s.fixedL1) >= 4 &&
        (GpsCount(s.fixedL2) >= 4 || GlonassCount(s.fixedL2) == GpsCount(l2)))
        return true;
    return false;
}

} // namespace

double DGPSProcessor::SmoothFixThreshold(const KfState& state) const
{
    double t = settings.options.smoothRatioThreshold;
    const int n1 = state.n1Set.Count();
    const int n2 = state.n2Set.Count();
    if (n2 > 0) {
        t += 0.1;
        if (n1 <= 4 && n2 <= 4) t = 1.0;
        return t;
    }
    const GpsTime& start = data_->windowStart;
    const GpsTime& end = data_->windowEnd;
    if (start.IsValid() && end.IsValid() && end - start >= kWindowForLowThreshold) {
        if (n1 < 5) t = 0.3;
    } else {
        t += 0.3;
    }
    return t;
}

// One turn of the step: this pass's record and the one the other direction
// stored for the same time, and the compare record made of them.
struct DGPSProcessor::SmoothingTurn {
    GpsTime t;
    EpochSolution current = EmptySolution();  // empty on a stored-only turn
    EpochSolution stored = EmptySolution();
    bool currentPresent = false;
    bool storedPresent = false;
    bool storedOnly = false;  // the previous pass has an epoch this one lacks
    int32_t status = kFixedNotFinal;
    bool initialised = false;  // the state is not fixed again
    double distance = 0.0;
    double statistic = -1.0;
    int count = 0;
    int fixedL1 = 0;
    int fixedL2 = 0;
    CompareRecord record;
    bool misfit = false;  // the fixed state does not fit the epoch's carriers
};

int DGPSProcessor::ProcessEpochSolution(const RtkEpochOverrides& overrides, const EpochSolution& current, KfState& passState,
                                        const KnownBaselineRecord& reference, int pass, bool gap)
{
    KfState& stored = workspace_->kfInitState1;
    KfState& work = workspace_->kfInitState2;
    SvSet aboveMask{};
    solver_->GetSvsAboveMask(&aboveMask);
    const bool combine = history.savedUpdated && Listed(settings.passes.saveUpdatedState, pass);
    SmoothingTurn turn;
    do {
        turn = PairWithStored(current, stored);
        if (turn.storedPresent && !turn.currentPresent && history.savedUpdated) {
            work.CopyFrom(stored);
            work.ReverseVelocity();
        } else {
            if (turn.storedPresent && !turn.currentPresent) {
                // Without its updated state a stored record stands for nothing.
                turn.storedPresent = false;
                turn.stored = EmptySolution();
            }
            work.CopyFrom(passState);
        }
        CombineWithStored(turn, passState, stored, work, combine);
        StartCompareRecord(turn, work);
        if (turn.initialised)
            CountAmbiguities(turn.record, work, aboveMask);
        else
            FixCombinedState(overrides, turn, stored, work, aboveMask);
        if (SvSet misfits{}; !FixFitsCarriers(turn, work, &misfits)) WithdrawUnfitFix(turn, misfits);
        turn.record.status = SmoothingStatus(turn, work, aboveMask, pass);
        FinishCompareRecord(turn, reference, pass);
        // Epochs filled into gaps have no observations to found a segment on.
        if (!gap) UpdateSolutionSegments(turn.t, turn.record.status, work, stored, turn.initialised);
        UpdateStaticPeriods(pass, turn.current, turn.stored, turn.record);
        switch (DeliverTurn(turn)) {
        case TurnOutput::Done: return turn.storedOnly ? 1 : 0;
        case TurnOutput::NoPlot: continue;
        case TurnOutput::Plot: break;
        }
        RtkSolver& solver = *solver_;
        solver.filter.kalman.ComputePostfit(work, solver.currentMs, solver.postfit);
        WritePlotPoints(turn.t.GetSecOfWeek(), solver.postfit);
    } while (turn.storedOnly);
    return 0;
}

DGPSProcessor::SmoothingTurn DGPSProcessor::PairWithStored(const EpochSolution& current, KfState& stored)
{
    SmoothingTurn turn;
    turn.t = data_->currentTime;
    const auto read = [&](const EpochFileIndex& e, EpochSolution* s) { return ReadStoredEpoch(e, s, &stored); };
    // An entry without a readable record (or state, where states were saved)
    // counts as absent.
    turn.storedPresent = PairStoredEpoch(PairedList(), &turn.t, &turn.stored, &turn.storedOnly, read);
    if (!turn.storedOnly) turn.current = current;
    turn.currentPresent = turn.current.valid != 0;
    return turn;
}

void DGPSProcessor::CombineWithStored(SmoothingTurn& turn, KfState& passState, KfState& stored, KfState& work,
                                      bool combine)
{
    if (!turn.storedPresent || !turn.currentPresent) {
        const bool noCode = (!turn.storedPresent && !turn.currentPresent) ||
                            (turn.storedPresent && UsedNoCode(turn.stored)) ||
                            (turn.currentPresent && UsedNoCode(turn.current));
        turn.status = noCode ? kNoCode : kNotInitialised;
        if (noCode) turn.initialised = true;
        return;
    }
    turn.distance = Distance(turn.current, turn.stored);
    if (turn.distance > kCutToPositionDistance) {
        passState.KeepPositionOnly();
        stored.KeepPositionOnly();
    }
    if (!combine) {
        turn.status = kNotInitialised;
        return;
    }
    turn.status = kFixedNotFinal;
    const int r = initializeState(passState, stored, work, &turn.statistic, &turn.count, &turn.status, &turn.distance,
                                  &turn.fixedL1, &turn.fixedL2, settings.solver.main.fixingStrategy);
    if (r != 0) {
        // The two states did not combine: the epoch keeps its own, which
        // the working copy (partly rebuilt) must take again.
        work.CopyFrom(passState);
        if (data_->direction) work.ReverseVelocity();
        turn.initialised = true;
    }
}

void DGPSProcessor::StartCompareRecord(SmoothingTurn& turn, const KfState& work)
{
    const StatePosition before = PositionOf(work);
    CompareRecord& record = turn.record;
    std::copy(before.position, before.position + 4, record.beforeFix);
    std::copy(before.position, before.position + 4, record.afterFix);
    std::copy(before.covariance, before.covariance + 6, record.covariance);
    std::copy(before.velocity, before.velocity + 3, record.velocity);
    std::copy(before.velocityCov, before.velocityCov + 6, record.velocityCov);
    if (turn.currentPresent && turn.storedPresent)
        record.quality = std::min(turn.current.quality, turn.stored.quality);
    else if (turn.currentPresent)
        record.quality = turn.current.quality;
    else if (turn.storedPresent)
        record.quality = turn.stored.quality;
    else
        record.quality = kNoSolutionQuality;
}

void DGPSProcessor::CountAmbiguities(CompareRecord& record, const KfState& work, const SvSet& aboveMask)
{
    record.fixTest = 0.0;
    record.initValue = 0.0;
    record.storedDistance = 0.0;
    record.initCount = 0;
    record.l1AboveMask = (L1Ambiguities(work) & aboveMask).Count();
    record.l2AboveMask = (L2Ambiguities(work) & aboveMask).Count();
    record.fixedL1 = work.fixedL1.Count();
    record.fixedL2 = work.fixedL2.Count();
}

void DGPSProcessor::FixCombinedState(const RtkEpochOverrides& overrides, SmoothingTurn& turn, KfState& stored,
                                     KfState& work, const SvSet& aboveMask)
{
    // A second fix of the combined state; without a better ratio than the
    // threshold the state goes back to what it was.
    stored.CopyFrom(work);
    const double threshold = SmoothFixThreshold(work);
    const int basisL1 = work.basis.NumOfL1();
    const int basisL2 = work.basis.NumOfL2();
    AmbiguityFixSettings fixSettings;
    fixSettings.fixGlonass = overrides.fixGlonass != 0;
    const bool glonassFixing = solver_->filter.glonassSwitch != 0;
    const SuppSettings& supp = settings.solver.supp;
    double value = 0.0;
    if (turn.status == kFixed) {
        const auto attempt = [&](bool glonass) {
            double ratio = 0.0;
            double dimension = 0.0;
            int newL1 = 0;
            int newL2 = 0;
            int searched = 0;
            return work.TryFixAmbiguities(&fixSettings, &aboveMask, 0, settings.options.fixingReliability, &ratio, &dimension,
                                          supp.independentAmbiguityDrift, threshold, overrides.integersSearched,
                                          overrides.minDdPartialFix, &newL1, &newL2, &searched, glonass);
        };
        value = attempt(glonassFixing);
        if (glonassFixing && !(value > threshold)) {
            work.CopyFrom(stored);
            value = attempt(false);
        }
    }
    CompareRecord& record = turn.record;
    record.fixTest = value;
    if (value > threshold) {
        const int nowL1 = work.basis.NumOfL1();
        const int nowL2 = work.basis.NumOfL2();
        record.newFixedL1 = nowL1 - basisL1;
        record.newFixedL2 = nowL2 - basisL2;
        turn.fixedL1 = nowL1;
        turn.fixedL2 = nowL2;
        TakeFinalPosition(record, PositionOf(work));
    } else {
        work.CopyFrom(stored);
        record.newFixedL1 = 0;
        record.newFixedL2 = 0;
    }
    record.l1AboveMask = (L1Ambiguities(work) & aboveMask).Count();
    record.l2AboveMask = (L2Ambiguities(work) & aboveMask).Count();
    record.fixedL1 = std::min(turn.fixedL1, record.l1AboveMask);
    record.fixedL2 = std::min(turn.fixedL2, record.l2AboveMask);
    record.storedDistance = turn.distance;
    record.initValue = turn.statistic;
    record.initCount = turn.count;
}

// A fixed state must fit this epoch's carriers: a satellite's residual at
// the fixed solution beyond what carrier noise and the baseline's atmosphere
// leave says that one of its integers is wrong, as after a slip that no
// other test saw.  *misfits receives the satellites of such residuals.
bool DGPSProcessor::FixFitsCarriers(const SmoothingTurn& turn, const KfState& work, SvSet* misfits)
{
    if (!turn.currentPresent || turn.storedOnly || (!work.fixedL1.Any() && !work.fixedL2.Any())) return true;
    KalmanFilter& kalman = solver_->filter.kalman;
    const int epochMs = static_cast<int>(solver_->currentMs);
    if (kalman.l1Block.epochTag != epochMs) return true;
    PostfitStats at;
    kalman.PostfitAt(work, epochMs, at);
    const double baseline = std::sqrt(turn.current.baseline[0] * turn.current.baseline[0] +
                                      turn.current.baseline[1] * turn.current.baseline[1] +
                                      turn.current.baseline[2] * turn.current.baseline[2]);
    const double limit = kFixedCarrierResidual + kFixedCarrierResidualPerMetre * baseline;
    // The residuals share the offsets the two states' clocks and common
    // carrier terms leave (the filter cannot tell them apart): each is
    // judged against their median.
    const auto judge = [&](const PostfitSection& s, double metresPerUnit) {
        const int n = std::min<int>(s.sats.Count(), kMaxListedSatellites);
        if (n < 3) return;
        std::vector<double> sorted(s.value, s.value + n);
        std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
        const double common = sorted[static_cast<std::size_t>(n / 2)];
        for (int k = 0; k < n; ++k) {
            const double r = std::fabs(s.value[k] - common) * metresPerUnit;
            // Another arc of the satellite in the filter: no measure of the fix.
            if (r >= kOtherArc) continue;
            if (r > limit) misfits->Set(static_cast<std::uint16_t>(s.sats.NthMember(k)));
        }
    };
    if (at.l1.rms > 0.0) judge(at.l1, gnss::kLambdaL1);
    if (at.l2.rms > 0.0) judge(at.l2, kL2ToL1Units * gnss::kLambdaL1);
    // A wrong integer is one satellite's (or two); most satellites out
    // together say that the two states carry their ambiguities apart (a
    // reset in the pass), which tells nothing of the fix.
    const SvSet judged = UnionOf(at.l1.sats, at.l2.sats);
    if (misfits->Count() > kMostMisfits && 2 * misfits->Count() >= judged.Count()) *misfits = SvSet{};
    return !misfits->Any();
}

// The fix is withdrawn, not held: the epoch goes out as not confirmed, and
// the satellites that do not fit start their ambiguities again in the pass.
void DGPSProcessor::WithdrawUnfitFix(SmoothingTurn& turn, const SvSet& misfits)
{
    turn.misfit = true;
    KalmanFilter& kalman = solver_->filter.kalman;
    for (int s = 0; s < 96; ++s) {
        if (!misfits.Test(static_cast<std::uint16_t>(s))) continue;
        Trace("\n[fix does not fit: " + std::to_string(s) + "]");
        kalman.RemoveN1(s);
        kalman.RemoveN2(s);
    }
}

int32_t DGPSProcessor::SmoothingStatus(const SmoothingTurn& turn, const KfState& work, const SvSet& aboveMask,
                                       int pass)
{
    // The records as the rules see them: an absent one has type 0 and no counts.
    const EpochSolution none = EmptySolution();
    const EpochSolution& cur = turn.currentPresent ? turn.current : none;
    const EpochSolution& sto = turn.storedPresent ? turn.stored : none;
    const CompareRecord& record = turn.record;
    const bool formSegment = settings.options.formSegment;
    int32_t status = turn.status;
    if (formSegment) {
        if (turn.distance > kFarApartDistance) {
            status = kFarApart;
        } else if (status == kFixed) {
            FixCounts c;
            c.a = record.fixedL1;
            c.b = record.fixedL2;
            c.q = record.l1AboveMask;
            c.r = record.l2AboveMask;
            c.dropped = droppedAmbiguityStates;
            c.s1 = cur.l1Ambiguities;
            c.s2 = sto.l1Ambiguities;
            c.replaying = replaying;
            if (!FixConfirmed(work, c)) status = kNotConfirmed;
        }
        if (status == kFixed) {
            // A lone GLONASS satellite of a band has no partner to fix against.
            const int loneL1 = GlonassCount(L1Ambiguities(work) & aboveMask) == 1 ? 1 : 0;
            const int loneL2 = GlonassCount(L2Ambiguities(work) & aboveMask) == 1 ? 1 : 0;
            const int unfixed = droppedAmbiguityStates + (record.l1AboveMask - record.fixedL1) +
                                (record.l2AboveMask - record.fixedL2) - loneL1 - loneL2;
            const int passes = settings.passes.passCount > 0 ? settings.passes.passCount : settings.options.numberOfRuns;
            const bool lastPass = pass + 1 >= passes;
            if (unfixed > 0 && (record.fixedL1 + record.fixedL2 < 7 || !lastPass)) status = kFixedNotFinal;
        }
    }
    const bool fixedType = cur.solutionType == EpochSolution::kSolutionFixed ||
                           sto.solutionType == EpochSolution::kSolutionFixed;
    // A turn that neither pass solved keeps its no-solution mark: the working
    // copy's position is no result of this epoch, and the delivery passes
    // such records over.
    if (!formSegment && (turn.currentPresent || turn.storedPresent)) status = fixedType ? kFixed : kNotConfirmed;
    // Converted for position only: a fixed solution of either pass stands.
    const bool positionOnly = Listed(settings.passes.positionOnly, pass) && Listed(settings.passes.positionOnly, pass - 1);
    if (positionOnly && formSegment && fixedType) status = kFixed;
    if (turn.misfit && (status == kFixed || status == kFixedNotFinal)) status = kNotConfirmed;
    return status;
}

void DGPSProcessor::FinishCompareRecord(SmoothingTurn& turn, const KnownBaselineRecord& reference, int pass)
{
    CompareRecord& record = turn.record;
    const bool positionOnly = Listed(settings.passes.positionOnly, pass) && Listed(settings.passes.positionOnly, pass - 1);
    if (positionOnly) {
        // The ambiguity counts go with the solution that stands.
        const EpochSolution none = EmptySolution();
        const EpochSolution& cur = turn.currentPresent ? turn.current : none;
        const EpochSolution& sto = turn.storedPresent ? turn.stored : none;
        record.l1AboveMask = std::max(cur.l1Ambiguities, sto.l1Ambiguities);
        record.l2AboveMask = std::max(cur.l2Ambiguities, sto.l2Ambiguities);
    }
    record.fixedSum = record.fixedL1 + record.fixedL2;
    record.time = turn.t;
    record.referenceValid = reference.valid ? 1 : 0;
    for (int k = 0; k < 3; ++k) {
        record.reference[k] = reference.vector[k];
        record.reference[3 + k] = reference.sigma[k];
    }
    int largest = 0;
    if (turn.currentPresent) largest = std::max(largest, LargestCount(turn.current));
    if (turn.storedPresent) largest = std::max(largest, LargestCount(turn.stored));
    record.maxSatellites = largest;
}

DGPSProcessor::TurnOutput DGPSProcessor::DeliverTurn(const SmoothingTurn& turn)
{
    const CompareRecord& record = turn.record;
    if (!replaying) {
        WriteCompareRecord(record, turn.current, turn.stored);
        return turn.currentPresent ? TurnOutput::Plot : TurnOutput::NoPlot;
    }
    // Only segments that were not fixed are rewritten.
    if (segmentBook.replayed.state != 0 && (turn.currentPresent || turn.storedPresent) &&
        !WriteCompareRecord(record, turn.current, turn.stored))
        return TurnOutput::Done;
    if (!turn.currentPresent || (record.l1AboveMask == 0 && record.l2AboveMask == 0)) return TurnOutput::NoPlot;
    return TurnOutput::Plot;
}
