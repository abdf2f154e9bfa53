/*
 * Holds the rules the conversion pages share: filling the file list, keeping a record of names per
 * item, and building a batch from the selection. FillFileList derives the records, plus header
 * data on pages that have it, in parallel with the list's items. The edits show one item,
 * current_, and their text reaches its record through ReadCaretRecord; code that moves to another
 * item or uses the records must call that first. Box clicks and typed or chosen names pass through
 * virtual hooks, where a page adds its own rules. Convert hands out a batch and counts it as
 * running until BatchFinished is called.
 */
#include "converter/core/page_model.h"

#include "converter/core/paths.h"
#include "converter/core/string_table.h"
#include "converter/core/system.h"
#include "converter/core/text.h"
#include "nep/format_file.h"
#include "nep/nep.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace fmconv {

namespace {

// The GPS calendar date of a file's first epoch (a B-file or a Kelo file):
// the day its data were recorded.  Nothing when the file gives none.
std::optional<MetFields> FirstEpochDay(const std::string& path)
{
    int kind = -1, type = -1;
    if (CheckBfile(path.c_str()) == 0) {
        kind = NEP_RAW_FILE_SET;
        type = NEP_FILE_B;
    } else if (CheckCorvanefile(path.c_str()) == 0) {
        kind = NEP_KELO_FILE;
        type = NEP_FILE_KELO;
    } else {
        return std::nullopt;
    }
    // Owned here and released below with the same kind, also when the cast or opening fails; that
    // is why there is no early return after this line.
    void* object = NepCreateObject(kind);
    FormatFile* file = AsFormatFile(object);
    std::optional<MetFields> day;
    if (file != nullptr) {
        file->SetFileName(type, path.c_str());
        if (file->Open()) {
            const GpsTime start = file->GetStartTime();
            const double tow = start.GetSecOfWeek();
            // A value that is not finite cannot be converted to an integer, and the week range
            // keeps the calendar arithmetic within bounds.
            if (start.IsValid() && std::isfinite(tow) && start.GetWeek() >= 0 && start.GetWeek() < 10000) {
                using namespace std::chrono;
                // GPS weeks count from 6 January 1980. Week 2000 with second 180000 gives 14000 +
                // 2 days, which is 8 May 2018.
                const sys_days first = sys_days(year(1980) / January / 6) +
                                       days(start.GetWeek() * 7L + static_cast<long>(std::floor(tow / 86400.0)));
                const year_month_day date(first);
                // Just the date is set; the remaining fields keep their defaults, which
                // NewItemHeader relies on for the start of the day.
                MetFields f;
                f.year = static_cast<int>(date.year());
                f.month = static_cast<int>(static_cast<unsigned>(date.month()));
                f.day = static_cast<int>(static_cast<unsigned>(date.day()));
                day = f;
            }
            file->Close();
        }
    }
    NepDeleteObject(kind, object);
    return day;
}

// A new item's header data: the meteorological record stands at the start
// of the day the item's data were recorded, not at the moment of listing.
dataObsNavMet NewItemHeader(const std::string& path)
{
    dataObsNavMet h;
    // Without a default record there is nothing to date, and front() below would be invalid.
    if (h.met.records.empty()) return h;
    const std::optional<MetFields> day = FirstEpochDay(path);
    if (!day) return h;
    MetFields f = *day;
    const dataMetCurrent& made = h.met.records.front();
    // The new record is built from fields alone, so the default's measurements must be copied
    // across or they would be lost.
    f.pressure = made.pressure;
    f.dryTemperature = made.dryTemperature;
    f.relativeHumidity = made.relativeHumidity;
    f.zwet = made.zwet;
    // If the fields make no valid record, the default one stays in place.
    if (const std::optional<dataMetCurrent> r = MetRecordFromFields(f)) h.met.records.front() = *r;
    return h;
}

} // namespace

std::vector<std::string> FilterPatterns(const std::string& filterText)
{
    std::vector<std::string> patterns;
    const std::string all = StripParentheses(filterText);
    std::size_t start = 0;
    // The comparison includes the end, where one last empty piece is cut and dropped; start then
    // passes the size and the loop stops. "*.a; ;*.b" yields two patterns. With no pattern at all,
    // FillFileList lists no file.
    while (start <= all.size()) {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string p = Trim(std::string_view(all).substr(start, end - start));
        if (!p.empty()) patterns.push_back(std::move(p));
        start = end + 1;
    }
    return patterns;
}

PageModel::PageModel(const PageDescription& description) : desc_(description) {}

// Stores the folders without showing them; Open writes them into the edits, so this belongs before
// it.
void PageModel::SetFolders(const std::string& inputDir, const std::string& outputDir)
{
    inputDir_ = inputDir;
    outputDir_ = outputDir;
}

// ---------------------------------------------------------------- opening and folders

void PageModel::Open()
{
    for (const CreateBox& c : desc_.createBoxes) controls_.SetBox(c.box, true, true);
    // use_ is kept up to date by ClickBox, so the Use boxes reopen as the user left them, while
    // the Create boxes start checked.
    for (int s = UseGps; s <= UseSbas; ++s) controls_.SetBox(desc_.useBoxes[static_cast<std::size_t>(s)], use_[s], true);
    controls_.SetText(desc_.layout.inputDirEdit, inputDir_);
    controls_.SetText(desc_.layout.outputDirEdit, outputDir_);
    ShowFreeSpace(outputDir_);

    ControlValue& types = controls_.At(desc_.fileTypeCombo);
    types.items.clear();
    for (std::size_t i = 0; i < desc_.fileTypes.size(); ++i) types.items.push_back(desc_.FilterText(i));
    types.selected = 0;
    types.text = types.items.empty() ? std::string() : types.items[0];
    ControlValue& overwrite = controls_.At(desc_.overwriteCombo);
    overwrite.items.assign(desc_.overwriteItems.begin(), desc_.overwriteItems.end());
    overwrite.selected = 1;

    ClearOutputNames();
    ClearInputNames();
    // FillFileList takes its patterns from filterText_, not from the combo, so this must be set
    // first.
    filterText_ = types.text;
    FillFileList();
    // The Use handlers carry the boxes' states over to the Create boxes.
    if (UseBoxesActOnOpen())
        for (int s = UseGps; s <= UseSbas; ++s) OnUseBox(static_cast<UseSystem>(s), UseChecked(static_cast<UseSystem>(s)));
}

void PageModel::ChooseInputDir(const std::string& folder)
{
    inputDir_ = WithSlash(folder);
    controls_.SetText(desc_.layout.inputDirEdit, inputDir_);
    // Refilling drops the old records, including names edited for the previous folder's items.
    FillFileList();
}

void PageModel::ChooseOutputDir(const std::string& folder)
{
    // Read before the folder changes, because rebasing needs the old folder to tell which names
    // lay in it.
    const std::string old = OutputDirText();
    // The caret item's edits are saved while they still mean the old folder.
    ReadCaretRecord();
    outputDir_ = WithSlash(folder);
    MoveOutputs(outputDir_, old);
    ShowFreeSpace(outputDir_);
}

void PageModel::SameDir()
{
    const std::string old = OutputDirText();
    ReadCaretRecord();
    // The edits were saved just above, while they still referred to the old output folder.
    outputDir_ = InputDirText();
    MoveOutputs(outputDir_, old);
    ShowFreeSpace(outputDir_);
}

void PageModel::MoveOutputs(const std::string& newDir, const std::string& oldDir)
{
    controls_.SetText(desc_.layout.outputDirEdit, newDir);
    if (records_.empty()) return;
    // Items that are not selected move too, so a later selection does not bring back the old
    // folder.
    for (Names& r : records_) RebaseRecord(r, newDir, oldDir);
    if (current_ >= 0) ShowRecord(records_[static_cast<std::size_t>(current_)]);
}

void PageModel::RebaseRecord(Names& record, const std::string& newDir, const std::string& oldDir) const
{
    RebaseOutputNames(desc_.layout, record, newDir, oldDir);
}

void PageModel::ShowFreeSpace(const std::string& folder)
{
    // If the free space cannot be found, "0K" is shown. The division rounds down: 2047 bytes give
    // "1K".
    const std::uint64_t bytes = GetFreeDiskSpace(folder).value_or(0);
    controls_.SetText(desc_.freeSpaceLabel, std::to_string(bytes / 1024) + "K");
    std::string shown = folder;
    // The size check keeps the root folder "/" from becoming an empty text.
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    controls_.SetText(desc_.freeSpaceFolderLabel, std::string(BuiltInString(kStrFreeSpace)) + shown);
}

// ---------------------------------------------------------------- the list

void PageModel::SelectFileType(int entry)
{
    ControlValue& combo = controls_.At(desc_.fileTypeCombo);
    // Guards the index into the items; an entry out of range leaves both filter and list as they
    // are.
    if (entry < 0 || static_cast<std::size_t>(entry) >= combo.items.size()) return;
    combo.selected = entry;
    combo.text = combo.items[static_cast<std::size_t>(entry)];
    filterText_ = combo.text;
    FillFileList();
}

void PageModel::TypeFileType(const std::string& text)
{
    ControlValue& combo = controls_.At(desc_.fileTypeCombo);
    combo.selected = -1;
    combo.text = text;
    const std::string typed = Trim(text);
    // Refilling would discard edited names, so a text that differs in outer blanks alone must not
    // cause it.
    if (typed == filterText_) return;
    filterText_ = typed;
    FillFileList();
}

void PageModel::FillFileList()
{
    // records_ runs parallel to the list's items, and so does headers_ on pages with a header
    // button. They are cleared and filled together, or an index would mean different files.
    records_.clear();
    headers_.clear();
    ClearInputNames();
    ClearOutputNames();
    const FileProbe probe = ListingProbe(filterText_);
    const std::vector<std::string> patterns = FilterPatterns(filterText_);
    const std::string dir = WithSlash(InputDirText());

    ControlValue& list = controls_.At(desc_.list);
    list.items.clear();
    list.selection.clear();
    list.selected = -1;
    // With no folder chosen the list stays empty.
    if (!dir.empty()) {
        for (const std::string& name : ListFolder(dir, EntryKind::Files)) {
            const bool fits = std::any_of(patterns.begin(), patterns.end(),
                                          [&name](const std::string& p) { return MatchFileName(name, p); });
            // The probe comes second, so files whose names do not fit are not checked for content.
            if (fits && (probe == nullptr || probe((dir + name).c_str()) == 0)) list.items.push_back(name);
        }
    }

    firstValid_ = -1;
    // No item is current while the records are rebuilt, so edits shown for an old item cannot be
    // saved into a new one.
    current_ = -1;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        bool recognised = false;
        records_.push_back(DeriveItem(list.items[i], &recognised));
        if (desc_.headerButton != 0) headers_.push_back(NewItemHeader(dir + list.items[i]));
        // Keeps the first recognised item: if the second of three files is the first to be
        // recognised, firstValid_ is 1.
        if (recognised && firstValid_ < 0) firstValid_ = static_cast<int>(i);
    }
    if (records_.empty()) {
        DisableControls();
        return;
    }
    // Without a recognised file the caret goes to item 0, with the controls disabled.
    const int index = firstValid_ >= 0 ? firstValid_ : 0;
    if (firstValid_ < 0)
        DisableControls();
    else
        EnableControls();
    list.selected = index;
    // The caret may stand on an item with nothing to convert, but such an item is not selected.
    if (!HasNothingToConvert(records_[static_cast<std::size_t>(index)])) list.selection = {index};
    current_ = index;
    ShowRecord(records_[static_cast<std::size_t>(index)]);
}

// Reads the folder again without losing the user's work: names, header data and selection are
// saved by file name, the list is refilled, and what still exists is put back.
void PageModel::RefreshList()
{
    ReadCaretRecord();
    // A copy, because FillFileList clears this very control.
    const ControlValue old = controls_.Get(desc_.list);
    struct Kept {
        Names record;
        std::optional<dataObsNavMet> header;
        bool selected = false;
    };
    // Keyed by name, since positions shift when files come or go.
    std::map<std::string, Kept> kept;
    for (std::size_t i = 0; i < old.items.size() && i < records_.size(); ++i) {
        Kept& k = kept[old.items[i]];
        k.record = records_[i];
        if (i < headers_.size()) k.header = headers_[i];
        k.selected = std::find(old.selection.begin(), old.selection.end(), static_cast<int>(i)) != old.selection.end();
    }
    const bool hadCaret = old.selected >= 0 && static_cast<std::size_t>(old.selected) < old.items.size();
    const std::string caret = hadCaret ? old.items[static_cast<std::size_t>(old.selected)] : std::string();

    FillFileList();
    if (kept.empty()) return;
    ControlValue& list = controls_.At(desc_.list);
    std::vector<int> selection;
    int caretIndex = -1;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const auto it = kept.find(list.items[i]);
        // A file new to the folder keeps the record just derived for it.
        if (it == kept.end()) continue;
        records_[i] = it->second.record;
        if (i < headers_.size() && it->second.header) headers_[i] = *it->second.header;
        if (it->second.selected && !HasNothingToConvert(records_[i])) selection.push_back(static_cast<int>(i));
        if (hadCaret && list.items[i] == caret) caretIndex = static_cast<int>(i);
    }
    // If the caret's file is gone, the caret and selection set by FillFileList stand. With a, b, c
    // and the caret on b, removing a gives caret index 0.
    if (caretIndex >= 0) {
        list.selection = selection;
        list.selected = caretIndex;
        current_ = caretIndex;
    }
    // The edits still show the derived names; left so, the next ReadCaretRecord would save them
    // over the restored record.
    if (current_ >= 0) ShowRecord(records_[static_cast<std::size_t>(current_)]);
}

void PageModel::SelectItems(const std::vector<int>& selected, int caret)
{
    // A caret out of range rejects the whole call, so the old selection remains.
    if (caret < 0 || caret >= ItemCount()) return;
    ControlValue& list = controls_.At(desc_.list);
    // Items with nothing to convert never stay selected.
    list.selection.clear();
    for (int i : selected)
        if (i >= 0 && i < ItemCount() && !HasNothingToConvert(records_[static_cast<std::size_t>(i)]))
            list.selection.push_back(i);
    // Sorted and without duplicates: 3, 1, 3 becomes 1, 3, so no item enters a batch twice.
    std::sort(list.selection.begin(), list.selection.end());
    list.selection.erase(std::unique(list.selection.begin(), list.selection.end()), list.selection.end());
    list.selected = caret;
    // The edits already belong to this item, and showing its record again would overwrite unsaved
    // text.
    if (caret == current_) return;
    // The edits go only to the item they were shown for.
    ReadCaretRecord();
    ShowRecord(records_[static_cast<std::size_t>(caret)]);
    // Changed after the edits are saved, because ReadCaretRecord writes to the item current_
    // stands for.
    current_ = caret;
}

void PageModel::DoubleClick()
{
    const int caret = controls_.Get(desc_.list).selected;
    if (caret < 0 || caret >= ItemCount()) return;
    bool recognised = false;
    // Derives the names afresh and drops edits made to this item; its header data are not touched.
    Names fresh = DeriveItem(ItemName(caret), &recognised);
    current_ = caret;
    records_[static_cast<std::size_t>(caret)] = std::move(fresh);
    ShowRecord(records_[static_cast<std::size_t>(caret)]);
}

const std::string& PageModel::ItemName(int item) const
{
    // at() throws for an index outside the list, so callers check the range first.
    return controls_.Get(desc_.list).items.at(static_cast<std::size_t>(item));
}

void PageModel::ReadCaretRecord()
{
    // Does nothing while no item is shown, for instance with an empty list.
    if (current_ < 0 || current_ >= ItemCount()) return;
    ReadNamesFromPage(desc_.layout, controls_, records_[static_cast<std::size_t>(current_)]);
}

void PageModel::ShowRecord(const Names& names)
{
    ShowNamesInPage(desc_.layout, controls_, names);
}

void PageModel::ReplaceCaretRecord(const Names& names)
{
    // Goes by the list's caret; without a valid one the names are shown but stored in no record.
    const int caret = controls_.Get(desc_.list).selected;
    if (caret >= 0 && caret < ItemCount()) records_[static_cast<std::size_t>(caret)] = names;
    ShowRecord(names);
}

// ---------------------------------------------------------------- names

void PageModel::FocusEdit(int edit)
{
    // The trimmed text is kept both to detect a change on leaving and to restore the edit if the
    // new name is refused.
    if (ChecksTypedName(edit)) focusText_[edit] = Trim(controls_.GetText(edit));
}

void PageModel::LeaveEdit(int edit)
{
    if (!ChecksTypedName(edit)) return;
    const std::string before = focusText_[edit];
    // Names differing only in letter case are different files here, so a
    // changed case is checked like any other change.
    if (Trim(controls_.GetText(edit)) == before) return;
    // The page's hook receives the text untrimmed and does its own trimming where it needs to.
    if (!ApplyTypedName(edit, controls_.GetText(edit))) {
        Beep();
        controls_.SetText(edit, before);
    }
}

void PageModel::ChooseName(int button, const std::string& path)
{
    const NameField* field = desc_.FieldOfButton(button);
    if (field == nullptr) return;
    if (!ApplyChosenName(*field, path)) Beep();
}

std::string PageModel::ShownName(const std::string& path, NameRole role) const
{
    const std::string dir = role == NameRole::Input ? InputDirText() : OutputDirText();
    const std::string part = GetDirectoryPart(path);
    // A file in the role's own folder is shown by name alone: with "/data/", "/data/a.b" becomes
    // "a.b", while "/other/a.b" keeps its full path.
    return !part.empty() && !dir.empty() && part == WithSlash(dir) ? GetFileNamePart(path) : path;
}

int PageModel::EditOf(int field) const
{
    // The field must be a valid index, as nothing checks it here. A result of 0 means the field
    // has no edit.
    return desc_.layout.fields[static_cast<std::size_t>(field)].control;
}

std::string PageModel::EditText(int field) const
{
    return controls_.GetText(EditOf(field));
}

void PageModel::SetEditText(int field, const std::string& text)
{
    controls_.SetText(EditOf(field), text);
}

void PageModel::ClearInputNames()
{
    // Control 0 marks a field without an edit, such as the Kelo input taken from the list.
    for (const NameBinding& b : desc_.layout.fields)
        if (b.control != 0 && b.role == NameRole::Input) controls_.SetText(b.control, "");
}

void PageModel::ClearOutputNames()
{
    for (const NameBinding& b : desc_.layout.fields)
        if (b.control != 0 && b.role == NameRole::Output) controls_.SetText(b.control, "");
}

void PageModel::Beep() const
{
    // The callback is optional; without one the model is silent.
    if (beeper_) beeper_();
}

// ---------------------------------------------------------------- boxes and enabling

void PageModel::ClickBox(int box, bool checked)
{
    // The state is set before the hooks run, because they read the boxes to decide what to enable.
    controls_.Check(box, checked);
    for (int s = UseGps; s <= UseSbas; ++s) {
        if (desc_.useBoxes[static_cast<std::size_t>(s)] != box) continue;
        use_[s] = checked;
        OnUseBox(static_cast<UseSystem>(s), checked);
        return;
    }
    for (int c = 0; c < 6; ++c)
        if (Create(c).box == box) {
            OnCreateBox(c, checked);
            return;
        }
}

bool PageModel::AnySystemChecked() const
{
    return UseChecked(UseGps) || UseChecked(UseGlonass) || UseChecked(UseSbas);
}

void PageModel::EnableOutput(int create, bool on)
{
    controls_.Enable(Create(create).edit, on);
    controls_.Enable(Create(create).button, on);
}

void PageModel::EnableConvert()
{
    // A running batch blocks the button on pages limited to one batch at a time, and does not
    // matter on the others.
    controls_.Enable(desc_.convertButton, runningBatches_ == 0 || !OneBatchAtATime());
}

void PageModel::EnableInputs()
{
    for (const NameField& f : desc_.names) {
        if (f.role != NameRole::Input) continue;
        controls_.Enable(f.edit);
        controls_.Enable(f.button);
    }
    controls_.Enable(desc_.list);
    if (desc_.headerButton != 0) controls_.Enable(desc_.headerButton);
}

void PageModel::DisableControls()
{
    // Folder buttons, filter and boxes are left out, so the user can still move to a folder with
    // usable files.
    for (const NameField& f : desc_.names) {
        controls_.Enable(f.edit, false);
        controls_.Enable(f.button, false);
    }
    controls_.Enable(desc_.list, false);
    controls_.Enable(desc_.convertButton, false);
    if (desc_.headerButton != 0) controls_.Enable(desc_.headerButton, false);
}

// ---------------------------------------------------------------- header data

std::optional<dataObsNavMet> PageModel::HeaderForSheet() const
{
    if (headers_.empty() || current_ < 0 || static_cast<std::size_t>(current_) >= headers_.size()) return std::nullopt;
    return headers_[static_cast<std::size_t>(current_)];
}

void PageModel::ApplyHeaderToSelected(const dataObsNavMet& header)
{
    if (headers_.empty()) return;
    // Goes by the selection, not the caret; with nothing selected no header changes.
    for (int i : controls_.Get(desc_.list).selection)
        if (static_cast<std::size_t>(i) < headers_.size()) headers_[static_cast<std::size_t>(i)] = header;
}

const dataObsNavMet* PageModel::HeaderOf(int item) const
{
    if (item < 0 || static_cast<std::size_t>(item) >= headers_.size()) return nullptr;
    // Points into headers_, so the result must not be kept across a refill of the list.
    return &headers_[static_cast<std::size_t>(item)];
}

// ---------------------------------------------------------------- Convert

ConversionOptions PageModel::ReadOptions() const
{
    ConversionOptions o;
    o.overwriteMode = controls_.Get(desc_.overwriteCombo).selected;
    o.useGps = UseChecked(UseGps) ? 1 : 0;
    o.useGlonass = UseChecked(UseGlonass) ? 1 : 0;
    o.useSbas = UseChecked(UseSbas) ? 1 : 0;
    // These flags follow the order of the page's Create boxes; Convert translates them into job
    // order.
    for (std::size_t c = 0; c < 6; ++c) o.create[c] = Checked(desc_.createBoxes[c].box) ? 1 : 0;
    return o;
}

std::optional<PageBatch> PageModel::Convert()
{
    if ((runningBatches_ > 0 && OneBatchAtATime()) || !Allowed()) return std::nullopt;
    // Saves names still standing in the edits, so the batch uses what the user sees.
    ReadCaretRecord();

    PageBatch batch;
    batch.page = desc_.page;
    batch.statusOwnerKind = desc_.statusOwnerKind;
    batch.inputFormat = desc_.inputFormat;
    batch.outputFormat = desc_.outputFormat;
    const ControlValue& list = controls_.Get(desc_.list);
    batch.selection = list.selection;
    batch.caret = list.selected;
    batch.options = ReadOptions();
    // Reorders box flags into job positions. On the Kelo-to-Rinex page position 1, GPS navigation,
    // reads flag 2.
    for (std::size_t k = 0; k < 6; ++k)
        batch.create[k] = batch.options.create[static_cast<std::size_t>(desc_.createOfOutput[k])] != 0;
    batch.inputDir = InputDirText();
    batch.outputDir = OutputDirText();

    std::vector<int> indices = batch.selection;
    // With nothing selected, the caret item is converted.
    if (indices.empty() && batch.caret >= 0) indices.push_back(batch.caret);
    for (int i : indices) {
        if (i < 0 || i >= ItemCount()) continue;
        const Names& r = records_[static_cast<std::size_t>(i)];
        // Checked again here, since the caret item was not filtered by the selection rules and
        // edits may have emptied a record.
        if (HasNothingToConvert(r)) continue;
        PageBatchItem item;
        item.index = i;
        // A position without a field (-1) gets an empty name.
        const auto at = [&r](int field) { return field < 0 ? std::string() : TrimLeft(r[static_cast<std::size_t>(field)]); };
        for (std::size_t k = 0; k < 6; ++k) {
            item.in[k] = at(desc_.jobInputs[k]);
            item.out[k] = at(desc_.jobOutputs[k]);
        }
        // On pages without header data HeaderOf returns null and the item's header stays unset.
        if (const dataObsNavMet* h = HeaderOf(i)) item.header = *h;
        batch.items.push_back(std::move(item));
    }
    // Returning before the count and the button change means an empty request needs no
    // BatchFinished.
    if (batch.items.empty()) return std::nullopt;
    // Each batch returned must be matched by one BatchFinished, or a page limited to one batch
    // stays blocked.
    ++runningBatches_;
    controls_.Enable(desc_.convertButton, false);
    return batch;
}

void PageModel::BatchFinished()
{
    // A surplus call cannot bring the count below zero.
    if (runningBatches_ > 0) --runningBatches_;
    // Where parallel batches are allowed, the button returns with the first one to finish;
    // elsewhere the count must reach zero. Both also need Allowed().
    controls_.Enable(desc_.convertButton, Allowed() && (runningBatches_ == 0 || !OneBatchAtATime()));
}

} // namespace fmconv
