#pragma once

// The RINEX header-data sheet without its window: three pages (Obs, Nav,
// Met) that show one item's header data in their controls, the antenna
// checks of the Obs page, the meteorological record list of the Met page,
// and the Save / Apply / Cancel rules that decide what the caller takes.

#include "converter/core/control_state.h"
#include "converter/core/header_data.h"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace fmconv {

enum class SheetPage { Obs = 0, Nav = 1, Met = 2 };

// An edit of a sheet page with its label and the characters it takes.
struct SheetEdit {
    int label;
    int edit;
    const char* text;
    int limit;
};

// The edits of each page, in the order the page shows them.
std::span<const SheetEdit> SheetEdits(SheetPage page);

// Control ids the window needs beyond the edits.
inline constexpr int kSheetAllOptionalHeaders = 1014; // Obs check box
inline constexpr int kSheetMetList = 1025;
inline constexpr int kSheetMetAdd = 1029;
inline constexpr int kSheetMetEdit = 1030;
inline constexpr int kSheetMetDelete = 1031;
inline constexpr int kSheetMetColumns = 1147; // the column header over the list

// The Met page's column header.
const char* MetColumnHeader();

// A met line as the list shows it under the column header in a font of one
// width: each of its values (date, time, the four numbers) starts in the
// column of its heading, as the header shows on screen (its "&" hidden).
// The line's own blanks would put the numbers under the headings to their
// right.  A value too wide for its place keeps two blanks before the next.
std::string MetDisplayLine(const std::string& line, const std::string& header);

class HeaderSheet {
public:
    // metLineFormat: the text the record lines are made with (string 728).
    HeaderSheet(const dataObsNavMet& data, std::string metLineFormat);

    ControlState& Page(SheetPage page) { return pages_[static_cast<std::size_t>(page)]; }
    const ControlState& Page(SheetPage page) const { return pages_[static_cast<std::size_t>(page)]; }
    void SetBeeper(std::function<void()> beeper) { beeper_ = std::move(beeper); }

    // An edit changed or the check box was clicked: Apply becomes possible.
    void Changed() { modified_ = true; }
    bool ApplyEnabled() const { return modified_; }

    // An Obs antenna edit lost the focus: a number outside its range becomes
    // the nearer end, with a beep.
    void LeaveAntennaEdit(int edit);

    // The Met page's list: the chosen line and its ten values for the editor
    // (nothing while the list is empty); the editor's OK replaces the line.
    void SelectMetLine(int index);
    std::optional<MetFields> SelectedMetFields() const;
    // False (and a beep) for a date the record's time cannot hold.
    bool ReplaceSelectedMet(const MetFields& fields);

    // The sheet's buttons.
    void Apply();
    void Save();
    void Cancel();
    bool Applied() const { return applied_; }

    // What the caller takes for the selected items: after Save, or after
    // Cancel when Apply was pressed before; otherwise nothing.
    std::optional<dataObsNavMet> Result() const;
    // What the pages hold now: the opening data or what the last Apply read.
    const dataObsNavMet& Data() const { return data_; }

private:
    enum class End { Open, Saved, Cancelled };

    void Show();
    void ReadControls();
    void Beep() const;

    std::array<ControlState, 3> pages_;
    dataObsNavMet data_;
    std::string metLineFormat_;
    std::function<void()> beeper_;
    bool modified_ = false;
    bool applied_ = false;
    End end_ = End::Open;
};

} // namespace fmconv
