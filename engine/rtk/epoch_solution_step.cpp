// The epoch solution step of a smoothing pass: the epoch's result of this
// pass is paired with what the pass in the other direction stored for the
// same epoch, the two states are combined, the combined state gets a second
// fixing attempt, and the epoch's compare.bin record is written with the
// status that later passes and the final solutions go by.

#include <algorithm>
#include <cmath>
#include <cstdint>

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

bool TestPass(const SvBits& list, int pass) { return pass >= 0 && static_cast<std::size_t>(pass) < list.size() && list.test(static_cast<std::size_t>(pass)); }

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

void TakeFinalPosition(CompareRecord& r, const StatePosition& p)
{
    std::copy(p.position, p.position + 4, r.afterFix);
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
    double t = nepIni.smoothRatioThreshold;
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

int DGPSProcessor::ProcessEpochSolution(const EpochOverrides& overrides, const EpochSolution& current, KfState& passState,
                                        const KnownBaselineRecord& reference, int pass, bool gap)
{
    KfState& stored = workspace_->kfInitState1;
    KfState& work = workspace_->kfInitState2;
    RtkSolver& solver = *solver_;
    SvSet aboveMask{};
    solver.GetSvsAboveMask(&aboveMask);

    const bool backward = data_->direction;
    EpochIndexList& previous = backward ? forwardList : backwardList;
    const int passes = settings.passes.passCount > 0 ? settings.passes.passCount : nepIni.numberOfRuns;
    const bool lastPass = pass + 1 >= passes;
    const bool formSegment = nepIni.formSegment == 'Y';
    const bool positionOnly = TestPass(nepIni.positionOnly, pass) && TestPass(nepIni.positionOnly, pass - 1);
    const bool combine = previousPassSavedUpdated && TestPass(nepIni.saveUpdatedState, pass);

    AmbiguityFixSettings fixSettings;
    fixSettings.fixGlonass = overrides.fixGlonass != 0;
    const bool glonassFixing = solver.filter.glonassSwitch != 0;

    bool storedOnlyTurn = false;
    do {
        // Pairing: the previous pass's entries are walked from its earliest
        // epoch on, so an entry earlier than this epoch is one this pass lacks.
        storedOnlyTurn = false;
        GpsTime t = data_->currentTime;
        EpochSolution storedSolution = EmptySolution();
        bool storedPresent = false;
        const int at = previous.readPosition;
        if (previous.Count() > 0 && at >= previous.lowerBound && at >= 0 && at < previous.Count() &&
            !(previous.entries[static_cast<std::size_t>(at)].time > t)) {
            const EpochFileIndex entry = previous.entries[static_cast<std::size_t>(at)];
            // An entry without a readable record (or state, where states
            // were saved) counts as absent.
            storedPresent = ReadStoredEpoch(entry, &storedSolution, &stored) && storedSolution.valid != 0;
            if (entry.time < t) {
                storedOnlyTurn = true;
                t = entry.time;
            }
            previous.readPosition = at - 1;
        }
        const EpochSolution turnCurrent = storedOnlyTurn ? EmptySolution() : current;
        const bool currentPresent = turnCurrent.valid != 0;

        // Working copy.
        if (storedPresent && !currentPresent) {
            if (previousPassSavedUpdated) {
                work.CopyFrom(stored);
                work.ReverseVelocity();
            } else {
                storedPresent = false;
                storedSolution = EmptySolution();
                work.CopyFrom(passState);
            }
        } else {
            work.CopyFrom(passState);
        }

        // The records as the rules see them: an absent one has type 0 and no counts.
        const EpochSolution none = EmptySolution();
        const EpochSolution& cur = currentPresent ? turnCurrent : none;
        const EpochSolution& sto = storedPresent ? storedSolution : none;

        int32_t status = kFixedNotFinal;
        bool initialised = false;
        double distance = 0.0;
        double statistic = -1.0;
        int count = 0;
        int fixedL1 = 0;
        int fixedL2 = 0;
        if (storedPresent && currentPresent) {
            distance = Distance(turnCurrent, storedSolution);
            if (distance > kCutToPositionDistance) {
                passState.KeepPositionOnly();
                stored.KeepPositionOnly();
            }
            if (combine) {
                status = kFixedNotFinal;
                const int r = initializeState(passState, stored, work, &statistic, &count, &status, &distance, &fixedL1,
                                              &fixedL2, settings.solver.main.fixingStrategy);
                if (r != 0) {
                    // The two states did not combine: the epoch keeps its own,
                    // which the working copy (partly rebuilt) must take again.
                    work.CopyFrom(passState);
                    if (backward) work.ReverseVelocity();
                    initialised = true;
                }
            } else {
                status = kNotInitialised;
            }
        } else {
            const bool noCode = (!storedPresent && !currentPresent) || (storedPresent && UsedNoCode(storedSolution)) ||
                                (currentPresent && UsedNoCode(turnCurrent));
            status = noCode ? kNoCode : kNotInitialised;
            if (noCode) initialised = true;
        }

        // Position of the working copy.
        const StatePosition before = PositionOf(work);
        CompareRecord record;
        std::copy(before.position, before.position + 4, record.beforeFix);
        std::copy(before.position, before.position + 4, record.afterFix);
        std::copy(before.covariance, before.covariance + 6, record.covariance);
        std::copy(before.velocity, before.velocity + 3, record.velocity);
        std::copy(before.velocityCov, before.velocityCov + 6, record.velocityCov);
        if (currentPresent && storedPresent)
            record.quality = std::min(turnCurrent.quality, storedSolution.quality);
        else if (currentPresent)
            record.quality = turnCurrent.quality;
        else if (storedPresent)
            record.quality = storedSolution.quality;
        else
            record.quality = kNoSolutionQuality;

        const auto aboveMaskCounts = [&] {
            record.l1AboveMask = (L1Ambiguities(work) & aboveMask).Count();
            record.l2AboveMask = (L2Ambiguities(work) & aboveMask).Count();
        };
        if (initialised) {
            record.fixTest = 0.0;
            record.initValue = 0.0;
            record.storedDistance = 0.0;
            record.initCount = 0;
            aboveMaskCounts();
            record.fixedL1 = work.fixedL1.Count();
            record.fixedL2 = work.fixedL2.Count();
        } else {
            stored.CopyFrom(work);
            const double threshold = SmoothFixThreshold(work);
            const int basisL1 = work.basis.NumOfL1();
            const int basisL2 = work.basis.NumOfL2();
            double value = 0.0;
            if (status == kFixed) {
                const auto attempt = [&](bool glonass) {
                    double ratio = 0.0;
                    double dimension = 0.0;
                    int newL1 = 0;
                    int newL2 = 0;
                    int searched = 0;
                    return work.TryFixAmbiguities(&fixSettings, &aboveMask, 0, nepIni.fixingReliability, &ratio,
                                                  &dimension, settings.solver.supp.independentAmbiguityDrift, threshold,
                                                  overrides.integersSearched, overrides.minDdPartialFix, &newL1,
                                                  &newL2, &searched, glonass);
                };
                value = attempt(glonassFixing);
                if (glonassFixing && !(value > threshold)) {
                    work.CopyFrom(stored);
                    value = attempt(false);
                }
            }
            record.fixTest = value;
            if (value > threshold) {
                const int nowL1 = work.basis.NumOfL1();
                const int nowL2 = work.basis.NumOfL2();
                record.newFixedL1 = nowL1 - basisL1;
                record.newFixedL2 = nowL2 - basisL2;
                fixedL1 = nowL1;
                fixedL2 = nowL2;
                TakeFinalPosition(record, PositionOf(work));
            } else {
                work.CopyFrom(stored);
                record.newFixedL1 = 0;
                record.newFixedL2 = 0;
            }
            aboveMaskCounts();
            record.fixedL1 = std::min(fixedL1, record.l1AboveMask);
            record.fixedL2 = std::min(fixedL2, record.l2AboveMask);
            record.storedDistance = distance;
            record.initValue = statistic;
            record.initCount = count;
        }

        // Status.
        if (formSegment) {
            if (distance > kFarApartDistance) {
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
                if (unfixed > 0 && (record.fixedL1 + record.fixedL2 < 7 || !lastPass)) status = kFixedNotFinal;
            }
        }
        const bool fixedType = cur.solutionType == EpochSolution::kSolutionFixed ||
                               sto.solutionType == EpochSolution::kSolutionFixed;
        // A turn that neither pass solved keeps its no-solution mark: the
        // working copy's position is no result of this epoch, and the
        // delivery passes such records over.
        if (!formSegment && (currentPresent || storedPresent)) status = fixedType ? kFixed : kNotConfirmed;
        if (positionOnly) {
            // Converted for position only: a fixed solution of either pass
            // stands, and its ambiguity counts with it.
            if (formSegment && fixedType) status = kFixed;
            record.l1AboveMask = std::max(cur.l1Ambiguities, sto.l1Ambiguities);
            record.l2AboveMask = std::max(cur.l2Ambiguities, sto.l2Ambiguities);
        }
        record.status = status;
        record.fixedSum = record.fixedL1 + record.fixedL2;

        record.time = t;
        record.referenceValid = reference.valid ? 1 : 0;
        for (int k = 0; k < 3; ++k) {
            record.reference[k] = reference.vector[k];
            record.reference[3 + k] = reference.sigma[k];
        }
        int largest = 0;
        if (currentPresent) largest = std::max(largest, LargestCount(turnCurrent));
        if (storedPresent) largest = std::max(largest, LargestCount(storedSolution));
        record.maxSatellites = largest;

        // Epochs filled into gaps have no observations to found a segment on.
        if (!gap) UpdateSolutionSegments(t, status, work, stored, initialised);
        UpdateStaticPeriods(pass, turnCurrent, storedSolution, record);

        // Output.
        if (!replaying) {
            WriteCompareRecord(record, turnCurrent, storedSolution);
            if (!currentPresent) continue;
        } else {
            // Only segments that were not fixed are rewritten.
            if (segmentBook.replayed.state != 0 && (currentPresent || storedPresent)) {
                while (compareList.readPosition < compareList.Count() &&
                       compareList.entries[static_cast<std::size_t>(compareList.readPosition)].time < t)
                    ++compareList.readPosition;
                if (compareList.readPosition >= compareList.Count() ||
                    compareList.entries[static_cast<std::size_t>(compareList.readPosition)].time > t)
                    return storedOnlyTurn ? 1 : 0;
                WriteCompareRecord(record, turnCurrent, storedSolution);
            }
            if (!currentPresent || (record.l1AboveMask == 0 && record.l2AboveMask == 0)) continue;
        }
        solver.filter.kalman.ComputePostfit(work, solver.currentMs, solver.postfit);
        WritePlotPoints(t.GetSecOfWeek(), solver.postfit);
    } while (storedOnlyTurn);
    return 0;
}
