/*
 * Loads IONEX ionosphere maps into a time-ordered list and derives from them the slant delay and
 * satellite code bias at an epoch. LoadFile steers by the label that starts in column 61 of each
 * line, gathers the header and passes each latitude band to AddMap, which finds or creates the map
 * of that epoch and fills one grid row. GetIonoDelay and GetSatDcb first call Select to find the
 * map, and EvaluateMap interpolates where the signal crosses each layer. maps and epochs are
 * parallel arrays, so one index must mean the same map in both.
 */
#include "foundation/ionex_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string_view>

#include "foundation/calendar.h"
#include "foundation/constants.h"
#include "foundation/text.h"
#include "platform/platform.h"

namespace {

using gnss::kDegToRad;
using gnss::kPi;
using gnss::kRadToDeg;

// The position of a text is its label index, and the Label values below repeat these positions, so
// an entry added in the middle shifts them.
constexpr const char* kLabels[] = {
    "IONEX VERSION / TYPE", "PGM / RUN BY / DATE",  "DESCRIPTION",          "COMMENT",
    "EPOCH OF FIRST MAP",   "EPOCH OF LAST MAP",    "INTERVAL",             "# OF MAPS IN FILE",
    "MAPPING FUNCTION",     "ELEVATION CUTOFF",     "OBSERVABLES USED",     "# OF STATIONS",
    "# OF SATELLITES",      "BASE RADIUS",          "MAP DIMENSION",        "HGT1 / HGT2 / DHGT",
    "LAT1 / LAT2 / DLAT",   "LON1 / LON2 / DLON",   "EXPONENT",             "START OF AUX DATA",
    "END OF AUX DATA",      "END OF HEADER",        "START OF TEC MAP",     "EPOCH OF CURRENT MAP",
    "LAT/LON1/LON2/DLON/H", "END OF TEC MAP",       "START OF RMS MAP",     "END OF RMS MAP",
    "START OF HEIGHT MAP",  "END OF HEIGHT MAP",    "END OF FILE",          "PRN / BIAS / RMS",
};
constexpr int kLabelCount = static_cast<int>(sizeof(kLabels) / sizeof(kLabels[0]));

// Labels that have no name here, such as COMMENT at index 3, fall to the default case in LoadFile
// and are skipped.
enum Label {
    kVersion = 0, kProgram = 1, kDescription = 2, kFirstEpoch = 4, kLastEpoch = 5, kInterval = 6, kMapCount = 7,
    kMapping = 8, kCutoff = 9, kObservables = 10, kStations = 11, kSatellites = 12, kRadius = 13, kDimension = 14,
    kHeightGrid = 15, kLatGrid = 16, kLonGrid = 17, kExponent = 18, kAuxStart = 19, kEndOfHeader = 21,
    kTecMap = 22, kMapEpoch = 23, kBand = 24, kRmsMap = 26, kHeightMap = 28, kEndOfFile = 30, kPrnBias = 31,
};

enum MapKind { kKindTec = 0, kKindRms = 1, kKindHeight = 2 };

// Lines longer than this are cut; IONEX lines are 80 columns.
constexpr std::size_t kMaxLine = 512;
// Bounds on a grid before anything is sized by it.
constexpr double kMaxCells = 4.0e6;
constexpr double kMaxAxisCount = 7201.0;
constexpr double kMaxLayers = 200.0;
// Rounding allowance when a coordinate is turned into a grid index.
constexpr double kIndexSlack = 1e-6;

bool ReadLine(std::ifstream& in, std::string* line)
{
    if (!std::getline(in, *line)) return false;
    // The file is opened in binary mode, so the carriage return of a CR LF line end is still
    // there.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (line->size() > kMaxLine) line->resize(kMaxLine);
    return true;
}

// Blank-separated numbers from the start of text, as scanf("%lf ...") reads
// them; returns how many were read before the first that is not a number.
int ScanNumbers(std::string_view text, double* out, int n)
{
    int got = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (got < n) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p >= end) break;
        // Fields may touch ("87.5-180.0"): a number ends where it stops parsing.
        if (*p == '+') ++p;
        double v = 0.0;
        // from_chars skips neither blanks nor a plus sign, hence the steps above, and it ignores
        // the locale's decimal mark. Text, overflow, inf and nan all end the scan; "87.5-180.0"
        // gives 87.5 and then -180.
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc() || !std::isfinite(v)) break;
        out[got++] = v;
        p = r.ptr;
    }
    return got;
}

// Needs all six numbers, year to seconds, and leaves t untouched on failure. The 1e6 bound keeps
// the casts to int defined.
bool ScanEpoch(std::string_view text, GpsTime* t)
{
    double v[6];
    if (ScanNumbers(text, v, 6) != 6) return false;
    for (double x : v)
        if (!(std::fabs(x) < 1e6)) return false;
    *t = DateToGpsTime(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                       static_cast<int>(v[3]), static_cast<int>(v[4]), v[5]);
    return true;
}

long long ScanInt(std::string_view text)
{
    double v = 0.0;
    // Missing or oversized numbers read as 0. The bound of 2e9 lies within 32 bits, so callers can
    // narrow the result.
    if (ScanNumbers(text, &v, 1) != 1 || !(std::fabs(v) < 2e9)) return 0;
    return static_cast<long long>(v);
}

template <std::size_t N>
void CopyColumns(char (&dst)[N], std::string_view line, std::size_t start, std::size_t width)
{
    // The width is held to N - 1 to leave room for the terminator.
    const std::string_view c = text::Column(line, start, std::min(width, N - 1));
    std::memcpy(dst, c.data(), c.size());
    dst[c.size()] = '\0';
}

// Number of grid points from first to last in steps of step, or -1 when the
// axis is unusable.
double AxisCount(double first, double last, double step)
{
    if (!std::isfinite(first) || !std::isfinite(last) || !std::isfinite(step) || step == 0.0) return -1.0;
    // The step must point from first to last. From 87.5 to -87.5 by -2.5, q is 70 and the axis has
    // 71 points; with a step of +2.5, q is negative and the axis is refused.
    const double q = (last - first) / step;
    if (!(q > -kIndexSlack) || !(q < kMaxAxisCount)) return -1.0;
    // Truncation alone would lose the last point when division gives 69.9999999 for 70; the slack
    // restores it. Equal ends give one point.
    return std::trunc(q + kIndexSlack) + 1.0;
}

// Index of value on an axis, -1 when outside count.
int AxisIndex(double value, double first, double step, int count)
{
    // A value between two grid points takes the earlier one. On an axis from 87.5 by -2.5,
    // latitude 85 gives index 1.
    const double q = std::trunc((value - first) / step + kIndexSlack);
    if (!(q >= 0.0) || !(q < count)) return -1;
    return static_cast<int>(q);
}

bool SameGrid(const IonexMap& m, const IonexHeader& h)
{
    // Exact comparison is enough, as the same header text parses to the same doubles. The row and
    // column counts follow from these fields.
    return m.radius == h.baseRadius && m.dimension == h.dimension && m.hgt1 == h.hgt1 && m.hgt2 == h.hgt2 &&
           m.dhgt == h.dhgt && m.lat1 == h.lat1 && m.lat2 == h.lat2 && m.dlat == h.dlat && m.lon1 == h.lon1 &&
           m.lon2 == h.lon2 && m.dlon == h.dlon;
}

// Bilinear weights of a point in a map's grid.
struct Cell {
    // i0 and i1 are neighbouring latitude rows, j0 and j1 neighbouring longitude columns. u and v,
    // from 0 up to 1, tell how far the point lies towards i1 and j1.
    int i0, i1, j0, j1;
    double u, v;
};

bool LocateCell(const IonexMap& m, double latRad, double lonRad, Cell* c)
{
    const double g = latRad * kRadToDeg;
    // Dividing by the signed step makes this work for axes running north to south. With lat1 87.5
    // and dlat -2.5, latitude 51.25 gives qi = 14.5: rows 14 and 15, u = 0.5. Points beyond the
    // first or last row are refused, not extrapolated.
    const double qi = (g - m.lat1) / m.dlat;
    if (!(qi >= 0.0) || !(qi < m.nLat - 1)) return false;
    const int i = static_cast<int>(std::floor(qi));
    if (i + 1 >= m.nLat) return false;

    double d = lonRad * kRadToDeg;
    if (!std::isfinite(d)) return false;
    // One turn at most is added or taken off. On a grid from -180 to 175 by 5, longitude 190
    // becomes -170.
    if (d < m.lon1) d += 360.0;
    if (d > m.lon2 + m.dlon) d -= 360.0;
    const double qj = (d - m.lon1) / m.dlon;
    // Bounds qj before the cast, which would be undefined for a value no int holds.
    if (!(qj > -2.0 * m.nLon) || !(qj < 2.0 * m.nLon)) return false;
    int j = static_cast<int>(std::floor(qj));
    // The fraction is taken before j is wrapped, as wrapping shifts j by whole columns.
    const double v = qj - j;
    if (j < 0) j += m.nLon;
    if (j == m.nLon) j = 0;
    if (j < 0 || j >= m.nLon) return false;
    // The column after the last is column 0. On a grid from -180 to 175 by 5, longitude 178 lies
    // between column 71 (175) and column 0 (-180).
    const int j1 = j + 1 == m.nLon ? 0 : j + 1;
    *c = Cell{i, i + 1, j, j1, qi - i, v};
    return true;
}

double Interpolate(const std::vector<double>& grid, int nLon, const Cell& c, bool* missing)
{
    // Grids are stored row by row, nLon values to a latitude. a and b lie on row i0, d and e on
    // row i1.
    const double a = grid[static_cast<size_t>(c.i0) * nLon + c.j0];
    const double b = grid[static_cast<size_t>(c.i0) * nLon + c.j1];
    const double d = grid[static_cast<size_t>(c.i1) * nLon + c.j0];
    const double e = grid[static_cast<size_t>(c.i1) * nLon + c.j1];
    // Zero stands for no value: LoadFile stores it for 9999 and for unreadable fields, and AddMap
    // presets new grids with it. Callers pass null where a zero is acceptable, as for rms and
    // height offsets.
    if (missing) *missing = a == 0.0 || b == 0.0 || d == 0.0 || e == 0.0;
    return (1 - c.u) * (1 - c.v) * a + (1 - c.u) * c.v * b + c.u * (1 - c.v) * d + c.u * c.v * e;
}

// Ionospheric pierce point of a shell at height h above a sphere of radius r;
// returns sin z' (the zenith angle at the pierce point).
double PiercePoint(double r, double h, double lat, double lon, double elevation, double azimuth, double* latP,
                   double* lonP)
{
    // Law of sines in the triangle of centre, receiver and pierce point. With r = 6371 km, h = 450
    // km and an elevation of 30 degrees, sinZ is 0.809, the angle about 54 degrees, and psi about
    // 6 degrees.
    const double sinZ = r / (r + h) * std::cos(elevation);
    const double psi = kPi / 2.0 - elevation - std::asin(std::clamp(sinZ, -1.0, 1.0));
    // psi is the angle at the centre between receiver and pierce point; the point is found by
    // going psi along the azimuth on the sphere. The clamps keep rounding from pushing asin out of
    // its domain.
    const double sLat = std::clamp(std::sin(lat) * std::cos(psi) + std::cos(lat) * std::sin(psi) * std::cos(azimuth),
                                   -1.0, 1.0);
    *latP = std::asin(sLat);
    const double cLatP = std::cos(*latP);
    // At a pole longitude has no meaning, and the receiver's own is kept.
    const double sLon = cLatP > 0.0 ? std::clamp(std::sin(psi) * std::sin(azimuth) / cLatP, -1.0, 1.0) : 0.0;
    *lonP = lon + std::asin(sLon);
    return sinZ;
}

} // namespace

int IonexLabelIndex(const char* label)
{
    if (!label) return -1;
    // Compares only as many characters as the table text has, so padding after a label does not
    // matter.
    for (int i = 0; i < kLabelCount; ++i)
        if (std::strncmp(label, kLabels[i], std::strlen(kLabels[i])) == 0) return i;
    return -1;
}

const char* IonexLabelText(int index) { return (index >= 0 && index < kLabelCount) ? kLabels[index] : nullptr; }

// Conditions are written so that NaN fails them. LoadFile asks this before it sizes a band, and
// the counts AddMap takes from the header rest on it.
bool IonexGridUsable(const IonexHeader& h)
{
    if (!std::isfinite(h.baseRadius) || !(h.baseRadius > 0.0) || !(h.baseRadius < 1e8)) return false;
    if (h.dimension != 2 && h.dimension != 3) return false;
    if (!(std::fabs(h.lat1) <= 90.0) || !(std::fabs(h.lat2) <= 90.0)) return false;
    if (!(std::fabs(h.lon1) <= 360.0) || !(std::fabs(h.lon2) <= 360.0) || !(h.dlon > 0.0)) return false;
    if (!(std::fabs(h.hgt1) < 1e8) || !(std::fabs(h.hgt2) < 1e8) || !std::isfinite(h.dhgt)) return false;
    const double nLat = AxisCount(h.lat1, h.lat2, h.dlat);
    const double nLon = AxisCount(h.lon1, h.lon2, h.dlon);
    // A cell needs two rows and two columns. The product is bounded too, since two axes that each
    // pass could still make a huge grid.
    if (nLat < 2.0 || nLon < 2.0 || nLat * nLon > kMaxCells) return false;
    if (h.dimension == 3) {
        const double layers = AxisCount(h.hgt1, h.hgt2, h.dhgt);
        if (layers < 1.0 || layers > kMaxLayers) return false;
    }
    return true;
}

// One latitude band on its way from LoadFile to AddMap: latitude in degrees, height in metres, and
// one scaled value for each longitude.
struct IonexStore::Block {
    int kind = kKindTec;
    double latitude = 0, height = 0;
    std::vector<double> values;
};

void IonexStore::LoadFolder(const char* folder, const GpsTime* start, const GpsTime* end)
{
    const std::string dir = folder ? folder : "";
    // Every listed file is tried; LoadFile turns away those whose first line is not an IONEX
    // version line.
    for (const std::string& name : plat::ListFiles(dir)) {
        const std::string path = dir.empty() ? name : plat::JoinPath(dir, name);
        LoadFile(path.c_str(), start, end);
    }
}

void IonexStore::LoadFile(const char* path, const GpsTime* start, const GpsTime* end)
{
    // A FIFO would block the open and a device never end.
    if (!path || plat::KindOf(path) != plat::PathKind::kRegular) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string line;
    if (!ReadLine(in, &line)) return;
    auto labelOf = [](const std::string& l) { return l.size() < 61 ? -1 : IonexLabelIndex(l.c_str() + 60); };
    if (labelOf(line) != kVersion) return;
    double version = 0.0;
    if (ScanNumbers(line, &version, 1) != 1 || version != 1.0 || line.size() < 21 || line[20] != 'I') return;

    IonexHeader h;
    h.version = version;
    h.fileType = line[20];
    CopyColumns(h.system, line, 40, 3);
    h.flags = 0x1 | 0x40000;
    // Scale of the stored integers until an EXPONENT line changes it: a raw 123 is 12.3 TECU.
    double factor = 0.1;
    int kind = kKindTec;
    GpsTime mapEpoch;
    bool haveMapEpoch = false;

    // A bound counts only when it is given, valid and the header has shown the matching epoch. The
    // file is left when it starts after end or stops before start.
    auto outsideWindow = [&]() {
        return (end && end->IsValid() && (h.flags & 0x10) && *end < h.firstEpoch) ||
               (start && start->IsValid() && (h.flags & 0x20) && *start > h.lastEpoch);
    };

    while (ReadLine(in, &line)) {
        const int label = labelOf(line);
        const std::string_view v(line);
        switch (label) {
        case kProgram:
            CopyColumns(h.program, v, 0, 20);
            CopyColumns(h.runBy, v, 20, 20);
            CopyColumns(h.date, v, 40, 20);
            h.flags |= 0x2;
            break;
        case kDescription:
            CopyColumns(h.description, v, 0, 60);
            h.flags |= 0x4;
            break;
        case kFirstEpoch:
        case kLastEpoch: {
            GpsTime t;
            if (!ScanEpoch(v.substr(0, 60), &t)) break;
            (label == kFirstEpoch ? h.firstEpoch : h.lastEpoch) = t;
            h.flags |= label == kFirstEpoch ? 0x10 : 0x20;
            if (outsideWindow()) return;
            break;
        }
        case kInterval: h.interval = static_cast<int32_t>(ScanInt(v.substr(0, 60))); h.flags |= 0x40; break;
        case kMapCount: h.mapCount = static_cast<int32_t>(ScanInt(v.substr(0, 60))); h.flags |= 0x80; break;
        case kStations: h.stationCount = static_cast<int32_t>(ScanInt(v.substr(0, 60))); h.flags |= 0x800; break;
        case kSatellites: h.satelliteCount = static_cast<int32_t>(ScanInt(v.substr(0, 60))); h.flags |= 0x1000; break;
        case kDimension: h.dimension = static_cast<int32_t>(ScanInt(v.substr(0, 60))); h.flags |= 0x4000; break;
        case kCutoff: ScanNumbers(v.substr(0, 60), &h.elevationCutoff, 1); h.flags |= 0x200; break;
        case kRadius: {
            double km = 0.0;
            ScanNumbers(v.substr(0, 60), &km, 1);
            h.baseRadius = km * 1000.0;
            h.flags |= 0x2000;
            break;
        }
        case kMapping: CopyColumns(h.mappingFunction, v, 2, 4); h.flags |= 0x100; break;
        case kObservables: CopyColumns(h.observables, v, 0, 60); h.flags |= 0x400; break;
        case kHeightGrid: {
            double g[3] = {0, 0, 0};
            ScanNumbers(v.substr(0, 60), g, 3);
            // Heights and radii are in kilometres in the file and in metres from here on.
            h.hgt1 = g[0] * 1000.0;
            h.hgt2 = g[1] * 1000.0;
            h.dhgt = g[2] * 1000.0;
            h.flags |= 0x8000;
            break;
        }
        case kLatGrid:
        case kLonGrid: {
            double g[3] = {0, 0, 0};
            ScanNumbers(v.substr(0, 60), g, 3);
            if (label == kLatGrid) {
                h.lat1 = g[0]; h.lat2 = g[1]; h.dlat = g[2];
                h.flags |= 0x10000;
            } else {
                h.lon1 = g[0]; h.lon2 = g[1]; h.dlon = g[2];
                h.flags |= 0x20000;
            }
            break;
        }
        case kExponent: {
            const long long n = ScanInt(v.substr(0, 60));
            // The clamp keeps the power of ten finite and above zero.
            h.exponent = static_cast<int32_t>(std::clamp(n, -300LL, 300LL));
            factor = h.exponent == 0 ? 1.0 : std::pow(10.0, h.exponent);
            h.flags |= 0x40000;
            break;
        }
        case kEndOfHeader: h.flags |= 0x200000; break;
        // The kind holds for all following bands until another map starts; the END lines change
        // nothing.
        case kTecMap: kind = kKindTec; break;
        case kRmsMap: kind = kKindRms; break;
        case kHeightMap: kind = kKindHeight; break;
        case kMapEpoch:
            // After an unreadable epoch the bands are still read, to keep in step with the file,
            // but not stored.
            haveMapEpoch = ScanEpoch(v.substr(0, 60), &mapEpoch);
            if (haveMapEpoch) h.flags |= 0x800000;
            break;
        case kBand: {
            double b[5] = {0, 0, 0, 0, 0};
            ScanNumbers(v.substr(0, 60), b, 5);
            // b holds latitude, first and last longitude, longitude step and height. The band's
            // own longitudes give its length: -180 to 180 by 5 is 73 values, or four full lines of
            // 16 and one of 9.
            const double count = AxisCount(b[1], b[2], b[3]);
            // A band whose own length cannot be known leaves no way to find
            // the next record: the rest of the file is not trusted.  A grid
            // that cannot be sized refuses the file.
            if (count < 1.0 || !IonexGridUsable(h)) return;
            Block block;
            block.kind = kind;
            block.latitude = b[0];
            block.height = b[4] * 1000.0;
            const int n = static_cast<int>(count);
            // Zeros stay where the file ends in the middle of a band, and so count as missing.
            block.values.assign(static_cast<size_t>(n), 0.0);
            int got = 0;
            while (got < n && ReadLine(in, &line)) {
                if (text::IsBlank(line)) continue;
                // Values sit in fixed fields of five columns, 16 to a line, so they are cut by
                // position and not by blanks.
                for (int f = 0; f < 16 && got < n; ++f, ++got) {
                    bool ok = true;
                    const long long raw = text::ReadInt(line, static_cast<size_t>(f) * 5, 5, &ok);
                    double value = ok ? static_cast<double>(raw) * factor : 0.0;
                    // 9999 is the format's mark for no value.
                    if (kind == kKindTec && raw == 9999) value = 0.0;
                    if (kind == kKindHeight) value *= 1000.0;
                    block.values[static_cast<size_t>(got)] = value;
                }
            }
            h.flags |= 0x1000000;
            if (haveMapEpoch) AddMap(mapEpoch, h, block);
            break;
        }
        case kEndOfFile: return;
        case kPrnBias: {
            if (line.size() < 4) break;
            double r[3] = {0, 0, 0};
            // The number alone is enough; an absent bias or rms reads as 0. The bound makes the
            // cast to int defined.
            if (ScanNumbers(v.substr(4, 56), r, 3) < 1 || !(std::fabs(r[0]) < 1000.0)) break;
            const int number = static_cast<int>(r[0]);
            // GPS satellites take slots from 0 and GLONASS from 32: G01 is 0, G32 is 31 and R01 is
            // 32.
            const int slot = line[3] == 'G' ? number - 1 : line[3] == 'R' ? number + 31 : -1;
            if (line[3] != 'G' && line[3] != 'R') break;
            if (slot < 0 || slot >= IonexHeader::kSlots) break;
            h.biasPresent[slot] = true;
            h.bias[slot] = r[1];
            h.biasRms[slot] = r[2];
            h.hasBiases = true;
            break;
        }
        default: break;
        }
    }
}

// Epochs stay sorted and unique, since a known epoch is merged into its map, so TEC and RMS bands,
// even from different files, meet there. An insertion may shift the map that currentIndex means;
// Select copes, as it searches from any start.
void IonexStore::AddMap(const GpsTime& epoch, const IonexHeader& h, const Block& block)
{
    size_t at = 0;
    while (at < epochs.size() && epochs[at] < epoch) ++at;
    if (at == epochs.size() || epochs[at] != epoch) {
        maps.insert(maps.begin() + static_cast<std::ptrdiff_t>(at), std::make_unique<IonexMap>());
        epochs.insert(epochs.begin() + static_cast<std::ptrdiff_t>(at), epoch);
    }
    IonexMap& m = *maps[at];
    loaded = true;

    // The first biases a map receives stay; later files do not replace them.
    if (h.hasBiases && !m.hasBiases) {
        m.hasBiases = true;
        std::copy(std::begin(h.biasPresent), std::end(h.biasPresent), m.biasPresent);
        std::copy(std::begin(h.bias), std::end(h.bias), m.bias);
        std::copy(std::begin(h.biasRms), std::end(h.biasRms), m.biasRms);
    }
    // The first band fixes the grid of the map. Later bands whose header has another grid are
    // dropped, because rows are addressed by these counts.
    if (!m.gridSet) {
        m.gridSet = true;
        m.radius = h.baseRadius;
        m.dimension = h.dimension;
        m.hgt1 = h.hgt1; m.hgt2 = h.hgt2; m.dhgt = h.dhgt;
        m.lat1 = h.lat1; m.lat2 = h.lat2; m.dlat = h.dlat;
        m.lon1 = h.lon1; m.lon2 = h.lon2; m.dlon = h.dlon;
        m.nLat = static_cast<int32_t>(AxisCount(h.lat1, h.lat2, h.dlat));
        m.nLon = static_cast<int32_t>(AxisCount(h.lon1, h.lon2, h.dlon));
        m.cosz = std::strncmp(h.mappingFunction, "COSZ", 4) == 0;
        // A two-dimensional map has a single layer, whatever heights the header gives.
        const int layers = m.dimension == 3 ? static_cast<int>(AxisCount(h.hgt1, h.hgt2, h.dhgt)) : 1;
        m.layers.resize(static_cast<size_t>(layers));
    } else if (!SameGrid(m, h)) {
        return;
    }
    // A band of another length than the map's rows does not belong to it.
    if (static_cast<int>(block.values.size()) != m.nLon) return;
    const int row = AxisIndex(block.latitude, m.lat1, m.dlat, m.nLat);
    if (row < 0) return;
    const size_t cells = static_cast<size_t>(m.nLat) * static_cast<size_t>(m.nLon);
    auto fill = [&](std::vector<double>& grid) {
        // A grid is allocated with its first band, so an empty one means that nothing of that kind
        // was loaded; EvaluateMap relies on this. A band read again overwrites its row.
        if (grid.empty()) grid.assign(cells, 0.0);
        std::copy(block.values.begin(), block.values.end(), grid.begin() + static_cast<std::ptrdiff_t>(row) * m.nLon);
    };
    if (m.dimension == 2) {
        // Height maps apply to two-dimensional maps only; with several layers they are ignored
        // below.
        if (block.kind == kKindHeight) {
            fill(m.heightMap);
            return;
        }
        fill(block.kind == kKindTec ? m.layers[0].tec : m.layers[0].rms);
        return;
    }
    if (block.kind == kKindHeight) return;
    const int layer = AxisIndex(block.height, m.hgt1, m.dhgt, static_cast<int>(m.layers.size()));
    if (layer < 0) return;
    fill(block.kind == kKindTec ? m.layers[static_cast<size_t>(layer)].tec : m.layers[static_cast<size_t>(layer)].rms);
}

// Finds the last map at or before t, or the first map when t precedes them all. With maps at 0, 2
// and 4 h, 3 h gives index 1. Starting from the previous result makes epochs in sequence cheap.
void IonexStore::Select(const GpsTime& t)
{
    const int n = static_cast<int>(maps.size());
    if (n == 0) {
        currentIndex = -1;
        return;
    }
    int k = currentIndex < 0 || currentIndex >= n ? 0 : currentIndex;
    while (k + 1 < n && !(t < epochs[static_cast<size_t>(k + 1)])) ++k;
    while (k > 0 && t < epochs[static_cast<size_t>(k)]) --k;
    currentIndex = k;
}

bool IonexStore::EvaluateMap(const IonexMap& m, double lat, double lon, double elevation, double azimuth,
                             double* delay, double* rms) const
{
    const double r = m.radius;
    // Vertical delay and rms of one layer where the ray crosses height h. Fails without TEC data,
    // outside the grid or next to a missing value; absent rms data give 0 instead.
    auto layerValue = [&](const IonexMap::Layer& layer, double h, double* tec, double* tecRms, double* sinZ) {
        double latP = 0.0, lonP = 0.0;
        *sinZ = PiercePoint(r, h, lat, lon, elevation, azimuth, &latP, &lonP);
        Cell c;
        if (layer.tec.empty() || !LocateCell(m, latP, lonP, &c)) return false;
        bool missing = false;
        *tec = Interpolate(layer.tec, m.nLon, c, &missing) * kMetresPerTecu;
        if (missing) return false;
        *tecRms = layer.rms.empty() ? 0.0 : Interpolate(layer.rms, m.nLon, c, nullptr) * kMetresPerTecu;
        return true;
    };

    double sumDelay = 0.0, sumRms = 0.0;
    // The shell height itself varies here. A first pierce point at hgt1 finds the height offset,
    // and a second one at the corrected height finds the TEC.
    if (m.dimension == 2 && !m.heightMap.empty()) {
        double latP = 0.0, lonP = 0.0;
        PiercePoint(r, m.hgt1, lat, lon, elevation, azimuth, &latP, &lonP);
        Cell c;
        if (!LocateCell(m, latP, lonP, &c)) return false;
        const double h = m.hgt1 + Interpolate(m.heightMap, m.nLon, c, nullptr);
        double sinZ = 0.0;
        if (!layerValue(m.layers[0], h, &sumDelay, &sumRms, &sinZ)) return false;
        // Cosine of the zenith angle at the pierce point; dividing by it turns vertical into slant
        // delay. A sinZ of 0.809 gives 0.588, a factor of about 1.7.
        const double mapping = std::sqrt(std::max(0.0, 1.0 - sinZ * sinZ));
        if (!(mapping > 0.0)) return false;
        *delay = sumDelay / mapping;
        *rms = sumRms / mapping;
        return true;
    }
    // One layer without a value fails the whole map, since a sum without it would be too small.
    // delay and rms are written only on success.
    for (size_t n = 0; n < m.layers.size(); ++n) {
        const double h = m.hgt1 + static_cast<double>(n) * m.dhgt;
        double d = 0.0, e = 0.0, sinZ = 0.0;
        if (!layerValue(m.layers[n], h, &d, &e, &sinZ)) return false;
        const double s = (m.dimension == 3 || m.cosz) ? sinZ : std::cos(0.9782 * elevation) * r / (r + 506700.0);
        const double mapping = std::sqrt(std::max(0.0, 1.0 - s * s));
        if (!(mapping > 0.0)) return false;
        sumDelay += d / mapping;
        sumRms += e / mapping;
    }
    *delay = sumDelay;
    *rms = sumRms;
    return true;
}

bool IonexStore::GetIonoDelay(const GpsTime& t, double latitude, double longitude, double elevation,
                              double azimuth, double* delay, double* rms)
{
    Select(t);
    const int k = currentIndex;
    if (k < 0) return false;
    // Negative only when t lies before the first map.
    const double d1 = t - epochs[static_cast<size_t>(k)];
    if (!(std::fabs(d1) <= kMaxMapAge)) return false;
    // The maps are sun-fixed: the Earth turns 1 degree in 240 s.
    double x1 = 0.0, r1 = 0.0;
    // One hour after the map it is read 15 degrees further east; the later map below, one hour
    // ahead, is read 15 degrees further west.
    if (!EvaluateMap(*maps[static_cast<size_t>(k)], latitude, longitude + d1 * kDegToRad / 240.0, elevation,
                     azimuth, &x1, &r1))
        return false;
    if (d1 > 0.0 && static_cast<size_t>(k) + 1 < maps.size()) {
        const double d2 = epochs[static_cast<size_t>(k) + 1] - t;
        double x2 = 0.0, r2 = 0.0;
        // If the later map is too far away or has no value at this point, the earlier one is used
        // alone.
        if (d2 <= kMaxMapAge && EvaluateMap(*maps[static_cast<size_t>(k) + 1], latitude,
                                            longitude - d2 * kDegToRad / 240.0, elevation, azimuth, &x2, &r2)) {
            // Each map is weighted by the time to the other. With d1 = 900 s and d2 = 2700 s the
            // earlier map counts 0.75 and the later 0.25. Select makes d2 positive, so the sum is
            // never 0.
            x1 = (d2 * x1 + d1 * x2) / (d1 + d2);
            r1 = (d2 * r1 + d1 * r2) / (d1 + d2);
        }
    }
    if (delay) *delay = x1;
    if (rms) *rms = r1;
    return true;
}

bool IonexStore::GetSatDcb(const GpsTime& t, int slot, double* bias, double* rms)
{
    // 1 / (1 - (77/60)^2): from the P1-P2 bias to its share in L1 code.
    constexpr double kL1Share = -1.5457277801631597;
    // Biases come from the selected map alone, without interpolation in time.
    Select(t);
    const int k = currentIndex;
    if (k < 0 || !(std::fabs(t - epochs[static_cast<size_t>(k)]) <= kMaxMapAge)) return false;
    if (slot < 0 || slot >= IonexHeader::kSlots) return false;
    const IonexMap& m = *maps[static_cast<size_t>(k)];
    if (!m.hasBiases || !m.biasPresent[slot]) return false;
    // The file gives nanoseconds and the result is in seconds: a bias of 2 ns becomes about
    // -3.09e-9 s.
    if (bias) *bias = m.bias[slot] * kL1Share * 1e-9;
    if (rms) *rms = m.biasRms[slot] * kL1Share * 1e-9;
    return true;
}

void IonexStore::Clear()
{
    maps.clear();
    // clear keeps the capacity; shrink_to_fit asks for that memory to be released as well.
    maps.shrink_to_fit();
    epochs.clear();
    epochs.shrink_to_fit();
    currentIndex = -1;
    loaded = false;
}
