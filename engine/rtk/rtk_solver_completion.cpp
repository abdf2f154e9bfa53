// Completion of an RTK epoch after the measurement updates: the baseline
// constraint, the gated ambiguity search, the post-fit statistics, the
// plausibility checks that request resets and the finish of the epoch's
// record; with the filter's snapshot helpers used around them.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filter/ambiguity_search.h"
#include "filter/filter_workspace.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"
#include "foundation/text.h"
#include "rtk/rtk_filter.h"
#include "models/station_models.h"
#include "rtk/rtk_solver.h"
#include "models/solver_settings.h"

namespace {

constexpr double kFixingMaskRad = 0.17453292519943295;  // 10°
// A search this long after the last fix starts its ratio smoothing afresh.
constexpr std::int64_t kSmootherRestartMs = 300000;
constexpr int kSmootherRestartEpochs = 6;
constexpr double kArrowDefaultLength = 0.2;  // m

// Indices of the record's count and result bytes.
constexpr int kSlotL1 = 0;
constexpr int kSlotL2 = 1;
constexpr int kSlotCa = 2;
constexpr int kSlotP = 3;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

void ResetSmoother(ContrastRatioFilter& f)
{
    if (f.Reset(0.0)) TraceLog(ContrastRatioFilter::kResetTrace);
}

int Count(const SvSet& s) { return s.Count(); }

bool Empty(const SvSet& s) { return !s.Any(); }

AmbiguityFixSettings FixSettingsOf(const SolverSettings& s)
{
    AmbiguityFixSettings f;
    f.fixingReliability = s.main.fixingReliability;
    f.minDdToSearch = s.supp.minDdToSearch;
    f.stabilityInterval = s.supp.stabilityInterval;
    f.integersSearched = s.supp.integersSearched;
    f.minDdPartialFix = s.supp.minDdPartialFix;
    f.minTimePartialFix = s.supp.minTimePartialFix;
    f.maxGstPartialFix = s.supp.maxGstPartialFix;
    f.partialFixInflation = s.supp.partialFixInflation;
    f.fixGlonass = s.fixGlonass != 0;
    f.arrowOperation = s.main.arrowOperation == 'Y';
    f.knownLength = s.arrow.length;
    f.knownAngle = s.arrow.tiltDeg;
    // The length tolerance is the length sigma scaled by the Arrow's factor.
    f.lengthToleranceFactor1 = s.arrow.lengthSigma;
    f.lengthToleranceFactor2 = s.arrow.varianceFactor;
    return f;
}

bool DropYoung(void* filter, SvSet* l1, SvSet* l2, int minDd, int minAge)
{
    return static_cast<KalmanFilter*>(filter)->DropYoungAmbiguities(*l1, *l2, minDd, minAge) != 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Filter side

double RtkFilter::FixAmbiguities(const SolverSettings& settings, const SvSet* prefer, const SvSet* l1Questionable,
                                 const SvSet* l2Questionable, const ArenaMatrix* axes, std::uint32_t elapsedMs,
                                 double gst, double* ratio, double* dimension, KfState* tentative)
{
    if (settings.supp.maxGstToSearch < gst) return 0.0;
    FilterWorkspace& w = kalman.Workspace();
    const std::int64_t sinceFix = static_cast<std::int64_t>(lastUpdateMs) - lastFixMs;
    if (std::llabs(sinceFix) > kSmootherRestartMs) {
        ResetSmoother(w.ratioSmoother1);
        ResetSmoother(w.ratioSmoother2);
    }
    if (epochCount > lastFixEpoch && epochCount - lastFixEpoch > kSmootherRestartEpochs) {
        ResetSmoother(w.ratioSmoother1);
        ResetSmoother(w.ratioSmoother2);
    }

    // Ambiguities whose carrier was recently rejected, that sat out this
    // epoch's update or that the screening questioned are not fixed.
    SvSet excludeL1 = kalman.GetRejectedN1();
    SvSet excludeL2 = kalman.GetRejectedN2();
    const SvSet idle1 = kalman.GetIdleN1();
    const SvSet idle2 = kalman.GetIdleN2();
    if (l1Questionable) SvSet::Union(&excludeL1, &excludeL1, l1Questionable);
    if (l2Questionable) SvSet::Union(&excludeL2, &excludeL2, l2Questionable);
    SvSet::Union(&excludeL1, &excludeL1, &idle1);
    SvSet::Union(&excludeL2, &excludeL2, &idle2);

    const bool glonass = epochCount % 2 == 0 && glonassSwitch != 0;
    ContrastRatioFilter* smoother = glonass ? &w.ratioSmoother2 : &w.ratioSmoother1;
    const AmbiguityFixSettings fix = FixSettingsOf(settings);
    SearchFilterLink link;
    link.accumCorrection = &kalman.accumCorrection;
    link.dropYoungAmbiguities = DropYoung;
    link.filter = &kalman;
    const double r = kalman.SearchAndFixAmbiguities(&fix, prefer, &excludeL1, &excludeL2, axes, elapsedMs, gst, ratio,
                                                    dimension, maxIndepAmbDrift, smoother, glonass, tentative, link);
    if (r != 0.0) {
        lastFixMs = lastUpdateMs;
        lastFixEpoch = epochCount;
    }
    return r;
}

int RtkFilter::ApplyKinInitArrow(double length, double sigma, int maxIter, double varFactor,
                                 const ArenaMatrix& localFrame, double tiltDeg)
{
    ArenaVector dx(kMaxFilterStates, U(kalman.P.n), &kalman.Workspace().arena);
    dx.Fill(0.0);
    const int r = kalman.KinInitArrowUpdate(length, sigma, maxIter, varFactor, localFrame, tiltDeg, dx,
                                            josephArrow != 0);
    if (r != 0) kalman.PropagateCorrection(dx, lastUpdateMs);
    return r;
}

int RtkFilter::ApplyPseudoArrow(double bx, double by, double bz, double sx, double sy, double sz, int maxIter,
                                double varFactor)
{
    ArenaVector dx(kMaxFilterStates, U(kalman.P.n), &kalman.Workspace().arena);
    dx.Fill(0.0);
    const int r = kalman.PseudoArrowUpdate(bx, by, bz, sx, sy, sz, maxIter, varFactor, dx, josephArrow != 0);
    if (r != 0) kalman.PropagateCorrection(dx, lastUpdateMs);
    return r;
}

void RtkFilter::ClearMeasBlocks(bool clearAge)
{
    for (MeasBlock* b : {&kalman.caBlock, &kalman.pBlock, &kalman.l1Block, &kalman.l2Block, &kalman.sbfBlock,
                         &kalman.ifBlock})
        b->Forget();
    if (clearAge) {
        kalman.ambAge.SetSize(U(kalman.n1Count + kalman.n2Count));
        kalman.ambAge.Fill(0.0);
    }
}

void RtkFilter::InitAmbInfo(int age)
{
    codeDriftAgeMs = 0.0;
    pcoAgeMs = 0.0;
    const int amb = kalman.n1Count + kalman.n2Count;
    RestartAmbiguityInfo(kalman.ambAge, kalman.ambRejectCount, kalman.ambIdleTime, amb, amb + kalman.ionoCount,
                         static_cast<double>(age));
}

void RtkFilter::SaveAmbInfo(ArenaVector* age, ArenaVector* reject, ArenaVector* idle, double* codeDriftAge,
                            double* pcoAge) const
{
    CopyAmbiguityInfo(*age, *reject, *idle, kalman.ambAge, kalman.ambRejectCount, kalman.ambIdleTime);
    *codeDriftAge = codeDriftAgeMs;
    *pcoAge = pcoAgeMs;
}

void RtkFilter::RestoreAmbInfo(const ArenaVector* age, const ArenaVector* reject, const ArenaVector* idle,
                               const double* codeDriftAge, const double* pcoAge)
{
    CopyAmbiguityInfo(kalman.ambAge, kalman.ambRejectCount, kalman.ambIdleTime, *age, *reject, *idle);
    codeDriftAgeMs = *codeDriftAge;
    pcoAgeMs = *pcoAge;
}

// ---------------------------------------------------------------------------
// Solver side

void RtkSolver::RoverLocalFrame(ArenaMatrix& out) const
{
    out.Resize(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.rows[r][c] = roverState.position.localToEcef[r][c];
}

bool RtkSolver::ApplyArrow(EpochSolution* out)
{
    if (settings.main.arrowOperation == 'Y') {
        ArrowRecord& a = settings.arrow;
        if (a.pseudo != 0) {
            filter.ApplyPseudoArrow(a.baseline[0], a.baseline[1], a.baseline[2], a.baselineSigma[0],
                                    a.baselineSigma[1], a.baselineSigma[2], a.maxIterations, a.varianceFactor);
        } else {
            ArenaMatrix frame(3, 3, 3, 3, &workspace_.arena);
            RoverLocalFrame(frame);
            filter.ApplyKinInitArrow(a.length, a.lengthSigma, a.maxIterations, a.varianceFactor, frame,
                                     static_cast<double>(a.tiltDeg));
            if (a.length == 0.0) a.length = kArrowDefaultLength;
        }
    }
    *out = solution;
    out->timeMs = static_cast<std::uint32_t>(currentMs);
    return true;
}

void RtkSolver::GetSvsAboveMask(SvSet* out) const
{
    for (int i = 0; i < rover.rowCount && i < EpochBlock::kMaxRows; ++i) {
        const EpochSatRow& row = rover.rows[i];
        if (row.slot < 0 || !rover.carrier1Set.Test(U(row.slot))) continue;
        if (row.elevation > kFixingMaskRad) out->Set(U(row.slot));
    }
}

double RtkSolver::ResolveAmbiguities(const EpochSolution& rec, KfState* tentative)
{
    const double gstValue = filter.kalman.PositionSigma3d();
    SvSet prefer;
    prefer.Clear();
    GetSvsAboveMask(&prefer);
    solution.ratio = 0.0;
    solution.searchResult[0] = 0.0;
    solution.searchResult[1] = 0.0;
    if (rec.updateSatellites[kSlotL1] + rec.updateSatellites[kSlotL2] > 0) {
        ArenaMatrix frame(3, 3, 3, 3, &workspace_.arena);
        RoverLocalFrame(frame);
        const std::uint32_t elapsed = ElapsedMs(currentMs, firstEpochMs);
        solution.ratio = filter.FixAmbiguities(settings, &prefer, &l1Questionable, &l2Questionable, &frame, elapsed,
                                               gstValue, &solution.searchResult[0], &solution.searchResult[1],
                                               tentative);
    }
    return solution.ratio;
}

bool RtkSolver::CollectSolution(EpochSolution* out)
{
    const std::int32_t* red = workspace_.epochRedundancy;  // CA, L1, P, second carrier
    filter.kalman.CollectPostfit(red[0], red[2], red[1], red[3], filter.lastUpdateMs, postfit);
    solutionCounter = filter.epochCount;
    const double sigma = filter.kalman.PositionSigma3d();
    filter.ComputeGst(gst, static_cast<std::uint32_t>(red[0]), static_cast<std::uint32_t>(red[2]),
                      static_cast<std::uint32_t>(red[1]), static_cast<std::uint32_t>(red[3]));
    out->groupFit[0] = postfit.l1.rms;
    out->groupFit[1] = postfit.ca.rms;
    out->groupFit[2] = postfit.l2.rms;
    out->groupFit[3] = postfit.p.rms;
    out->positionSigma = sigma;
    solution.positionSigma = sigma;
    return true;
}

bool RtkSolver::CheckPostfit()
{
    const double s = filter.kalman.PositionSigma3d();
    bool result = true;
    if (s > settings.supp.maxRms) {
        TraceLog(("\nToo large RMS: " + text::Fixed(s, 0, 1)).c_str());
        prevSigma3d = s;
        RequestReset(2, 4);
        solution.valid = 0;
        result = false;
    } else if (s - prevSigma3d > settings.supp.maxPositionDegradation) {
        TraceLog(("\nToo large position degradation: " + text::Fixed(s - prevSigma3d, 0, 2)).c_str());
        prevSigma3d = 999.0;
        RequestReset(2, 6);
        solution.valid = 0;
        result = false;
    } else {
        prevSigma3d = s;
    }

    double limit = settings.supp.maxCarrierResidualNorm;
    if (settings.main.ionosphereEstimation != 'Y') {
        const double* b = roverState.baseline;
        const double length = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        limit += (length + gnss::kLambdaL1 * filter.kalman.epochDistance) * (settings.supp.ionoPpmFactor + 3.0) * 1e-6;
    }
    const double r1 = Empty(postfit.l1.sats) ? 0.0 : carr1ResidSmoother.Update(postfit.l1.rms);
    const double r2 = Empty(postfit.l2.sats) ? 0.0 : carr2ResidSmoother.Update(postfit.l2.rms);
    // A result byte counts the satellites the screening removed, or is
    // 254/255 (read as −2/−1) for an empty or abandoned block.
    const int nCa = solution.updateSatellites[kSlotCa] + solution.updateStatus[kSlotCa];
    const int nP = solution.updateSatellites[kSlotP] + solution.updateStatus[kSlotP];

    bool carrierFailed = false;
    if ((Empty(l1Questionable) && r1 > limit && nCa > 4) || (postfit.ca.rms > 1000.0 * limit && nCa > 4)) {
        TraceLog(("\nToo large carrier1 postfit RESID: " + text::Fixed(r1, 0, 3) + " " +
                  text::Fixed(postfit.ca.rms, 0, 6))
                     .c_str());
        ResetSmoother(carr1ResidSmoother);
        carrierFailed = true;
    } else if ((Empty(l2Questionable) && r2 > limit && nCa + nP > 4) ||
               (postfit.p.rms > 1000.0 * limit && nCa + nP > 4)) {
        TraceLog(("\nToo large carrier2 postfit RESID: " + text::Fixed(r2, 0, 3) + " " +
                  text::Fixed(postfit.p.rms, 0, 6))
                     .c_str());
        ResetSmoother(carr2ResidSmoother);
        carrierFailed = true;
    }
    if (carrierFailed) {
        RequestReset(8, 7);
        solution.valid = 0;
        return false;
    }
    return result;
}

bool RtkSolver::FinishEpoch(EpochSolution* out, AuxDataServerBase* services)
{
    KalmanFilter& k = filter.kalman;
    SvSet l1, l2;
    SvSet::Union(&l1, &k.n1Set, &k.fixedL1);
    SvSet::Union(&l2, &k.n2Set, &k.fixedL2);
    solution.l1Ambiguities = static_cast<std::uint8_t>(Count(l1));
    solution.l1BasisKeys = static_cast<std::uint8_t>(k.basis.NumOfL1());
    solution.l2Ambiguities = static_cast<std::uint8_t>(Count(l2));
    solution.l2BasisKeys = static_cast<std::uint8_t>(k.basis.NumOfL2());
    if (solution.ratio > 1.0) TraceLog("\n[Ambiguity fixed]\n");
    UpdatePosition(services);
    solution.solutionType = GetSolutionClass();
    *out = solution;
    if (workspace_.debugOutput != 0) {
        ArenaMatrix frame(3, 3, 3, 3, &workspace_.arena);
        RoverLocalFrame(frame);
        filter.kalman.WriteEstimateLogs(frame, currentMs * 0.001);
    }
    return true;
}
