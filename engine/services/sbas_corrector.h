#pragma once

// Applies SBAS corrections to the code measurements of one receiver, epoch by
// epoch: fast and long-term satellite corrections and the ionospheric delay
// from the SBAS grid, as the services facade's SBAS store holds them.  Up to
// seven GEOs are scored at every epoch; each satellite takes its corrections
// from one of them, evened out against the best GEO by running biases.  The
// ionospheric delay at a satellite's pierce point is interpolated from the
// grid points of the GEOs, falling back on other GEOs, a smoothed history of
// grid-minus-model differences per cell, and the broadcast model.
//
// Only codeTime, SatObs::sbasLevel and SatObs::positionSource change.  A
// corrector belongs to one receiver of one engine thread (the store's
// queries move its cursors).

#include <cstdint>

#include "nep/gps_time.h"

class AuxDataServer;
struct ObsEpoch;

class SbasCorrector {
public:
    static constexpr int kGeos = 7;
    static constexpr int kSatellites = 24;
    static constexpr int kWindowSide = 10;        // grid points of 5 degrees
    static constexpr int kCells = kWindowSide * kWindowSide;
    static constexpr int32_t kNoGeo = 255;

    SbasCorrector();

    // A receiver's data start: forgets the GEO order and every carried bias,
    // mean and cell; the cell window's origin stays.
    void Reset();

    // Corrects the epoch in place.  latitude, longitude: receiver, radians;
    // x, y, z: its earth-centred position, metres.  The caller has filled
    // SatObs::issue and SatObs::satPosition of every satellite.
    void CorrectEpoch(ObsEpoch* epoch, AuxDataServer* services, GpsTime t, double latitude, double longitude,
                      double x, double y, double z);

    // Pierce point on the ionospheric shell (350 km over a sphere of 6378137 m)
    // of the line of sight from a receiver; all angles in radians, azimuth
    // clockwise from north.  lambda is not wrapped.
    static void PiercePoint(double latitude, double longitude, double elevation, double azimuth, double* phi,
                            double* lambda);

    // Cell of the window for the grid point a, b steps of 5 degrees north and
    // east of the origin (a, b in -4..5); -1 outside.
    static int CellOf(int a, int b);

    // Cell window origin, degrees (multiples of 5).
    int32_t windowLatitude = 0;
    int32_t windowLongitude = 0;
    uint8_t windowSet = 0;
    double receiverLatitude = 0.0;
    double receiverLongitude = 0.0;
    double sinLatitude = 0.0;
    double cosLatitude = 0.0;
    double tanColatitude = 0.0;

    double geoBiasByPosition[kGeos] = {};
    // Eighth entry: ionoMean of the GEO at ionoOrder[0].
    double ionoBias[kGeos + 1] = {};
    int32_t order[kGeos];
    int32_t ionoOrder[kGeos];

    // Per epoch.
    int32_t geoCount[kGeos] = {};
    double geoSigmaSum[kGeos] = {};
    uint8_t geoAvailable[kGeos] = {};
    uint8_t fastUsable[kSatellites][kGeos] = {};
    uint8_t longTermUsable[kSatellites][kGeos] = {};
    double fastCorrection[kSatellites][kGeos] = {};
    double longTermCorrection[kSatellites][kGeos] = {};
    uint8_t ionoOk[kSatellites] = {};
    double ionoVertical[kSatellites] = {};
    int32_t chosenGeo[kSatellites];
    int32_t chosenPosition[kSatellites];
    int32_t availableGeoCount = 0;

    // Carried from epoch to epoch.
    int32_t pairCount[kGeos][kGeos] = {};
    double pairBias[kGeos][kGeos] = {};
    int32_t ionoCount[kGeos] = {};
    double ionoMean[kGeos] = {};
    int32_t cellCount[kGeos][kCells] = {};
    double cellValue[kGeos][kCells] = {};

private:
    void ClearEpoch();
    void SurveyGeos(int s, int satellite, int issue, const double u[3], AuxDataServer& services, const GpsTime& t);
    void ScoreAndChoose(int satellites);
    void UpdateWindow(double latitude, double longitude);
    void MoveWindow(int32_t newLatitude, int32_t newLongitude);
    void BuildIonoDelay(int s, AuxDataServer& services, const GpsTime& t, double elevationDeg, double azimuthDeg);
};
