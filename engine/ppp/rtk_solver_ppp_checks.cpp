// The PPP epoch's completion: post-fit statistics, the plausibility checks
// with the resets they ask for, the station at the filter's position, and
// the reset dispatcher.

#include <cmath>
#include <cstdint>
#include <string>

#include "foundation/text.h"
#include "ppp/ppp_workspace.h"
#include "ppp/rtk_solver_ppp.h"
#include "services/aux_data_server.h"

namespace {

// The first epoch after a reset may not move the station this far (m²).
constexpr double kMaxStationJumpSq = 1e6;

void ResetSmoother(ContrastRatioFilter& f)
{
    if (f.Reset(0.0)) TraceLogPpp(ContrastRatioFilter::kResetTrace);
}

// The smoothed post-fit RMS of a carrier group; a group without satellites
// leaves its smoother alone and counts as 0.
double Smoothed(ContrastRatioFilter& f, const PostfitSection& g) { return g.sats.Any() ? f.Update(g.rms) : 0.0; }

// Satellites offered to a block: those it used plus its status read as a
// signed byte, so that no data (254) counts −2, a failed inversion (255) −1
// and an isolation result the satellites it removed.
int Offered(const EpochSolutionPpp& s, PppBlock b) { return s.used[b] + static_cast<std::int8_t>(s.status[b]); }

enum SmootherBits : unsigned { kSmoothL1 = 1, kSmoothL2 = 2, kSmoothIF = 4, kSmoothAll = 7 };

struct PppResetKind {
    int type;
    const char* line;
    int flags;
    unsigned smoothers;
    bool clearsStation;  // the station's position is no longer known
    bool restartsCode;   // code, lock and slip memory start again
};

constexpr PppResetKind kResetKinds[] = {
    {2, ": Kalman Filter Ambiguities and Pos/Clock reset", kPppResetN1 | kPppResetN2 | kPppResetPosClock, kSmoothAll,
     true, false},
    {7, ": Whole PPP reset", kPppResetAll, kSmoothAll, true, true},
    {8, ": Kalman Filter Soft reset", kPppResetSoft, kSmoothAll, false, false},
    {9, ": Whole Kalman Filter reset", kPppResetAll, kSmoothAll, true, true},
    {10, ": Kalman Filter L2 reset", kPppResetN2, kSmoothL2, false, false},
    {11, ": Kalman Filter L1&L2 reset", kPppResetN1 | kPppResetN2, kSmoothAll, false, false},
    {12, ": Kalman Filter L1 reset", kPppResetN1, kSmoothL1, false, false},
    {13, ": Kalman Filter IF reset", kPppResetIF, kSmoothIF, false, false},
};

const PppResetKind* FindResetKind(int type)
{
    for (const PppResetKind& k : kResetKinds)
        if (k.type == type) return &k;
    return nullptr;
}

void ResetSmoothers(RtkSolverPpp& s, unsigned which)
{
    if (which & kSmoothL1) ResetSmoother(s.carr1Smoother);
    if (which & kSmoothL2) ResetSmoother(s.carr2Smoother);
    if (which & kSmoothIF) ResetSmoother(s.carrIfSmoother);
}

// A whole PPP reset: the code-bias filters learn their biases again.
void ForgetCodeBiases(RtkSolverPpp& s)
{
    s.sbasBias.header.activeMask = 0;
    for (GlnBiasFilter* f : {&s.glnCode1Bias, &s.glnCode2Bias, &s.glnIfBias}) f->header.activeMask = 0;
}

// The position sigma against its limit and against the previous epoch's:
// the reset a failure asks for (type 0 when it passes).  previous becomes
// the sigma to compare the next epoch with.
ResetRequest JudgeSigma(double s, double& previous, const SuppSettings& supp)
{
    // Written so that a sigma that is not a number fails too.
    if (!(s <= supp.maxRms)) {
        TraceLogPpp(("\nToo large RMS: " + text::Fixed(s, 0, 1)).c_str());
        previous = s;
        return {2, 4};
    }
    if (s - previous > supp.maxPositionDegradation) {
        TraceLogPpp(("\nToo large position degradation: " + text::Fixed(s - previous, 0, 2)).c_str());
        previous = SatBookkeepingPpp::kNoSigma;
        return {2, 6};
    }
    previous = s;
    return {};
}

// One carrier group's test: its smoothed RMS above the limit fails it
// unless a satellite of its bands is phase-questionable, the RMS of its
// code block above a thousand limits fails it in any case; with four code
// measurements or fewer nothing fails.
struct CarrierTest {
    bool questionable;
    double smoothed;
    double codeRms;
    int codeCount;
    ContrastRatioFilter* smoother;
    const char* text;

    bool Fails(double limit) const
    {
        return codeCount > 4 && ((!questionable && smoothed > limit) || codeRms > 1000.0 * limit);
    }
};

bool AllFinite(const double v[4])
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

double DistanceSq(const StationPosition& p, const double xyz[3])
{
    const double d[3] = {p.x - xyz[0], p.y - xyz[1], p.z - xyz[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

} // namespace

bool RtkSolverPpp::CollectSolution(EpochSolutionPpp* out)
{
    filter.kalman.StorePostfitRms(workspace_.blockRedundancy, filter.kalman.lastUpdateMs, postfit);
    solution.positionSigma = filter.kalman.GetPositionSigma();
    if (out != nullptr) {
        out->positionSigma = solution.positionSigma;
        for (int b = 0; b < kPppBlockCount; ++b) out->rms[b] = postfit.group[b].rms;
    }
    return true;
}

bool RtkSolverPpp::CheckPostfit()
{
    const ResetRequest sigmaFailure =
        JudgeSigma(filter.kalman.GetPositionSigma(), bookkeeping.previousSigma, settings.supp);
    if (sigmaFailure.type != 0) {
        pendingReset = sigmaFailure;
        solution.valid = 0;
    }

    const PostfitSection* g = postfit.group;
    const double mL1 = Smoothed(carr1Smoother, g[kPppL1]);
    const double mL2 = Smoothed(carr2Smoother, g[kPppL2]);
    const double mIf = Smoothed(carrIfSmoother, g[kPppCarrierIF]);
    const int nIf = Offered(solution, kPppCodeIF);
    const int nL1 = nIf + Offered(solution, kPppCA);
    const int nL2 = nL1 + Offered(solution, kPppP);
    const CarrierTest tests[] = {
        {l1Questionable.Any() || l2Questionable.Any(), mIf, g[kPppCodeIF].rms, nIf, &carrIfSmoother,
         "\nToo large carrierIF postfit RESID: "},
        {l1Questionable.Any(), mL1, g[kPppCA].rms, nL1, &carr1Smoother, "\nToo large carrier1 postfit RESID: "},
        {l2Questionable.Any(), mL2, g[kPppP].rms, nL2, &carr2Smoother, "\nToo large carrier2 postfit RESID: "},
    };
    for (const CarrierTest& t : tests) {
        if (!t.Fails(settings.supp.maxCarrierResidualNorm)) continue;
        TraceLogPpp((t.text + text::Fixed(t.smoothed, 0, 3) + " " + text::Fixed(t.codeRms, 0, 6)).c_str());
        ResetSmoother(*t.smoother);
        RequestReset(8, 7);
        solution.valid = 0;
        return false;
    }
    return sigmaFailure.type == 0;
}

int RtkSolverPpp::FinishEpoch(EpochSolutionPpp* out, AuxDataServerBase* services)
{
    const SvSet* lists[3] = {&filter.kalman.n1Set, &filter.kalman.n2Set, &filter.kalman.ifSet};
    for (int l = 0; l < 3; ++l) solution.ambiguities[l] = static_cast<std::uint8_t>(lists[l]->Count());
    UpdateStationPosition(services);
    if (out != nullptr) *out = solution;
    return 1;
}

void RtkSolverPpp::UpdateStationPosition(AuxDataServerBase* services)
{
    double pc[4] = {0.0, 0.0, 0.0, 0.0};
    filter.GetPosClock(pc);
    // A broken filter must not carry the station away.
    if (!AllFinite(pc)) solution.valid = 0;
    if (solution.valid != 0) {
        if (consecutiveEpochs == 0 && DistanceSq(station.position, pc) >= kMaxStationJumpSq) {
            solution.valid = 0;
            RequestReset(2, 6);
        } else {
            station.position.SetEcef(pc[0], pc[1], pc[2]);
            if (services != nullptr) services->SetStationPosition(1, pc[0], pc[1], pc[2]);
            station.position.valid = 1;
        }
    }
    solution.timeMs = rover.timeMs;
    for (int i = 0; i < 3; ++i) solution.position[i] = pc[i];
    solution.clock = pc[3];
    for (int b = 0; b < kPppBlockCount; ++b) solution.rms[b] = postfit.group[b].rms;
    solution.positionSigma = filter.kalman.GetPositionSigma();
    if (solution.valid != 0) {
        solution.runCount = consecutiveEpochs++;
    } else {
        solution.runCount = 0;
        consecutiveEpochs = 0;
    }
}

int RtkSolverPpp::Reset(int type, int reason)
{
    elapsedReferenceMs = rover.timeMs;
    solution.resetType = type;
    solution.resetReason = reason;
    bookkeeping.previousSigma = SatBookkeepingPpp::kNoSigma;
    consecutiveEpochs = 0;
    TraceLogPpp(("\nRESET TYPE: " + text::Int(type, 0) + "\n").c_str());

    const PppResetKind* kind = FindResetKind(type);
    if (kind == nullptr) return 0;
    // Whole seconds of the week, as the 32-bit time gives them.
    TraceLogPpp(("\r\n" + text::Int(rover.timeMs / 1000, 0) + kind->line).c_str());
    if (type == 7) ForgetCodeBiases(*this);
    if (kind->clearsStation) station.position.valid = 0;
    if (kind->restartsCode) bookkeeping.Clear();
    ResetSmoothers(*this, kind->smoothers);
    return filter.Reset(kind->flags);
}
