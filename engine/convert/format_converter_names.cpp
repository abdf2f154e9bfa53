// Output naming of the conversion job: slots that still hold the placeholder
// are derived from the names the caller gave, by the rules of each side's
// format family.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "convert/format_converter_job.h"
#include "foundation/text.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "nep/obs_records.h"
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

// The first epoch of a file; false when it has none.
bool FirstEpoch(int format, int type, const std::string& name, ObsEpoch* epoch)
{
    std::unique_ptr<FormatFile> file(MakeFormatFile(format));
    if (!file) return false;
    file->SetFileName(type, name.c_str());
    if (!file->Open()) return false;
    file->Rewind(true);
    const bool has = file->HasEpoch();
    if (has) {
        auto changes = std::make_unique<ObsHeader>();
        file->ReadEpoch(epoch, changes.get());
    }
    file->Close();
    return has;
}

// Whether a file of the output family was written from this input: its
// first epoch is the input's, each of its satellites with the input's L1
// code.  Two receivers never share a code value at one time to 3 mm.
bool WrittenFromInput(const FormatFamily& out, const std::string& file, int inputFormat, int inputType,
                      const std::string& input)
{
    auto written = std::make_unique<ObsEpoch>();
    auto read = std::make_unique<ObsEpoch>();
    if (!FirstEpoch(out.format, out.slotTypes[0], file, written.get()) ||
        !FirstEpoch(inputFormat, inputType, input, read.get()))
        return false;
    if (std::fabs(written->time - read->time) > 1e-3) return false;
    for (int i = 0; i < written->UsedSatellites(); ++i) {
        const SatObs& w = written->sats[i];
        const SatObs* r = read->FindSat(w.satellite);
        if (r == nullptr) return false;
        const ObsValue* wc = w.FindGroupObs(0);
        const ObsValue* rc = r->FindGroupObs(0);
        if (wc != nullptr && wc->HasCodeMeasurement() &&
            (rc == nullptr || std::fabs(rc->codeTime - wc->codeTime) > 1e-11))
            return false;
    }
    return true;
}

// A raw-set or Kelo name whose session letter the process-wide counter
// chose says nothing of its input and hangs on how many names the process
// made before, so two programs (or two runs) would name one day differently
// and meet each other's files under one name.  The file this input made
// before keeps its name (it exists, or is replaced when asked); any other
// input takes the first letter from A that is neither on disk nor taken
// (another set's of the same job).  name carries the output family's letter.
void ChooseRawSetLetter(const std::string& input, int inputFormat, int outputFormat, const std::string& folder,
                        std::string* name, const std::function<bool(const std::string&)>& taken)
{
    const std::string base = plat::FileNameOf(input).substr(0, plat::FileNameOf(input).find('.'));
    if (base.size() <= 8 || name->size() != 12) return;
    // The letter stands in the first year digit for years 2000-2009.
    const std::size_t pos = std::isalpha(static_cast<unsigned char>((*name)[6])) ? 6 : 5;
    if (!std::isalpha(static_cast<unsigned char>((*name)[pos]))) return;
    const bool lower = std::islower(static_cast<unsigned char>((*name)[pos])) != 0;
    const FormatFamily* in = FindFormatFamily(inputFormat);
    const FormatFamily* out = FindFormatFamily(outputFormat);
    if (in == nullptr || out == nullptr) return;
    const auto candidate = [&](int k) {
        std::string n = *name;
        n[pos] = static_cast<char>((lower ? 'a' : 'A') + k);
        return n;
    };
    for (int k = 0; k < 26; ++k) {
        const std::string onDisk = ExistingCompanion(plat::JoinPath(folder, candidate(k)));
        if (!onDisk.empty() && WrittenFromInput(*out, onDisk, inputFormat, in->slotTypes[0], input)) {
            *name = candidate(k);
            return;
        }
    }
    for (int k = 0; k < 26; ++k) {
        const std::string path = plat::JoinPath(folder, candidate(k));
        if (ExistingCompanion(path).empty() && !taken(path)) {
            *name = candidate(k);
            return;
        }
    }
}

} // namespace

std::string SplitPieceName(const std::string& name, int n)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "_%04d", n);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot < FileNameStart(name)) return name + digits;
    return name.substr(0, dot) + digits + name.substr(dot);
}

namespace {

// The template of a RINEX file with the session letter chosen in the output
// folder among the files of outputFormat; the first character is the
// template's own.
void GetTemplateInFolder(const char* folder, const char* name, const char* outputFolder, char* out, int outLen,
                         char typeLetter, int outputFormat)
{
    if (out == nullptr || outLen <= 0) return;
    char tmpl[16] = {};
    GetTemplateForTavrune(folder, name, tmpl, sizeof tmpl, typeLetter);
    std::string result = tmpl;
    const std::string dir = folder ? folder : "";
    const std::string input = name == nullptr || *name == '\0' ? "" : dir.empty() ? name : plat::JoinPath(dir, name);
    const std::string target = outputFolder != nullptr && *outputFolder != '\0' ? outputFolder : dir;
    const FormatFamily* family = FindFormatFamily(outputFormat);
    if (result.size() == 12 && !input.empty() && family != nullptr) {
        result[0] = family->templateLetter;
        ChooseRawSetLetter(input, kFormatRinex, outputFormat, target, &result,
                           [](const std::string&) { return false; });
        result[0] = tmpl[0];
    }
    std::snprintf(out, static_cast<std::size_t>(outLen), "%s", result.c_str());
}

} // namespace

void GetRawSetTemplate(const char* folder, const char* name, const char* outputFolder, char* out, int outLen,
                       char typeLetter)
{
    GetTemplateInFolder(folder, name, outputFolder, out, outLen, typeLetter, kFormatRawSet);
}

void GetKeloTemplate(const char* folder, const char* name, const char* outputFolder, char* out, int outLen,
                     char typeLetter)
{
    GetTemplateInFolder(folder, name, outputFolder, out, outLen, typeLetter, kFormatKelo);
}

void FormatConverterJob::ChooseSessionLetter(int set, const std::string& folder, std::string* name)
{
    const auto takenInJob = [&](const std::string& path) {
        for (int s = 0; s < set; ++s)
            if (plat::FileNameOf(sets_[s].out[0]) == plat::FileNameOf(path) &&
                plat::FolderOf(sets_[s].out[0]) == plat::FolderOf(path))
                return true;
        return false;
    };
    ChooseRawSetLetter(sets_[set].in[0], inputFormat_, outputFormat_, folder, name, takenInJob);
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
                std::string name = tmpl;
                if (out->format == kFormatRawSet || out->format == kFormatKelo)
                    ChooseSessionLetter(s, outputFolder_.empty() ? folder : outputFolder_, &name);
                fs.out[0] = plat::JoinPath(folder, name);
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
