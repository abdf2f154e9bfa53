// The six measurement updates of the PPP filter: one block each, with new
// ambiguity states, the common jump, the per-satellite variance terms, the
// screening and the state update.

#include <cmath>

#include "foundation/constants.h"
#include "ppp/rtk_filter_ppp.h"
#include "records/epoch_solution_ppp.h"

namespace {

constexpr std::uint8_t kEmpty = kPppBlockNoData;
constexpr std::uint8_t kAbandoned = kPppBlockAbandoned;
constexpr double kNewAmbiguityVariance = 1e6;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

enum class Jump { Carrier, ClockWhenExact, Clock };
enum class Term { None, Plain, SecondFrequency };

}  // namespace

struct RtkFilterPpp::Plan {
    PppBlock block;
    int list;  // ambiguity list of a carrier block, −1 for code
    int type;  // block kind of the screening and its texts
    Jump jump;
    Term term;
    bool carrierSigma;
    const char* isolateText;
    const char* invertText;
};

const RtkFilterPpp::Plan& RtkFilterPpp::PlanOf(PppBlock b) {
    // By PppBlock: CA, P, IF code, L1, L2, IF carrier.
    static const Plan plans[kPppBlockCount] = {
        {kPppCA, -1, 0, Jump::ClockWhenExact, Term::Plain, false, "\n[can't isolate outliers CA]",
         "\n[can't invert state matrix - CA]"},
        {kPppP, -1, 2, Jump::Clock, Term::SecondFrequency, false, "\n[can't isolate outliers P]",
         "\n[can't invert state matrix - P]"},
        {kPppCodeIF, -1, 4, Jump::Clock, Term::None, false, "\n[can't isolate outliers P]",
         "\n[can't invert state matrix - P]"},
        {kPppL1, 0, 1, Jump::Carrier, Term::Plain, true, "\n[can't isolate cycle slips - L1]",
         "\n[can't invert state matrix - L1]"},
        {kPppL2, 1, 3, Jump::Carrier, Term::SecondFrequency, true, "\n[can't isolate cycle slips L2]",
         "\n[can't invert state matrix - L2]"},
        {kPppCarrierIF, 2, 5, Jump::Carrier, Term::None, true, "\n[can't isolate cycle slips IF]",
         "\n[can't invert state matrix - IF]"},
    };
    return plans[b];
}

int RtkFilterPpp::UpdateCA(const PppBlockInput& in) { return RunUpdate(PlanOf(kPppCA), in); }
int RtkFilterPpp::UpdateP(const PppBlockInput& in) { return RunUpdate(PlanOf(kPppP), in); }
int RtkFilterPpp::UpdateCodeIF(const PppBlockInput& in) { return RunUpdate(PlanOf(kPppCodeIF), in); }
int RtkFilterPpp::UpdateL1(const PppBlockInput& in) { return RunUpdate(PlanOf(kPppL1), in); }
int RtkFilterPpp::UpdateL2(const PppBlockInput& in) { return RunUpdate(PlanOf(kPppL2), in); }
int RtkFilterPpp::UpdateIF(const PppBlockInput& in) { return RunUpdate(PlanOf(kPppCarrierIF), in); }

void RtkFilterPpp::AddNewAmbiguities(const Plan& plan, const PppBlockInput& in) {
    KalmanFilterPpp& kf = kalman;
    MeasBlockPpp& block = kf.Block(plan.block);
    SvSet fresh = block.sats;
    fresh.Subtract(kf.ListSet(plan.list));
    if (!fresh.Any()) return;
    ArenaVector initial(kMaxDesignRows, block.values.size(), kf.P.arena);
    // Without code parts a new state starts at its carrier residual.
    if (in.codeM) block.InitAmbiguityValues(initial, in.codeM);
    else initial = block.values;
    SvSet owned = kf.ListSet(plan.list);
    kf.AddAmbiguityStates(block.sats, initial, owned, kf.ListOffset(plan.list), kNewAmbiguityVariance, plan.list);
}

void RtkFilterPpp::RemoveCommonJump(const Plan& plan, MeasBlockPpp& block) {
    KalmanFilterPpp& kf = kalman;
    const bool exact = settings.exactJumps != 0;
    const double applied = TakeCommonJump(block.values, plan.jump == Jump::Clock || !exact);
    if (applied == 0.0) return;
    if (plan.jump == Jump::Carrier) {
        const int first = kf.ListOffset(plan.list);
        for (int i = first; i < first + kf.ListCount(plan.list); ++i) kf.x[U(i)] += applied;
    } else if (plan.jump == Jump::Clock || exact) {
        kf.AddClockJump(applied);
    }
}

void RtkFilterPpp::AddSatelliteTerms(const Plan& plan, const MeasBlockPpp& block, ArenaVector& E) const {
    if (plan.term == Term::None) return;
    const KalmanFilterPpp& kf = kalman;
    const double sigma = plan.carrierSigma ? settings.carrierSigma : settings.codeSigma;
    // Each row takes the term of its own satellite.
    for (int i = 0; i < E.size(); ++i) {
        const std::uint16_t s = block.sats.NthMember(i);
        if (plan.list >= 0 && !kf.ListSet(plan.list).Test(s)) continue;
        double t = settings.elevationWeighting ? sigma / std::sqrt(kf.svWeight[s]) : sigma;
        if (plan.term == Term::SecondFrequency) t *= s >= 64 ? 9.0 / 7.0 : 77.0 / 60.0;
        E[U(i)] += t * t;
    }
}

int RtkFilterPpp::Screen(const Plan& plan, const PppBlockInput& in, ArenaVector& E) {
    KalmanFilterPpp& kf = kalman;
    MeasBlockPpp& block = kf.Block(plan.block);
    auto fail = [&](std::uint8_t status, const char* text) {
        if (in.status) *in.status = status;
        TraceLogPpp(text);
        block.sats.Clear();
        block.SetVariances(E);
        return 0;
    };
    if (!kf.ComputeInnovation(E, block.rows, block.values)) return fail(kAbandoned, plan.invertText);
    int redundancy = 0;
    const OutlierTestParams& prm = plan.list >= 0 ? settings.carrierTest : settings.codeTest;
    const int outcome = kf.TestOutlier(E, block, in.exclusion, prm, plan.type, &redundancy);
    kf.Workspace().blockRedundancy[plan.block] = redundancy;
    if (in.redundancy) *in.redundancy = redundancy;
    const auto low = static_cast<std::uint8_t>(outcome & 0xFF);
    if (low & 0x80) return fail(low, plan.isolateText);
    if (in.status) *in.status = low;
    block.SetVariances(E);
    ArenaVector dx(kMaxFilterStates, kf.P.n, kf.P.arena);
    if (settings.josephUpdate) kf.UpdateJoseph(dx);
    else kf.UpdateSimple(dx);
    kf.lastUpdateMs = in.timeMs;
    kf.PropagateCorrection(dx, in.timeMs);
    if (plan.list >= 0) kf.ResetAge(plan.list, block.sats);
    return block.sats.Count();
}

int RtkFilterPpp::RunUpdate(const Plan& plan, const PppBlockInput& in) {
    KalmanFilterPpp& kf = kalman;
    if (in.status) *in.status = kEmpty;
    const int n = in.sats.Count();
    if (n == 0) return 0;
    if (n > kMaxDesignRows || !in.residuals || !in.factors || !in.los || !in.variances) {
        if (in.status) *in.status = kAbandoned;
        return 0;
    }
    MeasBlockPpp& block = kf.Block(plan.block);
    block.Load(in.timeMs, n, in.residuals, in.sats);
    ArenaVector E(kMaxDesignRows, U(n), kf.P.arena);
    if (plan.list >= 0) AddNewAmbiguities(plan, in);

    block.TakeLayout(kf);
    const int p0 = kf.CommonIndex();
    if (plan.list >= 0) {
        block.BuildCarrierRows(block.sats, kf.ListSet(plan.list), kf.ListOffset(plan.list), plan.list, p0,
                               kf.posVelocity, kf.clockVelocity, in.factors, in.los);
    } else {
        block.BuildCodeRows(block.sats, p0, kf.posVelocity, kf.clockVelocity, in.factors, in.los);
    }
    block.rows.SubtractProduct(block.values, kf.x, 0, U(p0 + 1));
    if (in.timeMs == kf.lastUpdateMs) block.rows.SubtractProduct(block.values, kf.epochCorrection, U(p0 + 1), U(p0 + 5));
    RemoveCommonJump(plan, block);

    for (int i = 0; i < n; ++i) E[U(i)] = in.variances[i];
    AddSatelliteTerms(plan, block, E);
    const SvSet observed = block.sats;
    const int count = Screen(plan, in, E);
    kf.lastUpdateMs = in.timeMs;
    if (plan.list >= 0) kf.CountRejects(plan.list, observed, block.sats);
    return count;
}
