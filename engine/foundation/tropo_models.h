#pragma once

// Troposphere models and the coarse global geoid.  Distances in metres,
// angles in radians, temperatures in deg C unless named Kelvin, pressures in
// hPa; stations and satellites as earth-centred positions.  Every slant delay
// is a positive length to add to the geometric range.
//
// The station-bound delays read the station's current meteorological record
// from the station list (one MetStore per station index); a station without
// a store or without a current record uses the defaults below.

#include <cstdint>

#include "foundation/met.h"
#include "nep/gps_time.h"

namespace tropo {
inline constexpr double kDefaultPressure = 1010.0;      // hPa
inline constexpr double kDefaultTemperature = 20.0;    // deg C
inline constexpr double kDefaultHumidity = 50.0;       // %
inline constexpr double kDefaultVapourPressure = 10.0; // hPa
} // namespace tropo

// Geoid height above the ellipsoid (m) from a 10-degree grid.
double GetGeoidUndulation(double latitude, double longitude);

// Standard-atmosphere slant delay for a station height (m) and an elevation.
double TropoStdAtmDelay(double height, double elevation);
// Zenith delay of the same profile in seconds (multiply by c for metres);
// height is orthometric.
double ZenithDryDelayStdAtm(double height);
// Hopfield zenith delays (m); temperatures in Kelvin, topHeight the height
// of the layer's top.
double HopfieldDryZenith(double height, double pressure, double temperatureK, double topHeight);
double HopfieldWetZenith(double height, double temperatureK, double vapourPressure, double topHeight);

// Chao mapping factors of the elevation of sat seen from station; range is
// their distance.  Returns the dry factor (exactly 1 straight overhead) and
// writes the wet one when wetMapping is not null.
double ChaoDryMapping(double* wetMapping, const double sat[3], const double station[3], double range);
// The same factors from the sine of an elevation the caller measured
// (either pointer may be null).
void ChaoMappingsOfSine(double sinElevation, double* dry, double* wet);
// Niell's mapping factors (1996) for the sine of an elevation, the station's
// latitude, ellipsoidal height (m) and the day of the year (1 January = 1,
// fractions allowed).  Unlike Chao's they hold to a centimetre or two down to
// 5 degrees; both pointers must be valid.
void NiellMappingsOfSine(double sinElevation, double latitude, double height, double dayOfYear, double* dry,
                         double* wet);

// Modified Hopfield slant delay (Goad and Goodman) for the sine of the
// elevation and the ellipsoidal height; humidity in %.  0 above 15 km or for
// a satellite not above the horizon.  The dry and wet parts go to the
// pointers that are not null.
double HopfieldModDelay(double sinElevation, double height, double pressure, double temperature, float humidity,
                        double* dry = nullptr, double* wet = nullptr);

// Seasonal model of latitude, day of year and height.  delay and mapping
// receive their values, secondPart 0 (pointers may be null).
double TropoSeasonalDelay(const double station[3], const double sat[3], double* delay, double* secondPart,
                          double* mapping, const GpsTime& t);
// SBAS (MOPS) model.  dry, wet (slant parts) and mapping may be null.
double TropoMopsDelay(const double station[3], const double sat[3], double* dry, double* wet, double* mapping,
                      const GpsTime& t);

class TropoModels {
public:
    TropoModels() = default;

    // The station's store, or null for an index the list does not hold.
    MetStore* Station(int station) { return (station >= 0 && station < stations.Count()) ? stations.At(station) : nullptr; }
    const MetStore* Station(int station) const
    {
        return (station >= 0 && station < stations.Count()) ? stations.At(station) : nullptr;
    }

    // Both Chao factors, without the overhead guard of ChaoDryMapping.
    void ChaoMappings(const double sat[3], const double station[3], double range, double* dry, double* wet) const;

    // Slant delays of a station with its meteorological record.  The outputs
    // (each may be null) are the dry and wet slant parts and a mapping factor
    // (the wet one; 1/sin E for the modified Hopfield model).
    double SlantDelayHopfieldMod(int station, const double stationXyz[3], const double sat[3], double* dry,
                                 double* wet, double* mapping) const;
    double SlantDelayStdAtm(int station, const double stationXyz[3], const double sat[3], double* dry, double* wet,
                            double* wetMapping) const;
    double SlantDelayHopfield(int station, const double stationXyz[3], const double sat[3], double* dry,
                              double* wet, double* wetMapping) const;

    // Storage comes with the first station: most runs have none.
    MetStoreArray stations{0, 64};

private:
    struct Weather {
        double pressure, temperature, humidity, vapourPressure;
    };
    Weather WeatherOf(int station) const;
};
