/*
 * Checks the header data of a new item and the text form of a meteorological record. A record goes
 * through FormatMetLine to a line in local time, through ParseMetLine to MetFields, and through
 * MetRecordFromFields back to a record; the last two can refuse their input. Since the time zone
 * decides the clock text, the tests that convert times set TZ first.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "converter/core/header_data.h"
#include "converter/core/string_table.h"
#include "env_guard.h"

namespace converter_core_header_data_tests {

namespace {

using namespace fmconv;

const char* MetFormat()
{
    return BuiltInString(kStrMetLine);
}

// The line written out by its field widths: 13 blanks, date, 10 blanks, time,
// 8 blanks, pressure, 14, dry temperature, 15, humidity, 15, ZWET.
std::string Line(const std::string& date, const std::string& time, const std::string& p, const std::string& t,
                 const std::string& h, const std::string& z)
{
    // Built by hand instead of from the format string, so a wrong width there shows up. The values
    // come in already padded, as in " 990.5".
    return std::string(13, ' ') + date + std::string(10, ' ') + time + std::string(8, ' ') + p + std::string(14, ' ') +
           t + std::string(15, ' ') + h + std::string(15, ' ') + z;
}

TEST(ConverterHeaderData, NewItemDefaults)
{
    // A new record takes the current time, so the clock is read on both sides and the time must
    // lie between.
    const std::time_t before = std::time(nullptr);
    const dataObsNavMet d;
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(d.obs.allOptionalHeaders, 1);
    EXPECT_TRUE(d.obs.stationName.empty() && d.obs.antennaType.empty() && d.nav.comments.empty() &&
                d.met.agencyCreating.empty());
    EXPECT_EQ(d.obs.offsetNorth, 0.0f);
    ASSERT_EQ(d.met.records.size(), 1u);
    const dataMetCurrent& r = d.met.records[0];
    EXPECT_EQ(r.pressure, 1010.0f);
    EXPECT_EQ(r.dryTemperature, 20.0f);
    EXPECT_EQ(r.relativeHumidity, 50.0f);
    EXPECT_EQ(r.zwet, 0.0f);
    EXPECT_GE(r.time, before);
    EXPECT_LE(r.time, after);
}

TEST(ConverterHeaderData, MetLineRoundTripInLocalTime)
{
    EnvGuard tz("TZ", "Europe/Berlin");
    struct Case {
        std::int32_t time; // seconds since 1970, from an outside calendar
        const char* date;
        const char* clock;
    };
    const Case cases[] = {
        {1167604200, "2006:12:31", "23:30:00"}, // 22:30 UTC, winter time
        {1183284000, "2007:07:01", "12:00:00"}, // 10:00 UTC, summer time
    };
    for (const auto& c : cases) {
        dataMetCurrent r(c.time);
        r.pressure = 990.45f;
        r.dryTemperature = -5.25f;
        r.relativeHumidity = 100.0f;
        r.zwet = 12.5f;
        const auto line = FormatMetLine(r, MetFormat());
        ASSERT_TRUE(line.has_value());
        // 990.45f is stored slightly above 990.45 and rounds up to 990.5; -5.25 is exact, a tie
        // that goes to the even digit, -5.2.
        EXPECT_EQ(*line, Line(c.date, c.clock, " 990.5", " -5.2", "100.0", " 12.5"));
        const auto fields = ParseMetLine(*line);
        ASSERT_TRUE(fields.has_value());
        const auto back = MetRecordFromFields(*fields);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->time, c.time) << c.date;
        // What comes back is the rounded text, not the 990.45 put in.
        EXPECT_FLOAT_EQ(back->pressure, 990.5f);
        EXPECT_FLOAT_EQ(back->dryTemperature, -5.2f);
        EXPECT_FLOAT_EQ(back->zwet, 12.5f);
    }
}

TEST(ConverterHeaderData, MetLinesThatCannotBeKept)
{
    EnvGuard tz("TZ", "UTC");
    EXPECT_FALSE(ParseMetLine("2006:12:31 23:30"));
    EXPECT_FALSE(ParseMetLine("2006:12:31 23:30:00 1010.0 20.0 50.0 abc"));
    EXPECT_FALSE(ParseMetLine(""));
    // Single blanks are enough, so parsing does not depend on the column widths. In UTC this
    // moment is 2^31 - 1, the last second a signed 32-bit time holds.
    const auto ok = ParseMetLine("2038:01:19 03:14:07 1 2 3 4");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(MetRecordFromFields(*ok)->time, 2147483647);
    MetFields late = *ok;
    late.second = 8; // one second past what the 32-bit time holds
    EXPECT_FALSE(MetRecordFromFields(late));
    late.year = 2070;
    EXPECT_FALSE(MetRecordFromFields(late));
}

} // namespace

}  // namespace converter_core_header_data_tests
