#pragma once

// Feeds a simulated receiver's epochs to a VRS base record the way the job
// does: each channel carries its satellite's position, velocity, clock and
// group delay at transmission (here the simulator's own values), and the
// services hold the scenario's broadcast ionosphere.

#include <memory>

#include "nep/obs_records.h"
#include "services/aux_data_server.h"
#include "support/receiver_simulator.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_options.h"

namespace testsupport {

// The job reads the stations' RINEX files, whose reader gives every signal
// with a carrier the full smoothing count; the simulator's epochs carry none.
void GiveRinexSmoothingCounts(ObsEpoch& epoch);

// The receiver's epoch as read from RINEX, with every channel's orbit terms
// filled from the truth.
ObsEpoch SimulatedBaseEpoch(const sim::ReceiverSimulator& sim, int receiver, int epoch);

// Services with the scenario's ionosphere parameters as the current record.
std::unique_ptr<AuxDataServer> SimulatedServices(const sim::ScenarioConfig& scenario);

// Base record id placed at the receiver's first truth position; the
// record's other members (those its owner set) are left as they are.
void PlaceSimulatedBase(const sim::ReceiverSimulator& sim, int receiver, int id, VrsBase& base);

// The network's atmosphere made what the base models expect: no ionosphere,
// and the models' own standard troposphere (computed by models, which must
// outlive the simulator).
void UseModelAtmosphere(sim::ScenarioConfig& scenario, AuxDataServer& models);

// Options under which the base models match a network simulated without
// ionosphere and with the models' own troposphere: no ionosphere model, the
// standard troposphere, no weighting by signal strength, elevation or code
// smoothing.
VrsOptions ModelExactOptions();

// The model-exact options with codes as tight as carriers, for noise-free
// networks: the floats sit on the integers within a few epochs, so that any
// disturbance shows.  Such codes need the filter's Joseph update.  With
// glonass, GLONASS takes part with an equally tight code bias.
VrsOptions TightCodeOptions(bool glonass = false);

// The defaults with the broadcast ionosphere model and troposphere states on,
// as network runs use them; with glonass, GLONASS takes part.
VrsOptions NetworkOptions(bool glonass = false);

// A record for base id placed at the receiver's first truth position.
std::unique_ptr<VrsBase> SimulatedBase(const sim::ReceiverSimulator& sim, int receiver, int id);

} // namespace testsupport
