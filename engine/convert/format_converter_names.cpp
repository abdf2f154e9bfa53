// Output naming of the conversion job: slots that still hold the placeholder
// are derived from the names the caller gave, by the rules of each side's
// format family.
#include <cctype>
#include <mutex>
#include <string>

#include "convert/format_converter_job.h"
#include "foundation/text.h"
#include "nep/format_families.h"
#include "nep/nep.h"
#include "platform/platform.h"

namespace {

using Names = std::array<std::string, FormatConverterJob::kNameSlots>;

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

// The slots a family derives from the first name given among them.
void DeriveByLetters(const FormatFamily& family, Names& slots, bool input, std::string* base)
{
    int derived = 0;
    while (derived < FormatConverterJob::kNameSlots && family.slotLetters[derived] != 0) ++derived;
    std::string b;
    for (int k = 0; k < derived; ++k)
        if (b.empty() && IsGiven(slots[k])) b = slots[k];
    if (!b.empty()) *base = b;
    const bool last = family.naming == FamilyNaming::kLetterLast;
    for (int k = 0; k < derived; ++k) {
        if (!IsFree(slots[k])) continue;
        if (b.empty()) {
            slots[k] = "";
            continue;
        }
        std::string name = last ? ReplaceLast(b, family.slotLetters[k]) : ReplaceFirstOfName(b, family.slotLetters[k]);
        if (input) {
            std::string found = ExistingCompanion(name);
            if (found.empty() && family.companionFallback != nullptr) found = family.companionFallback(k, name, slots);
            name = found;
        }
        slots[k] = name;
    }
    for (int k = 0; k < FormatConverterJob::kNameSlots; ++k) {
        if (!input && (family.writerNamedSlots & (1u << k)))
            slots[k] = "";
        else if (k >= derived && IsFree(slots[k]))
            slots[k] = "";
    }
}

void DeriveSingleFile(const FormatFamily& family, Names& slots, const std::string& base)
{
    for (int k = 1; k < FormatConverterJob::kNameSlots; ++k)
        if (IsFree(slots[k])) slots[k] = "";
    if (IsFree(slots[0])) slots[0] = base.empty() ? "" : ReplaceFirstOfName(base, family.slotLetters[0]);
}

} // namespace

void FormatConverterJob::MakeOutputNames(int set)
{
    std::lock_guard<std::mutex> lock(setsMutex_);
    MakeOutputNamesLocked(set);
}

void FormatConverterJob::MakeOutputNamesLocked(int set)
{
    const FormatFamily* families[2] = {FindFormatFamily(inputFormat_), FindFormatFamily(outputFormat_)};
    const FormatFamily* in = families[0];
    const FormatFamily* out = families[1];
    const int first = set < 0 ? 0 : set;
    const int last = set < 0 ? static_cast<int>(sets_.size()) - 1 : set;
    for (int s = first; s <= last; ++s) {
        if (!CheckSetIndex(s)) continue;
        FileSet& fs = sets_[s];
        Names* sides[2] = {&fs.in, &fs.out};
        bool outFree[kNameSlots];
        for (int k = 0; k < kNameSlots; ++k) outFree[k] = IsFree(fs.out[k]);

        // Names that follow from the input's main file alone.
        if (in != nullptr && IsGiven(fs.in[0])) {
            if (in->mainCompanions != nullptr) in->mainCompanions(fs.in);
            if (in->namesOutputsFromDate && IsFree(fs.out[0]) && out != nullptr && out->templateLetter != 0) {
                char tmpl[16] = {};
                const std::string folder = plat::FolderOf(fs.in[0]);
                GetTemplateForTavrune(folder.c_str(), plat::FileNameOf(fs.in[0]).c_str(), tmpl, sizeof tmpl, 'O');
                tmpl[0] = out->templateLetter;
                fs.out[0] = plat::JoinPath(folder, tmpl);
            }
        }

        // Letter-derived families first (in the order of their rules), then
        // the single files, which are named from what those gave.
        std::string base;
        for (const FamilyNaming rule : {FamilyNaming::kLetterLast, FamilyNaming::kLetterFirst}) {
            for (int side = 0; side < 2; ++side)
                if (families[side] != nullptr && families[side]->naming == rule)
                    DeriveByLetters(*families[side], *sides[side], side == 0, &base);
        }
        for (int side = 0; side < 2; ++side)
            if (families[side] != nullptr && families[side]->naming == FamilyNaming::kSingleFile)
                DeriveSingleFile(*families[side], *sides[side], base);
        if (in != nullptr && in->dropsMissingMainForSingleOutput && out != nullptr &&
            out->naming == FamilyNaming::kSingleFile && IsGiven(fs.in[0]) && ExistingCompanion(fs.in[0]).empty())
            fs.in[0] = "";

        // Derived outputs go to the output folder.
        if (!outputFolder_.empty()) {
            for (int k = 0; k < kNameSlots; ++k)
                if (outFree[k] && IsGiven(fs.out[k]))
                    fs.out[k] = plat::JoinPath(outputFolder_, plat::FileNameOf(fs.out[k]));
        }
    }
}
