/*
 * Checks the in-memory observation records: values within a satellite, satellites within an epoch,
 * the file header with its two forms of observation type list, and the site name and antenna
 * height helpers. Values and satellites sit in fixed arrays with a count beside them, so many
 * checks concern lookups that return pointers into those arrays, refusal when they are full, and
 * counts outside the valid range. Records are filled through the Add calls, which hand out the
 * next entry, and emptied through Clear. The header tests fill one type list by hand and let
 * BuildSystemObsTypes derive the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "nep/format_file.h"
#include "nep/obs_records.h"
#include "records/site.h"

namespace records_obs_records_tests {

namespace {

// Entries keep the order of codes, so the code at position i ends up in obs[i]; the lookup test
// relies on this. EXPECT is used because ASSERT returns without a value and would not compile in a
// function that returns SatObs.
SatObs MakeSat(const std::vector<std::string>& codes)
{
    SatObs s;
    for (const std::string& c : codes) {
        ObsValue* v = s.AddObs(c.c_str());
        EXPECT_NE(v, nullptr);
    }
    return s;
}

} // namespace

// Each group has its own ranking of codes. The rows put C before blank in group 0, P before W and
// Y in group 1, and S before L and X in group 3. Several rows list the preferred code last, so
// taking the first match would fail. Groups -1 and 4 lie outside the range and find nothing.
TEST(SatObs, GroupLookupFollowsPreferenceNotListOrder)
{
    struct Case {
        std::vector<std::string> codes;   // in the satellite's order
        int group;
        const char* expected;             // null: no entry
    };
    const Case cases[] = {
        {{"1 ", "1C"}, 0, "1C"},
        {{"1C", "1 "}, 0, "1C"},
        {{"1 ", "2P"}, 0, "1 "},
        {{"1W", "1Y", "1P"}, 1, "1P"},
        {{"1M", "1N"}, 1, "1N"},
        {{"2W", "2P"}, 2, "2P"},
        {{"2P", "2W"}, 2, "2P"},
        {{"2D", "2 "}, 2, "2 "},
        {{"2D", "2M", "2Y"}, 2, "2Y"},
        {{"2D", "1C"}, 2, "2D"},
        {{"2X", "2L", "2S"}, 3, "2S"},
        {{"2X"}, 3, "2X"},
        {{"1C", "2P"}, 3, nullptr},
        {{"1C", "2P"}, -1, nullptr},
        {{"1C", "2P"}, 4, nullptr},
        {{}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("group " + std::to_string(c.group) + ", first code " + (c.codes.empty() ? "-" : c.codes[0]));
        SatObs s = MakeSat(c.codes);
        const ObsValue* v = s.FindGroupObs(c.group);
        EXPECT_EQ(s.FindPreferredObs(c.group), v);
        if (c.expected == nullptr) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(v->code, 2), c.expected);
        // The entry itself, not a copy: its index is the one the code was added at.
        size_t index = 0;
        while (index < c.codes.size() && c.codes[index] != c.expected) ++index;
        // Comparing addresses proves the caller can change the stored entry through the result. If
        // the code were missing from the list, index would equal its size and the comparison would
        // fail.
        EXPECT_EQ(v, &s.obs[index]);
    }
}

TEST(SatObs, LookupSeesOnlyUsedEntriesAndSurvivesDamagedCounts)
{
    SatObs s = MakeSat({"1C", "2W"});
    // The code is written straight into the array without raising obsCount. 2P ranks above 2W, so
    // the lookup would return it if it read past the count.
    s.obs[2].code[0] = '2';
    s.obs[2].code[1] = 'P';   // beyond obsCount: not an entry
    EXPECT_EQ(std::string(s.FindGroupObs(kGroupL2P)->code, 2), "2W");
    EXPECT_EQ(s.FindObs("2P"), nullptr);
    EXPECT_EQ(s.GetObs("1C"), &s.obs[0]);

    s.obsCount = 1000;   // a damaged count reads no further than the array
    EXPECT_EQ(s.UsedValues(), SatObs::kMaxValues);
    // A code that is not present forces the search through all the entries it considers, which
    // shows that it stops at the end of the array.
    EXPECT_EQ(s.FindObs("9Z"), nullptr);
    // A negative count means empty, and adding starts again at the first entry: the count becomes
    // 1, not -2.
    s.obsCount = -3;
    EXPECT_EQ(s.FindObs("1C"), nullptr);
    EXPECT_NE(s.AddObs("1C"), nullptr);
    EXPECT_EQ(s.obsCount, 1);
}

TEST(SatObs, AddingRefusesWhenFull)
{
    SatObs s;
    // An empty satellite gets a new entry carrying the group's default code, here 2P.
    ObsValue* first = s.AddGroupObs(kGroupL2P);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->code, 2), "2P");
    first->phase = 12.5;
    // An existing entry of the group is reused, whatever code it has.
    s.AddObs("1 ");
    // "1 " belongs to the same group as 1C, so its entry at index 1 is returned and no 1C is
    // added; obsCount stays 2.
    EXPECT_EQ(s.AddGroupObs(kGroupL1CA), &s.obs[1]);
    EXPECT_EQ(s.AddGroupObs(kGroupL2P), first);
    EXPECT_EQ(s.AddGroupObs(4), nullptr);
    EXPECT_EQ(s.obsCount, 2);

    while (s.obsCount < SatObs::kMaxValues) ASSERT_NE(s.AddObs("5X"), nullptr);
    EXPECT_EQ(s.AddObs("1C"), nullptr);
    // The group has no entry to reuse and there is no room for a new one, so the result is null
    // and the count is unchanged.
    EXPECT_EQ(s.AddGroupObs(kGroupL2Civil), nullptr);
    EXPECT_EQ(s.obsCount, SatObs::kMaxValues);
    // A pointer from an earlier add stays usable while the satellite fills up, because the entries
    // do not move.
    EXPECT_EQ(first->phase, 12.5);
    EXPECT_STREQ(SignalGroupNewCode(kGroupL1CA), "1C");
    EXPECT_STREQ(SignalGroupNewCode(kGroupL1P), "1P");
    EXPECT_STREQ(SignalGroupNewCode(kGroupL2Civil), "2C");
    EXPECT_EQ(SignalGroupNewCode(-1), nullptr);
}

TEST(ObsEpoch, SatellitesBeyondCapacityAreRefusedAndClearEmpties)
{
    auto e = std::make_unique<ObsEpoch>();
    EXPECT_FALSE(e->time.IsValid());
    // PRNs are added in rising order from 1, so PRN p sits at index p - 1; PRN 24 is found at
    // sats[23], and 25 is refused.
    for (int prn = 1; prn <= ObsEpoch::kMaxSatellites; ++prn) ASSERT_NE(e->AddSat(prn), nullptr);
    EXPECT_EQ(e->AddSat(25), nullptr);
    EXPECT_EQ(e->satCount, ObsEpoch::kMaxSatellites);
    EXPECT_EQ(e->FindSat(24), &e->sats[23]);
    EXPECT_EQ(e->FindSat(25), nullptr);

    e->time = GpsTime(2100, 3.0);
    e->hasPosition = 1;
    e->position[0] = 1.0;
    e->sats[3].AddObs("1C")->codeTime = 0.07;
    e->Clear();
    EXPECT_FALSE(e->time.IsValid());
    EXPECT_EQ(e->hasPosition, 0);
    EXPECT_EQ(e->position[0], 0.0);
    EXPECT_EQ(e->satCount, 0);
    // Clear resets the entries themselves as well as satCount; otherwise a satellite added later
    // could show old values.
    EXPECT_EQ(e->sats[3].obsCount, 0);
    EXPECT_EQ(e->sats[3].obs[0].codeTime, 0.0);

    // A count above the capacity is read as full: UsedSatellites() limits it, and AddSat refuses
    // instead of writing past the array.
    e->satCount = 99;   // damaged count
    EXPECT_EQ(e->UsedSatellites(), ObsEpoch::kMaxSatellites);
    EXPECT_EQ(e->AddSat(1), nullptr);
}

TEST(ObsValue, CodePresenceThresholdAndDoppler)
{
    ObsValue v;
    v.code[0] = '1';
    v.code[1] = ' ';
    EXPECT_TRUE(v.IsCode("1 "));
    EXPECT_FALSE(v.IsCode("1C"));
    // The test is on the magnitude and is strict: exactly 1e-4 of either sign counts as no
    // measurement, while -0.5 counts as one.
    const struct {
        double t;
        bool present;
    } cases[] = {{0.0, false}, {5e-5, false}, {1e-4, false}, {-1e-4, false}, {0.0701, true}, {-0.5, true}};
    for (const auto& c : cases) {
        v.codeTime = c.t;
        EXPECT_EQ(v.HasCodeMeasurement(), c.present) << c.t;
    }
    v.rangeRate = 12345.0;   // 1e-4 cycles/s, range growing: negative Doppler
    EXPECT_DOUBLE_EQ(v.Doppler(), -1.2345);
}

TEST(ObsHeader, ClearZeroesEverythingAndCopiesAreExplicit)
{
    // Copy construction is ruled out at compile time, so a header cannot be passed by value by
    // accident; assignment remains as the explicit way to copy.
    static_assert(!std::is_copy_constructible_v<ObsHeader>);
    static_assert(std::is_copy_assignable_v<ObsHeader>);
    static_assert(std::is_trivially_copyable_v<ObsHeader>);

    auto h = std::make_unique<ObsHeader>();
    EXPECT_EQ(h->flags, 0u);
    h->flags = ObsHeader::kMarker | ObsHeader::kReceiver;
    std::strcpy(h->markerName, "ABCD");
    h->obsCountSystem[96][255] = 7;
    h->slantHeight = 1.5f;
    auto copy = std::make_unique<ObsHeader>();
    *copy = *h;
    EXPECT_STREQ(copy->markerName, "ABCD");
    EXPECT_EQ(copy->obsCountSystem[96][255], 7);

    h->Clear();
    EXPECT_EQ(h->flags, 0u);
    EXPECT_EQ(h->markerName[0], '\0');
    EXPECT_EQ(h->obsCountSystem[96][255], 0);
    EXPECT_EQ(h->slantHeight, 0.0f);
}

TEST(SiteOccupation, VerticalHeightFromSlantAndRadius)
{
    // 1.5 m slant to the edge of a 0.9 m radius: a 3-4-5 triangle scaled by 0.3.
    EXPECT_NEAR(VerticalAntennaHeight(1.0, 1.5, 0.9), 2.2, 1e-12);
    // A zero radius, a zero slant or a slant no longer than the radius makes no triangle, so the
    // first argument is returned unchanged. In the last row 0.5² - 0.9² is negative and has no
    // real root.
    EXPECT_EQ(VerticalAntennaHeight(1.0, 1.5, 0.0), 1.0);
    EXPECT_EQ(VerticalAntennaHeight(1.0, 0.0, 0.9), 1.0);
    EXPECT_EQ(VerticalAntennaHeight(1.0, 0.9, 0.9), 1.0);
    EXPECT_EQ(VerticalAntennaHeight(1.0, 0.5, 0.9), 1.0);
}

TEST(SiteId, AssignRules)
{
    const struct {
        const char* text;
        const char* chars;
        int unnamed;
    } cases[] = {
        {"ABCD", "ABCD", 0},
        {"ABCDEF", "ABCD", 0},
        {"AB", "AB??", 0},
        {"", "????", 1},
        {nullptr, "????", 1},
        {"????", "????", 1},
        {"?BCD", "?BCD", 1},
        {"??", "????", 1},        // end of text: still unnamed
        {"?? ", "????", 0},       // a blank ends the copy and names the site
        {"AB CD", "AB??", 0},
        {" ABC", "????", 0},
        {"A,BC", "A???", 0},
        {"\xC4" "BC", "????", 0},
        {"A\tB", "A???", 0},
    };
    for (const auto& c : cases) {
        SiteId id;
        // A full name is assigned first, so characters left over from an earlier name would show.
        id.Assign("WXYZ");
        id.Assign(c.text);
        EXPECT_STREQ(id.chars, c.chars) << (c.text ? c.text : "(null)");
        EXPECT_EQ(id.unnamed, c.unnamed) << (c.text ? c.text : "(null)");
    }
    SiteId a;
    SiteId b;
    a.Assign("ABCD");
    // The fifth character is cut off on assignment, so both names hold ABCD.
    b.Assign("ABCDX");
    EXPECT_TRUE(a.SameChars(b));
    b.Assign("ABCE");
    EXPECT_FALSE(a.SameChars(b));
}

namespace {

class NotAFile : public NepObject {};

} // namespace

TEST(FormatFile, InterfaceIsAbstractAndRecoveredFromFactoryPointers)
{
    static_assert(std::is_abstract_v<FormatFile>);
    static_assert(std::is_base_of_v<NepObject, FormatFile>);
    static_assert(std::has_virtual_destructor_v<FormatFile>);
    NotAFile other;
    // A void* carries no type, so the pointer is converted to the NepObject base first. An object
    // that is not a FormatFile then yields null, as a null pointer does.
    void* p = static_cast<NepObject*>(&other);
    EXPECT_EQ(AsFormatFile(p), nullptr);
    EXPECT_EQ(AsFormatFile(nullptr), nullptr);
}

TEST(ObsHeaderTypes, SystemListsFromTheSingleList)
{
    auto h = std::make_unique<ObsHeader>();
    h->Clear();
    const char* types[] = {"L1", "L2", "C1", "P2", "P1", "S1", "S2", "D2"};
    h->typeCount = 8;
    for (int t = 0; t < 8; ++t) {
        h->typeLetter[t] = types[t][0];
        h->typeBand[t] = types[t][1];
    }
    // Row 5, type 3 is a count for P2. Types keep their positions in the new lists, so it must
    // reappear at the same indices below.
    h->obsCountSingle[5][3] = 77;
    h->BuildSystemObsTypes();
    ASSERT_EQ(h->systemCount, 3);
    EXPECT_EQ(std::string(h->systemLetter, 3), "GRS");
    // C1 present: band 1 takes C; P2 present: band 2 takes P.
    std::string g;
    for (int t = 0; t < h->systemTypeCount[1]; ++t)
        g += std::string{h->systemTypeLetter[1][t], h->systemTypeBand[1][t], h->systemTypeAttribute[1][t], ' '};
    // Types without an attribute get one: C1 and P1 become C1C and C1P, while L, S and D take the
    // attribute chosen for their band.
    EXPECT_EQ(g, "L1C L2P C1C C2P C1P S1C S2P D2P ");
    EXPECT_EQ(h->obsCountSystem[5][3], 77);

    // Already there: nothing changes.
    h->systemTypeLetter[0][0] = 'X';
    // The system lists already exist, so the second call must leave the altered letter alone.
    h->BuildSystemObsTypes();
    EXPECT_EQ(h->systemTypeLetter[0][0], 'X');
}

TEST(ObsHeaderTypes, SingleListFromTheFirstSystem)
{
    auto h = std::make_unique<ObsHeader>();
    h->Clear();
    const char* types[] = {"C1C", "L1C", "C2W", "L2W", "S1C", "C5Q", "L2P"};
    h->systemCount = 1;
    h->systemLetter[0] = 'G';
    h->systemTypeCount[0] = 7;
    for (int t = 0; t < 7; ++t) {
        h->systemTypeLetter[0][t] = types[t][0];
        h->systemTypeBand[0][t] = types[t][1];
        h->systemTypeAttribute[0][t] = types[t][2];
        // Counts are 10 + t so that each type can be recognised by its number; S1C gets 0.
        h->obsCountSystem[3][t] = t == 4 ? 0 : 10 + t;  // S1C never observed
    }
    h->BuildSystemObsTypes();
    std::string single;
    for (int t = 0; t < h->typeCount; ++t) single += std::string{h->typeLetter[t], h->typeBand[t], ' '};
    // S1C is dropped for lack of observations, C2W and C5Q are left out although observed, and L2W
    // and L2P share a single L2.
    EXPECT_EQ(single, "C1 L1 L2 ");
    // L2W has 13 observations and L2P 16; the merged L2 reports 16, not the sum of 29.
    EXPECT_EQ(h->obsCountSingle[3][2], 16);
}

}  // namespace records_obs_records_tests
