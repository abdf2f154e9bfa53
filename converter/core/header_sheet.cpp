/*
 * Runs the header data sheet as a model of three pages of control states, without drawing anything
 * itself. The constructor copies the data and Show spreads it over the controls; from then on
 * edits live in the controls alone until Apply or Save has ReadControls collect them. Apply leaves
 * the sheet open, while Save and Cancel end it and further calls to the three do nothing. Result
 * then hands out the collected data or nothing. Tables tie edits to dataObs members, so showing
 * and reading cover the same fields.
 */
#include "converter/core/header_sheet.h"

#include "converter/core/text.h"

#include <utility>
#include <vector>

namespace fmconv {

namespace {

// Obs page edits.
enum : int {
    kStationName = 1001, kStationNumber = 1002, kObserver = 1003, kAgencyObserving = 1004, kAgencyCreating = 1005,
    kComments = 1006, kReceiverSerial = 1008, kOffsetNorth = 1016, kOffsetEast = 1017, kSlantDistance = 1018,
    kRadius = 1019, kDeltaVertical = 1020, kAntennaType = 1021, kAntennaSerial = 1022,
};
// Nav and Met page edits (the Nav agency and the Met name and comments use
// the Obs ids on their own pages).
enum : int { kNavComments = 1024, kMetAgency = 1027 };

// The last number of a row is the character limit that Show applies to the edit.
constexpr SheetEdit kObsEdits[] = {
    {1130, kStationName, "Stat&ion Name :", 60},
    {1131, kStationNumber, "Station &Number :", 20},
    {1142, kObserver, "&Observer :", 20},
    {1132, kAgencyObserving, "&AGENCY [Observing] :", 40},
    {1133, kAgencyCreating, "A&GENCY [Creating Current File] :", 20},
    {1134, kComments, "Co&mments  :", 60},
    {1135, kReceiverSerial, "Receiver S&erial #:", 20},
    {1136, kOffsetNorth, "O&ffsets north (m) :", 9},
    {1137, kOffsetEast, "Offsets &East   (m) :", 9},
    {1143, kDeltaVertical, "Delta &Vertical   (m) :", 9},
    {1138, kRadius, "Radi&us  (m) :", 9},
    {1139, kSlantDistance, "Slant &Distance (m) :", 9},
    {1140, kAntennaType, "&Type :", 20},
    {1141, kAntennaSerial, "Seria&l # :", 20},
};

constexpr SheetEdit kNavEdits[] = {
    {1144, kAgencyCreating, "&Agency [Creating Current File]  :", 20},
    {1145, kNavComments, "Co&mments :", 60},
};

constexpr SheetEdit kMetEdits[] = {
    {1146, kStationName, "&Station Name :", 60},
    {1032, kMetAgency, "A&gency  [Creating Current File] :", 20},
    {1033, kComments, "&Comments :", 60},
};

// The antenna numbers: where each lives, the range it may take and how it
// is written when the sheet opens and after a correction.
struct AntennaNumber {
    int edit;
    // A pointer to member lets one table serve both Show, which reads from data_, and
    // ReadControls, which writes to a fresh dataObs.
    float dataObs::*value;
    float low, high;
    int openWidth, fixWidth;
};

// The bounds suit the 9-character limit of these edits: with four decimals, 1000.0000 and
// -100.0000 both take exactly nine characters.
constexpr AntennaNumber kAntenna[] = {
    {kDeltaVertical, &dataObs::deltaVertical, -10.0f, 100.0f, 8, 8},
    {kOffsetEast, &dataObs::offsetEast, -100.0f, 1000.0f, 9, 9},
    {kOffsetNorth, &dataObs::offsetNorth, -100.0f, 1000.0f, 9, 8},
    {kRadius, &dataObs::radius, -10.0f, 100.0f, 8, 8},
    {kSlantDistance, &dataObs::slantDistance, -100.0f, 1000.0f, 8, 8},
};

struct ObsText {
    int edit;
    std::string dataObs::*value;
};

constexpr ObsText kObsTexts[] = {
    {kStationName, &dataObs::stationName},       {kStationNumber, &dataObs::stationNumber},
    {kObserver, &dataObs::observer},             {kAgencyObserving, &dataObs::agencyObserving},
    {kAgencyCreating, &dataObs::agencyCreating}, {kComments, &dataObs::comments},
    {kReceiverSerial, &dataObs::receiverSerial}, {kAntennaType, &dataObs::antennaType},
    {kAntennaSerial, &dataObs::antennaSerial},
};

// A text as an edit limited to limit characters would take it.
std::string Limited(const std::string& text, int limit)
{
    // The lead byte gives the length of each UTF-8 character, so the limit counts characters and
    // not bytes. For "Grüße" and a limit of 3, the loop adds 1, 1 and 2 and cuts after 4 bytes,
    // behind the "ü".
    std::size_t bytes = 0;
    int chars = 0;
    while (bytes < text.size() && chars < limit) {
        const unsigned char c = static_cast<unsigned char>(text[bytes]);
        bytes += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    return std::string(CutUtf8(text, bytes));
}

} // namespace

std::span<const SheetEdit> SheetEdits(SheetPage page)
{
    switch (page) {
    case SheetPage::Obs: return kObsEdits;
    case SheetPage::Nav: return kNavEdits;
    default: return kMetEdits;
    }
}

const char* MetColumnHeader()
{
    // The runs of blanks matter: MetDisplayLine splits its header at two or more blanks and takes
    // the columns from where the headings start.
    return "         Da&te ( Y-M-D)   Time (UTC)    Pressure(mbs)    Dry Temp     Rel. Hum(%)     ZWET(mm)";
}

namespace {

// The parts of a text between runs of two or more blanks, with the column
// each starts in; a single blank stays inside its part ("2007: 7: 1").
std::vector<std::pair<std::size_t, std::string>> BlankSeparatedParts(const std::string& text)
{
    std::vector<std::pair<std::size_t, std::string>> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        // Trailing blanks make no part of their own.
        if (i == text.size()) break;
        // The part runs up to a blank that is followed by another blank or by the end. "a b  c"
        // gives "a b" at column 0 and "c" at column 5.
        const std::size_t start = i;
        while (i < text.size() && !(text[i] == ' ' && (i + 1 == text.size() || text[i + 1] == ' '))) ++i;
        parts.emplace_back(start, text.substr(start, i - start));
    }
    return parts;
}

// A label's text as it is shown: "&x" marks x, "&&" shows one "&".
std::string ShownLabel(const std::string& label)
{
    std::string shown;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // Skipping the mark and then copying the next character handles both "&x" and "&&". A
        // single "&" at the very end has nothing to mark and is kept.
        if (label[i] == '&' && i + 1 < label.size()) ++i;
        shown += label[i];
    }
    return shown;
}

} // namespace

// Lines up the values of a met line under the headings, the first value under the first heading
// and so on. The result is for display; the list keeps the original line, which is what gets
// parsed.
std::string MetDisplayLine(const std::string& line, const std::string& header)
{
    const auto headings = BlankSeparatedParts(ShownLabel(header));
    std::string shown;
    std::size_t k = 0;
    for (const auto& part : BlankSeparatedParts(line)) {
        const std::string& value = part.second;
        // Values beyond the last heading want column 0, so they simply follow with the minimum
        // gap.
        const std::size_t want = k < headings.size() ? headings[k].first : 0;
        const std::size_t gap = shown.empty() ? 0 : 2;
        // With headings at columns 9 and 25, a first value of ten characters ends at 19 and six
        // blanks bring the second to 25. Had it ended at 24, two blanks would put the second at
        // 26, so neighbours stay apart even when a value is too wide.
        shown.append(want > shown.size() + gap ? want - shown.size() : gap, ' ');
        shown += value;
        ++k;
    }
    return shown;
}

HeaderSheet::HeaderSheet(const dataObsNavMet& data, std::string metLineFormat)
    : data_(data), metLineFormat_(std::move(metLineFormat))
{
    Show();
}

// Fills the controls from data_. The limits are applied last, to what the edits then hold, so a
// stored text longer than its edit is already shortened here and comes back short from
// ReadControls even when nobody touched it.
void HeaderSheet::Show()
{
    ControlState& obs = Page(SheetPage::Obs);
    obs.Check(kSheetAllOptionalHeaders, data_.obs.allOptionalHeaders != 0);
    for (const ObsText& t : kObsTexts) obs.SetText(t.edit, data_.obs.*t.value);
    for (const AntennaNumber& a : kAntenna) obs.SetText(a.edit, FormatFixed(data_.obs.*a.value, a.openWidth, 4));

    ControlState& nav = Page(SheetPage::Nav);
    nav.SetText(kNavComments, data_.nav.comments);
    nav.SetText(kAgencyCreating, data_.nav.agencyCreating);

    ControlState& met = Page(SheetPage::Met);
    met.SetText(kStationName, data_.met.stationName);
    met.SetText(kComments, data_.met.comments);
    met.SetText(kMetAgency, data_.met.agencyCreating);
    ControlValue& list = met.At(kSheetMetList);
    list.items.clear();
    // A record whose time cannot be shown keeps an empty line and is kept
    // as it is when the page is read back.
    for (const dataMetCurrent& r : data_.met.records)
        list.items.push_back(FormatMetLine(r, metLineFormat_).value_or(""));
    // -1 stands for no selection, which SelectedMetFields and ReplaceSelectedMet test for.
    list.selected = list.items.empty() ? -1 : 0;
    // The list keeps the records it was opened with.
    for (const int id : {kSheetMetAdd, kSheetMetDelete}) met.Enable(id, false);

    // Each edit takes only as many characters as it holds.
    for (const SheetPage p : {SheetPage::Obs, SheetPage::Nav, SheetPage::Met})
        for (const SheetEdit& e : SheetEdits(p)) Page(p).SetText(e.edit, Limited(Page(p).GetText(e.edit), e.limit));
}

// Pulls a number outside its range to the nearer bound when the edit is left: 150 in the radius
// edit becomes 100. It changes only the control; data_ follows with the next ReadControls, which
// does no range check of its own.
void HeaderSheet::LeaveAntennaEdit(int edit)
{
    ControlState& obs = Page(SheetPage::Obs);
    for (const AntennaNumber& a : kAntenna) {
        if (a.edit != edit) continue;
        // Text that is no number is left for Save, which reads it as 0.
        const std::optional<float> v = ScanFloat(obs.GetText(edit));
        // The bounds themselves are allowed, and a number within them keeps the text as typed.
        if (!v || (*v >= a.low && *v <= a.high)) return;
        obs.SetText(edit, FormatFixed(*v < a.low ? a.low : a.high, a.fixWidth, 4));
        Beep();
        return;
    }
}

void HeaderSheet::SelectMetLine(int index)
{
    ControlValue& list = Page(SheetPage::Met).At(kSheetMetList);
    // An index outside the list leaves the current selection as it was.
    if (index >= 0 && static_cast<std::size_t>(index) < list.items.size()) list.selected = index;
}

std::optional<MetFields> HeaderSheet::SelectedMetFields() const
{
    const ControlValue& list = Page(SheetPage::Met).Get(kSheetMetList);
    if (list.selected < 0 || static_cast<std::size_t>(list.selected) >= list.items.size()) return std::nullopt;
    // The values come from the line's text, so a replaced line is seen at once, and an empty line
    // gives nothing.
    return ParseMetLine(list.items[static_cast<std::size_t>(list.selected)]);
}

// Rewrites the selected line from edited values. The values go through a record and back to text,
// and if either step fails the list stays unchanged and the sheet beeps. Without a selection it
// returns false silently.
bool HeaderSheet::ReplaceSelectedMet(const MetFields& fields)
{
    ControlValue& list = Page(SheetPage::Met).At(kSheetMetList);
    if (list.selected < 0 || static_cast<std::size_t>(list.selected) >= list.items.size()) return false;
    const std::optional<dataMetCurrent> record = MetRecordFromFields(fields);
    const std::optional<std::string> line = record ? FormatMetLine(*record, metLineFormat_) : std::nullopt;
    if (!line) {
        Beep();
        return false;
    }
    // The line shows what is stored (a time local clocks skip moves on).
    list.items[static_cast<std::size_t>(list.selected)] = *line;
    // Only the line has changed so far; the record in data_ follows on Apply or Save.
    modified_ = true;
    return true;
}

// Collects all three pages into data_. Every field of dataObs is filled from a control, so a field
// added there needs an entry in the tables as well, or it falls back to its default here.
void HeaderSheet::ReadControls()
{
    const ControlState& obs = Page(SheetPage::Obs);
    dataObs o;
    o.allOptionalHeaders = obs.IsChecked(kSheetAllOptionalHeaders) ? 1 : 0;
    for (const ObsText& t : kObsTexts) o.*t.value = obs.GetText(t.edit);
    // An edit without a readable number counts as 0.
    for (const AntennaNumber& a : kAntenna) o.*a.value = ScanFloat(obs.GetText(a.edit)).value_or(0.0f);
    data_.obs = o;

    const ControlState& nav = Page(SheetPage::Nav);
    data_.nav.comments = nav.GetText(kNavComments);
    data_.nav.agencyCreating = nav.GetText(kAgencyCreating);

    const ControlState& met = Page(SheetPage::Met);
    data_.met.stationName = met.GetText(kStationName);
    data_.met.comments = met.GetText(kComments);
    data_.met.agencyCreating = met.GetText(kMetAgency);
    const std::vector<std::string>& lines = met.Get(kSheetMetList).items;
    // The new records are built aside because the loop still needs the old ones as a fallback.
    std::vector<dataMetCurrent> records;
    // Line i belongs to record i. Show makes one line per record and replacing keeps the count, so
    // the index finds the right old record when a line does not parse or its time does not fit.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<MetFields> f = ParseMetLine(lines[i]);
        const std::optional<dataMetCurrent> r = f ? MetRecordFromFields(*f) : std::nullopt;
        if (r)
            records.push_back(*r);
        else if (i < data_.met.records.size())
            records.push_back(data_.met.records[i]);
    }
    data_.met.records = std::move(records);
}

void HeaderSheet::Apply()
{
    if (end_ != End::Open) return;
    ReadControls();
    // This lets Result return the applied data even if the sheet is cancelled afterwards.
    applied_ = true;
    modified_ = false;
}

void HeaderSheet::Save()
{
    if (end_ != End::Open) return;
    ReadControls();
    end_ = End::Saved;
}

void HeaderSheet::Cancel()
{
    // Cancelling after Save changes nothing. Edits made since the last Apply were not read into
    // data_ and are dropped.
    if (end_ == End::Open) end_ = End::Cancelled;
}

std::optional<dataObsNavMet> HeaderSheet::Result() const
{
    // While the sheet is open there is no result, even after Apply. A cancel without an earlier
    // Apply gives none either, so the caller keeps its own data.
    if (end_ == End::Saved || (end_ == End::Cancelled && applied_)) return data_;
    return std::nullopt;
}

void HeaderSheet::Beep() const
{
    // The callback is optional, and calling an empty std::function would throw.
    if (beeper_) beeper_();
}

} // namespace fmconv
