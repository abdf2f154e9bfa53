#pragma once

// The RTK engine's epoch source: the input manager for a base (receiver 0)
// and a rover (receiver 1) with what the engine adds per epoch: the run
// settings, the assembly of the two receivers' epochs into EpochBlocks, the
// slip counters, the rover's reference record and the receiver-model rules.

#include <cstdint>

#include "filter/satellite_tables.h"
#include "input/obs_input_manager.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"
#include "rtk/epoch_block.h"
#include "rtk/option_file.h"

struct RunSettings {
    int32_t reserved = 0;
    bool useGlonass = true;
    bool useSbas = true;
    SvBits excluded;            // bit k-1 for satellite k
    int32_t reserved2 = 0;
    int32_t epochInterval = 0;  // s
    uint8_t runFlags[3] = {0, 0, 1};
    int32_t startWeek = -1;     // -1: the week of the first epoch
    double startSeconds = -1.0; // negative: no start
    int32_t endWeek = -1;       // -1: the week of the last epoch
    double endSeconds = -1.0;   // negative: no end
    bool codeSmoothing = false;
    double residualsThreshold = 0.0;
    double minAmbiguitySpan = 0.0;
    double maxEquivalentBaseline = 0.0;
};

// The rover's reference record: a position with its sigmas that the rover
// epoch carries; its valid flag is the epoch's.
struct KnownBaselineRecord {
    bool valid = false;
    int32_t value = 0;
    double vector[3] = {0, 0, 0};
    double sigma[3] = {0, 0, 0};
};

// The time span of the ambiguity-structure segment a satellite's band is in.
struct AsSpan {
    GpsTime start;
    GpsTime end;
};

class RtkDataManager : public ObsInputManager {
public:
    static constexpr int kBase = 0;
    static constexpr int kRover = 1;
    static constexpr int kSlots = 96;

    // activeSats is the engine's list of satellites seen; it is emptied here.
    explicit RtkDataManager(ActiveSatList& activeSats);
    virtual ~RtkDataManager();

    // ---- Passes over the epochs (rtk_data_manager_epochs.cpp) ----
    // Takes the settings, sets the processing window and excludes the
    // forbidden satellites.  A start or end without a week is taken in the
    // week of the first or last common epoch of the open files.
    void ApplySettings(const RunSettings& settings);
    // A pass from the window's first (last) common epoch; the virtual-station
    // flags come from the open files.
    void StartForwardPass();
    void StartBackwardPass();
    // The pass's current epoch: the base into blocks[0], the rover into
    // blocks[1], then the reference record from the rover epoch.  A receiver
    // without an epoch here gives an empty block (time -1) and false.
    bool GetEpochPair(EpochBlock blocks[2], int mode);
    // ---- end of passes ----

    // Fills block from one receiver's epoch; mode 2 doubles GLONASS L2
    // carriers.  Returns the number of rows listed in slot order.
    int AssembleEpoch(const ObsEpoch& epoch, EpochBlock* block, bool isBase, int mode);

    // Takes the reference record from the rover epoch when the epoch has one.
    void TakeReference(const ObsEpoch& rover);
    const KnownBaselineRecord& GetReferenceInfo() const { return reference; }
    // Slip counters zero, reference record invalid, code choices back to C/A and P.
    void ResetReferences();

    // Virtual base-station files by the receiver types of the open files.
    void UpdateVirtualStations();
    bool HasVirtualStation() const { return anyVirtual; }

    // Receiver-model rules of the base and rover files.
    bool IsSameFamilyPair();
    bool CheckModelPairFirmware();
    bool CheckModelPairFirmware2();

    // The current value of a slip counter: receiver (0 base, 1 rover), band
    // (0 L1, 1 L2), bit 7 or 6 of the observation flags, filter slot.
    uint8_t SlipCounter(int receiver, int band, int bit, int slot) const;

    bool direction = false;  // true in a backward pass
    RunSettings settings;
    SvBits excludedSatellites;
    ObsEpoch baseEpoch{};
    ObsEpoch roverEpoch{};
    KnownBaselineRecord reference;
    int32_t l1CodeChoice = 0;  // 0 C/A, 1 P family
    int32_t l2CodeChoice = 2;  // 2 P family, 3 civil family
    bool baseVirtual = false;
    bool roverVirtual = false;
    bool anyVirtual = false;
    // The epoch's equivalent baseline length (m) that the virtual-station
    // rule compares with the settings' maximum.
    double equivalentBaseline = 0.0;

    // Ambiguity structure.  While asInUse, a loss-of-lock flag inside the
    // current segment of a satellite's band (currentAs[band][slot]) is not
    // counted.  The structure's segment lists fill the current spans.
    bool asInUse = false;
    bool asFormed = false;
    AsSpan currentAs[2][kSlots];

private:
    // counters[receiver][band][0 bit 7, 1 bit 6][slot]
    uint8_t slipCounters_[2][2][2][kSlots] = {};
    ActiveSatList& activeSats_;

    const char* ReceiverType(int receiver);
    const char* ReceiverVersion(int receiver);
    bool InCurrentAs(int band, int slot, const GpsTime& t) const;
};
