// The RINEX header-data sheet as a model: what its pages show, the antenna
// checks, editing a meteorological line, and what Save, Apply and Cancel
// hand back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "converter/core/header_sheet.h"
#include "converter/core/string_table.h"
#include "env_guard.h"

namespace converter_core_header_sheet_tests {

namespace {

using namespace fmconv;

enum : int {
    kStation = 1001, kObserver = 1003, kAgencyCreating = 1005, kComments = 1006, kNorth = 1016, kEast = 1017,
    kSlant = 1018, kRadius = 1019, kVertical = 1020, kAntennaType = 1021, kNavComments = 1024, kMetAgency = 1027,
};

// Seconds since 1970 of a civil UTC date, counted apart from the C library.
std::int64_t UtcSeconds(int y, int m, int d, int hh, int mm, int ss)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (era * 146097 + doe - 719468) * 86400 + hh * 3600 + mm * 60 + ss;
}

// A met line by its field widths: 13 blanks, date, 10, time, 8, pressure,
// 14, dry temperature, 15, humidity, 15, ZWET.
std::string Line(const std::string& date, const std::string& time, const std::string& values)
{
    return std::string(13, ' ') + date + std::string(10, ' ') + time + std::string(8, ' ') + values;
}

struct Sheet {
    int beeps = 0;
    HeaderSheet sheet;
    explicit Sheet(const dataObsNavMet& d = dataObsNavMet{}) : sheet(d, BuiltInString(kStrMetLine))
    {
        sheet.SetBeeper([this] { ++beeps; });
    }
    // The user types into an edit of a page.
    void Type(SheetPage page, int id, const std::string& text)
    {
        sheet.Page(page).SetText(id, text);
        sheet.Changed();
    }
};

TEST(ConverterHeaderSheet, OpensWithTheItemsDataInItsFormats)
{
    EnvGuard tz("TZ", "Europe/Berlin");
    dataObsNavMet d;
    d.obs.allOptionalHeaders = 0;
    d.obs.stationName = "ESBC";
    d.obs.comments = std::string(70, 'c'); // longer than the edit takes
    d.obs.deltaVertical = 1.5f;
    d.obs.offsetEast = 2.25f;
    d.obs.offsetNorth = -3.0f;
    d.obs.slantDistance = 12.3456f;
    d.nav.comments = "broadcast";
    d.nav.agencyCreating = "SDFE";
    d.met.agencyCreating = "MET";
    d.met.records = {dataMetCurrent(1167604200), dataMetCurrent(1183284000)}; // 22:30 UTC and 10:00 UTC
    d.met.records[1].pressure = 990.45f;
    d.met.records[1].zwet = -12.5f;
    Sheet s(d);

    const ControlState& obs = s.sheet.Page(SheetPage::Obs);
    EXPECT_FALSE(obs.IsChecked(kSheetAllOptionalHeaders));
    EXPECT_EQ(obs.GetText(kStation), "ESBC");
    EXPECT_EQ(obs.GetText(kComments), std::string(60, 'c'));
    // Delta vertical, radius and slant "%8.4f"; east and north "%9.4f".
    EXPECT_EQ(obs.GetText(kVertical), "  1.5000");
    EXPECT_EQ(obs.GetText(kRadius), "  0.0000");
    EXPECT_EQ(obs.GetText(kSlant), " 12.3456");
    EXPECT_EQ(obs.GetText(kEast), "   2.2500");
    EXPECT_EQ(obs.GetText(kNorth), "  -3.0000");
    EXPECT_EQ(s.sheet.Page(SheetPage::Nav).GetText(kNavComments), "broadcast");
    EXPECT_EQ(s.sheet.Page(SheetPage::Nav).GetText(kAgencyCreating), "SDFE");

    const ControlState& met = s.sheet.Page(SheetPage::Met);
    EXPECT_EQ(met.GetText(kMetAgency), "MET");
    const ControlValue& list = met.Get(kSheetMetList);
    const std::string tail1 = "1010.0" + std::string(14, ' ') + " 20.0" + std::string(15, ' ') + " 50.0" +
                              std::string(15, ' ') + "  0.0";
    const std::string tail2 = " 990.5" + std::string(14, ' ') + " 20.0" + std::string(15, ' ') + " 50.0" +
                              std::string(15, ' ') + "-12.5";
    EXPECT_EQ(list.items, (std::vector<std::string>{Line("2006:12:31", "23:30:00", tail1),
                                                    Line("2007:07:01", "12:00:00", tail2)}));
    EXPECT_EQ(list.selected, 0);
    EXPECT_FALSE(met.IsEnabled(kSheetMetAdd));
    EXPECT_FALSE(met.IsEnabled(kSheetMetDelete));
    EXPECT_TRUE(met.IsEnabled(kSheetMetEdit));
    EXPECT_FALSE(s.sheet.ApplyEnabled());
}

TEST(ConverterHeaderSheet, AntennaNumbersAreClampedWithABeep)
{
    struct Case {
        int edit;
        const char* typed;
        const char* shown;
        bool beep;
    };
    const Case cases[] = {
        {kNorth, "2000", "1000.0000", true},    // "%8.4f" after a correction
        {kNorth, "-100", "-100", false},        // bounds belong to the range
        {kNorth, "-100.5", "-100.0000", true},
        {kEast, "-150", "-100.0000", true},     // "%9.4f"
        {kEast, "1000", "1000", false},
        {kVertical, "-11", "-10.0000", true},
        {kVertical, "100.01", "100.0000", true},
        {kRadius, "50", "50", false},
        {kRadius, "-10.5", "-10.0000", true},
        {kSlant, "1e4", "1000.0000", true},
        {kSlant, "abc", "abc", false},          // no number: left for Save, which reads 0
    };
    for (const Case& c : cases) {
        Sheet s;
        s.Type(SheetPage::Obs, c.edit, c.typed);
        s.sheet.LeaveAntennaEdit(c.edit);
        EXPECT_EQ(s.sheet.Page(SheetPage::Obs).GetText(c.edit), c.shown) << c.edit << " " << c.typed;
        EXPECT_EQ(s.beeps, c.beep ? 1 : 0) << c.edit << " " << c.typed;
    }
    // Other edits have no such check.
    Sheet s;
    s.Type(SheetPage::Obs, kAntennaType, "5000");
    s.sheet.LeaveAntennaEdit(kAntennaType);
    EXPECT_EQ(s.sheet.Page(SheetPage::Obs).GetText(kAntennaType), "5000");
    EXPECT_EQ(s.beeps, 0);
}

TEST(ConverterHeaderSheet, SaveApplyAndCancel)
{
    {   // Save takes every page as it stands; numbers that are no numbers read 0.
        dataObsNavMet d;
        d.obs.radius = 4.0f;
        d.obs.receiverSerial = "3047937";
        Sheet s(d);
        s.Type(SheetPage::Obs, kObserver, "OBSERVER A");
        s.Type(SheetPage::Obs, kRadius, "x1");
        s.Type(SheetPage::Obs, kNorth, " 1.25");
        s.Type(SheetPage::Nav, kNavComments, "nav note");
        s.Type(SheetPage::Met, kStation, "MET SITE");
        s.sheet.Page(SheetPage::Obs).Check(kSheetAllOptionalHeaders, false);
        s.sheet.Save();
        const auto r = s.sheet.Result();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->obs.observer, "OBSERVER A");
        EXPECT_EQ(r->obs.receiverSerial, "3047937");
        EXPECT_EQ(r->obs.radius, 0.0f);
        EXPECT_EQ(r->obs.offsetNorth, 1.25f);
        EXPECT_EQ(r->obs.allOptionalHeaders, 0);
        EXPECT_EQ(r->nav.comments, "nav note");
        EXPECT_EQ(r->met.stationName, "MET SITE");
        ASSERT_EQ(r->met.records.size(), 1u);
        EXPECT_EQ(r->met.records[0].time, d.met.records[0].time);
    }
    {   // Cancel without Apply: nothing is taken.
        Sheet s;
        s.Type(SheetPage::Obs, kObserver, "NOT TAKEN");
        s.sheet.Cancel();
        EXPECT_FALSE(s.sheet.Result().has_value());
    }
    {   // Apply, more changes, Cancel: what Apply read is taken.
        Sheet s;
        s.Type(SheetPage::Obs, kObserver, "APPLIED");
        EXPECT_TRUE(s.sheet.ApplyEnabled());
        s.sheet.Apply();
        EXPECT_FALSE(s.sheet.ApplyEnabled());
        EXPECT_TRUE(s.sheet.Applied());
        s.Type(SheetPage::Obs, kObserver, "LATER");
        s.Type(SheetPage::Nav, kNavComments, "LATER");
        EXPECT_TRUE(s.sheet.ApplyEnabled());
        s.sheet.Cancel();
        const auto r = s.sheet.Result();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->obs.observer, "APPLIED");
        EXPECT_EQ(r->nav.comments, "");
    }
    {   // Apply then Save: Save reads again.
        Sheet s;
        s.Type(SheetPage::Obs, kObserver, "FIRST");
        s.sheet.Apply();
        s.Type(SheetPage::Obs, kObserver, "SECOND");
        s.sheet.Save();
        ASSERT_TRUE(s.sheet.Result().has_value());
        EXPECT_EQ(s.sheet.Result()->obs.observer, "SECOND");
    }
}

TEST(ConverterHeaderSheet, MetLineEditedAndStoredInLocalTime)
{
    EnvGuard tz("TZ", "Europe/Berlin");
    dataObsNavMet d;
    d.met.records = {dataMetCurrent(1167604200), dataMetCurrent(1167604200)};
    Sheet s(d);
    s.sheet.SelectMetLine(1);
    const auto f = s.sheet.SelectedMetFields();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ((std::array<int, 6>{f->year, f->month, f->day, f->hour, f->minute, f->second}),
              (std::array<int, 6>{2006, 12, 31, 23, 30, 0}));
    EXPECT_FLOAT_EQ(f->pressure, 1010.0f);

    // Summer time: 12:00 in Berlin is 10:00 UTC.
    MetFields edited{2007, 7, 1, 12, 0, 0, 990.5f, -5.0f, 80.0f, 12.0f};
    EXPECT_TRUE(s.sheet.ReplaceSelectedMet(edited));
    EXPECT_TRUE(s.sheet.ApplyEnabled());
    // A date past what the 32-bit time holds is refused.
    MetFields late = edited;
    late.year = 2038;
    late.month = 2;
    EXPECT_FALSE(s.sheet.ReplaceSelectedMet(late));
    EXPECT_EQ(s.beeps, 1);

    s.sheet.Save();
    const auto r = s.sheet.Result();
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->met.records.size(), 2u);
    EXPECT_EQ(r->met.records[0].time, UtcSeconds(2006, 12, 31, 22, 30, 0));
    EXPECT_EQ(r->met.records[1].time, UtcSeconds(2007, 7, 1, 10, 0, 0));
    EXPECT_FLOAT_EQ(r->met.records[1].pressure, 990.5f);
    EXPECT_FLOAT_EQ(r->met.records[1].dryTemperature, -5.0f);
    EXPECT_FLOAT_EQ(r->met.records[1].relativeHumidity, 80.0f);
    EXPECT_FLOAT_EQ(r->met.records[1].zwet, 12.0f);
}

} // namespace

namespace {

// Each value of a met line starts in the column of its heading as the header
// shows on screen: date 9, time 25, pressure 39, dry temperature 56,
// humidity 69, ZWET 85 (counted on the header text by hand).
TEST(ConverterHeaderSheet, MetValuesSitUnderTheirHeadings)
{
    const auto at = [](std::initializer_list<std::pair<std::size_t, const char*>> values) {
        std::string s;
        for (const auto& [column, text] : values) s += std::string(column - s.size(), ' ') + text;
        return s;
    };
    struct Case {
        std::string line;
        std::string shown;
    };
    const Case cases[] = {
        {Line("2006:12:31", "23:30: 0", "1010.0" + std::string(14, ' ') + " 20.0" + std::string(15, ' ') + " 50.0" +
                                             std::string(15, ' ') + "  0.0"),
         at({{9, "2006:12:31"}, {25, "23:30: 0"}, {39, "1010.0"}, {56, "20.0"}, {69, "50.0"}, {85, "0.0"}})},
        {Line("2007: 7: 1", " 9: 5: 3", " 990.5" + std::string(14, ' ') + " -5.2" + std::string(15, ' ') + "100.0" +
                                             std::string(15, ' ') + "-12.5"),
         at({{9, "2007: 7: 1"}, {25, "9: 5: 3"}, {39, "990.5"}, {56, "-5.2"}, {69, "100.0"}, {85, "-12.5"}})},
        // A pressure wider than its place still leaves two blanks.
        {"  1999:1:1  0:0:0  123456789012345678.0  1.0  2.0  3.0",
         at({{9, "1999:1:1"}, {25, "0:0:0"}, {39, "123456789012345678.0"}, {61, "1.0"}, {69, "2.0"}, {85, "3.0"}})},
    };
    for (const Case& c : cases) EXPECT_EQ(MetDisplayLine(c.line, MetColumnHeader()), c.shown) << c.line;
    // The line as stored keeps the program's own format.
    EXPECT_NE(MetDisplayLine(cases[0].line, MetColumnHeader()), cases[0].line);
}

} // namespace

}  // namespace converter_core_header_sheet_tests
