// The filter's step to a new epoch: ages, retirement of states gone without
// data, the ambiguity-event bookkeeping, propagation, and the per-base slip
// entry points.

#include <cmath>
#include <cstdio>

#include "vrs/vrs_filt.h"
#include "vrs/vrs_log.h"

namespace {

// Carries the filter over a time step and keeps track of which ambiguities came, went or changed
// on the way. TimeUpdate ages the data of all states, retires those past their limits, compares
// the ambiguity sets with the previous ones, and only then builds the process model and
// propagates, so the model describes the states that remain. The differences pile up in event sets
// until they are reported. Slips are handled one base at a time, outside that sequence. The names
// below are indexed by event kind and must keep its order.
const char* const kStateEventNames[] = {"old L1 ambiguity", "old L2 ambiguity", "wrong L1 ambiguity",
                                        "wrong L2 ambiguity", "old Iono", "old Orbit", "L1 skip counter",
                                        "L2 skip counter", "old clock", "old code bias", "old tropo"};

// The sum is formed in 64 bits and capped at kVrsAgeSaturated. A 32-bit sum could wrap, and a very
// old state would look young again and escape its limit.
std::uint32_t AddSaturated(std::uint32_t age, std::uint32_t step)
{
    const std::uint64_t sum = std::uint64_t{age} + step;
    return sum > kVrsAgeSaturated ? kVrsAgeSaturated : static_cast<std::uint32_t>(sum);
}

template <std::size_t N>
void AgeEach(std::uint32_t (&ages)[N], std::uint32_t step)
{
    for (std::uint32_t& age : ages) age = AddSaturated(age, step);
}

bool HasAmbiguity(const VrsStateSpace& s, int signal, int sv, int base)
{
    return s.FloatSets(signal)[base].Contains(sv) || s.FixedSets(signal)[base].Contains(sv);
}

// Clock, code bias and troposphere kinds look only at the base and the orbit kind only at the
// satellite, so callers may pass -1 for the argument that has no meaning.
bool StateExists(int type, int sv, int base, const VrsStateSpace& s)
{
    switch (type) {
    case kOldL1Ambiguity:
    case kWrongL1Ambiguity:
    case kL1SkipCounter: return HasAmbiguity(s, 0, sv, base);
    case kOldL2Ambiguity:
    case kWrongL2Ambiguity:
    case kL2SkipCounter: return HasAmbiguity(s, 1, sv, base);
    case kOldIono: return s.ionoSats[base].Contains(sv);
    case kOldOrbit: return s.orbitSats.Contains(sv);
    case kOldClock: return s.clockBases.Contains(base);
    case kOldCodeBias: return s.codeBiasBases.Contains(base);
    case kOldTropo: return s.tropoBases.Contains(base);
    default: return false;
    }
}

}  // namespace

// Must be called before the state is removed, because it asks the state space whether there is
// anything to report. Callers can therefore call it for states that may be absent.
void LogStateEvent(int type, int satellite, int base, const VrsStateSpace& space)
{
    if (type < 0 || type > kOldTropo) return;
    if (type != kOldOrbit && !VrsValidBase(base)) return;
    if (!StateExists(type, satellite, base, space)) return;
    char line[96];
    std::snprintf(line, sizeof line, "\n[%s : %2d (rec: %2d) ]", kStateEventNames[type], satellite, base);
    VrsLogMessage(line, true);
}

int VrsFilt::TimeUpdate(double dt, const VrsBaseGeometry& geometry, VrsAmbiguityEventSink* firstRun)
{
    // Written as a negation so that a NaN step is turned away along with zero and negative ones;
    // nothing is aged then.
    if (!(dt > 0.0)) return 0;
    // Ages count whole milliseconds, rounded down: a dt of 0.0005 s gives a step of 0, while the
    // propagation below still uses the full dt. The cap comes before the cast, since converting a
    // double beyond the integer's range is undefined.
    const double ms = std::floor(dt * 1000.0);
    const std::uint32_t step = ms >= double{kVrsAgeSaturated} ? kVrsAgeSaturated : static_cast<std::uint32_t>(ms);
    AgeAll(step);
    RemoveAgedStates(firstRun);
    // Notes the removals at once. Without this, an ambiguity retired above and added again before
    // the next comparison would look as if it had never gone.
    UpdateAmbiguitySets();
    for (int signal = 0; signal < 2; ++signal)
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                std::uint32_t& time = ambContinuity[signal][b].time[sv];
                // Time of unbroken presence, as float or fixed; a change between the two does not
                // restart it, absence does.
                time = HasAmbiguity(space, signal, sv, b) ? AddSaturated(time, step) : 0u;
            }
    VrsTransition transition(0);
    VrsProcessNoise q(0);
    VrsIonoPairs phi21(0);
    VrsIonoPairs phi12(0);
    VrsIonoDiagonal diag2(0);
    BuildProcessModel(dt, transition, q, phi21, phi12, diag2, geometry);
    if (VrsIsMatrixDump()) WriteSymMatrix(q, VrsFilePath("q.mat").c_str());
    if (VrsIsMatrixDump()) WriteSymMatrix(space.P, VrsFilePath("update.mat").c_str());
    space.TimeUpdate(transition, q, phi21, phi12, diag2);
    if (VrsIsMatrixDump()) WriteSymMatrix(space.P, VrsFilePath("project.mat").c_str());
    return 1;
}

void VrsFilt::AgeAll(std::uint32_t step)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        tropoAge[b].age = AddSaturated(tropoAge[b].age, step);
        clockAge[b].age = AddSaturated(clockAge[b].age, step);
        codeBiasAge[b].age = AddSaturated(codeBiasAge[b].age, step);
        AgeEach(ambAge[0][b].age, step);
        AgeEach(ambAge[1][b].age, step);
        AgeEach(ionoAge[b].age, step);
    }
    AgeEach(orbitAge.age, step);
}

// A state goes only when its age exceeds the limit: with a limit of 30000 an age of 30000 stays
// and 30001 goes. Ages also grow for states that do not exist, so the removal calls are made for
// those too.
void VrsFilt::RemoveAgedStates(VrsAmbiguityEventSink* firstRun)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (clockAge[b].limit >= clockAge[b].age) continue;
        LogStateEvent(kOldClock, -1, b, space);
        // The second argument of Reset depends on the first: a base with 0x20 for clocks and 0x10
        // for troposphere, a satellite with 8 for orbits.
        space.Reset(0x20, b);
    }
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (codeBiasAge[b].limit >= codeBiasAge[b].age) continue;
        LogStateEvent(kOldCodeBias, -1, b, space);
        space.RemoveCodeBias(b);
    }
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (tropoAge[b].limit >= tropoAge[b].age) continue;
        LogStateEvent(kOldTropo, -1, b, space);
        space.Reset(0x10, b);
    }
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        if (orbitAge.limit >= orbitAge.age[sv]) continue;
        LogStateEvent(kOldOrbit, sv, -1, space);
        space.Reset(8, sv);
    }
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int sv = 0; sv < kVrsSatCount; ++sv) {
            if (ionoAge[b].limit >= ionoAge[b].age[sv]) continue;
            LogStateEvent(kOldIono, sv, b, space);
            space.RemoveIono(sv, b);
        }
    RemoveAgedAmbiguities(1, firstRun);
    RemoveAgedAmbiguities(0, firstRun);
    space.RestoreBlock(params.qAfc);
}

// An ambiguity goes when its data are too old, and when its base's carrier
// skipped it too often; each test records and logs only a state that exists.
void VrsFilt::RemoveAgedAmbiguities(int signal, VrsAmbiguityEventSink* firstRun)
{
    // The event and the log line come before the removal, as both check that the state still
    // exists. signal + 1 turns 0 and 1 into the event types 1 for L1 and 2 for L2.
    auto retire = [&](int kind, int sv, int b) {
        if (firstRun != nullptr && HasAmbiguity(space, signal, sv, b)) firstRun->WriteEvent(sv, b, signal + 1);
        LogStateEvent(kind, sv, b, space);
        signal == 0 ? space.RemoveN1(sv, b) : space.RemoveN2(sv, b);
    };
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int sv = 0; sv < kVrsSatCount; ++sv) {
            if (ambAge[signal][b].limit < ambAge[signal][b].age[sv])
                retire(signal == 0 ? kOldL1Ambiguity : kOldL2Ambiguity, sv, b);
            // Unlike the age test, this one already fires when the count reaches the limit.
            if (skipCount[signal][b].count[sv] >= skipCount[signal][b].limit)
                retire(signal == 0 ? kWrongL1Ambiguity : kWrongL2Ambiguity, sv, b);
        }
}

void VrsFilt::UpdateAmbiguitySets()
{
    UpdateSignalSets(0);
    UpdateSignalSets(1);
}

void VrsFilt::UpdateSignalSets(int signal)
{
    VrsSatSet* prevFloat = signal == 0 ? prevN1 : prevN2;
    VrsSatSet* prevFixed = signal == 0 ? prevFixedL1 : prevFixedL2;
    VrsSatSet* events = signal == 0 ? ambEventsL1 : ambEventsL2;
    VrsSatSet& fresh = signal == 0 ? ambNewL1 : ambNewL2;
    VrsSatSet& changed = signal == 0 ? ambChangedL1 : ambChangedL2;
    VrsSatSet& present = signal == 0 ? ambPresentL1 : ambPresentL2;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const VrsSatSet& floats = space.FloatSets(signal)[b];
        const VrsSatSet& fixed = space.FixedSets(signal)[b];
        fresh |= VrsSatSetUnion(VrsSatSetMinus(floats, prevFloat[b]), VrsSatSetMinus(fixed, prevFixed[b]));
        // Only an ambiguity absent before in both forms is an event here. One that goes from float
        // to fixed enters fresh, but not events, because the previous union already held it.
        events[b] |= VrsSatSetMinus(VrsSatSetUnion(floats, fixed), VrsSatSetUnion(prevFloat[b], prevFixed[b]));
        // A half that gains its first fix or loses its last moves the datum.
        if ((fixed.lo == 0) != (prevFixed[b].lo == 0)) events[b].lo = 0xFFFFFFFFu;
        // Each half is judged by itself: hi going from 0 to 0x4 marks all 32 of its satellites at
        // this base, while 0x4 to 0x6 does not trigger this.
        if ((fixed.hi == 0) != (prevFixed[b].hi == 0)) events[b].hi = 0xFFFFFFFFu;
    }
    const int* total = space.TotalFixed(signal);
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        // Compares whether a satellite is fixed at any base, not at how many: a total going from 0
        // to 1 or from 1 to 0 counts, 1 to 2 does not.
        if (present.Contains(sv) == (total[sv] > 0)) continue;
        changed.Insert(sv);
        for (int b = 0; b < kVrsMaxBases; ++b) events[b].Insert(sv);
    }
    // The snapshots are replaced only after all comparisons above, which still need the old ones.
    present = {};
    for (int b = 0; b < kVrsMaxBases; ++b) {
        prevFloat[b] = space.FloatSets(signal)[b];
        prevFixed[b] = space.FixedSets(signal)[b];
    }
    for (int sv = 0; sv < kVrsSatCount; ++sv)
        if (total[sv] >= 1) present.Insert(sv);
}

// Fixed ambiguities hit by a slip or break are first turned back, then the noise is added. An
// invalid base changes nothing and still returns 1.
int VrsFilt::HandleBaseSlips(double dt, int base, const VrsSatSet& slipL1, const VrsSatSet& slipL2,
                             const VrsSatSet& breakL1, const VrsSatSet& breakL2)
{
    if (!VrsValidBase(base)) return 1;
    VrsSatSet l1 = VrsSatSetUnion(slipL1, breakL1);
    VrsSatSet l2 = VrsSatSetUnion(slipL2, breakL2);
    // Only what is fixed now can be unfixed: slip {3} and break {7} against fixed {7, 9} leave
    // {7}. AmbiguityNoise below gets the full sets, so 3 is passed on as well.
    l1 &= space.fixedL1[base];
    l2 &= space.fixedL2[base];
    space.UnfixAmbiguities(l1, l2, base, params.qAfc);
    space.RestoreBlock(params.qAfc);
    space.AmbiguityNoise(dt, base, slipL1, slipL2, breakL1, breakL2, params.qSlip, params.qAfc);
    return 1;
}

// Lets a caller add events the set comparison cannot see; they leave with the next ReportEvents,
// and one marked twice counts once.
void VrsFilt::MarkBaseEvents(int base, VrsSatSet l1, VrsSatSet l2)
{
    if (!VrsValidBase(base)) return;
    ambEventsL1[base] |= l1;
    ambEventsL2[base] |= l2;
}

void VrsFilt::CorrectOrbit(int satellite, double dRange, const double posA[3], const double posB[3],
                           const double frameA[9], const double frameB[9], double clockA, double clockB)
{
    space.CorrectOrbit(satellite, dRange, posA, posB, frameA, frameB, clockA, clockB);
}
