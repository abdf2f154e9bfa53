#pragma once

// The network engine's core: the reference stations' records and smoothers,
// the network filter and what the per-base step keeps between epochs.  The
// per-base step takes one base's stored epoch through flags, the ephemeris
// check, the smoothers and the filter's code and carrier updates.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/xyz.h"
#include "nep/gps_time.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_debug_files.h"
#include "vrs/vrs_filt.h"
#include "vrs/vrs_first_run.h"
#include "vrs/vrs_fkp_file.h"
#include "vrs/vrs_fix_alg2.h"
#include "vrs/vrs_generator.h"
#include "vrs/vrs_net_msg_file.h"
#include "vrs/vrs_options.h"
#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_smoothers.h"
#include "vrs/vrs_state.h"
#include "vrs/vrs_state_holder.h"
#include "vrs/vrs_weight_smoother.h"

class AuxDataServerBase;
class EphemerisSource;

inline constexpr const char* kVrsCoreUnit = "VrsCore";

// The sets one per-base step collects and hands from stage to stage.
struct VrsStepSets {
    VrsSatSet slip1, slip2;        // cycle slips
    VrsSatSet lock1, lock2;        // losses of lock
    VrsSatSet extra1, extra2;      // excluded from fixing
    VrsSatSet polarity1, polarity2;
    VrsSatSet code1, code2;        // outliers and restarts of the code smoothers
};

// A base's rows in the filter's layout: partials three per satellite.
struct VrsBatchRows {
    VrsSatSet sats;
    VrsObsRows rows;
    double orbit[3 * VrsObsRows::kMaxRows] = {};
    double pos[3 * VrsObsRows::kMaxRows] = {};

    // warned is cut to sats; carriers take the code rows as the predictions
    // that start new ambiguities.
    VrsBaseBatch Batch(const VrsSatSet& warned, bool carrier);
};

// The signal group a base's code and carrier rows of a signal (0 L1, 1 L2)
// are built from: the postfit residuals must see the filter's observable.
int VrsSignalGroup(const VrsOptions& o, int signal);

// Health of one base record under the health function.
struct VrsBaseHealth {
    double health = 0.0;
    int resetCount = 0;
};

// One code-bias parameter per base plus the model's scale and offset.
inline constexpr int kVrsCodeBiasParams = 18;

struct VrsFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class VrsCore {
public:
    // stateRing: publish through a ring readable from other threads.
    // workFolder holds every fixed-name file of the core (empty: the current
    // folder).
    explicit VrsCore(bool stateRing = false, std::string workFolder = {});
    ~VrsCore();
    VrsCore(const VrsCore&) = delete;
    VrsCore& operator=(const VrsCore&) = delete;

    // Copies the option records into the filter and the smoothers: the one
    // place where settings take effect.
    void SetOptions(const VrsOptions& vrs, const FltOptions& flt);
    // vrs.ini, then flt.ini, over the current settings (a null or empty path,
    // or a file that is not there, is skipped), then SetOptions, which also
    // runs when neither file was read.  Empty, or why a file cannot be used
    // (a folder, unreadable, a value refused); the settings then stay as they
    // were and a run must not start.
    std::string ReadOptionFiles(const char* vrsIni, const char* fltIni);
    // The estimation-switch file over the current settings; only the filter
    // takes them up, the smoothers keep theirs.
    void ReadSwitches(const char* path);
    // The dump of all settings; false, with nothing or a partial file
    // written, for a null path or a file that cannot be created or written.
    bool WriteOptionFile(const char* path) const;

    bool IsValid() const { return stateHolder != nullptr; }

    // --- base records ---
    // 0 new record, 1 known id moved, -1 no free record (logged).
    int SetBaseCoord(int id, const Xyz& position, int flag, AuxDataServerBase& services);
    // 0, or -1 when no record holds the id.
    int RemoveBase(int id);
    void SetCodeBias(int id, double bias);
    void SetSiteInfo(int id, const SiteInfo& info, AuxDataServerBase& services);
    // Frames a pass: 1 writes the first-run files, 2 reads them, 0 deletes
    // them; any other value only closes them.
    void SetPass(int pass, bool adjustFixing);
    void Reset(int flags);
    void SetDebugLog(bool on);
    void SetDebugFlag(bool on);
    void NoOp6(int) {}
    void NoOp7(int, int, int) {}
    // The GLONASS channel table from the broadcast records (host numbers 33-64).
    void LoadGlonassChannels(EphemerisSource& eph);
    // The record index holding id, or -1.
    int RecordOf(int id) const;

    // --- base epochs and the network epoch ---
    // 0 accepted, 1 accepted with the replaced epoch's loss-of-lock flags,
    // -1 unknown id, -2 not later than the buffered epoch, -4 no usable
    // position.
    int NewBaseEpoch(int id, const ObsEpoch& epoch, EphemerisSource* eph, AuxDataServerBase& services);
    // Satellite geometry of every channel of record r's buffered epoch;
    // channels without a transmit range or an orbit are emptied.
    void PredictBaseData(int r, EphemerisSource* eph, AuxDataServerBase& services);
    // Every buffered, unprocessed base epoch in time order, then the state.
    void ProcessEpoch(EphemerisSource* eph, AuxDataServerBase& services);
    // Closes the network epoch at currentTime and opens the one at tn.
    void FilterAndFix(const GpsTime& tn, AuxDataServerBase& services);
    // Steps of the two above.
    void OpenFirstEpoch(AuxDataServerBase& services);
    // Pass 2: the first-run file's masks; otherwise low satellites.
    void SetFixMasks();
    void FixSecondAlgorithm(VrsState& state);
    // The modelled bases' position-residual states into their positions.
    void TakeOverPositionResiduals(AuxDataServerBase& services);
    // Postfit residuals of every processed base (the carrier tracks, and the
    // ".pfr" lines while debug files are on); per base the count of the last
    // observable run.
    void WritePostfitResiduals();
    int PostfitResidualsForBase(int base);
    int PostfitCodeForBase(int base, int signal);
    int PostfitCarrierForBase(int base, int signal);
    // The latest fixing step's code and report (diagnostics).
    double lastFixCode = 0.0;
    VrsFixReport lastFixReport;
    void EstimateIonoCodeBiases();
    void PseudoKlobucharScaling(AuxDataServerBase& services);
    // Diagnostics of the network epoch.
    void DumpIonoEstimates(const VrsStateSpace& space, const GpsTime& t);
    void DumpSatCounts(const VrsStateSpace& space) const;
    void DumpSatMasks(const VrsSatSet& bases, const VrsStateSpace& space) const;

    // The whole per-base step for the base's stored epoch at currentTime;
    // null for a base index outside 0-15, a free record or one without an
    // epoch.  The steps below do nothing for a base index outside 0-15.
    VrsBase* ProcessBase(int iBase, EphemerisSource* eph, AuxDataServerBase& services);

    void checkIOD(int iBase, EphemerisSource* eph, AuxDataServerBase& services);
    void UpdateSmoothers(int iBase, VrsStepSets& sets);
    void DropFromSmoothers(int iBase, const VrsStepSets& sets);
    int ProcessBaseCode(int iBase, const VrsSatSet& codeFlags, int signal);
    void PredictBaseCarrier(int iBase, int signal);
    int ProcessBaseCarrier(int iBase, VrsSatSet& slips, const VrsSatSet& extra, VrsSatSet& locks,
                           const VrsSatSet& polarity, int signal);
    // After an ephemeris change: the smoothers of sv in every base follow the
    // new orbit and clock (differences new less old: clock and group delay in
    // seconds, geometric range in metres).
    void ShiftSmoothers(int sv, double dClock0, double dClock1, double dRange);
    // The smoother dump files, while debug files are on.
    void WriteSmoothers();
    // Ionosphere pierce points of record r for the satellites of an epoch.
    void ComputePiercePoints(int r, const ObsEpoch& epoch);

    // The core's per-base tables in the form the filter reads them; the
    // elevations follow the records' models.
    VrsBaseGeometry Geometry() const;
    // Places base record i in the tables (after its position or epoch changed).
    void PlaceBase(int i);

    // The snapshot of the epoch at currentTime: the filter's part, the
    // smoothers at the epoch, the option copies, the base records' tables,
    // the ephemeris issues and the correction masks.  A null state is
    // logged as an error and nothing is filled.
    void FillVrsState(VrsState* state);
    // Per base block the network corrections and their masks, from the
    // state's other parts and the base records' line-of-sight projections as
    // they are now.
    void BuildStateMasks(VrsState& state) const;
    // The published state for currentTime, released at once: for diagnostics
    // on the writer's thread.  Null without a holder or a publication.
    const VrsState* PeekCurrentState() const;

    // --- queries between network epochs: they read the published state and
    // the base records and never change the filter.  A query that needs a
    // state before one was published gives its empty answer. ---
    void SetCorrectionOptions(const char switches[kCorrectionSwitchCount]);
    // The ten switch letters into buffer; null stays null.
    char* GetCorrectionOptions(char* buffer) const;
    void ComputeFkp(const GpsTime& t, FkpRecord* out, const char switches[kCorrectionSwitchCount], int id);
    // The virtual station's epoch follows the core's switches; meteo, id and
    // the switch argument are taken and not used.
    ObsEpoch* ComputeVrsEpochForBase(const GpsTime& t, int id, const double meteo[4], ObsEpoch* out,
                                     EphemerisSource* eph, AuxDataServerBase& services, int* masterOut,
                                     const char* switches);
    ObsEpoch* ComputeVrsEpochInto(const GpsTime& t, const double position[3], const double meteo[4], ObsEpoch* out,
                                  EphemerisSource* eph, AuxDataServerBase& services, int* masterOut,
                                  const char* switches);
    // Into virtualEpoch; the pointer holds until the next call of this or
    // GetMasterEpoch.
    ObsEpoch* ComputeVrsEpoch(const GpsTime& t, const double position[3], const double meteo[4],
                              EphemerisSource* eph, AuxDataServerBase& services, int* masterOut,
                              const char* switches);
    ObsEpoch* GetMasterEpoch(int* masterOut);
    bool GetCorrectionDifferences(int id, std::uint8_t* count, NetMsgSat entries[16]);
    bool GetBaseOffset(int id, double* dLat, double* dLon, double* dHeight) const;
    bool IsPositionModelled() const;
    bool IsCodeBiasEstimated() const;
    void GetBaseCoord(int id, double xyz[3]) const;
    double GetCodeBias(int id) const;
    // The common body of the three virtual-epoch queries.
    ObsEpoch* BuildVrsEpoch(const GpsTime& t, const Xyz& position, ObsEpoch* out, EphemerisSource* eph,
                            AuxDataServerBase& services, int* masterOut);

    bool IsStale(int iBase) const;
    // Satellites of the base with any filter state.
    VrsSatSet StateSats(int iBase) const;

    std::string workFolder;
    // The ionosphere estimate dump of the work folder, opened on first use.
    std::unique_ptr<std::FILE, VrsFileCloser> ionoEstimateFile;
    VrsFirstRun firstRunFiles;
    int passState = 0;  // 0 none, 1 writing the first-run files, 2 reading them
    std::array<VrsBaseHealth, kVrsMaxBases> health{};
    bool stateFilled = false;  // an epoch filled a state since the last base epoch
    Xyz piercePoints[kVrsMaxBases][kVrsSatCount];
    bool firstEpochDone = false;
    std::array<VrsWeightSmoother, kVrsCodeBiasParams> codeBiasSmoothers{};

    GpsTime currentTime;  // the network epoch being built
    std::array<VrsBase, kVrsMaxBases> bases;
    std::array<BaseSmoothers, kVrsMaxBases> smoothers;
    VrsFilt filt;
    VrsFixAlg2 fixAlg2;  // the second fixing algorithm
    std::array<int, kVrsSatCount> iodTable{};
    std::array<VrsSatSet, kVrsMaxBases> fixMaskL1{}, fixMaskL2{};
    VrsOptions vrsOptions;
    FltOptions fltOptions;
    VrsGloChannels gloChannels{};
    VrsAmbiguityEventSink* firstRun = nullptr;  // first pass of a two-pass run
    std::unique_ptr<VrsStateHolder> stateHolder = std::make_unique<VrsStateSingle>();

    VrsBaseGM virtualModel;    // the virtual station's model record
    ObsEpoch virtualEpoch;     // answers of ComputeVrsEpoch and GetMasterEpoch
    VrsGenerator generator;    // master selection

    double baseLonLatDeg[kVrsMaxBases][2];
    Xyz baseXyz[kVrsMaxBases];
    double baseHeight[kVrsMaxBases] = {};
    double baseElevation[kVrsMaxBases][kVrsSatCount] = {};
    // Set: the base gets no position-residual states.
    std::array<std::uint8_t, kVrsMaxBases> baseFlag{};

private:
    // The record's filter blocks, slot-smoother counters and health start over.
    void RestartRecord(int r);
    // Slip and loss-of-lock sets to the fix history and the filter.
    void HandOverFlags(int iBase, VrsStepSets& sets);
    void RunMeasurementSteps(int iBase, VrsStepSets& sets);
    // The channel's code range for the transmit time, rebuilt from a carrier
    // and the smoothers when it has no code; false when neither can be had.
    bool TransmitRange(int iBase, const SatObs& channel, double* range, bool* rebuilt) const;
    bool ChangeIssue(int iBase, int channel, EphemerisSource* eph, AuxDataServerBase& services);
    void ReferSmoothersToOffset(int iBase);
    void DropFlaggedAmbiguities(int iBase, VrsSatSet& slips, VrsSatSet& locks, const VrsSatSet& polarity,
                                int signal);
    int StaleCodeRows(int iBase, int signal, const VrsSatSet& have, VrsSatSet& sats, VrsObsRows& rows);
    int StaleCarrierRows(int iBase, int signal, const VrsSatSet& have, const VrsSatSet& amb, VrsSatSet& sats,
                         VrsObsRows& rows);
    // One base's equations to the debug file of the observable.
    void WriteEquationDebug(VrsEquationFile file, int iBase, const VrsSatSet& sats, const double* values) const;
    // Stale-base predictions of a slot at the core's epoch; values metres.
    int SlotPredictions(int iBase, int slot, const VrsSatSet& sats, double* values, double* variances) const;
};

// A core with the settings of vrs.ini and flt.ini (null or empty paths keep
// the defaults); null when it cannot be built.  The log "pc_test.log" and the
// first-run files go into workFolder (empty: the current folder).  One core
// per process at a time: the log and the matrix pool are process-wide.  Why
// the option files cannot be used, if so, goes into *optionProblem.
VrsCore* CreateVrsCore(const char* vrsIni, const char* fltIni, bool stateRing, const std::string& workFolder = {},
                       std::string* optionProblem = nullptr);
// Null is allowed.
void DeleteVrsCore(VrsCore* core);
