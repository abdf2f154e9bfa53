/*
 * Turns RINEX inputs into the names of a raw file set and keeps the page's boxes and name edits in
 * step with each other. The kind table drives the naming: a listed file is matched to a row by
 * probe, the row's outputs are named from a template, and the recording's other inputs are then
 * looked for beside it. Typed and chosen names pass through the same setters, where an observation
 * file rebuilds the caret's record and other inputs change only their own edit and the E- and
 * ION-names that depend on it. The handlers at the end open or close output names as systems and
 * outputs are checked.
 */
#include "converter/core/page_rinex_tav.h"

#include "converter/core/file_lists.h"
#include "converter/core/paths.h"
#include "converter/core/string_table.h"
#include "converter/core/system.h"
#include "converter/core/text.h"
#include "converter/shared/names.h"
#include "nep/nep.h"

#include <array>
#include <cctype>
#include <cstring>

namespace fmconv {

namespace {

using F = RinTavFilesData;

// Indices of the Create boxes (the order of ConversionOptions::create).
enum { kB = 0, kE = 1, kS = 2, kIon = 3, kD = 4, kW = 5 };

// One output of a kind: the record field it fills and the letter that replaces the first character
// of the template.
struct RawOutput {
    int field;
    char letter; // 0: the ION-file, named from the E-file
};

// A row of the kind table. The two probes differ only for observation files, where listing uses
// one check and companions or typed names another; a probe returns 0 when it takes the file.
struct RinexKind {
    int label;         // file-type label that selects the kind for listing
    FileProbe listing; // probe of a listed or classified file
    FileProbe companion;
    char letter; // type letter of the name template and of a companion's name
    int field;
    RawOutput outputs[2];
    int outputCount;
};

// Positions in kKinds, so both must keep the same order. The three navigation kinds must also stay
// adjacent, because FindCompanions turns them into slots 0..2 by subtracting kNavKind.
enum { kObsKind, kNavKind, kNavgKind, kNavhKind, kSbasKind, kMetKind };

// Tested in this order.
constexpr RinexKind kKinds[] = {
    {756, CheckObsFileExt, CheckObsfile, 'O', F::ObsIn, {{F::BOut, 'B'}, {F::DOut, 'D'}}, 2},
    {757, CheckNavfile, CheckNavfile, 'N', F::NavIn, {{F::EOut, 'E'}, {F::IonOut, 0}}, 2},
    {758, CheckNavgfile, CheckNavgfile, 'G', F::NavgIn, {{F::EOut, 'E'}}, 1},
    {820, CheckNavhfile, CheckNavhfile, 'H', F::GeoIn, {{F::EOut, 'E'}}, 1},
    {821, CheckSBASfile, CheckSBASfile, 'B', F::SbasIn, {{F::WOut, 'W'}}, 1},
    {759, CheckMetfile, CheckMetfile, 'M', F::MetIn, {{F::SOut, 'S'}}, 1},
};

// The raw set's name as a conversion job (and so nepconv) gives it in outDir.
std::string Template(const std::string& dir, const std::string& name, char letter, const std::string& outDir)
{
    // The buffer starts zeroed and its length is bounded, so if nothing is written the result is
    // an empty string, which the callers take as "no template".
    char buffer[100] = {};
    GetRawSetTemplate(dir.c_str(), name.c_str(), outDir.c_str(), buffer, sizeof buffer, letter);
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

// Fills the output fields of one kind and leaves the record alone when there is no template. Order
// within a row matters: the E-file comes before the ION-file, whose name is made from the E field
// just written.
void DeriveOutputs(Names& r, const RinexKind& kind, const std::string& tmpl, const std::string& outDir)
{
    if (tmpl.empty()) return;
    for (int k = 0; k < kind.outputCount; ++k) {
        const RawOutput& o = kind.outputs[k];
        if (o.letter == 0) {
            const std::string ion = MakeIonFileName(r[F::EOut]);
            if (!ion.empty()) r[static_cast<std::size_t>(o.field)] = ion;
            continue;
        }
        // Only the first character changes: template "Oabc" gives outDir + "Babc" and outDir +
        // "Dabc" for an observation file.
        std::string name = tmpl;
        name[0] = o.letter;
        r[static_cast<std::size_t>(o.field)] = outDir + name;
    }
}

bool EndsWithNoCase(const std::string& text, const char* ending)
{
    // The length test comes first because the subtraction in the loop is unsigned and would wrap
    // for a text shorter than the ending.
    const std::size_t n = std::char_traits<char>::length(ending);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) !=
            std::tolower(static_cast<unsigned char>(ending[i])))
            return false;
    return true;
}

// Gives letter the case of the character it replaces. Anything that is not lower case, digits
// included, yields upper case: 'N' for 'o' becomes 'n', 'N' for '1' stays 'N'.
char InCaseOf(char letter, char replaced)
{
    return static_cast<char>(std::islower(static_cast<unsigned char>(replaced))
                                 ? std::tolower(static_cast<unsigned char>(letter))
                                 : std::toupper(static_cast<unsigned char>(letter)));
}

// ".obs" <-> ".nav", in the case of the ending it replaces.
std::string SwapExtension(const std::string& path, const char* ending)
{
    // The path must end in a dot and three letters, which both callers test first. Case is copied
    // letter by letter: "site.Obs" with ".NAV" becomes "site.Nav".
    std::string r = path.substr(0, path.size() - 4) + ".";
    for (int i = 1; i < 4; ++i) r += InCaseOf(ending[i], path[path.size() - 4 + static_cast<std::size_t>(i)]);
    return r;
}

// The recording's other RINEX files beside it: the last letter of its short
// name swapped, or .obs paired with .nav.
void FindCompanions(Names& r, const std::string& dir, const std::string& name, const std::string& tmpl,
                    const std::string& outDir)
{
    // An empty name has no last letter to swap, and back() on it would be undefined.
    if (name.empty()) return;
    const std::string base = dir + name.substr(0, name.size() - 1);
    const char last = name.back();
    // Set once the .obs/.nav rule has been tried, even if its partner was not found. Later kinds
    // are then skipped, since swapping the last letter of such an ending would not name a sibling.
    bool paired = false;
    // A RINEX 3 long name reaches its navigation files by the job's rule,
    // which no letter swap does.
    const std::array<std::string, 3> longNamed = FindLongNameNavigation(r[F::ObsIn]);
    // One navigation file found is enough to make this a long name. The lookup runs once, on the
    // observation name already in the record, so an observation file found in the loop below does
    // not change it.
    const bool longName = !longNamed[0].empty() || !longNamed[1].empty() || !longNamed[2].empty();
    for (int k = kObsKind; k <= kMetKind; ++k) {
        const RinexKind& kind = kKinds[k];
        std::string& field = r[static_cast<std::size_t>(kind.field)];
        // The file the search started from, and anything already found, is kept.
        if (!field.empty()) continue;
        // A slot that came back empty leaves its field empty; the letter swap is not tried as a
        // fallback for these three kinds.
        if (longName && k >= kNavKind && k <= kNavhKind) {
            field = longNamed[static_cast<std::size_t>(k - kNavKind)];
            if (!field.empty()) DeriveOutputs(r, kind, tmpl, outDir);
            continue;
        }
        std::string candidate;
        if (k == kObsKind && EndsWithNoCase(r[F::NavIn], ".nav")) {
            candidate = SwapExtension(r[F::NavIn], ".OBS");
            paired = true;
        } else if (k == kNavKind && EndsWithNoCase(r[F::ObsIn], ".obs")) {
            candidate = SwapExtension(r[F::ObsIn], ".NAV");
            paired = true;
        } else if (k > kNavKind && paired) {
            continue;
        } else {
            // With "abcd0010.24o" the base is "abcd0010.24", and the navigation kind gives
            // "abcd0010.24n".
            candidate = base + InCaseOf(kind.letter, last);
        }
        // The resolved name goes into the record, not the candidate, and only after the kind's own
        // probe has taken it.
        const std::string found = ResolveCompanion(candidate);
        if (found.empty() || kind.companion(found.c_str()) != 0) continue;
        field = found;
        // The template of the starting file is reused, so all outputs of the recording share one
        // name body. GPS, GLONASS and GEO navigation therefore write the same E name, however many
        // are found.
        DeriveOutputs(r, kind, tmpl, outDir);
    }
}

// A folder in the path wins; the page's folder only completes a bare name.
std::string CompletedDir(const std::string& path, const std::string& folder)
{
    const std::string dir = GetDirectoryPart(path);
    return dir.empty() ? WithSlash(folder) : dir;
}

} // namespace

RinexToTavModel::RinexToTavModel() : PageModel(RinexToTavPage()) {}

bool RinexToTavModel::HasNothingToConvert(const Names& record) const
{
    // Names are copied up to the shorter of the two lengths; fields beyond that stay as F
    // initialises them.
    F r;
    for (std::size_t i = 0; i < r.names.size() && i < record.size(); ++i) r.names[i] = record[i];
    // The qualification is needed: the plain name would find this member instead of the free
    // function.
    return fmconv::HasNothingToConvert(r);
}

// Picks the first kind whose label occurs in the filter text; null when none does.
FileProbe RinexToTavModel::ListingProbe(const std::string& filterText) const
{
    for (const RinexKind& k : kKinds)
        if (filterText.find(BuiltInString(k.label)) != std::string::npos) return k.listing;
    return nullptr;
}

Names RinexToTavModel::DeriveItem(const std::string& name, bool* recognised) const
{
    Names r = EmptyRecord();
    const std::string dir = WithSlash(InputDirText());
    const std::string outDir = WithSlash(OutputDirText());
    const std::string full = dir + name;
    *recognised = false;
    // The first row whose listing probe takes the file decides its kind, and the search stops
    // there. If no row does, the record goes back empty with recognised false.
    for (const RinexKind& kind : kKinds) {
        if (kind.listing(full.c_str()) != 0) continue;
        *recognised = true;
        const std::string tmpl = Template(dir, name, kind.letter, outDir);
        r[static_cast<std::size_t>(kind.field)] = full;
        DeriveOutputs(r, kind, tmpl, outDir);
        FindCompanions(r, dir, name, tmpl, outDir);
        break;
    }
    return r;
}

// ---------------------------------------------------------------- name setters

bool RinexToTavModel::SetObsFile(const std::string& path)
{
    const std::string name = GetFileNamePart(path);
    const std::string dir = CompletedDir(path, InputDirText());
    const std::string full = dir + name;
    // Probed before anything is cleared, so a refused name leaves the page as it was.
    if (name.empty() || CheckObsfile(full.c_str()) != 0) return false;
    // Dated from the file where it lies, also when typed without a folder.
    const std::string outDir = WithSlash(OutputDirText());
    const std::string tmpl = Template(dir, name, 'O', outDir);
    // The old names go first, so that nothing of a previous recording mixes with the derived set.
    ClearInputNames();
    ClearOutputNames();
    Names r = EmptyRecord();
    r[F::ObsIn] = full;
    DeriveOutputs(r, kKinds[kObsKind], tmpl, outDir);
    FindCompanions(r, dir, name, tmpl, outDir);
    ReplaceCaretRecord(r);
    return true;
}

// Replaces one input while the others stay. Navigation kinds also rename the E-file, and GPS
// navigation the ION-file; kindIndex is a position in kKinds.
bool RinexToTavModel::SetNavigationInput(const std::string& path, int kindIndex)
{
    const RinexKind& kind = kKinds[kindIndex];
    const std::string eName = EditText(F::EOut);
    const std::string name = GetFileNamePart(path);
    const std::string dir = CompletedDir(path, InputDirText());
    const std::string full = dir + name;
    if (name.empty() || kind.companion(full.c_str()) != 0) return false;
    SetEditText(kind.field, ShownName(full, NameRole::Input));
    // An SBAS input leaves the output names alone.
    if (kindIndex == kSbasKind) return true;
    std::string tmpl = Template(dir, name, static_cast<char>(std::tolower(static_cast<unsigned char>(kind.letter))),
                                WithSlash(OutputDirText()));
    // The input is already accepted here; without a template the old E name simply stays.
    if (tmpl.empty()) return true;
    tmpl[0] = 'E';
    const std::string eDir = GetDirectoryPart(eName);
    // An E name that pointed to another folder keeps that folder: "D:/other/Eold" with output
    // folder "D:/out/" becomes "D:/other/" plus the new name. In the output folder itself the name
    // is shown bare.
    const std::string e = eDir.empty() || eDir == WithSlash(OutputDirText()) ? tmpl : eDir + tmpl;
    SetEditText(F::EOut, e);
    if (kindIndex == kNavKind) {
        const std::string ion = MakeIonFileName(e);
        if (!ion.empty()) SetEditText(F::IonOut, ion);
    }
    return true;
}

bool RinexToTavModel::SetNavFile(const std::string& path)
{
    return SetNavigationInput(path, kNavKind);
}

bool RinexToTavModel::SetNavGFile(const std::string& path)
{
    return SetNavigationInput(path, kNavgKind);
}

bool RinexToTavModel::SetNavHFile(const std::string& path)
{
    return SetNavigationInput(path, kNavhKind);
}

bool RinexToTavModel::SetSbasFile(const std::string& path)
{
    return SetNavigationInput(path, kSbasKind);
}

// Makes the other outputs follow the B name. An emptied name clears the B edit only.
bool RinexToTavModel::SetBFile(const std::string& path)
{
    const std::string name = TrimLeft(GetFileNamePart(path));
    if (name.empty()) {
        SetEditText(F::BOut, "");
        return true;
    }
    const std::string rest = name.substr(1);
    std::string dir = GetDirectoryPart(path);
    // Names in the output folder are shown without it.
    if (dir == WithSlash(OutputDirText())) dir.clear();
    SetEditText(F::BOut, dir + name);
    for (const RawOutput o : {RawOutput{F::EOut, 'E'}, RawOutput{F::SOut, 'S'}, RawOutput{F::DOut, 'D'},
                              RawOutput{F::WOut, 'W'}}) {
        // A blank output stays blank; renaming must not add a file to the set.
        if (IsBlank(EditText(o.field))) continue;
        // The letter follows the case of the typed B name: "bnew" gives "enew", "snew", "dnew" and
        // "wnew".
        const std::string renamed = dir + InCaseOf(o.letter, name[0]) + rest;
        SetEditText(o.field, renamed);
        // The ION name is made from the new E name, and only if there was one before.
        if (o.field == F::EOut && !IsBlank(EditText(F::IonOut))) {
            const std::string ion = MakeIonFileName(renamed);
            if (!ion.empty()) SetEditText(F::IonOut, ion);
        }
    }
    return true;
}

// The B-file is the only output checked here, because a change to it has to rename the others.
bool RinexToTavModel::ChecksTypedName(int edit) const
{
    for (const int field : {F::ObsIn, F::NavIn, F::NavgIn, F::GeoIn, F::SbasIn, F::MetIn, F::BOut})
        if (EditOf(field) == edit) return true;
    return false;
}

bool RinexToTavModel::ApplyTypedName(int edit, const std::string& text)
{
    const auto is = [&](int field) { return EditOf(field) == edit; };
    if (is(F::ObsIn)) {
        const std::string t = TrimLeft(text);
        // Emptying the observation name clears the B name and nothing else.
        if (t.empty()) {
            SetEditText(F::BOut, "");
            return true;
        }
        return SetObsFile(t);
    }
    // Handled before the test for empty text, since SetBFile must see an emptied name to clear the
    // edit.
    if (is(F::BOut)) return SetBFile(Trim(text));
    // An input emptied by hand is dropped when the edits are saved.
    const std::string t = Trim(text);
    if (t.empty()) return true;
    if (is(F::NavIn)) return SetNavFile(t);
    if (is(F::NavgIn)) return SetNavGFile(t);
    if (is(F::GeoIn)) return SetNavHFile(t);
    if (is(F::SbasIn)) return SetSbasFile(t);
    // The met file is probed where the name will be read from; the text
    // stays as typed.
    if (is(F::MetIn)) return CheckMetfile((CompletedDir(t, InputDirText()) + GetFileNamePart(t)).c_str()) == 0;
    return true;
}

bool RinexToTavModel::ApplyChosenName(const NameField& field, const std::string& path)
{
    switch (field.field) {
    case F::ObsIn: return SetObsFile(path);
    case F::NavIn: return SetNavFile(path);
    case F::NavgIn: return SetNavGFile(path);
    case F::GeoIn: return SetNavHFile(path);
    case F::SbasIn: return SetSbasFile(path);
    case F::MetIn:
        if (CheckMetfile(path.c_str()) != 0) return false;
        SetEditText(F::MetIn, ShownName(path, NameRole::Input));
        return true;
    case F::BOut: return SetBFile(path);
    default: SetEditText(field.field, ShownName(path, NameRole::Output)); return true;
    }
}

// ---------------------------------------------------------------- Use and Create boxes

void RinexToTavModel::OnCreateBox(int create, bool checked)
{
    // Box changes made here are programmatic and must keep the B and D boxes equal.
    ControlState& c = Controls();
    // The B- and D-file are written together or not at all.
    if (create == kB || create == kD) {
        const int other = create == kB ? kD : kB;
        c.Check(Create(other).box, checked);
        // Unchecking closes both names unconditionally. Checking opens them only if Allowed()
        // holds, and for the B box only with some system in use.
        if (!checked || (Allowed() && (create == kD || AnySystemChecked()))) {
            EnableOutput(create, checked);
            EnableOutput(other, checked);
        }
        return;
    }
    if (!checked) {
        EnableOutput(create, false);
        return;
    }
    // The E-file needs any system and the W-file needs SBAS; the S- and ION-file need only
    // Allowed().
    bool condition = Allowed();
    if (create == kE) condition = condition && AnySystemChecked();
    if (create == kW) condition = condition && UseChecked(UseSbas);
    if (condition) EnableOutput(create, true);
}

// Touches the boxes only. The names are opened by EnableRawSetNames, which OnUseBox calls right
// after.
void RinexToTavModel::TurnOnRawSet()
{
    ControlState& c = Controls();
    for (const int k : {kB, kE, kD, kIon}) c.SetBox(Create(k).box, true, true);
}

void RinexToTavModel::TurnOffRawSet()
{
    ControlState& c = Controls();
    for (const int k : {kB, kE, kD, kIon}) {
        EnableOutput(k, false);
        c.SetBox(Create(k).box, false, false);
    }
}

// Opens names for boxes that are already checked. The ION name depends on the E box too, as its
// name comes from the E-file.
void RinexToTavModel::EnableRawSetNames()
{
    if (Checked(Create(kB).box)) {
        Controls().Check(Create(kD).box, true);
        if (Allowed()) {
            EnableOutput(kB, true);
            EnableOutput(kD, true);
        }
    }
    if (Checked(Create(kE).box) && Allowed()) {
        EnableOutput(kE, true);
        if (Checked(Create(kIon).box)) EnableOutput(kIon, true);
    }
}

void RinexToTavModel::OnUseBox(UseSystem system, bool checked)
{
    const bool gps = UseChecked(UseGps);
    const bool glonass = UseChecked(UseGlonass);
    const bool sbas = UseChecked(UseSbas);
    // SBAS drives the W-file besides the raw set it shares with the other systems.
    if (system == UseSbas) {
        if (checked) {
            Controls().SetBox(Create(kW).box, true, true);
            if (Allowed()) EnableOutput(kW, true);
            if (!gps && !glonass) TurnOnRawSet();
            EnableRawSetNames();
        } else {
            if (!gps && !glonass) TurnOffRawSet();
            EnableOutput(kW, false);
            Controls().SetBox(Create(kW).box, false, false);
        }
        return;
    }
    // Looks at the two boxes that did not change, so the raw set comes on with the first system
    // and goes off with the last. Checking GPS while GLONASS is on only reopens names.
    const bool othersOn = system == UseGps ? glonass || sbas : gps || sbas;
    if (checked) {
        if (!othersOn) TurnOnRawSet();
        EnableRawSetNames();
    } else if (!othersOn) {
        TurnOffRawSet();
    }
}

void RinexToTavModel::EnableControls()
{
    EnableInputs();
    const bool anySystem = AnySystemChecked();
    // Indexed like the Create boxes: B, E, S, ION, D, W.
    const bool condition[6] = {anySystem, anySystem, true, true, true, UseChecked(UseSbas)};
    for (int k = 0; k < 6; ++k)
        if (Checked(Create(k).box) && condition[k]) EnableOutput(k, true);
    EnableConvert();
}

} // namespace fmconv
