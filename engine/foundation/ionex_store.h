#pragma once

// Global ionosphere maps (IONEX 1.0): the maps of the files of a folder kept
// per epoch in time order, answering the slant L1 delay of a station's line
// of sight and the satellites' differential code biases.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nep/gps_time.h"

// Header items of one IONEX file; flags tells which were read.
struct IonexHeader {
    static constexpr int kSlots = 96;   // GPS PRN - 1, GLONASS slot + 31

    double version = 0.0;
    char fileType = 0;
    char system[4] = {};
    char program[21] = {}, runBy[21] = {}, date[21] = {};
    char description[61] = {};
    GpsTime firstEpoch, lastEpoch;
    int32_t interval = 0, mapCount = 0;
    char mappingFunction[5] = {};
    double elevationCutoff = 0.0;
    char observables[61] = {};
    int32_t stationCount = 0, satelliteCount = 0;
    double baseRadius = 6371000.0;   // m
    int32_t dimension = 2;
    double hgt1 = 0, hgt2 = 0, dhgt = 0;   // m
    double lat1 = 0, lat2 = 0, dlat = 0;   // degrees
    double lon1 = 0, lon2 = 0, dlon = 0;   // degrees
    int32_t exponent = -1;
    bool hasBiases = false;
    bool biasPresent[kSlots] = {};
    double bias[kSlots] = {};   // ns, as in the file
    double biasRms[kSlots] = {};
    uint32_t flags = 0;
};

// Label table of the IONEX header and data records.
int IonexLabelIndex(const char* label);
const char* IonexLabelText(int index);

// One epoch's maps over one grid.
struct IonexMap {
    struct Layer {
        std::vector<double> tec, rms;   // nLat * nLon, empty until a row arrives
    };
    std::vector<Layer> layers;
    std::vector<double> heightMap;   // empty when the epoch has none
    bool hasBiases = false;
    bool cosz = false;
    bool gridSet = false;
    double radius = 0, hgt1 = 0, hgt2 = 0, dhgt = 0, lat1 = 0, lat2 = 0, dlat = 0, lon1 = 0, lon2 = 0, dlon = 0;
    int32_t dimension = 2;
    int32_t nLat = 0, nLon = 0;
    bool biasPresent[IonexHeader::kSlots] = {};
    double bias[IonexHeader::kSlots] = {};
    double biasRms[IonexHeader::kSlots] = {};
};

class IonexStore {
public:
    // L1 delay per TEC unit, m.
    static constexpr double kMetresPerTecu = 0.16217099286247613;
    // Farthest a map is used from its epoch, s.
    static constexpr double kMaxMapAge = 7200.0;

    IonexStore() = default;
    IonexStore(const IonexStore&) = delete;
    IonexStore& operator=(const IonexStore&) = delete;

    // Loads every IONEX file of the folder that overlaps [start, end] (null:
    // open).  Other files are skipped, as are files whose grid is unusable.
    void LoadFolder(const char* folder, const GpsTime* start, const GpsTime* end);
    void LoadFile(const char* path, const GpsTime* start, const GpsTime* end);

    // Slant L1 delay and its RMS (m) for a station at latitude, longitude
    // seeing a signal at elevation, azimuth (radians).  False when no map
    // lies within kMaxMapAge, the pierce point leaves the grid or a TEC value
    // is missing.
    bool GetIonoDelay(const GpsTime& t, double latitude, double longitude, double elevation, double azimuth,
                      double* delay, double* rms);
    // Satellite bias and RMS of the map in use, in seconds of L1 code delay
    // (the file's P1-P2 bias scaled by 1/(1 - (77/60)^2)).
    bool GetSatDcb(const GpsTime& t, int slot, double* bias, double* rms);

    // A map block has been stored.
    bool IsLoaded() const { return loaded; }
    // Drops every map; the object stays usable.
    void Clear();

    int32_t MapCount() const { return static_cast<int32_t>(maps.size()); }
    const GpsTime& MapEpoch(int32_t i) const { return epochs[static_cast<size_t>(i)]; }

    int32_t currentIndex = -1;   // map last selected, -1 none
    bool loaded = false;

private:
    struct Block;
    void Select(const GpsTime& t);
    void AddMap(const GpsTime& epoch, const IonexHeader& header, const Block& block);
    bool EvaluateMap(const IonexMap& m, double lat, double lon, double elevation, double azimuth, double* delay,
                     double* rms) const;

    std::vector<std::unique_ptr<IonexMap>> maps;
    std::vector<GpsTime> epochs;
};

// Whether a header's grid can be sized and indexed (counts, steps, ranges).
bool IonexGridUsable(const IonexHeader& h);
