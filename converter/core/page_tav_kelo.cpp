/*
 * Describes the page that packs a raw file set into one Kelo file, and handles its names. Constant
 * tables of controls, name fields and filters feed the page description, while a run plan tells
 * the runner how to treat the resulting jobs. Listed files and B names both go through DeriveSet,
 * which finds the rest of the set beside the given file and names the output after the B-file. The
 * other inputs are probed and set one at a time, without deriving anything from them.
 */
#include "converter/core/page_tav_kelo.h"

#include "converter/core/page_tav_rinex.h"

#include "converter/core/file_lists.h"
#include "converter/core/kelo_names.h"
#include "converter/core/paths.h"
#include "converter/core/string_table.h"
#include "converter/core/system.h"
#include "converter/core/text.h"
#include "nep/nep.h"

#include <initializer_list>

namespace fmconv {

namespace {

using F = TavCorvFilesData;
using K = ControlKind;
constexpr NameRole In = NameRole::Input;
constexpr NameRole Out = NameRole::Output;
constexpr FileDialogStyle Open = FileDialogStyle::Open;
constexpr FileDialogStyle Save = FileDialogStyle::Save;

// The ids link the tables: kNames, the page description and kKeloButton refer to controls by these
// numbers, so a changed id must be changed there too. Entries with -1 cannot be addressed singly,
// as the value repeats.
constexpr ControlSpec kControls[] = {
    {1043, K::List, "", "input files"},
    {1095, K::Combo, "", "file-type filter"},
    {1052, K::Button, "&B-file", "choose the B-file"},
    {1127, K::Edit, "", "B-file name"},
    {1053, K::Button, "&E-file", "choose the E-file"},
    {1128, K::Edit, "", "E-file name"},
    {1055, K::Button, "&S-file", "choose the S-file"},
    {1125, K::Edit, "", "S-file name"},
    {1054, K::Button, "&Ion-file", "choose the ION-file"},
    {1034, K::Edit, "", "ION-file name"},
    {1059, K::Button, "Inp&ut dir", "choose the input folder"},
    {1114, K::ReadOnlyEdit, "", "input folder"},
    {1096, K::Combo, "", "overwrite mode"},
    {1042, K::CheckBox, "G&PS", "Use GPS"},
    {1121, K::CheckBox, "G&LONASS", "Use GLONASS"},
    {1174, K::CheckBox, "SBAS", "Use SBAS"},
    {1072, K::Button, "=", "output folder := input folder"},
    {1, K::ConvertButton, " ", "Convert"},
    {1198, K::Edit, "", "Kelo output name"},
    {1060, K::Button, "Ou&tput dir", "choose the output folder"},
    {1115, K::ReadOnlyEdit, "", "output folder"},
    {1107, K::Label, "", "free space of the output folder"},
    {1075, K::Label, "&File types", ""},
    {-1, K::GroupBox, "Use", ""},
    {1106, K::Label, "Free space ", "rewritten with the folder"},
    {1160, K::GroupBox, "Tavrune", "input side"},
    {-1, K::GroupBox, "Kelo Raw Data", "output side"},
    {-1, K::Label, "Over&write files", ""},
    {1056, K::Button, "D-file", "choose the D-file"},
    {1126, K::Edit, "", "D-file name"},
    {1057, K::Button, "W-file", "choose the W-file"},
    {1035, K::Edit, "", "W-file name"},
    {1199, K::Button, "&KELO", "choose the Kelo output name"},
};

// Each row ties a record field to its edit and its button, for instance the B-file to edit 1127
// and button 1052.
constexpr NameField kNames[] = {
    {F::BIn, 1127, 1052, In, Open, true, 738, 730},  {F::EIn, 1128, 1053, In, Open, true, 740, 731},
    {F::SIn, 1125, 1055, In, Open, true, 746, 737},  {F::WIn, 1035, 1057, In, Open, true, 835, 837},
    {F::IonIn, 1034, 1054, In, Open, true, 741, 732}, {F::DIn, 1126, 1056, In, Open, true, 834, 836},
    {F::KeloOut, 1198, 1199, Out, Save, false, 798, 842},
};

// The same button as in the Kelo row of kNames; EnableControls needs it by id.
constexpr int kKeloButton = 1199;

constexpr FilterEntry kFilters[] = {{753, 749}, {754, 750}, {755, 751}, {838, 839}, {760, 752}};
constexpr const char* kOverwrite[] = {"Always overwrite", "Prompt for overwrite", "Never overwrite"};

// A raw file type with its probe, which returns 0 when it takes a file, and the letter used to
// find it beside another. The ION-file has no entry because it is found from the E-file's name
// instead.
struct RawKind {
    int field;
    FileProbe probe;
    char letter;
};
constexpr RawKind kB{F::BIn, CheckBfile, 'B'};
constexpr RawKind kE{F::EIn, CheckEfile, 'E'};
constexpr RawKind kS{F::SIn, CheckSfile, 'S'};
constexpr RawKind kW{F::WIn, CheckWfile, 'W'};
constexpr RawKind kD{F::DIn, CheckDfile, 'D'};

// The raw set of one file: itself in its field, its companions beside it and
// the Kelo output named after its B-file in outDir.  first: the kinds tried
// for the file itself, in order.
Names DeriveSet(std::size_t fields, const std::string& full, const std::string& outDir,
                std::initializer_list<const RawKind*> first, bool* recognised)
{
    Names r(fields);
    *recognised = false;
    // The first probe that takes the file decides its field, so the order of the list settles
    // which kind wins.
    for (const RawKind* k : first) {
        if (k->probe(full.c_str()) != 0) continue;
        r[static_cast<std::size_t>(k->field)] = full;
        *recognised = true;
        break;
    }
    // An unrecognised file gives an empty record, with no search for companions.
    if (!*recognised) return r;
    for (const RawKind* k : {&kB, &kE, &kS, &kW, &kD}) {
        std::string& field = r[static_cast<std::size_t>(k->field)];
        // Keeps the starting file in its own field.
        if (!field.empty()) continue;
        // A companion counts only if the probe of its kind takes it; a matching name alone is not
        // enough.
        const std::string companion = FindTypeCompanion(full, k->letter);
        if (!companion.empty() && k->probe(companion.c_str()) == 0) field = companion;
    }
    // Comes after the loop, because the E-file may itself have been found there as a companion.
    if (!r[F::EIn].empty()) {
        const std::string ion = FindIonCompanion(r[F::EIn]);
        if (!ion.empty() && CheckIonfile(ion.c_str()) == 0) r[F::IonIn] = ion;
    }
    // Without a B-file the output stays empty, and MakesKelo then reports nothing to make for the
    // item.
    if (!r[F::BIn].empty()) r[F::KeloOut] = outDir + WithTypeLetter(GetFileNamePart(r[F::BIn]), kKeloTypeLetter);
    return r;
}

// One Kelo output at job position 0; the raw set's six inputs.
void NoCreateRules(BatchOptions&) {}

// Position 0 is the Kelo output in the page's jobOutputs; the other five are -1 there and are
// never made.
std::array<bool, 6> MakesKelo(const BatchItem& item, const BatchOptions&)
{
    return {!item.out[0].empty(), false, false, false, false, false};
}

// SBAS alone gives a Kelo file nothing to hold.
bool ConvertsWithTheseSystems(const BatchOptions& b)
{
    // Only SBAS on with both others off gives false. All three off gives true, so that case is not
    // stopped here.
    return b.useGps || b.useGlonass || !b.useSbas;
}

// Stage conditions for the plan: the main stage runs for any options, the extra stage for none.
bool Always(const BatchOptions&) { return true; }
bool Never(const BatchOptions&) { return false; }

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order of jobInputs is a contract with the run plan, whose inputComments index into
// it.
const PageDescription& TavToKeloPage()
{
    static const PageDescription page{
        .page = 5,
        .dialogId = 177,
        .caption = "Tavrune to Kelo",
        .controls = kControls,
        .layout = TavCorvFilesData::Layout(),
        .list = 1043,
        .fileTypeCombo = 1095,
        .fileTypes = kFilters,
        .overwriteCombo = 1096,
        .overwriteItems = kOverwrite,
        .inputDirButton = 1059,
        .outputDirButton = 1060,
        .sameDirButton = 1072,
        .inputPickerFilter = 747,
        .outputPickerFilter = 798,
        .freeSpaceLabel = 1107,
        .freeSpaceFolderLabel = 1106,
        .convertButton = 1,
        .headerButton = 0,
        .useBoxes = {1042, 1121, 1174},
        .createBoxes = {},
        .names = kNames,
        .inputFormat = 0,
        .outputFormat = 2,
        .jobInputs = {F::BIn, F::EIn, F::SIn, F::WIn, F::IonIn, F::DIn},
        .jobOutputs = {F::KeloOut, -1, -1, -1, -1, -1},
        .createOfOutput = {0, 1, 2, 3, 4, 5},
        .statusOwnerKind = kOwnerTavToKelo,
        .helpContext = 2002,
        .helpTopics = {},
    };
    return page;
}

// The inputComments are positions in the page's jobInputs, which run B, E, S, W, ION, D. Hence 4,
// 5, 3 at the end for ION, D and W; reordering either list means adjusting the other.
const RunPlan& TavToKeloPlan()
{
    static const RunPlan plan{
        .ownerKind = kOwnerTavToKelo,
        .rinexToRaw = false,
        .rowLabels = {833, 0, 0, 0, 0, 0},
        .rowOfOutput = {1, 2, 3, 4, 5, 6},
        .inputComments = {0, 1, 2, 4, 5, 3}, // B, E, S, ION, D, W
        .refusal = RefusalScope::Item,
        .applyUseRules = NoCreateRules,
        .makes = MakesKelo,
        .mainStage = {0, Always},
        .extraStage = {0, Never},
        .inputFormat = 0,
        .outputFormat = 2,
        .keloOutput = true,
        .rows = 1,
        .convertsItems = ConvertsWithTheseSystems,
        .writtenLabel = 770,
        .refusedLabel = 831,
    };
    return plan;
}

TavToKeloModel::TavToKeloModel() : PageModel(TavToKeloPage()) {}

bool TavToKeloModel::HasNothingToConvert(const Names& record) const
{
    F r;
    for (std::size_t i = 0; i < r.names.size() && i < record.size(); ++i) r.names[i] = record[i];
    // Qualified so that the call reaches the free function and not this member.
    return fmconv::HasNothingToConvert(r);
}

FileProbe TavToKeloModel::ListingProbe(const std::string& filterText) const
{
    return RawSetListingProbe(filterText);
}

Names TavToKeloModel::DeriveItem(const std::string& name, bool* recognised) const
{
    // B is tried first, then W, E and S. D is not tried, so a D-file enters an item only as the
    // companion of another file.
    return DeriveSet(EmptyRecord().size(), WithSlash(InputDirText()) + name, WithSlash(OutputDirText()),
                     {&kB, &kW, &kE, &kS}, recognised);
}

// ---------------------------------------------------------------- name setters

int TavToKeloModel::SetBFile(const std::string& path)
{
    // Setters on this page return 1 for accepted and 0 for refused.
    const std::string name = TrimLeft(GetFileNamePart(path));
    // An emptied B name clears the Kelo name, which was derived from it, and leaves the other
    // inputs.
    if (name.empty()) {
        SetEditText(F::KeloOut, "");
        return 1;
    }
    const std::string dir = GetDirectoryPart(path).empty() ? WithSlash(InputDirText()) : GetDirectoryPart(path);
    const std::string b = TrimLeft(dir + name);
    // Refusal has to come before the clearing below, so that a wrong name does not cost the user
    // the current set.
    if (CheckBfile(b.c_str()) != 0) return 0;
    ClearInputNames();
    ClearOutputNames();
    // Needed only for the call: the same probe has just taken this file.
    bool recognised = false;
    // Its companions are looked for beside it, wherever it lies.
    ReplaceCaretRecord(DeriveSet(EmptyRecord().size(), b, WithSlash(OutputDirText()), {&kB}, &recognised));
    return 1;
}

// Sets one input without touching the rest of the set. Any field other than E and S is treated as
// the W-file, so callers must pass one of these three.
int TavToKeloModel::SetCompanion(const std::string& path, int field, bool emptyAccepted)
{
    const RawKind& kind = field == F::EIn ? kE : field == F::SIn ? kS : kW;
    const std::string name = TrimLeft(GetFileNamePart(path));
    // Accepted without changing the edit; the S- and W-file may be missing from a set.
    if (name.empty() && emptyAccepted) return 1;
    // Kept apart from the completed path because it decides how the name is shown. With input
    // folder "C:/in/", the path "C:/in/Wabc" is shown as "Wabc", while a bare "Wabc" has an empty
    // folder here and is shown as "C:/in/Wabc".
    const std::string dir = GetDirectoryPart(path);
    const std::string full = TrimLeft((dir.empty() ? WithSlash(InputDirText()) : dir) + name);
    // An emptied E-file name probes the folder, which no probe takes.
    if (kind.probe(full.c_str()) != 0) return 0;
    // Only a name chosen in the input folder itself is shown bare.
    SetEditText(field, dir == WithSlash(InputDirText()) ? name : full);
    return 1;
}

int TavToKeloModel::SetEFile(const std::string& path)
{
    return SetCompanion(path, F::EIn, false);
}

int TavToKeloModel::SetSFile(const std::string& path)
{
    return SetCompanion(path, F::SIn, true);
}

int TavToKeloModel::SetWFile(const std::string& path)
{
    return SetCompanion(path, F::WIn, true);
}

// The ION-file and Kelo names are left out, so text typed there is not probed.
bool TavToKeloModel::ChecksTypedName(int edit) const
{
    for (const int field : {F::BIn, F::EIn, F::SIn, F::DIn, F::WIn})
        if (EditOf(field) == edit) return true;
    return false;
}

bool TavToKeloModel::ApplyTypedName(int edit, const std::string& text)
{
    const std::string t = Trim(text);
    const auto is = [&](int field) { return EditOf(field) == edit; };
    if (is(F::BIn)) return SetBFile(t) != 0;
    if (is(F::EIn)) return SetEFile(t) != 0;
    if (is(F::SIn)) return SetSFile(t) != 0;
    if (is(F::WIn)) return SetWFile(t) != 0;
    // The D-file is probed where the name will be read from; emptied, the
    // set simply has none.
    if (is(F::DIn)) {
        const std::string dir = GetDirectoryPart(t);
        // The test for empty text comes first and keeps the probe from being run on the bare
        // folder.
        return t.empty() || CheckDfile(((dir.empty() ? WithSlash(InputDirText()) : dir) + GetFileNamePart(t)).c_str()) == 0;
    }
    return true;
}

bool TavToKeloModel::ApplyChosenName(const NameField& field, const std::string& path)
{
    switch (field.field) {
    case F::BIn: return SetBFile(path) != 0;
    case F::EIn: return SetEFile(path) != 0;
    case F::SIn: return SetSFile(path) != 0;
    case F::WIn: return SetWFile(path) != 0;
    // ION- and D-file change only their own edit, and a refused file leaves it as it was.
    case F::IonIn:
    case F::DIn: {
        const FileProbe probe = field.field == F::IonIn ? CheckIonfile : CheckDfile;
        if (probe(path.c_str()) != 0) return false;
        SetEditText(field.field, ShownName(path, NameRole::Input));
        return true;
    }
    // Reached by the Kelo output, which need not exist yet and is therefore not probed.
    default: SetEditText(field.field, ShownName(path, NameRole::Output)); return true;
    }
}

void TavToKeloModel::EnableControls()
{
    EnableInputs();
    // The Kelo name and its button are enabled without a condition, since this page has no Create
    // boxes to govern them.
    Controls().Enable(EditOf(F::KeloOut));
    Controls().Enable(kKeloButton);
    EnableConvert();
}

} // namespace fmconv
