#pragma once

// The PPP engine's epoch source: the input manager for one receiver with
// what the engine adds per epoch: the run settings, the assembly of the
// receiver's epoch into an EpochBlock and the reference bookkeeping.

#include <cstdint>

#include "filter/satellite_tables.h"
#include "input/pass_input_manager.h"
#include "models/epoch_assembly.h"
#include "models/epoch_block.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"

class PppDataManager : public PassInputManager {
public:
    static constexpr int kReceiver = 0;
    static constexpr double kNoLimit = 4294967295.0;
    static constexpr int32_t kReferenceMode = 2;

    // activeSats is the engine's list of satellites seen; it is emptied here.
    // Every satellite above the horizon is delivered.
    explicit PppDataManager(ActiveSatList& activeSats);
    virtual ~PppDataManager();

    // The pass's current epoch into block.  Without an epoch here the block
    // is empty (time -1) and the result false.
    bool GetEpoch(EpochBlock* block);
    // Fills block from the receiver's epoch with the input manager's code
    // families.  Returns the number of rows listed in slot order.
    int AssembleEpoch(const ObsEpoch& epoch, EpochBlock* block);
    // Counters zero, no references, the limit and mode as at the start.
    void ResetReferences();

    GpsTime epochTime;       // of the last epoch read; invalid when none
    ObsEpoch epoch{};

    // Reference bookkeeping.
    SlipCounterTables slipCounters = {};
    int32_t referenceCount = 0;
    double limitRange = kNoLimit;
    int32_t referenceMode = kReferenceMode;

private:
    ActiveSatList& activeSats_;
};
