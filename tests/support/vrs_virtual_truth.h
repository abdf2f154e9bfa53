#pragma once

// A virtual station's epochs against the observations the simulator makes
// at the same antenna: residuals per observable and grade, and between the
// satellites of an epoch, where a receiver-common term cannot show.

#include <array>
#include <vector>

#include "support/receiver_simulator.h"
#include "support/vrs_core_run.h"
#include "support/vrs_network_truth.h"

class AuxDataServer;

namespace testsupport {

enum VirtualObservable { kVirtC1, kVirtP1, kVirtP2, kVirtL1, kVirtL2, kVirtObservables };
extern const char* const kVirtualObservableName[kVirtObservables];

// Rows by the grade of their corrections: 5 (three bases or more), 1
// (fewer), anything else (none applied).
enum GradeClass { kGrade5, kGrade1, kUngraded, kGradeClasses };
extern const char* const kGradeName[kGradeClasses];

struct VirtualFigures {
    ErrorStats stats[kGradeClasses][kVirtObservables];
    ErrorStats all[kVirtObservables];
    // Each epoch's mean over its rows taken off: what a rover's differences
    // between satellites see.
    ErrorStats betweenSats[kVirtObservables];
    int epochs = 0;         // epochs with a virtual epoch
    int withoutMaster = 0;  // epochs without a master
    int masterChanges = 0;
};

// One virtual epoch, made for receiver rover's antenna at epoch k with the
// given master (the simulator's receiver index), into the figures.
void AddVirtualEpoch(const sim::ReceiverSimulator& sim, int rover, int master, int k, const ObsEpoch& virt,
                     VirtualFigures& f);

void PrintVirtualFigures(const char* name, const VirtualFigures& f);

// Clock terms of every GPS navigation record zeroed: the synthesis takes
// satellites at satellite-clock time, which otherwise leaves |rate at the
// virtual station - rate at the master| times the clock (millimetres with
// half-millisecond clocks).
void ZeroSatelliteClocks(sim::ScenarioConfig& scenario);

// The troposphere model of the default options (Hopfield, dry and wet) as
// the simulated troposphere; models must outlive the simulator.
void UseHopfieldTroposphere(sim::ScenarioConfig& scenario, AuxDataServer& models);

// An hour at 1 s of four bases 35-60 km apart and the held-out receiver
// 8 km from the centre, 17-33 km from the bases; code 0.3 m, carrier 3 mm,
// the ionosphere 1 mm/km steeper northwards.
NetworkSpec HeldOutNetwork();

// The default options' atmosphere exactly (no ionosphere, Hopfield
// troposphere), without noise, satellite clocks or orbit errors.
void UseModelAtmosphere(NetworkSpec& spec, AuxDataServer& models);

// Differential ionosphere only: the gradient over the broadcast
// ionosphere, the model troposphere at one scale everywhere, noise and
// broadcast satellite clocks.
void UseDifferentialIonosphere(NetworkSpec& spec, AuxDataServer& models);

} // namespace testsupport
