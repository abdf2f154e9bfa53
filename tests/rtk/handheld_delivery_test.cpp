// The handheld receiver's own positions among the delivered solutions: after
// a solution whose time equals an event record of the rover file, the same
// solution comes once more with the receiver's position and its sigmas.

#include "rtk/dgps_processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "formats/nerix_file.h"
#include "formats/tav_file_set.h"
#include "input/scripted_format_file.h"
#include "nep/nep.h"
#include "support/engine_run_setup.h"
#include "support/raw_set_builder.h"
#include "support/test_support.h"

namespace rtk_handheld_delivery_tests {

namespace {

using testsupport::kSampleStartSow;
using testsupport::kSampleWeek;
using testsupport::ScratchDir;

constexpr int kEpochs = 8;
constexpr uint32_t kAllBits = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kApproxPosition;

// A site record of the rover file: its time (seconds after the first epoch),
// marker kind, position and, when given, the three sigmas.
struct Site {
    double t;
    int kind;
    double position[3];
    bool sigmas = true;
    float sigma[3] = {0.012f, 0.015f, 0.031f};
    bool hasPosition = true;
};

Site Event(double t, double x, bool sigmas = true)
{
    return {t, ObsHeader::kMarkerEvent, {x, x + 1000.25, x - 2000.5}, sigmas};
}

// A rover file in the container format that carries site records: the
// epochs of a synthetic raw set, the receiver type, and the site records.
std::string WriteRover(const ScratchDir& dir, const std::string& receiverType, const std::vector<Site>& sites)
{
    const testsupport::RawSet raw = testsupport::MakeRawSet(dir.Path(), "HANDA10.182", kEpochs, 1.0);
    TavFileSet in;
    in.SetFileName(NEP_FILE_B, raw.b.c_str());
    EXPECT_TRUE(in.Open());

    auto header = std::make_unique<ObsHeader>();
    header->Clear();
    header->typeCount = 2;
    header->typeLetter[0] = 'L';
    header->typeBand[0] = '1';
    header->typeLetter[1] = 'C';
    header->typeBand[1] = '1';
    std::strcpy(header->receiverType, receiverType.c_str());
    header->flags = ObsHeader::kReceiver | ObsHeader::kTypeLists;
    const std::string path = dir.File("rover.nx");
    NerixFile out;
    out.SetFileName(NEP_FILE_NERIX, path.c_str());
    EXPECT_TRUE(out.Create(header.get()));

    auto epoch = std::make_unique<ObsEpoch>();
    int written = 0;
    for (in.Rewind(false); in.HasEpoch() && written < 100; in.NextEpoch(false), ++written) {
        in.ReadEpoch(epoch.get(), nullptr);
        EXPECT_TRUE(out.WriteEpoch(epoch.get(), nullptr));
    }
    EXPECT_EQ(written, kEpochs);

    // Each site record rides on an epoch without satellites.
    auto none = std::make_unique<ObsEpoch>();
    auto changes = std::make_unique<ObsHeader>();
    for (const Site& s : sites) {
        changes->Clear();
        changes->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker;
        changes->firstEpochWeek = kSampleWeek;
        changes->firstEpochSeconds = kSampleStartSow + s.t;
        changes->markerKind = s.kind;
        std::strcpy(changes->markerName, "HH01");
        if (s.hasPosition) {
            changes->flags |= ObsHeader::kApproxPosition;
            std::copy(s.position, s.position + 3, changes->approxPosition);
        }
        if (s.sigmas) {
            changes->flags |= ObsHeader::kAntenna;
            changes->slantHeight = s.sigma[0];
            changes->antennaRadius = s.sigma[1];
            changes->verticalHeight = s.sigma[2];
        }
        EXPECT_TRUE(out.WriteEpoch(none.get(), changes.get()));
    }
    out.Close();
    return path;
}

// An engine whose compare.bin holds one fixed solution per rover epoch.
struct Engine : testsupport::CompareFileEngine {
    Engine()
    {
        for (int k = 0; k < kEpochs; ++k) {
            CompareRecord c;
            c.time = GpsTime(kSampleWeek, kSampleStartSow + k);
            c.status = 0;
            for (int i = 0; i < 3; ++i) c.beforeFix[i] = c.afterFix[i] = 10.0 * (i + 1) + 0.001 * k;
            c.covariance[0] = c.covariance[3] = c.covariance[5] = 1e-6 * (k + 1);
            c.maxSatellites = 7;
            c.quality = 2.5;
            p->WriteCompareRecord(c, EpochSolution(), EpochSolution());
        }
    }
    void SetRover(std::unique_ptr<FormatFile> file) { p->receiverOpenResult[1] = p->Data().AddReceiverObject(std::move(file), false); }
    void SetRover(const std::string& path) { p->receiverOpenResult[1] = p->Data().AddReceiverFile(path.c_str(), false); }

    // Every delivery; before each call the host's buffer gets a fresh
    // pattern in the bytes the delivery never writes.
    std::vector<SolutionRecord> Deliver()
    {
        EXPECT_TRUE(p->ReplayCompareFile(false));
        std::vector<SolutionRecord> got;
        SolutionRecord s{};
        for (int call = 0; call < 100; ++call) {
            std::memset(s.hostBytes, 0x40 + call, sizeof s.hostBytes);
            if (!p->GetNextSolution(&s)) break;
            got.push_back(s);
        }
        EXPECT_LT(got.size(), 100u);
        return got;
    }
};

// An extra record: the solution before it again, with the receiver's own
// position in place of the stand-alone position.
void ExpectHandheldCopy(const SolutionRecord& extra, const SolutionRecord& solution, const Site& site)
{
    EXPECT_EQ(extra.standAlonePresent, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(extra.standAlone[i], site.position[i]);
        EXPECT_EQ(extra.standAloneSigma[i], site.sigmas ? static_cast<double>(site.sigma[i]) : 0.0);
        EXPECT_EQ(extra.roverMark[i], solution.roverMark[i]);
        EXPECT_EQ(extra.baseline[i], solution.baseline[i]);
        EXPECT_EQ(extra.baselineSigma[i], solution.baselineSigma[i]);
    }
    EXPECT_EQ(extra.week, solution.week);
    EXPECT_EQ(extra.secondsOfWeek, solution.secondsOfWeek);
    EXPECT_EQ(extra.correlationXY, solution.correlationXY);
    EXPECT_EQ(extra.correlationYZ, solution.correlationYZ);
    EXPECT_EQ(extra.correlationXZ, solution.correlationXZ);
    EXPECT_EQ(extra.satellites, solution.satellites);
    EXPECT_EQ(extra.quality, solution.quality);
    EXPECT_EQ(extra.fixed, solution.fixed);
    EXPECT_EQ(extra.status, solution.status);
    EXPECT_EQ(extra.averagedEpochs, solution.averagedEpochs);
    EXPECT_EQ(extra.averagedSpan, solution.averagedSpan);
    // The bytes the host owns come from the solution's buffer, not the
    // buffer of this call.
    EXPECT_EQ(std::memcmp(extra.hostBytes, solution.hostBytes, sizeof extra.hostBytes), 0);
}

struct Case {
    const char* name;
    std::string receiverType;
    std::vector<Site> sites;
    // Per extra record: the index of the solution it follows and of the
    // site it carries.
    std::vector<std::pair<int, int>> extras;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases()
{
    Site kind0 = Event(3.0, 1.0);
    kind0.kind = ObsHeader::kMarkerNewSite;
    Site kind1 = Event(3.0, 1.0);
    kind1.kind = ObsHeader::kMarkerMoving;
    Site noPosition = Event(3.0, 1.0);
    noPosition.hasPosition = false;
    return {
        {"EventAtASolution", "PS6", {Event(3.0, -3962108.7)}, {{3, 0}}},
        {"WithoutSigmasTheyAreZero", "PS6", {Event(3.0, -3962108.7, false)}, {{3, 0}}},
        {"LongTypeNameAnyCase", "pocketsurvey 6 rev B", {Event(3.0, -3962108.7)}, {{3, 0}}},
        {"HalfASecondOff", "PS6", {Event(3.5, -3962108.7)}, {}},
        {"WithoutPosition", "PS6", {noPosition}, {}},
        {"NewSiteKind", "PS6", {kind0}, {}},
        {"MovingKind", "PS6", {kind1}, {}},
        {"NotAHandheld", "RX1", {Event(3.0, -3962108.7)}, {}},
        {"HandheldTypeMustLead", "xPS6", {Event(3.0, -3962108.7)}, {}},
        {"TwoEventsInOrder", "PS6", {Event(2.0, 11.0, false), Event(5.0, 22.0)}, {{2, 0}, {5, 1}}},
        // Records that do not qualify are passed over on the way to one that does.
        {"OthersBeforeAnEvent", "PS6", {kind0, Event(4.0, 33.0)}, {{4, 1}}},
        {"BeforeTheFirstSolution", "PS6", {Event(-1.0, 44.0)}, {}},
        {"AtTheFirstSolution", "PS6", {Event(0.0, 55.0)}, {{0, 0}}},
        {"AtTheLastSolution", "PS6", {Event(kEpochs - 1.0, 66.0)}, {{kEpochs - 1, 0}}},
    };
}

class HandheldDelivery : public ::testing::TestWithParam<Case> {};

TEST_P(HandheldDelivery, ExtraRecordsFollowTheirSolutions)
{
    const Case& c = GetParam();
    ScratchDir files;
    Engine e;
    e.SetRover(WriteRover(files, c.receiverType, c.sites));
    ASSERT_EQ(e.p->receiverOpenResult[1], 0);
    const std::vector<SolutionRecord> got = e.Deliver();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kEpochs) + c.extras.size());

    std::size_t k = 0;
    std::size_t extra = 0;
    for (int solution = 0; solution < kEpochs; ++solution) {
        SCOPED_TRACE(solution);
        const SolutionRecord& s = got[k++];
        EXPECT_EQ(s.week, kSampleWeek);
        EXPECT_EQ(s.secondsOfWeek, kSampleStartSow + solution);
        // The solutions themselves carry no stand-alone position.
        EXPECT_EQ(s.standAlonePresent, 0);
        while (extra < c.extras.size() && c.extras[extra].first == solution) {
            ASSERT_LT(k, got.size());
            ExpectHandheldCopy(got[k++], s, c.sites[static_cast<std::size_t>(c.extras[extra].second)]);
            ++extra;
        }
    }
    EXPECT_EQ(extra, c.extras.size());
}

INSTANTIATE_TEST_SUITE_P(FinalSolutions, HandheldDelivery, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A run without solutions hands out nothing, not even the receiver's
// position at the last solution of the run before.
TEST(FinalSolutionsTest, NoHandheldPositionAfterARunWithoutSolutions)
{
    ScratchDir files;
    Engine e;
    e.SetRover(WriteRover(files, "PS6", {Event(0.0, 55.0)}));
    ASSERT_TRUE(e.p->ReplayCompareFile(false));
    SolutionRecord s{};
    ASSERT_TRUE(e.p->GetNextSolution(&s));
    EXPECT_EQ(s.secondsOfWeek, kSampleStartSow);
    e.p->compareList = EpochIndexList();
    EXPECT_TRUE(e.p->ReplayCompareFile(false));
    EXPECT_FALSE(e.p->GetNextSolution(&s));
}

// A rover file whose site records the test writes bit by bit: the container
// always sets the time and marker bits together, so each of the three bits
// the delivery requires is left out here.
struct ScriptedRover : inputtest::ScriptedFile {
    std::vector<std::unique_ptr<ObsHeader>> headers;
    std::size_t cursor = 0;
    ObsHeader* GetFirstSiteHeader() override
    {
        cursor = 0;
        return GetNextSiteHeader();
    }
    ObsHeader* GetNextSiteHeader() override { return cursor < headers.size() ? headers[cursor++].get() : nullptr; }
};

TEST(FinalSolutionsTest, HandheldEventNeedsTimeMarkerAndPositionBits)
{
    const struct {
        uint32_t flags;
        bool extra;
    } rows[] = {
        {kAllBits, true},
        {kAllBits | ObsHeader::kAntenna | ObsHeader::kSiteText, true},
        {kAllBits & ~ObsHeader::kFirstEpoch, false},
        {kAllBits & ~ObsHeader::kMarker, false},
        {kAllBits & ~ObsHeader::kApproxPosition, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        auto rover = std::make_unique<ScriptedRover>();
        rover->receiverType = "PS6";
        auto h = std::make_unique<ObsHeader>();
        h->Clear();
        h->flags = row.flags;
        h->markerKind = ObsHeader::kMarkerEvent;
        h->firstEpochWeek = kSampleWeek;
        h->firstEpochSeconds = kSampleStartSow + 1.0;
        h->approxPosition[0] = 7.0;
        h->slantHeight = 0.25f;
        rover->headers.push_back(std::move(h));
        Engine e;
        e.SetRover(std::move(rover));
        const std::vector<SolutionRecord> got = e.Deliver();
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kEpochs) + (row.extra ? 1 : 0));
        if (!row.extra) continue;
        EXPECT_EQ(got[2].secondsOfWeek, kSampleStartSow + 1.0);
        EXPECT_EQ(got[2].standAlonePresent, 1);
        EXPECT_EQ(got[2].standAlone[0], 7.0);
        EXPECT_EQ(got[2].standAloneSigma[0], (row.flags & ObsHeader::kAntenna) ? 0.25 : 0.0);
    }
}

} // namespace

}  // namespace rtk_handheld_delivery_tests
