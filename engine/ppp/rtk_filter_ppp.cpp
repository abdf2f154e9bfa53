/*
 * Carries the PPP Kalman filter from one epoch to the next and maps the option sets onto its
 * settings. TimeUpdate is the centre: it fits the velocity states to the chosen models, drops aged
 * ambiguities, builds the transition and process noise for the elapsed time, and applies them.
 * Steps that change the number of states come before the matrices are sized. A last update time of
 * -1 marks a filter with nothing to predict from, and TimeUpdate does not start it by itself.
 */
#include "ppp/rtk_filter_ppp.h"

#include <cmath>

#include "filter/motion_noise.h"
#include "foundation/constants.h"
#include "models/station_models.h"

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

double Squared(double v) { return v * v; }

}  // namespace

RtkFilterPpp::RtkFilterPpp(PppWorkspace* workspace) : kalman(workspace) {
    // SetDefaults carries these two over instead of giving them values, so their start values have
    // to be set here.
    settings.carrierSkipLimit = 5;
    settings.maxAgeMs = 120000.0;
    SetDefaults();
    Reset(kPppResetAll);
}

void RtkFilterPpp::SetDefaults() {
    const std::int32_t skip = settings.carrierSkipLimit;
    const double age = settings.maxAgeMs;
    const std::uint8_t steering = settings.exactJumps;
    settings = PppFilterSettings{};
    // No defaults of their own: they keep what they hold.
    settings.carrierSkipLimit = skip;
    settings.maxAgeMs = age;
    settings.exactJumps = steering;
}

void RtkFilterPpp::ApplyOptions(const PppFilterOptions& o, bool steering) {
    const MainSettings& m = o.main;
    const SuppSettings& p = o.supp;
    PppFilterSettings& s = settings;
    TakeIsolationTests(p, s.codeTest, s.carrierTest);
    // An index outside the table keeps the model already chosen, because Kinematic() and Clock()
    // use it directly as a row number.
    if (m.kinematicsModel >= 0 && m.kinematicsModel < kKinModelRows) s.kinematicModel = m.kinematicsModel;
    if (m.clockModel >= 0 && m.clockModel < kClockModelRows) s.clockModel = m.clockModel;
    s.carrierSkipLimit = p.maxCarrierSkip;
    // Ambiguity ages are counted in milliseconds: an option of 120 becomes 120000.
    s.maxAgeMs = p.maxAmbiguityAge * 1000.0;
    s.code1Sigma = p.code1Sigma;
    s.code2Sigma = p.code2Sigma;
    s.carrier1Sigma = p.carr1Sigma;
    s.carrier2Sigma = p.carr2Sigma;
    s.troposphereSigma = p.tropoScaleSigma;
    s.tau = p.tropoCorrelation;
    s.sigmaA = p.independentAmbiguityDrift;
    s.sigmaB = p.commonAmbiguityDrift;
    s.sigmaC = p.glnGpsAmbiguityDrift;
    s.josephUpdate = IsYes(p.josephForFilter) ? 1 : 0;
    s.exactJumps = steering ? 1 : 0;
    s.elevationWeighting = IsYes(p.ppmByElevation) ? 1 : 0;
}

// A soft reset keeps the prediction count, and only the full one forgets the last update time,
// after which TimeUpdate returns 0 until a time is set again.
int RtkFilterPpp::Reset(int flags) {
    const int result = kalman.Reset(flags);
    if (flags != kPppResetSoft) kalman.predictionCount = 0;
    if (flags == kPppResetAll) kalman.lastUpdateMs = -1;
    return result;
}

const KinModel& RtkFilterPpp::Kinematic() const {
    return kalman.Workspace().filter.modelTables.KinRow(settings.kinematicModel);
}

const ClockModel& RtkFilterPpp::Clock() const {
    return kalman.Workspace().filter.modelTables.ClockRow(settings.clockModel);
}

// ---------------------------------------------------------------- prediction

void RtkFilterPpp::BuildTransition(const double R[3][3], const KfStatePpp& state, StateTransition& F,
                                   ArenaSymMatrix& Q, double dt, bool estimate, const KinModel& k,
                                   const ClockModel& c) const {
    const double il = gnss::kInvLambdaL1;
    MotionNoise m = NoiseOf(k, c, settings.exactJumps != 0);
    if (estimate) {
        // The adaptive dynamics' north, east and up speeds.
        m.vel[0] = m.acc[1] = Squared(k.reserved[0] * il);
        m.vel[1] = Squared(k.reserved[1] * il);
        m.vel[2] = Squared(k.reserved[2] * il);
    }
    // The motion block has three position velocities when posVelocity is 1 and none when it is 0.
    BuildMotionBlock(R, m, 3 * state.posVelocity, state.clockVelocity, dt, F.dense, Q, state.PosIndex());
}

void RtkFilterPpp::BuildProcessNoise(double dt, StateTransition& F, ArenaSymMatrix& Q, const SvSet& A,
                                     const SvSet& B, const SvSet& C, const SvSet& D) const {
    const KalmanFilterPpp& kf = kalman;
    Q.data.Fill(0.0);
    // The drift sigmas are rates, so their variance grows with the square of the gap: 0.001 over
    // 30 s gives 0.0009.
    const double qa = Squared(dt * settings.sigmaA), qb = Squared(dt * settings.sigmaB),
                 qc = Squared(dt * settings.sigmaC);
    SvSet ab, cd;
    SvSet::Union(&ab, &A, &B);
    SvSet::Union(&cd, &C, &D);
    // Index 2 is the iono-free list; its ambiguity depends on both carriers, so a satellite in
    // either band's set loosens it.
    const SvSet* strong[3] = {&C, &D, &cd};
    const SvSet* moderate[3] = {&A, &B, &ab};
    int first = 0;
    for (int l = 0; l < 3; ++l) {
        for (int i = 0; i < kf.ListCount(l); ++i) {
            const int s = kf.List(l)[i];
            for (int j = 0; j <= i; ++j) {
                // The common drift qb goes on every pair of a list and so cancels between two
                // ambiguities, whose difference gains only 2 qa. A pair with just one slot from 64
                // up gains qc as well, since qc enters only where both slots are in that range.
                double q = qb + (s >= 64 && kf.List(l)[j] >= 64 ? qc : 0.0);
                if (i == j) {
                    q += qa;
                    // Over 30 s this adds a variance of 120, a sigma of about 11; the moderate
                    // case adds a sigma of 0.5 whatever the gap. A slot in both sets takes only
                    // the first.
                    if (strong[l]->Test(U(s))) q += 4.0 * dt;
                    else if (moderate[l]->Test(U(s))) q += 0.25;
                }
                *Q.At(U(first + i), U(first + j)) += q;
            }
        }
        first += kf.ListCount(l);
    }
    // The troposphere scale decays towards the model; without the matching
    // driving noise its variance would collapse with it and the state could
    // never follow a troposphere off the model.
    const double decay = std::exp(-dt / settings.tau);
    F.factors[0] = decay;
    const int common = kf.AmbiguityCount();
    // The state after the last ambiguity is the troposphere scale, skipped when the filter has
    // none. At dt equal to tau, decay squared is 0.135 and the noise 0.865 of the model variance,
    // so a variance already at the model's value stays there.
    if (common < Q.n)
        *Q.At(U(common), U(common)) += Squared(settings.troposphereSigma * gnss::kInvLambdaL1) * (1.0 - decay * decay);
}

// A positive change adds velocity states, a negative one removes them and zero leaves them. This
// alters the size of P, so TimeUpdate calls it before it builds Q.
void RtkFilterPpp::ApplyDynamicModels(const double R[3][3]) {
    ArenaSymMatrix cov(3, 3, kalman.P.arena);
    const VelocityBlockChange v =
        VelocityChanges(Kinematic(), Clock(), kalman.posVelocity, kalman.clockVelocity, R, cov);
    if (v.pos > 0) kalman.AddPosVelocityCov(cov);
    else if (v.pos < 0) kalman.RemovePosVelocity();
    if (v.clock > 0) kalman.AddClockVelocity(v.clockVariance, 0.0);
    else if (v.clock < 0) kalman.RemoveClockVelocity();
}

int RtkFilterPpp::TimeUpdate(const double R[3][3], std::int32_t timeMs, double posClock[4], const SvSet& A,
                             const SvSet& B, const SvSet& C, const SvSet& D, bool estimate) {
    KalmanFilterPpp& kf = kalman;
    ApplyDynamicModels(R);
    // posClock is left untouched here, unlike in the repeated-epoch return below, though both
    // return 0.
    if (kf.lastUpdateMs == -1) {
        kf.epochCorrection.Fill(0.0);
        return 0;
    }
    ++kf.predictionCount;
    const std::int64_t dtMs = ElapsedMs(timeMs, kf.lastUpdateMs);
    // A second call for the same time ages nothing and adds no noise, so the loosening asked for
    // through the four sets is not applied.
    if (dtMs == 0) {
        kf.epochCorrection.Fill(0.0);
        kf.GetPosClock(posClock);
        return 0;
    }
    // Ages grow before the check, so the current gap already counts against the limit.
    kf.ambAgeMs.AddScalar(static_cast<double>(dtMs));
    ValidateAmbiguities();
    SvSet ac, bd, all;
    SvSet::Union(&ac, &A, &C);
    SvSet::Union(&bd, &B, &D);
    SvSet::Union(&all, &ac, &bd);
    // The groups match the noise below: A and C concern N1, B and D concern N2, and any of the
    // four the iono-free list.
    kf.CountAmbiguityResets(ac, bd, all);

    StateTransition F = TransitionOf(kf);
    const double dt = static_cast<double>(dtMs) / 1000.0;
    ArenaSymMatrix Q(kMaxFilterStates, kf.P.n, kf.P.arena);
    // This call zeroes Q before filling it, so it must precede BuildTransition, whose motion noise
    // would otherwise be wiped.
    BuildProcessNoise(dt, F, Q, A, B, C, D);
    BuildTransition(R, kf, F, Q, dt, estimate, Kinematic(), Clock());
    kf.ApplyTimeUpdate(F, Q);
    kf.lastUpdateMs = timeMs;
    kf.GetPosClock(posClock);
    return 1;
}

// An erased entry's place is taken by the next one, which waits for the
// next prediction.  The IF list's lines name it N2.
void RtkFilterPpp::ValidateAmbiguities() {
    KalmanFilterPpp& kf = kalman;
    const AmbiguityAgeing rule{settings.maxAgeMs, settings.MaxRejects(), false, false, TraceLogPpp};
    // Ages and rejects lie in one vector in the order N1, N2, IF: with 8 N1 and 6 N2 entries the
    // first IF entry is at index 14.
    AgeOutList(kf.ifSlots, kf.ifCount, kf.n1Count + kf.n2Count, kf.ambAgeMs, kf.ambRejects, nullptr, "N2", rule,
               [&kf](int s) { kf.RemoveIF(s); });
    AgeOutList(kf.n2Slots, kf.n2Count, kf.n1Count, kf.ambAgeMs, kf.ambRejects, nullptr, "N2", rule,
               [&kf](int s) { kf.RemoveN2(s); });
    AgeOutList(kf.n1Slots, kf.n1Count, 0, kf.ambAgeMs, kf.ambRejects, nullptr, "N1", rule,
               [&kf](int s) { kf.RemoveN1(s); });
}

// ---------------------------------------------------------------- bookkeeping

void RtkFilterPpp::ClearMeasBlocks(bool restartEpochs) {
    if (restartEpochs) {
        // The vector is resized to the present number of ambiguities, which may have changed since
        // it was last filled.
        kalman.ambEpochs.SetSize(U(kalman.AmbiguityCount()));
        kalman.ambEpochs.Fill(0.0);
    }
    for (int b = 0; b < kPppBlockCount; ++b) kalman.Block(static_cast<PppBlock>(b)).Forget();
}

void RtkFilterPpp::InitAmbInfo(double epochs) {
    const int n = kalman.AmbiguityCount();
    RestartAmbiguityInfo(kalman.ambEpochs, kalman.ambRejects, kalman.ambAgeMs, n, n, epochs);
}

void RtkFilterPpp::SaveAmbInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& ages) const {
    CopyAmbiguityInfo(epochs, rejects, ages, kalman.ambEpochs, kalman.ambRejects, kalman.ambAgeMs);
}

// Values are matched by position, so they fit only the ambiguity lists they were saved with.
void RtkFilterPpp::RestoreAmbInfo(const ArenaVector& epochs, const ArenaVector& rejects, const ArenaVector& ages) {
    CopyAmbiguityInfo(kalman.ambEpochs, kalman.ambRejects, kalman.ambAgeMs, epochs, rejects, ages);
}
