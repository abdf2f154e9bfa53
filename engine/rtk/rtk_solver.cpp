#include "rtk/rtk_solver.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "filter/filter_workspace.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"
#include "foundation/text.h"
#include "models/engine_options.h"
#include "models/engine_run_settings.h"
#include "models/station_models.h"
#include "services/aux_data_server.h"

namespace {

constexpr std::int64_t kHalfWeekMs = 302400000;
constexpr std::int64_t kWeekMs = 604800000;
constexpr double kHalfMillisecondRange = gnss::kMillisecondRange / 2.0;

FilterWorkspace& ResolveWorkspace(FilterWorkspace* w)
{
    if (!w) w = BoundWorkspace();
    if (!w) ArenaStop("no filter workspace bound to this thread");
    return *w;
}

} // namespace

RtkSolver::RtkSolver(FilterWorkspace* workspace)
    : workspace_(ResolveWorkspace(workspace)),
      waasBias("waasbias.cod", 1.0, &workspace_),
      glnCode1Bias("glnbias1.cod", 1.0, &workspace_),
      glnCode2Bias("glnbias2.cod", 1.0, &workspace_),
      glnCarr1Bias("glnbias1.car", 0.1, true, &workspace_),
      glnCarr2Bias("glnbias2.car", 0.1, false, &workspace_),
      roverState(&filter),
      filter(&workspace_)
{
}

void RtkSolver::ApplySettings(const SolverSettings& engineSettings)
{
    settings = engineSettings;
    const SuppSettings& s = settings.supp;
    SetCodeBiasNoise(s, waasBias, {&glnCode1Bias, &glnCode2Bias});
    for (GlnCarrBiasFilter* f : {&glnCarr1Bias, &glnCarr2Bias}) {
        f->header.steadyVar = 0.01;
        f->header.tau = s.glnCodeCorrelation;
    }
    // The adaptive level chosen during the run survives the copy.
    if (settings.main.kinematicsModel != 0 && kinematicsLevel >= 0) settings.main.kinematicsModel = kinematicsLevel;
    filter.ApplyOptions(settings.main, settings.supp, settings.useClockSteering != 0);
}

std::uint8_t RtkSolver::SetEpoch(const EpochBlock& baseEpoch, const EpochBlock& roverEpoch, bool* flag)
{
    if (pendingReset.type != 0) {
        const ResetRequest r = pendingReset.Take();
        Reset(r.type, r.reason);
    }
    solution.valid = 0;
    if (flag) *flag = false;
    base = baseEpoch;
    rover = roverEpoch;
    currentMs = rover.timeMs;

    if (codeSnapshotMs != -1) {
        std::int64_t dt = std::llabs(static_cast<std::int64_t>(rover.timeMs) - codeSnapshotMs);
        if (dt > kHalfWeekMs) dt = kWeekMs - dt;
        if (dt >= static_cast<std::int64_t>(settings.supp.maxDataHole) * 1000) {
            TraceLog(("\ntoo large prediction interval: " + text::Int(dt, 0) + "\n").c_str());
            Reset(9, 5);
        }
    }
    return roverState.positionAvailable;
}

bool RtkSolver::PredictEpoch(const SvSet& l1Quest, const SvSet& l2Quest, const SvSet& l1SlipWarn,
                             const SvSet& l2SlipWarn, AuxDataServerBase* services)
{
    double pc[4] = {0, 0, 0, 0};
    const std::uint32_t t = static_cast<std::uint32_t>(currentMs);
    if (!filter.TimeUpdate(roverState.position.localToEcef, t, pc, l1Quest, l2Quest, l1SlipWarn, l2SlipWarn))
        return false;
    for (double v : pc)
        if (!std::isfinite(v)) return false;
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += (pc[i] - roverState.baseline[i]) * (pc[i] - roverState.baseline[i]);
    if (d2 >= kMaxBaselineJumpSq) return false;

    // Whole milliseconds of range towards the stored clock; a clock exactly
    // half a millisecond away stays.
    double clock = pc[3];
    const double diff = clock - roverState.clock;
    if (diff > kHalfMillisecondRange)
        clock -= std::ceil((diff - kHalfMillisecondRange) / gnss::kMillisecondRange) * gnss::kMillisecondRange;
    else if (diff < -kHalfMillisecondRange)
        clock += std::ceil((-diff - kHalfMillisecondRange) / gnss::kMillisecondRange) * gnss::kMillisecondRange;

    if (baseStation.source == BaseStation::kSourceUnknown) {
        roverState.Clear();
        return false;
    }
    for (int i = 0; i < 3; ++i) roverState.baseline[i] = pc[i];
    roverState.clock = clock;
    PlaceRover(services);
    return true;
}

void RtkSolver::PlaceRover(AuxDataServerBase* services)
{
    Xyz p{baseStation.position.x, baseStation.position.y, baseStation.position.z};
    p += Xyz{roverState.baseline[0], roverState.baseline[1], roverState.baseline[2]};
    roverState.position.SetEcef(p.x, p.y, p.z);
    if (services) services->SetStationPosition(1, p.x, p.y, p.z);
    roverState.position.valid = 1;
}

void RtkSolver::CorrectMillisecondJumps(const double* residuals, int count)
{
    RepairClockJump(residuals, count, filter.kalman.x, filter.ClockIndex(), roverState.clock, TraceLog);
}

void RtkSolver::UpdatePosition(AuxDataServerBase* services)
{
    double pc[4] = {0, 0, 0, 0};
    filter.GetPosClock(pc);
    bool finite = true;
    for (double v : pc) finite = finite && std::isfinite(v);
    if (!finite) solution.valid = 0;

    auto store = [&] {
        if (baseStation.source == BaseStation::kSourceUnknown) {
            roverState.Clear();
            return;
        }
        for (int i = 0; i < 3; ++i) roverState.baseline[i] = pc[i];
        roverState.clock = pc[3];
        PlaceRover(services);
    };
    if (solution.valid) {
        if (validEpochCount == 0) {
            double d2 = 0.0;
            for (int i = 0; i < 3; ++i) d2 += (pc[i] - roverState.baseline[i]) * (pc[i] - roverState.baseline[i]);
            if (d2 >= kMaxBaselineJumpSq) {
                solution.valid = 0;
                RequestReset(2, 6);
            } else {
                store();
            }
        } else {
            store();
        }
    }

    for (int i = 0; i < 3; ++i) solution.baseline[i] = pc[i];
    solution.clock = pc[3];
    solution.timeMs = static_cast<std::uint32_t>(currentMs);
    solution.groupFit[0] = postfit.l1.rms;
    solution.groupFit[1] = postfit.ca.rms;
    solution.groupFit[2] = postfit.l2.rms;
    solution.groupFit[3] = postfit.p.rms;
    if (solution.valid) {
        solution.runCount = validEpochCount++;
    } else {
        solution.runCount = 0;
        validEpochCount = 0;
    }
    const int p = filter.PosClockIndex();
    double trace = 0.0;
    if (p >= 0 && p + 2 < filter.kalman.P.n)
        for (int i = 0; i < 3; ++i) {
            const auto u = static_cast<std::uint16_t>(p + i);
            trace += filter.kalman.P.Get(u, u);
        }
    solution.positionSigma = std::sqrt(std::fabs(trace)) * gnss::kLambdaL1;
}

int RtkSolver::GetSolutionClass()
{
    SvSet only, half, unresolved;
    only.Clear();
    half.Clear();
    unresolved.Clear();
    filter.kalman.GetUnresolved(&l1Questionable, &l2Questionable, &only, &half, &unresolved);
    // Only satellites with a carrier at this epoch count: the ambiguities the
    // basis still holds for satellites out of view fix nothing here, and
    // would let a position carried by the prediction alone pass for fixed.
    SvSet observed{};
    SvSet::Union(&observed, &rover.carrier1Set, &rover.carrier2Set);
    only = only & observed;
    half = half & observed;
    SvSet questionable, a, b, c, all;
    SvSet::Union(&questionable, &l1Questionable, &l2Questionable);
    SvSet::Union(&b, &only, &half);
    SvSet::Union(&c, &b, &unresolved);
    SvSet::Union(&all, &c, &questionable);
    a = only;
    if (a.Count() >= 4) return 4;
    if (b.Count() >= 4) return 3;
    if (c.Count() >= 4) return 2;
    if (all.Count() >= 4) return 1;
    return 0;
}
