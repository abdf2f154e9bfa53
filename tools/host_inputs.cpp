#include "host_inputs.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "nep/dropped_data.h"
#include "nep/format_file.h"
#include "nep/nep.h"

namespace {

namespace fs = std::filesystem;

// The set's own rule for a stored position: near the earth's surface, with a
// quality figure a RINEX header accepts.  A set made before any solution
// stores zeros, which this leaves out.
constexpr double kEarthRadius = 6378137.0;
constexpr uint16_t kStoredQualityLimit = 2000;

bool StoredPosition(const ObsEpoch& e)
{
    const double r = std::sqrt(e.position[0] * e.position[0] + e.position[1] * e.position[1] +
                               e.position[2] * e.position[2]);
    return e.positionQuality < kStoredQualityLimit && r > 0.9 * kEarthRadius && r < 1.1 * kEarthRadius;
}

void ReadEpochs(FormatFile& file, RawSetSurvey* s)
{
    const auto epoch = std::make_unique<ObsEpoch>();
    // A read epoch leaves the position behind its last satellite record.
    int64_t readEnd = 0;
    for (; file.HasEpoch(); file.NextEpoch(true)) {
        file.ReadEpoch(epoch.get(), nullptr);
        readEnd = file.GetBytesRead();
        s->epochs.push_back(epoch->time);
        if (StoredPosition(*epoch))
            s->positions.push_back({epoch->position[0], epoch->position[1], epoch->position[2]});
    }
    // The reader stops at a record that is cut or damaged and keeps why.
    s->readStatus = file.GetLastError();
    const int64_t size = file.GetFileSize();
    const auto n = static_cast<int64_t>(s->epochs.size());
    s->estimatedEpochs = readEnd > 0 && size > readEnd ? static_cast<long>((n * size + readEnd / 2) / readEnd)
                                                       : static_cast<long>(n);
}

// The engine looks in "ini" beside its library, else in the library
// folder's parent.
std::string DefaultIniFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&NepVersion), &info) == 0 || info.dli_fname == nullptr) return "";
    std::error_code ec;
    fs::path library = fs::canonical(info.dli_fname, ec);
    if (ec) library = info.dli_fname;
    const fs::path beside = library.parent_path() / "ini";
    if (fs::is_directory(beside, ec)) return beside.string();
    return (library.parent_path().parent_path() / "ini").string();
}

} // namespace

RawSetSurvey SurveyRawSet(const std::string& bFile)
{
    RawSetSurvey s;
    void* object = NepCreateObject(NEP_RAW_FILE_SET);
    FormatFile* file = AsFormatFile(object);
    if (file == nullptr) {
        s.openStatus = -1;
    } else {
        file->SetFileName(NEP_FILE_B, bFile.c_str());
        if (!file->Open()) {
            s.openStatus = file->GetLastError();
        } else {
            ReadEpochs(*file, &s);
            if (const DroppedDataSource* dropped = NepObjectAs<DroppedDataSource>(object))
                s.unmeasurable = dropped->GetDroppedData().unmeasurable;
            // HasNavData tells only after a transfer into an ephemeris store,
            // which hosts do not have; the set's E-file probe needs none.
            const char* e = file->GetFileName(NEP_FILE_E);
            s.eFile = e != nullptr ? e : "";
            s.hasNav = !s.eFile.empty() && file->CheckFile(NEP_FILE_E, s.eFile.c_str()) == 0;
            const char* ion = file->GetFileName(NEP_FILE_ION);
            s.ionFile = ion != nullptr ? ion : "";
            s.hasIon = !s.ionFile.empty() && file->CheckFile(NEP_FILE_ION, s.ionFile.c_str()) == 0;
            file->Close();
        }
    }
    NepDeleteObject(NEP_RAW_FILE_SET, object);
    return s;
}

bool MedianPosition(const std::vector<std::array<double, 3>>& positions, double out[3])
{
    if (positions.empty()) return false;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        std::vector<double> v;
        for (const auto& p : positions) v.push_back(p[axis]);
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        out[axis] = n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }
    return true;
}

double PositionScatter(const std::vector<std::array<double, 3>>& positions, const double median[3])
{
    if (positions.empty()) return 0.0;
    std::vector<double> d;
    for (const auto& p : positions) d.push_back(std::hypot(p[0] - median[0], p[1] - median[1], p[2] - median[2]));
    std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
    return d[d.size() / 2];
}

std::string ReadEngineBaseCoo(const std::string& iniDir, double out[3], std::string* path, bool* read)
{
    *read = false;
    const std::string folder = iniDir.empty() ? DefaultIniFolder() : iniDir;
    if (folder.empty()) return "";
    *path = (fs::path(folder) / "base.coo").string();
    // Room for a message naming the longest path.
    std::vector<char> why(2 * 4096 + 512);
    int found = 0;
    const int status =
        NepOptionFolderBasePosition(folder.c_str(), out, &found, why.data(), static_cast<int>(why.size()));
    *read = status == NEP_RULE_OK && found != 0;
    return status == NEP_RULE_OK ? "" : why.data();
}

NepPassList ReadEnginePasses(const std::string& iniDir)
{
    NepPassList passes;
    const std::string folder = iniDir.empty() ? DefaultIniFolder() : iniDir;
    // An option file the engine refuses stops its run before any pass.
    NepOptionFolderPasses(folder.c_str(), &passes, static_cast<int>(sizeof passes));
    return passes;
}

int ReadEngineMask(const std::string& iniDir)
{
    const std::string folder = iniDir.empty() ? DefaultIniFolder() : iniDir;
    int mask = 0;
    NepOptionFolderMask(folder.c_str(), &mask);
    return mask;
}
