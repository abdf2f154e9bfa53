// The attempts of one PPP epoch: the reprocessing of an epoch whose outliers
// the filter could not isolate, the post-fit handling with its single-point
// cross-check, the snapshot of the last valid epoch they go back to, and the
// screening of the post-fit residuals.

#include <cmath>
#include <cstdint>
#include <string>

#include "input/spp_solver.h"
#include "ppp/ppp_pass_context.h"
#include "ppp/ppp_processor.h"

namespace {

constexpr int kMaxExceptionAttempts = 2;
constexpr int kMaxPostfitAttempts = 4;
constexpr double kNoiseRaise = 3.0;
constexpr double kPoorSigma = 10.0;  // m
constexpr double kCodeThreshold = 120.0;  // m

// The code and carrier blocks the run leans on: C/A and L1 for one band,
// the iono-free ones for two.  Status bytes compare as signed values.
struct LeadBlocks {
    LeadBlocks(const EpochSolutionPpp& s, bool dual)
    {
        const int code = dual ? kPppCodeIF : kPppCA;
        const int carrier = dual ? kPppCarrierIF : kPppL1;
        codeUsed = s.used[code];
        codeStatus = static_cast<std::int8_t>(s.status[code]);
        carrierUsed = s.used[carrier];
        carrierStatus = static_cast<std::int8_t>(s.status[carrier]);
    }
    // Used satellites, or no data at all.
    bool CodeUsable() const { return codeUsed > 0 || codeStatus < -1; }
    bool CarrierUsable() const { return carrierUsed > 0 || carrierStatus < -1; }
    // A code block that lost most of its satellites to outliers.
    bool WeakCode() const { return codeStatus > 1 && codeUsed < 5; }

    int codeUsed, codeStatus, carrierUsed, carrierStatus;
};

} // namespace

bool PPPProcessor::RunAttempt(PassContext& c, EpochOverrides& now, bool measured)
{
    RtkSolverPpp& solver = *solver_;
    const LeadBlocks k(c.status, roverData_.dualPhase);
    if (c.snapshot && c.attempt < kMaxExceptionAttempts && HandleExceptionalEpoch(c, now)) return false;
    if (measured && settings.options.cantIsolateMode == 1 && !(k.CodeUsable() && k.CarrierUsable())) {
        solver.Reset(2, 1);
        Trace("\nno L1 carr measur\n");
    }
    solver.CollectSolution(&c.status);
    if (c.noiseSaved) {
        RestoreNoise(c, now);
        ReapplySettings(now);
    }
    const int p = settings.options.postfitHandlingMode;
    if (p == 0 || c.attempt > kMaxPostfitAttempts) return false;
    const bool supplementary = settings.options.supplementaryData;
    // Code outliers behind a poor solution.
    if (c.snapshot && supplementary && p >= 2 && k.codeStatus != 0 && c.status.positionSigma > kPoorSigma &&
        k.codeUsed + k.codeStatus > 4 && SinglePointRejects(c.epoch)) {
        RestoreSnapshot(c);
        solver.RequestReset(2, 7);
        if (c.attempt == 0) SaveNoise(c, now);
        ++c.attempt;
        return true;
    }
    return RetryAfterPostfit(c, now);
}

bool PPPProcessor::HandleExceptionalEpoch(PassContext& c, EpochOverrides& now)
{
    const LeadBlocks k(c.status, roverData_.dualPhase);
    const int m = settings.options.cantIsolateMode;
    int& model = now.kinematicsModel;
    const bool ordinary = (m == 0 || k.CodeUsable()) && (m <= 1 || k.CarrierUsable()) &&
                          (model == mainKinematicsModel_ || !roverData_.manyStatic ||
                           (k.codeStatus <= 1 && k.carrierStatus <= 1));
    if (ordinary) return false;
    if (model != mainKinematicsModel_ && roverData_.manyStatic) {
        model = mainKinematicsModel_;
    } else {
        ++c.attempt;
        SaveNoise(c, now);
        if ((m < 2 || k.carrierUsed > 0) && !c.postfitOk) {
            EpochOverrides& s = now;
            const double f = std::pow(kNoiseRaise, c.attempt);
            s.code1Sigma = c.savedNoise.code1 * f;
            s.code2Sigma = c.savedNoise.code2 * f;
            if (c.status.used[kPppL1] == 0) {
                s.carr1Sigma = c.savedNoise.carr1 * f;
                s.carr2Sigma = c.savedNoise.carr2 * f;
                s.maxCarrierResidualNorm = c.savedNoise.carrierNorm * f;
            }
        }
    }
    now.changed = true;
    // The epoch keeps the state of the last valid one.
    RestoreSnapshot(c);
    Trace("\nreprocess Epoch\n");
    if (m >= 2 && k.carrierUsed == 0 && k.carrierStatus >= 1) solver_->Reset(11, 1);
    return true;
}

bool PPPProcessor::RetryAfterPostfit(PassContext& c, EpochOverrides& now)
{
    RtkSolverPpp& solver = *solver_;
    const LeadBlocks k(c.status, roverData_.dualPhase);
    const int rejected = ScreenPostfitResiduals(c.epoch, solver.postfit);
    const bool ret = solver.CheckPostfit();
    c.postfitOk = ret;
    if (!c.snapshot || !settings.options.supplementaryData || settings.options.postfitHandlingMode < 2) return false;
    int& model = now.kinematicsModel;
    if (rejected < 1 && ret && (model != 0 || !k.WeakCode())) return false;
    if (!SinglePointRejects(c.epoch)) return false;

    RestoreSnapshot(c);
    if (rejected > 0 && !ret) solver.RequestReset(0, 0);
    const std::string codeLine = "\nreprocess Epoch due to code1 outliers: SkipNum=" +
                                 std::to_string(static_cast<std::int8_t>(c.status.status[kPppCA])) +
                                 " UsedNum=" + std::to_string(c.status.used[kPppCA]) + "\n";
    if (model != 0 && k.WeakCode()) {
        if (ret) solver.RequestReset(2, 7);
        Trace(codeLine);
    }
    if (model != mainKinematicsModel_ && roverData_.manyStatic) {
        model = mainKinematicsModel_;
        now.changed = true;
    }
    if (model == 0 && k.WeakCode()) {
        model = mainKinematicsModel_;
        now.changed = true;
        Trace(codeLine);
    }
    Trace("\nreprocess Epoch due to postfit residuals k=" + std::to_string(rejected) + " ret=" +
          std::to_string(ret ? 1 : 0) + "\n");
    if (c.attempt == 0) {
        SaveNoise(c, now);
        if (!ret) now.changed = true;
    }
    ++c.attempt;
    return true;
}

bool PPPProcessor::SinglePointRejects(const EpochBlock& epoch)
{
    SppSolver spp;
    spp.Reset();
    bool sbas = false;
    spp.LoadEpoch(epoch, &sbas, true);
    spp.Solve(true);
    return spp.rejectMask.any();
}

void PPPProcessor::SaveNoise(PassContext& c, const EpochOverrides& now)
{
    // Saved once until put back: a second save would keep raised values.
    if (c.noiseSaved) return;
    c.savedNoise = KeptSigmas::Of(now);
    c.noiseSaved = true;
}

void PPPProcessor::RestoreNoise(PassContext& c, EpochOverrides& now)
{
    c.savedNoise.PutBack(now);
    c.noiseSaved = false;
}

void PPPProcessor::SaveSnapshot(PassContext& c)
{
    RtkSolverPpp& s = *solver_;
    workspace_->Work(3).CopyFrom(s.filter.kalman);
    s.filter.SaveAmbInfo(c.epochs, c.rejects, c.ages);
    const ActiveSatList& active = workspace_->filter.activeSats;
    for (int i = 0; i < active.count; ++i) {
        const int slot = active.slots[i];
        c.n1ResetCount[slot] = workspace_->n1ResetCount[slot];
        c.n2ResetCount[slot] = workspace_->n2ResetCount[slot];
    }
    c.keptMs = s.rover.timeMs;
    c.consecutiveEpochs = s.consecutiveEpochs;
    CopyBookkeeping(s.bookkeeping, c.bookkeeping);
    CopySlotValues(s.slotValues, c.slotValues);
    SaveBiasFilters();
    c.snapshot = true;
}

void PPPProcessor::RestoreSnapshot(PassContext& c)
{
    RtkSolverPpp& s = *solver_;
    KalmanFilterPpp& kalman = s.filter.kalman;
    kalman.CopyFrom(workspace_->Work(3));
    s.filter.RestoreAmbInfo(c.epochs, c.rejects, c.ages);
    const ActiveSatList& active = workspace_->filter.activeSats;
    for (int i = 0; i < active.count; ++i) {
        const int slot = active.slots[i];
        workspace_->n1ResetCount[slot] = c.n1ResetCount[slot];
        workspace_->n2ResetCount[slot] = c.n2ResetCount[slot];
    }
    s.rover.timeMs = c.keptMs;
    s.consecutiveEpochs = c.consecutiveEpochs;
    kalman.lastUpdateMs = c.keptMs;
    kalman.predictionCount = c.consecutiveEpochs;
    CopyBookkeeping(c.bookkeeping, s.bookkeeping);
    CopySlotValues(c.slotValues, s.slotValues);
    s.filter.ClearMeasBlocks(false);
    RestoreBiasFilters();
}

void PPPProcessor::CopyBookkeeping(const SatBookkeepingPpp& from, SatBookkeepingPpp& to) const
{
    to.codeTimeMs = from.codeTimeMs;
    to.codeSet = from.codeSet;
    for (int i = 0; i < EpochBlock::kMaxRows; ++i) to.codeC1[i] = from.codeC1[i];
    const ActiveSatList& active = workspace_->filter.activeSats;
    for (int i = 0; i < active.count; ++i) {
        const int slot = active.slots[i];
        for (int band = 0; band < 2; ++band) {
            to.lock[band][slot] = from.lock[band][slot];
            to.slip[band][slot] = from.slip[band][slot];
        }
    }
    to.previousSigma = from.previousSigma;
}

void PPPProcessor::CopySlotValues(const SlotValueTablePpp& from, SlotValueTablePpp& to) const
{
    const ActiveSatList& active = workspace_->filter.activeSats;
    for (int i = 0; i < active.count; ++i) {
        const int slot = active.slots[i];
        for (int t = 0; t < 2; ++t) {
            to.values[t][slot][0] = from.values[t][slot][0];
            to.values[t][slot][1] = from.values[t][slot][1];
        }
        to.flag[slot] = from.flag[slot];
    }
}

int PPPProcessor::ScreenPostfitResiduals(EpochBlock& epoch, const PostfitRecordPpp& residuals)
{
    const double T = settings.options.postfitPhaseThreshold;
    const PostfitSection* g = residuals.group;
    // A residual's change is measured against its own ambiguity's: one that
    // began this epoch (a restart, often this screening's own of the epoch
    // before) has nothing to compare with, and the residual of the one it
    // replaced would set off the next restart.
    const KalmanFilterPpp& kf = solver_->filter.kalman;
    const SvSet fresh[2] = {kf.NewSet(0), kf.NewSet(1)};
    const auto previous = [&](PreviousResiduals& p, int list, int s) {
        return previousEpochValid_ && !fresh[list].Test(static_cast<std::uint16_t>(s)) ? &p : nullptr;
    };
    const auto codeOut = [g](int block, int s) { return std::fabs(SectionResidual(g[block], s)) > kCodeThreshold; };
    const auto judge = [&](int s) {
        // The iono-free carrier is not judged here.  Its post-fit residual
        // carries what the products leave (a clock interpolated between
        // 15-minute samples is centimetres off), which no fixed threshold
        // tells from a slip: restarting on it cost a few satellites their
        // ambiguity every few epochs, and the static answer decimetres.  Its
        // slips are the lock flags', the geometry-free check's and the
        // update's own isolation's, which weighs a row by its covariance.
        const CarrierCheck l1 = CheckCarrier(g[kPppL1], previous(previousL1_, 0, s), s, T);
        const CarrierCheck l2 = CheckCarrier(g[kPppL2], previous(previousL2_, 1, s), s, T);
        PostfitVerdict v;
        // The iono-free code is formed from both bands: its outlier is one on
        // each.
        v.carrierOut[0] = l1.out;
        v.carrierOut[1] = l2.out;
        v.forget[0][0] = l1.forget;
        v.forget[1][0] = l2.forget;
        const bool codeIf = codeOut(kPppCodeIF, s);
        v.codeOut[0] = codeOut(kPppCA, s) || codeIf;
        v.codeOut[1] = codeOut(kPppP, s) || codeIf;
        return v;
    };
    RtkSolverPpp& solver = *solver_;
    // A rejected GLONASS code counts against its own bias, in the live filter
    // and in the snapshot's copy; the iono-free one goes with the L1 code.
    const auto reject = [&](GlnBiasFilter& live, GlnBiasFilter BiasCopies::*copy, int s) {
        live.AddReject(s);
        if (biasCopies_) ((*biasCopies_).*copy).AddReject(s);
    };
    const auto glonass = [&](PostfitSignal signal, int s) {
        if (signal == PostfitSignal::kCode1 && codeOut(kPppCodeIF, s)) reject(solver.glnIfBias, &BiasCopies::codeIf, s);
        if (signal == PostfitSignal::kCode1 && codeOut(kPppCA, s)) reject(solver.glnCode1Bias, &BiasCopies::code1, s);
        if (signal == PostfitSignal::kCode2 && codeOut(kPppP, s)) reject(solver.glnCode2Bias, &BiasCopies::code2, s);
    };
    std::uint8_t* const counters[2] = {data_->slipCounters[0][0], l2CarrierOutliers_};
    return ScreenPostfitRows(epoch, counters, judge, glonass);
}
