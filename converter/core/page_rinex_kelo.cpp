/*
 * Supplies the tables and rules with which a PageModel page turns one recording's RINEX files into
 * a Kelo file. The constant tables tie control ids to record fields, and kKinds ties each input
 * kind to its probes, letter and field. A list item becomes a record in DeriveItem, which picks
 * the kind by probing and then looks for the files that belong with it. Names typed or chosen
 * later pass the kind's stricter probe and live in the page's edits, not in this class. An
 * accepted observation name also rewrites navigation edits, and this step reads the observation
 * edit, so that edit has to be set first.
 */
#include "converter/core/page_rinex_kelo.h"

#include "converter/core/file_lists.h"
#include "converter/core/kelo_names.h"
#include "converter/core/paths.h"
#include "converter/core/string_table.h"
#include "converter/core/system.h"
#include "converter/core/text.h"
#include "nep/nep.h"

#include <array>
#include <cctype>
#include <cstring>

namespace fmconv {

namespace {

using K = ControlKind;
constexpr NameRole In = NameRole::Input;
constexpr NameRole Out = NameRole::Output;
constexpr FileDialogStyle Open = FileDialogStyle::Open;
constexpr FileDialogStyle Save = FileDialogStyle::Save;

// These ids recur in kControls, kFields, kNames and EnableControls, so both are named once here.
constexpr int kKeloEdit = 1198;
constexpr int kKeloButton = 1199;

// The ids must agree with those in kFields, kNames and RinexToKeloPage. Entries with id -1 are
// fixed captions and frames that no other table refers to.
constexpr ControlSpec kControls[] = {
    {-1, K::GroupBox, "Rinex", "input side"},
    {1077, K::Label, "&File types", ""},
    {1120, K::Combo, "", "file-type filter"},
    {1140, K::List, "", "input files"},
    {1063, K::Button, "&Obs", "choose the observation input"},
    {1037, K::Edit, "", "observation input name"},
    {1064, K::Button, "&Nav", "choose the GPS navigation input"},
    {1038, K::Edit, "", "GPS navigation input name"},
    {1065, K::Button, "Na&v g", "choose the GLONASS navigation input"},
    {1039, K::Edit, "", "GLONASS navigation input name"},
    {1072, K::Button, "Nav h", "choose the GEO navigation input"},
    {1179, K::Edit, "", "GEO navigation input name"},
    {1084, K::Button, "SBAS", "choose the SBAS broadcast input"},
    {1180, K::Edit, "", "SBAS broadcast input name"},
    {1066, K::Button, "&Met", "choose the meteorological input"},
    {1040, K::Edit, "", "meteorological input name"},
    {1071, K::Button, "Inp&ut dir", "choose the input folder"},
    {1116, K::ReadOnlyEdit, "", "input folder"},
    {1050, K::Button, "=", "output folder := input folder"},
    {-1, K::Label, "Over&write files", ""},
    {1112, K::Combo, "", "overwrite mode"},
    {-1, K::GroupBox, "Use", ""},
    {1042, K::CheckBox, "G&PS", "Use GPS"},
    {1121, K::CheckBox, "G&LONASS", "Use GLONASS"},
    {1174, K::CheckBox, "SBAS", "Use SBAS"},
    {1, K::ConvertButton, "", "Convert"},
    {-1, K::GroupBox, "Kelo Raw Data", "output side"},
    {kKeloButton, K::Button, "&KELO", "choose the Kelo output name"},
    {kKeloEdit, K::Edit, "", "Kelo output name"},
    {1074, K::Button, "Ou&tput dir", "choose the output folder"},
    {1117, K::ReadOnlyEdit, "", "output folder"},
    {1106, K::Label, "Free space ", "rewritten with the folder"},
    {1118, K::Label, "Static", "free space of the output folder"},
};

// One binding per record field, in record order: six inputs, then six outputs. Only the first
// output has an edit; the 0 entries keep the record at twelve fields, the split
// HasNothingToConvert relies on.
constexpr NameBinding kFields[] = {{1037, In},      {1038, In}, {1039, In}, {1179, In}, {1180, In}, {1040, In},
                                   {kKeloEdit, Out}, {0, Out},  {0, Out},  {0, Out},  {0, Out},  {0, Out}};

// The Kelo name is a new file: its dialog does not ask for an existing one.
constexpr NameField kNames[] = {
    {kRkObsIn, 1037, 1063, In, Save, true, 745, 736},         {kRkNavIn, 1038, 1064, In, Save, true, 743, 734},
    {kRkNavgIn, 1039, 1065, In, Open, true, 744, 735},        {kRkGeoIn, 1179, 1072, In, Open, true, 816, 818},
    {kRkSbasIn, 1180, 1084, In, Open, true, 817, 819},        {kRkMetIn, 1040, 1066, In, Open, true, 742, 733},
    {kRkKeloOut, kKeloEdit, kKeloButton, Out, Save, false, 798, 842},
};

// The first number of an entry is its label, which ListingProbe matches against the labels in
// kKinds. 760 belongs to no kind there.
constexpr FilterEntry kFilters[] = {{756, 761}, {757, 762}, {758, 763}, {820, 822},
                                    {821, 823}, {759, 764}, {760, 752}};
constexpr const char* kOverwrite[] = {"Always  overwrite", "Prompt for overwrite", "Never overwrite"};

// One input kind. The listing and named probes differ only for observations, where a listed item
// is tested with CheckObsFileExt and a typed, chosen or derived name with CheckObsfile.
struct RinexKind {
    int label;         // the file-type label that lists this kind
    FileProbe listing; // probe of a listed item
    FileProbe named;   // probe of a name derived, typed or chosen
    char letter;       // last letter of a short name, type letter of the template
    int field;
};

// Tested in this order.
constexpr RinexKind kKinds[] = {
    {756, CheckObsFileExt, CheckObsfile, 'O', kRkObsIn}, {757, CheckNavfile, CheckNavfile, 'N', kRkNavIn},
    {758, CheckNavgfile, CheckNavgfile, 'G', kRkNavgIn}, {820, CheckNavhfile, CheckNavhfile, 'H', kRkGeoIn},
    {821, CheckSBASfile, CheckSBASfile, 'B', kRkSbasIn}, {759, CheckMetfile, CheckMetfile, 'M', kRkMetIn},
};

// Falls back to the observation entry for a field without a kind, so callers must rule out output
// fields first, as ApplyChosenName does with the Kelo name.
const RinexKind& KindOfField(int field)
{
    for (const RinexKind& k : kKinds)
        if (k.field == field) return k;
    return kKinds[0];
}

// Anything that is not a lowercase letter, a digit included, yields uppercase. The casts are
// needed because the cctype functions are undefined for negative char values.
char InCaseOf(char letter, char replaced)
{
    return static_cast<char>(std::islower(static_cast<unsigned char>(replaced))
                                 ? std::tolower(static_cast<unsigned char>(letter))
                                 : std::toupper(static_cast<unsigned char>(letter)));
}

bool EndsWithNoCase(const std::string& text, const char* ending)
{
    const std::size_t n = std::strlen(ending);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) !=
            std::tolower(static_cast<unsigned char>(ending[i])))
            return false;
    return true;
}

// ".obs" <-> ".nav" in the case of the ending replaced.
std::string SwapExtension(const std::string& path, const char* ending)
{
    // Keeps everything up to and including the dot, so the path must have at least four
    // characters; callers make sure with EndsWithNoCase. Each new letter takes the case of the one
    // it replaces: site.Obs with .NAV gives site.Nav.
    std::string r = path.substr(0, path.size() - 3);
    for (int i = 1; i < 4; ++i) r += InCaseOf(ending[i], path[path.size() - 4 + static_cast<std::size_t>(i)]);
    return r;
}

// For short names, whose kind is the last letter: site1230.99o with 'N' gives site1230.99n.
std::string WithLastLetter(const std::string& path, char letter)
{
    if (path.empty()) return path;
    std::string r = path;
    SetLastChar(r, InCaseOf(letter, path.back()));
    return r;
}

// The file a derived name stands for when the kind's probe takes it.
std::string Companion(const std::string& candidate, FileProbe probe)
{
    // Empty means that nothing was found or that the probe refused it, so callers can store the
    // result directly as an absent name.
    const std::string found = ResolveCompanion(candidate);
    return !found.empty() && probe(found.c_str()) == 0 ? found : std::string();
}

// The Kelo name as a conversion job (and so nepconv) gives it in outDir.
std::string KeloTemplate(const std::string& dir, const std::string& name, char letter, const std::string& outDir)
{
    // The zeroed buffer stays an empty string if the call writes nothing, and strnlen keeps the
    // copy within the buffer even without a terminator. The result is a name without its folder;
    // DeriveItem puts outDir in front.
    char buffer[520] = {};
    GetKeloTemplate(dir.c_str(), name.c_str(), outDir.c_str(), buffer, sizeof buffer, letter);
    std::string t(buffer, ::strnlen(buffer, sizeof buffer));
    if (!t.empty()) t[0] = kKeloTypeLetter;
    return t;
}

// Makes a name from an edit usable for file access, since ShownName drops the folder of files
// lying in the input folder.
std::string Completed(const std::string& path, const std::string& folder)
{
    return IsAbsolutePath(path) ? path : WithSlash(folder) + path;
}

} // namespace

// PageModel keeps only a reference to the description, so it must outlive every page; the
// function-local statics are built on the first call and last until the program ends.
const PageDescription& RinexToKeloPage()
{
    static const RecordLayout layout{1116, 1117, kFields};
    static const PageDescription page{
        .page = 4,
        .dialogId = 167,
        .caption = "Rinex to Kelo",
        .controls = kControls,
        .layout = layout,
        .list = 1140,
        .fileTypeCombo = 1120,
        .fileTypes = kFilters,
        .overwriteCombo = 1112,
        .overwriteItems = kOverwrite,
        .inputDirButton = 1071,
        .outputDirButton = 1074,
        .sameDirButton = 1050,
        .inputPickerFilter = 748,
        .outputPickerFilter = 798,
        .freeSpaceLabel = 1118,
        .freeSpaceFolderLabel = 1106,
        .convertButton = 1,
        .headerButton = 0,
        .useBoxes = {1042, 1121, 1174},
        .createBoxes = {}, // the page has no Create boxes
        .names = kNames,
        .inputFormat = 1,
        .outputFormat = 2,
        .jobInputs = {kRkObsIn, kRkNavIn, kRkNavgIn, kRkGeoIn, kRkSbasIn, kRkMetIn},
        .jobOutputs = {kRkKeloOut, 7, 8, 9, 10, 11},
        .createOfOutput = {0, 1, 2, 3, 4, 5},
        .statusOwnerKind = 2,
        .helpContext = 2005,
        .helpTopics = {},
    };
    return page;
}

RinexToKeloModel::RinexToKeloModel() : PageModel(RinexToKeloPage()) {}

bool RinexToKeloModel::HasNothingToConvert(const Names& record) const
{
    InputOutputFiles r;
    // Fields 0 to 5 go to the job's inputs and 6 to 11 to its outputs. The size checks let a
    // shorter record through with the remaining names left at their defaults.
    for (std::size_t k = 0; k < 6; ++k) {
        if (k < record.size()) r.in[k] = record[k];
        if (k + 6 < record.size()) r.out[k] = record[k + 6];
    }
    // The qualifier is required: inside the class the plain name finds this method, which hides
    // the free function.
    return fmconv::HasNothingToConvert(r);
}

FileProbe RinexToKeloModel::ListingProbe(const std::string& filterText) const
{
    // The filter text only has to contain the label, and the first kind in table order wins. Null
    // lets the list take all files.
    for (const RinexKind& k : kKinds)
        if (filterText.find(BuiltInString(k.label)) != std::string::npos) return k.listing;
    return nullptr;
}

// Works from the folder edits and the disk without changing any control. An unrecognised item
// returns a record of empty names, and recognised is written in either case, so it must not be
// null.
Names RinexToKeloModel::DeriveItem(const std::string& name, bool* recognised) const
{
    Names r = EmptyRecord();
    const std::string dir = WithSlash(InputDirText());
    const std::string full = dir + name;
    const RinexKind* kind = nullptr;
    // The first probe that accepts the file decides, so the order of kKinds matters when several
    // would.
    for (const RinexKind& k : kKinds)
        if (k.listing(full.c_str()) == 0) {
            kind = &k;
            break;
        }
    *recognised = kind != nullptr;
    if (kind == nullptr) return r;
    const std::string outDir = WithSlash(OutputDirText());
    const std::string kelo = KeloTemplate(dir, name, kind->letter, outDir);
    if (!kelo.empty()) r[kRkKeloOut] = outDir + kelo;
    r[static_cast<std::size_t>(kind->field)] = full;

    // The recording's other files: .obs pairs with .nav, a short name's
    // other kinds differ in the last letter.
    const std::array<std::string, 3> longNamed =
        kind->field == kRkObsIn ? FindLongNameNavigation(full) : std::array<std::string, 3>{};
    // One navigation file found is enough to choose this branch; the SBAS and meteorological
    // fields then stay empty.
    if (!longNamed[0].empty() || !longNamed[1].empty() || !longNamed[2].empty()) {
        // A RINEX 3 long name: its navigation files by the job's rule.
        r[kRkNavIn] = longNamed[0];
        r[kRkNavgIn] = longNamed[1];
        r[kRkGeoIn] = longNamed[2];
    } else if (kind->field == kRkObsIn && EndsWithNoCase(name, ".obs")) {
        r[kRkNavIn] = Companion(SwapExtension(full, ".NAV"), CheckNavfile);
    } else if (kind->field == kRkNavIn && EndsWithNoCase(name, ".nav")) {
        r[kRkObsIn] = Companion(SwapExtension(full, ".OBS"), CheckObsfile);
    } else {
        // Tries the other five letters on the same name: for site1230.99n these are o, g, h, b and
        // m. The item's own field is skipped because it already holds the full path.
        for (const RinexKind& k : kKinds)
            if (&k != kind) r[static_cast<std::size_t>(k.field)] = Companion(WithLastLetter(full, k.letter), k.named);
    }
    return r;
}

// ---------------------------------------------------------------- name setters

bool RinexToKeloModel::SetInput(const std::string& path, int field)
{
    const std::string name = GetFileNamePart(path);
    // A bare name is taken to lie in the input folder.
    const std::string dir = GetDirectoryPart(path).empty() ? WithSlash(InputDirText()) : GetDirectoryPart(path);
    // The probe runs before the edit is touched, so a refused name leaves the old text in place.
    if (name.empty() || KindOfField(field).named((dir + name).c_str()) != 0) return false;
    SetEditText(field, ShownName(dir + name, NameRole::Input));
    return true;
}

bool RinexToKeloModel::SetObsFile(const std::string& path)
{
    if (!SetInput(path, kRkObsIn)) return false;
    // Has to follow SetInput, because the navigation names are derived from the text now in the
    // observation edit.
    DeriveNavName();
    return true;
}

bool RinexToKeloModel::SetNavFile(const std::string& path)
{
    return SetInput(path, kRkNavIn);
}

bool RinexToKeloModel::SetNavGFile(const std::string& path)
{
    return SetInput(path, kRkNavgIn);
}

bool RinexToKeloModel::SetNavHFile(const std::string& path)
{
    return SetInput(path, kRkGeoIn);
}

bool RinexToKeloModel::SetSbasFile(const std::string& path)
{
    return SetInput(path, kRkSbasIn);
}

bool RinexToKeloModel::SetMetFile(const std::string& path)
{
    return SetInput(path, kRkMetIn);
}

// Brings the navigation edits in line with the observation edit. An empty observation name leaves
// them alone.
void RinexToKeloModel::DeriveNavName()
{
    const std::string obs = Trim(EditText(kRkObsIn));
    if (obs.empty()) return;
    const std::array<std::string, 3> longNamed = FindLongNameNavigation(Completed(obs, InputDirText()));
    if (!longNamed[0].empty() || !longNamed[1].empty() || !longNamed[2].empty()) {
        const int fields[3] = {kRkNavIn, kRkNavgIn, kRkGeoIn};
        // All three edits are overwritten, and a kind that was not found is cleared so that no
        // name from an earlier recording remains.
        for (int k = 0; k < 3; ++k)
            SetEditText(fields[k], longNamed[k].empty() ? std::string() : ShownName(longNamed[k], NameRole::Input));
        return;
    }
    // Outside the long-name case only the GPS navigation edit changes: site.obs looks for
    // site.nav, site1230.99o for site1230.99n. It is cleared when no such file passes the probe.
    const std::string nav = EndsWithNoCase(obs, ".obs") ? SwapExtension(obs, ".NAV") : WithLastLetter(obs, 'N');
    const std::string found = Companion(Completed(nav, InputDirText()), CheckNavfile);
    SetEditText(kRkNavIn, found.empty() ? std::string() : ShownName(found, NameRole::Input));
}

bool RinexToKeloModel::ChecksTypedName(int edit) const
{
    // The Kelo name is taken as typed.
    for (const RinexKind& k : kKinds)
        if (EditOf(k.field) == edit) return true;
    return false;
}

// Returning false makes the page beep and restore the old text. An emptied observation edit is
// accepted before any derivation, so the navigation names stay.
bool RinexToKeloModel::ApplyTypedName(int edit, const std::string& text)
{
    const std::string t = Trim(text);
    // An emptied input is dropped when the edits are saved.
    if (t.empty()) return true;
    for (const RinexKind& k : kKinds) {
        if (EditOf(k.field) != edit) continue;
        // The probe reads the file where the name will be read from; the edit
        // keeps the text as typed.
        if (k.named(Completed(t, InputDirText()).c_str()) != 0) return false;
        // DeriveNavName reads the edit rather than text, so it counts on the edit already holding
        // what was typed.
        if (k.field == kRkObsIn) DeriveNavName();
        return true;
    }
    return true;
}

bool RinexToKeloModel::ApplyChosenName(const NameField& field, const std::string& path)
{
    // No probe here, since the output need not exist yet.
    if (field.field == kRkKeloOut) {
        SetEditText(kRkKeloOut, ShownName(path, NameRole::Output));
        return true;
    }
    // Observations take their own route so that the navigation names follow; the other inputs
    // change only their own edit.
    if (field.field == kRkObsIn) return SetObsFile(path);
    return SetInput(path, field.field);
}

void RinexToKeloModel::EnableControls()
{
    // The page has no Create boxes to govern its output, so the Kelo edit and button are enabled
    // directly along with the inputs.
    EnableInputs();
    Controls().Enable(kKeloEdit);
    Controls().Enable(kKeloButton);
    EnableConvert();
}

} // namespace fmconv
