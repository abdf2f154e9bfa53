/*
 * Checks how RtkDataManager turns the fixed ambiguities of successive epochs into a list of time
 * segments. The tracking tests build a KfState with MakeState, hold its integers with Fix and pass
 * it through Track, which updates the open entries in asEntries. A slip, or FormAmbiguityStructure
 * at the end, turns entries that lasted long enough into asSegments. Other tests write entries or
 * segments straight into the manager to exercise one step alone: entry checks, joining, raising of
 * candidates, dumping or clearing. Loops whose cases track or form call Reset for each case, since
 * entries and segments would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "filter/ambiguity_search.h"
#include "filter/kalman_filter.h"
#include "filter/kalman_fixture.h"
#include "filter/kf_state.h"
#include "filter/satellite_tables.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "rtk/ambiguity_state_fixture.h"
#include "rtk/pass_records.h"
#include "rtk/rtk_data_manager.h"
#include "support/test_support.h"

namespace rtk_ambiguity_structure_tests {

// Tracking and forming of the ambiguity structure on filter states whose
// fixed ambiguities are the receiver simulator's integers (or chosen ones):
// the formed values must be the true double differences relative to the
// structure's own reference, however the state chose its references.

namespace {

using namespace ambiguitytest;

constexpr int kWeek = 2200;

GpsTime At(double sow) { return GpsTime(kWeek, sow); }

// Has the ScaleFunction signature, so MakeState can take it in place of the default ScaleOf. A
// slot without a channel entry gets channel 0.
double SimScale(int band, int slot)
{
    const auto& channels = kalmantest::SimulatedTruth().channel;
    const auto it = channels.find(slot);
    return kalmantest::ExpectedScale(slot, band, it == channels.end() ? 0 : it->second);
}

// at() throws for a slot that is missing in the band, so pass slots that the truth holds on both
// bands.
long long Sd(int band, int slot) { return kalmantest::SimulatedTruth().sd[band].at(slot); }

// The first five GPS and first four GLONASS satellites of the truth.
std::vector<int> SimSatellites()
{
    // GPS slots lie below 64 and GLONASS slots from 64 up. GPS goes first in the result, so with
    // five GPS satellites index 5 is the first GLONASS one, which the forming test relies on for
    // its expected reference.
    std::vector<int> gps, glonass;
    for (const auto& entry : kalmantest::SimulatedTruth().sd[0]) {
        if (entry.first < 64 && gps.size() < 5) gps.push_back(entry.first);
        if (entry.first >= 64 && glonass.size() < 4) glonass.push_back(entry.first);
    }
    gps.insert(gps.end(), glonass.begin(), glonass.end());
    return gps;
}

// Shares one data manager between the helpers and the test bodies. Activate has to come after
// Reset, because a fresh manager starts with an emptied satellite list.
class AmbiguityStructureTest : public TracedFilterTest {
protected:
    void SetUp() override
    {
        TracedFilterTest::SetUp();
        Reset();
    }
    // A fresh data manager (its satellite list emptied) for the next case.
    void Reset()
    {
        mgr_ = std::make_unique<RtkDataManager>(active_);
        mgr_->settings.residualsThreshold = 0.5;
        // The tests choose their spans around this limit: 10 s and 7 s are saved, 6.5 s just
        // passes and exactly 6.0 s does not.
        mgr_->settings.minAmbiguitySpan = 6.0;
    }
    void TearDown() override
    {
        // The manager goes before the base fixture is torn down, and while the satellite list it
        // was built on still exists.
        mgr_.reset();
        TracedFilterTest::TearDown();
    }
    void Activate(const std::vector<int>& slots)
    {
        for (int s : slots) active_.Insert(s);
    }
    // One epoch of tracking with no carrier values to compare.
    void Track(const KfState& s, double sow, bool ratioAboveOne = true, double ratio = 5.0, int pass = 1)
    {
        Track(s, At(sow), ratioAboveOne, ratio, pass);
    }
    // Takes a full GpsTime, for epochs whose time was read from a file. The overload above turns
    // seconds of kWeek into one and forwards here.
    void Track(const KfState& s, const GpsTime& t, bool ratioAboveOne = true, double ratio = 5.0, int pass = 1)
    {
        // Set before the call: the tests expect the entries' start and end to be exactly the times
        // given here.
        mgr_->currentTime = t;
        EpochSolution sol;
        sol.valid = 1;
        // The tests expect this ratio to be copied to a fixed entry, and an entry that falls back
        // to hold 0 instead.
        sol.ratio = ratio;
        sol.l1BasisKeys = 4;
        sol.l2BasisKeys = 4;
        const PostfitSection none{};
        const CarrierValueSet previous{};
        // Empty sets: no satellite is dropped on either band.
        const SvSet noDrop{};
        mgr_->TrackAmbiguities(sol, s, none, none, false, previous, previous, 1, noDrop, noDrop, ratioAboveOne, pass);
    }
    // Takes slot before band, the reverse of Sd and SimScale. Ratio, ambiguityCount and listIndex
    // keep their defaults; tests that need a ratio or a count set them afterwards.
    AsSegment Segment(int slot, int band, double value, double start, double end, int status = 1, int pass = 1)
    {
        AsSegment s;
        s.slot = slot;
        s.band = static_cast<uint8_t>(band);
        s.start = At(start);
        s.end = At(end);
        s.status = status;
        s.value = value;
        s.pass = pass;
        return s;
    }

    // Declared before mgr_, so it is constructed first and destroyed last.
    ActiveSatList active_;
    std::unique_ptr<RtkDataManager> mgr_;
};

TEST_F(AmbiguityStructureTest, FormedValuesAreTheSimulatorsDoubleDifferencesToTheStructuresReference)
{
    const std::vector<int> sats = SimSatellites();
    ASSERT_EQ(sats.size(), 9u);
    std::vector<Amb> floats[2], truth[2];
    for (int band = 0; band < 2; ++band)
        for (std::size_t k = 0; k < sats.size(); ++k) {
            truth[band].push_back({sats[k], static_cast<double>(Sd(band, sats[k]))});
            // The floats miss their integers by at most 0.2 cycle, so the fixed values and the
            // float ones stay distinguishable.
            floats[band].push_back({sats[k], truth[band].back().value + 0.2 * std::sin(1.3 * k + band)});
        }
    KfState s;
    MakeState(s, floats[0], floats[1], 91, SimScale);
    // Both references passed are the first GPS satellite. The GLONASS reference is left to the
    // state, which is why the test can later require it to differ from the structure's.
    Fix(s, truth[0], truth[1], sats[0], sats[0]);
    // An ASSERT inside Fix returns from Fix alone, so the test has to stop itself here when the
    // hold failed.
    ASSERT_FALSE(HasFatalFailure());
    // Nine of nine: the reference satellites count as fixed too.
    ASSERT_EQ(s.fixedL1.Count(), 9);
    ASSERT_EQ(s.fixedL2.Count(), 9);
    // The structure's references are the first fixed satellites of each
    // system in list order; the state's GLONASS reference is another one,
    // so the values must be re-referenced.
    const int asRef[2] = {sats[0], sats[5]};
    ASSERT_NE(s.refGlnL1, asRef[1]);

    Activate(sats);
    // Eleven epochs one second apart, 1000 to 1010, give a span of 10 s, above the minimum of 6 s.
    for (int k = 0; k <= 10; ++k) Track(s, 1000.0 + k);
    // No slip has ended an entry, so it is forming that saves the open ones: nine satellites on
    // two bands make 18 segments.
    mgr_->FormAmbiguityStructure(1, 1, 3.0, false);

    EXPECT_TRUE(mgr_->asFormed);
    EXPECT_EQ(mgr_->asSegments.size(), 18u);
    for (int band = 0; band < 2; ++band)
        for (int sat : sats) {
            // Looks the segment up by a time in its middle, not by its start.
            const int i = mgr_->FindAsSegment({sat, band, At(1005.0)});
            ASSERT_GE(i, 0) << band << " " << sat;
            const AsSegment& seg = mgr_->asSegments[static_cast<std::size_t>(i)];
            EXPECT_EQ(seg.status, 1);
            EXPECT_EQ(seg.start, At(1000.0));
            EXPECT_EQ(seg.end, At(1010.0));
            EXPECT_EQ(seg.listIndex, i);
            const int ref = asRef[sat >= 64 ? 1 : 0];
            // Exact comparison is intended, since integers of this kind have exact doubles. For
            // the reference itself the expected value is 0.
            EXPECT_EQ(seg.value, static_cast<double>(Sd(band, sat) - Sd(band, ref))) << band << " " << sat;
        }
}

// A slip is a change of a loss-of-lock or slip counter of either receiver;
// RINEX data carry theirs in the LLI, read as the loss-of-lock flag.
TEST_F(AmbiguityStructureTest, LossOfLockFromRinexEndsTheSatellitesEntry)
{
    const std::vector<int> slots = {4, 6, 9};  // G05, G07, G10
    // Relative to slot 4 the fixed L1 values are 3 and -17, the L2 values 2 and 5.
    std::vector<Amb> l1 = {{4, 10.0}, {6, 13.0}, {9, -7.0}}, l2 = {{4, 3.0}, {6, 5.0}, {9, 8.0}};
    std::vector<Amb> f1 = l1, f2 = l2;
    for (Amb& a : f1) a.value += 0.1;
    for (Amb& a : f2) a.value -= 0.1;
    KfState s;
    MakeState(s, f1, f2, 5);
    Fix(s, l1, l2, 4, 4);
    ASSERT_FALSE(HasFatalFailure());

    // RINEX header labels start in column 61, so the content is padded, or cut, to 60 characters.
    auto line = [](const std::string& content, const std::string& label) {
        std::string t = content;
        t.resize(60, ' ');
        return t + label + "\n";
    };
    // asBase chooses which receiver the file is assembled as. slipEpoch counts epochs from 0, and
    // -1 matches none.
    struct Case {
        const char* name;
        bool asBase;
        int slipEpoch;  // -1: none
    };
    const Case cases[] = {{"no LLI", false, -1}, {"rover LLI", false, 8}, {"base LLI", true, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Activate(slots);
        std::string text = line("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                           line("test                test                20210101", "PGM / RUN BY / DATE") +
                           line("     4    C1    L1    P2    L2", "# / TYPES OF OBSERV") +
                           line("  2021     1     1    10     0    0.0000000     GPS", "TIME OF FIRST OBS") +
                           line("", "END OF HEADER");
        for (int k = 0; k < 12; ++k) {
            char head[64];
            std::snprintf(head, sizeof head, " 21  1  1 10  0%11.7f  0  3G05G07G10\n", static_cast<double>(k));
            text += head;
            for (int sat = 0; sat < 3; ++sat) {
                char values[128];
                // The flag goes on L1 of the second satellite, G07 in slot 6, at one epoch. Its L2
                // stays unflagged, so the L2 entry must run on.
                const char lli = sat == 1 && k == c.slipEpoch ? '1' : ' ';
                // Each observation takes 16 columns: a 14-column value, the LLI and the signal
                // strength. The order is that of the header, C1 L1 P2 L2, so the flag character
                // has to follow the second value directly.
                std::snprintf(values, sizeof values, "%14.3f  %14.3f%c %14.3f  %14.3f  \n", 2.1e7 + 100.0 * sat,
                              1.1e8 + 1000.0 * sat + k, lli, 2.1e7 + 100.0 * sat + 3.0, 8.6e7 + 1000.0 * sat + k);
                text += values;
            }
        }
        testsupport::ScratchDir dir;
        // The name follows the RINEX 2 pattern for day 001 of 2021, matching the epochs written
        // above.
        const std::string path = dir.File("slip0010.21o");
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before Open reads it.
        std::ofstream(path, std::ios::binary) << text;
        RinexFile f;
        f.SetFileName(NEP_FILE_RINEX_OBS, path.c_str());
        ASSERT_TRUE(f.Open());
        f.Rewind(false);
        auto epoch = std::make_unique<ObsEpoch>();
        auto block = std::make_unique<EpochBlock>();
        std::vector<GpsTime> times;
        while (f.HasEpoch()) {
            f.ReadEpoch(epoch.get(), nullptr);
            // Has to run before Track: the state and solution passed there are the same at each
            // epoch, so a slip can reach tracking only through what assembling leaves in the
            // manager.
            ASSERT_EQ(mgr_->AssembleEpoch(*epoch, block.get(), c.asBase, 1), 3);
            times.push_back(epoch->time);
            Track(s, epoch->time);
            f.NextEpoch(false);
        }
        ASSERT_EQ(times.size(), 12u);
        for (int slot : slots)
            for (int band = 0; band < 2; ++band) {
                const bool slipped = c.slipEpoch >= 0 && slot == 6 && band == 0;
                const AsSegment& e = mgr_->asEntries[band][slot];
                // The slipped entry starts again at the slip epoch itself, index 8; the others
                // still start at index 0.
                EXPECT_EQ(e.start, times[slipped ? 8u : 0u]) << slot << " " << band;
                EXPECT_EQ(e.end, times[11]);
            }
        // What the slip ended lasted 7 s, more than the minimal span: saved.
        ASSERT_EQ(mgr_->asSegments.size(), c.slipEpoch >= 0 ? 1u : 0u);
        // The saved segment ends at index 7, the last epoch before the slip. Entries still open
        // are not in the list, as this test never forms the structure.
        if (c.slipEpoch >= 0) {
            const AsSegment& saved = mgr_->asSegments[0];
            EXPECT_EQ(saved.slot, 6);
            EXPECT_EQ(saved.band, 0);
            EXPECT_EQ(saved.start, times[0]);
            EXPECT_EQ(saved.end, times[7]);
            EXPECT_EQ(saved.value, 13.0 - 10.0);
        }
    }
}

TEST_F(AmbiguityStructureTest, EntryChecksCompareEveryField)
{
    // A reference into the manager, so these lines set its state directly. The L2 copy differs in
    // its status of -1.
    AsSegment& e = mgr_->asEntries[0][7];
    e.slot = 7;
    e.status = 1;
    mgr_->asSlipSnapshot[0][7] = 0x0102;
    mgr_->asEntries[1][7] = e;
    mgr_->asEntries[1][7].status = -1;
    mgr_->asSlipSnapshot[1][7] = 0x0102;
    struct Case {
        int band;
        int slot;
        uint32_t counter;
        bool dropped;
        double value;
        int expected;
    };
    // Expected 0 means the entry goes on, 1 that it does not. The value limit is inclusive for
    // both signs; the counter is compared over its full 32 bits, so 0x01020102 differs from
    // 0x0102; slot 8 was never set up. The L2 cases show that the dropped flag has to agree with a
    // status of -1.
    const Case cases[] = {
        {0, 7, 0x0102, false, 0.5, 0},   {0, 7, 0x0102, false, -0.5, 0},        {0, 7, 0x0102, false, 0.5 + 1e-9, 1},
        {0, 7, 0x0103, false, 0.0, 1},   {0, 7, 0x01020000 | 0x0102, false, 0.0, 1},
        {0, 7, 0x0102, true, 0.0, 1},    {0, 8, 0x0102, false, 0.0, 1},          {1, 7, 0x0102, true, 0.0, 0},
        {1, 7, 0x0102, false, 0.0, 1},
    };
    for (const Case& c : cases) {
        const int got = c.band ? mgr_->CheckL2Entry(c.slot, c.counter, c.dropped, c.value, 0.5)
                               : mgr_->CheckL1Entry(c.slot, c.counter, c.dropped, c.value, 0.5);
        EXPECT_EQ(got, c.expected) << c.band << " " << c.slot << " " << c.counter << " " << c.value;
    }
}

TEST_F(AmbiguityStructureTest, AnEntryIsSavedOnlyWhenItLastedMoreThanTheMinimalSpan)
{
    const std::vector<Amb> l1 = {{4, 10.0}, {6, 13.0}}, l2 = {{4, 3.0}, {6, 5.0}};
    for (const double span : {6.0, 6.5}) {
        SCOPED_TRACE(span);
        Reset();
        KfState s;
        MakeState(s, l1, l2, 7);
        Fix(s, l1, l2, 4, 4);
        ASSERT_FALSE(HasFatalFailure());
        Activate({4, 6});
        Track(s, 2000.0);
        // Two epochs suffice: the span is last time minus first, not a count of epochs. At 6.5 s
        // two satellites on two bands give four segments; at 6.0 s nothing is saved and asFormed
        // stays false.
        Track(s, 2000.0 + span);
        mgr_->FormAmbiguityStructure(1, 1, 3.0, false);
        EXPECT_EQ(mgr_->asSegments.size(), span > 6.0 ? 4u : 0u);
        EXPECT_EQ(mgr_->asFormed, span > 6.0);
    }
}

TEST_F(AmbiguityStructureTest, NeighbouringFixedSegmentsJoinWhenTheirValuesAgree)
{
    struct Case {
        double first, second, gap;
        int status;
        bool joined;
    };
    // Values 0.07 apart join and values 0.2 apart do not; a gap of 6.0 s is still bridged, 6.5 s
    // is not. Segments of status 3 stay separate even when value and gap would fit.
    const Case cases[] = {
        {12.03, 12.10, 4.0, 1, true},  {12.0, 12.2, 4.0, 1, false}, {12.03, 12.10, 6.0, 1, true},
        {12.03, 12.10, 6.5, 1, false}, {12.03, 12.10, 4.0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.second << " gap " << c.gap);
        Reset();
        // Listed out of time order, with another satellite in between.
        mgr_->asSegments = {Segment(5, 0, c.second, 1020.0 + c.gap, 1040.0, c.status),
                            Segment(8, 0, c.first, 1000.0, 1020.0),
                            Segment(5, 0, c.first, 1000.0, 1020.0, c.status)};
        mgr_->FormAmbiguityStructure(1, 1, 1e9, false);
        const auto& list = mgr_->asSegments;
        ASSERT_EQ(list.size(), c.joined ? 2u : 3u);
        // The earlier segment was listed last, so finding it first shows that forming puts a
        // satellite's segments in time order.
        const int i = mgr_->FindFirstAsSegment(5, 0);
        ASSERT_GE(i, 0);
        EXPECT_EQ(list[static_cast<std::size_t>(i)].start, At(1000.0));
        EXPECT_EQ(list[static_cast<std::size_t>(i)].end, At(c.joined ? 1040.0 : 1020.0));
        // A joined segment keeps the value of its earlier part, here 12.03, and does not average
        // the two.
        EXPECT_EQ(list[static_cast<std::size_t>(i)].value, c.first);
        EXPECT_EQ(mgr_->FindNextAsSegment(i) >= 0, !c.joined);
        // Sorting and joining move segments, so each listIndex must be renumbered to its new
        // position.
        for (std::size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k].listIndex, static_cast<int>(k));
    }
}

// The reference entry's value carries into every ambiguity anchored to it;
// a sum that is no integer any more is not trusted.
TEST_F(AmbiguityStructureTest, AnAnchoredValueNearAnIntegerIsKeptAndOneFartherFallsBack)
{
    const std::vector<Amb> l1 = {{4, 10.0}, {6, 13.0}, {9, -7.0}}, l2 = {{4, 3.0}, {6, 5.0}, {9, 8.0}};
    // The two offsets lie on either side of 0.01 cycle, the distance from an integer that the
    // checks below separate on.
    for (const double offset : {0.005, 0.05}) {
        SCOPED_TRACE(offset);
        Reset();
        KfState partial, full;
        MakeState(partial, l1, l2, 11);
        // Copied before either state is fixed, so the two differ just in whether L1 of slot 9 is
        // held.
        full.CopyFrom(partial);
        Fix(partial, {l1[0], l1[1]}, l2, 4, 4);
        Fix(full, l1, l2, 4, 4);
        ASSERT_FALSE(HasFatalFailure());
        Track(partial, 3000.0);
        ASSERT_EQ(mgr_->asEntries[0][9].status, 0);
        ASSERT_EQ(mgr_->asEntries[0][4].status, 1);
        // Shifts the reference entry by hand between the epochs. When slot 9 is first fixed at the
        // next one, its value is -17 plus this offset: -16.995 is kept, -16.95 is too far from an
        // integer.
        mgr_->asEntries[0][4].value = offset;
        Track(full, 3001.0);
        const AsSegment& e = mgr_->asEntries[0][9];
        if (offset < 0.01) {
            EXPECT_EQ(e.status, 1);
            EXPECT_NEAR(e.value, -7.0 - 10.0 + offset, 1e-12);
            EXPECT_EQ(e.ratio, 5.0);
        } else {
            // Falling back leaves the entry as a float one, with neither value nor ratio, although
            // the state itself holds the ambiguity fixed.
            EXPECT_EQ(e.status, 0);
            EXPECT_EQ(e.value, 0.0);
            EXPECT_EQ(e.ratio, 0.0);
        }
        EXPECT_EQ(mgr_->asReference[0], 4);
    }
}

TEST_F(AmbiguityStructureTest, CandidatesAreRaisedOnlyAfterTheFirstPass)
{
    // The 6 must equal the ambiguityCount given to the segment below, or the ratios in the table
    // would be scaled by another threshold.
    const double limit = GetRatioThreshold(6, 2);
    struct Case {
        int pass;
        double ratio;
        int status;
    };
    // Status 3 is a candidate and 1 is fixed. In pass 0 even ten times the threshold raises
    // nothing; later the ratio over the threshold must exceed the 3.0 passed to forming, so 3.01
    // is raised while 2.99 and exactly 3.0 are not.
    const Case cases[] = {{0, 10.0 * limit, 3}, {1, 3.01 * limit, 1}, {1, 2.99 * limit, 3}, {2, 3.0 * limit, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pass << " " << c.ratio);
        Reset();
        AsSegment seg = Segment(3, 1, 4.0, 100.0, 200.0, 3, c.pass);
        seg.ratio = c.ratio;
        seg.ambiguityCount = 6;
        mgr_->asSegments = {seg};
        mgr_->FormAmbiguityStructure(2, c.pass, 3.0, false);
        ASSERT_EQ(mgr_->asSegments.size(), 1u);
        EXPECT_EQ(mgr_->asSegments[0].status, c.status);
        // From pass 1 on the stored ratio becomes a multiple of the threshold, whether or not the
        // segment was raised.
        EXPECT_NEAR(mgr_->asSegments[0].ratio, c.pass == 0 ? c.ratio : c.ratio / limit, 1e-12);
    }
}

// Only the segments of the pass survive forming; they are dumped from the
// last to the first, and an unopenable dump changes nothing else.
TEST_F(AmbiguityStructureTest, FormingKeepsThePassesSegmentsAndDumpsThem)
{
    for (const bool openable : {true, false}) {
        SCOPED_TRACE(openable);
        Reset();
        testsupport::ScratchDir dir;
        mgr_->dumpFolder = openable ? dir.Path() : dir.File("missing");
        AsSegment a = Segment(3, 0, 4.0, 100.0, 200.5, 1, 10);
        a.ratio = 2.5;
        AsSegment old = Segment(3, 1, 4.0, 100.0, 200.0, 1, 9);
        // Status 0 but of the pass being formed, so it stays, while the fixed segment of pass 9
        // goes.
        AsSegment b = Segment(70, 1, 0.0, 150.25, 300.0, 0, 10);
        b.ratio = 7.0;
        mgr_->asSegments = {a, old, b};
        mgr_->FormAmbiguityStructure(1, 10, 3.0, true);
        ASSERT_EQ(mgr_->asSegments.size(), 2u);
        EXPECT_EQ(mgr_->asSegments[0].slot, 3);
        EXPECT_EQ(mgr_->asSegments[1].slot, 70);
        // Was at index 2 until the segment of pass 9 was removed.
        EXPECT_EQ(mgr_->asSegments[1].listIndex, 1);
        EXPECT_TRUE(mgr_->asFormed);
        const std::string dump = dir.File("ambstr:.dat");
        ASSERT_EQ(testsupport::Exists(dump), openable);
        if (openable) {
            // The columns are slot + 1, band, pass, status, start, end, value and ratio. The
            // segment of status 0 is written with ratio 0.000, although 7.0 was set.
            EXPECT_EQ(testsupport::ReadWhole(dump),
                      "71 1 10 0       150.250       300.000         0.000         0.000\n"
                      "4 0 10 1       100.000       200.500         4.000         2.500\n");
        }
    }
}

TEST_F(AmbiguityStructureTest, ClearingFreesEntriesAndOnlyOnRequestTheList)
{
    mgr_->asEntries[1][12].slot = 12;
    mgr_->asSegmentIndex[100] = 0;
    mgr_->asSegments = {Segment(12, 1, 2.0, 0.0, 50.0)};
    mgr_->asFormed = mgr_->asInUse = true;
    // Without the request, the open entries and the index return to -1, while the list and both
    // flags stay as they were.
    mgr_->ClearAmbiguityStructure(false);
    EXPECT_EQ(mgr_->asEntries[1][12].slot, -1);
    EXPECT_EQ(mgr_->asSegmentIndex[100], -1);
    EXPECT_EQ(mgr_->asSegments.size(), 1u);
    EXPECT_TRUE(mgr_->asFormed && mgr_->asInUse);
    mgr_->ClearAmbiguityStructure(true);
    EXPECT_TRUE(mgr_->asSegments.empty());
    EXPECT_FALSE(mgr_->asFormed || mgr_->asInUse);
}

}  // namespace

}  // namespace rtk_ambiguity_structure_tests
