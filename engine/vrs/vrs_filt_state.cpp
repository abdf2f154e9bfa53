// The filter's part of the published network snapshot.

#include <algorithm>
#include <iterator>

#include "vrs/vrs_filt.h"

// Publishes the filter's states into a VrsState, then hands over the ambiguity events gathered
// since the last report. The values come from the state vector x through index lookups, and sets
// or flags beside them tell which entries stand for a real state. UpdateAmbiguitySets has to
// compare the sets before ReportEvents copies and clears the accumulators, or changes would be
// left for the next report. Calling it twice counts nothing double, since sets that have not moved
// since the last comparison yield no event.
void VrsFilt::FillVrsState(VrsState& state)
{
    UpdateAmbiguitySets();
    space.FillAmbiguityState(VrsAmbiguityBlocksOf(state));
    FillSatelliteTerms(state);
    FillOrbitAndBases(state);
    UpdateAmbiguitySets();
    ReportEvents(state);
}

// Satellite datum terms referred to the accumulated datum of their half, so
// that a term plus a base's published ambiguity is the ambiguity itself.
void VrsFilt::FillSatelliteTerms(VrsState& state) const
{
    state.satTermSetL1 = state.satTermSetL2 = {};
    for (int s = 0; s < kVrsSatCount; ++s) {
        state.satTermL1[s] = state.satTermL2[s] = 0.0;
        for (int signal = 0; signal < 2; ++signal) {
            const int i = space.SatTermIndex(signal, s);
            // A negative index means there is no such state. The term stays 0.0 and the satellite
            // out of the set, so a reader must ask the set to tell a missing term from a zero one.
            if (i < 0) continue;
            (signal == 0 ? state.satTermL1 : state.satTermL2)[s] = space.x[i] - space.Shift(signal, VrsHalfOf(s));
            (signal == 0 ? state.satTermSetL1 : state.satTermSetL2).Insert(s);
        }
    }
}

void VrsFilt::FillOrbitAndBases(VrsState& state) const
{
    state.orbitFourStates = space.orbitFourStates;
    state.orbitSet = space.orbitSats;
    for (int s = 0; s < kVrsSatCount; ++s) {
        const int i = space.OrbitIndex(s);
        if (i < 0) continue;
        // With one state per satellite only orbitState is written; with four, x[i] to x[i + 2] are
        // the axes and x[i + 3] the fourth. The other fields keep what the caller passed in, so
        // orbitFourStates and orbitSet decide what may be read.
        if (!space.orbitFourStates) {
            state.orbitState[s] = space.x[i];
            continue;
        }
        for (int k = 0; k < 3; ++k) state.orbitAxes[s][k] = space.x[i + k];
        state.orbitFourth[s] = space.x[i + 3];
    }
    for (int b = 0; b < kVrsMaxBases; ++b) {
        VrsStateBaseBlock& block = state.baseBlocks[b];
        block.ionoStateSet = space.ionoSats[b];
        for (int s = 0; s < kVrsSatCount; ++s) {
            const int i = space.IonoIndex(b, s);
            const int rate = space.Iono2Index(b, s);
            block.ionoEstimate[s] = i < 0 ? 0.0 : space.x[i];
            block.ionoEstimate2[s] = rate < 0 ? 0.0 : space.x[rate];
        }
        // A reused state must not keep an earlier epoch's troposphere.
        block.tropoStatesKept = space.tropoOn;
        const int t = space.tropoOn ? space.TropoIndex(b) : -1;
        block.hasTropoState = t >= 0;
        block.tropoScale = t >= 0 ? space.x[t] : 0.0;
    }
}

// Counters count reports with an event and wrap at 256; the accumulators
// start afresh after each report.
void VrsFilt::ReportEvents(VrsState& state)
{
    for (int s = 0; s < kVrsSatCount; ++s) {
        // A set holds a satellite once, so several changes between two reports raise the counter
        // by one.
        satEventCountL1[s] = static_cast<std::uint8_t>(satEventCountL1[s] + ambChangedL1.Contains(s));
        satEventCountL2[s] = static_cast<std::uint8_t>(satEventCountL2[s] + ambChangedL2.Contains(s));
        for (int b = 0; b < kVrsMaxBases; ++b) {
            baseEventCountL1[b][s] = static_cast<std::uint8_t>(baseEventCountL1[b][s] + ambEventsL1[b].Contains(s));
            baseEventCountL2[b][s] = static_cast<std::uint8_t>(baseEventCountL2[b][s] + ambEventsL2[b].Contains(s));
        }
    }
    state.ambChangedL1 = ambChangedL1;
    state.ambChangedL2 = ambChangedL2;
    state.ambNewL1 = ambNewL1;
    state.ambNewL2 = ambNewL2;
    std::copy(std::begin(satEventCountL1), std::end(satEventCountL1), state.satEventCountL1);
    std::copy(std::begin(satEventCountL2), std::end(satEventCountL2), state.satEventCountL2);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        VrsStateFilterBlock& block = state.filterBlocks[b];
        block.ambEventsL1 = ambEventsL1[b];
        block.ambEventsL2 = ambEventsL2[b];
        std::copy(std::begin(baseEventCountL1[b]), std::end(baseEventCountL1[b]), block.baseEventCountL1);
        std::copy(std::begin(baseEventCountL2[b]), std::end(baseEventCountL2[b]), block.baseEventCountL2);
        ambEventsL1[b] = ambEventsL2[b] = {};
    }
    // Cleared only after the counters and the state have taken them, because UpdateSignalSets just
    // adds to these sets.
    ambChangedL1 = ambChangedL2 = ambNewL1 = ambNewL2 = {};
}
