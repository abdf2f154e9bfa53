/*
 * Configures the RTK Kalman filter and carries its state from one epoch to the next. Settings are
 * copied into members that TimeUpdate later reads; it adds or removes velocity states, drops
 * states that have grown too old, builds the transition F and the noise Q, and lets the filter
 * predict. The code relies on one state order: L1 ambiguities, L2 ambiguities, ionosphere, code
 * drift, phase centre offset, troposphere, then the position and clock block. Optional states
 * shift all that follow, so an index must be taken after the last removal.
 */
#include "rtk/rtk_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "filter/filter_workspace.h"
#include "filter/motion_models.h"
#include "filter/motion_noise.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"
#include "models/engine_options.h"

namespace {

constexpr std::int64_t kWeekMs = 604800000;
constexpr std::int64_t kHalfWeekMs = 302400000;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// An explicit workspace wins over the one bound to the thread. The filter cannot be built without
// either, hence the stop.
FilterWorkspace* Resolve(FilterWorkspace* w)
{
    if (!w) w = BoundWorkspace();
    if (!w) ArenaStop("no filter workspace bound to this thread");
    return w;
}

std::int32_t YesNo(char c) { return c == 'Y' || c == 'y' ? 1 : 0; }

} // namespace

// ---------------------------------------------------------------- options

RtkFilter::RtkFilter(FilterWorkspace* workspace) : kalman(Resolve(workspace))
{
    // These limits are set here and not in SetDefaults, so calling SetDefaults alone later does
    // not bring them back.
    maxCarrierSkip = 5;
    maxAmbAgeMs = maxIonoAgeMs = 120000.0;
    maxCodeDriftAgeMs = 1000000.0;
    SetDefaults();
    Reset(ResetAll);
}

void RtkFilter::SetDefaults()
{
    kinematicModel = 3;
    clockModel = 3;
    kalman.basis.SetStrategy(1);
    estimateCodeDrift = 1;
    estimateIono = 1;
    estimateTropo = 0;
    ionoForCode = 1;
    tropoForCode = 1;
    ppmByElevation = 1;
    estimatePco = 0;
    ionoPpm = 1.5;
    ionoCorrTime = 200.0;
    code1Sigma = code2Sigma = 1.0;
    carr1Sigma = carr2Sigma = 0.02;
    codeDriftRms = 1.0;
    maxCodeDriftRate = 0.001;
    maxPcoRate = 1e-5;
    pcoRms = 0.03;
    tropoSigma = 1.0;
    tropoCorrTime = 600.0;
    maxIndepAmbDrift = 1e-5;
    maxCommonAmbDrift = 0.001;
    maxGlnGpsAmbDrift = 1e-5;
    outlierTest = {1, 3, 2.0, 0};
    slipTest = {1, 3, 2.0, 1};
    josephUpdate = 1;
    josephArrow = 1;
}

void RtkFilter::ApplyOptions(const MainSettings& main, const SuppSettings& supp, bool steering)
{
    // A model number outside its table is ignored and the current model stays, since Kinematic and
    // Clock use the number directly as a row index.
    if (main.kinematicsModel >= 0 && main.kinematicsModel < kKinModelRows) kinematicModel = main.kinematicsModel;
    if (main.clockModel >= 0 && main.clockModel < kClockModelRows) clockModel = main.clockModel;
    kalman.basis.SetStrategy(main.fixingStrategy);
    estimateCodeDrift = YesNo(main.interBandCodeBias);
    estimateIono = YesNo(main.ionosphereEstimation);
    estimateTropo = YesNo(main.troposphereEstimation);
    estimatePco = YesNo(main.antennaOffsetEstimation);

    maxCarrierSkip = supp.maxCarrierSkip;
    // Ages arrive in seconds and are kept in milliseconds, the unit TimeUpdate counts in: 120
    // becomes 120000.
    maxAmbAgeMs = supp.maxAmbiguityAge * 1000.0;
    maxIonoAgeMs = supp.maxIonosphereAge * 1000.0;
    maxCodeDriftAgeMs = supp.maxCodeBiasAge * 1000.0;
    maxPcoAgeMs = supp.antennaMaxAge * 1000.0;
    ionoForCode = YesNo(supp.ionoForCode);
    tropoForCode = YesNo(supp.tropoForCode);
    ionoPpm = supp.ionoPpmFactor;
    ppmByElevation = YesNo(supp.ppmByElevation);
    ionoCorrTime = supp.ionoCorrelation;
    code1Sigma = supp.code1Sigma;
    code2Sigma = supp.code2Sigma;
    carr1Sigma = supp.carr1Sigma;
    carr2Sigma = supp.carr2Sigma;
    codeDriftRms = supp.interBandBiasRms;
    maxCodeDriftRate = supp.interBandBiasDrift;
    maxPcoRate = supp.antennaMaxDrift;
    pcoRms = supp.antennaOffsetRms;
    tropoSigma = supp.tropoScaleSigma;
    tropoCorrTime = supp.tropoCorrelation;
    maxIndepAmbDrift = supp.independentAmbiguityDrift;
    maxCommonAmbDrift = supp.commonAmbiguityDrift;
    maxGlnGpsAmbDrift = supp.glnGpsAmbiguityDrift;
    josephUpdate = static_cast<std::uint8_t>(YesNo(supp.josephForFilter));
    josephArrow = static_cast<std::uint8_t>(YesNo(supp.josephForArrow));
    TakeIsolationTests(supp, outlierTest, slipTest);
    kalman.measMode = supp.carriersCombination;

    // An interval below one epoch would give an infinite or negative gain
    // that spoils every later fix decision: take it as no smoothing.
    double gain = 1.0;
    if (supp.ratioSmoothingInterval >= 1) {
        // An interval of 5 epochs gives a gain of 0.2, and an interval of 1 gives 1, the same as
        // no smoothing.
        gain = 1.0 / supp.ratioSmoothingInterval;
    } else {
        char line[96];
        std::snprintf(line, sizeof line, "\n[ratio smoothing interval %d below 1: no smoothing]",
                      supp.ratioSmoothingInterval);
        TraceLog(line);
    }
    kalman.Workspace().ratioSmoother1.SetGain(gain);
    kalman.Workspace().ratioSmoother2.SetGain(gain);
    clockSteering = steering ? 1 : 0;
}

void RtkFilter::ResetRatioSmoothers()
{
    for (ContrastRatioFilter* f : {&kalman.Workspace().ratioSmoother1, &kalman.Workspace().ratioSmoother2})
        if (f->Reset(0.0)) TraceLog(ContrastRatioFilter::kResetTrace);
}

void RtkFilter::Reset(int flags)
{
    kalman.Reset(flags);
    // A soft reset restarts the ratio smoothing but keeps the epoch count, the state ages and the
    // time of the last update, so the next epoch is still predicted from the previous one.
    if (flags == ResetSoft) {
        ResetRatioSmoothers();
        return;
    }
    epochCount = 0;
    if (flags & (ResetN1 | ResetN2)) ResetRatioSmoothers();
    if (flags & ResetDriftPco) codeDriftAgeMs = pcoAgeMs = 0.0;
    // Tests for the full flag set, not for single bits. A partial reset keeps the last update
    // time, while a full one sets it to -1 and makes the next TimeUpdate take the first-epoch
    // path.
    if (flags == ResetAll) lastUpdateMs = lastFixMs = -1;
}

bool RtkFilter::OpenEstimateFiles(const std::string& folder)
{
    if (folder.empty()) return false;
    kalman.logFiles.Open(folder);
    // Success means that every log file opened. After a false result some of them may still be
    // open.
    return std::all_of(std::begin(kalman.logFiles.file), std::end(kalman.logFiles.file),
                       [](std::FILE* f) { return f != nullptr; });
}

const KinModel& RtkFilter::Kinematic() const
{
    return kalman.Workspace().modelTables.KinRow(kinematicModel);
}

const ClockModel& RtkFilter::Clock() const
{
    return kalman.Workspace().modelTables.ClockRow(clockModel);
}

// ---------------------------------------------------------------- models

void RtkFilter::UpdateModelStates(const double R[3][3])
{
    ArenaSymMatrix cov(3, 3, kalman.P.arena);
    // The sign tells what to do with each velocity block: positive adds it with the given
    // variance, negative removes it, zero leaves it. This can change the number of states, so
    // TimeUpdate calls it before taking any index.
    const VelocityBlockChange v = VelocityChanges(Kinematic(), Clock(), kalman.posVelOn, kalman.clkVelOn, R, cov);
    if (v.pos > 0) kalman.SetPosVelocity(cov);
    else if (v.pos < 0) kalman.RemovePosVelocity();
    if (v.clock > 0) kalman.SetClockVelocity(v.clockVariance, 0.0);
    else if (v.clock < 0) kalman.RemoveClockVelocity();
}

// Adds the motion part, with three velocity states and one clock rate only where they are switched
// on. It must run after BuildStateNoise, which clears Q.
void RtkFilter::BuildDynamicNoise(const double R[3][3], StateTransition& F, ArenaSymMatrix& Q, double dt)
{
    BuildMotionBlock(R, NoiseOf(Kinematic(), Clock(), clockSteering != 0), kalman.posVelOn ? 3 : 0,
                     kalman.clkVelOn ? 1 : 0, dt, F.dense, Q, PosClockIndex());
}

// Fills Q for all states ahead of the position and clock block, and the decay factors of F for
// ionosphere and troposphere. It starts by zeroing Q, so anything written earlier is lost.
void RtkFilter::BuildStateNoise(double dt, StateTransition& F, ArenaSymMatrix& Q, const SvSet& l1Questionable,
                                const SvSet& l2Questionable, const SvSet& l1SlipWarn, const SvSet& l2SlipWarn)
{
    Q.data.Fill(0.0);
    const int n = Q.n;
    // Entries beyond the matrix are ignored. Callers keep j at or below i, so each symmetric pair
    // is added once.
    auto add = [&Q, n](int i, int j, double v) {
        if (i < n && j < n) *Q.At(U(i), U(j)) += v;
    };
    const int g1 = kalman.n1Set.Count();
    // Counts the members held in the first mask, which come first in the list. With g1 at 8 and
    // g1g at 5, rows 5 to 7 receive the extra GLONASS drift below.
    const int g1g = PopCount64(kalman.n1Set.mask[0].word[0], kalman.n1Set.mask[0].word[1]);
    const int g2 = kalman.n2Set.Count();
    const int g2g = PopCount64(kalman.n2Set.mask[0].word[0], kalman.n2Set.mask[0].word[1]);
    const int a = g1 + g2;
    const int m = std::min<int>(kalman.ionoSet.Count(), kMaxListedSatellites);

    const int pc = PosClockIndex();
    // Squared length in L1 cycles, made of the epoch distance and the position states. It scales
    // both the ionosphere and the troposphere noise.
    double b2 = kalman.epochDistance * kalman.epochDistance;
    for (int i = 0; i < 3; ++i) b2 += kalman.x[U(pc + i)] * kalman.x[U(pc + i)];

    ArenaVector ionoVar(kMaxListedSatellites, U(m), Q.arena);
    ArenaVector ionoFactor(kMaxListedSatellites, U(m), Q.arena);
    for (int k = 0; k < m; ++k) {
        const int s = kalman.ionoSet.NthMember(k);
        double sigma = ionoPpm;
        // Lower satellites get a larger sigma: 1.5 at a sine of 0.25 becomes 3. The sine has to be
        // positive.
        if (ppmByElevation) sigma /= std::sqrt(kalman.sinElev[s]);
        // The factor 1e-12 is the square of one part per million. A sigma of 1.5 over a million
        // cycles gives a variance of 2.25, or 1.5 cycles.
        ionoVar[U(k)] = sigma * sigma * b2 * 1e-12;
        ionoFactor[U(k)] = std::exp(-dt / ionoCorrTime);
    }

    const double qi = (dt * maxIndepAmbDrift) * (dt * maxIndepAmbDrift);
    const double qc = (dt * maxCommonAmbDrift) * (dt * maxCommonAmbDrift);
    const double qg = (dt * maxGlnGpsAmbDrift) * (dt * maxGlnGpsAmbDrift);
    for (int i = 0; i < a; ++i) add(i, i, qi);
    // Adding the same variance to every element of a band's block models a drift that moves all
    // its ambiguities together, so their differences gain no noise from it. The diagonal term
    // above is what lets them drift apart.
    for (int i = 0; i < g1; ++i)
        for (int j = 0; j <= i; ++j) add(i, j, qc);
    for (int i = g1; i < a; ++i)
        for (int j = g1; j <= i; ++j) add(i, j, qc);
    for (int i = g1g; i < g1; ++i)
        for (int j = g1g; j <= i; ++j) add(i, j, qg);
    for (int i = g1 + g2g; i < a; ++i)
        for (int j = g1 + g2g; j <= i; ++j) add(i, j, qg);

    // A slip warning outweighs a questionable phase; the two never add.
    auto warn = [&](const SvSet& set, int first, const SvSet& slip, const SvSet& questionable) {
        const int count = set.Count();
        for (int k = 0; k < count; ++k) {
            // The k-th member of the set is taken as the k-th state of the block, so the set order
            // and the state order must agree.
            const std::uint16_t s = set.NthMember(k);
            if (slip.Test(s))
                add(first + k, first + k, 4.0 * dt);
            else if (questionable.Test(s))
                add(first + k, first + k, 0.25);
        }
    };
    warn(kalman.n1Set, 0, l1SlipWarn, l1Questionable);
    warn(kalman.n2Set, g1, l2SlipWarn, l2Questionable);

    for (int k = 0; k < m; ++k) {
        const double e = ionoFactor[U(k)];
        // The variance shrinks by e squared in the prediction and this term restores the loss, so
        // a state already at ionoVar stays there. When dt equals the correlation time, e is about
        // 0.368 and about 0.865 of the variance is added.
        add(a + k, a + k, (1.0 - e * e) * ionoVar[U(k)]);
    }
    F.SetDiagonal(ionoFactor);

    // From here i moves over the optional states in their fixed order and advances only past those
    // switched on.
    int i = a + m;
    if (kalman.codeDriftOn) {
        // The rate is in metres per second, and the inverse wavelength turns the drift into L1
        // cycles like the rest of the state.
        const double r = dt * maxCodeDriftRate * gnss::kInvLambdaL1;
        add(i, i, r * r);
        ++i;
    }
    if (kalman.pcoOn) {
        const double r = dt * maxPcoRate * gnss::kInvLambdaL1;
        add(i, i, r * r);
        ++i;
    }
    if (kalman.tropoOn) {
        const double e = std::exp(-dt / tropoCorrTime);
        F.SetFactor(e);
        // Converted to metres, a 10 km baseline with tropoSigma 1 gives 10000 * 1e-5 * 0.2 = 0.02.
        const double t = std::sqrt(b2) * gnss::kLambdaL1 * 1e-5 * tropoSigma * 0.2;
        add(i, i, t * t * (1.0 - e * e));
    }
}

// ---------------------------------------------------------------- time update

int RtkFilter::TimeUpdate(const double R[3][3], std::uint32_t timeMs, double posClock[4],
                          const SvSet& l1Questionable, const SvSet& l2Questionable, const SvSet& l1SlipWarn,
                          const SvSet& l2SlipWarn)
{
    UpdateModelStates(R);
    // Nothing can be predicted without an earlier epoch. This path leaves posClock unwritten and
    // lastUpdateMs at -1, so a caller must look at the return value first.
    if (lastUpdateMs == -1) {
        kalman.accumCorrection.Fill(0.0);
        return 0;
    }
    ++epochCount;
    // The difference is taken in 64 bits and without sign, so a backward pass also gives a
    // positive step. Across the week change, from 604799000 to 1000, the raw 604798000 exceeds
    // half a week and is folded to 2000.
    std::int64_t dtMs = std::llabs(static_cast<std::int64_t>(timeMs) - static_cast<std::int64_t>(lastUpdateMs));
    if (dtMs > kHalfWeekMs) dtMs = std::llabs(kWeekMs - dtMs);
    if (dtMs == 0) {
        kalman.accumCorrection.Fill(0.0);
        GetPosClock(posClock);
        return 0;
    }
    const double dt = static_cast<double>(dtMs);
    // Ages are advanced before AgeOutStates, so the limits apply to the age at the new epoch.
    kalman.ambIdleTime.AddScalar(dt);
    codeDriftAgeMs += dt;
    pcoAgeMs += dt;
    AgeOutStates();

    SvSet n1Slips, n2Slips;
    SvSet::Union(&n1Slips, &l1Questionable, &l1SlipWarn);
    SvSet::Union(&n2Slips, &l2Questionable, &l2SlipWarn);
    kalman.NoteSlipsAndAge(&n1Slips, &n2Slips);

    // Counted after the ageing, because each removed state moves the ones behind it. Every index
    // in F and the size of Q rest on these values.
    const int a = kalman.n1Set.Count() + kalman.n2Set.Count();
    const int m = kalman.ionoSet.Count();
    const int n = kalman.P.n;
    const int pc = PosClockIndex();
    StateTransition F;
    F.Clear();
    if (a > 0) {
        F.ambFirst = 0;
        F.ambEnd = static_cast<std::int16_t>(a);
    }
    if (m > 0) {
        F.ionoFirst = static_cast<std::int16_t>(a);
        F.ionoEnd = static_cast<std::int16_t>(a + m);
    }
    if (kalman.codeDriftOn) F.codeDriftIndex = static_cast<std::int16_t>(a + m);
    if (kalman.pcoOn) F.pcoIndex = static_cast<std::int16_t>(a + m + kalman.codeDriftOn);
    if (kalman.tropoOn) F.tropoIndex = static_cast<std::int16_t>(a + m + kalman.codeDriftOn + kalman.pcoOn);
    F.dynFirst = static_cast<std::int16_t>(pc);
    F.stateCount = static_cast<std::int16_t>(n);
    // The number of states between the ambiguities and the position block. With 10 ambiguities, 6
    // ionosphere states and the troposphere, pc is 17 and the count is 7.
    F.factorCount = static_cast<std::uint16_t>(std::max(pc - F.ambEnd + F.ambFirst, 0));
    F.factorLimit = static_cast<std::uint16_t>(n);
    F.ResetRegions();

    ArenaSymMatrix Q(kMaxFilterStates, U(n), kalman.P.arena);
    // The noise builders work in seconds, whereas the ages above are in milliseconds.
    BuildStateNoise(dt / 1000.0, F, Q, l1Questionable, l2Questionable, l1SlipWarn, l2SlipWarn);
    BuildDynamicNoise(R, F, Q, dt / 1000.0);
    kalman.Predict(F, Q);

    lastUpdateMs = static_cast<std::int32_t>(timeMs);
    GetPosClock(posClock);
    return 1;
}

void RtkFilter::AgeOutStates()
{
    if (kalman.codeDriftOn && codeDriftAgeMs > maxCodeDriftAgeMs) {
        RemoveStateAt(kalman.n1Set.Count() + kalman.n2Set.Count() + kalman.ionoSet.Count());
        kalman.codeDriftOn = 0;
        kalman.LogBlock('-', KfBlock::CodeDrift, 0);
    }
    // Taken after the Code Drift removal, which moves this index.
    if (kalman.pcoOn && pcoAgeMs > maxPcoAgeMs) {
        // Counted back from the position block, since only the troposphere can stand in between:
        // with pc at 20 and the troposphere on, the offset is at 18.
        RemoveStateAt(PosClockIndex() - kalman.tropoOn - 1);
        kalman.pcoOn = 0;
        kalman.LogBlock('-', KfBlock::PhaseCenterOffset, 0);
    }

    // After a removal the next entry has moved into the removed one's place.
    for (int j = 0; j < kalman.ionoCount;) {
        const int s = kalman.ionoSlots[j];
        const int before = kalman.ionoCount;
        // The idle times follow the slot lists, L1 then L2 then ionosphere, so the offset uses the
        // list counts and not the set counts.
        if (kalman.ambIdleTime[U(kalman.n1Count + kalman.n2Count + j)] > maxIonoAgeMs && kalman.ionoSet.Test(U(s)))
            kalman.RemoveIono(s);
        // Moves on only if the list did not shrink, so the entry that slid into place is examined
        // too and a removal that changes nothing cannot loop forever.
        if (kalman.ionoCount == before) ++j;
    }

    const AmbiguityAgeing rule{maxAmbAgeMs, maxCarrierSkip, true, true, TraceLog};
    SvSet listed1, listed2;
    // Fixed ambiguities are joined with the float ones so that they age out by the same rule.
    SvSet::Union(&listed2, &kalman.n2Set, &kalman.fixedL2);
    AgeOutList(kalman.n2Slots, kalman.n2Count, kalman.n1Count, kalman.ambIdleTime, kalman.ambRejectCount, &listed2,
               "N2", rule, [this](int s) { kalman.RemoveN2(s); });
    SvSet::Union(&listed1, &kalman.n1Set, &kalman.fixedL1);
    AgeOutList(kalman.n1Slots, kalman.n1Count, 0, kalman.ambIdleTime, kalman.ambRejectCount, &listed1, "N1", rule,
               [this](int s) { kalman.RemoveN1(s); });
}

void RtkFilter::GetPosClock(double posClock[4]) const { PosClockMetres(kalman.x, PosClockIndex(), posClock); }

void RtkFilter::RemoveStateAt(int i)
{
    if (i < 0 || i >= kalman.P.n) return;
    // The accumulated correction has one element per state, so it loses the same element;
    // otherwise all later corrections would belong to the wrong states.
    kalman.RemoveState(i);
    kalman.accumCorrection.Erase(U(i));
}
