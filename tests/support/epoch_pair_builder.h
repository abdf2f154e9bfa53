#pragma once

// EpochBlocks of the RTK solver from the receiver simulator's epochs, filled
// as the engine's epoch assembly fills them: codes and carriers with the
// satellite clock taken out, satellite positions at transmission, signal
// sets by what was tracked, rows in ascending slot order.

#include "models/epoch_block.h"
#include "support/receiver_simulator.h"

namespace testsupport {

// Slot of a satellite number (GPS 0-31, SBAS 32-63, GLONASS 64-95).
int SlotOfSatellite(int sat);

// code1 from "1C", carrier1 from the "1C" phase, code2 and carrier2 from
// "2P"; GLONASS carriers in cycles of their own channel's wavelengths.
void BuildEpochBlock(const sim::ReceiverSimulator& simulator, int receiver, int epoch, EpochBlock* out);

struct EpochBlockPair {
    EpochBlock base;
    EpochBlock rover;
};

EpochBlockPair BuildEpochPair(const sim::ReceiverSimulator& simulator, int epoch, int baseReceiver = 0,
                              int roverReceiver = 1);

} // namespace testsupport
