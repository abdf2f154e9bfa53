/*
 * Describes the two conversion pages between Tavrune raw files and RINEX as constant tables:
 * controls, file-name fields, file-type filters, overwrite choices and help topics. Each page
 * function ties its tables together with the control ids and the job's file positions, and hands
 * out one shared description. The lookup methods then lead from an edit or button id to its name
 * field, and from a filter entry to its text. The tables refer to each other by control id and by
 * position, so an id or an order changed in one place has to be followed in the others.
 */
#include "converter/core/page_description.h"

#include "converter/core/string_table.h"

#include <algorithm>

namespace fmconv {

namespace {

using K = ControlKind;
// Short names that keep each row of the name tables readable; in both tables In goes with Open and
// Out with Save.
constexpr NameRole In = NameRole::Input;
constexpr NameRole Out = NameRole::Output;
constexpr FileDialogStyle Open = FileDialogStyle::Open;
constexpr FileDialogStyle Save = FileDialogStyle::Save;

// ---------------------------------------------------------------- Tavrune to Rinex

constexpr ControlSpec kTavRinControls[] = {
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
    {1084, K::Button, "Additiona&l info", "RINEX header data for the selected files"},
    {1059, K::Button, "Inp&ut dir", "choose the input folder"},
    {1114, K::ReadOnlyEdit, "", "input folder"},
    {1096, K::Combo, "", "overwrite mode"},
    {1042, K::CheckBox, "G&PS", "Use GPS"},
    {1121, K::CheckBox, "G&LONASS", "Use GLONASS"},
    {1174, K::CheckBox, "SBAS", "Use SBAS"},
    {1072, K::Button, "=", "output folder := input folder"},
    {1, K::ConvertButton, " ", "Convert"},
    {1048, K::Button, "&Obs", "choose the observation output name"},
    {1122, K::Edit, "", "observation output name"},
    {1049, K::Button, "&Nav", "choose the GPS navigation output name"},
    {1123, K::Edit, "", "GPS navigation output name"},
    {1050, K::Button, "Na&v g", "choose the GLONASS navigation output name"},
    {1124, K::Edit, "", "GLONASS navigation output name"},
    {1177, K::Button, "Nav h", "choose the GEO navigation output name"},
    {1181, K::Edit, "", "GEO navigation output name"},
    {1178, K::Button, "SBAS", "choose the SBAS broadcast output name"},
    {1182, K::Edit, "", "SBAS broadcast output name"},
    {1051, K::Button, "&Met", "choose the meteorological output name"},
    {141, K::Edit, "", "meteorological output name"},
    {1060, K::Button, "Ou&tput dir", "choose the output folder"},
    {1115, K::ReadOnlyEdit, "", "output folder"},
    {1015, K::CheckBox, "OBS", "Create observation output"},
    {1016, K::CheckBox, "NAV", "Create GPS navigation output"},
    {1175, K::CheckBox, "Nav h", "Create GEO navigation output"},
    {1017, K::CheckBox, "Nav g", "Create GLONASS navigation output"},
    {1018, K::CheckBox, "Met", "Create meteorological output"},
    {1176, K::CheckBox, "SBAS", "Create SBAS broadcast output"},
    {1107, K::Label, "", "free space of the output folder"},
    {-1, K::GroupBox, "&Create", ""},
    {1075, K::Label, "&File types", ""},
    {-1, K::GroupBox, "Rinex", "output side"},
    {-1, K::Label, "Over&write files", ""},
    {-1, K::GroupBox, "Use", ""},
    {1106, K::Label, "Free space ", "rewritten with the folder"},
    {1160, K::GroupBox, "Tavrune", "input side"},
    {1056, K::Button, "D-file", "choose the D-file"},
    {1126, K::Edit, "", "D-file name"},
    {1057, K::Button, "W-file", "choose the W-file"},
    {1035, K::Edit, "", "W-file name"},
};

using TR = TavRinFilesData;
// A row starts with the name's slot in the page's file data, then its edit and its button. The
// B-file row, for example, ties slot BIn to edit 1127 and button 1052 of the control table above.
// The last two numbers go with the file kind and not with the page: 738 and 730 stand in the
// B-file row of the other page too, so a change for one kind belongs in both tables.
constexpr NameField kTavRinNames[] = {
    {TR::BIn, 1127, 1052, In, Open, true, 738, 730},    {TR::EIn, 1128, 1053, In, Open, true, 740, 731},
    {TR::SIn, 1125, 1055, In, Open, true, 746, 737},    {TR::WIn, 1035, 1057, In, Open, true, 835, 837},
    {TR::IonIn, 1034, 1054, In, Open, true, 741, 732},  {TR::DIn, 1126, 1056, In, Open, true, 834, 836},
    {TR::ObsOut, 1122, 1048, Out, Save, false, 745, 736}, {TR::NavOut, 1123, 1049, Out, Save, true, 743, 734},
    {TR::NavgOut, 1124, 1050, Out, Save, true, 744, 735}, {TR::GeoOut, 1181, 1177, Out, Save, true, 816, 818},
    {TR::SbasOut, 1182, 1178, Out, Save, true, 817, 819}, {TR::MetOut, 141, 1051, Out, Save, true, 742, 733},
};

// Each entry holds the string numbers of a filter's label and pattern, which FilterText joins. The
// entry with 760 and 752 closes the list on both pages.
constexpr FilterEntry kTavRinFilters[] = {{753, 749}, {754, 750}, {755, 751}, {838, 839}, {760, 752}};
// The position in this list is the position in the overwrite combo, and both pages use the same
// order: always, prompt, never.
constexpr const char* kTavRinOverwrite[] = {"Always overwrite", "Prompt for overwrite", "Never overwrite"};

// Controls of the page that are not listed, such as the SBAS box 1174 or the D-file button 1056,
// get 0 from the topic lookup and so have no right-click help. Button 1084 leads to 2003, a number
// far from the other topics here.
constexpr HelpTopic kTavRinHelp[] = {
    {1059, 46}, {1095, 29}, {1043, 30}, {1084, 2003}, {1052, 40}, {1127, 99}, {1053, 42}, {1128, 100},
    {1055, 44}, {1125, 101}, {1054, 107}, {1034, 108}, {1, 39},   {1048, 31}, {1122, 35}, {1049, 32},
    {1123, 36}, {1124, 37}, {1051, 34}, {1050, 33}, {141, 38},   {1060, 49}, {1072, 48}, {1114, 47},
    {1115, 50}, {1096, 51}, {1042, 52}, {1121, 53}, {1015, 57},  {1016, 58}, {1017, 59}, {1018, 60},
    {1106, 61}, {1107, 61},
};

// ---------------------------------------------------------------- Rinex to Tavrune

constexpr ControlSpec kRinTavControls[] = {
    {1140, K::List, "", "input files"},
    {1120, K::Combo, "", "file type"},
    {1063, K::Button, "&Obs", "observation input"},
    {1037, K::Edit, "", "observation input name"},
    {1064, K::Button, "&Nav", "GPS navigation input"},
    {1038, K::Edit, "", "GPS navigation input name"},
    {1065, K::Button, "Na&v g", "GLONASS navigation input"},
    {1039, K::Edit, "", "GLONASS navigation input name"},
    {1072, K::Button, "Nav h", "GEO navigation input"},
    {1179, K::Edit, "", "GEO navigation input name"},
    {1084, K::Button, "SBAS", "SBAS input"},
    {1180, K::Edit, "", "SBAS input name"},
    {1066, K::Button, "&Met", "meteorological input"},
    {1040, K::Edit, "", "meteorological input name"},
    {1071, K::Button, "Inp&ut dir", "choose the input folder"},
    {1116, K::ReadOnlyEdit, "", "input folder"},
    {1112, K::Combo, "", "overwrite mode"},
    {1013, K::CheckBox, "G&PS", "Use GPS"},
    {1041, K::CheckBox, "G&LONASS", "Use GLONASS"},
    {1170, K::CheckBox, "SBAS", "Use SBAS"},
    {1050, K::Button, "=", "output folder := input folder"},
    {1, K::ConvertButton, "", "Convert"},
    {1067, K::Button, "&B-file", "B-file output"},
    {1032, K::Edit, "", "B-file output name"},
    {1068, K::Button, "&E-file", "E-file output"},
    {1033, K::Edit, "", "E-file output name"},
    {1069, K::Button, "&S-file", "S-file output"},
    {1035, K::Edit, "", "S-file output name"},
    {1074, K::Button, "Ou&tput dir", "choose the output folder"},
    {1117, K::ReadOnlyEdit, "", "output folder"},
    {1044, K::CheckBox, "B-file", "Create B"},
    {1045, K::CheckBox, "E-file", "Create E"},
    {1046, K::CheckBox, "S-file", "Create S"},
    {1118, K::Label, "Static", "free space of the output folder"},
    {-1, K::GroupBox, "Rinex", "input side"},
    {-1, K::Label, "Over&write files", ""},
    {1106, K::Label, "Free space ", "rewritten with the folder"},
    {1077, K::Label, "&File types", ""},
    {1161, K::GroupBox, "Tavrune", "output side"},
    {-1, K::GroupBox, "Use", ""},
    {-1, K::GroupBox, "Create", ""},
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

using RT = RinTavFilesData;
// The mirror of the table above: RINEX names are opened and raw names are saved. Ids are valid for
// one page only. Edit 1035 holds the S-file name here but the W-file name on the other page, and
// the W-file edit here is 1036, although button 1057 is the W-file button on both.
constexpr NameField kRinTavNames[] = {
    {RT::ObsIn, 1037, 1063, In, Open, true, 745, 736},  {RT::NavIn, 1038, 1064, In, Open, true, 743, 734},
    {RT::NavgIn, 1039, 1065, In, Open, true, 744, 735}, {RT::GeoIn, 1179, 1072, In, Open, true, 816, 818},
    {RT::SbasIn, 1180, 1084, In, Open, true, 817, 819}, {RT::MetIn, 1040, 1066, In, Open, true, 742, 733},
    {RT::BOut, 1032, 1067, Out, Save, false, 738, 730}, {RT::EOut, 1033, 1068, Out, Save, false, 740, 731},
    {RT::SOut, 1035, 1069, Out, Save, true, 746, 737},  {RT::IonOut, 1194, 1193, Out, Save, true, 741, 732},
    {RT::DOut, 1126, 1056, Out, Save, true, 834, 836},  {RT::WOut, 1036, 1057, Out, Save, true, 835, 837},
};

// Seven entries against five on the other page, so an entry number means nothing without its page.
constexpr FilterEntry kRinTavFilters[] = {{756, 761}, {757, 762}, {758, 763}, {820, 822},
                                          {821, 823}, {759, 764}, {760, 752}};
// The first text has two blanks after its first word, unlike the other page's, so the two lists
// are not equal as text.
constexpr const char* kRinTavOverwrite[] = {"Always  overwrite", "Prompt for overwrite", "Never overwrite"};

// Topics follow the purpose of a control, not its id: the "=" button is 1050 here and 1072 on the
// other page, and both lead to 48. Copying rows between the tables by id would therefore give
// wrong help; 1050 is the GLONASS navigation button there.
constexpr HelpTopic kRinTavHelp[] = {
    {1071, 46}, {1120, 28}, {1140, 30}, {1067, 40}, {1032, 99}, {1068, 42}, {1033, 100}, {1069, 44},
    {1035, 101}, {1, 39},   {1063, 31}, {1037, 35}, {1064, 32}, {1038, 36}, {1039, 37},  {1066, 34},
    {1065, 33}, {1040, 38}, {1074, 49}, {1050, 48}, {1116, 47}, {1117, 50}, {1112, 51},  {1013, 52},
    {1041, 53}, {1044, 54}, {1045, 55}, {1046, 56}, {1106, 61}, {1118, 61},
};

} // namespace

// Returns the table's own entry, not a copy, or null when the edit holds no file name. On the
// Tavrune to Rinex page 1127 gives the B-file entry, while the folder edit 1114 gives null.
const NameField* PageDescription::FieldOfEdit(int edit) const
{
    const auto it = std::find_if(names.begin(), names.end(), [edit](const NameField& f) { return f.edit == edit; });
    return it == names.end() ? nullptr : &*it;
}

// Null here tells a file-name button from the page's other buttons. The answer depends on the
// page: 1084 gives null on the Tavrune to Rinex page, where it opens the header data, but the SBAS
// input entry on the Rinex to Tavrune page.
const NameField* PageDescription::FieldOfButton(int button) const
{
    const auto it =
        std::find_if(names.begin(), names.end(), [button](const NameField& f) { return f.button == button; });
    return it == names.end() ? nullptr : &*it;
}

std::string PageDescription::FilterText(std::size_t entry) const
{
    // Also catches the -1 of a combo without a selection, since that becomes a huge number as
    // std::size_t.
    if (entry >= fileTypes.size()) return {};
    // Nothing is put between the two parts, so any separator has to be in the strings themselves.
    return std::string(BuiltInString(fileTypes[entry].labelString)) + BuiltInString(fileTypes[entry].patternString);
}

// Built on the first call and shared from then on, so callers may keep the reference. The named
// initializers must stay in the order in which PageDescription declares its members, or the code
// does not compile.
const PageDescription& TavToRinexPage()
{
    // The Create boxes stand in another order than the job's outputs, and createOfOutput leads
    // from an output position to its box. Output 1 is NavOut; entry 1 holds 2, and box row 2 is
    // 1016 with edit 1123 and button 1049, the GPS navigation row. Output 2, NavgOut, leads back
    // to row 1. Reordering createBoxes or jobOutputs without createOfOutput would tie a file to
    // the wrong box.
    static const PageDescription page{
        .page = 1,
        .dialogId = 104,
        .caption = "Tavrune to Rinex",
        .controls = kTavRinControls,
        .layout = TavRinFilesData::Layout(),
        .list = 1043,
        .fileTypeCombo = 1095,
        .fileTypes = kTavRinFilters,
        .overwriteCombo = 1096,
        .overwriteItems = kTavRinOverwrite,
        .inputDirButton = 1059,
        .outputDirButton = 1060,
        .sameDirButton = 1072,
        .inputPickerFilter = 747,
        .outputPickerFilter = 748,
        .freeSpaceLabel = 1107,
        .freeSpaceFolderLabel = 1106,
        .convertButton = 1,
        .headerButton = 1084,
        .useBoxes = {1042, 1121, 1174},
        // obs, GLONASS nav, GPS nav, GEO nav, SBAS, met
        .createBoxes = {{{1015, 1122, 1048},
                         {1017, 1124, 1050},
                         {1016, 1123, 1049},
                         {1175, 1181, 1177},
                         {1176, 1182, 1178},
                         {1018, 141, 1051}}},
        .names = kTavRinNames,
        .inputFormat = 0,
        .outputFormat = 1,
        .jobInputs = {TR::BIn, TR::EIn, TR::SIn, TR::WIn, TR::IonIn, TR::DIn},
        .jobOutputs = {TR::ObsOut, TR::NavOut, TR::NavgOut, TR::GeoOut, TR::SbasOut, TR::MetOut},
        .createOfOutput = {0, 2, 1, 3, 4, 5},
        .statusOwnerKind = 1,
        .helpContext = 2002,
        .helpTopics = kTavRinHelp,
    };
    return page;
}

// The reverse direction, built and shared in the same way. Its job inputs keep the order of the
// other page's job outputs, and its job outputs the order of that page's inputs, so each side of a
// job has one fixed order in both directions.
const PageDescription& RinexToTavPage()
{
    // Here createOfOutput differs from position 3 on: WOut leads to box row 5, IonOut to row 3 and
    // DOut to row 4. The 0 for headerButton means there is no such button, as this page writes no
    // RINEX. The status kind is not the page number: it is 0 for page 2 and 1 for page 1.
    static const PageDescription page{
        .page = 2,
        .dialogId = 105,
        .caption = "Rinex to Tavrune",
        .controls = kRinTavControls,
        .layout = RinTavFilesData::Layout(),
        .list = 1140,
        .fileTypeCombo = 1120,
        .fileTypes = kRinTavFilters,
        .overwriteCombo = 1112,
        .overwriteItems = kRinTavOverwrite,
        .inputDirButton = 1071,
        .outputDirButton = 1074,
        .sameDirButton = 1050,
        .inputPickerFilter = 748,
        .outputPickerFilter = 747,
        .freeSpaceLabel = 1118,
        .freeSpaceFolderLabel = 1106,
        .convertButton = 1,
        .headerButton = 0,
        .useBoxes = {1013, 1041, 1170},
        // B, E, S, ION, D, W
        .createBoxes = {{{1044, 1032, 1067},
                         {1045, 1033, 1068},
                         {1046, 1035, 1069},
                         {1195, 1194, 1193},
                         {1047, 1126, 1056},
                         {1196, 1036, 1057}}},
        .names = kRinTavNames,
        .inputFormat = 1,
        .outputFormat = 0,
        .jobInputs = {RT::ObsIn, RT::NavIn, RT::NavgIn, RT::GeoIn, RT::SbasIn, RT::MetIn},
        .jobOutputs = {RT::BOut, RT::EOut, RT::SOut, RT::WOut, RT::IonOut, RT::DOut},
        .createOfOutput = {0, 1, 2, 5, 3, 4},
        .statusOwnerKind = 0,
        .helpContext = 2001,
        .helpTopics = kRinTavHelp,
    };
    return page;
}

} // namespace fmconv
