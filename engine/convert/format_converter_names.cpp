// Output naming of the conversion job: slots that still hold the placeholder
// are derived from the names the caller gave.
#include <string>

#include "convert/format_converter_job.h"
#include "foundation/text.h"
#include "nep/nep.h"
#include "platform/platform.h"

namespace {

bool IsFree(const std::string& n) { return n == kGenerationNamePlaceholder; }
bool IsGiven(const std::string& n) { return !n.empty() && !IsFree(n); }

std::size_t FileNameStart(const std::string& path)
{
    const auto sep = path.find_last_of("/\\");
    return sep == std::string::npos ? 0 : sep + 1;
}

std::string ReplaceLast(const std::string& base, char letter)
{
    std::string s = base;
    if (!s.empty()) s.back() = text::InCaseOf(s.back(), letter);
    return s;
}

std::string ReplaceFirstOfName(const std::string& base, char letter)
{
    std::string s = base;
    const std::size_t p = FileNameStart(s);
    if (p < s.size()) s[p] = text::InCaseOf(s[p], letter);
    return s;
}

// An input companion exists when its folder holds it, letter case ignored;
// the name comes back as it stands on disk, or empty.
std::string ExistingInput(const std::string& path)
{
    if (path.empty()) return {};
    const std::string folder = plat::FolderOf(path);
    const std::string found = plat::FindFileNoCase(folder, plat::FileNameOf(path));
    if (found.empty()) return {};
    return folder.empty() ? found : plat::JoinPath(folder, found);
}

char SingleFileLetter(int format)
{
    switch (format) {
    case kFormatKelo: return 'K';
    case kFormatNerix: return 'N';
    default: return 'V';
    }
}

} // namespace

void FormatConverterJob::MakeOutputNames(int set)
{
    const int first = set < 0 ? 0 : set;
    const int last = set < 0 ? static_cast<int>(sets_.size()) - 1 : set;
    for (int s = first; s <= last; ++s) {
        if (!CheckSetIndex(s)) continue;
        FileSet& fs = sets_[s];
        std::array<std::string, kNameSlots>* sides[2] = {&fs.in, &fs.out};
        const int formats[2] = {inputFormat_, outputFormat_};

        // 1. A RINEX input named *.obs takes *.nav and *.met companions; a raw
        //    or single-file output is named from the observation file's date.
        if (inputFormat_ == kFormatRinex && IsGiven(fs.in[0])) {
            bool othersFree = true;
            for (int k = 1; k < kNameSlots; ++k) othersFree &= IsFree(fs.in[k]);
            if (othersFree) {
                const std::string& obs = fs.in[0];
                const std::size_t dot = obs.find_last_of('.');
                if (dot != std::string::npos && dot >= FileNameStart(obs) &&
                    (obs.compare(dot, std::string::npos, ".obs") == 0 ||
                     obs.compare(dot, std::string::npos, ".OBS") == 0)) {
                    const bool upper = obs[dot + 1] == 'O';
                    fs.in[1] = obs.substr(0, dot) + (upper ? ".NAV" : ".nav");
                    fs.in[5] = obs.substr(0, dot) + (upper ? ".MET" : ".met");
                    fs.in[2] = fs.in[3] = fs.in[4] = "";
                }
            }
            if (IsFree(fs.out[0]) && outputFormat_ != kFormatRinex) {
                const char letter = outputFormat_ == kFormatRawSet ? 'B'
                                    : outputFormat_ == kFormatKelo ? 'K'
                                    : outputFormat_ == kFormatNerix ? 'N'
                                                                      : '\0';
                if (letter != '\0') {
                    char tmpl[16] = {};
                    const std::string folder = plat::FolderOf(fs.in[0]);
                    GetTemplateForTavrune(folder.c_str(), plat::FileNameOf(fs.in[0]).c_str(), tmpl, sizeof tmpl, 'O');
                    tmpl[0] = letter;
                    fs.out[0] = plat::JoinPath(folder, tmpl);
                }
            }
        }

        std::string base;
        // 2. RINEX role: the free slots follow the first given name.
        for (int side = 0; side < 2; ++side) {
            if (formats[side] != kFormatRinex) continue;
            auto& slots = *sides[side];
            std::string b;
            for (const auto& n : slots)
                if (b.empty() && IsGiven(n)) b = n;
            if (!b.empty()) base = b;
            static const char letters[kNameSlots] = {'O', 'N', 'G', 'H', 'B', 'M'};
            for (int k = 0; k < kNameSlots; ++k) {
                if (!IsFree(slots[k])) continue;
                if (b.empty()) {
                    slots[k] = "";
                    continue;
                }
                std::string name = ReplaceLast(b, letters[k]);
                if (side == 0) {
                    std::string found = ExistingInput(name);
                    if (found.empty() && k == 1) {
                        // Navigation files often carry session 0.
                        const std::size_t dot = name.find_last_of('.');
                        if (dot != std::string::npos && dot > FileNameStart(name)) {
                            name[dot - 1] = '0';
                            found = ExistingInput(name);
                        }
                    }
                    name = found;
                }
                slots[k] = name;
            }
        }

        // 3. Raw-set role: B, E, S, W and ION differ in the first letter.
        for (int side = 0; side < 2; ++side) {
            if (formats[side] != kFormatRawSet) continue;
            auto& slots = *sides[side];
            std::string b;
            for (int k = 0; k < 5; ++k)
                if (b.empty() && IsGiven(slots[k])) b = slots[k];
            if (!b.empty()) base = b;
            static const char letters[5] = {'B', 'E', 'S', 'W', 'I'};
            for (int k = 0; k < 5; ++k) {
                if (!IsFree(slots[k])) continue;
                if (b.empty()) {
                    slots[k] = "";
                    continue;
                }
                std::string name = ReplaceFirstOfName(b, letters[k]);
                if (side == 0) {
                    std::string found = ExistingInput(name);
                    if (found.empty() && k == 4) {
                        // The ION-file of a session: "ION" + yy.ddd of a raw name.
                        const std::string& from = IsGiven(slots[0]) ? slots[0] : slots[1];
                        if (from.size() >= 12)
                            found = ExistingInput(from.substr(0, from.size() - 12) + "ION" + from.substr(from.size() - 6));
                    }
                    name = found;
                }
                slots[k] = name;
            }
            if (side == 1) {
                // The raw-set writer names its ION- and D-files itself.
                slots[4] = "";
                slots[5] = "";
            } else if (IsFree(slots[5])) {
                slots[5] = "";
            }
        }

        // 4. Single-file role.
        for (int side = 0; side < 2; ++side) {
            if (formats[side] < kFormatKelo) continue;
            auto& slots = *sides[side];
            for (int k = 1; k < kNameSlots; ++k)
                if (IsFree(slots[k])) slots[k] = "";
            if (IsGiven(slots[0])) continue;
            if (IsFree(slots[0])) slots[0] = base.empty() ? "" : ReplaceFirstOfName(base, SingleFileLetter(formats[side]));
        }
        if (outputFormat_ >= kFormatKelo && inputFormat_ == kFormatRawSet && IsGiven(fs.in[0]) &&
            ExistingInput(fs.in[0]).empty())
            fs.in[0] = "";
    }
}
