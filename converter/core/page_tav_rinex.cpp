/*
 * Turns one raw file name into a record of its session: the raw inputs found beside it and the
 * RINEX outputs named after it. DeriveRawSet does this for listed names and for a newly set
 * B-file, while SetNavLikeFile changes a single input and its outputs. Typed and chosen names go
 * through the same setters, and those for raw files probe a non-empty name before changing a
 * field. OnUseBox moves the Create boxes along with the system boxes, and EnableControls switches
 * outputs on from the state of both.
 */
#include "converter/core/page_tav_rinex.h"

#include "converter/core/file_lists.h"
#include "converter/core/paths.h"
#include "converter/core/string_table.h"
#include "converter/core/system.h"
#include "converter/core/text.h"
#include "converter/shared/names.h"
#include "nep/nep.h"

#include <cctype>

namespace fmconv {

namespace {

using F = TavRinFilesData;

// Indices of the Create boxes (the order of ConversionOptions::create).
enum { kObs = 0, kNavg = 1, kNav = 2, kNavh = 3, kSbas = 4, kMet = 5 };

struct Output {
    int field;
    char letter;
};

// Ties a raw file type to its record field, the probe that accepts it with 0, the letter its
// companions are searched by, and its outputs. Only the first outputCount entries of outputs are
// valid; the rest are zero-filled and must not be read.
struct RawInput {
    int field;
    FileProbe probe;
    char letter;
    Output outputs[3];
    int outputCount;
};

constexpr RawInput kB{F::BIn, CheckBfile, 'B', {{F::ObsOut, 'O'}}, 1};
constexpr RawInput kE{F::EIn, CheckEfile, 'E', {{F::NavOut, 'N'}, {F::NavgOut, 'G'}, {F::GeoOut, 'H'}}, 3};
constexpr RawInput kS{F::SIn, CheckSfile, 'S', {{F::MetOut, 'M'}}, 1};
constexpr RawInput kW{F::WIn, CheckWfile, 'W', {{F::SbasOut, 'B'}}, 1};
constexpr RawInput kD{F::DIn, CheckDfile, 'D', {}, 0};

// A new last letter in the case of the one it replaces.
std::string WithLastLetter(std::string name, char letter)
{
    // back() needs a non-empty name. The case follows the old last letter: "site.05o" with 'N'
    // becomes "site.05n". A digit in that place counts as not lower and gives upper case.
    if (name.empty()) return name;
    const bool lower = std::islower(static_cast<unsigned char>(name.back())) != 0;
    SetLastChar(name, static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(letter))
                                              : std::toupper(static_cast<unsigned char>(letter))));
    return name;
}

// The record of one raw file: its session's companions found beside it and
// the RINEX outputs named after it in outDir.
Names DeriveRawSet(std::size_t fields, const std::string& full, const std::string& outDir, bool* recognised)
{
    Names r(fields);
    const std::string name = GetFileNamePart(full);
    // Outputs are named after the file the derivation started from, not after the companion in
    // path. An empty RINEX name leaves the output field blank.
    const auto take = [&](const RawInput& in, const std::string& path) {
        r[static_cast<std::size_t>(in.field)] = path;
        for (int k = 0; k < in.outputCount; ++k) {
            const std::string out = RinexOutputName(name, in.outputs[k].letter);
            if (!out.empty()) r[static_cast<std::size_t>(in.outputs[k].field)] = outDir + out;
        }
    };
    *recognised = false;
    // The first probe that accepts the file decides its type. The D-file is not tried, so it
    // enters a record as a companion but never starts one.
    for (const RawInput* in : {&kB, &kW, &kE, &kS}) {
        if (in->probe(full.c_str()) != 0) continue;
        take(*in, full);
        *recognised = true;
        break;
    }
    if (!*recognised) return r;
    // The field filled above is skipped, and a companion must pass its own probe to count. A
    // B-file with an E-file beside it thus also gets the N, G and H output names.
    for (const RawInput* in : {&kB, &kE, &kS, &kW, &kD}) {
        if (!r[static_cast<std::size_t>(in->field)].empty()) continue;
        const std::string companion = FindTypeCompanion(full, in->letter);
        if (!companion.empty() && in->probe(companion.c_str()) == 0) take(*in, companion);
    }
    // The ION-file is looked up by the E-file's name, so this has to follow the companion search.
    const std::string& e = r[F::EIn];
    if (!e.empty()) {
        const std::string ion = FindIonCompanion(e);
        if (!ion.empty() && CheckIonfile(ion.c_str()) == 0) r[F::IonIn] = ion;
    }
    return r;
}

std::string InFolder(const std::string& path, const std::string& folder)
{
    // A path with a folder keeps it; a bare name is put into the given one, so "a.b" with "/in"
    // gives "/in/a.b".
    return TrimLeft((GetDirectoryPart(path).empty() ? WithSlash(folder) : GetDirectoryPart(path)) +
                    GetFileNamePart(path));
}

} // namespace

TavToRinexModel::TavToRinexModel() : PageModel(TavToRinexPage()) {}

TavToRinexModel::TavToRinexModel(const PageDescription& description) : PageModel(description) {}

bool TavToRinexModel::HasNothingToConvert(const Names& record) const
{
    F r;
    for (std::size_t i = 0; i < r.names.size() && i < record.size(); ++i) r.names[i] = record[i];
    return fmconv::HasNothingToConvert(r);
}

FileProbe RawSetListingProbe(const std::string& filterText)
{
    const struct {
        int label;
        FileProbe probe;
    } kinds[] = {{753, CheckBfile}, {754, CheckEfile}, {755, CheckSfile}, {838, CheckWfile}};
    // The first label found in the filter text wins; callers must expect null when none is found.
    for (const auto& k : kinds)
        if (filterText.find(BuiltInString(k.label)) != std::string::npos) return k.probe;
    return nullptr;
}

FileProbe TavToRinexModel::ListingProbe(const std::string& filterText) const
{
    return RawSetListingProbe(filterText);
}

Names TavToRinexModel::DeriveItem(const std::string& name, bool* recognised) const
{
    return DeriveRawSet(EmptyRecord().size(), WithSlash(InputDirText()) + name, WithSlash(OutputDirText()),
                        recognised);
}

// ---------------------------------------------------------------- name setters

int TavToRinexModel::SetBFile(const std::string& path)
{
    const std::string name = TrimLeft(GetFileNamePart(path));
    // An emptied name is accepted and blanks the observation output; the other fields keep their
    // text.
    if (name.empty()) {
        SetEditText(F::ObsOut, "");
        return 1;
    }
    const std::string full = InFolder(GetDirectoryPart(path) + name, InputDirText());
    // Probed before anything is cleared, so a refused name leaves the current record as it was.
    if (CheckBfile(full.c_str()) != 0) return 0;
    ClearOutputNames();
    ClearInputNames();
    bool recognised = false;
    ReplaceCaretRecord(DeriveRawSet(EmptyRecord().size(), full, WithSlash(OutputDirText()), &recognised));
    return 1;
}

// Sets an E-, S- or W-file and renames the outputs of that type. Unlike SetBFile it searches for
// no companions and leaves the rest of the record alone. An inputField other than EIn or SIn is
// taken as the W-file.
int TavToRinexModel::SetNavLikeFile(const std::string& path, int inputField)
{
    const RawInput& in = inputField == F::EIn ? kE : inputField == F::SIn ? kS : kW;
    const std::string name = TrimLeft(GetFileNamePart(path));
    if (name.empty()) {
        if (inputField == F::EIn)
            for (int k = 0; k < in.outputCount; ++k) SetEditText(in.outputs[k].field, "");
        return 1;
    }
    const std::string full = InFolder(GetDirectoryPart(path) + name, InputDirText());
    if (in.probe(full.c_str()) != 0) return 0;
    for (int k = 0; k < in.outputCount; ++k) {
        const std::string out = RinexOutputName(name, in.outputs[k].letter);
        const int field = in.outputs[k].field;
        // The folder already in the output field is kept and only the name after it changes;
        // without a RINEX name the field goes blank.
        SetEditText(field, out.empty() ? std::string() : GetDirectoryPart(EditText(field)) + out);
    }
    SetEditText(inputField, ShownName(full, NameRole::Input));
    return 1;
}

int TavToRinexModel::SetEFile(const std::string& path)
{
    return SetNavLikeFile(path, F::EIn);
}

int TavToRinexModel::SetSFile(const std::string& path)
{
    return SetNavLikeFile(path, F::SIn);
}

int TavToRinexModel::SetWFile(const std::string& path)
{
    return SetNavLikeFile(path, F::WIn);
}

int TavToRinexModel::SetObsFile(const std::string& path)
{
    const std::string name = TrimLeft(GetFileNamePart(path));
    if (name.empty()) return 1;
    const std::string dir = GetDirectoryPart(path);
    // The output folder is left off the shown name, any other folder stays: with "/out" set,
    // "/out/a.05O" shows as "a.05O".
    const std::string shown = dir.empty() || dir == WithSlash(OutputDirText()) ? name : dir + name;
    SetEditText(F::ObsOut, shown);
    // The other outputs take over the observation name and folder with their own last letter, so
    // "a.05O" gives "a.05N" and "a.05G". A blank field stays blank, so renaming adds no output
    // that the record did not have.
    for (const Output o : {Output{F::NavOut, 'N'}, Output{F::NavgOut, 'G'}, Output{F::GeoOut, 'H'},
                           Output{F::SbasOut, 'B'}, Output{F::MetOut, 'M'}})
        if (!IsBlank(EditText(o.field))) SetEditText(o.field, WithLastLetter(shown, o.letter));
    return 1;
}

bool TavToRinexModel::ChecksTypedName(int edit) const
{
    for (const int field : {F::BIn, F::EIn, F::SIn, F::DIn, F::WIn, F::ObsOut})
        if (EditOf(field) == edit) return true;
    return false;
}

bool TavToRinexModel::ApplyTypedName(int edit, const std::string& text)
{
    const std::string t = Trim(text);
    const auto is = [&](int field) { return EditOf(field) == edit; };
    if (is(F::BIn)) return SetBFile(t) != 0;
    if (is(F::EIn)) return SetEFile(t) != 0;
    if (is(F::SIn)) return SetSFile(t) != 0;
    if (is(F::WIn)) return SetWFile(t) != 0;
    if (is(F::ObsOut)) return SetObsFile(t) != 0;
    // The D-file is probed where the name will be read from; emptied, the
    // item simply has none.
    if (is(F::DIn)) return t.empty() || CheckDfile(InFolder(t, InputDirText()).c_str()) == 0;
    return true;
}

bool TavToRinexModel::ApplyChosenName(const NameField& field, const std::string& path)
{
    switch (field.field) {
    case F::BIn: return SetBFile(path) != 0;
    case F::EIn: return SetEFile(path) != 0;
    case F::SIn: return SetSFile(path) != 0;
    case F::WIn: return SetWFile(path) != 0;
    case F::ObsOut: return SetObsFile(path) != 0;
    case F::IonIn:
    case F::DIn: {
        const FileProbe probe = field.field == F::IonIn ? CheckIonfile : CheckDfile;
        if (probe(path.c_str()) != 0) return false;
        SetEditText(field.field, ShownName(path, NameRole::Input));
        return true;
    }
    // The remaining fields are treated as outputs and stored without a probe.
    default: SetEditText(field.field, ShownName(path, NameRole::Output)); return true;
    }
}

// ---------------------------------------------------------------- Use and Create boxes

bool TavToRinexModel::CreateCondition(int create) const
{
    // Tells whether a system that the output depends on is checked; kMet falls to the default and
    // depends on none.
    switch (create) {
    case kObs: return UseChecked(UseGps) || UseChecked(UseGlonass);
    case kNavg: return UseChecked(UseGlonass);
    case kNav: return UseChecked(UseGps);
    case kNavh:
    case kSbas: return UseChecked(UseSbas);
    default: return true;
    }
}

void TavToRinexModel::OnCreateBox(int create, bool checked)
{
    if (!checked)
        EnableOutput(create, false);
    else if (Allowed() && CreateCondition(create))
        EnableOutput(create, true);
}

// Checking a system ticks its own Create boxes, and the observation box too if no other system was
// checked; unchecking the last system unticks that box again. Boxes change in either case, but
// outputs are switched on only while Allowed() holds.
void TavToRinexModel::OnUseBox(UseSystem system, bool checked)
{
    ControlState& c = Controls();
    const int obsBox = Create(kObs).box;
    const auto othersOn = [&](UseSystem a, UseSystem b) { return UseChecked(a) || UseChecked(b); };
    if (system == UseSbas) {
        const bool othersChecked = othersOn(UseGps, UseGlonass);
        if (checked) {
            c.SetBox(Create(kSbas).box, true, true);
            c.SetBox(Create(kNavh).box, true, true);
            if (!othersChecked) c.SetBox(obsBox, true, true);
            if (Allowed()) {
                EnableOutput(kSbas, true);
                EnableOutput(kNavh, true);
                // Read back because the box was left alone if another system was already checked,
                // and it may be unticked.
                if (Checked(obsBox)) EnableOutput(kObs, true);
            }
        } else {
            EnableOutput(kSbas, false);
            EnableOutput(kNavh, false);
            c.SetBox(Create(kSbas).box, false, false);
            c.SetBox(Create(kNavh).box, false, false);
            if (othersChecked) return;
            EnableOutput(kObs, false);
            c.SetBox(obsBox, false, false);
        }
        return;
    }
    // The system itself is left out of othersChecked: the question is whether it is the first one
    // checked or the last one removed.
    const int nav = system == UseGps ? kNav : kNavg;
    const bool othersChecked = system == UseGps ? othersOn(UseGlonass, UseSbas) : othersOn(UseGps, UseSbas);
    if (checked) {
        if (!othersChecked) c.SetBox(obsBox, true, true);
        c.SetBox(Create(nav).box, true, true);
        if (Allowed()) {
            if (Checked(obsBox)) EnableOutput(kObs, true);
            EnableOutput(nav, true);
        }
    } else {
        EnableOutput(nav, false);
        c.SetBox(Create(nav).box, false, false);
        if (othersChecked) return;
        c.SetBox(obsBox, false, false);
        EnableOutput(kObs, false);
    }
}

void TavToRinexModel::EnableControls()
{
    EnableInputs();
    for (int k = 0; k < 6; ++k) {
        const bool condition = k == kObs ? AnySystemChecked() : CreateCondition(k);
        if (Checked(Create(k).box) && condition) EnableOutput(k, true);
    }
    EnableConvert();
}

} // namespace fmconv
