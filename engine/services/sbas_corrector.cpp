/*
 * Turns SBAS corrections into changes of one receiver's code times. CorrectEpoch drives the work
 * in a fixed order: ClearEpoch empties the per-epoch tables, SurveyGeos fills them satellite by
 * satellite, ScoreAndChoose ranks the GEOs and gives each satellite one of them, BuildIonoDelay
 * computes vertical delays, and a last loop applies the results. The ranking needs the survey of
 * all satellites, and the ionospheric step needs the ranking. Pair biases, grid-minus-model means
 * and the cell window carry over between epochs, so results depend on the epochs already
 * processed. Corrections are held in metres and divided by the speed of light when they are added.
 */
#include "services/sbas_corrector.h"

#include <algorithm>
#include <cmath>

#include "foundation/constants.h"
#include "foundation/geometry.h"
#include "foundation/sat_number.h"
#include "nep/obs_records.h"
#include "services/aux_data_server.h"

namespace {

constexpr double kC = gnss::kSpeedOfLight;
// The pierce-point geometry keeps the shorter pi it was tuned with.
constexpr double kPiShort = gnss::kNavPi;
// Earth radius over shell radius, about 0.94798. Being below 1, it keeps both the arcsine in
// PiercePoint and the slant factor in CorrectEpoch defined down to zero elevation.
constexpr double kShellRatio = wgs84::kA / (wgs84::kA + 350000.0);

// Ages up to which a fast correction is used, with and without a long-term
// correction of the same GEO for the satellite's ephemeris.
constexpr double kFastAgeWithLongTerm = 1200.0;
constexpr double kFastAgeAlone = 120.0;
// Floor of the sigma sum, which also avoids a division by zero. It caps the sigma term of the
// score at 1 / 0.052, about 19.2, well under one correction's 100 points, so sigma decides only
// between GEOs with equal counts.
constexpr double kMinSigmaSum = 0.052;
constexpr double kScorePerCorrection = 100.0;
// Worth two corrections, so a rival must bring at least two more than the previous best GEO to
// replace it. This keeps the reference level from jumping between nearly equal GEOs.
constexpr double kBestGeoBonus = 200.0;
// Smoothing of the pair biases (a single-precision constant) and of the cells.
constexpr double kPairGain = static_cast<double>(0.02f);
constexpr double kCellGain = 0.02;
// The gain of the GEO means is 1 / (count + 1) down to this floor. The mean is thus a plain
// average up to 500 samples and afterwards forgets old samples slowly.
constexpr double kMinMeanGain = 0.002;
constexpr double kPolarCapDeg = 70.0;

// asin/acos arguments that rounding pushed past 1 stay on the unit range; a
// NaN (0/0 at a pole) counts as 0.
double ClampUnit(double v)
{
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, -1.0, 1.0);
}

// A code time of exactly 0 means no measurement. AddCodeTime relies on this so that a correction
// never turns an empty slot into a seemingly real one.
bool HasCode(const ObsValue* v) { return v != nullptr && v->codeTime != 0.0; }

void AddCodeTime(ObsValue* v, double seconds)
{
    if (HasCode(v)) v->codeTime += seconds;
}

bool ValidGeo(int32_t g) { return g >= 0 && g < SbasCorrector::kGeos; }

// Whole part of a degree value, with room to spare for integer arithmetic.
bool WholeDegrees(double degrees, int32_t* out)
{
    // The bound is tested before the cast because converting an out-of-range double to an integer
    // is undefined. On failure *out keeps its old value, so callers preset it. The cast cuts
    // towards zero: -12.3 gives -12.
    if (!std::isfinite(degrees) || std::fabs(degrees) > 1.0e4) return false;
    *out = static_cast<int32_t>(degrees);
    return true;
}

} // namespace

SbasCorrector::SbasCorrector()
{
    Reset();
    ClearEpoch();
}

int SbasCorrector::CellOf(int a, int b)
{
    if (a < -4 || a > 5 || b < -4 || b > 5) return -1;
    // Row by latitude, column by longitude: (-4, -4) is cell 0, the origin (0, 0) is cell 44 and
    // (5, 5) is cell 99.
    return kWindowSide * (a + 4) + (b + 4);
}

void SbasCorrector::Reset()
{
    // With -1 in first place ValidGeo fails, so the next ScoreAndChoose gives no bonus to a
    // previous best GEO. The counts set to 0 below make the first new sample replace each mean
    // instead of being blended into it.
    std::fill(std::begin(order), std::end(order), -1);
    std::fill(std::begin(ionoOrder), std::end(ionoOrder), -1);
    for (int i = 0; i < kGeos; ++i) {
        for (int k = 0; k < kGeos; ++k) {
            pairBias[i][k] = 0.0;
            pairCount[i][k] = 0;
        }
        ionoMean[i] = 0.0;
        ionoCount[i] = 0;
        std::fill(std::begin(cellValue[i]), std::end(cellValue[i]), 0.0);
        std::fill(std::begin(cellCount[i]), std::end(cellCount[i]), 0);
    }
}

// Must run before each survey, since the counts, the sigma sums and availableGeoCount are built up
// by adding. The GEO order is left alone because ScoreAndChoose still needs the previous first
// GEO.
void SbasCorrector::ClearEpoch()
{
    for (int g = 0; g < kGeos; ++g) {
        geoCount[g] = 0;
        geoSigmaSum[g] = 0.0;
        geoAvailable[g] = 0;
    }
    for (int s = 0; s < kSatellites; ++s) {
        for (int g = 0; g < kGeos; ++g) {
            fastUsable[s][g] = 0;
            longTermUsable[s][g] = 0;
            fastCorrection[s][g] = 0.0;
            longTermCorrection[s][g] = 0.0;
        }
        ionoOk[s] = 0;
        ionoVertical[s] = 0.0;
        chosenGeo[s] = kNoGeo;
        chosenPosition[s] = kNoGeo;
    }
    availableGeoCount = 0;
}

// Fills row s of the usable and correction tables for each GEO, adds to the GEO totals behind the
// score, then updates the pair biases. u is the unit vector from the satellite to the receiver.
void SbasCorrector::SurveyGeos(int s, int satellite, int issue, const double u[3], AuxDataServer& services,
                               const GpsTime& t)
{
    for (int g = 0; g < kGeos; ++g) {
        // A GEO that broadcast empty messages: its exact zeros are no data and do not count.
        const int geoNumber = services.GetSbasPrnValue(g);
        const bool flagged = geoNumber >= SatNumber::kFirstSbas && geoNumber <= SatNumber::kMax &&
                             services.GetSbasPrnFlag(geoNumber - SatNumber::kFirstSbas) != 0;

        double dxyz[3] = {0, 0, 0}, rates[3] = {0, 0, 0};
        double daf0 = 0, daf1 = 0, age = 0, sigma = 0, rateSigma = 0;
        int16_t iode = -1;
        if (services.GetSbasLongTermCorrectionGeo(satellite, t, static_cast<unsigned>(g), issue, dxyz, rates, &daf0,
                                                  &daf1, &age, &iode, &sigma, &rateSigma) &&
            iode == issue) {
            // Moving the satellite by dxyz shortens the range by about dxyz * u. Adding that
            // product to the code therefore stands in for moving satPosition, which stays
            // unchanged.
            longTermCorrection[s][g] = kC * daf0 + dxyz[0] * u[0] + dxyz[1] * u[1] + dxyz[2] * u[2];
            longTermUsable[s][g] = 1;
            geoAvailable[g] = 1;
            // An exact zero from a flagged GEO stays usable for the satellite but earns no score,
            // so such a GEO does not outrank one with real data by count.
            if (!(flagged && dxyz[0] == 0.0 && dxyz[1] == 0.0 && dxyz[2] == 0.0)) ++geoCount[g];
        }

        double correction = 0, rate = 0;
        if (services.GetSbasFastCorrectionGeo(satellite, t, static_cast<unsigned>(g), &age, &correction, &rate,
                                              &sigma, &rateSigma)) {
            geoSigmaSum[g] += sigma;
            // The long-term query has to come first: its result for the same GEO selects the age
            // limit. A correction 600 s old is used beside a long-term one and dropped without it.
            if (age <= (longTermUsable[s][g] ? kFastAgeWithLongTerm : kFastAgeAlone)) {
                fastCorrection[s][g] = correction;
                fastUsable[s][g] = 1;
                geoAvailable[g] = 1;
                if (!(flagged && correction == 0.0)) ++geoCount[g];
            }
        }
    }

    // Running difference between the full corrections of two GEOs for the same satellite. Both
    // need fast and long-term parts, as partial sums are not comparable. The first sample sets the
    // bias and later ones move it by 2 percent: a bias of 1.0 m and a sample of 2.0 m give 1.02 m.
    // Swapping the GEOs flips the sign.
    for (int i = 0; i < kGeos; ++i) {
        if (!fastUsable[s][i] || !longTermUsable[s][i]) continue;
        for (int k = 0; k < kGeos; ++k) {
            if (!fastUsable[s][k] || !longTermUsable[s][k]) continue;
            const double x = (fastCorrection[s][i] + longTermCorrection[s][i]) -
                             (fastCorrection[s][k] + longTermCorrection[s][k]);
            if (pairCount[i][k] == 0)
                pairBias[i][k] = x;
            else
                pairBias[i][k] += (x - pairBias[i][k]) * kPairGain;
            ++pairCount[i][k];
        }
    }
}

// Ranks the GEOs and picks one per satellite. An absent GEO scores 0 and an available one scores
// above 0, so the available ones fill the first availableGeoCount places of order, which the
// satellite search below relies on.
void SbasCorrector::ScoreAndChoose(int satellites)
{
    double score[kGeos] = {};
    for (int g = 0; g < kGeos; ++g) {
        if (!geoAvailable[g]) continue;
        score[g] = geoCount[g] * kScorePerCorrection + 1.0 / std::max(geoSigmaSum[g], kMinSigmaSum);
        ++availableGeoCount;
    }
    // The bonus keeps the previous best GEO only while it still gives data:
    // an absent GEO must not stay first and crowd out the ones available.
    if (ValidGeo(order[0]) && geoAvailable[order[0]]) score[order[0]] += kBestGeoBonus;

    bool picked[kGeos] = {};
    for (int p = 0; p < kGeos; ++p) {
        int best = -1;
        for (int g = 0; g < kGeos; ++g) {
            if (picked[g]) continue;
            if (best < 0 || score[g] >= score[best]) best = g;   // the later index wins a tie
        }
        picked[best] = true;
        order[p] = best;
        ionoOrder[p] = best;
    }

    geoBiasByPosition[0] = 0.0;
    // pairBias[first][j] is the mean of first minus j, so adding it brings a correction from the
    // GEO at place j to the level of the first. It is 0 for a pair that has never shared a
    // satellite.
    for (int j = 1; j < kGeos; ++j) geoBiasByPosition[j] = pairBias[order[0]][order[j]];

    for (int s = 0; s < satellites; ++s) {
        int position = -1;
        // Completeness goes before rank: a lower-ranked GEO with both corrections beats the first
        // GEO with only a fast one. Then comes fast alone, then long-term alone. A satellite
        // without any keeps kNoGeo, which ValidGeo rejects.
        for (int pass = 0; pass < 3 && position < 0; ++pass) {
            for (int p = 0; p < availableGeoCount; ++p) {
                const int g = order[p];
                const bool fast = fastUsable[s][g] != 0, longTerm = longTermUsable[s][g] != 0;
                if ((pass == 0 && fast && longTerm) || (pass == 1 && fast) || (pass == 2 && longTerm)) {
                    position = p;
                    break;
                }
            }
        }
        if (position >= 0) {
            chosenGeo[s] = order[position];
            chosenPosition[s] = position;
        }
    }
}

// Shifts the stored cells so that each keeps its place on the ground. If the origin goes from 45
// to 50 degrees north, north is 1 and the new cell (0, 0) takes the old cell (1, 0), both at 50
// degrees. Cells entering from outside start with count 0, and those leaving are lost.
void SbasCorrector::MoveWindow(int32_t newLatitude, int32_t newLongitude)
{
    const int north = (newLatitude - windowLatitude) / 5;
    const int east = (newLongitude - windowLongitude) / 5;
    for (int g = 0; g < kGeos; ++g) {
        // Copies are needed because the old and new windows overlap: shifting in place would
        // overwrite cells still to be read.
        int32_t counts[kCells];
        double values[kCells];
        for (int a = -4; a <= 5; ++a) {
            for (int b = -4; b <= 5; ++b) {
                const int to = CellOf(a, b);
                const int from = CellOf(a + north, b + east);
                counts[to] = from >= 0 ? cellCount[g][from] : 0;
                values[to] = from >= 0 ? cellValue[g][from] : 0.0;
            }
        }
        std::copy(std::begin(counts), std::end(counts), cellCount[g]);
        std::copy(std::begin(values), std::end(values), cellValue[g]);
    }
    windowLatitude = newLatitude;
    windowLongitude = newLongitude;
}

void SbasCorrector::UpdateWindow(double latitude, double longitude)
{
    receiverLatitude = latitude;
    receiverLongitude = longitude;
    sinLatitude = std::sin(latitude);
    cosLatitude = std::cos(latitude);
    tanColatitude = std::tan(kPiShort / 2.0 - latitude);

    int32_t e = 0, f = 0;
    WholeDegrees(latitude * gnss::kRadToDeg, &e);
    WholeDegrees(longitude * gnss::kRadToDeg, &f);
    if (!windowSet) {
        int32_t a = 0, b = 0;
        WholeDegrees(latitude * gnss::kRadToDeg / 5.0, &a);
        WholeDegrees(longitude * gnss::kRadToDeg / 5.0, &b);
        // The first origin is the next multiple of 5 upwards: 48.1 degrees gives 50, and -12.3
        // gives -10.
        windowLatitude = 5 * (a >= 0 ? a + 1 : a);
        windowLongitude = 5 * (b >= 0 ? b + 1 : b);
        windowSet = 1;
        return;
    }
    // The slack of 5 degrees keeps a receiver near a grid line from shifting the window back and
    // forth, which would drop edge cells each time. With origin 50, a receiver at 48 changes
    // nothing, while one at 44 moves the origin to 40.
    if (std::abs(e - windowLatitude) <= 5 && std::abs(f - windowLongitude) <= 5) return;
    const auto origin = [](int32_t v) { return 5 * (v / 5 < 0 ? v / 5 - 1 : v / 5); };
    MoveWindow(origin(e), origin(f));
}

void SbasCorrector::PiercePoint(double latitude, double longitude, double elevation, double azimuth, double* phi,
                                double* lambda)
{
    // Angle at the earth's centre between receiver and pierce point. At the zenith it is 0; at 30
    // degrees elevation it is 90 - 30 - 55.18, about 4.8 degrees.
    const double psi = kPiShort / 2.0 - elevation - std::asin(ClampUnit(kShellRatio * std::cos(elevation)));
    const double phiP =
        std::asin(ClampUnit(std::sin(latitude) * std::cos(psi) + std::cos(latitude) * std::sin(psi) * std::cos(azimuth)));
    const double tanPsiCosA = std::tan(psi) * std::cos(azimuth);
    const double latitudeDeg = latitude * (180.0 / kPiShort);
    // The arcsine yields only -90 to 90 degrees, so it cannot express a point beyond the pole; the
    // overPole case uses the supplement of turn for that.
    const double turn = std::asin(ClampUnit(std::sin(psi) * std::sin(azimuth) / std::cos(phiP)));
    // Near a pole a line of sight that passes over it lands on the far meridian.
    const bool overPole =
        (latitudeDeg > kPolarCapDeg && tanPsiCosA > std::tan(kPiShort / 2.0 - latitude)) ||
        (latitudeDeg < -kPolarCapDeg && -tanPsiCosA > std::tan(kPiShort / 2.0 + latitude));
    *phi = phiP;
    *lambda = overPole ? longitude + kPiShort - turn : longitude + turn;
}

// Finds the vertical delay at satellite s's pierce point from the four surrounding grid points,
// and updates the GEO and cell statistics on the way. ionoOk[s] stays 0 on every early return, so
// the satellite then gets no ionospheric correction.
void SbasCorrector::BuildIonoDelay(int s, AuxDataServer& services, const GpsTime& t, double elevationDeg,
                                   double azimuthDeg)
{
    const double rad = kPiShort / 180.0;
    const double elevation = elevationDeg * rad;
    const double azimuth = azimuthDeg * rad;

    double phiP = 0.0, lambdaP = 0.0;
    PiercePoint(receiverLatitude, receiverLongitude, elevation, azimuth, &phiP, &lambdaP);
    const double phiDeg = phiP / rad;
    const double lambdaDeg = lambdaP / rad;

    // Cell of the pierce point, in steps of 5 degrees.
    const int spacing = std::fabs(phiDeg) > 55.0 ? 10 : 5;
    const int steps = spacing / 5;
    int32_t phiWhole = 0, lambdaWhole = 0;
    if (!WholeDegrees(phiDeg, &phiWhole) || !WholeDegrees(lambdaDeg, &lambdaWhole)) return;
    // The index of the south edge, in steps of 5 degrees. The extra -1 makes the cut round down
    // for negative values: -12.3 gives -3, the line at -15. An exact -15.0 gives -20, but y then
    // becomes 1 and the interpolation still lands on -15.
    int32_t latIndex = (phiWhole / spacing - (phiDeg < 0.0 ? 1 : 0)) * steps;
    // Beyond 55 degrees the rows used are 10 degrees apart at 55, 65, 75. For 62.4 the index is
    // first 12 (60 degrees); 65 is not below 62.4, so it becomes 11, and the corners lie at 55 and
    // 65.
    if (spacing == 10) latIndex += 5 * latIndex + 5 < phiDeg ? 1 : -1;
    const int32_t lonIndex = (lambdaWhole / spacing - (lambdaDeg < 0.0 ? 1 : 0)) * steps;

    // Corners (0,0), (0,1), (1,0), (1,1): south-west, south-east, north-west, north-east.
    bool valid[4] = {};
    int cell[4] = {-1, -1, -1, -1};
    bool hasModel[4] = {};
    double model[4] = {};
    bool hasGrid[4][kGeos] = {};
    double grid[4][kGeos] = {};
    bool hasDiff[4][kGeos] = {};
    double diff[4][kGeos] = {};
    for (int k = 0; k < 4; ++k) {
        const int32_t cLat = latIndex + steps * (k / 2);
        const int32_t cLon = lonIndex + steps * (k % 2);
        cell[k] = CellOf(cLat - windowLatitude / 5, cLon - windowLongitude / 5);
        valid[k] = cell[k] >= 0;
        if (!valid[k]) continue;
        double variance = 0.0;
        model[k] = services.IonoDelayBroadcastExp(t.GetSecOfWeek(), 5 * cLat * rad, 5 * cLon * rad, kPiShort / 2.0,
                                                  0.0, &variance);
        // The broadcast model always adds its night-time floor: zero means no parameters.
        hasModel[k] = model[k] > 0.0;
        for (int g = 0; g < kGeos; ++g) {
            double sigma = 0.0, age = 0.0;
            hasGrid[k][g] = services.GetSbasIonoData(t, 5 * cLat, 5 * cLon, static_cast<unsigned>(g), &grid[k][g],
                                                     &sigma, &age);
        }
    }

    // Grid-minus-model statistics per GEO and per cell.
    int corners[kGeos] = {};
    double sum[kGeos] = {};
    // Runs once per satellite, so a grid point shared by several satellites enters the means and
    // cells several times in one epoch: the counts are uses, not epochs.
    for (int k = 0; k < 4; ++k) {
        if (!valid[k] || !hasModel[k]) continue;
        for (int g = 0; g < kGeos; ++g) {
            if (!hasGrid[k][g]) continue;
            const double x = grid[k][g] - model[k];
            if (ionoCount[g] == 0)
                ionoMean[g] = x;
            else
                ionoMean[g] += (x - ionoMean[g]) * std::max(1.0 / (ionoCount[g] + 1), kMinMeanGain);
            ++ionoCount[g];
            hasDiff[k][g] = true;
            diff[k][g] = x;
            ++corners[g];
            sum[g] += x;
            double& value = cellValue[g][cell[k]];
            int32_t& count = cellCount[g][cell[k]];
            value = count == 0 ? x : value + (x - value) * kCellGain;
            ++count;
        }
    }

    // A first GEO without any history gives way to the one with most corners now.
    if (ValidGeo(ionoOrder[0]) && ionoCount[ionoOrder[0]] == 0) {
        // Only ionoOrder is rearranged; order keeps the ranking used for the satellite
        // corrections. The swap holds for the satellites that follow, until ScoreAndChoose writes
        // both again.
        int most = 0;
        for (int p = 0; p < kGeos; ++p) {
            if (!ValidGeo(ionoOrder[p])) continue;
            if (corners[ionoOrder[p]] > most) {
                most = corners[ionoOrder[p]];
                std::swap(ionoOrder[0], ionoOrder[p]);
            }
        }
    }
    if (!ValidGeo(ionoOrder[0])) return;
    // Levels are evened out only between GEOs that both have a history: a
    // mean that was never formed is no reference.
    const int first = ionoOrder[0];
    ionoBias[0] = 0.0;
    for (int p = 1; p < kGeos; ++p) {
        const int g = ionoOrder[p];
        // Added to a delay from the GEO at place p, this lifts it to the first GEO's level: means
        // of 0.8 m and 0.5 m give +0.3 m.
        ionoBias[p] = ValidGeo(g) && ionoCount[first] > 0 && ionoCount[g] > 0 ? ionoMean[first] - ionoMean[g] : 0.0;
    }
    ionoBias[kGeos] = ionoCount[first] > 0 ? ionoMean[first] : 0.0;
    int richest = -1;
    for (int p = 0; p < kGeos; ++p) {
        const int g = ionoOrder[p];
        if (ValidGeo(g) && corners[g] > (richest < 0 ? 0 : corners[richest])) richest = g;
    }

    bool hasValue[4] = {};
    double value[4] = {};
    // Each corner takes the first source that has data: a grid value in GEO order, the model plus
    // a cell's history, a plane through the other three corners, and last the model plus the first
    // GEO's mean difference.
    for (int k = 0; k < 4; ++k) {
        if (!valid[k]) continue;
        for (int p = 0; p < kGeos && !hasValue[k]; ++p) {
            const int g = ionoOrder[p];
            if (ValidGeo(g) && hasGrid[k][g]) {
                value[k] = grid[k][g] + ionoBias[p];
                hasValue[k] = true;
            }
        }
        if (hasValue[k] || !hasModel[k]) continue;
        for (int p = 0; p < kGeos && !hasValue[k]; ++p) {
            const int g = ionoOrder[p];
            if (ValidGeo(g) && cellCount[g][cell[k]] > 0) {
                value[k] = model[k] + cellValue[g][cell[k]] + ionoBias[p];
                hasValue[k] = true;
            }
        }
        if (hasValue[k]) continue;
        const int opposite = 3 - k;
        // Corner 3 - k is the diagonal one. The sum less twice the diagonal is the two neighbours
        // minus the diagonal: with neighbours 1.0 and 1.2 and diagonal 0.9, 3.1 - 1.8 = 1.3. The
        // swap of means then moves it to the first GEO's level.
        if (richest >= 0 && corners[richest] == 3 && hasDiff[opposite][richest] && !hasDiff[k][richest]) {
            // The missing corner of a plane through the other three.
            value[k] = model[k] + (sum[richest] - 2.0 * diff[opposite][richest]) - ionoMean[richest] +
                       ionoBias[kGeos];
        } else {
            value[k] = model[k] + ionoBias[kGeos];
        }
        hasValue[k] = true;
    }

    for (int k = 0; k < 4; ++k)
        if (!valid[k] || !hasValue[k]) return;
    // x and y are the fractions of the cell eastwards and northwards, matching the corner order. A
    // latitude of 62.4 between 55 and 65 gives y = 0.74.
    const double x = (lambdaDeg - 5.0 * lonIndex) / spacing;
    const double y = (phiDeg - 5.0 * latIndex) / spacing;
    const double vertical = (1 - x) * (1 - y) * value[0] + x * (1 - y) * value[1] + (1 - x) * y * value[2] +
                            x * y * value[3];
    // Stored negative because the ionosphere lengthens the code, and the final loop adds the
    // value.
    ionoVertical[s] = -vertical;
    ionoOk[s] = 1;
}

void SbasCorrector::CorrectEpoch(ObsEpoch* epoch, AuxDataServer* services, GpsTime t, double latitude,
                                 double longitude, double x, double y, double z)
{
    if (epoch == nullptr || services == nullptr || !services->IsSbasLoaded()) return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
    ClearEpoch();
    // Satellites beyond the fixed table size are left wholly untouched, including their sbasLevel.
    const int n = std::min(epoch->UsedSatellites(), kSatellites);

    // Satellites with an L1 C/A code and a valid number; the rest stay as they are.
    bool surveyed[kSatellites] = {};
    for (int s = 0; s < n; ++s) {
        SatObs& sat = epoch->sats[s];
        if (!SatNumber::FromNumber(sat.satellite).IsValid() || !HasCode(sat.FindGroupObs(kGroupL1CA))) continue;
        double u[3] = {x - sat.satPosition[0], y - sat.satPosition[1], z - sat.satPosition[2]};
        const double length = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        // A zero length gives a zero vector, so only the clock part of a long-term correction
        // remains instead of a division by zero.
        for (double& c : u) c = length > 0.0 ? c / length : 0.0;
        SurveyGeos(s, sat.satellite, sat.issue, u, *services, t);
        surveyed[s] = true;
    }

    ScoreAndChoose(n);

    // Without a usable position the ionospheric part is skipped, while fast and long-term
    // corrections are still applied.
    const bool windowUsable = std::isfinite(latitude) && std::isfinite(longitude) &&
                              std::fabs(latitude) <= gnss::kPi && std::fabs(longitude) <= 2.0 * gnss::kTwoPi;
    if (windowUsable) {
        UpdateWindow(latitude, longitude);
        for (int s = 0; s < n; ++s) {
            if (!surveyed[s]) continue;
            const SatObs& sat = epoch->sats[s];
            const double e = ComputeElevation(x, y, z, sat.satPosition[0], sat.satPosition[1], sat.satPosition[2]);
            const double a = ComputeAzimuth(x, y, z, sat.satPosition[0], sat.satPosition[1], sat.satPosition[2]);
            BuildIonoDelay(s, *services, t, e * gnss::kRadToDeg, a);
        }
    }

    for (int s = 0; s < n; ++s) {
        SatObs& sat = epoch->sats[s];
        sat.sbasLevel = kSbasNone;
        if (!surveyed[s]) continue;

        const int g = chosenGeo[s];
        if (ValidGeo(g)) {
            double total = 0.0;
            bool applied = false;
            if (fastUsable[s][g]) {
                total = fastCorrection[s][g];
                sat.sbasLevel = kSbasFast;
                applied = true;
            }
            // Long-term use shows in positionSource rather than in sbasLevel, which a long-term
            // correction alone leaves at kSbasNone here.
            if (longTermUsable[s][g]) {
                total += longTermCorrection[s][g];
                sat.positionSource = kSourceSbasCorrected;
                applied = true;
            }
            if (applied) {
                total += geoBiasByPosition[chosenPosition[s]];
                // Satellite clock and orbit errors do not depend on frequency, so each signal
                // group gets the same shift.
                for (int group = 0; group < kSignalGroupCount; ++group)
                    AddCodeTime(sat.FindGroupObs(group), total / kC);
            }
        }

        if (ionoOk[s]) {
            const double e = ComputeElevation(x, y, z, sat.satPosition[0], sat.satPosition[1], sat.satPosition[2]);
            // Divides the vertical delay by the cosine of the ray's angle at the shell. At 30
            // degrees elevation k is 0.821 and the factor 1.75, so 2 m vertical becomes about 3.5
            // m along the ray.
            const double k = kShellRatio * std::cos(e);
            const double slant = static_cast<float>(ionoVertical[s] / std::sqrt(1.0 - k * k));
            const double gamma = SatNumber::FromNumber(sat.satellite).IsGlonass() ? gnss::kGammaGlo : gnss::kGammaGps;
            AddCodeTime(sat.FindGroupObs(kGroupL1CA), slant / kC);
            AddCodeTime(sat.FindGroupObs(kGroupL1P), slant / kC);
            // The delay grows with the inverse square of the frequency, so the L2 codes take the
            // L1 delay times gamma, which differs between GLONASS and the other systems.
            AddCodeTime(sat.FindGroupObs(kGroupL2P), slant * gamma / kC);
            AddCodeTime(sat.FindGroupObs(kGroupL2Civil), slant * gamma / kC);
            sat.sbasLevel = sat.sbasLevel == kSbasFast ? kSbasFastAndIono : kSbasIonoOnly;
        }
    }
}
