#pragma once

// Observations that receivers at known positions would have recorded from
// real broadcast orbits, with the truth behind them: geometric ranges with
// the Earth's rotation, satellite and receiver clocks, a standard
// troposphere, the broadcast ionosphere scaled, white noise, one integer
// ambiguity per band and arc, cycle slips, gaps and satellites rising and
// setting.  The epochs come out as the engine's records and through its own
// writers (raw set, RINEX 2.11/3.00), with a truth file beside them.
//
// Models (all switchable, so that a test can isolate one):
//   code  = rho + c (dtr - dts) + T + I_f + noise
//   phase = (rho + c (dtr - dts) + T - I_f) / lambda + N + noise
// rho is the light-time solution from the reception instant (epoch tag less
// the receiver clock) with the satellite taken at its true transmission time
// and rotated by the Earth's turn during the flight.  For networks of
// receivers T and I_f may differ per receiver (a troposphere scale, an
// ionosphere field over the pierce points) and the true orbit may differ
// from the broadcast one the store keeps (OrbitError).  dts is the store's
// satellite clock at transmission; group delays are not simulated.  Noise
// comes from a counter-based generator keyed by (seed, receiver, epoch,
// satellite, observable): the same seed gives the same bytes whatever the
// order of the calls.
//
// The orbits and clocks behind the observations also go out as products: an
// SP3-c orbit file and a RINEX clock 3.00 file, whose clocks follow the
// products' convention (the periodic relativistic term removed).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ephemeris_records.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"
#include "support/trajectories.h"

class EphemerisStore;
class TavFileSet;

namespace sim {

inline constexpr double kC = 299792458.0;

// Signals a receiver tracks (bits).  Phase signals carry Doppler and signal
// strength as well.
inline constexpr unsigned kL1CA = 1;   // "1C" code and phase
inline constexpr unsigned kL1P = 2;    // "1P" code
inline constexpr unsigned kL2P = 4;    // "2P" code and phase
inline constexpr unsigned kL2C = 8;    // "2C" code and phase (GPS only)
inline constexpr unsigned kDualFrequency = kL1CA | kL1P | kL2P;

struct Noise {
    double code = 0.0;     // m, one sigma
    double phase = 0.0;    // m
    double doppler = 0.0;  // Hz
};

// n whole cycles added to a band's phase from epoch on; the epoch carries
// the loss-of-lock flag of that phase unless the slip is a silent one.
struct CycleSlip {
    int sat = 0;
    int epoch = 0;
    int band = 1;  // 1 or 2
    int cycles = 0;
    bool silent = false;  // the receiver did not notice: no loss-of-lock flag
};

// No observation of sat (0: of any satellite) in epochs first..last; a
// satellite that comes back starts a new arc with a new ambiguity.
struct DataGap {
    int sat = 0;
    int first = 0;
    int last = 0;
};

// The antenna above the mark as a site record gives it: a slant height
// measured to the antenna's edge at the radius, or, without a slant height,
// the vertical height.  Written to the millimetre.
struct AntennaSetup {
    double slantHeight = 0.0;     // m
    double radius = 0.0;          // m
    double verticalHeight = 0.0;  // m
};

// One occupation of the receiver's site records, in seconds after the
// scenario start on the epoch tags' clock.  A record ends where the next
// begins; an end before the next start (or before the last epoch) leaves an
// unnamed moving record ("????") from there.
struct SiteRecord {
    double start = 0.0;
    double end = 0.0;
    bool moving = false;
    std::string name;         // at most 10 characters, the first four the site identifier; moving: may be empty
    std::string description;  // at most 20 characters; written only when it differs from the name
};

struct ReceiverConfig {
    std::string name = "SIM1";  // marker name, first four characters name the site
    // Site name of the set-up (header marker); empty: name serves.
    std::string site;
    // Receiver serial ("%RID=", B-file header); empty: the receiver's number
    // from 1.  Serials of one simulator must differ.
    std::string serial;
    AntennaSetup antenna;
    // The raw set's D-file records; empty: the header's site alone.
    std::vector<SiteRecord> sites;
    // Still periods of the trajectory (MakeStopAndGo's stops), true time.
    std::vector<Stop> stops;
    double position[3] = {0, 0, 0};  // ECEF m, used when there is no trajectory
    // Position at t seconds after the scenario start (true time).
    std::function<void(double t, double xyz[3])> trajectory;
    double clockOffset = 0.0;  // s at the scenario start
    double clockDrift = 0.0;   // s/s
    // The receiver keeps its clock within half a millisecond by whole
    // millisecond steps; code and phase both follow the step.
    bool millisecondJumps = false;
    double elevationMask = 10.0;  // degrees
    // Differential ionosphere: this receiver sees the modelled delay times
    // (1 + ionoDifferential).
    double ionoDifferential = 0.0;
    // Differential troposphere: this receiver sees the scenario's delay
    // times (1 + tropoDifferential); not with a common atmosphere, as the
    // ionosphere's.
    double tropoDifferential = 0.0;
    Noise noise;
    std::vector<CycleSlip> slips;
    std::vector<DataGap> gaps;
    // Epochs the receiver's written files leave out entirely (a receiver
    // that recorded nothing then), unlike a gap's empty epochs.
    std::vector<int> unrecorded;
    // A last change to each epoch as written (faults no model above makes).
    std::function<void(int epoch, ObsEpoch& obs)> editEpoch;
};

// An ionosphere that varies over a network: the broadcast vertical delay
// plus a plane in the pierce point's offset from a reference point plus a
// drift, then the broadcast obliquity, ionoScale and the receiver's
// differential as for the broadcast shape alone.  Pierce points lie on a
// single layer kIonoLayerHeight above a sphere of radius kIonoEarthRadius;
// offsets are arcs on that sphere's surface: north R (lat - lat0), east
// R cos(lat0) (lon - lon0).  Gradients steep enough to drive the vertical
// delay below zero are the test's to avoid.
struct IonoField {
    bool enabled = false;
    double latitude = 0.0;   // degrees, reference point
    double longitude = 0.0;  // degrees
    double north = 0.0;      // mm of vertical L1 delay per km of offset north
    double east = 0.0;       // mm per km east
    double drift = 0.0;      // mm per hour of true time since the scenario start
};
inline constexpr double kIonoLayerHeight = 350e3;     // m
inline constexpr double kIonoEarthRadius = 6371e3;    // m

// Error of a satellite's true orbit against the broadcast one, in the frame
// of the broadcast position p and ECEF velocity v at transmission: radial
// along p, along along v made orthogonal to p, cross = radial x along
// (right-handed, the orbit normal).
struct OrbitError {
    double radial = 0.0;  // m
    double along = 0.0;
    double cross = 0.0;
};

struct ScenarioConfig {
    std::vector<EphemerisRecord> navigation;  // GPS and GLONASS records
    float ionAlpha[4] = {0, 0, 0, 0};
    float ionBeta[4] = {0, 0, 0, 0};
    GpsTime start;
    double interval = 30.0;  // s
    int epochs = 10;
    bool gps = true;
    bool glonass = false;
    unsigned signals = kDualFrequency;
    bool troposphere = true;
    // When set, the slant troposphere (before tropoScale) from the receiver
    // at rx to the satellite at sat (ECEF at transmission, frame of
    // transmission) replaces the standard model: a test can give the
    // receivers the very model an engine subtracts.
    std::function<double(const double rx[3], const double sat[3], const GpsTime& t)> troposphereModel;
    bool ionosphere = true;
    double ionoScale = 1.0;
    // The broadcast model's exponential night-time variant instead of the
    // cosine one (the PPP engine removes that variant).
    bool ionoExponential = false;
    // The true troposphere is the standard model times this.
    double tropoScale = 1.0;
    // The antennas ride on the solid-Earth tide (the truth keeps their marks).
    bool solidTides = false;
    // The carriers turn with the carrier wind-up between yaw-steering
    // satellites and antennas whose reference points north (SatTruth::windUp).
    bool phaseWindUp = false;
    // Each satellite keeps the broadcast record nearest the middle of the
    // scenario for every epoch (and in its products), so that no change of
    // record puts a step into the orbit or clock.
    bool oneRecordPerSatellite = false;
    // Atmosphere evaluated on the first receiver's geometry for every
    // receiver: the delays cancel exactly in differences between receivers.
    bool commonAtmosphere = false;
    IonoField ionoField;
    // The observations follow the broadcast orbit moved by these errors
    // (sat -> error); the store and the products keep the broadcast orbit.
    std::map<int, OrbitError> orbitErrors;
    // GPS - UTC written to the headers; GLONASS code times in the records
    // carry it (as the readers deliver them).
    int leapSeconds = 0;
    uint64_t seed = 1;
};

// A scenario under one of the public broadcast skies of tests/data: GPS from
// brdc1820.10n at week 1590, 349200 s, or GLONASS alone from brdc0910.09g at
// week 1525, 302400 s.
ScenarioConfig PublicSky(bool glonass);
// GPS (and GLONASS) from esbc1770_gps_v2.20n (esbc1770_glo.20g) of
// 2020-06-25 10:15 GPST, week 2111, 382500 s; the GLONASS records cover
// 10:00-11:00 and satellites seen from Denmark only.  Ionosphere parameters
// and leap seconds as broadcast.
ScenarioConfig PublicSky2020(bool glonass);
// GPS from cbw10010.21n after the week number's second rollover: 2021-01-01
// 12:00, week 2138, 475200 s.  The file's records begin near midnight but
// cover the whole sky only from about 06:00 (none of them serves a station
// of the tests before 02:00), hence noon.
ScenarioConfig PublicSky2021();

// Truth of one satellite of one epoch of one receiver.
struct SatTruth {
    int sat = 0;
    double range = 0.0;       // m, geometric with the Earth's rotation, on the true orbit
    // m, range less the range to the broadcast orbit (same light-time solution)
    double orbitRangeError = 0.0;
    double satClock = 0.0;    // s
    double groupDelay = 0.0;  // s, broadcast group delay of the L1 code (f1²/f² times on band f)
    double satPosition[3] = {0, 0, 0};  // ECEF at transmission, frame of transmission, true orbit
    double tropo = 0.0;       // m, as this receiver saw it
    double ionoL1 = 0.0;      // m on the GPS L1 frequency, as this receiver saw it
    // Pierce point of the ionosphere field (degrees); 0 without the field.
    double pierceLatitude = 0.0;
    double pierceLongitude = 0.0;
    double elevation = 0.0;   // degrees
    double azimuth = 0.0;     // degrees
    double wavelength[2] = {0, 0};  // m
    int64_t ambiguity[2] = {0, 0};  // cycles, band 1 and 2
    double windUp = 0.0;            // cycles added to both carriers, continuous per receiver and satellite
};

struct EpochTruth {
    GpsTime tag;                       // receiver time (the epoch's time)
    double position[3] = {0, 0, 0};    // ECEF at the reception instant
    double clock = 0.0;                // s, receiver clock (tag - true time)
    double zenithDelay = 0.0;          // m, total zenith troposphere delay
    std::vector<SatTruth> sats;
};

// A still period with the mark under the antenna.
struct StopTruth {
    double start = 0.0;  // s of true time after the scenario start
    double end = 0.0;
    int firstEpoch = -1;  // epochs whose reception instants lie in [start, end]; -1 none
    int lastEpoch = -1;
    double antenna[3] = {0, 0, 0};  // ECEF
    double mark[3] = {0, 0, 0};     // antenna lowered along the geodetic up by the vertical height
};

// Vertical antenna height of a set-up: sqrt(slant² - radius²) when a slant
// height is given, else the vertical height; NaN for a slant height below
// the radius or a negative value (no physical set-up).
double VerticalAntennaHeightTruth(const AntennaSetup& a);

// One arc of one band: epochs first..last of continuous phase with this
// integer ambiguity.
struct ArcTruth {
    int receiver = 0;
    int sat = 0;
    int band = 1;
    int first = 0;
    int last = 0;
    int64_t ambiguity = 0;
};

class ReceiverSimulator {
public:
    ReceiverSimulator(const ScenarioConfig& scenario, std::vector<ReceiverConfig> receivers);
    ~ReceiverSimulator();
    ReceiverSimulator(const ReceiverSimulator&) = delete;
    ReceiverSimulator& operator=(const ReceiverSimulator&) = delete;

    int ReceiverCount() const { return static_cast<int>(receivers_.size()); }
    int EpochCount() const { return scenario_.epochs; }
    const ScenarioConfig& Scenario() const { return scenario_; }
    const ReceiverConfig& Receiver(int r) const { return receivers_[r]; }
    EphemerisStore& Store() const { return *store_; }

    const EpochTruth& Truth(int receiver, int epoch) const { return truth_[receiver][epoch]; }
    const std::vector<ArcTruth>& Arcs() const { return arcs_; }
    // The receiver's serial as written (its own or its number from 1).
    std::string Serial(int receiver) const;
    // The mark of a receiver without a trajectory; false for one with a
    // trajectory or an antenna set-up that is not physical.
    bool Mark(int receiver, double mark[3]) const;
    // Still periods: the whole scenario for a receiver without a trajectory,
    // else its configured stops; empty for a set-up that is not physical.
    std::vector<StopTruth> Stops(int receiver) const;

    // The epoch as the engine's record.
    void FillEpoch(int receiver, int epoch, ObsEpoch* out) const;

    // Raw set "B"/"E"/"D" + name and the ION-file name.ION in folder (and,
    // for names of eleven characters or more, under the name the B-file's
    // reader finds); false when a writer refused, or for site records out of
    // order, a serial shared with another receiver or a set-up that is not
    // physical.  The D-file carries the serial, the site records and, when a
    // value or a record is given, the antenna values with every record.
    bool WriteRawSet(int receiver, const std::string& folder, const std::string& name) const;
    // RINEX observation file (2.11 or 3.00) and, when navPath is not empty,
    // a RINEX 2 GPS navigation file with the ionosphere parameters.
    bool WriteRinex(int receiver, const std::string& obsPath, bool version2, const std::string& navPath = "") const;
    // Text truth: receivers, per epoch position and clock, arcs.
    bool WriteTruth(const std::string& path) const;
    // <name>.sp3 (every simulated satellite each 5 min) and <name>.clk (at
    // the observation interval) in folder, both spanning the observations
    // plus the margin an interpolation needs; false when a file failed.
    bool WriteProducts(const std::string& folder, const std::string& name) const;
    // The simulator's orbit at true time t: position and velocity (ECEF) and
    // the satellite clock with the periodic relativistic term (as broadcast).
    bool SatelliteState(int sat, const GpsTime& t, double position[3], double velocity[3], double* clock) const;
    static constexpr double kProductMargin = 3000.0;   // s on either side of the observations

private:
    struct Sample {
        int sat;
        double code[4];       // m by signal group, 0 = none
        double phase[4];      // cycles
        double rangeRate[4];  // 1e-4 cycles/s
        uint8_t snr;
        uint8_t lossOfLock[4];
        int elevation, azimuth;
    };
    void Generate();
    void PinRecords();
    // The pinned issue of data of sat, or -1.
    int PinnedIssue(int sat) const;
    std::vector<int> ProductSatellites() const;
    void FillHeader(int receiver, bool version2, ObsHeader* h) const;
    bool SiteInformationValid(int receiver) const;
    // The epochs into set, each site change before the first epoch at or
    // after its start.
    bool WriteRawEpochs(int receiver, TavFileSet& set) const;

    ScenarioConfig scenario_;
    std::vector<ReceiverConfig> receivers_;
    std::unique_ptr<EphemerisStore> store_;
    std::vector<std::vector<EpochTruth>> truth_;         // [receiver][epoch]
    std::vector<std::vector<std::vector<Sample>>> obs_;  // [receiver][epoch]
    std::vector<ArcTruth> arcs_;
    std::map<int, int> pinnedIssue_;   // sat -> issue of data
};

// ION ALPHA / ION BETA of a RINEX 2 navigation header; false when absent.
bool ReadIonParameters(const std::string& navPath, float alpha[4], float beta[4]);

} // namespace sim
