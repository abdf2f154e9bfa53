#pragma once

// The plain records every observation file family is read into and written
// from.  Readers fill only what their format carries and leave the rest zero;
// writers ignore what their format cannot hold, so any reader can feed any
// writer.  No virtual functions: the records are cleared, copied whole and
// passed by pointer.

#include <cstdint>

#include "nep/gps_time.h"

// Two-character observation codes: band digit ("1" L1, "2" L2), then an
// attribute letter ("C", "P", "W", "N", "Y", "M", "D", "S", "L", "X" or blank).

// One observed signal of one satellite.
struct ObsValue {
    // Flag bits; other bits travel unchanged.
    static constexpr uint8_t kLossOfLock = 0x80;
    static constexpr uint8_t kAntiSpoofing = 0x20;
    // A code travel time at or below this magnitude means "no code measured".
    static constexpr double kNoCodeTime = 1e-4;

    char code[2] = {0, 0};
    double codeTime = 0.0;        // s; range = codeTime * c - codeCorrection
    double phase = 0.0;           // cycles; 0 = not measured
    uint8_t phaseStatus = 0;      // raw formats' phase status, carried unchanged
    uint8_t phaseCounter = 0;     // travels with the phase in the container format
    double rangeRate = 0.0;       // 1e-4 cycles/s, positive when the range grows
    uint8_t snr = 0;              // dB-Hz
    uint8_t satelliteStatus = 0;  // raw formats' per-satellite status, carried unchanged
    double codeCorrection = 0.0;  // m, subtracted from the code range
    uint16_t correctionCount = 0;
    uint8_t flags = 0;
    uint8_t blockStatus = 0;      // raw-file block status; used by that writer when not 0
    double extraValue = 0.0;      // container-only value, carried unchanged

    bool IsCode(const char* c) const { return code[0] == c[0] && code[1] == c[1]; }
    bool HasCodeMeasurement() const { return codeTime > kNoCodeTime || codeTime < -kNoCodeTime; }
    // Doppler shift in Hz.
    double Doppler() const { return -0.0001 * rangeRate; }
};

// The four groups by which formats that know only L1 C/A, L1 P, L2 P and L2
// civil find or add an ObsValue.
enum SignalGroup : int {
    kGroupL1CA = 0,
    kGroupL1P = 1,
    kGroupL2P = 2,
    kGroupL2Civil = 3,
};
inline constexpr int kSignalGroupCount = 4;

// Code given to a value that a reader adds for a group ("1C", "1P", "2P",
// "2C"); null outside 0..3.
const char* SignalGroupNewCode(int group);

// Where a satellite position came from: 0..5 are the ephemeris store's own
// answers (PositionSource), these two are added by the users of positions.
inline constexpr int kSourceSbasCorrected = 6;
inline constexpr int kSourceNoEphemeris = 7;

// SBAS corrections applied to a satellite.
inline constexpr int kSbasNone = 0;
inline constexpr int kSbasFast = 1;      // a long-term correction may come with it
inline constexpr int kSbasIonoOnly = 2;
inline constexpr int kSbasFastAndIono = 3;

// One satellite of an epoch.
struct SatObs {
    static constexpr int kMaxValues = 19;

    int32_t satellite = 0;         // SatNumber
    int32_t elevation = 0;         // whole degrees, 0 when unknown
    int32_t azimuth = 0;           // whole degrees
    // From the ephemeris store, filled by the users of positions (never by readers).
    int32_t issue = 0;
    double satPosition[3] = {0, 0, 0};   // ECEF m at transmission time
    double satVelocity[3] = {0, 0, 0};   // ECEF m/s
    double geoCorrection[3] = {0, 0, 0}; // m, the SBAS record's correction of the answer
    double satClock = 0.0;
    double groupDelay = 0.0;
    int32_t positionSource = 0;
    int32_t sbasLevel = 0;
    int16_t accuracy = 0;
    int32_t obsCount = 0;          // used entries of obs
    ObsValue obs[kMaxValues];

    void Clear() { *this = SatObs(); }

    // Entries are looked at only up to obsCount, clamped to the array, so a
    // damaged count never reads past it.
    int UsedValues() const;

    // First used entry with this two-character code, or null.
    ObsValue* FindObs(const char* code);
    const ObsValue* FindObs(const char* code) const;
    ObsValue* GetObs(const char* code) { return FindObs(code); }
    const ObsValue* GetObs(const char* code) const { return FindObs(code); }

    // The group's entry chosen by the group's preference order (each code
    // tried against every used entry before the next code), so "1C" wins over
    // "1 " and "2P" over "2W" whatever their order in obs.  Null when none
    // matches or group is outside 0..3.
    ObsValue* FindGroupObs(int group);
    const ObsValue* FindGroupObs(int group) const;
    ObsValue* FindPreferredObs(int group) { return FindGroupObs(group); }
    const ObsValue* FindPreferredObs(int group) const { return FindGroupObs(group); }

    // Appends a zeroed entry with this code.  Null when all kMaxValues are in
    // use: the caller counts what it dropped, nothing is written past obs.
    ObsValue* AddObs(const char* code);
    // The group's entry, appended with the group's new code when absent.
    // Null for a group outside 0..3 or when the satellite is full.
    ObsValue* AddGroupObs(int group);
    ObsValue* FindOrAddPreferredObs(int group) { return AddGroupObs(group); }
};

// One measurement epoch.
struct ObsEpoch {
    static constexpr int kMaxSatellites = 24;
    static constexpr uint16_t kQualityNoFix = 200;

    GpsTime time;                  // receiver time
    // Presence of the optional epoch data, one per kind letter.
    uint8_t hasPosition = 0;       // "W"
    uint8_t hasVelocity = 0;       // "V"
    uint8_t hasClock = 0;          // "T"
    uint8_t hasNavBlock = 0;       // "L"
    uint8_t hasLocalVelocity = 0;  // "S"
    uint8_t hasQuality = 0;        // "P"
    double position[3] = {0, 0, 0};      // ECEF m
    double velocity[3] = {0, 0, 0};      // ECEF m/s
    double clockOffset = 0.0;
    double clockDrift = 0.0;
    int32_t navBlockValue = 0;           // no reader gives it a value
    double navBlockA[3] = {0, 0, 0};     // ECEF of the site item the chip reports
    int32_t navBlockFlag = 0;            // its duration; 0 while moving
    double navBlockB[3] = {0, 0, 0};     // antenna height, eccentricity, its azimuth
    double localVelocity[3] = {0, 0, 0}; // v*cos(heading), v*sin(heading), vertical rate
    uint16_t positionQuality = 0;        // smaller is better; kQualityNoFix = no fix
    int32_t satCount = 0;          // used entries of sats
    SatObs sats[kMaxSatellites];

    // Back to the empty record (invalid time, nothing present, no satellites).
    void Clear();
    // satCount clamped to the array.
    int UsedSatellites() const;
    // First used satellite with this number, or null.
    SatObs* FindSat(int satellite);
    // Appends a cleared satellite.  Null when all kMaxSatellites are in use:
    // the caller counts the drop, nothing is written past sats.
    SatObs* AddSat(int satellite);
};

// Everything a file header can say about a session.  flags tells which parts
// hold a value: a reader sets the bit of each part it filled, a writer writes
// a part only when its bit is set.  The record is about 210 KB (the two count
// tables): keep it in its owner (file object, job), pass it by pointer, and
// never copy it per epoch.  The copy constructor is deleted so that it cannot
// be passed or returned by value by accident; assign into an existing record
// when a whole copy is really meant.
struct ObsHeader {
    static constexpr int kTextSize = 256;
    static constexpr int kMaxSatNumber = 96;   // SatNumber 1..96; index 0 unused
    static constexpr int kMaxTypes = 256;
    static constexpr int kMaxSystems = 4;

    // Parts of the flags word.
    static constexpr uint32_t kFirstEpoch = 0x1;
    static constexpr uint32_t kMarker = 0x2;
    static constexpr uint32_t kAntenna = 0x4;          // the five antenna values
    static constexpr uint32_t kMeteo = 0x8;
    static constexpr uint32_t kComments = 0x10;
    static constexpr uint32_t kReceiver = 0x20;
    static constexpr uint32_t kAntennaId = 0x40;       // antenna type and number
    static constexpr uint32_t kObserver = 0x80;        // observer and agency
    static constexpr uint32_t kRunBy = 0x100;
    static constexpr uint32_t kTypeLists = 0x200;      // type lists and epoch-data kinds
    static constexpr uint32_t kSiteText = 0x400;
    static constexpr uint32_t kApproxPosition = 0x800;
    static constexpr uint32_t kObsCounts = 0x1000;
    static constexpr uint32_t kTimeSystem = 0x2000;    // time system and leap seconds
    static constexpr uint32_t kInterval = 0x4000;
    static constexpr uint32_t kWavelengthLine = 0x8000; // write the factors even when neither is 2
    // With kApproxPosition: the position is one the set was given (every
    // epoch stores it unchanged, as a virtual station's does), not a
    // receiver's solution; no solved epoch position replaces it.
    static constexpr uint32_t kExactPosition = 0x10000;

    // markerKind values; writers treat any other value as a moving antenna.
    static constexpr int32_t kMarkerNewSite = 0;
    static constexpr int32_t kMarkerMoving = 1;
    static constexpr int32_t kMarkerEvent = 3;

    // timeSystem values; negative is invalid.
    static constexpr int32_t kTimeGps = 0;
    static constexpr int32_t kTimeGlonass = 1;

    ObsHeader() = default;
    ObsHeader(const ObsHeader&) = delete;
    ObsHeader& operator=(const ObsHeader&) = default;

    // Zero-fills the whole record (flags 0: nothing set).
    void Clear();

    // Derives the per-system type lists (G, R, S) from the single list when
    // there are none yet, or the single list from the first system's list when
    // there is no single list; count columns follow their entries.
    void BuildSystemObsTypes();

    double firstEpochSeconds = 0.0;
    int32_t firstEpochWeek = 0;
    int32_t markerKind = 0;
    char markerName[kTextSize] = {};    // raw formats: first four characters = site identifier
    char markerNumber[kTextSize] = {};  // marker number or site description
    float interval = 0.0f;              // s
    char siteText[kTextSize] = {};
    double approxPosition[3] = {0, 0, 0};
    float slantHeight = 0.0f;           // m
    float antennaRadius = 0.0f;         // m, to reduce a slant height
    float verticalHeight = 0.0f;        // m
    float eccentricity = 0.0f;          // m, horizontal offset from the marker
    float eccentricityAzimuth = 0.0f;   // rad from east towards north
    float temperature = 0.0f;           // deg C
    float humidity = 0.0f;              // %
    float pressure = 0.0f;              // hPa
    // Comment lines: 0 observation, 1 navigation, 2 meteorological files.
    char comments[3][kTextSize] = {};
    char receiverType[kTextSize] = {};
    // The raw file set keeps navigation firmware in characters 1-10 and
    // channel firmware in 11-20.
    char receiverVersion[kTextSize] = {};
    char receiverOptions[kTextSize] = {};
    char receiverNumber[kTextSize] = {};
    char antennaType[kTextSize] = {};
    char antennaNumber[kTextSize] = {};
    char operatorCode[kTextSize] = {};
    char observer[kTextSize] = {};
    char agency[kTextSize] = {};
    char siteCode[kTextSize] = {};
    char runBy[kTextSize] = {};
    // Single observation-type list (version 2 style); typeCount 0 when only
    // per-system lists are used.  Entries are letter + band, not strings.
    int32_t typeCount = 0;
    char typeLetter[kMaxTypes] = {};     // "C", "P", "L", "D" or "S"
    char typeBand[kMaxTypes] = {};
    // Per-system lists.  systemLetter holds one letter per list, no terminator.
    int32_t systemCount = 0;
    char systemLetter[kMaxSystems] = {}; // "G", "R", "S", "E"
    int32_t systemTypeCount[kMaxSystems] = {};
    char systemTypeLetter[kMaxSystems][kMaxTypes] = {};
    char systemTypeBand[kMaxSystems][kMaxTypes] = {};
    char systemTypeAttribute[kMaxSystems][kMaxTypes] = {};
    int32_t epochDataCount = 0;
    char epochDataKinds[kTextSize] = {}; // one letter each: W V T L S P
    // 1 full-cycle, 2 half-cycle, 0 no phase.
    int8_t wavelengthFactorL1 = 0;
    int8_t wavelengthFactorL2 = 0;
    // Observation counts per SatNumber (index 0 unused) and per list entry.
    int32_t obsCountSingle[kMaxSatNumber + 1][kMaxTypes] = {};
    int32_t obsCountSystem[kMaxSatNumber + 1][kMaxTypes] = {};
    int32_t timeSystem = 0;
    int32_t leapSeconds = 0;
    uint32_t flags = 0;
};

// Site identifier and description buffers that GetFirstSite/GetNextSite fill.
inline constexpr int kSiteIdBufferSize = 11;
inline constexpr int kSiteDescriptionBufferSize = 21;

// One occupation of a site as a file reports it.
struct SiteOccupation {
    GpsTime start;
    bool moving = false;         // kinematic
    double antennaHeight = 0.0;  // vertical, m
};

// Vertical antenna height of a recorded set-up: the vertical height, plus the
// vertical part of a slant height measured to the antenna's edge when both the
// slant height and the radius are given and the slant exceeds the radius.
double VerticalAntennaHeight(double vertical, double slant, double radius);
