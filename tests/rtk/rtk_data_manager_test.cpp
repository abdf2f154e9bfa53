/*
 * Builds observation epochs by hand, passes them through the data manager and compares the rows,
 * bit sets, counters and settings that come out with values worked out here. An epoch starts with
 * one satellite, gains its signals through AddValue, and goes into AssembleEpoch, which fills the
 * fixture's block. Slip counters, settings and the files added live in the manager and outlast an
 * epoch. Table-driven cases therefore take a fresh fixture per case, while the counter and
 * row-order tests keep one on purpose and depend on the order of their calls.
 */
#include "rtk/rtk_data_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "input/scripted_format_file.h"

namespace rtk_rtk_data_manager_tests {

namespace {

// Written apart from the engine's constants.
constexpr double kC = 299792458.0;
constexpr double kLambdaGpsL1 = kC / 1575.42e6;
constexpr double kLambdaGpsL2 = kC / 1227.60e6;
// 1.5e7 m and 3.0e7 m widened by ten milliseconds of light travel.
constexpr double kRangeLow = 15000000.0 - 2997924.58;
// The window runs from 12002075.42 m to 32997924.58 m; the window test steps 1 m to either side of
// both ends.
constexpr double kRangeHigh = 30000000.0 + 2997924.58;

// The store learns a GLONASS satellite's channel from its ephemeris.
void SetChannel(RtkDataManager& mgr, int sat, int k)
{
    // The braces zero the whole record, so nothing but the satellite and its channel carries
    // information.
    EphemerisRecord r{};
    r.sat = sat;
    r.glo.channel = k;
    mgr.ephemeris.AddEphemeris(&r);
}

// Neighbouring channels lie 0.5625 MHz apart, so k = -7 means 1598.0625 MHz and a wavelength of
// about 0.1876 m.
double GloLambda1(int k) { return kC / (1602.0e6 + k * 0.5625e6); }

// Takes the range in metres and stores it as a travel time in seconds; the phase stays in cycles.
// The strength of 40 lies inside the 15 to 55 clamp and reaches the row unchanged. The reference
// returned lets a test alter one more field of the value just added.
ObsValue& AddValue(SatObs& sat, const char* code, double range, double phase, uint8_t flags = 0)
{
    ObsValue* v = sat.AddObs(code);
    v->codeTime = range / kC;
    v->phase = phase;
    v->flags = flags;
    v->snr = 40;
    return *v;
}

// The satellite has no signals yet; the caller adds them through sats[0]. The second of week
// matters to the tests that compare times or walk through a segment.
ObsEpoch OneSatEpoch(int sat, double sow = 1000.0)
{
    ObsEpoch e;
    e.Clear();
    e.time = GpsTime(2100, sow);
    SatObs* s = e.AddSat(sat);
    s->accuracy = 0;
    return e;
}

// The manager is built on a reference to the list, so active has to be declared before mgr:
// members are constructed in declaration order and destroyed in reverse. Row is meaningful after
// an assembly that gave at least one row.
struct Fixture {
    ActiveSatList active;
    RtkDataManager mgr{active};
    EpochBlock block;
    int Assemble(const ObsEpoch& e, bool base = false, int mode = 1) { return mgr.AssembleEpoch(e, &block, base, mode); }
    const EpochSatRow& Row() const { return block.rows[0]; }
};

TEST(RtkDataManagerTest, RangeSigmaFromThePublishedUraTable)
{
    // Sigma is 20 m plus the accuracy in metres for the index, so index 10 gives 20 + 384 = 404.
    // Index 15 gives the same as 14. With position source 1 the index 3 adds nothing.
    struct Case { int ura; int source; double sigma; };
    const Case cases[] = {
        {0, 0, 20.0 + 2.4}, {1, 0, 20.0 + 3.4}, {2, 0, 20.0 + 4.85}, {5, 0, 20.0 + 13.65}, {6, 0, 20.0 + 24.0},
        {10, 0, 20.0 + 384.0}, {14, 0, 20.0 + 6144.0}, {15, 0, 20.0 + 6144.0},
        {3, 1, 20.0},  // a precise position: the fixed sigma, its source kept as the class
    };
    for (const Case& c : cases) {
        Fixture f;
        ObsEpoch e = OneSatEpoch(7);
        e.sats[0].accuracy = static_cast<int16_t>(c.ura);
        e.sats[0].positionSource = c.source;
        AddValue(e.sats[0], "1C", 2.2e7, 1.0);
        ASSERT_EQ(f.Assemble(e), 1);
        EXPECT_DOUBLE_EQ(f.Row().extraSigma, c.sigma) << c.ura;
        EXPECT_EQ(f.Row().satClass, c.source);
    }
}

TEST(RtkDataManagerTest, SatelliteClockTermUsesEachSystemsWavelengths)
{
    constexpr double kOffset = 1.0e-4;  // s
    // The clock offset as a range: 1e-4 s is 29979.2458 m. Codes gain it in metres, carriers in
    // cycles of their own wavelength. For GPS L1 that is 157542 cycles, so carrier1 becomes
    // 1000.25 + 157542 = 158542.25.
    const double n = kOffset * kC;
    struct Case { int sat; int channel; int mode; double lambda1; double l2Factor; };
    const Case cases[] = {
        {3, 0, 1, kLambdaGpsL1, 1.0},
        {40, -7, 1, GloLambda1(-7), 1.0},
        {40, 0, 1, GloLambda1(0), 1.0},
        {40, 6, 1, GloLambda1(6), 1.0},
        {40, 6, 2, GloLambda1(6), 2.0},  // mode 2 doubles GLONASS L2 carriers
        {3, 0, 2, kLambdaGpsL1, 1.0},    // but never GPS ones
    };
    for (const Case& c : cases) {
        Fixture f;
        SetChannel(f.mgr, 40, c.channel);
        ObsEpoch e = OneSatEpoch(c.sat);
        e.sats[0].satClock = kOffset;
        AddValue(e.sats[0], "1C", 2.1e7, 1000.25);
        AddValue(e.sats[0], "2P", 2.1e7 + 3.0, 700.5);
        ASSERT_EQ(f.Assemble(e, false, c.mode), 1);
        const bool glonass = c.sat > 32;
        // GLONASS L2 lies at 7/9 of the L1 frequency on every channel, hence a wavelength 9/7 as
        // long.
        const double lambda2 = glonass ? c.lambda1 * 9.0 / 7.0 : kLambdaGpsL2;
        EXPECT_NEAR(f.Row().carrier1, 1000.25 + n / c.lambda1, 1e-6) << c.sat << " k " << c.channel;
        // The doubling covers the phase and the clock term together. For channel 6 in mode 2, L2
        // is 1248.625 MHz, the clock term 124862.5 cycles, and the row holds (700.5 + 124862.5) *
        // 2 = 251126.
        EXPECT_NEAR(f.Row().carrier2, (700.5 + n / lambda2) * c.l2Factor, 1e-6) << c.sat << " k " << c.channel;
        EXPECT_NEAR(f.Row().code1, 2.1e7 + n, 1e-6);
        EXPECT_NEAR(f.Row().code2, 2.1e7 + 3.0 + n, 1e-6);
    }
}

TEST(RtkDataManagerTest, CodesFollowThePreferenceOfTheChosenFamily)
{
    // Each code gets its own range so the row tells which one was taken.
    struct Case { int l2Choice; const char* codes[4]; const char* expected; };
    // Less preferred codes stand ahead of the expected one where there is a choice within the
    // family, so taking the first entry found would fail. Codes of the other family are passed
    // over even when nothing else is there: 2C alone under choice 2 leaves the row without an L2
    // code.
    const Case cases[] = {
        {3, {"2X", "2L", "2S", "2C"}, "2C"},
        {3, {"2X", "2L", "2S", nullptr}, "2S"},
        {3, {"2X", "2L", nullptr, nullptr}, "2L"},
        {3, {"2X", "2P", nullptr, nullptr}, "2X"},
        {2, {"2D", "2 ", "2W", "2C"}, "2W"},
        {2, {"2D", "2 ", "2C", nullptr}, "2 "},
        {2, {"2C", nullptr, nullptr, nullptr}, nullptr},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.mgr.l2CodeChoice = c.l2Choice;
        ObsEpoch e = OneSatEpoch(9);
        AddValue(e.sats[0], "1C", 2.0e7, 0.0);
        double expected = 0.0;
        for (int i = 0; i < 4 && c.codes[i] != nullptr; ++i) {
            // Ranges lie 100 m apart, far beyond the tolerance: 2C as fourth code of the first
            // case has 20000400 m.
            const double range = 2.0e7 + 100.0 * (i + 1);
            AddValue(e.sats[0], c.codes[i], range, 0.0);
            if (c.expected != nullptr && std::strcmp(c.codes[i], c.expected) == 0) expected = range;
        }
        f.Assemble(e);
        EXPECT_NEAR(f.Row().code2, expected, 1e-6) << (c.expected ? c.expected : "none");
        EXPECT_EQ(f.block.code2Set.Test(8) != 0, c.expected != nullptr);
    }
}

TEST(RtkDataManagerTest, AResetKeepsTheCodeSignalsOfTheRun)
{
    // A civil-only L2 receiver keeps its L2 code after a filter reset.
    Fixture f;
    f.mgr.sessionL1Group = kGroupL1CA;
    f.mgr.sessionL2Group = kGroupL2Civil;
    f.mgr.l2CodeChoice = kGroupL2Civil;
    f.mgr.ResetReferences();
    ObsEpoch e = OneSatEpoch(9);
    AddValue(e.sats[0], "1C", 2.0e7, 0.0);
    AddValue(e.sats[0], "2X", 2.0e7 + 3.0, 0.0);
    // Assembling after the reset shows that the kept choice is still applied, not merely stored.
    f.Assemble(e);
    EXPECT_EQ(f.mgr.l2CodeChoice, kGroupL2Civil);
    EXPECT_NEAR(f.Row().code2, 2.0e7 + 3.0, 1e-6);
    EXPECT_NE(f.block.code2Set.Test(8), 0u);
}

TEST(RtkDataManagerTest, BaseWithoutCaCodeFallsBackToTheLOnePFamily)
{
    struct Case { bool base; bool fileHasCa; bool expectCode; };
    // Both base cases see the same epoch with 1W alone, yet differ in outcome: the fallback is
    // decided by what the file is said to hold, not by what the epoch lacks. The rover gets no
    // fallback even when its epoch has no C/A code.
    const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        Fixture f;
        auto file = std::make_unique<inputtest::ScriptedFile>();
        file->phase[0] = c.fileHasCa;
        ASSERT_EQ(f.mgr.AddReceiverObject(std::move(file), true), 0);
        ObsEpoch e = OneSatEpoch(12);
        AddValue(e.sats[0], "1W", 2.3e7, 0.0);
        f.Assemble(e, c.base);
        EXPECT_EQ(f.block.code1Set.Test(11) != 0, c.expectCode) << c.base << c.fileHasCa;
        EXPECT_NEAR(f.Row().code1, c.expectCode ? 2.3e7 : 0.0, 1e-6);
    }
}

TEST(RtkDataManagerTest, CodeRangeWindowKeepsSbasAboveIt)
{
    struct Case { int sat; double range; bool kept; };
    // A code outside the window loses its bit and its value, but the satellite keeps its row. SBAS
    // satellite 70 is exempt from the upper limit and still bound by the lower one.
    const Case cases[] = {
        {5, kRangeLow - 1.0, false}, {5, kRangeLow + 1.0, true}, {5, kRangeHigh - 1.0, true},
        {5, kRangeHigh + 1.0, false}, {70, kRangeHigh + 1.0, true}, {70, kRangeLow - 1.0, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        ObsEpoch e = OneSatEpoch(c.sat);
        AddValue(e.sats[0], "1C", c.range, 0.0);
        f.Assemble(e);
        EXPECT_EQ(f.block.code1Set.Test(static_cast<uint16_t>(f.Row().slot)) != 0, c.kept) << c.sat << " " << c.range;
        EXPECT_NEAR(f.Row().code1, c.kept ? c.range : 0.0, 1e-6);
    }
    // Whole seconds of a travel time are not part of the range.
    Fixture f;
    ObsEpoch e = OneSatEpoch(5);
    // The travel time becomes about 3.0667 s; the 3 s must drop out and leave the 0.0667 s that
    // make up 2.0e7 m.
    AddValue(e.sats[0], "1C", 2.0e7, 0.0).codeTime += 3.0;
    f.Assemble(e);
    EXPECT_NEAR(f.Row().code1, 2.0e7, 1e-3);
}

TEST(RtkDataManagerTest, CarrierPresenceAndSignalToNoiseClamp)
{
    struct Case { double phase; bool present; uint8_t snr; uint8_t rowSnr; };
    // A phase counts as present by its magnitude, with the threshold between 5e-9 and 2e-8 cycles,
    // so a small negative phase is kept. Strengths are held to 15 to 55, except that 0 stays 0.
    const Case cases[] = {
        {0.0, false, 10, 15}, {5e-9, false, 30, 30}, {-2e-8, true, 60, 55}, {12345.5, true, 55, 55},
        {12345.5, true, 0, 0},  // no strength given: unknown, not the weakest signal
        {12345.5, true, 1, 15},
    };
    for (const Case& c : cases) {
        Fixture f;
        ObsEpoch e = OneSatEpoch(20);
        AddValue(e.sats[0], "1C", 2.0e7, c.phase).snr = c.snr;
        f.Assemble(e);
        EXPECT_EQ(f.block.carrier1Set.Test(19) != 0, c.present) << c.phase;
        EXPECT_EQ(f.Row().snr, c.rowSnr);
    }
}

TEST(RtkDataManagerTest, FlagBitsBecomeCountersAndGroupByte)
{
    // Group byte by hand: bit 2 moves to bit 5, bit 5 (anti-spoofing) to
    // bit 4, bits 6 and 7 leave the byte.
    struct Case { uint8_t flags; uint8_t lossCount; uint8_t slipCount; uint8_t groupFlags; };
    // 0xC4 has bits 7, 6 and 2 set: bit 7 raises the first counter, bit 6 the second, and bit 2
    // alone stays in the group byte, as 0x20.
    const Case cases[] = {
        {0x80, 1, 0, 0x00}, {0x40, 0, 1, 0x00}, {0x20, 0, 0, 0x10}, {0x04, 0, 0, 0x20}, {0xC4, 1, 1, 0x20},
        {0x00, 0, 0, 0x00},
    };
    for (const Case& c : cases) {
        Fixture f;
        ObsEpoch e = OneSatEpoch(2);
        AddValue(e.sats[0], "1C", 2.0e7, 5.0, c.flags);
        AddValue(e.sats[0], "2P", 2.0e7, 4.0, c.flags);
        f.Assemble(e);
        for (const uint8_t* g : {f.Row().l1Group, f.Row().l2Group}) {
            EXPECT_EQ(g[0], c.lossCount) << int(c.flags);
            EXPECT_EQ(g[1], c.slipCount) << int(c.flags);
            EXPECT_EQ(g[2], c.groupFlags) << int(c.flags);
            EXPECT_EQ(g[3], 128);
        }
    }
}

TEST(RtkDataManagerTest, SlipCountersWrapAndSkipLossOfLockInsideAnAsSegment)
{
    Fixture f;
    // The counter is one byte wide: 255 flagged epochs bring it to 255, and the 256th takes it
    // back to 0.
    for (int i = 1; i <= 256; ++i) {
        ObsEpoch e = OneSatEpoch(6, 1000.0 + i);
        AddValue(e.sats[0], "1C", 2.0e7, 5.0, 0x80);
        f.Assemble(e, true);
        if (i == 255) {
            EXPECT_EQ(f.Row().l1Group[0], 255);
        }
    }
    EXPECT_EQ(f.Row().l1Group[0], 0);
    // The arguments are the receiver (0 base, 1 rover), the carrier (0 first, 1 second), the flag
    // bit and the slot; satellite 6 has slot 5.
    EXPECT_EQ(f.mgr.SlipCounter(0, 0, 7, 5), 0);
    EXPECT_EQ(f.mgr.SlipCounter(1, 0, 7, 5), 0);  // the rover's counter is its own

    // Loss of lock inside the satellite's current segment is not counted; at
    // its ends and outside it is.
    f.mgr.asInUse = true;
    f.mgr.currentAs[0][5] = {GpsTime(2100, 2000.0), GpsTime(2100, 3000.0)};
    struct Case { double sow; uint8_t after; };
    // The expected values are running totals over one manager, so the cases can't be reordered.
    // 2500 lies strictly inside the segment and adds nothing; both end points and 3500 add one
    // each.
    const Case cases[] = {{2500.0, 0}, {2000.0, 1}, {3000.0, 2}, {3500.0, 3}};
    for (const Case& c : cases) {
        ObsEpoch e = OneSatEpoch(6, c.sow);
        AddValue(e.sats[0], "1C", 2.0e7, 5.0, 0x40);
        AddValue(e.sats[0], "2P", 2.0e7, 5.0, 0x40);
        f.Assemble(e, false);
        EXPECT_EQ(f.Row().l1Group[1], c.after) << c.sow;
    }
    EXPECT_EQ(f.mgr.SlipCounter(1, 1, 6, 5), 4);  // no L2 segment: every L2 flag counts
    f.mgr.ResetReferences();
    EXPECT_EQ(f.mgr.SlipCounter(1, 0, 6, 5), 0);
}

TEST(RtkDataManagerTest, RowsAreListedInSlotOrderOfEverySatelliteSeen)
{
    Fixture f;
    SetChannel(f.mgr, 33, 1);
    ObsEpoch e;
    e.Clear();
    e.time = GpsTime(2100, 100.0);
    for (int sat : {5, 33, 2, 65, 96, 0}) AddValue(*e.AddSat(sat), "1C", 2.0e7, 1.0);
    // 96 and 0 give no row; slots: G05 4, R01 64, G02 1, S120 32.
    EXPECT_EQ(f.Assemble(e), 4);
    ASSERT_EQ(f.block.rowCount, 4);
    // Rows stay in the order of the input, and order lists their indices by rising slot: slots 4,
    // 64, 1, 32 in rows 0 to 3 give 2, 0, 3, 1.
    const int expectedRows[] = {2, 0, 3, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.block.order[i], expectedRows[i]);
    EXPECT_EQ(f.active.count, 4);
    EXPECT_EQ(f.block.timeMs, 100000);
    // A time too large for the millisecond field has to come out as -1 instead of an overflowed
    // number.
    e.time = GpsTime(2100, 1e300);
    f.Assemble(e);
    EXPECT_EQ(f.block.timeMs, -1);
    // This is 604799999.6 ms; rounding up would give 604800000, the length of a full week and thus
    // no longer a time within it.
    e.time = GpsTime(2100, 604799.9996);
    f.Assemble(e);
    EXPECT_EQ(f.block.timeMs, 604799999);  // truncated

    RunSettings s;
    s.useGlonass = false;
    s.useSbas = false;
    f.mgr.ApplySettings(s);
    ObsEpoch later = OneSatEpoch(33, 101.0);
    AddValue(*later.AddSat(65), "1C", 2.0e7, 1.0);
    AddValue(*later.AddSat(2), "1C", 2.0e7, 1.0);
    EXPECT_EQ(f.Assemble(later), 1);
    EXPECT_EQ(f.block.rows[0].slot, 1);
}

TEST(RtkDataManagerTest, ReceiverModelRules)
{
    struct Case {
        const char* baseType; const char* roverType; const char* baseFw; const char* roverFw;
        bool same; bool firmware; bool firmware2;
    };
    // The two version checks part in the first row, where endings 12 and 13 pass the second check
    // but not the first. A version too short to compare fails both. Letter case is ignored, and a
    // type that is merely a prefix of the other does not make a family.
    const Case cases[] = {
        {"CORVANE500", "corvane500 x", "ABCDEF12", "abcdef13", true, false, true},
        {"CORVANE500", "CORVANE500", "ABCDEF13", "ABCDEFxx", true, true, true},
        {"CORVANE500", "CORVANE500", "SHORT", "ABCDEF13", true, false, false},
        {"CORVANE500", "CORVANE500", "ABCDEF11", "ABCDEF13", true, false, false},
        {"TALVERO500", "KD500", "", "", true, true, true},
        {"CORVANE5A", "CORVANE51", "", "", true, true, true},
        {"CORVANE5A", "TALVERO500", "", "", false, true, true},
        {"KD50", "KD500", "", "", false, true, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        for (int r = 0; r < 2; ++r) {
            auto file = std::make_unique<inputtest::ScriptedFile>();
            file->path = r == 0 ? "base" : "rover";
            file->receiverType = r == 0 ? c.baseType : c.roverType;
            file->receiverVersion = r == 0 ? c.baseFw : c.roverFw;
            // The returned index is the receiver's place, so the base has to be added first to
            // become 0 and the rover 1.
            ASSERT_EQ(f.mgr.AddReceiverObject(std::move(file), true), r);
        }
        EXPECT_EQ(f.mgr.IsSameFamilyPair(), c.same) << c.baseType << "/" << c.roverType;
        EXPECT_EQ(f.mgr.CheckModelPairFirmware(), c.firmware) << c.baseFw << "/" << c.roverFw;
        EXPECT_EQ(f.mgr.CheckModelPairFirmware2(), c.firmware2) << c.baseFw << "/" << c.roverFw;
    }
}

TEST(RtkDataManagerTest, SettingsSetTheWindowFromTheDataLimits)
{
    struct Case { int startWeek; double startSec; int endWeek; double endSec; GpsTime from; GpsTime to; };
    const GpsTime first(2100, 1000.0), last(2100, 5000.0);
    // -1 means not given: a missing week is taken from the data, so second 2000 alone becomes week
    // 2100, second 2000. A limit outside the data falls back to the data's own.
    const Case cases[] = {
        {-1, -1.0, -1, -1.0, first, last},
        {-1, 2000.0, -1, 4000.0, GpsTime(2100, 2000.0), GpsTime(2100, 4000.0)},
        {2100, 1500.0, 2100, 4500.0, GpsTime(2100, 1500.0), GpsTime(2100, 4500.0)},
        {-1, 500.0, -1, 6000.0, first, last},  // outside the data: ignored
    };
    for (const Case& c : cases) {
        Fixture f;
        // The data limits have to be in place before ApplySettings, which measures the requested
        // window against them.
        f.mgr.dataStart = first;
        f.mgr.dataEnd = last;
        RunSettings s;
        s.startWeek = c.startWeek;
        s.startSeconds = c.startSec;
        s.endWeek = c.endWeek;
        s.endSeconds = c.endSec;
        // The set counts from zero while IsExcluded takes the satellite number; asking for 29 as
        // well would expose a shift by one.
        s.excluded.set(29);  // satellite 30
        f.mgr.ApplySettings(s);
        EXPECT_EQ(f.mgr.windowStart, c.from) << c.startSec;
        EXPECT_EQ(f.mgr.windowEnd, c.to) << c.endSec;
        EXPECT_TRUE(f.mgr.IsExcluded(30, first));
        EXPECT_TRUE(f.mgr.excludedSatellites.test(29));
        EXPECT_FALSE(f.mgr.IsExcluded(29, first));
    }
}

} // namespace

}  // namespace rtk_rtk_data_manager_tests
