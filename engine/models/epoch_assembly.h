#pragma once

// The assembly of one receiver's observation epoch into an EpochBlock, which
// every engine's data manager runs: per satellite the chosen codes within
// the range window, the carriers with the satellite clock put back, the
// loss-of-lock and slip counts, the range sigma and the satellite's place,
// then the rows in the order of the engine's active-satellite list.

#include <cstdint>
#include <functional>

#include "filter/satellite_tables.h"
#include "input/epoch_source_settings.h"
#include "models/epoch_block.h"
#include "nep/obs_records.h"

class EphemerisStore;

inline constexpr int kEpochSlots = 96;

// One receiver's counts, modulo 256, of the observations whose flags carry
// bit 7 (loss of lock) and bit 6 (slip): [band 0 L1, 1 L2][0 bit 7, 1 bit 6][slot].
using SlipCounterTables = std::uint8_t[2][2][kEpochSlots];

// Gives a band's observation flags as the engine counts and keeps them:
// (band 0 L1 or 1 L2, slot, satellite, flags) -> flags.
using BandFlagAdjust = std::function<std::uint8_t(int, int, const SatObs&, std::uint8_t)>;

struct EpochAssemblyOptions {
    const RunSettings& run;  // systems used and code smoothing
    int receiver = 0;
    // Code families by SignalGroup: L1 C/A or P, L2 P or civil.
    int l1Code = kGroupL1CA;
    int l2Code = kGroupL2P;
    // L1 code from the P family where C/A is chosen and absent.
    bool l1CodeFromP = false;
    // GLONASS L2 carriers counted in half cycles.
    bool doubleGlonassL2 = false;
    // Codes referred to the clock of their own frequency: the broadcast clock
    // belongs to the iono-free pair, so an undifferenced L1 or L2 code is off
    // by the satellite's group delay (times f1²/f2² on L2).  Differencing
    // between receivers cancels it.
    bool groupDelays = false;
    // Empty: the flags as observed.
    BandFlagAdjust adjustFlags = {};
};

// What the assembly reads and updates across epochs: the ephemerides for
// the GLONASS channels, the receiver's counters and the engine's list of
// satellites seen.
struct EpochAssemblyTables {
    EphemerisStore& ephemeris;
    SlipCounterTables& counters;
    ActiveSatList& activeSats;
};

// Fills block from epoch: at most EpochBlock::kMaxRows rows; time -1 when the
// epoch's time is damaged.  Returns the number of rows listed in slot order.
int AssembleEpochBlock(const ObsEpoch& epoch, const EpochAssemblyOptions& options, const EpochAssemblyTables& tables,
                       EpochBlock* block);
