#include "converter/shared/job_names.h"

#include <cctype>

#include "nep/format_converter.h"
#include "nep/format_families.h"
#include "nep/nep.h"
#include "converter/shared/names.h"
#include "platform/platform.h"

namespace {

bool Given(const std::string& n) { return !n.empty() && n != kGenerationNamePlaceholder; }

// RINEX outputs of a raw set are named from the raw name (site, day,
// session, year), each only when the raw file it comes from is there; those
// of a single file from its name the same way.
bool NameFromRawFiles(const FormatFamily& from, const FormatFamily& to)
{
    return (from.naming == FamilyNaming::kLetterFirst || from.naming == FamilyNaming::kSingleFile) &&
           to.naming == FamilyNaming::kLetterLast;
}

// A single file named by the raw-file template (a container) names RINEX
// outputs as a raw set does, and a raw set by its own first letter.
bool NameFromTemplateFile(const FormatFamily& from, const FormatFamily& to)
{
    return from.naming == FamilyNaming::kSingleFile && from.templateLetter != 0 && to.naming != FamilyNaming::kSingleFile;
}

} // namespace

bool ReadFileSetNames(FormatConverter& job, int set, FileSetNames* names)
{
    // Room for any path, so a long name is never read back cut.
    constexpr int kSize = 4097;
    static thread_local char in[6][kSize];
    static thread_local char out[6][kSize];
    char* pin[6];
    char* pout[6];
    for (int k = 0; k < 6; ++k) {
        pin[k] = in[k];
        pout[k] = out[k];
    }
    if (!job.GetFileSetNames6(set, pin, pout, kSize)) return false;
    for (int k = 0; k < 6; ++k) {
        names->in[k] = in[k];
        names->out[k] = out[k];
    }
    return true;
}

void AddConversionSet(FormatConverter& job, const FormatFamily& from, const FormatFamily& to, const std::string& input,
                      const std::string& outFolder)
{
    const char* in[6] = {input.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                         kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    std::string names[6];
    for (auto& n : names) n = kGenerationNamePlaceholder;
    if (&from == &to && from.naming == FamilyNaming::kSingleFile && !outFolder.empty()) {
        // A copy (split when asked) under the same name in the output folder.
        names[0] = plat::JoinPath(outFolder, plat::FileNameOf(input));
    } else if (NameFromTemplateFile(from, to) && to.naming == FamilyNaming::kLetterFirst) {
        // The job derives the companions from the first name.
        const std::string folder = outFolder.empty() ? plat::FolderOf(input) : outFolder;
        std::string name = plat::FileNameOf(input);
        if (!name.empty() && to.slotLetters[0] != 0) {
            name[0] = std::isupper(static_cast<unsigned char>(name[0]))
                          ? to.slotLetters[0]
                          : static_cast<char>(std::tolower(static_cast<unsigned char>(to.slotLetters[0])));
            names[0] = folder.empty() ? name : plat::JoinPath(folder, name);
        }
    } else if (from.naming == FamilyNaming::kSingleFile && to.naming == FamilyNaming::kSingleFile &&
               from.templateLetter != 0 && to.templateLetter != 0) {
        // One template-named file to another: the same name under the
        // other family's letter.
        const std::string folder = outFolder.empty() ? plat::FolderOf(input) : outFolder;
        std::string name = plat::FileNameOf(input);
        if (!name.empty()) {
            name[0] = std::isupper(static_cast<unsigned char>(name[0]))
                          ? to.templateLetter
                          : static_cast<char>(std::tolower(static_cast<unsigned char>(to.templateLetter)));
            names[0] = folder.empty() ? name : plat::JoinPath(folder, name);
        }
    } else if (NameFromRawFiles(from, to) || NameFromTemplateFile(from, to)) {
        const std::string folder = outFolder.empty() ? plat::FolderOf(input) : outFolder;
        const std::string rawName = plat::FileNameOf(input);
        for (int k = 0; k < 6; ++k) {
            // The raw file the output comes from: the main file, or the
            // companion of the output's first source type.
            const int sourceType = to.switchSources[k][0];
            const int sourceSlot = sourceType < 0 ? 0 : from.SlotOf(sourceType);
            const char letter = sourceSlot < 0 ? 0 : from.slotLetters[sourceSlot];
            std::string source = rawName;
            if (!source.empty() && letter != 0)
                source[0] = std::isupper(static_cast<unsigned char>(rawName[0]))
                                ? letter
                                : static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
            if (k > 0 && plat::FindFileNoCase(plat::FolderOf(input), source).empty()) {
                names[k] = "";
                continue;
            }
            std::string name = RinexOutputName(rawName, to.slotLetters[k]);
            if (name.empty()) {
                const auto dot = rawName.find_last_of('.');
                name = rawName.substr(0, dot) + "." + to.switchNames[k];
            }
            names[k] = folder.empty() ? name : plat::JoinPath(folder, name);
        }
    }
    if (from.input.rawNameTemplate != nullptr) {
        // The main output is named from the raw name the family gives its
        // main file; the job derives the rest from it.
        char raw[16] = {};
        from.input.rawNameTemplate(plat::FileNameOf(input).c_str(), raw);
        std::string name;
        if (raw[0] != '\0' && to.templateLetter != 0) {
            name = raw;
            name[0] = to.templateLetter;
        } else if (raw[0] != '\0' && to.naming == FamilyNaming::kLetterLast) {
            name = RinexOutputName(raw, to.slotLetters[0]);
        }
        const std::string folder = outFolder.empty() ? plat::FolderOf(input) : outFolder;
        if (!name.empty()) names[0] = folder.empty() ? name : plat::JoinPath(folder, name);
    }
    const char* out[6];
    for (int k = 0; k < 6; ++k) out[k] = names[k].c_str();
    job.SetOutputFolder(outFolder.c_str());
    job.AddFileSet6(in, out);
}

void SetDefaultOutputs(FormatConverter& job, const FormatFamily& from, const FormatFamily& to, int set)
{
    if (to.setSwitches == nullptr) return;
    FileSetNames names;
    if (!ReadFileSetNames(job, set, &names)) return;
    bool on[6];
    for (int k = 0; k < 6; ++k) {
        if (from.input.keepsNavigation) {
            // Only what comes from the main file alone.
            on[k] = to.switchSources[k][0] < 0;
            continue;
        }
        bool sourceKnown = false;
        bool present = false;
        for (int t = 0; t < 4 && to.switchSources[k][t] >= 0; ++t) {
            const int slot = from.SlotOf(to.switchSources[k][t]);
            if (slot < 0) continue;
            sourceKnown = true;
            // A name the .obs rule gives without a file behind it is no source.
            present |= Given(names.in[slot]) && plat::FileExists(names.in[slot]);
        }
        // An output whose run says when its source gave nothing stays on.
        on[k] = !sourceKnown || present || (to.reportsMissingSource & (1u << k)) != 0;
        // Meteorological outputs come only from meteorological files: a
        // single-file input has none unless asked for.
        const int first = to.switchSources[k][0];
        if (!sourceKnown && from.naming == FamilyNaming::kSingleFile &&
            (first == NEP_FILE_S || first == NEP_FILE_RINEX_MET))
            on[k] = false;
    }
    to.setSwitches(job, on);
}
