#pragma once

// The RTK engine's epoch source: the input manager for a base (receiver 0)
// and a rover (receiver 1) with what the engine adds per epoch: the run
// settings, the assembly of the two receivers' epochs into EpochBlocks, the
// slip counters, the rover's reference record and the receiver-model rules.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/satellite_tables.h"
#include "input/pass_input_manager.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"
#include "models/epoch_assembly.h"
#include "models/epoch_block.h"
#include "models/option_file.h"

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

// Ambiguity-structure records: one stretch of time over which a satellite's
// band kept one resolved ambiguity, as a list segment or as the current entry
// that tracking keeps open, and the key that looks a segment up.
struct AsSegment {
    int32_t slot = -1;  // SvSlot; -1: entry free
    uint8_t band = 0;   // 0 L1, 1 L2
    GpsTime start;
    GpsTime end;
    // -1 dropped by the filter, 0 float, 2 fixed (not anchored), 3 anchored
    // candidate, 1 anchored and fixed.
    int32_t status = 0;
    double value = 0.0;  // cycles, relative to the reference satellite's value
    int32_t inList = 0;
    int32_t listIndex = -1;
    int32_t pass = 0;
    double ratio = 0.0;
    double ambiguityCount = 0.0;
    // 2: applied to the filter state; 1: to be applied again.
    int32_t useMark = 0;
};

struct AsKey {
    int slot;
    int band;  // 0 L1, 1 L2
    GpsTime t;
};

struct EpochSolution;
class KfState;
struct PostfitSection;
struct SvSet;

// One band's carrier values of an epoch as the ambiguity tracking compares
// them: values[k] belongs to the k-th member of sats (by increasing slot);
// the values of excluded satellites are not compared.
struct CarrierValueSet {
    const double* values = nullptr;
    const SvSet* sats = nullptr;
    const SvSet* excluded = nullptr;
};

class RtkDataManager : public PassInputManager {
public:
    static constexpr int kBase = 0;
    static constexpr int kRover = 1;
    static constexpr int kSlots = 96;

    // activeSats is the engine's list of satellites seen; it is emptied here.
    explicit RtkDataManager(ActiveSatList& activeSats);
    virtual ~RtkDataManager();

    // ---- Passes over the epochs (rtk_data_manager_epochs.cpp) ----
    // The shared settings, with the known reference forgotten.
    void ApplySettings(const RunSettings& settings) override;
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
    // The 96 counters of one receiver, band and bit, for callers that count
    // an event of their own into them.
    uint8_t* SlipCounterTable(int receiver, int band, int bit)
    {
        return slipCounters_[receiver & 1][band & 1][bit == 7 ? 0 : 1];
    }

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

    // Re-use of the ambiguity structure.  Keys are slot (L1) and slot + 96
    // (L2); groups GPS/SBAS L1, GLONASS L1, GPS/SBAS L2, GLONASS L2.
    GpsTime epochTime;
    std::vector<AsSegment> asSegments;
    // The current list segment per key, -1 none.
    std::array<int32_t, 2 * kSlots> asSegmentIndex = [] {
        std::array<int32_t, 2 * kSlots> none{};
        none.fill(-1);
        return none;
    }();
    int32_t asReference[4] = {-1, -1, -1, -1};
    int32_t asReferenceIndex[4] = {-1, -1, -1, -1};  // the references' state indices
    // The filter's ambiguity restart counts as last taken over.
    uint8_t asRestartCopy[2][kSlots] = {};
    // The filter's live restart counts per band (its n1ResetCount and
    // n2ResetCount), bound by the engine; unbound they read as 0.
    const uint8_t* asRestartCounts[2] = {nullptr, nullptr};
    void BindRestartCounts(const uint8_t* l1, const uint8_t* l2)
    {
        asRestartCounts[0] = l1;
        asRestartCounts[1] = l2;
    }
    // First list segment of the key's slot and band that covers its time; -1
    // when none.
    int FindAsSegment(const AsKey& key) const;
    // Imposes the fixed values of the segments covering epochTime on state (a
    // copy of the filter state) through the hold pipeline and marks the
    // segments applied.  status is not read.  False when the hold fails: the
    // state must then not be used.
    bool UseAmbiguityStructure(EpochSolution* status, KfState* state, int mode, const SvSet* keepL1,
                               const SvSet* keepL2, double sigma, double tolerance, bool onlyNew, bool copyCounts);

    // ---- Ambiguity structure: tracking and forming (rtk_data_manager_structure.cpp) ----
    // Frees every current entry and forgets the covering segments; with all,
    // also empties the list and clears asInUse and asFormed.
    void ClearAmbiguityStructure(bool all);
    // 0 when the slot's current L1 (L2) entry is the slot's, opened at the
    // same slip counter (AsSlipCounter), has the same dropped state and
    // |value| <= tolerance; else 1.
    int CheckL1Entry(int slot, uint32_t slipCounter, bool dropped, double value, double tolerance) const;
    int CheckL2Entry(int slot, uint32_t slipCounter, bool dropped, double value, double tolerance) const;
    // The list segment of the slot and band that starts first; -1 none.
    int FindFirstAsSegment(int slot, int band) const;
    // The segment of the same slot and band that starts first at or after
    // the end of segment index; -1 none.
    int FindNextAsSegment(int index) const;
    // One epoch of tracking: keeps an entry per satellite and band open while
    // its ambiguity stays continuous and consistent and records its integer
    // relative to the band's reference satellite.  carrier: the solver's
    // post-fit L1 and L2 carrier values of the epoch; previous: the same of
    // the previous epoch, compared only when continuous.  dropped: the
    // satellites whose ambiguity states the epoch loop removes now.
    // strategy is accepted for the caller's sake and not read.
    void TrackAmbiguities(const EpochSolution& solution, const KfState& state, const PostfitSection& carrierL1,
                          const PostfitSection& carrierL2, bool continuous, const CarrierValueSet& previousL1,
                          const CarrierValueSet& previousL2, int strategy, const SvSet& droppedL1,
                          const SvSet& droppedL2, bool ratioAboveOne, int pass);
    // After a pass: saves the open entries, raises candidates after pass 0,
    // joins equal neighbours, keeps only this pass's segments and writes
    // them to ambstr<'0'+pass>.dat in dumpFolder when dump is set (a dump
    // that cannot be created is skipped).
    void FormAmbiguityStructure(int level, int pass, double threshold, bool dump);
    // Loss-of-lock and slip counts of both receivers on the band, packed:
    // any change means the satellite's carrier lost continuity.
    uint32_t AsSlipCounter(int band, int slot) const;

    // The current entries per band and slot, and the slip counter each was
    // opened at.
    AsSegment asEntries[2][kSlots];
    uint32_t asSlipSnapshot[2][kSlots] = {};
    // The run's own folder, where the structure's dump goes (none when
    // empty).
    std::string dumpFolder;
    // ---- end of ambiguity structure: tracking and forming ----

protected:
    // The virtual-station flags come from the open files.
    void PassTurned() override { UpdateVirtualStations(); }

private:
    // Saves a finished entry into the list; false when it was too short.
    void SaveAsEntry(AsSegment& entry, int pass);
    void TrackBand(int band, const EpochSolution& solution, const KfState& state, const PostfitSection& carrier,
                   bool continuous, const CarrierValueSet& previous, const SvSet& dropped, bool ratioAboveOne,
                   int pass);
    int CheckEntry(int band, int slot, uint32_t slipCounter, bool dropped, double value, double tolerance) const;

    // By receiver.
    SlipCounterTables slipCounters_[2] = {};
    ActiveSatList& activeSats_;

    const char* ReceiverType(int receiver);
    const char* ReceiverVersion(int receiver);
    bool InCurrentAs(int band, int slot, const GpsTime& t);
};
