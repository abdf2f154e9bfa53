#pragma once

// What a conversion page is made of, as data: its controls with their ids,
// texts and roles, its file-type filters, name fields with their file
// dialogs, Use and Create boxes, help topics, and how its records map onto a
// conversion job.  A window layer draws a page from this; the page's model
// (page_model.h) adds the rules.

#include "converter/core/file_sets.h"

#include <array>
#include <span>
#include <string>

namespace fmconv {

enum class ControlKind { List, Combo, Button, Edit, ReadOnlyEdit, CheckBox, Label, GroupBox, ConvertButton };

struct ControlSpec {
    int id; // -1 for static controls without an id
    ControlKind kind;
    const char* text;
    const char* role;
};

enum class FileDialogStyle { Open, Save };

struct NameField {
    int field; // index in the page's record
    int edit;
    int button;
    NameRole role;
    FileDialogStyle style;
    bool mustExist; // the dialog accepts existing files only
    int filterString;
    int titleString;
};

struct FilterEntry {
    int labelString;   // also what the list filling looks for in the filter text
    int patternString; // "(...)", appended to the label without a blank
};

struct CreateBox {
    int box;
    int edit;   // the output's name edit
    int button; // the output's name button
};

struct HelpTopic {
    int control;
    int topic;
};

// The three systems of the Use boxes, in the order of ConversionOptions.
enum UseSystem { UseGps = 0, UseGlonass = 1, UseSbas = 2 };

struct PageDescription {
    int page; // 1..6
    int dialogId;
    const char* caption;
    std::span<const ControlSpec> controls;
    const RecordLayout& layout;

    int list;
    int fileTypeCombo;
    std::span<const FilterEntry> fileTypes;
    int overwriteCombo;
    std::span<const char* const> overwriteItems;

    int inputDirButton;
    int outputDirButton;
    int sameDirButton;
    int inputPickerFilter;  // string id of the input folder picker's filter
    int outputPickerFilter; // string id of the output folder picker's filter
    int freeSpaceLabel;     // "<KiB>K"
    int freeSpaceFolderLabel; // "Free space <folder>"
    int convertButton;
    int headerButton; // 0 when the page keeps no header data

    std::array<int, 3> useBoxes;           // by UseSystem
    std::array<CreateBox, 6> createBoxes;  // in the order of ConversionOptions::create
    std::span<const NameField> names;

    // The job's formats and the record fields at its six input and output
    // positions (-1: none); createOfOutput[k]: the index in createBoxes of
    // position k.
    int inputFormat;
    int outputFormat;
    std::array<int, 6> jobInputs;
    std::array<int, 6> jobOutputs;
    std::array<int, 6> createOfOutput;

    int statusOwnerKind;
    int helpContext; // F1 without a control's own context
    std::span<const HelpTopic> helpTopics;

    const NameField* FieldOfEdit(int edit) const;
    const NameField* FieldOfButton(int button) const;
    // The filter text of entry i: label followed by pattern, from the table.
    std::string FilterText(std::size_t entry) const;
};

// "Tavrune to Rinex" and "Rinex to Tavrune".
const PageDescription& TavToRinexPage();
const PageDescription& RinexToTavPage();

} // namespace fmconv
