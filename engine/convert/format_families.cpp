/*
 * Describes each supported data format as one table entry and finds entries by format number, name
 * or probed file type. An entry ties together the factory of its reader, its probe codes, the job
 * branches that write it, its file naming and its input traits, so callers work from the entry
 * instead of switching on the format. The small functions ahead of the table are the hooks its
 * entries point to. The table is constant, and lookups hand out pointers into it.
 */
#include "nep/format_families.h"
#include "foundation/text.h"

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "convert/format_converter_job.h"
#include "nep/format_file.h"
#include "nep/status.h"
#include "formats/nerix_file.h"
#include "formats/kelo_file.h"
#include "formats/tav_file_set.h"
#include "formats/vimo_file.h"
#include "naming/name_templates.h"
#include "nep/nep.h"
#include "platform/platform.h"
#include "rinex/rinex_file.h"

// The job's branches the entries name.
struct FormatFamilyBranches {
    // Pointers to member functions, so a table entry can name the branch and a caller needs a job
    // object to run it.
    static constexpr auto kRawSetOutput = &FormatConverterJob::RawOutputBranch;
    static constexpr auto kRinexOutput = &FormatConverterJob::RinexOutputBranch;
    static constexpr auto kNerixOutput = &FormatConverterJob::NerixOutputBranch;
    static constexpr auto kNerixSplit = &FormatConverterJob::NerixSameFormatRun;
    static constexpr auto kKeloOutput = &FormatConverterJob::KeloOutputBranch;
    static constexpr auto kKeloSplit = &FormatConverterJob::KeloSplitRun;
};

namespace {

template <class File>
FormatFile* Make()
{
    // Gives null instead of throwing when memory runs out, though a constructor may still throw.
    // The caller owns the object.
    return new (std::nothrow) File();
}

void SetRawSwitches(FormatConverter& job, const bool on[6])
{
    // The array follows the slot order of the family's output names: b, e, s, w, ion, d.
    job.SetRawOutputs(on[0], on[1], on[2], on[3], on[4], on[5]);
}

void SetRinexSwitches(FormatConverter& job, const bool on[6])
{
    // Same scheme in the RINEX slot order: obs, nav, gnav, hnav, sbas, met.
    job.SetRinexOutputs(on[0], on[1], on[2], on[3], on[4], on[5]);
}

void GetRawSwitches(FormatConverter& job, bool on[6])
{
    job.GetRawOutputs(&on[0], &on[1], &on[2], &on[3], &on[4], &on[5]);
}

void GetRinexSwitches(FormatConverter& job, bool on[6])
{
    job.GetRinexOutputs(&on[0], &on[1], &on[2], &on[3], &on[4], &on[5]);
}


bool AlwaysHandheld(FormatFile&) { return true; }

bool HandheldByReceiverType(FormatFile& input)
{
    const char* type = input.GetReceiverType();
    // Only the beginning of the type is compared and case is ignored, so longer model names match
    // too.
    return text::StartsWithNoCase(type, "PS6") || text::StartsWithNoCase(type, "PocketSurvey 6");
}

// Index of the first character after the last separator of either kind, or 0 without one:
// "a/b.obs" gives 2.
std::size_t FileNameStart(const std::string& path)
{
    const auto sep = path.find_last_of("/\\");
    return sep == std::string::npos ? 0 : sep + 1;
}

// A RINEX observation file named *.obs takes *.nav and *.met companions; a
// RINEX 3 long name the navigation files of its station, start and period.
void ObsCompanions(FormatFamily::Names& in)
{
    // One companion slot that no longer holds the placeholder stops the whole derivation, so names
    // already settled are not overwritten.
    for (int k = 1; k < 6; ++k)
        if (in[k] != kGenerationNamePlaceholder) return;
    // Long names are tried first; one navigation file found is enough to settle slots 1 to 3, and
    // slots 4 and 5 are left as they are.
    const std::array<std::string, 3> longNamed = FindRinexLongNavigationFiles(in[0]);
    if (!longNamed[0].empty() || !longNamed[1].empty() || !longNamed[2].empty()) {
        // No letter swap reaches the others: GLONASS and GEO slots stay
        // empty unless a file of theirs was found.
        for (int k = 0; k < 3; ++k) in[1 + k] = longNamed[k];
        return;
    }
    const std::string& obs = in[0];
    const std::size_t dot = obs.find_last_of('.');
    // A dot before the file name belongs to a folder, as in "run.d/site", and is no extension.
    if (dot == std::string::npos || dot < FileNameStart(obs)) return;
    // Only the all-lower and all-upper spellings count; a mixed one such as ".Obs" leaves the
    // slots alone.
    if (obs.compare(dot, std::string::npos, ".obs") != 0 && obs.compare(dot, std::string::npos, ".OBS") != 0) return;
    const bool upper = obs[dot + 1] == 'O';
    // The companions follow the case of the extension: "SITE.OBS" gives "SITE.NAV" and "SITE.MET".
    in[1] = obs.substr(0, dot) + (upper ? ".NAV" : ".nav");
    in[5] = obs.substr(0, dot) + (upper ? ".MET" : ".met");
    // Emptied so that these slots do not keep the placeholder.
    in[2] = in[3] = in[4] = "";
}

// Navigation files often carry session 0.
std::string RinexFallback(int slot, const std::string& derived, const FormatFamily::Names&)
{
    // Slot 1 is the navigation file; the other slots have no fallback.
    if (slot != 1) return {};
    std::string name = derived;
    const std::size_t dot = name.find_last_of('.');
    // With the dot first in the file name there is no session character before it to replace.
    if (dot == std::string::npos || dot <= FileNameStart(name)) return {};
    // The character before the dot is the session: "site1231.24n" becomes "site1230.24n". The name
    // is returned only if such a file exists.
    name[dot - 1] = '0';
    return ExistingCompanion(name);
}

// The ION-file of a session: "ION" + yy.ddd of a raw name.
std::string RawSetFallback(int slot, const std::string&, const FormatFamily::Names& in)
{
    if (slot != 4) return {};
    // The B-file name is preferred; when slot 0 is empty or still the placeholder, the E-file name
    // in slot 1 serves instead.
    const bool given0 = !in[0].empty() && in[0] != kGenerationNamePlaceholder;
    const std::string& from = given0 ? in[0] : in[1];
    // The cut below takes off a 12-character name, and a shorter string would make the subtraction
    // wrap around.
    if (from.size() < 12) return {};
    // The last 12 characters are replaced by "ION" and the last six: "B0123A24.123" gives
    // "ION24.123", with the folder in front kept.
    return ExistingCompanion(from.substr(0, from.size() - 12) + "ION" + from.substr(from.size() - 6));
}

constexpr ProgressShape kNone = {0.0f, 0.0f};

// Traits shared by the families that are read as one file.
constexpr FormatFamily::InputTraits kSingleFileInput = {
    /*open*/ {0.0f, 40.0f}, /*epochs*/ {40.0f, 60.0f}, /*statisticsOpen*/ {0.0f, 15.0f},
    /*statisticsScan*/ {15.0f, 25.0f},
    /*fullScan*/ false, /*statisticsStages*/ false, /*movingMarkerStartsSite*/ false,
    /*dropsAntennaToRawSet*/ false, /*observationsOnly*/ false, /*navigationSpanFromInput*/ false,
    /*ephemerisFromFirstEpoch*/ true, /*weightedPositions*/ false, /*handheld*/ nullptr};

// Starts from the shared traits and changes only what differs, so a new value in kSingleFileInput
// reaches this family as well.
constexpr FormatFamily::InputTraits KeloInput()
{
    FormatFamily::InputTraits t = kSingleFileInput;
    t.statisticsStages = true;
    t.movingMarkerStartsSite = true;
    t.dropsAntennaToRawSet = true;
    return t;
}

constexpr FormatFamily::InputTraits NerixInput()
{
    FormatFamily::InputTraits t = kSingleFileInput;
    t.movingMarkerStartsSite = true;
    // Whether the input is handheld depends on the receiver type it reports, so this is a function
    // to ask and not a fixed flag.
    t.handheld = &HandheldByReceiverType;
    return t;
}

constexpr FormatFamily::InputTraits ChipInput()
{
    FormatFamily::InputTraits t = kSingleFileInput;
    t.fullScan = true;
    t.ephemerisFromFirstEpoch = false;
    t.weightedPositions = true;
    t.handheld = &AlwaysHandheld;
    // This field and the two after it are not listed in kSingleFileInput, so the other single-file
    // families keep their defaults.
    t.keepsNavigation = true;
    t.rawNameTemplate = &GetVimoTemplate;
    t.containerEpochData = "LS";
    return t;
}

// Entries are filled by position, so their values must stay in the member order of FormatFamily.
// The six output slots share one order across file types, names, needed inputs, letters and open
// codes, and the bit masks count the same slots: 1u << 4 is the ION-file in the raw set. Lists of
// needed inputs end with -1. The number after the probes must equal the probes listed, because the
// probe loop runs to it. Members left out at the end of an entry take their defaults.
const FormatFamily kFamilies[] = {
    {
        "tavrune", kFormatRawSet,
        {NEP_FILE_B, NEP_FILE_E, NEP_FILE_S, NEP_FILE_W, NEP_FILE_ION, NEP_FILE_D}, true, true,
        &Make<TavFileSet>,
        {{NEP_FILE_B, kStatusBFileOpen}, {NEP_FILE_E, kStatusEFileOpen}, {NEP_FILE_S, kStatusSFileOpen},
         {NEP_FILE_D, kStatusInvalidDFile}, {NEP_FILE_W, kStatusWFileOpen}, {NEP_FILE_ION, kStatusIonFileOpen}},
        6, kStatusUnknownDataType,
        FormatFamilyBranches::kRawSetOutput, nullptr,
        {"b", "e", "s", "w", "ion", "d"}, &SetRawSwitches,
        // B and D always; E and ION from navigation, S from met, W from SBAS.
        {{-1},
         {NEP_FILE_RINEX_NAV, NEP_FILE_RINEX_GLO_NAV, NEP_FILE_RINEX_GEO_NAV, -1},
         {NEP_FILE_RINEX_MET, -1},
         {NEP_FILE_RINEX_SBAS, -1},
         {NEP_FILE_RINEX_NAV, NEP_FILE_RINEX_GLO_NAV, NEP_FILE_RINEX_GEO_NAV, -1},
         {-1}},
        FamilyNaming::kLetterFirst, {'B', 'E', 'S', 'W', 'I', 0}, 'B', nullptr, &RawSetFallback,
        // The raw-set writer names its ION- and D-files itself.
        (1u << 4) | (1u << 5), false, true,
        {{0.0f, 20.0f}, {20.0f, 80.0f}, {0.0f, 20.0f}, {0.0f, 20.0f}, false, false, false, false, false, true, true,
         false, nullptr},
        true,
        // The D-file has no code of its own.
        {kStatusBFileOpen, kStatusEFileOpen, kStatusSFileOpen, kStatusWFileOpen, kStatusIonFileOpen, kStatusWriteError},
        &GetRawSwitches,
        // The ION-file of the day; the E-file.
        1u << 4, 1u << 1,
    },
    {
        "rinex", kFormatRinex,
        {NEP_FILE_RINEX_OBS, NEP_FILE_RINEX_NAV, NEP_FILE_RINEX_GLO_NAV, NEP_FILE_RINEX_GEO_NAV, NEP_FILE_RINEX_SBAS,
         NEP_FILE_RINEX_MET},
        true, true, &Make<RinexFile>,
        {{NEP_FILE_RINEX_OBS, kStatusObsFileOpen}, {NEP_FILE_RINEX_NAV, kStatusObsFileOpen},
         {NEP_FILE_RINEX_GLO_NAV, kStatusObsFileOpen}, {NEP_FILE_RINEX_GEO_NAV, kStatusObsFileOpen},
         {NEP_FILE_RINEX_MET, kStatusObsFileOpen}, {NEP_FILE_RINEX_SBAS, kStatusObsFileOpen},
         {NEP_FILE_COMPACT_OBS, kStatusObsFileOpen}, {NEP_FILE_OBS_BY_EXTENSION, kStatusObsFileOpen}},
        8, kStatusUnknownDataType,
        FormatFamilyBranches::kRinexOutput, nullptr,
        {"obs", "nav", "gnav", "hnav", "sbas", "met"}, &SetRinexSwitches,
        // Observations always; navigation from the E-file, SBAS from the
        // W-file, met from the S-file.
        {{-1}, {NEP_FILE_E, -1}, {NEP_FILE_E, -1}, {NEP_FILE_E, -1}, {NEP_FILE_W, -1}, {NEP_FILE_S, -1}},
        FamilyNaming::kLetterLast, {'O', 'N', 'G', 'H', 'B', 'M'}, 0, &ObsCompanions, &RinexFallback, 0u, true,
        false,
        {kNone, {0.0f, 100.0f}, kNone, kNone, false, false, false, false, true, false, true, false, nullptr, false, nullptr, "W", true},
        true,
        {kStatusObsFileOpen, kStatusNavFileOpen, kStatusGloNavFileOpen, kStatusGeoNavFileOpen, kStatusSbasFileOpen,
         kStatusMetFileOpen},
        &GetRinexSwitches,
    },
    {
        "kelo", kFormatKelo, {NEP_FILE_KELO, -1, -1, -1, -1, -1}, true, true, &Make<KeloFile>,
        {{NEP_FILE_KELO, kStatusKeloEmpty}}, 1, kStatusUnknownDataType, FormatFamilyBranches::kKeloOutput,
        FormatFamilyBranches::kKeloSplit,
        {}, nullptr, {},
        FamilyNaming::kSingleFile, {'G', 0, 0, 0, 0, 0}, 'G', nullptr, nullptr, 0u, false, false, KeloInput(), false,
    },
    {
        "nerix", kFormatNerix, {NEP_FILE_NERIX, -1, -1, -1, -1, -1}, true, true, &Make<NerixFile>,
        {{NEP_FILE_NERIX, kStatusNerixOpen}}, 1, kStatusUnknownDataType, FormatFamilyBranches::kNerixOutput,
        FormatFamilyBranches::kNerixSplit, {}, nullptr, {},
        FamilyNaming::kSingleFile, {'N', 0, 0, 0, 0, 0}, 'N', nullptr, nullptr, 0u, false, false, NerixInput(), false,
    },
    {
        "chip", kFormatChipBinary, {NEP_FILE_CHIP_BINARY, -1, -1, -1, -1, -1}, true, false, &Make<VimoFile>,
        {{NEP_FILE_CHIP_BINARY, kStatusChipFileOpen}}, 1, kStatusUnknownDataType, nullptr, nullptr, {}, nullptr, {},
        FamilyNaming::kSingleFile, {'V', 0, 0, 0, 0, 0}, 0, nullptr, nullptr, 0u, false, false, ChipInput(), false,
    },
};

constexpr int kFamilyCount = static_cast<int>(sizeof kFamilies / sizeof kFamilies[0]);

} // namespace

// Null for a format without an entry, so callers must test the result.
const FormatFamily* FindFormatFamily(int format)
{
    for (const FormatFamily& f : kFamilies)
        if (f.format == format) return &f;
    return nullptr;
}

const FormatFamily* FindFormatFamilyByName(const char* name)
{
    if (name == nullptr) return nullptr;
    // The match is exact, including case.
    for (const FormatFamily& f : kFamilies)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

// The array is static and must not be freed; count may be null.
const FormatFamily* FormatFamilies(int* count)
{
    if (count) *count = kFamilyCount;
    return kFamilies;
}

// The caller owns the new object. Null means either an unknown format or a failed allocation.
FormatFile* MakeFormatFile(int format)
{
    const FormatFamily* family = FindFormatFamily(format);
    return family != nullptr && family->make != nullptr ? family->make() : nullptr;
}

int ProbeFormatFile(int fileType, const char* path)
{
    // Entries are searched in table order and the first probe with this file type decides; no
    // later family is tried, even when the check fails.
    for (const FormatFamily& f : kFamilies) {
        for (int k = 0; k < f.probeCount; ++k) {
            if (f.probes[k].fileType != fileType) continue;
            // A temporary object of the family, its own CheckFile, the object
            // destroyed; nothing is thrown to the caller.
            try {
                // The unique_ptr destroys the object on every way out, also when CheckFile throws.
                std::unique_ptr<FormatFile> object(f.make != nullptr ? f.make() : nullptr);
                if (!object) return f.probes[k].cannotOpen;
                return object->CheckFile(fileType, path);
            } catch (...) {
                return f.probes[k].cannotOpen;
            }
        }
    }
    // Reached only when no entry lists the file type.
    return kStatusObsFileOpen;
}

std::string ExistingCompanion(const std::string& path)
{
    if (path.empty()) return {};
    const std::string folder = plat::FolderOf(path);
    // The lookup ignores case, and the result is built from the name it found, which may be
    // spelled differently from the one asked for.
    const std::string found = plat::FindFileNoCase(folder, plat::FileNameOf(path));
    if (found.empty()) return {};
    return folder.empty() ? found : plat::JoinPath(folder, found);
}
