/*
 * Defines the Kelo-to-Tavrune page, the plan for its batch run and the model that names its six
 * raw outputs. A listed file that passes the content check gets B, E, S, D and W names by type
 * letter, and an ION name derived from the E name. A changed B name renames the others through
 * SetBFile, while the box handlers keep Create boxes and name edits in step with the systems in
 * use. Two orders meet here: the page counts its Create boxes B, E, S, D, W, ION, the job its
 * outputs B, E, S, W, ION, D. createOfOutput translates between them, so an index must be read in
 * the right one.
 */
#include "converter/core/page_kelo_tav.h"

#include "converter/core/file_lists.h"
#include "converter/core/kelo_names.h"
#include "converter/core/paths.h"
#include "converter/core/string_table.h"
#include "converter/core/text.h"
#include "converter/shared/names.h"
#include "nep/nep.h"

namespace fmconv {

namespace {

using F = CorvTavFilesData;
using K = ControlKind;
constexpr NameRole Out = NameRole::Output;
constexpr FileDialogStyle Save = FileDialogStyle::Save;

constexpr ControlSpec kControls[] = {
    {1043, K::List, "", "input files"},
    {1095, K::Combo, "", "file-type filter"},
    {1059, K::Button, "Inp&ut dir", "choose the input folder"},
    {1114, K::ReadOnlyEdit, "", "input folder"},
    {1096, K::Combo, "", "overwrite mode"},
    {1042, K::CheckBox, "G&PS", "Use GPS"},
    {1121, K::CheckBox, "G&LONASS", "Use GLONASS"},
    {1174, K::CheckBox, "SBAS", "Use SBAS"},
    {1072, K::Button, "=", "output folder := input folder"},
    {1, K::ConvertButton, "", "Convert"},
    {1067, K::Button, "&B-file", "B-file output"},
    {1032, K::Edit, "", "B-file output name"},
    {1068, K::Button, "&E-file", "E-file output"},
    {1033, K::Edit, "", "E-file output name"},
    {1069, K::Button, "&S-file", "S-file output"},
    {1035, K::Edit, "", "S-file output name"},
    {1060, K::Button, "Ou&tput dir", "choose the output folder"},
    {1115, K::ReadOnlyEdit, "", "output folder"},
    {1044, K::CheckBox, "B-file", "Create B"},
    {1045, K::CheckBox, "E-file", "Create E"},
    {1046, K::CheckBox, "S-file", "Create S"},
    {1118, K::Label, "Static", "free space of the output folder"},
    {1162, K::GroupBox, "Kelo Raw Data", "input side"},
    {1106, K::Label, "Free space ", "rewritten with the folder"},
    {1161, K::GroupBox, "Tavrune", "output side"},
    {-1, K::GroupBox, "Create", ""},
    {-1, K::GroupBox, "Use", ""},
    {-1, K::Label, "Over&write files", ""},
    {1075, K::Label, "&File types", ""},
    {1193, K::Button, "&Ion-file", "ION-file output"},
    {1194, K::Edit, "", "ION-file output name"},
    {1056, K::Button, "D-file", "D-file output"},
    {1126, K::Edit, "", "D-file output name"},
    {1057, K::Button, "W-file", "W-file output"},
    {1036, K::Edit, "", "W-file output name"},
    {1047, K::CheckBox, "D-file", "Create D"},
    {1195, K::CheckBox, "Ion-file", "Create ION"},
    {1196, K::CheckBox, "W-file", "Create W"},
};

// DisableControls walks this table to disable the name edits and buttons, so an output left out
// would stay enabled while no listed file is valid.
constexpr NameField kNames[] = {
    {F::BOut, 1032, 1067, Out, Save, false, 738, 730}, {F::EOut, 1033, 1068, Out, Save, false, 740, 731},
    {F::SOut, 1035, 1069, Out, Save, true, 746, 737},  {F::IonOut, 1194, 1193, Out, Save, true, 741, 732},
    {F::DOut, 1126, 1056, Out, Save, true, 834, 836},  {F::WOut, 1036, 1057, Out, Save, true, 835, 837},
};

constexpr FilterEntry kFilters[] = {{829, 830}, {760, 752}};
constexpr const char* kOverwrite[] = {"Always overwrite", "Prompt for overwrite", "Never overwrite"};

// Indices of the Create boxes (the page's order of ConversionOptions::create).
enum { kB = 0, kE = 1, kS = 2, kD = 3, kW = 4, kIon = 5 };

struct RawOutput {
    int field;
    char letter;
};
// ION is missing on purpose of the naming scheme: its name comes from the E name through
// MakeIonFileName, not from a letter.
constexpr RawOutput kLettered[] = {{F::BOut, 'B'}, {F::EOut, 'E'}, {F::SOut, 'S'}, {F::DOut, 'D'}, {F::WOut, 'W'}};

// ---- the run: outputs B, E, S, W, ION, D at the job's positions

void NoSystemNoOutput(BatchOptions& b)
{
    // One system in use is enough to leave the Create flags as they are; with none, the whole set
    // is dropped.
    if (!b.useGps && !b.useGlonass && !b.useSbas) b.create.fill(false);
}

std::array<bool, 6> MakesRawSet(const BatchItem& item, const BatchOptions& b)
{
    std::array<bool, 6> make{};
    // An output needs both its Create flag and a name, so an emptied name edit suppresses that
    // file even while its box is checked.
    for (std::size_t k = 0; k < 6; ++k) make[k] = b.create[k] && !item.out[k].empty();
    // Position 3 is the W-file in job order, not kD, which is also 3 but counts Create boxes. With
    // create[3] set and SBAS off, W is dropped and the other outputs are unaffected.
    make[3] = make[3] && b.useSbas; // SBAS messages only while SBAS is used
    return make;
}

bool CreatesB(const BatchOptions& b) { return b.create[0]; }
// Job position 3 again, the W-file.
bool CreatesW(const BatchOptions& b) { return b.create[3]; }

} // namespace

const PageDescription& KeloToTavPage()
{
    // createOfOutput carries job positions to Create boxes: position 3, the W-file, reads box kW =
    // 4 (control 1196), and position 5, the D-file, reads box kD = 3 (control 1047). A change to
    // the order of createBoxes needs the same change in the kB to kIon constants.
    static const PageDescription page{
        .page = 6,
        .dialogId = 180,
        .caption = "Kelo to Tavrune",
        .controls = kControls,
        .layout = CorvTavFilesData::Layout(),
        .list = 1043,
        .fileTypeCombo = 1095,
        .fileTypes = kFilters,
        .overwriteCombo = 1096,
        .overwriteItems = kOverwrite,
        .inputDirButton = 1059,
        .outputDirButton = 1060,
        .sameDirButton = 1072,
        .inputPickerFilter = 798,
        .outputPickerFilter = 747,
        .freeSpaceLabel = 1118,
        .freeSpaceFolderLabel = 1106,
        .convertButton = 1,
        .headerButton = 0,
        .useBoxes = {1042, 1121, 1174},
        // B, E, S, D, W, ION
        .createBoxes = {{{1044, 1032, 1067},
                         {1045, 1033, 1068},
                         {1046, 1035, 1069},
                         {1047, 1126, 1056},
                         {1196, 1036, 1057},
                         {1195, 1194, 1193}}},
        .names = kNames,
        .inputFormat = 2,
        .outputFormat = 0,
        .jobInputs = {F::KeloIn, -1, -1, -1, -1, -1},
        .jobOutputs = {F::BOut, F::EOut, F::SOut, F::WOut, F::IonOut, F::DOut},
        .createOfOutput = {kB, kE, kS, kW, kIon, kD},
        .statusOwnerKind = kOwnerKeloToTav,
        .helpContext = 2002,
        .helpTopics = {},
    };
    return page;
}

const RunPlan& KeloToTavPlan()
{
    // The tests plugged in here index the Create flags by job position. Reordering jobOutputs
    // therefore means changing rowOfOutput, MakesRawSet, CreatesB and CreatesW along with it.
    static const RunPlan plan{
        .ownerKind = kOwnerKeloToTav,
        .rinexToRaw = true,
        .rowLabels = {767, 768, 769, 840, 841, 832},
        .rowOfOutput = {1, 2, 3, 6, 4, 5}, // B, E, S, W, ION, D shown as rows B, E, S, ION, D, W
        .inputComments = {0, 1, 2, 3, 4, 5},
        .refusal = RefusalScope::Item,
        .applyUseRules = NoSystemNoOutput,
        .makes = MakesRawSet,
        .mainStage = {0, CreatesB},
        .extraStage = {3, CreatesW},
        .inputFormat = 2,
        .outputFormat = 0,
    };
    return plan;
}

KeloToTavModel::KeloToTavModel() : PageModel(KeloToTavPage()) {}

bool KeloToTavModel::HasNothingToConvert(const Names& record) const
{
    F r;
    // Copies up to the shorter of the two lengths, so a short record leaves the remaining names at
    // their defaults.
    for (std::size_t i = 0; i < r.names.size() && i < record.size(); ++i) r.names[i] = record[i];
    return fmconv::HasNothingToConvert(r);
}

// The content check applies while the filter text contains string 829, the label of the first
// filter entry; with other texts the name patterns alone decide.
FileProbe KeloToTavModel::ListingProbe(const std::string& filterText) const
{
    return filterText.find(BuiltInString(829)) != std::string::npos ? CheckCorvanefile : nullptr;
}

Names KeloToTavModel::DeriveItem(const std::string& name, bool* recognised) const
{
    Names r = EmptyRecord();
    const std::string path = WithSlash(InputDirText()) + name;
    *recognised = CheckCorvanefile(path.c_str()) == 0;
    // The empty record keeps the item's place in the list, and the flag tells FillFileList not to
    // take it as the first valid item.
    if (!*recognised) return r;
    const std::string outDir = WithSlash(OutputDirText());
    r[F::KeloIn] = path;
    for (const RawOutput& o : kLettered) r[static_cast<std::size_t>(o.field)] = outDir + WithTypeLetter(name, o.letter);
    // Must follow the loop, which fills the E name this one is made from.
    r[F::IonOut] = MakeIonFileName(r[F::EOut]);
    return r;
}

// ---------------------------------------------------------------- names

bool KeloToTavModel::SetBFile(const std::string& path)
{
    const std::string name = TrimLeft(GetFileNamePart(path));
    // A blank path or one that ends in a folder has no file name. It clears the B name, and the
    // other outputs keep theirs.
    if (name.empty()) {
        SetEditText(F::BOut, "");
        return true;
    }
    std::string dir = GetDirectoryPart(path);
    // Names in the output folder are shown bare. With output folder "/out/", "/out/x" gives bare
    // names for the whole set, while "/tmp/x" puts "/tmp/" in front of the B name and those that
    // follow it.
    if (dir == WithSlash(OutputDirText())) dir.clear();
    SetEditText(F::BOut, dir + name);
    // Outputs emptied by hand stay without a name.
    for (const RawOutput& o : kLettered) {
        if (o.field == F::BOut || IsBlank(EditText(o.field))) continue;
        const std::string renamed = dir + WithTypeLetter(name, o.letter);
        SetEditText(o.field, renamed);
        // ION follows E at the moment E is renamed; if the E edit is blank, the loop skips it and
        // ION stays as it was.
        if (o.field == F::EOut && !IsBlank(EditText(F::IonOut))) {
            const std::string ion = MakeIonFileName(renamed);
            // When no ION name can be made from the new E name, the old one is kept.
            if (!ion.empty()) SetEditText(F::IonOut, ion);
        }
    }
    return true;
}

bool KeloToTavModel::ChecksTypedName(int edit) const
{
    return edit == EditOf(F::BOut);
}

bool KeloToTavModel::ApplyTypedName(int edit, const std::string& text)
{
    // Edits other than the B-file's are accepted without further effect, because the first half of
    // the condition already holds.
    return edit != EditOf(F::BOut) || SetBFile(Trim(text));
}

bool KeloToTavModel::ApplyChosenName(const NameField& field, const std::string& path)
{
    if (field.field == F::BOut) return SetBFile(path);
    SetEditText(field.field, ShownName(path, NameRole::Output));
    return true;
}

// ---------------------------------------------------------------- Use and Create boxes

void KeloToTavModel::OnCreateBox(int create, bool checked)
{
    ControlState& c = Controls();
    // The B- and D-file are written together or not at all.
    if (create == kB || create == kD) {
        const int other = create == kB ? kD : kB;
        // The partner's box is set even if the edits cannot be enabled yet, so the pair agrees by
        // the time an item becomes valid.
        c.Check(Create(other).box, checked);
        // Clearing disables both outputs without conditions. Checking enables them if Allowed()
        // holds, and from the B box a system must be in use too.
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
    // E needs some system in use and W needs SBAS; S and ION depend on Allowed() alone. A failed
    // condition leaves the box checked and its name edit as it was.
    bool condition = Allowed();
    if (create == kE) condition = condition && AnySystemChecked();
    if (create == kW) condition = condition && UseChecked(UseSbas);
    if (condition) EnableOutput(create, true);
}

void KeloToTavModel::OnUseBox(UseSystem system, bool checked)
{
    ControlState& c = Controls();
    const bool gps = UseChecked(UseGps);
    const bool glonass = UseChecked(UseGlonass);
    const bool sbas = UseChecked(UseSbas);
    // Looks at the two systems not clicked. If both are off, this click switched the first system
    // on or the last one off, which is when the shared outputs change.
    const bool othersOff = system == UseGps ? !glonass && !sbas : system == UseGlonass ? !gps && !sbas : !gps && !glonass;
    const bool valid = FirstValid() != -1;
    if (!checked) {
        if (othersOff)
            for (const int k : {kB, kE, kD, kIon}) {
                EnableOutput(k, false);
                c.SetBox(Create(k).box, false, false);
            }
        // W depends on SBAS alone, so it goes even while GPS or GLONASS remains on. S is in
        // neither group and keeps its state.
        if (system == UseSbas) {
            EnableOutput(kW, false);
            c.SetBox(Create(kW).box, false, false);
        }
        return;
    }
    if (ItemCount() == 0) return;
    if (system == UseSbas) {
        // The box returns as soon as the list has items, whereas the name edit also waits for a
        // valid one.
        c.SetBox(Create(kW).box, true, true);
        if (valid) EnableOutput(kW, true);
    }
    // Boxes are checked again for the first system alone; if another was already on, the user's
    // own choice of outputs stands.
    if (othersOff)
        for (const int k : {kB, kE, kD, kIon}) c.SetBox(Create(k).box, true, true);
    if (Checked(Create(kB).box)) {
        // Restores the rule that B and D go together, in case B was checked without passing
        // through OnCreateBox.
        c.Check(Create(kD).box, true);
        if (valid) {
            EnableOutput(kB, true);
            EnableOutput(kD, true);
        }
    }
    // Here ION is enabled together with E, from whose name its own is derived.
    if (Checked(Create(kE).box) && valid) {
        EnableOutput(kE, true);
        if (Checked(Create(kIon).box)) EnableOutput(kIon, true);
    }
}

void KeloToTavModel::EnableControls()
{
    for (int k = 0; k < 6; ++k) EnableOutput(k, true);
    // Enabled directly, since this page has no input edits and does not call EnableInputs.
    Controls().Enable(Description().list);
    // This page allows parallel batches, so a refilled list enables Convert even while one is
    // running.
    EnableConvert();
}

} // namespace fmconv
