// The engine's screening of an epoch's post-fit residuals, and the turns
// of the filter state between passes and attempts.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "filter/postfit_screening.h"
#include "rtk/dgps_processor.h"

namespace {

constexpr int kFirstGlonassSlot = 64;
constexpr int kLastGlonassSlot = 94;
constexpr double kCodeThreshold = 120.0;
constexpr double kCarrierPerMetre = 1e-5;
constexpr double kCodePerMetre = 1e-4;

bool IsGlonass(int s) { return s >= kFirstGlonassSlot && s <= kLastGlonassSlot; }

} // namespace

int DGPSProcessor::ScreenPostfitResiduals(EpochBlock& epoch, const PostfitStats& residuals, EpochSolution& sol)
{
    double T = nepIni.postfitPhaseThreshold;
    double C = kCodeThreshold;
    if (sol.valid) {
        const double L = std::sqrt(sol.baseline[0] * sol.baseline[0] + sol.baseline[1] * sol.baseline[1] +
                                   sol.baseline[2] * sol.baseline[2]);
        T += kCarrierPerMetre * L;
        C = kCodeThreshold + kCodePerMetre * L;
    }

    RtkSolver& solver = Solver();
    std::uint8_t* l1Counters = Data().SlipCounterTable(RtkDataManager::kRover, 0, 7);
    int rejections = 0;
    const int rows = std::min(epoch.rowCount, EpochBlock::kMaxRows);
    for (int i = 0; i < rows; ++i) {
        EpochSatRow& row = epoch.rows[i];
        const int s = row.slot;
        if (s < 0 || s >= 96) continue;
        const auto u = static_cast<std::uint16_t>(s);
        const double r1 = SectionResidual(residuals.l1, s);
        const double r2 = SectionResidual(residuals.l2, s);
        const double c1 = SectionResidual(residuals.ca, s);
        const double c2 = SectionResidual(residuals.p, s);
        double* stored1 = nullptr;
        double* stored2 = nullptr;
        double d1 = 0.0, d2 = 0.0;
        if (previousResidualsStored) {
            d1 = ChangeSincePrevious(previousL1, s, r1, &stored1);
            d2 = ChangeSincePrevious(previousL2, s, r2, &stored2);
        }

        if (std::fabs(r1) > T || std::fabs(r2) > T || std::fabs(d1) > T || std::fabs(d2) > T) {
            if (!epoch.carrier1Set.Test(u)) continue;
            if ((std::fabs(r1) > T || std::fabs(d1) > T) && !l1Exempt.Test(u)) {
                if (IsGlonass(s)) solver.glnCarr1Bias.AddReject(s);
                ++row.l1Group[kGroupLossOfLockCount];
                IncrementSatCounter(l1Counters, s, true);
                if (std::fabs(d1) > T && stored1 != nullptr) *stored1 = 0.0;
                ++rejections;
            }
            if (!epoch.carrier2Set.Test(u)) continue;
            if ((std::fabs(r2) > T || std::fabs(d2) > T) && !l2Exempt.Test(u)) {
                if (IsGlonass(s)) solver.glnCarr2Bias.AddReject(s);
                ++row.l2Group[kGroupLossOfLockCount];
                IncrementSatCounter(l2CarrierOutliers, s, true);
                if (std::fabs(d2) > T && stored2 != nullptr) *stored2 = 0.0;
                ++rejections;
            }
        }

        if ((std::fabs(c1) > C || std::fabs(c2) > C) && epoch.code1Set.Test(u)) {
            if (std::fabs(c1) > C) {
                if (IsGlonass(s)) solver.glnCode1Bias.AddReject(s);
                epoch.code1Set.Reset(u);
                ++rejections;
            }
            if (epoch.code2Set.Test(u) && std::fabs(c2) > C) {
                if (IsGlonass(s)) solver.glnCode2Bias.AddReject(s);
                epoch.code2Set.Reset(u);
                ++rejections;
            }
        }
    }
    return rejections;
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
