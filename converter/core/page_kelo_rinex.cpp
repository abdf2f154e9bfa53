/*
 * Defines the Kelo-to-RINEX page as static data and overrides the model steps in which it differs
 * from the Tavrune-to-RINEX page. When the list is filled, ListingProbe picks the content check,
 * and DeriveItem turns a listed file into a record of one input and six output paths. Output names
 * are proposed from the input name, then moved to a session character whose files do not exist
 * yet; RebaseRecord repeats that search when the output folder changes. Once the user edits or
 * chooses the observation name, the other five are rebuilt from it. Record fields, job positions
 * and Create boxes have separate orders, joined by kOutputs and createOfOutput.
 */
#include "converter/core/page_kelo_rinex.h"

#include "converter/core/file_lists.h"
#include "converter/core/paths.h"
#include "converter/core/string_table.h"
#include "converter/core/system.h"
#include "converter/core/text.h"
#include "converter/shared/names.h"
#include "nep/nep.h"

#include <array>
#include <cctype>
#include <iterator>
#include <string_view>

namespace fmconv {

namespace {

using K = ControlKind;
constexpr NameRole In = NameRole::Input;
constexpr NameRole Out = NameRole::Output;
constexpr FileDialogStyle Save = FileDialogStyle::Save;

constexpr int kStrKeloFiles = 829;

constexpr ControlSpec kControls[] = {
    {1162, K::GroupBox, "Kelo Raw Data", "input side"},
    {1075, K::Label, "&File types", ""},
    {1095, K::Combo, "", "file-type filter"},
    {1043, K::List, "", "input files"},
    {1084, K::Button, "Additiona&l info", "RINEX header data for the selected files"},
    {1059, K::Button, "Inp&ut dir", "choose the input folder"},
    {1114, K::ReadOnlyEdit, "", "input folder"},
    {1072, K::Button, "=", "output folder := input folder"},
    {-1, K::Label, "Over&write files", ""},
    {1096, K::Combo, "", "overwrite mode"},
    {-1, K::GroupBox, "Use", ""},
    {1042, K::CheckBox, "G&PS", "Use GPS"},
    {1121, K::CheckBox, "G&LONASS", "Use GLONASS"},
    {1174, K::CheckBox, "SBAS", "Use SBAS"},
    {1, K::ConvertButton, " ", "Convert"},
    {-1, K::GroupBox, "Rinex", "output side"},
    {1048, K::Button, "&Obs", "choose the observation output name"},
    {1122, K::Edit, "", "observation output name"},
    {1049, K::Button, "&Nav", "choose the GPS navigation output name"},
    {1123, K::Edit, "", "GPS navigation output name"},
    {1050, K::Button, "Na&v g", "choose the GLONASS navigation output name"},
    {1124, K::Edit, "", "GLONASS navigation output name"},
    {1177, K::Button, "Nav h", "choose the GEO navigation output name"},
    {1181, K::Edit, "", "GEO navigation output name"},
    {1178, K::Button, "SBAS", "choose the SBAS broadcast output name"},
    {1184, K::Edit, "", "SBAS broadcast output name"},
    {1051, K::Button, "&Met", "choose the meteorological output name"},
    {141, K::Edit, "", "meteorological output name"},
    {1060, K::Button, "Ou&tput dir", "choose the output folder"},
    {1115, K::ReadOnlyEdit, "", "output folder"},
    {-1, K::GroupBox, "&Create", ""},
    {1015, K::CheckBox, "OBS", "Create observation output"},
    {1016, K::CheckBox, "NAV", "Create GPS navigation output"},
    {1017, K::CheckBox, "Nav g", "Create GLONASS navigation output"},
    {1175, K::CheckBox, "Nav h", "Create GEO navigation output"},
    {1176, K::CheckBox, "SBAS", "Create SBAS broadcast output"},
    {1018, K::CheckBox, "Met", "Create meteorological output"},
    {1106, K::Label, "Free space ", "rewritten with the folder"},
    {1107, K::Label, "", "free space of the output folder"},
};

// The Kelo input comes from the list and has no edit.
constexpr NameBinding kFields[] = {{0, In},     {0, In},     {0, In},     {0, In},     {0, In},     {0, In},
                                   {1122, Out}, {1123, Out}, {1124, Out}, {1181, Out}, {1184, Out}, {141, Out}};

// There is no Input entry here, so EnableInputs finds no name edits to enable and acts on the list
// and the header button alone.
constexpr NameField kNames[] = {
    {kKrObsOut, 1122, 1048, Out, Save, false, 745, 736},  {kKrNavOut, 1123, 1049, Out, Save, false, 743, 734},
    {kKrNavgOut, 1124, 1050, Out, Save, true, 744, 735},  {kKrGeoOut, 1181, 1177, Out, Save, true, 816, 818},
    {kKrSbasOut, 1184, 1178, Out, Save, true, 817, 819},  {kKrMetOut, 141, 1051, Out, Save, false, 742, 733},
};

// The first label is the string ListingProbe searches for, so choosing this entry also turns on
// the content check.
constexpr FilterEntry kFilters[] = {{kStrKeloFiles, 830}, {760, 752}};
// The position in this table is the value ReadOptions passes on as overwriteMode, and Open
// preselects position 1.
constexpr const char* kOverwrite[] = {"Always overwrite", "Prompt for overwrite", "Never overwrite"};

// The outputs in job order with their type letters.
struct Output {
    // Index into the record, not a job position: the observation output is field 6 but job
    // position 0.
    int field;
    char letter;
};
// RinexNames is indexed in this order. The observation output has to stay first, because
// ChooseFreeSession reads length, session and letter case from names[0].
constexpr Output kOutputs[] = {{kKrObsOut, 'O'}, {kKrNavOut, 'N'}, {kKrNavgOut, 'G'},
                               {kKrGeoOut, 'H'}, {kKrSbasOut, 'B'}, {kKrMetOut, 'M'}};

// A new last letter in the case of the one it replaces.
std::string WithLastLetter(std::string name, char letter)
{
    // back() on an empty string is undefined, so an empty name goes back as it came.
    if (name.empty()) return name;
    // With letter 'N', "abcd1230.24o" becomes "abcd1230.24n" and "ABCD1230.24O" becomes
    // "ABCD1230.24N". A last character that is no lower-case letter, such as a digit, leads to the
    // upper-case form.
    const bool lower = std::islower(static_cast<unsigned char>(name.back())) != 0;
    SetLastChar(name, static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(letter))
                                              : std::toupper(static_cast<unsigned char>(letter))));
    return name;
}

using RinexNames = std::array<std::string, std::size(kOutputs)>;

// The position of the session character in a RINEX short name.
constexpr std::size_t kSession = 7;

// Tries one session character on copies of the names, so the caller's names stay untouched. One
// file found is enough to reject the session for the whole set, which keeps the six outputs on a
// common character.
bool NoneExists(const std::string& outDir, const RinexNames& names, char session)
{
    for (std::string n : names) {
        // Empty or short names have no character at the session position and do not count against
        // the session.
        if (n.size() <= kSession) continue;
        n[kSession] = session;
        if (!ResolveCompanion(outDir + n).empty()) return false;
    }
    return true;
}

// The names a Kelo file gives its RINEX files are those of the files it was
// made from, often in the same folder: the first session character from the
// name's own whose six files are all new there (letter case ignored), so
// that a proposal never means writing over the files of another recording.
void ChooseFreeSession(const std::string& outDir, RinexNames& names)
{
    // Twelve characters are eight, a dot and a three-character extension, as in "abcd1230.24o".
    // Names of another length, the empty one included, have no known session position and are left
    // alone.
    if (names[0].size() != 12) return;
    const char own = names[0][kSession];
    // The name's own session wins if it is free, so an ordinary proposal is not changed.
    if (NoneExists(outDir, names, own)) return;
    const bool lower = std::islower(static_cast<unsigned char>(names[0].back())) != 0;
    // Digits come before letters. If "abcd1230.24o" or a sibling exists and session 1 is free for
    // the whole set, the result is "abcd1231.24o" with siblings to match. When all the candidates
    // are taken, the names keep their own session.
    for (const char c : std::string_view("0123456789abcdefghijklmnopqrstuvwx")) {
        // Session letters follow the case of the type letter; digits pass through toupper
        // unchanged.
        const char session = lower ? c : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (session == own || !NoneExists(outDir, names, session)) continue;
        for (std::string& n : names) n[kSession] = session;
        return;
    }
}

} // namespace

const PageDescription& KeloToRinexPage()
{
    // Static because the page description holds the layout by reference and must not outlive it.
    static const RecordLayout layout{1114, 1115, kFields};
    // Create boxes 1 and 2 are GLONASS and GPS, while job positions 1 and 2 are GPS and GLONASS.
    // createOfOutput swaps them back: position 1 reads box 2, which is control 1016.
    static const PageDescription page{
        .page = 3,
        .dialogId = 165,
        .caption = "Kelo to Rinex",
        .controls = kControls,
        .layout = layout,
        .list = 1043,
        .fileTypeCombo = 1095,
        .fileTypes = kFilters,
        .overwriteCombo = 1096,
        .overwriteItems = kOverwrite,
        .inputDirButton = 1059,
        .outputDirButton = 1060,
        .sameDirButton = 1072,
        .inputPickerFilter = 798,
        .outputPickerFilter = 748,
        .freeSpaceLabel = 1107,
        .freeSpaceFolderLabel = 1106,
        .convertButton = 1,
        .headerButton = 1084,
        .useBoxes = {1042, 1121, 1174},
        // In the order of the page "Tavrune to Rinex", whose rules they follow:
        // obs, GLONASS nav, GPS nav, GEO nav, SBAS, met.
        .createBoxes = {{{1015, 1122, 1048},
                         {1017, 1124, 1050},
                         {1016, 1123, 1049},
                         {1175, 1181, 1177},
                         {1176, 1184, 1178},
                         {1018, 141, 1051}}},
        .names = kNames,
        .inputFormat = 2,
        .outputFormat = 1,
        .jobInputs = {0, 1, 2, 3, 4, 5},
        .jobOutputs = {kKrObsOut, kKrNavOut, kKrNavgOut, kKrGeoOut, kKrSbasOut, kKrMetOut},
        .createOfOutput = {0, 2, 1, 3, 4, 5},
        .statusOwnerKind = 3,
        .helpContext = 2004,
        .helpTopics = {},
    };
    return page;
}

KeloToRinexModel::KeloToRinexModel() : TavToRinexModel(KeloToRinexPage()) {}

// Splits the flat record into the two halves the shared test expects: fields 0 to 5 are inputs, 6
// to 11 outputs. The bounds checks let a shorter record through with the remaining names at their
// defaults.
bool KeloToRinexModel::HasNothingToConvert(const Names& record) const
{
    InputOutputAdditionalData r;
    for (std::size_t k = 0; k < 6; ++k) {
        if (k < record.size()) r.files.in[k] = record[k];
        if (k + 6 < record.size()) r.files.out[k] = record[k + 6];
    }
    // The qualification is needed, since the member of the same name would otherwise hide the free
    // function.
    return fmconv::HasNothingToConvert(r);
}

// A null probe makes FillFileList accept files by name pattern alone; otherwise CheckCorvanefile
// must return 0 as well.
FileProbe KeloToRinexModel::ListingProbe(const std::string& filterText) const
{
    return filterText.find(BuiltInString(kStrKeloFiles)) != std::string::npos ? CheckCorvanefile : nullptr;
}

Names KeloToRinexModel::DeriveItem(const std::string& name, bool* recognised) const
{
    Names r = EmptyRecord();
    const std::string full = WithSlash(InputDirText()) + name;
    *recognised = CheckCorvanefile(full.c_str()) == 0;
    // An unrecognised file still gets a record, an empty one, so that records stay parallel to the
    // list's items.
    if (!*recognised) return r;
    r[kKrKeloIn] = full;
    const std::string outDir = WithSlash(OutputDirText());
    RinexNames names;
    for (std::size_t k = 0; k < names.size(); ++k) names[k] = RinexOutputName(name, kOutputs[k].letter);
    // Has to run before the folder is put in front, because the session is found by its position
    // in the bare name.
    ChooseFreeSession(outDir, names);
    // An output without a proposed name stays empty instead of becoming a bare folder path.
    for (std::size_t k = 0; k < names.size(); ++k)
        if (!names[k].empty()) r[static_cast<std::size_t>(kOutputs[k].field)] = outDir + names[k];
    return r;
}

void KeloToRinexModel::RebaseRecord(Names& record, const std::string& newDir, const std::string& oldDir) const
{
    // The base moves the paths first; the folder comparison below relies on seeing them at their
    // new place.
    TavToRinexModel::RebaseRecord(record, newDir, oldDir);
    if (newDir == oldDir) return;
    // Proposed names that moved in beside files of theirs take a free
    // session there, as when derived; names the user gave stay as they are.
    const std::string kelo = GetFileNamePart(record[kKrKeloIn]);
    const std::string dir = WithSlash(newDir);
    RinexNames names;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& path = record[static_cast<std::size_t>(kOutputs[k].field)];
        // An emptied output stays empty and does not stop the others from being recognised as
        // proposals.
        if (path.empty()) continue;
        std::string proposed = RinexOutputName(kelo, kOutputs[k].letter);
        names[k] = GetFileNamePart(path);
        // One name of another length or in another folder ends the search for the whole record.
        // The length checks also cover the session index used next.
        if (proposed.size() != 12 || names[k].size() != 12 || GetDirectoryPart(path) != dir) return;
        // Carrying over the current session lets an earlier choice still count as a proposal:
        // "abcd1232.24o" matches a proposed "abcd1230.24o" once its 0 is replaced by 2.
        proposed[kSession] = names[k][kSession];
        if (names[k] != proposed) return;
    }
    ChooseFreeSession(dir, names);
    for (std::size_t k = 0; k < names.size(); ++k)
        if (!names[k].empty()) record[static_cast<std::size_t>(kOutputs[k].field)] = dir + names[k];
}

// Works on the text in the edits, so a folder in front of the observation name is carried over
// too. Outputs that were blank get a name as well, whereas a blank observation name changes
// nothing.
void KeloToRinexModel::DeriveRinexNames()
{
    const std::string obs = Trim(EditText(kKrObsOut));
    if (obs.empty()) return;
    for (const Output& o : kOutputs)
        if (o.field != kKrObsOut) SetEditText(o.field, WithLastLetter(obs, o.letter));
}

// FocusEdit and LeaveEdit act on this edit alone, so changes typed into the other outputs do not
// rename anything.
bool KeloToRinexModel::ChecksTypedName(int edit) const
{
    return edit == EditOf(kKrObsOut);
}

bool KeloToRinexModel::ApplyTypedName(int edit, const std::string&)
{
    // Output names are not checked; the observation name renames the others.
    if (edit == EditOf(kKrObsOut)) DeriveRinexNames();
    return true;
}

bool KeloToRinexModel::ApplyChosenName(const NameField& field, const std::string& path)
{
    // The edit must be filled before DeriveRinexNames runs, since that reads the observation name
    // back from it.
    SetEditText(field.field, ShownName(path, NameRole::Output));
    if (field.field == kKrObsOut) DeriveRinexNames();
    return true;
}

void KeloToRinexModel::EnableControls()
{
    // EnableInputs covers the list and header button. The loop after it adds outputs whose Create
    // box is checked and leaves the others in their present state.
    EnableInputs();
    // Only the Create boxes count here; the Use boxes have set them already.
    for (int k = 0; k < 6; ++k)
        if (Checked(Create(k).box)) EnableOutput(k, true);
    EnableConvert();
}

} // namespace fmconv
