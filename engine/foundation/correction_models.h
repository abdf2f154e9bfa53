#pragma once

// Geometric and geophysical correction models of the services facade: sun
// and moon, satellite attitude and eclipse, antenna offsets and variations,
// solid-earth tide and phase wind-up.  Per epoch the caller sets the epoch,
// then the satellite and station positions, then queries.  Positions are
// earth-fixed metres, angles radians unless named otherwise.

#include <cstdint>
#include <cstring>

#include "foundation/dyn_array.h"
#include "nep/antenna_info.h"
#include "nep/gps_time.h"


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

    // Storage comes with the first station: most runs have none.
    CorrectionModels() : stations(0, 64) { ClearSatellites(); }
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
    // the moon belong to the previous one.  With attitudes needed the sun is
    // computed at once.
    void SetEpoch(const GpsTime& t);

    // Antenna records are copied.  Satellite type 2 (offsets in the body
    // frame) makes attitudes needed until Reset.
    void SetStationAntenna(int station, const StationAntennaInfo* info, int type);
    void SetSatAntenna(int number, const SatAntennaInfo* info, int type);
    // Stores the position; type-2 satellites get their attitude and eclipse
    // state from the sun of the epoch.
    void SetSatPosition(int number, double x, double y, double z);
    // Grows the station list as needed.
    void SetStationPosition(int station, double x, double y, double z);

    // i = satellite number - 1; 0 outside the table.
    int GetEclipseState(int i) const;
    // Antenna type of satellite number's record; 0 outside the table.
    int GetSatAntennaType(int number) const
    {
        const ModelRecord* r = SatelliteAt(number);
        return r ? r->antennaType : 0;
    }
    // Earth-fixed phase-centre offset of a type-2 satellite with a position;
    // false (outputs untouched) otherwise.
    bool GetSatPcoL1(int number, double* x, double* y, double* z) const;
    bool GetSatPcoL2(int number, double* x, double* y, double* z) const;
    // Earth-fixed offset of the station's phase centre from its marker.
    void GetStationPcoL1(int station, double antennaHeight, double* x, double* y, double* z) const;
    void GetStationPcoL2(int station, double antennaHeight, double* x, double* y, double* z) const;
    // Offsets projected on the line of sight (station to satellite).
    bool GetPcoRangeCorr(int station, int number, double* corrL1, double* corrL2, bool withSatellite) const;
    // Phase-centre variations; elevationDeg null: elevation from the positions.
    bool GetPcvCorr(int station, int number, double* pcvL1, double* pcvL2, bool withSatellite,
                    const double* elevationDeg) const;
    bool GetSolidTide(int station, double* dx, double* dy, double* dz);
    // No ocean-loading or pole-tide model is offered: always false.
    bool GetOceanLoading(int station, double* dx, double* dy, double* dz) const;
    bool GetPoleTide(int station, double* dx, double* dy, double* dz) const;
    // Dipole wind-up angle of one epoch (not accumulated).  A satellite
    // without an antenna record steers its yaw nominally towards the sun.
    bool GetPhaseWindUp(int station, int number, double* angle);
    // How much farther (m) the station sees an antenna at `offset` (m, body
    // x, y, z) from the satellite's centre of mass, under the nominal
    // yaw-steering attitude.  False without positions or a yaw direction.
    bool GetNominalOffsetRange(int station, int number, const double offset[3], double* range);

    void ComputeSunPosition();
    void ComputeMoonPosition();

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
    const ModelRecord* StationAt(int station) const
    {
        return (station >= 0 && station < stations.Count()) ? stations.At(station) : nullptr;
    }
    const ModelRecord* SatelliteAt(int number) const
    {
        return (number >= 1 && number <= kMaxSatellites) ? &satellites[number - 1] : nullptr;
    }
    bool SatPco(int number, const double offset[3], double out[3]) const;
    void StationPco(int station, double antennaHeight, bool l2, double out[3]) const;
    void ComputeAttitude(int index);

    void ClearSatellites()
    {
        for (int i = 0; i < kMaxSatellites; ++i) {
            satellites[i] = ModelRecord();
            eclipseState[i] = 0;
        }
    }
};
