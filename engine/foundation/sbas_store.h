#pragma once

// Raw SBAS messages as the file formats, the services facade and the SBAS
// writers exchange them; the W-file layout; and the session's SBAS store.
// The store has two halves that never feed each other: the plain message
// list (filled by the format readers, read by the W-file and RINEX SBAS
// writers) and the per-GEO correction lists, filled only from W-files and
// queried by time by the SBAS corrector.  Queries move the lists' current
// positions, so a store belongs to the one thread that owns it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/dyn_array.h"
#include "nep/gps_time.h"

inline constexpr std::size_t kSbasRecordSize = 39;
inline constexpr int kSbasMessageBytes = 32;
inline constexpr int kMaxSbasGeos = 32;
inline constexpr int kFirstSbasSat = 65;            // SatNumber of PRN 120
inline constexpr int kLastSbasSat = 96;
inline constexpr int kMaxSbasSatNumber = 96;        // satellites in correction records: 1..96

#pragma pack(push, 1)
// One raw 250-bit message: first message bit in the most significant bit of
// message[0], 6 filler bits at the end.
struct SbasRecord {
    uint8_t geo;          // SatNumber of the GEO
    int16_t week;         // GPS week
    int32_t timeOfWeek;   // whole seconds
    uint8_t message[kSbasMessageBytes];
};
#pragma pack(pop)
static_assert(sizeof(SbasRecord) == kSbasRecordSize);

// The W-file: a 100-byte header, then records of a type byte, a length byte
// (bytes after it), the GEO, the time of week in ms and a body by type.
namespace wfile {

inline constexpr int kHeaderSize = 100;
inline constexpr int kHeaderVersionOffset = 15;
inline constexpr int kReceiverTypeOffset = 16;
inline constexpr int kReceiverTypeSize = 10;
inline constexpr int kReceiverVersionOffset = 26;
inline constexpr int kReceiverVersionSize = 10;
inline constexpr int kWeekOffset = 36;
inline constexpr int kReceiverNumberOffset = 40;
inline constexpr int kReceiverNumberSize = 20;

inline constexpr int kRecordHeadSize = 7;   // type, length, GEO, time of week
inline constexpr int kMaxRecordSize = 67;

enum RecordType : uint8_t {
    kRawMessage = 0,
    kFastCorrection = 2,
    kFastDegradation = 7,
    kRmsError = 8,
    kDegradationParameters = 10,
    kNetworkTime = 12,
    kLongTermCorrection = 25,
    kIonoGridDelay = 26,
};

// Total length of a record of the type as this system writes it; 0 for a
// type it never writes.
int RecordSize(int type);

// Builds the 100-byte header: magic, version 1, the week and the three
// receiver texts (each cut to its field width minus one; null for empty).
void BuildHeader(uint8_t out[kHeaderSize], int32_t week, const char* receiverType, const char* receiverVersion,
                 const char* receiverNumber);
bool IsHeader(const uint8_t head[kHeaderSize]);
int32_t HeaderWeek(const uint8_t head[kHeaderSize]);

// When a time of week (ms) falls or rises by more than half a week from the
// previous one, the week changed.
inline constexpr int64_t kHalfWeekMs = 302400000;
inline constexpr int64_t kWeekMs = 604800000;

} // namespace wfile

// ---------------------------------------------------------------- correction lists

// Value kept per run of equal fast-correction records.
struct SbasFastValue {
    float correction = 0.0f;   // m
    float udre = 0.0f;         // m
};

// Body of a long-term correction record.
struct SbasLongTermValue {
    uint8_t iode = 0;
    uint8_t velocityCode = 0;
    int32_t timeOfApplicability = 0;   // s of day
    float delta[3] = {0, 0, 0};        // m
    float rate[3] = {0, 0, 0};         // m/s
    float daf0 = 0.0f;                 // s
    float daf1 = 0.0f;                 // s/s
};

// Vertical delay and GIVE of one ionospheric grid point.
struct SbasIgpValue {
    float delay = 0.0f;   // m
    float give = 0.0f;    // m
};

// One run of equal values: the times of its first and last record.
template <class V>
struct SbasInterval {
    V value;
    GpsTime start;
    GpsTime end;
};

// Runs of equal values in time order, never overlapping, with a current
// index from which searches start.  Traits supply Equal(a, b) and the gap
// limit kGap (s) over which a run is not extended.
template <class V, class Traits>
class SbasIntervalList {
public:
    // Takes a record at t; false when t lies within an existing run.
    bool Insert(const V& value, const GpsTime& t);
    // Index of the run for t (see SbasLocate); -1 when empty.
    int32_t Locate(const GpsTime& t);
    int32_t Count() const { return static_cast<int32_t>(entries.size()); }

    std::vector<SbasInterval<V>> entries;
    int32_t current = -1;
};

struct SbasFastTraits {
    static constexpr double kGap = 180.0;
    static bool Equal(const SbasFastValue& a, const SbasFastValue& b);
};
struct SbasLongTermTraits {
    static constexpr double kGap = 360.0;
    static bool Equal(const SbasLongTermValue& a, const SbasLongTermValue& b);
};
struct SbasIgpTraits {
    static constexpr double kGap = 600.0;
    static bool Equal(const SbasIgpValue& a, const SbasIgpValue& b);
};

using SbasFastList = SbasIntervalList<SbasFastValue, SbasFastTraits>;
using SbasIgpList = SbasIntervalList<SbasIgpValue, SbasIgpTraits>;

class SbasLongTermList : public SbasIntervalList<SbasLongTermValue, SbasLongTermTraits> {
public:
    // An IODE that no run has, so that the next query for it stops at once;
    // -1 none.  Forgotten when a record is added.
    int32_t missingIode = -1;
};

inline constexpr int kSbasIgpBands = 11;
inline constexpr int kSbasIgpsPerBand = 201;

// Per-satellite lists of one GEO.
template <class List>
struct SbasSatelliteLists {
    SbasSatelliteLists();
    // The satellite's list, made on first use; null for a satellite outside 1..96.
    List* ListOf(int satellite, bool create);

    std::vector<std::unique_ptr<List>> lists;
    int32_t listOfSatellite[kMaxSbasSatNumber];   // SatNumber s at s - 1; -1 none
    int32_t accepted = 0;
};

using SbasFastGeo = SbasSatelliteLists<SbasFastList>;
using SbasLongTermGeo = SbasSatelliteLists<SbasLongTermList>;

// One run of ionospheric records with the same IODI.
struct SbasIonoGrid {
    SbasIonoGrid();
    SbasIgpList* ListOf(int band, int igpNumber, bool create);

    std::vector<std::unique_ptr<SbasIgpList>> lists;
    int32_t listOfIgp[kSbasIgpBands * kSbasIgpsPerBand];   // band b, IGP n at b * 201 + n - 1; -1 none
    uint8_t iodi = 0;
    GpsTime start;
    GpsTime end;
};

struct SbasIonoGeo {
    std::vector<std::unique_ptr<SbasIonoGrid>> grids;
    int32_t current = -1;
    int32_t accepted = 0;
};

// ---------------------------------------------------------------- IGP numbering

// Band 0-8 and 0-based IGP index of a grid point (degrees, rounded to whole
// degrees; longitude 180 is -180).  False when the point is no IGP of bands 0-8.
bool LatLonToIgp(double latitudeDeg, double longitudeDeg, int* band, int* igpIndex);
// Index of the polar point (85 N in even bands, 85 S in odd ones) of a band.
int IgpPolarIndex(int band);
// Inverse of LatLonToIgp; false for a band outside 0-8 or an index beyond the band.
bool IgpToLatLon(int band, int igpIndex, double* latitudeDeg, double* longitudeDeg);
// Number of IGPs of a band 0-8 (201, band 8: 200); 0 otherwise.
int IgpCountOfBand(int band);

// ---------------------------------------------------------------- the store

class SbasStore {
public:
    SbasStore();
    ~SbasStore();
    SbasStore(const SbasStore&) = delete;
    SbasStore& operator=(const SbasStore&) = delete;

    void AddMessage(const SbasRecord& record) { messages.Add(record); }
    // Copies the first message; false when there is none.
    bool GetFirstMessage(SbasRecord* out);
    // Copies the next message; false past the last.
    bool GetNextMessage(SbasRecord* out);
    int32_t MessageCount() const { return messages.Count(); }

    // Reads the W-files of a folder ("*.w*", then "w*.*") into the correction
    // lists.  geo 0 takes every GEO, another value only that SatNumber; t0
    // and t1 (both or neither) bound the time taken, with 1200 s of margin.
    void LoadFolder(const char* folder, int geo, const GpsTime* t0, const GpsTime* t1);
    // One W-file; a file that cannot be read or has no W-file header adds nothing.
    void ReadWFile(const char* path, int geo, const GpsTime* t0, const GpsTime* t1);

    // Queries over all GEOs, the best one first.
    bool GetFastCorrection(int satellite, GpsTime t, double* age, double* correction, double* rate, double* sigma,
                           double* rateSigma);
    bool GetLongTermCorrection(int satellite, GpsTime t, int iode, double dxyz[3], double rates[3], double* daf0,
                               double* daf1, double* age, int16_t* iodeOut, double* sigma, double* rateSigma);
    // Receiver latitude, longitude, satellite elevation and azimuth in radians;
    // the slant delay and its sigma in metres.
    bool GetIonoDelay(GpsTime t, double latitude, double longitude, double elevation, double azimuth, double* age,
                      double* delay, double* sigma);

    // The same on one GEO, without the age limits of the queries above.
    bool GetFastCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, double* age, double* correction,
                              double* rate, double* sigma, double* rateSigma);
    bool GetLongTermCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, int iode, double dxyz[3],
                                  double rates[3], double* daf0, double* daf1, double* age, int16_t* iodeOut,
                                  double* sigma, double* rateSigma);
    // Vertical delay and sigma of one grid point (whole degrees) of one GEO.
    bool GetIonoDataGeo(GpsTime t, int latitude, int longitude, unsigned geoIndex, double* delay, double* sigma,
                        double* age);

    int32_t GeoCount() const { return static_cast<int32_t>(fastGeos.size()); }

    // Empties the messages and every GEO's data; the object stays usable.
    void Clear();

    // Entry i of the three lists belongs to GEO index i.
    std::vector<std::unique_ptr<SbasFastGeo>> fastGeos;
    std::vector<std::unique_ptr<SbasLongTermGeo>> longTermGeos;
    std::vector<std::unique_ptr<SbasIonoGeo>> ionoGeos;
    int32_t geoIndexOf[kMaxSbasGeos];   // GEO index of SatNumber 65 + k, -1 none
    int32_t geoOfIndex[kMaxSbasGeos];   // SatNumber of GEO index k, -1 none
    // The GEO SatNumber 65 + k broadcast empty messages in the W-file read last.
    uint8_t testPatternGeo[kMaxSbasGeos];
    int32_t bestFastGeo = 0;
    int32_t bestLongTermGeo = 0;
    int32_t bestIonoGeo = 0;
    uint8_t loaded = 0;                 // a correction record of a W-file was taken
    uint8_t readFastCorrections = 0;
    DynArray<SbasRecord> messages;
    int32_t cursor = 0;

private:
    bool CopyMessage(SbasRecord* out) const;
    void ResetIndexes();
    // GEO index of a SatNumber 65..96, made when make is set; -1 otherwise.
    int32_t GeoIndex(int geo, bool make);
    bool IonoValueOfPoint(SbasIonoGrid& grid, const GpsTime& t, int latitude, int longitude, double* delay,
                          double* sigma, double* age);
    bool InterpolateGrid(SbasIonoGrid& grid, const GpsTime& t, double latitude, double longitude, int spacing,
                         double* delay, double* sigma, double* age);
    SbasIonoGrid* LocateGrid(SbasIonoGeo& geo, const GpsTime& t);
    bool IonoDelayOfGeo(SbasIonoGeo& geo, const GpsTime& t, double latitude, double longitude, double elevation,
                        double azimuth, double* age, double* delay, double* sigma);
    void AddIonoRecord(SbasIonoGeo& geo, const GpsTime& t, int band, int igpNumber, uint8_t iodi,
                       const SbasIgpValue& value);
};
