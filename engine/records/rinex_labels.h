#pragma once

// RINEX header labels (columns 61-80 of every header line).  Readers and
// writers of all RINEX families never spell a label themselves: they turn a
// label into a small id of their family's table and back, so the ids are the
// vocabulary by which readers dispatch header lines and writers emit them.
// The same id means different labels in different tables; ids 0-2 are the
// same three labels everywhere.

#include <cstdint>

struct RinexLabel {
    int32_t id;          // equals the entry's position in its table
    const char* label;   // upper case, no trailing blanks, at most 20 characters
};

inline constexpr int kRinexLabelWidth = 20;

// Observation and compact observation files.
enum RinexObsLabelId : int {
    kObsVersionType = 0,
    kObsPgmRunByDate,
    kObsComment,
    kObsMarkerName,
    kObsMarkerNumber,
    kObsMarkerType,
    kObsObserverAgency,
    kObsReceiver,
    kObsAntenna,
    kObsApproxPosition,
    kObsAntennaDeltaHen,
    kObsAntennaDeltaXyz,
    kObsAntennaPhaseCenter,
    kObsAntennaBoresight,
    kObsAntennaZeroDirAzimuth,
    kObsAntennaZeroDirXyz,
    kObsCenterOfMass,
    kObsWavelengthFactors,
    kObsTypesOfObserv,
    kObsSysObsTypes,
    kObsSignalStrengthUnit,
    kObsInterval,
    kObsTimeOfFirstObs,
    kObsTimeOfLastObs,
    kObsRcvClockOffsetApplied,
    kObsSysDcbsApplied,
    kObsSysPcvsApplied,
    kObsSysScaleFactor,
    kObsLeapSeconds,
    kObsNumberOfSatellites,
    kObsPrnNumberOfObs,
    kObsEndOfHeader,
    kObsLabelCount
};

// GPS navigation files.
enum RinexNavLabelId : int {
    kNavVersionType = 0,
    kNavPgmRunByDate,
    kNavComment,
    kNavIonAlpha,
    kNavIonBeta,
    kNavDeltaUtc,
    kNavIonosphericCorr,
    kNavTimeSystemCorr,
    kNavLeapSeconds,
    kNavEndOfHeader,
    kNavLabelCount
};

// GLONASS navigation files.
enum RinexGloNavLabelId : int {
    kGloNavVersionType = 0,
    kGloNavPgmRunByDate,
    kGloNavComment,
    kGloNavCorrToSystemTime,
    kGloNavLeapSeconds,
    kGloNavEndOfHeader,
    kGloNavLabelCount
};

// GEO navigation files.
enum RinexGeoNavLabelId : int {
    kGeoNavVersionType = 0,
    kGeoNavPgmRunByDate,
    kGeoNavComment,
    kGeoNavLeapSeconds,
    kGeoNavEndOfHeader,
    kGeoNavLabelCount
};

// SBAS broadcast files.
enum RinexSbasLabelId : int {
    kSbasVersionType = 0,
    kSbasPgmRunByDate,
    kSbasComment,
    kSbasRecIndexTypeVers,
    kSbasEndOfHeader,
    kSbasLabelCount
};

// Meteorological files.
enum RinexMetLabelId : int {
    kMetVersionType = 0,
    kMetPgmRunByDate,
    kMetComment,
    kMetMarkerName,
    kMetMarkerNumber,
    kMetTypesOfObserv,
    kMetSensorModTypeAcc,
    kMetSensorPosXyzH,
    kMetEndOfHeader,
    kMetLabelCount
};

extern const RinexLabel RinexObsLabels[kObsLabelCount];
extern const RinexLabel RinexNavLabels[kNavLabelCount];
extern const RinexLabel RinexGloNavLabels[kGloNavLabelCount];
extern const RinexLabel RinexGeoNavLabels[kGeoNavLabelCount];
extern const RinexLabel RinexSbasLabels[kSbasLabelCount];
extern const RinexLabel RinexMetLabels[kMetLabelCount];

// Label to id: the id of the first entry, in table order, whose label is a
// prefix of text (case-sensitive, over exactly the label's length), so blanks
// or anything else after the label do not matter and a cut label does not
// match.  -1 when none matches (also for null or empty text).  Callers pass
// the header line from column 61 on.
//
// Id to label: the label, or null for an id outside the table.  Writers pad
// it to 20 characters into columns 61-80.
int ObsLabelToId(const char* text);
const char* ObsIdToLabel(int id);
int NavLabelToId(const char* text);
const char* NavIdToLabel(int id);
int GloNavLabelToId(const char* text);
const char* GloNavIdToLabel(int id);
int GeoNavLabelToId(const char* text);
const char* GeoNavIdToLabel(int id);
int SbasLabelToId(const char* text);
const char* SbasIdToLabel(int id);
int MetLabelToId(const char* text);
const char* MetIdToLabel(int id);

// "RINEX VERSION / TYPE" file-type texts; each writer pads them with its own format.
inline constexpr const char* kRinexObservationData = "OBSERVATION DATA";
inline constexpr const char* kRinexNavigationData = "NAVIGATION DATA";
inline constexpr const char* kRinexGnssNavData = "N: GNSS NAV DATA";
inline constexpr const char* kRinexGlonassNavData = "GLONASS NAVMESS DATA";
inline constexpr const char* kRinexGeoNavData = "H GEO NAV DATA";
inline constexpr const char* kRinexSbasData = "B SBAS DATA";
inline constexpr const char* kRinexMeteorologicalData = "METEOROLOGICAL DATA";
// The two lines of the compact format, looked up directly (no table).
inline constexpr const char* kCrinexVersionLabel = "CRINEX VERS   / TYPE";
inline constexpr const char* kCrinexProgramLabel = "CRINEX PROG / DATE";
inline constexpr const char* kCompactRinexFormat = "COMPACT RINEX FORMAT";
