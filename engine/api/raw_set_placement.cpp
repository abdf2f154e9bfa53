#include "nep/raw_set_placement.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <vector>

#include "convert/format_converter_job.h"
#include "foundation/ephemeris_store.h"
#include "input/spp_solver.h"
#include "nep/format_file.h"
#include "nep/nep.h"
#include "nep/obs_records.h"
#include "foundation/sat_number.h"

namespace {

using FileHandle = std::unique_ptr<FormatFile, void (*)(FormatFile*)>;

void DeleteSet(FormatFile* file)
{
    if (file != nullptr) NepDeleteObject(NEP_RAW_FILE_SET, file);
}

FileHandle OpenSet(const char* bFile)
{
    FileHandle file(AsFormatFile(NepCreateObject(NEP_RAW_FILE_SET)), DeleteSet);
    if (file) file->SetFileName(NEP_FILE_B, bFile);
    return file;
}

bool HasFirstCode(const SatObs& s)
{
    for (int k = 0; k < s.UsedValues(); ++k) {
        if (s.obs[k].code[0] == '1' && s.obs[k].HasCodeMeasurement()) return true;
    }
    return false;
}

bool InWindow(const GpsTime& t, const GpsTime& from, const GpsTime& to)
{
    return !(from.IsValid() && t < from) && !(to.IsValid() && to < t);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Satellites of the epoch with a first-frequency code, and those of them the
// ephemerides place at the epoch.
void CountCoverage(const ObsEpoch& epoch, EphemerisStore& store, std::bitset<SatNumber::kMax + 1>* observed,
                   std::bitset<SatNumber::kMax + 1>* covered, int* inEpoch)
{
    *inEpoch = 0;
    for (int i = 0; i < epoch.UsedSatellites(); ++i) {
        const SatObs& s = epoch.sats[i];
        if (s.satellite < 1 || s.satellite > SatNumber::kMax || !HasFirstCode(s)) continue;
        observed->set(s.satellite);
        double clock = 0.0;
        if (!store.GetSatPosition(s.satellite, epoch.time, nullptr, nullptr, &clock, nullptr, nullptr, nullptr, false,
                                  nullptr, nullptr))
            continue;
        covered->set(s.satellite);
        ++*inEpoch;
    }
}

} // namespace

int NepPlaceRawSet(const char* bFile, const char* const* navSets, int navCount, GpsTime from, GpsTime to,
                   RawSetPlacement* out)
{
    *out = RawSetPlacement{};
    FormatConverterJob job;
    for (int k = 0; k < navCount; ++k) {
        FileHandle nav = OpenSet(navSets[k]);
        if (!nav) continue;
        nav->SetDataSinks(&job.Ephemerides(), &job.AuxData());
        nav->TransferNavData();
    }
    FileHandle file = OpenSet(bFile);
    if (!file) return -1;
    if (!file->Open()) return file->GetLastError();
    const auto epoch = std::make_unique<ObsEpoch>();
    std::vector<double> solutions[3];
    std::bitset<SatNumber::kMax + 1> observed, covered;
    for (; file->HasEpoch(); file->NextEpoch(true)) {
        file->ReadEpoch(epoch.get(), nullptr);
        if (!InWindow(epoch->time, from, to)) continue;
        ++out->epochs;
        int inEpoch = 0;
        CountCoverage(*epoch, job.Ephemerides(), &observed, &covered, &inEpoch);
        out->mostCovered = std::max(out->mostCovered, inEpoch);
        // What the set stored is set aside: only the codes place it here.
        epoch->hasPosition = epoch->hasClock = epoch->hasVelocity = epoch->hasQuality = 0;
        epoch->position[0] = epoch->position[1] = epoch->position[2] = 0.0;
        job.ApproximatePosition(epoch.get(), false);
        if (!job.Solver().ok) continue;
        for (int a = 0; a < 3; ++a) solutions[a].push_back(epoch->position[a]);
    }
    file->Close();
    out->observed = static_cast<int32_t>(observed.count());
    out->covered = static_cast<int32_t>(covered.count());
    out->solved = static_cast<int32_t>(solutions[0].size());
    for (int a = 0; a < 3 && out->solved > 0; ++a) out->xyz[a] = Median(solutions[a]);
    return 0;
}
