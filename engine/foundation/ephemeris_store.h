#pragma once

// The broadcast ephemeris store: per satellite a time-ordered list of
// plausible records; position, velocity and clock of a satellite at a time
// from the nearest record or the one with a requested issue of data; precise
// orbits and clocks substituted when products were loaded; the GLONASS
// channel table; E-file and RINEX navigation output; a walk of all records in
// transmission-time order.  A store belongs to one job or engine thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/dyn_array.h"
#include "foundation/ephemeris_records.h"
#include "foundation/precise_status.h"
#include "foundation/xyz.h"
#include "nep/gps_time.h"
#include "nep/product_event.h"
#include "platform/platform.h"

class SatelliteAntennaModel;
struct ObsHeader;
struct IonUtcRecord;

// Age limits: a record answers queries within this many seconds of its
// reference time.
inline constexpr double kGpsAgeLimit = 14400.0;
inline constexpr double kGloAgeLimit = 900.0;
inline constexpr double kSbasAgeLimit = 360.0;

// An issue of data of this value marks a precise answer (and asks for the
// nearest record when given with useIssue).
inline constexpr int kPreciseIssue = 1024;

// Where a GetSatPosition answer comes from.
enum PositionSource : int {
    kSourceBroadcast = 0,
    kSourceSp3Orbit = 1,           // precise orbit (SP3), broadcast clock
    kSourceBinaryOrbit = 2,        // precise orbit (binary orbit files), broadcast clock
    kSourcePreciseOrbitClock = 3,  // precise orbit and precise clock
    kSourceSp3OrbitApc = 4,        // as 1, antenna-phase-centre product
    kSourcePreciseOrbitClockApc = 5,   // as 3, antenna-phase-centre product
};

// Precise product kinds of LoadPreciseProducts.
enum PreciseKind : int {
    kPreciseNone = 0,
    kPreciseSp3 = 1,
    kPreciseBinary = 2,
    kPreciseSp3Clock = 3,
};



// What the store needs of a precise orbit or clock product manager.  Statuses
// as above (kPreciseOk = success).  Orbit managers answer positions and
// velocities in earth-fixed metres and m/s; clock managers clocks in seconds.
class PreciseProvider {
public:
    virtual ~PreciseProvider() = default;
    virtual int GetPosition(int sat, const GpsTime& t, Xyz* out) = 0;
    virtual int GetVelocity(int sat, const GpsTime& t, Xyz* out) = 0;
    virtual int GetClock(int sat, const GpsTime& t, double* out) = 0;
    // First and last epoch of the loaded products.
    virtual GpsTime GetSpanStart() const = 0;
    virtual GpsTime GetSpanEnd() const = 0;
    // The file that served the last request is an antenna-phase-centre product.
    virtual bool CurrentFileIsApc() const = 0;
};

// One system's records (32 per-satellite lists).
class EphemerisSet {
public:
    virtual ~EphemerisSet() = default;
    // Always true: a refused record is dropped silently.
    virtual bool Add(const EphemerisRecord* record) = 0;
    // issue: read when useIssue and below kPreciseIssue, else receives the
    // key of the record used.  accuracy and geoCorrection may be null.
    virtual bool ComputePosition(int sat, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                                 double* groupDelay, int* issue, bool useIssue, int16_t* accuracy,
                                 Xyz* geoCorrection) = 0;
    // Walk of the set's records in transmission-time order (equal times: the
    // lower satellite first).  The record returned stays valid until the next
    // call of First or Next.
    virtual const EphemerisRecord* First() = 0;
    virtual const EphemerisRecord* Next() = 0;
};

class EphemerisSource {
public:
    virtual ~EphemerisSource() = default;
    virtual bool AddEphemeris(const EphemerisRecord* record) = 0;
    virtual bool GetSatPosition(int sat, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                                double* groupDelay, int* source, int* issue, bool useIssue, int16_t* accuracy,
                                Xyz* geoCorrection) = 0;
    virtual void Clear() = 0;
    virtual int GetGloChannel(int sat) = 0;
    virtual int WriteEphemerisFile(const char* path, const GpsTime& start, const GpsTime& end, bool gps,
                                   bool glonass, bool sbas) = 0;
    virtual int WriteRinexNav(const char* path, const GpsTime& start, const GpsTime& end, bool useVersion2,
                              char type, const ObsHeader* header, const IonUtcRecord* ionUtc, bool gps,
                              bool glonass, bool sbas) = 0;
    virtual const EphemerisRecord* BeginIteration(bool gps, bool glonass, bool sbas) = 0;
    virtual const EphemerisRecord* NextEphemeris() = 0;
};

class EphemerisStore : public EphemerisSource {
public:
    EphemerisStore();
    ~EphemerisStore() override;
    EphemerisStore(const EphemerisStore&) = delete;
    EphemerisStore& operator=(const EphemerisStore&) = delete;

    // False only for a sat outside 1-96.  A GLONASS record sets the
    // satellite's channel whether or not its list keeps the record.
    bool AddEphemeris(const EphemerisRecord* record) override;
    // clock is read on entry: a time offset in seconds (rounded to whole
    // seconds for precise products); it receives the satellite clock.
    // groupDelay: TGD (GPS) or 0.  source: a PositionSource.  issue: see
    // EphemerisSet::ComputePosition; kPreciseIssue for a precise answer.
    // accuracy: GPS accuracy or SBAS ura, left alone for GLONASS.
    // geoCorrection: the SBAS record's correction.  Every pointer may be null.
    bool GetSatPosition(int sat, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                        double* groupDelay, int* source, int* issue, bool useIssue, int16_t* accuracy,
                        Xyz* geoCorrection) override;
    // Empties the records, providers and events; keeps the channel table, the
    // report flags and services.
    void Clear() override;
    int GetGloChannel(int sat) override;
    // Writers kept on the store for its callers; each forwards to its
    // format's writer (formats/tav_efile_writer.h, rinex/rinex_nav_writer.h).
    int WriteEphemerisFile(const char* path, const GpsTime& start, const GpsTime& end, bool gps, bool glonass,
                           bool sbas) override;
    int WriteRinexNav(const char* path, const GpsTime& start, const GpsTime& end, bool useVersion2, char type,
                      const ObsHeader* header, const IonUtcRecord* ionUtc, bool gps, bool glonass,
                      bool sbas) override;
    // Walk of the selected systems' records in transmission-time order (equal
    // times: GPS, GLONASS, SBAS).  The record returned stays valid until the
    // next call.
    const EphemerisRecord* BeginIteration(bool gps, bool glonass, bool sbas) override;
    const EphemerisRecord* NextEphemeris() override;

    // The window of the output files: records whose transmission times lie
    // within [start - 4 h, end + 4 h] (an invalid bound sets no limit).
    // The first such record of a system (a SatNumber system), or null.
    const EphemerisRecord* FirstInWindow(int system, const GpsTime& start, const GpsTime& end);
    // Visits the wanted systems' records of the window in transmission-time
    // order (equal times: GPS, GLONASS, SBAS); visit returns false to stop.
    // False when the visit was stopped.
    bool VisitWindow(const GpsTime& start, const GpsTime& end, const bool wanted[3],
                     const std::function<bool(int system, const EphemerisRecord& record)>& visit);

    // kind: a PreciseKind.  Always true; problems are logged as events and
    // queries fall back to the broadcast answer.
    bool LoadPreciseProducts(const char* folder, unsigned kind);
    // Hands the store its product managers (null where there is none); the
    // precise-product loading uses it.  kind as in LoadPreciseProducts.
    void AttachPreciseProviders(int kind, std::unique_ptr<PreciseProvider> orbit,
                                std::unique_ptr<PreciseProvider> orbitOther, std::unique_ptr<PreciseProvider> clock,
                                std::unique_ptr<PreciseProvider> clockOther);
    bool GetFirstEvent(ProductEvent* out);
    bool GetNextEvent(ProductEvent* out);

    // The model (the services facade) whose antenna offsets correct precise
    // positions; not owned.
    void SetServices(SatelliteAntennaModel* s) { services = s; }
    int GetPreciseKind() const { return preciseKind; }

private:
    void LogEvent(int code, int sat, const GpsTime& time);
    // Loads the product files of folder for preciseKind (1-3).
    void LoadPreciseFolder(const char* folder);
    // Hands a precise SP3 position to the services facade and adds the
    // satellite antenna offset it knows.
    void ApplySatelliteAntenna(int sat, const GpsTime& t, Xyz* precise);
    void ResetSets();
    // A system's walk limited to transmission times within [start - 4 h,
    // end + 4 h] (invalid bounds: no limit); null when the system has no
    // record left.  The navigation writers walk the sets with these.
    const EphemerisRecord* WalkFirst(int system, const GpsTime& start, const GpsTime& end);
    const EphemerisRecord* WalkNext(int system, const GpsTime& end);
    void RestartWalks();

    std::unique_ptr<EphemerisSet> sets[3];   // by SatNumber system
    int32_t gloChannel[32];                  // sat - 33
    int32_t preciseKind;
    std::unique_ptr<PreciseProvider> orbitProvider;        // products with GPS satellites
    std::unique_ptr<PreciseProvider> orbitProviderOther;   // products with other satellites only
    std::unique_ptr<PreciseProvider> clockProvider;
    std::unique_ptr<PreciseProvider> clockProviderOther;
    DynArray<ProductEvent> events;
    int32_t eventIndex;
    // The last time a missing precise clock was logged, by satellite.
    GpsTime clockLogged[97];
    bool orbitNotReported[97];
    SatelliteAntennaModel* services;

    // BeginIteration/NextEphemeris: each system's next record (copied, as
    // the set's walk reuses its output) and the record handed out.
    EphemerisRecord iterRecord[3];
    bool iterHas[3];
    GpsTime iterTime[3];
    EphemerisRecord iterOut;
};
