// The engine's screening of an epoch's post-fit residuals, and the turns
// of the filter state between passes and attempts.

#include <cmath>
#include <cstdint>

#include "models/postfit_screening.h"
#include "rtk/dgps_processor.h"

namespace {

constexpr double kCodeThreshold = 120.0;
constexpr double kCarrierPerMetre = 1e-5;
constexpr double kCodePerMetre = 1e-4;

} // namespace

int DGPSProcessor::ScreenPostfitResiduals(EpochBlock& epoch, const PostfitStats& residuals, EpochSolution& sol)
{
    double T = settings.options.postfitPhaseThreshold;
    double C = kCodeThreshold;
    if (sol.valid) {
        const double L = std::sqrt(sol.baseline[0] * sol.baseline[0] + sol.baseline[1] * sol.baseline[1] +
                                   sol.baseline[2] * sol.baseline[2]);
        T += kCarrierPerMetre * L;
        C = kCodeThreshold + kCodePerMetre * L;
    }
    // A residual's change is measured against its own ambiguity's: one that
    // began this epoch (a restart, often this screening's own of the epoch
    // before) has nothing to compare with.
    const KalmanFilter& kalman = Solver().filter.kalman;
    const SvSet fresh[2] = {kalman.GetNewN1(), kalman.GetNewN2()};
    const auto previous = [&](PreviousResiduals& p, int band, std::uint16_t u) {
        return previousResidualsStored && !fresh[band].Test(u) ? &p : nullptr;
    };
    // A band exempt from screening still takes part in the outlier test that
    // decides whether the satellite is screened at all.
    const auto judge = [&](int s) {
        const auto u = static_cast<std::uint16_t>(s);
        const CarrierCheck l1 = CheckCarrier(residuals.l1, previous(previousL1, 0, u), s, T);
        const CarrierCheck l2 = CheckCarrier(residuals.l2, previous(previousL2, 1, u), s, T);
        PostfitVerdict v;
        v.carrierOut[0] = l1.out;
        v.carrierOut[1] = l2.out;
        v.carrierExempt[0] = l1Exempt.Test(u);
        v.carrierExempt[1] = l2Exempt.Test(u);
        v.forget[0][0] = l1.forget;
        v.forget[1][0] = l2.forget;
        v.codeOut[0] = std::fabs(SectionResidual(residuals.ca, s)) > C;
        v.codeOut[1] = std::fabs(SectionResidual(residuals.p, s)) > C;
        return v;
    };
    RtkSolver& solver = Solver();
    const auto glonass = [&solver](PostfitSignal signal, int s) {
        switch (signal) {
        case PostfitSignal::kCarrier1: solver.glnCarr1Bias.AddReject(s); break;
        case PostfitSignal::kCarrier2: solver.glnCarr2Bias.AddReject(s); break;
        case PostfitSignal::kCode1: solver.glnCode1Bias.AddReject(s); break;
        case PostfitSignal::kCode2: solver.glnCode2Bias.AddReject(s); break;
        }
    };
    std::uint8_t* const counters[2] = {Data().SlipCounterTable(RtkDataManager::kRover, 0, 7), l2CarrierOutliers};
    return ScreenPostfitRows(epoch, counters, judge, glonass);
}

void DGPSProcessor::ReverseFilterVelocity() { Solver().filter.kalman.ReverseVelocity(); }

void DGPSProcessor::RestoreFilterState(KfState& saved)
{
    if (Data().direction) saved.ReverseVelocity();
    saved.SyncBasisRefs();
    KalmanFilter& kalman = Solver().filter.kalman;
    kalman.CopyFrom(saved);
    kalman.accumCorrection.SetSize(static_cast<std::uint16_t>(saved.P.n));
    Solver().filter.InitAmbInfo(0);
    l1Exempt = SvSet{};
    l2Exempt = SvSet{};
    previousResidualsStored = false;
    previousResidualsCounter = 0;
}
