#pragma once

// The observation store of one input file of the session engine: its epoch
// records with their satellites' observations, the satellites' histories and
// the runs of like epochs (occupation segments) that the screening cuts.
// Positions are ECEF metres; satellites are indexed by satellite number - 1.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/sat_number.h"
#include "nep/gps_time.h"

namespace session {

// Tables by satellite index (satellite number - 1).
inline constexpr int kSatellites = SatNumber::kMax;
inline constexpr int kSignals = 2;

// Code words of an epoch record.
inline constexpr int32_t kNoPosition = 0;
inline constexpr int32_t kSinglePointSolution = 0x5555;
inline constexpr int32_t kSessionSolution = 0x3333;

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
    bool moved = false;           // found moving by the session end
    double position[3] = {};      // mean antenna position, then the mark's
    double antennaPosition[3] = {};
    double verticalAntennaHeight = 0.0;
    int32_t storedEpochCount = 0; // epoch records summed into position
};

// One satellite ever seen by the file.
struct SatelliteHistory {
    int32_t satIndex = -1;
};

// Epoch-to-epoch screening values of one satellite and signal.
struct ScreeningRecord {
    double phaseMinusCode = 0.0;       // of the previous epoch
    double phaseMinusRange = 0.0;
    double firstDifference = 0.0;
    double secondDifference = 0.0;
    double phases[4] = {};             // newest first
};

struct PreProcObservations {
    PreProcObservations();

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
    bool hasStaticSegment = false;
    bool keepStaticOccupations = false;   // short static stretches of a moving file stay static
};
