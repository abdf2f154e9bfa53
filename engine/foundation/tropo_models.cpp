/*
 * Computes the delay of a signal in the troposphere between a station and a satellite by several
 * models. The common path is this: Earth-fixed coordinates give height, latitude and the sine of
 * the elevation; a zenith delay or a layer integral follows from the height and the weather or
 * season; a mapping factor stretches a zenith delay to the slant. The free functions take what
 * they need as arguments, while the slant delay methods of TropoModels first fetch the station's
 * weather through WeatherOf, which falls back to defaults. Nothing is kept between calls.
 */
#include "foundation/tropo_models.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/calendar.h"
#include "foundation/constants.h"
#include "foundation/geodesy.h"

namespace {

using gnss::kDegToRad;
using gnss::kPi;
using gnss::kRadToDeg;

// Geoid height in whole metres; row r at latitude 90 - 10 r, column k at
// longitude 10 k east.
constexpr int kGeoidRows = 19;
constexpr int kGeoidCols = 36;
// The first and last rows hold one value each, because all longitudes meet at a pole;
// GetGeoidUndulation relies on this and returns column 0 there. int8_t is enough, as the heights
// run from -103 to 78.
constexpr int8_t kGeoid[kGeoidRows][kGeoidCols] = {
    {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
     14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14},
    {34, 35, 30, 24, 18, 13, 9, 4, 2, 2, 2, 0, -1, -1, 0, 3, 1, 2,
     4, 3, 1, 0, -2, -3, -1, 4, 3, 11, 15, 7, 18, 28, 34, 36, 32, 32},
    {49, 42, 30, 20, 11, 3, -3, -9, -13, -13, -15, -9, -9, -6, -1, 2, 3, 4,
     3, 1, -1, -1, -3, -8, -15, -25, -28, -26, -18, 3, 23, 30, 46, 57, 60, 56},
    {48, 40, 19, 16, 11, 6, -4, -21, -31, -34, -34, -28, -17, 1, 12, 16, 14, 9,
     0, 9, 15, 13, 11, 0, -16, -31, -42, -47, -42, -23, 5, 29, 49, 64, 61, 55},
    {45, 48, 40, 27, 11, -12, -19, -33, -45, -42, -42, -30, -5, 15, 22, 20, 6, 3,
     -6, 5, 7, 0, -12, -18, -16, -17, -24, -35, -40, -26, -13, 24, 45, 62, 62, 58},
    {51, 46, 34, 39, 29, -16, -28, -41, -56, -67, -55, -29, 3, 23, 38, 17, -2, -11,
     -13, -11, -13, -21, -31, -37, -23, -18, -25, -33, -34, -35, -27, 1, 32, 59, 52, 49},
    {35, 28, 26, 16, 10, -18, -15, -39, -35, -34, -32, -24, 7, 30, 42, 19, 3, -7,
     -8, -5, -9, -16, -28, -40, -42, -30, -23, -27, -32, -52, -41, -18, 16, 30, 34, 43},
    {31, 27, 14, 10, 2, -31, -43, -61, -68, -60, -37, -13, 21, 38, 49, 41, 22, 9,
     4, 9, 8, -7, -23, -39, -48, -34, -7, -11, -19, -47, -47, -33, -10, 17, 25, 30},
    {23, 22, 2, -5, -10, -32, -58, -91, -96, -63, -25, 11, 52, 59, 61, 45, 35, 25,
     13, 12, 10, 1, -11, -29, -39, -29, -12, 1, 1, -11, -42, -43, -16, 3, 17, 33},
    {17, 9, -17, -10, -27, -49, -63, -89, -103, -63, -7, 34, 58, 77, 72, 63, 49, 32,
     21, 15, 16, 13, 1, -13, -23, -20, -14, -4, 14, 14, -13, -26, -19, 2, 13, 19},
    {11, 13, 6, -13, -27, -32, -38, -61, -76, -65, -27, -2, 36, 52, 69, 78, 63, 51,
     35, 21, 11, 5, -3, -9, -11, -8, -12, -9, -1, 27, 3, -19, -12, -10, 4, 13},
    {16, 23, 22, 7, -10, -11, -10, -21, -40, -48, -46, -26, 4, 24, 46, 57, 57, 64,
     50, 26, 9, -1, -9, -11, -6, -2, -4, -1, 8, 34, 20, -8, -7, -6, -1, 12},
    {21, 26, 34, 30, 14, 14, 15, 6, -9, -25, -38, -40, -23, -14, 13, 32, 33, 44,
     48, 23, 6, -1, -9, -13, -10, -8, -4, 1, 8, 37, 18, 3, -9, 3, 10, 15},
    {17, 25, 29, 33, 38, 40, 29, 23, 13, -2, -21, -33, -34, -27, -15, -2, 5, 19,
     21, 6, 1, -7, -12, -13, -13, -10, -7, -1, 7, 23, 14, -3, -7, 6, 21, 23},
    {25, 25, 33, 38, 45, 45, 38, 40, 27, 13, -2, -15, -23, -22, -19, -17, -14, -10,
     -17, -19, -18, -16, -17, -16, -10, -11, -9, -3, 5, 11, 12, 2, 3, 11, 20, 27},
    {15, 20, 25, 29, 34, 33, 33, 29, 25, 9, -3, -14, -25, -31, -33, -30, -35, -44,
     -46, -43, -37, -32, -30, -27, -24, -23, -17, -11, -4, 9, 20, 20, 22, 24, 21, 17},
    {14, 14, 16, 21, 21, 27, 26, 17, 16, 8, -6, -18, -29, -37, -44, -55, -56, -59,
     -62, -63, -61, -57, -52, -44, -37, -33, -26, -21, -10, 4, 5, 0, 3, 1, 2, 9},
    {-7, -3, 1, 4, 4, 6, 8, 5, 4, -2, -14, -24, -34, -41, -49, -50, -54, -51,
     -53, -53, -52, -51, -48, -42, -39, -37, -28, -22, -25, -22, -21, -20, -18, -17, -13, -10},
    {-30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30,
     -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30},
};

// Blend weight with zero slope at both ends, so the interpolated surface has no kinks at the grid
// lines. SmoothStep(q) + SmoothStep(1 - q) is 1 (0.15625 + 0.84375 for q = 0.25), which makes the
// four weights in GetGeoidUndulation sum to 1.
double SmoothStep(double q) { return q * q * (3.0 - 2.0 * q); }

double Norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

double Distance(const double a[3], const double b[3])
{
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return Norm(d);
}

// Sine of the elevation of sat above the geocentric horizon of station.
double SinElevation(const double station[3], const double sat[3], double range)
{
    const double r = Norm(station);
    // Written as negated comparisons so that NaN also ends here; coinciding points or a station at
    // the Earth's centre count as elevation 0.
    if (!(range > 0.0) || !(r > 0.0)) return 0.0;
    const double dot = (sat[0] - station[0]) * station[0] + (sat[1] - station[1]) * station[1] +
                       (sat[2] - station[2]) * station[2];
    return std::clamp(dot / (range * r), -1.0, 1.0);
}

// Tangent from the sine; straight overhead it is infinite, which drives the
// continued-fraction terms of the mapping functions to 0.
double TanFromSin(double s)
{
    const double c2 = 1.0 - s * s;
    return c2 > 0.0 ? s / std::sqrt(c2) : std::numeric_limits<double>::infinity();
}

// Chao's mapping factors for the dry and wet parts; a null output is skipped. They stay finite at
// the horizon: with s = 0 the tangent is 0 and the dry factor is 0.0445 / 0.00143, about 31, the
// wet one about 49.
void ChaoFactors(double s, double* dry, double* wet)
{
    const double t = TanFromSin(s);
    if (dry) *dry = 1.0 / (s + 0.00143 / (t + 0.0445));
    if (wet) *wet = 1.0 / (s + 0.00035 / (t + 0.017));
}

// Orthometric height of a station.
void StationHeights(const double station[3], double* latitude, double* ellipsoidal, double* orthometric)
{
    double llh[3];
    EcefToGeodeticWgs84(station, llh);
    *latitude = llh[0];
    *ellipsoidal = llh[2];
    *orthometric = llh[2] - GetGeoidUndulation(llh[0], llh[1]);
}

// Day of year from 0 on 1 January, scaled to a 365-day (or given-length) year.
double SeasonalDay(const GpsTime& t, double yearLength)
{
    int year = 0;
    const double k = GpsTimeToDaysIntoYear(t.GetWeek(), t.GetSecOfWeek(), &year);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // A leap year is squeezed to the same length, so the phase of the season does not drift: day
    // 183 of a leap year becomes 182.5 in a 365-day year.
    return k * yearLength / (leap ? 366.0 : 365.0);
}

// One layer of the modified Hopfield model: the integral of the refractivity
// along the ray from the station (height h, km) to the layer top (km).
double HopfieldLayer(double s, double h, double top, double nRef)
{
    constexpr double kRe = 6378.137;   // km
    const double dh = top - h;
    const double c2 = 1.0 - s * s;
    const double rs = kRe + h;
    // r0 is the straight distance to the sphere of radius kRe + top. One Newton step then moves it
    // to the root of r * s + r * r * c2 / (2 * rs) = dh, the height along the ray as a and b below
    // describe it, so that 1 + a * r + b * r * r is 0 at the layer top.
    const double r0 = std::sqrt((kRe + top) * (kRe + top) - rs * rs * c2) - rs * s;
    const double r = r0 + (dh - r0 * s - r0 * r0 * c2 / (2.0 * rs)) / (s + r0 * c2 / rs);
    const double a = -s / dh;
    const double b = -7.8392797e-5 * c2 / dh;
    const double b2 = b * b;
    // Coefficients of the integral of (1 + a * r + b * r * r) to the fourth power, for r squared
    // up to the ninth power of r; the leading term is r itself. Straight overhead b is 0 and a is
    // -1 / dh, and the sum reduces to dh / 5.
    const double alpha[8] = {
        2.0 * a,
        2.0 * a * a + 4.0 * b / 3.0,
        a * (a * a + 3.0 * b),
        a * a * a * a / 5.0 + 2.4 * a * a * b + 1.2 * b2,
        2.0 * a * b * (a * a + 3.0 * b) / 3.0,
        b2 * (6.0 * a * a + 4.0 * b) / 7.0,
        b2 >= 1e-35 ? a * b * b2 / 2.0 : 0.0,
        b2 >= 1e-35 ? b2 * b2 / 9.0 : 0.0,
    };
    double sum = r;
    double rp = r;
    for (double coeff : alpha) {
        rp *= r;
        sum += coeff * rp;
    }
    // The fourth power of q scales the refractivity given for height 0 to the station's height;
    // 1000 turns km into m.
    const double q = dh / top;
    return sum * nRef * q * q * q * q * 1000.0;
}

} // namespace

// Angles in radians. Blends the four surrounding grid values: 45 N, 5 E lies midway between rows 4
// and 5 and columns 0 and 1, so the result is (45 + 48 + 51 + 46) / 4 = 47.5 m.
double GetGeoidUndulation(double latitude, double longitude)
{
    const double d = (90.0 - latitude * kRadToDeg) * 0.1;
    if (d <= 0.0) return kGeoid[0][0];
    if (d >= 18.0) return kGeoid[18][0];
    // A NaN latitude passes both pole tests above, since its comparisons are false, and must be
    // stopped before the cast to int.
    if (!std::isfinite(d) || !std::isfinite(longitude)) return 0.0;
    const int e = static_cast<int>(d);
    const double x = d - e;

    double f = std::fmod(longitude * kRadToDeg * 0.1, 36.0);
    if (f < 0.0) f += 36.0;
    // A tiny negative value plus 36 rounds to 36: that is column 0.
    if (f >= 36.0) f = 0.0;
    const int t = static_cast<int>(f);
    // East of 350 degrees the neighbour is column 0 again.
    const int u = t == kGeoidCols - 1 ? 0 : t + 1;
    const double y = f - t;

    return SmoothStep(1.0 - x) * SmoothStep(1.0 - y) * kGeoid[e][t] + SmoothStep(x) * SmoothStep(1.0 - y) * kGeoid[e + 1][t] +
           SmoothStep(x) * SmoothStep(y) * kGeoid[e + 1][u] + SmoothStep(1.0 - x) * SmoothStep(y) * kGeoid[e][u];
}

// Height in metres, elevation in radians, result in metres. The zenith delay follows one of three
// height laws, with limits at 1 km and 9 km; at height 0 it is 2162.0 + 324.8 - 22.3958 mm, about
// 2.464 m.
double TropoStdAtmDelay(double height, double elevation)
{
    const double c = std::clamp(height / 1000.0, -10.0, 30.0);
    const double m = elevation >= kPi / 2.0 ? 1.0
                                            : 1.0 / (std::sin(elevation) + 0.00143 / (std::tan(elevation) + 0.0455));
    double zenithMm;
    if (c <= 1.0)
        zenithMm = 2162.0 + 324.8 * (1.0 - c) - 22.3958 * (1.0 - c * c);
    else if (c <= 9.0)
        zenithMm = 732.0 - (0.374989 - std::exp(0.122607 * (1.0 - c))) * 2283.78;
    else
        zenithMm = 737.36 * std::exp(0.1424 * (9.0 - c));
    return zenithMm * m * 0.001;
}

// Same three height ranges as TropoStdAtmDelay, but the result is in seconds, so a caller
// multiplies by the speed of light: 8.2204e-9 s at height 0 is again about 2.464 m.
double ZenithDryDelayStdAtm(double h)
{
    if (h >= 9000.0) return 2.459566713188621e-9 * std::exp(0.1424 * (9.0 - h / 1000.0));
    if (h >= 1000.0)
        return 7.617871628178397e-9 * std::exp(0.122607420444541 - h * 0.000122607420444541) - 4.149266681626328e-10;
    return 8.22036762359015e-9 - h * 1.083416181203598e-12 + h * h * 7.470429579749452e-17;
}

// The refractivity falls with the fourth power of the distance to the layer top; its integral
// leaves the fifth power and a factor 1/5, which with the 1e-6 of refractivity units makes 2e-7.
// 1013.25 hPa and 293.15 K at height 0 under a 43000 m top give about 2.307 m.
double HopfieldDryZenith(double height, double pressure, double temperatureK, double topHeight)
{
    return topHeight * std::pow(1.0 - height / topHeight, 5.0) * 77.624 * pressure / temperatureK * 2e-7;
}

double HopfieldWetZenith(double height, double temperatureK, double vapourPressure, double topHeight)
{
    return topHeight * std::pow(1.0 - height / topHeight, 5.0) * (371900.0 / temperatureK - 12.92) *
           (vapourPressure / temperatureK) * 2e-7;
}

void ChaoMappingsOfSine(double sinElevation, double* dry, double* wet) { ChaoFactors(sinElevation, dry, wet); }

namespace {

// Niell's coefficients at 15, 30, 45, 60 and 75 degrees of latitude.
struct NiellTable {
    // Entry i belongs to latitude 15 * (i + 1) degrees; a, b and c are the three constants that
    // Marini takes.
    double a[5], b[5], c[5];
};
constexpr NiellTable kNiellDryMean{{1.2769934e-3, 1.2683230e-3, 1.2465397e-3, 1.2196049e-3, 1.2045996e-3},
                                   {2.9153695e-3, 2.9152299e-3, 2.9288445e-3, 2.9022565e-3, 2.9024912e-3},
                                   {62.610505e-3, 62.837393e-3, 63.721774e-3, 63.824265e-3, 64.258455e-3}};
constexpr NiellTable kNiellDryAmplitude{{0.0, 1.2709626e-5, 2.6523662e-5, 3.4000452e-5, 4.1202191e-5},
                                        {0.0, 2.1414979e-5, 3.0160779e-5, 7.2562722e-5, 11.723375e-5},
                                        {0.0, 9.0128400e-5, 4.3497037e-5, 84.795348e-5, 170.37206e-5}};
constexpr NiellTable kNiellWet{{5.8021897e-4, 5.6794847e-4, 5.8118019e-4, 5.9727542e-4, 6.1641693e-4},
                               {1.4275268e-3, 1.5138625e-3, 1.4572752e-3, 1.5007428e-3, 1.7599082e-3},
                               {4.3472961e-2, 4.6729510e-2, 4.3908931e-2, 4.4626982e-2, 5.4736038e-2}};

// Linear in latitude between the table's rows, constant beyond its ends.
double NiellRow(const double (&v)[5], double latitudeDeg)
{
    // NaN (a station not yet placed) takes the first row, never an index.
    double x = (latitudeDeg - 15.0) / 15.0;
    x = x > 0.0 ? std::min(x, 4.0) : 0.0;
    // Stopping at 3 keeps i + 1 inside the table: at 75 degrees x is 4, i is 3, and the weight 1
    // gives the last entry. At 50 degrees x is 2.33, a third of the way from the 45 to the 60
    // degree entry.
    const int i = std::min(static_cast<int>(x), 3);
    return v[i] + (v[i + 1] - v[i]) * (x - i);
}

// Marini's continued fraction, normalised to 1 at the zenith.
double Marini(double s, double a, double b, double c)
{
    // The numerator is the denominator taken at s = 1, hence the value 1 overhead.
    return (1.0 + a / (1.0 + b / (1.0 + c))) / (s + a / (s + b / (s + c)));
}

} // namespace

// Latitude in radians, height in metres. Both output pointers must be valid, unlike in
// ChaoFactors. Date and height affect the dry factor alone.
void NiellMappingsOfSine(double sinElevation, double latitude, double height, double dayOfYear, double* dry,
                         double* wet)
{
    const double s = std::clamp(sinElevation, 1e-3, 1.0);
    const double lat = std::fabs(latitude) / kDegToRad;
    // The seasons run half a year apart in the southern hemisphere.
    const double phase = dayOfYear - 28.0 + (latitude < 0.0 ? 365.25 / 2.0 : 0.0);
    // In the north season is 1 on day 28, where a dry coefficient is its mean minus its amplitude,
    // and -1 half a year later.
    const double season = std::cos(2.0 * kPi * phase / 365.25);
    const auto dryCoefficient = [&](const double (&mean)[5], const double (&amplitude)[5]) {
        return NiellRow(mean, lat) - NiellRow(amplitude, lat) * season;
    };
    // The height term is Niell's straight line; a station far outside the
    // troposphere (a position not yet found) must not turn the factor over.
    const double heightKm = std::clamp(height / 1000.0, -10.0, 30.0);
    *dry = Marini(s, dryCoefficient(kNiellDryMean.a, kNiellDryAmplitude.a),
                  dryCoefficient(kNiellDryMean.b, kNiellDryAmplitude.b),
                  dryCoefficient(kNiellDryMean.c, kNiellDryAmplitude.c)) +
           (1.0 / s - Marini(s, 2.53e-5, 5.49e-3, 1.14e-3)) * heightKm;
    *wet = Marini(s, NiellRow(kNiellWet.a, lat), NiellRow(kNiellWet.b, lat), NiellRow(kNiellWet.c, lat));
}

double ChaoDryMapping(double* wetMapping, const double sat[3], const double station[3], double range)
{
    const double s = SinElevation(station, sat, range);
    double dry = 0.0;
    ChaoFactors(s, &dry, wetMapping);
    return s >= 1.0 ? 1.0 : dry;
}

double HopfieldModDelay(double sinElevation, double height, double pressure, double temperature, float humidity,
                        double* dry, double* wet)
{
    if (dry) *dry = 0.0;
    if (wet) *wet = 0.0;
    // Both outputs are already 0 when this returns; the negated tests also catch a NaN height or
    // elevation.
    if (!(std::fabs(height) <= 15000.0) || !(sinElevation > 0.0)) return 0.0;
    const double s = std::min(sinElevation, 1.0);
    const double h = height / 1000.0;
    const double tk = temperature + 273.15;

    // The layer top, in km, is proportional to the temperature, which cancels the 1 / tk of the
    // refractivity: overhead at height 0 the dry part is 0.002277 m per hPa, about 2.307 m at
    // 1013.25 hPa. At 20 degrees Celsius the top lies at 43.0 km.
    const double dryTop = 0.14666855611666496 * tk;
    const double dryPart = HopfieldLayer(s, h, dryTop, 7.7624e-5 * pressure / tk);

    const double n = (0.3719 / tk - 1.292e-5) / tk;
    // Dividing by n has the same effect on the wet part: overhead at height 0 it is 0.002277 *
    // (1255 / tk + 0.05) * e metres.
    const double wetTop = 1.1385e-5 * (1255.0 / tk + 0.05) / n;
    // Vapour pressure in hPa from the relative humidity in percent and the temperature in Celsius;
    // 20 degrees and 50 % give about 11.7 hPa.
    const double e = 0.0611 * humidity * std::pow(10.0, 7.5 * temperature / (temperature + 237.3));
    const double wetPart = HopfieldLayer(s, h, wetTop, e * n);

    if (dry) *dry = dryPart;
    if (wet) *wet = wetPart;
    return dryPart + wetPart;
}

double TropoSeasonalDelay(const double station[3], const double sat[3], double* delay, double* secondPart,
                          double* mapping, const GpsTime& t)
{
    const double k = SeasonalDay(t, 365.0);
    double lat = 0.0, h = 0.0, height = 0.0;
    StationHeights(station, &lat, &h, &height);

    const double s = SinElevation(station, sat, Distance(sat, station));
    const double m = 1.0 / (0.999981342241057 * s + 0.00610861439067836 * std::sqrt(1.0 - s * s));

    // Phase days of the two seasonal terms; north and south lie 183 days apart, half a year.
    const double d0 = lat > 0.0 ? 213.0 : 30.0;
    const double d1 = lat > 0.0 ? 152.0 : 335.0;
    // The latitude term grows without bound towards the equator; below one
    // degree it is held at its one-degree value.
    const double latDeg = std::max(std::fabs(lat * kRadToDeg), 1.0);
    const double a = (0.1 * std::cos((k - d0) * kPi / 182.5) - 0.8224) / latDeg;
    const double g = height * std::cos((k - d1) * kPi / 182.5);
    const double q = a + 0.00361 * g;

    double value;
    if (height >= 1500.0)
        value = m * 2.484 * (1.0 + 0.0015363 * q * std::exp(-0.0002133 * height)) * std::exp(-0.0001509 * height);
    else
        value = m * 2.506 * (1.0 + 0.00125 * q) * (1.0 - 0.0001264 * height);

    if (delay) *delay = value;
    // The model yields one total, so the second part is reported as 0.
    if (secondPart) *secondPart = 0.0;
    if (mapping) *mapping = m;
    return value;
}

double TropoMopsDelay(const double station[3], const double sat[3], double* dry, double* wet, double* mapping,
                      const GpsTime& t)
{
    struct Row {
        double p, t, e, beta, lambda;
    };
    static constexpr Row kAverage[5] = {{1013.25, 299.65, 26.31, 0.0063, 2.77},
                                        {1017.25, 294.15, 21.79, 0.00605, 3.15},
                                        {1015.75, 283.15, 11.66, 0.00558, 2.57},
                                        {1011.75, 272.15, 6.78, 0.00539, 1.81},
                                        {1013.00, 263.65, 4.11, 0.00453, 1.55}};
    static constexpr Row kSeasonal[5] = {{0.0, 0.0, 0.0, 0.0, 0.0},
                                         {-3.75, 7.0, 8.85, 0.00025, 0.33},
                                         {-2.25, 11.0, 7.25, 0.00032, 0.46},
                                         {-1.75, 15.0, 5.36, 0.00081, 0.74},
                                         {-0.5, 14.5, 3.39, 0.00062, 0.30}};

    const double day = SeasonalDay(t, 365.25);
    double lat = 0.0, h = 0.0, height = 0.0;
    StationHeights(station, &lat, &h, &height);
    const double dMin = lat > 0.0 ? 28.0 : 211.0;

    const double absLat = std::fabs(lat * kRadToDeg);
    Row avg, amp;
    // Negated so that a NaN latitude takes the first row instead of reaching the index below. The
    // swings of that row are 0, so up to 15 degrees the date has no effect.
    if (!(absLat > 15.0)) {
        avg = kAverage[0];
        amp = kSeasonal[0];
    } else if (absLat >= 75.0) {
        avg = kAverage[4];
        amp = kSeasonal[4];
    } else {
        // 40 degrees gives i = 2 - 1 = 1 and w = 10 / 15, two thirds of the way from the 30 to the
        // 45 degree row.
        const int i = std::min(static_cast<int>(absLat / 15.0) - 1, 3);
        const double w = (absLat - 15.0 * (i + 1)) / 15.0;
        auto mix = [w](const Row& lo, const Row& hi) {
            return Row{lo.p + w * (hi.p - lo.p), lo.t + w * (hi.t - lo.t), lo.e + w * (hi.e - lo.e),
                       lo.beta + w * (hi.beta - lo.beta), lo.lambda + w * (hi.lambda - lo.lambda)};
        };
        avg = mix(kAverage[i], kAverage[i + 1]);
        amp = mix(kSeasonal[i], kSeasonal[i + 1]);
    }
    // The cosine is 1 on day dMin, the coldest: at 45 N on day 28 the temperature is 283.15 - 11 =
    // 272.15 K.
    const double season = std::cos(2.0 * kPi * (day - dMin) / 365.25);
    const double p = avg.p - amp.p * season;
    const double temp = avg.t - amp.t * season;
    const double e = avg.e - amp.e * season;
    const double beta = avg.beta - amp.beta * season;
    const double lambda = avg.lambda - amp.lambda * season;

    constexpr double kG = 9.80665, kRd = 287.054, kGm = 9.784;
    // f is the temperature at the station's height over that at height 0. At height 0 it is 1 and
    // both powers drop out; up to 15 degrees of latitude the zenith delays are then about 2.307 m
    // dry and 0.274 m wet.
    const double f = 1.0 - beta * height / temp;
    const double dryZenith = std::pow(f, kG / (kRd * beta)) * 0.0022768334644317247 * p;
    const double wetZenith = std::pow(f, (lambda + 1.0) * kG / (kRd * beta) - 1.0) * 109.65462799999999 /
                             (kGm * (lambda + 1.0) - beta * kRd) * e / temp;

    const double s = SinElevation(station, sat, Distance(sat, station));
    // 1.001 squared is 1.002001, so the factor is 1 overhead; at the horizon it is still finite,
    // about 22.4. Both parts share it.
    const double m = 1.001 / std::sqrt(0.002001 + s * s);
    if (dry) *dry = dryZenith * m;
    if (wet) *wet = wetZenith * m;
    if (mapping) *mapping = m;
    return (dryZenith + wetZenith) * m;
}

// Either all four values come from the station's store or all four are the defaults. r is non-null
// only when store is, which makes the call on store valid.
TropoModels::Weather TropoModels::WeatherOf(int station) const
{
    Weather w{tropo::kDefaultPressure, tropo::kDefaultTemperature, tropo::kDefaultHumidity,
              tropo::kDefaultVapourPressure};
    const MetStore* store = Station(station);
    const MetRecord* r = store ? store->GetCurrent() : nullptr;
    if (r) w = Weather{r->pressure, r->temperature, r->humidity, store->VapourPressure()};
    return w;
}

void TropoModels::ChaoMappings(const double sat[3], const double station[3], double range, double* dry,
                               double* wet) const
{
    ChaoFactors(SinElevation(station, sat, range), dry, wet);
}

double TropoModels::SlantDelayHopfieldMod(int station, const double stationXyz[3], const double sat[3], double* dry,
                                          double* wet, double* mapping) const
{
    if (dry) *dry = 0.0;
    if (wet) *wet = 0.0;
    if (mapping) *mapping = 0.0;
    const double x = stationXyz[0], y = stationXyz[1], z = stationXyz[2];
    const double p2 = x * x + y * y;
    const double r = std::sqrt(p2 + z * z);
    // Height without a full geodetic conversion: the distance from the centre minus the
    // ellipsoid's radius in that direction; on the equator it reduces to r - wgs84::kA. A station
    // at the centre gives NaN, which the test below turns into a delay of 0.
    const double hE = r * (1.0 - wgs84::kA / std::sqrt(p2 + z * z / (1.0 - wgs84::kE2TropoHeight)));
    // Range with the Earth's rotation during the signal's travel.
    const double range = Distance(stationXyz, sat) + (x * sat[1] - y * sat[0]) * gnss::kRotationOverC;
    const double s = SinElevation(stationXyz, sat, range);
    if (!(std::fabs(hE) <= 15000.0) || !(s > 0.0)) return 0.0;
    if (mapping) *mapping = 1.0 / (s + 1e-9);
    const Weather w = WeatherOf(station);
    return HopfieldModDelay(s, hE, w.pressure, w.temperature, static_cast<float>(w.humidity), dry, wet);
}

double TropoModels::SlantDelayStdAtm(int station, const double stationXyz[3], const double sat[3], double* dry,
                                     double* wet, double* wetMapping) const
{
    const double range = Distance(stationXyz, sat);
    double lat = 0.0, h = 0.0, height = 0.0;
    StationHeights(stationXyz, &lat, &h, &height);
    const Weather w = WeatherOf(station);
    // The dry part ignores the station's weather: it follows the standard atmosphere at the
    // orthometric height, turned from seconds into metres.
    const double dryZenith = ZenithDryDelayStdAtm(height) * gnss::kSpeedOfLight;
    // The wet part uses the ellipsoidal height.
    const double wetZenith = HopfieldWetZenith(h, w.temperature + 273.15, w.vapourPressure, 12000.0);
    double wetFactor = 0.0;
    const double dryFactor = ChaoDryMapping(&wetFactor, sat, stationXyz, range);
    if (dry) *dry = dryFactor * dryZenith;
    if (wet) *wet = wetFactor * wetZenith;
    if (wetMapping) *wetMapping = wetFactor;
    return dryFactor * dryZenith + wetFactor * wetZenith;
}

double TropoModels::SlantDelayHopfield(int station, const double stationXyz[3], const double sat[3], double* dry,
                                       double* wet, double* wetMapping) const
{
    const double range = Distance(stationXyz, sat);
    double lat = 0.0, h = 0.0, height = 0.0;
    StationHeights(stationXyz, &lat, &h, &height);
    const Weather w = WeatherOf(station);
    const double tk = w.temperature + 273.15;
    // Here the weather and the orthometric height enter both parts, with layer tops at 43 km and
    // 12 km.
    const double dryZenith = HopfieldDryZenith(height, w.pressure, tk, 43000.0);
    const double wetZenith = HopfieldWetZenith(height, tk, w.vapourPressure, 12000.0);
    double dryFactor = 0.0, wetFactor = 0.0;
    ChaoMappings(sat, stationXyz, range, &dryFactor, &wetFactor);
    if (dry) *dry = dryFactor * dryZenith;
    if (wet) *wet = wetFactor * wetZenith;
    if (wetMapping) *wetMapping = wetFactor;
    return dryFactor * dryZenith + wetFactor * wetZenith;
}
