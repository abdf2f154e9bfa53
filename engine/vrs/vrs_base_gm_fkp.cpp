// Area correction parameters (FKP): per GPS satellite a north and an east
// gradient of the orbit error and of the ionosphere around one reference base,
// fitted by least squares to the other bases' differences from it.

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "foundation/constants.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_options.h"

namespace {

// Coordinate differences in radians times this are in units of 1000 km, so
// gradients of values in metres come out in millimetres per kilometre.
constexpr double kEarthRadiusScale = 6.37;
// L1 ionosphere delay to the sign and scale the gradients carry.
constexpr double kIonoFactor = -1.2833333333333334;
constexpr double kDetLimit = 1e-15;
constexpr double kInverseLimit = 1e15;
// The record's mask is one word of GPS satellites.
constexpr int kFkpSatCount = 32;

enum FkpDebugFile : int { kOrbitEst = 0, kIonoEst = 1, kOrbitResid = 2, kIonoResid = 3 };

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The four files are tried once per process, together; one that cannot be
// created stays closed and its lines are dropped.
struct FkpDebugFiles {
    std::mutex lock;
    bool tried = false;
    std::array<std::unique_ptr<std::FILE, FileCloser>, 4> files;
};

FkpDebugFiles& DebugFiles()
{
    static FkpDebugFiles debug;
    return debug;
}

void OpenDebugFiles(FkpDebugFiles& debug)
{
    static constexpr const char* kNames[4] = {"fkpOrbit.est", "fkpIono.est", "fkpOrbitResid.est",
                                              "fkpIonoResid.est"};
    if (debug.tried) return;
    debug.tried = true;
    for (int i = 0; i < 4; ++i) debug.files[i].reset(std::fopen(VrsFilePath(kNames[i]).c_str(), "w"));
}

void WriteHeader(std::FILE* file, const VrsState& state)
{
    if (file != nullptr)
        std::fprintf(file, "##NewEstimate: %4d %.1lf\n", state.time.GetWeek(), state.time.GetSecOfWeek());
}

// Klobuchar's obliquity factor with the elevation in semicircles.
double IonoWeight(double elevation)
{
    const double x = 0.53 - elevation / gnss::kPi;
    return 1.0 + 16.0 * x * x * x;
}

double WrapLongitude(double dLon)
{
    while (dLon > gnss::kPi) dLon -= gnss::kTwoPi;
    while (dLon < -gnss::kPi) dLon += gnss::kTwoPi;
    return dLon;
}

// One base's weighted offset from the reference and its value difference.
struct FitRow {
    double n = 0.0, e = 0.0, d = 0.0;
};

FitRow RowOf(const VrsState& state, int i, int ref, const double values[16], double weight)
{
    const double lat0 = state.baseBlocks[ref].latitudeDeg * gnss::kDegToRad;
    const double lon0 = state.baseBlocks[ref].longitudeDeg * gnss::kDegToRad;
    const double lat = state.baseBlocks[i].latitudeDeg * gnss::kDegToRad;
    const double dLon = WrapLongitude(state.baseBlocks[i].longitudeDeg * gnss::kDegToRad - lon0);
    return {(lat - lat0) * weight * kEarthRadiusScale, dLon * weight * std::cos(lat0) * kEarthRadiusScale,
            values[i] - values[ref]};
}

struct Normals {
    double nn = 0.0, ne = 0.0, ee = 0.0, dn = 0.0, de = 0.0;

    void Add(const FitRow& r)
    {
        nn += r.n * r.n, ne += r.n * r.e, ee += r.e * r.e;
        dn += r.d * r.n, de += r.d * r.e;
    }
};

// The 2x2 solve; false when the geometry gives no two independent directions
// or the inverse blows up.  Written so that NaN fails every test.
bool Solve(const Normals& s, double* north, double* east)
{
    const double det = s.ee * s.nn - s.ne * s.ne;
    if (!(det >= kDetLimit)) return false;
    const double a = s.ee / det, b = -s.ne / det, c = s.nn / det;
    if (!(a <= kInverseLimit) || !(std::fabs(b) <= kInverseLimit) || !(c <= kInverseLimit)) return false;
    *north = s.dn * a + s.de * b;
    *east = s.dn * b + s.de * c;
    return true;
}

// What the fitted plane leaves of each base's difference from base 0.
void WriteResiduals(std::FILE* file, const VrsState& state, const VrsSatSet& bases, const FitRow rows[kVrsMaxBases],
                    float north, float east, int sv)
{
    if (file == nullptr) return;
    WriteHeader(file, state);
    for (int i = 1; i < kVrsMaxBases; ++i) {
        if (!bases.Contains(i)) continue;
        const double residual = rows[i].d - (rows[i].n * north + rows[i].e * east);
        std::fprintf(file, "Base: %2d Sat: %2d Resd: %.12le\n", i, sv, residual);
    }
}

bool InUse(const VrsState& state, int b) { return state.baseBlocks[b].baseId != -1; }

bool InAmbiguitySets(const VrsAmbiguityBlock& amb, int sv)
{
    return (amb.ambFixedL1.Contains(sv) || amb.ambDatumL1.Contains(sv) || amb.ambFreeL1.Contains(sv)) &&
           (amb.ambFixedL2.Contains(sv) || amb.ambDatumL2.Contains(sv) || amb.ambFreeL2.Contains(sv));
}

// Bases whose ambiguities of sv are held, fixed or not (switch 4 'Y').
VrsSatSet BasesNotFixed(const VrsState& state, int sv, const char sw[kCorrectionSwitchCount])
{
    VrsSatSet S;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!InUse(state, b) || !InAmbiguitySets(state.filterBlocks[b].ambiguities, sv) ||
            !state.correctionBlocks[b].l1Mask.Contains(sv))
            continue;
        if (sw[kSwitchOnlyActiveMeas] == 'Y' && !VrsBaseActiveFor(state, b, sv)) continue;
        S.Insert(b);
    }
    return S;
}

// Bases with network corrections of a satellite whose datum terms exist on
// both frequencies; an empty set when switch 2 vetoes the satellite.
VrsSatSet BasesWithTerms(const VrsState& state, int sv, const char sw[kCorrectionSwitchCount])
{
    VrsSatSet S;
    if (!state.satTermSetL1.Contains(sv) || !state.satTermSetL2.Contains(sv)) return S;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!InUse(state, b)) continue;
        const bool fixed = state.correctionBlocks[b].l2Mask.Contains(sv);
        const bool active = sw[kSwitchOnlyActiveMeas] != 'Y' || VrsBaseActiveFor(state, b, sv);
        if (sw[kSwitchOnlyFixedForAll] == 'Y' && (!fixed || !active)) return VrsSatSet();
        if (!state.correctionBlocks[b].l1Mask.Contains(sv)) continue;
        if ((sw[kSwitchOnlyFixedMeas] == 'Y' && !fixed) || !active) continue;
        S.Insert(b);
    }
    return S;
}

}  // namespace

void VrsCloseFkpDebugFiles()
{
    FkpDebugFiles& debug = DebugFiles();
    std::lock_guard<std::mutex> guard(debug.lock);
    for (auto& file : debug.files) file.reset();
    debug.tried = false;
}

void VrsBaseGM::FkpForBase(FkpRecord* out, const VrsState* state, const char switches[10], int row)
{
    if (out == nullptr || state == nullptr || switches == nullptr) return;
    *out = FkpRecord{};
    out->week = state->time.GetWeek();
    out->tow = state->time.GetSecOfWeek();
    // GLONASS satellites have no place in the record's mask: GPS only.
    for (int sv = 0; sv < kFkpSatCount && FkpEntryCount(*out) < kFkpMaxEntries; ++sv) {
        const VrsSatSet S = switches[kSwitchNotFixed] == 'Y' ? BasesNotFixed(*state, sv, switches)
                                                             : BasesWithTerms(*state, sv, switches);
        if (S.Empty()) continue;
        double orbit[kVrsMaxBases] = {}, iono[kVrsMaxBases] = {}, elev[kVrsMaxBases] = {};
        for (int b = 0; b < kVrsMaxBases; ++b) {
            if (!S.Contains(b)) continue;
            orbit[b] = state->correctionBlocks[b].orbitCorrection[sv];
            iono[b] = kIonoFactor * state->correctionBlocks[b].ionoCorrection[sv];
            elev[b] = state->baseBlocks[b].elevation[sv];
        }
        FkpEntry entry;
        entry.iod = state->satIod[sv];
        const bool orbitFit = EstimateFkp(orbit, state, &S, elev, false, row, &entry.orbitNorth, &entry.orbitEast, sv);
        const bool ionoFit = EstimateFkp(iono, state, &S, elev, true, row, &entry.ionoNorth, &entry.ionoEast, sv);
        if (orbitFit && ionoFit) AddFkpEntry(*out, sv, entry);
    }
}

bool VrsBaseGM::EstimateFkp(const double values[16], const VrsState* state, const VrsSatSet* bases,
                            const double elevations[16], bool iono, int ref, float* gradNorth, float* gradEast,
                            int sv)
{
    if (values == nullptr || state == nullptr || bases == nullptr || elevations == nullptr || gradNorth == nullptr ||
        gradEast == nullptr)
        return false;
    FkpDebugFiles& debug = DebugFiles();
    std::lock_guard<std::mutex> guard(debug.lock);
    OpenDebugFiles(debug);
    std::FILE* est = ref == 0 ? debug.files[iono ? kIonoEst : kOrbitEst].get() : nullptr;
    WriteHeader(est, *state);
    if (!VrsValidBase(ref) || !bases->Contains(ref)) return false;

    FitRow rows[kVrsMaxBases];
    Normals sums;
    for (int i = 0; i < kVrsMaxBases; ++i) {
        if (i == ref || !bases->Contains(i)) continue;
        rows[i] = RowOf(*state, i, ref, values, iono ? IonoWeight(elevations[i]) : 1.0);
        sums.Add(rows[i]);
        if (est != nullptr) std::fprintf(est, "Base: %2d Sat: %2d EstV: %.12le\n", i, sv, rows[i].d);
    }
    double north = 0.0, east = 0.0;
    if (!Solve(sums, &north, &east)) return false;
    const float n = static_cast<float>(north), e = static_cast<float>(east);
    if (!std::isfinite(n) || !std::isfinite(e)) return false;
    *gradNorth = n;
    *gradEast = e;

    if (ref == 0) WriteResiduals(debug.files[iono ? kIonoResid : kOrbitResid].get(), *state, *bases, rows, n, e, sv);
    return true;
}
