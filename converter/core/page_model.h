#pragma once

// A conversion page without a window: its controls (ControlState), its list
// of input items with one record of names per item, and the handling every
// page shares (folders, filters, list, typed and chosen names, free space,
// Convert).  Each page adds its own rules by overriding the hooks below.
// Every call is made on the UI thread.

#include "converter/core/control_state.h"
#include "converter/core/header_data.h"
#include "converter/core/page_batch.h"
#include "converter/core/page_description.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fmconv {

using Names = std::vector<std::string>; // one record, in the page's field order
using FileProbe = int (*)(const char* path); // 0 when the file is of the probe's kind

// The patterns of a filter text: the text between its parentheses split at
// ';', each trimmed, empty ones left out.
std::vector<std::string> FilterPatterns(const std::string& filterText);

class PageModel {
public:
    explicit PageModel(const PageDescription& description);
    virtual ~PageModel() = default;
    PageModel(const PageModel&) = delete;
    PageModel& operator=(const PageModel&) = delete;

    const PageDescription& Description() const { return desc_; }
    ControlState& Controls() { return controls_; }
    const ControlState& Controls() const { return controls_; }

    // What the mode sheet hands over before the page is shown and reads back
    // at the end: the two folders and the three Use flags.
    void SetFolders(const std::string& inputDir, const std::string& outputDir);
    const std::string& InputDir() const { return inputDir_; }
    const std::string& OutputDir() const { return outputDir_; }
    void SetUseFlag(UseSystem s, bool on) { use_[s] = on; }
    bool UseFlag(UseSystem s) const { return use_[s]; }

    // A beep for a refused name; tests count them.
    void SetBeeper(std::function<void()> beeper) { beeper_ = std::move(beeper); }

    // --- the user's actions
    void Open(); // the page's window was created
    void ChooseInputDir(const std::string& folder);
    void ChooseOutputDir(const std::string& folder);
    void SameDir(); // "=": the output folder becomes the input folder
    void SelectFileType(int entry);
    void TypeFileType(const std::string& text);
    // The list's selection and caret changed (a click, a key).
    void SelectItems(const std::vector<int>& selected, int caret);
    void DoubleClick(); // on the caret item
    void FocusEdit(int edit);
    void LeaveEdit(int edit); // with the text the edit holds now
    void ChooseName(int button, const std::string& path); // a file dialog's OK
    void ClickBox(int box, bool checked);
    // Takes the batch and disables Convert; nothing when no batch can start
    // (one runs already, the list is empty or holds no valid item).
    std::optional<PageBatch> Convert();
    void BatchFinished(); // the batch's status dialog was closed
    // Reads the input folder again after a batch wrote into it: new files
    // join the list; the items that stay keep their names, header data,
    // selection and caret.
    void RefreshList();

    // --- header data, on the pages that keep it
    // A copy of the caret item's header data for the sheet; nothing when the
    // page keeps none or the list is empty.
    std::optional<dataObsNavMet> HeaderForSheet() const;
    // The sheet's result goes to every selected item.
    void ApplyHeaderToSelected(const dataObsNavMet& header);
    const dataObsNavMet* HeaderOf(int item) const;

    // --- what the list holds
    int ItemCount() const { return static_cast<int>(records_.size()); }
    const std::string& ItemName(int item) const;
    const Names& Record(int item) const { return records_.at(static_cast<std::size_t>(item)); }
    int FirstValid() const { return firstValid_; }
    int Current() const { return current_; }
    bool BatchRunning() const { return runningBatches_ > 0; }
    const std::string& FilterText() const { return filterText_; }
    virtual bool HasNothingToConvert(const Names& record) const = 0;

protected:
    // --- a page's own rules
    // The listing probe of the file type a filter text names; null for all files.
    virtual FileProbe ListingProbe(const std::string& filterText) const = 0;
    // The record of a list item (a bare name in the input folder), by the
    // rules of the list filling; recognised tells whether a probe took it.
    virtual Names DeriveItem(const std::string& name, bool* recognised) const = 0;
    // Edits whose typed text is checked when they lose the focus.
    virtual bool ChecksTypedName(int edit) const = 0;
    // A typed name that differs from the text the edit had on focus; false
    // refuses it (a beep, and the edit gets its old text back).
    virtual bool ApplyTypedName(int edit, const std::string& text) = 0;
    // A name chosen in a field's file dialog; false refuses it (a beep).
    virtual bool ApplyChosenName(const NameField& field, const std::string& path) = 0;
    virtual void OnUseBox(UseSystem system, bool checked) = 0;
    virtual void OnCreateBox(int create, bool checked) = 0; // index in createBoxes
    virtual void EnableControls() = 0;
    // Whether opening the page runs the Use boxes' handlers over their states.
    virtual bool UseBoxesActOnOpen() const { return true; }
    // Whether Convert waits for the page's running batch to end; a page that
    // says no lets several batches run at once.
    virtual bool OneBatchAtATime() const { return true; }
    // Moves a record's outputs from oldDir to newDir when the output folder
    // changes.
    virtual void RebaseRecord(Names& record, const std::string& newDir, const std::string& oldDir) const;

    // --- helpers for the rules
    bool Allowed() const { return !records_.empty() && firstValid_ != -1; }
    bool Checked(int id) const { return controls_.IsChecked(id); }
    bool UseChecked(UseSystem s) const { return Checked(desc_.useBoxes[s]); }
    bool AnySystemChecked() const;
    const CreateBox& Create(int index) const { return desc_.createBoxes[static_cast<std::size_t>(index)]; }
    // Enables or disables a Create box's name edit and button.
    void EnableOutput(int create, bool on);
    void EnableConvert();
    void DisableControls();
    void EnableInputs(); // the input name buttons and edits, the list, the header button
    void ClearInputNames();
    void ClearOutputNames();
    std::string EditText(int field) const; // the name edit of a record field
    void SetEditText(int field, const std::string& text);
    int EditOf(int field) const;
    std::string InputDirText() const { return controls_.GetText(desc_.layout.inputDirEdit); }
    std::string OutputDirText() const { return controls_.GetText(desc_.layout.outputDirEdit); }
    // A chosen file shown bare when it lies in the folder of its side, else whole.
    std::string ShownName(const std::string& path, NameRole role) const;
    // The record of the caret item becomes names and is shown.
    void ReplaceCaretRecord(const Names& names);
    void ShowRecord(const Names& names);
    void Beep() const;

    Names EmptyRecord() const { return Names(desc_.layout.fields.size()); }

private:
    void FillFileList();
    void ShowFreeSpace(const std::string& folder);
    void ReadCaretRecord();
    void MoveOutputs(const std::string& newDir, const std::string& oldDir);
    ConversionOptions ReadOptions() const;

    const PageDescription& desc_;
    ControlState controls_;
    std::string inputDir_;
    std::string outputDir_;
    bool use_[3] = {true, true, true};
    std::string filterText_;
    std::vector<Names> records_;
    std::vector<dataObsNavMet> headers_; // in step with records_ where the page keeps header data
    int firstValid_ = -1;
    int current_ = -1;
    int runningBatches_ = 0;
    std::map<int, std::string> focusText_;
    std::function<void()> beeper_;
};

} // namespace fmconv
