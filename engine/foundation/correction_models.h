#pragma once

// Geometric and geophysical correction models of the services facade
// (antenna offsets and variations, satellite attitude and eclipse, solid-earth
// tide).  The per-epoch state, the station list and the life cycle the facade
// drives (construction, Reset, SetEpoch) are here; the setters and the model
// queries are added with the models.

#include <cstdint>
#include <cstring>

#include "foundation/dyn_array.h"
#include "nep/gps_time.h"

// Antenna record as hosts supply it.  Stations: north, east, up offsets per
// frequency and 19 variation entries per frequency (entry j at elevation
// 90 - 5 j degrees).  Satellites use the same layout along the body axes.
struct StationAntennaInfo {
    uint8_t unused[16];
    double offsetL1[3];
    double offsetL2[3];
    double pcvL1[19];
    double pcvL2[19];
};
using SatAntennaInfo = StationAntennaInfo;

// Model state of one satellite or station.
struct ModelRecord {
    bool valid = false;          // position set (satellites: for the current epoch)
    int32_t antennaType = 0;
    double position[3] = {0, 0, 0};
    double latitude = 0.0, longitude = 0.0, height = 0.0;   // stations only
    double axes[3][3] = {};      // rows x, y, z; columns the local axes
    StationAntennaInfo antenna = {};
};

using StationRecordArray = DynArray<ModelRecord>;

class CorrectionModels {
public:
    static constexpr int kMaxSatellites = 96;

    CorrectionModels() : stations(64, 64) { ClearSatellites(); }
    CorrectionModels(const CorrectionModels&) = delete;
    CorrectionModels& operator=(const CorrectionModels&) = delete;

    // Forgets the antenna records and the stations.
    void Reset()
    {
        for (ModelRecord& s : satellites) s.antennaType = 0;
        attitudeNeeded = false;
        stations.Clear();
    }

    // Starts an epoch: satellite positions and eclipse states, the sun and
    // the moon belong to the previous one.
    void SetEpoch(const GpsTime& t)
    {
        epoch = t;
        for (int i = 0; i < kMaxSatellites; ++i) {
            satellites[i].valid = false;
            eclipseState[i] = 0;
        }
        moonValid = false;
        sunValid = false;
    }

    int32_t StationCount() const { return stations.Count(); }

    GpsTime epoch;
    double sun[3] = {0, 0, 0};
    double moon[3] = {0, 0, 0};
    double sunSemiDiameter = 0.0;
    double sunDistance = 0.0;
    double moonDistance = 0.0;
    double siderealAngleDeg = 0.0;
    bool attitudeNeeded = false;
    bool moonValid = false;
    bool sunValid = false;
    int32_t eclipseState[kMaxSatellites];
    ModelRecord satellites[kMaxSatellites];
    StationRecordArray stations;

private:
    void ClearSatellites()
    {
        for (int i = 0; i < kMaxSatellites; ++i) {
            satellites[i] = ModelRecord();
            eclipseState[i] = 0;
        }
    }
};
