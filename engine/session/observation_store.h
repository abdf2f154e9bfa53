#pragma once

// The observation store of one input file of the session engine: its epoch
// records with their satellites' observations, the satellites' histories and
// the runs of like epochs (occupation segments) that the screening cuts.
// Positions are ECEF metres; satellites are indexed by satellite number - 1.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/sat_number.h"
#include "input/spp_solver.h"
#include "nep/gps_time.h"
#include "session/phase_arcs.h"

#include "session/network_equations.h"
struct EquationContext;
struct SessionStage;
struct StaticEpochBlock;
class StationTable;

namespace session {

// Tables by satellite index (satellite number - 1).
inline constexpr int kSatellites = SatNumber::kMax;
inline constexpr int kSignals = 2;

// Code words of an epoch record.
inline constexpr int32_t kNoPosition = 0;
inline constexpr int32_t kSinglePointSolution = 0x5555;
inline constexpr int32_t kSessionSolution = 0x3333;

// A solution this far (m) from the screening's reference position starts
// the screening afresh from there.
inline constexpr double kReseedDistance = 300.0;

} // namespace session

// One satellite of an epoch on the first signal; a value of 0 means absent.
// signal selects the signal; this class has only signal 0 and ignores it.
class EpochSatObs {
public:
    virtual ~EpochSatObs() = default;

    virtual bool HasPhaseAndCode(int signal) const;
    // Phase and code on either signal.
    virtual bool IsUsable() const;
    // Any code value.
    virtual bool HasCode() const;
    virtual double Phase(int signal) const;
    virtual double Code(int signal) const;
    virtual int ClearCode(int signal);
    virtual int ClearPhase(int signal);
    virtual void SubtractPhase(int signal, double metres);

    int32_t satIndex = -1;        // satellite number - 1
    double code = 0.0;            // signal 0, m
    double solverValue = 0.0;     // kept from the single-point solver, not read
    double phase = 0.0;           // signal 0, m
    double satPosition[3] = {};   // ECEF m
    float elevation = 0.0f;       // degrees
};

// Both signals.
class DualEpochSatObs : public EpochSatObs {
public:
    bool HasPhaseAndCode(int signal) const override;
    bool IsUsable() const override;
    bool HasCode() const override;
    double Phase(int signal) const override;
    double Code(int signal) const override;
    int ClearCode(int signal) override;
    int ClearPhase(int signal) override;
    void SubtractPhase(int signal, double metres) override;

    double code2 = 0.0;           // signal 1, m
    double phase2 = 0.0;          // signal 1, m
};

struct PreProcEpoch {
    // The receiver position the input gave for the epoch.
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    // The single-point solution lies within 100 m of (x, y, z) on every axis.
    bool agrees = false;
    int32_t code = session::kNoPosition;
    // Layout of the single-point solver's position record: x, y, z first,
    // the receiver clock term (m) 7th, the second system's clock term 9th.
    double solution[16] = {};
    GpsTime time;
    std::vector<std::unique_ptr<EpochSatObs>> satellites;
};

// A run of epochs of one kind.  Types: 0 still, 1 slow, 4 moving (the
// screening's codes), 3 still but demoted, -3 start of a run, -4 break.
struct OccupationSegment {
    int32_t firstEpoch = 0;
    int32_t lastEpoch = 0;        // epoch records first .. last - 1 make its means
    double intervalMs = 0.0;
    int32_t type = -3;
    int32_t coordinateParameter = -1;
    int32_t stationIndex = -2;    // -2: not registered
    int32_t coordinateTable = -1; // parameter-table record of the coordinates
    int32_t localCoordinate = -1; // the kinematic passes' own index
    // Its kind was confirmed by the session end's speed test; the occupation
    // update then looks for the sites over it.
    bool confirmed = false;
    // Its single-point positions spread too far for a still receiver: it is
    // moving whatever the site information says.
    bool spreadMoving = false;
    double position[3] = {};      // mean antenna position, then the mark's
    double antennaPosition[3] = {};
    double verticalAntennaHeight = 0.0;
    int32_t storedEpochCount = 0; // epoch records summed into position
};

// One satellite ever seen by the file, with its phase arcs by signal.
struct SatelliteHistory {
    PhaseArcList arcs[session::kSignals];
    int32_t satIndex = -1;
};

// Epoch-to-epoch screening values of one satellite and signal, as of the
// latest screened epoch; 0 means none.  The next screening reads them as the
// previous epoch's.
struct ScreeningRecord {
    double phaseMinusCode = 0.0;       // m
    double phaseMinusRange = 0.0;      // m, range from the screening reference
    double firstDifference = 0.0;      // previous minus latest phase - range
    double secondDifference = 0.0;     // interval-weighted change of the first
    double phases[4] = {};             // m, newest first
};

// The file's own parameters of the kinematic passes: local indices, their
// active rows and normal equations.  The passes fill it.
struct LocalParameterRegistry {
    int32_t total = 0;
    int32_t activeDimension = 0;
    std::vector<int32_t> localOfActiveRow;
    std::vector<int32_t> activeRowOfLocal;
    std::vector<std::vector<double>> normalRows;   // lower triangle by active row
    std::vector<double> rightHandSide;             // by local index
    std::vector<std::unique_ptr<EliminatedParameter>> eliminated;
};

// Storing: per epoch in time order SetEpoch, LoadEpoch (again after the
// caller changed the solver's table when it failed), ProcessEpoch.  Session
// passes rewind with SyncEpoch and walk with NextRecord.
struct PreProcObservations {
    PreProcObservations();
    PreProcObservations(const PreProcObservations&) = delete;
    PreProcObservations& operator=(const PreProcObservations&) = delete;

    // Starts an empty record for t.
    void SetEpoch(const GpsTime& t);
    // The solver's a-priori position into the record, then a single-point
    // solution; the solver's success word.
    int LoadEpoch();
    // Stores the record of SetEpoch (dropped without a solution); x, y, z is
    // the position the input gave.
    void ProcessEpoch(double x, double y, double z);
    // The screening code of epoch (0 still, 1 slow, 4 moving, -3 start of a
    // run) against the previous screened epochs.
    int ScreenEpoch(PreProcEpoch& epoch);
    // Rewinds cursors, arcs and corrections for a session pass; the network
    // stage also forgets the parameters of arcs and segments.  Returns 0.
    int SyncEpoch(bool networkStage);
    // Cursor to the next positioned epoch; outside the static stage the
    // segment cursor follows it.  False when no epoch is left.
    bool NextRecord(bool staticStage);
    // The epoch at the cursor has a neighbour at most 5 s away.
    bool IsEpochUsable() const;
    // The epoch record at the cursor, null when the cursor is outside.
    PreProcEpoch* CurrentRecord();
    const PreProcEpoch* CurrentRecord() const;
    // The segment at the segment cursor is still (type 0).
    bool InStillSegment() const;
    // Range rates of the epoch's continuous phases into the solver, and the
    // receiver velocity from them.
    void UpdateRangeRates(const PreProcEpoch& epoch);

    // ---- the static network ----
    // Registers key in the network for this file; the result as
    // NetworkEquations::Register.  The file's parameter count follows.
    int32_t RegisterParameter(NetworkEquations& network, int32_t key, int32_t& tableIndex, int32_t elevation,
                              bool privateParameter = false);
    // This file's single differences at its epoch cursor into block and the
    // network; ownClock is its epoch clock, -1 for the epoch's first file.
    void AddEpochEquations(StaticEpochBlock& block, int32_t ownClock, EquationContext& context);
    // Closes the arcs and the occupation that ended before the epoch cursor;
    // in the network stage their parameters leave the normal equations.
    void CloseEpoch(NetworkEquations& network, const SessionStage& stage);

    // ---- session frame ----
    // Session state reset before the adjustment (and at the first kinematic
    // pass, which also drops a moving file's arcs).
    void BeginSession(bool firstKinematicPass);
    // Still occupations onto their adjusted stations, and the epochs they
    // hold onto the antenna positions.
    void LoadStationCoordinates(const StationTable& stations);
    // Network corrections of one epoch's solve into the still segments and
    // the unfixed arcs; an arc's entry is replaced by its new mean offset.
    void ApplyEpochCorrections(std::vector<double>& solution);
    // As ApplyEpochCorrections without the limit on the coordinate
    // corrections.  With a zeroed solution it only reports the arcs' values.
    void ApplySolution(std::vector<double>& solution);
    // The fixed network solution: still segments take their corrections and
    // leave the network; unfixed arcs take their entry as their mean offset
    // and become fixed where states (by parameter) says 2.
    void ApplyFixedSolution(const std::vector<double>& solution, const std::vector<char>& states);
    // Still segments of coordinateIndex move to station; segments visited.
    int32_t RenumberStation(int32_t coordinateIndex, int32_t station);
    // Segments cut again into still and moving from the session's positions.
    void EndSession();

    // ---- the kinematic passes ----
    // A still file's records of the epoch for the moving files to difference
    // against (fileNumber: its number in the records).
    void AddReferenceEpoch(int32_t fileNumber, EquationContext& context);
    // Appends a local parameter (a coordinate key makes three); the first
    // new local index.
    int32_t RegisterLocalParameter(int32_t key);
    // First pass: the moving epoch's position from code, then phase changes.
    void MovingEpochPosition(int32_t referenceFile, EquationContext& context);
    // The moving file's equations of the epoch into its own normals.
    void AddMovingEpoch(int32_t referenceFile, EquationContext& context);
    // Extends the list's current arc or starts a new one.
    void AddMovingArcEpoch(PhaseArcList& list, int32_t epoch, int32_t lastDifference, double value);
    // Solves the file's own normals at the end of a pass and carries the
    // arcs' corrections.
    void EndPass(const SessionStage& stage);

    SppSolver solver;
    GpsTime time;                      // of the epoch being stored

    int32_t signals = 1;               // 1 or 2
    std::vector<std::unique_ptr<PreProcEpoch>> epochs;   // in time order
    std::vector<std::unique_ptr<SatelliteHistory>> histories;
    std::vector<std::unique_ptr<OccupationSegment>> segments;
    int32_t epochCursor = -1;          // -1 before the first epoch
    int32_t segmentCursor = 0;
    int32_t occupationOrdinal = 0;

    // Taken when the session solution starts.
    int32_t sessionEpochCount = 0;
    int32_t sessionHistoryIndex[session::kSatellites];

    ScreeningRecord screening[session::kSatellites][session::kSignals];
    int32_t historyIndex[session::kSatellites];   // -1 none

    bool movingFile = false;           // the whole file is treated as moving
    // The broadcast ionosphere of the file's own time; none when no record
    // fits it (the file is then taken without an ionosphere model).
    bool hasIonosphere = false;
    float ionosphereAlpha[4] = {};
    float ionosphereBeta[4] = {};
    bool hasStaticSegment = false;
    bool keepStaticOccupations = false;   // short static stretches of a moving file stay static

    // ---- the kinematic passes ----
    std::vector<double> workBuffer;
    double epochNormals[16] = {};
    double epochRightHandSide[4] = {};
    // Whole milliseconds of range taken out of the phases in the session.
    double millisecondAdjustment = 0.0;
    int32_t registeredParameters = 0;
    int32_t fileNumber = 0;            // in the keys of reference groups
    double clockCorrection = 0.0;      // accumulated by the static adjustment
    LocalParameterRegistry localRegistry;
    int32_t lastDifferenceEpoch = -1;  // epoch of the last single difference of a pass

    // ---- storing and screening ----
    bool processing = false;           // false while stored epochs are screened again
    int32_t intervalMs = 0;
    std::unique_ptr<PreProcEpoch> current;   // being stored
    // Screened epochs before the latest: previous, second- and third-previous.
    PreProcEpoch* previous = nullptr;
    PreProcEpoch* secondPrevious = nullptr;
    PreProcEpoch* thirdPrevious = nullptr;
    bool intervalChanged = false;
    double lastPhase[session::kSatellites][session::kSignals] = {};   // m, 0 none
    double previousSatVelocity[session::kSatellites][3] = {};
    int32_t currentSegment = -1;
    double reference[3] = {};          // ECEF m, of the screening's ranges
    int32_t droppedEpochs = 0;         // for want of a single-point solution

private:
    void StoreInterval(const GpsTime& t);
    void AddObservations(PreProcEpoch& epoch);
    void ScreenAgain(PreProcEpoch* first, PreProcEpoch* second);
    void ClearPrevious() { previous = secondPrevious = thirdPrevious = nullptr; }
    void UpdateSegments(int code);
    void StartSegment(int32_t first, int type);
    void KeepLastPhases(const PreProcEpoch& epoch);
    SatelliteHistory& HistoryOf(int satIndex);
    // Screening helpers (epoch_screening.cpp).
    struct Difference;
    struct Verdict {
        int code;            // a screening code, or -4 for a break
        double product;      // of the intervals the code was judged on, s²
    };
    double DistanceFromReference(const PreProcEpoch& epoch) const;
    // The signal's record moved on to this epoch; true when a first
    // difference was formed.
    bool UpdateRecord(ScreeningRecord& record, const EpochSatObs& obs, int signal, double rho, bool start,
                      double dt1, double dt2);
    void RemoveFirstDifferenceOutliers(std::vector<Difference>& differences, double dt1);
    Verdict ClassifyEpoch(std::vector<Difference>& differences, double dt1, double dt2);
    // Ends the run at the cursor with a break segment while storing; the
    // next epoch starts a new run.
    int Break();
    void AddArcSamples(const PreProcEpoch& epoch, const std::vector<Difference>& differences, double product);
};
