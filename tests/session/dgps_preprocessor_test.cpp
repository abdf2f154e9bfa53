// The session job as a host drives it: adding receiver files with their site
// files, the progress protocol, the factory, the file walk after a run, and
// two jobs on two threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formats/dfile.h"
#include "formats/nerix_file.h"
#include "nep/dgps_preprocessor.h"
#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "session/dgps_preprocessor.h"
#include "session/session_test_access.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"
#include "support/trajectories.h"

namespace session_dgps_preprocessor_tests {

namespace {

using testsupport::ScratchDir;
namespace fs = std::filesystem;

const GpsTime kStart(1590, 349200.0);

// Two static receivers 800 m apart, four epochs at 30 s, written as raw sets
// BBASE1.182 (receiver number "1") and BROVR1.182 ("2") with their E-, D- and
// ION-files.
void WriteTwoRawSets(const std::string& folder)
{
    sim::ScenarioConfig s;
    s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    s.start = kStart;
    s.interval = 30.0;
    s.epochs = 4;
    std::vector<sim::ReceiverConfig> r(2);
    r[0].name = "BASE";
    r[1].name = "ROVR";
    for (int i = 0; i < 3; ++i) r[0].position[i] = r[1].position[i] = testsupport::kStation[i];
    r[1].position[0] += 800.0;
    sim::ReceiverSimulator simulator(s, r);
    ASSERT_TRUE(simulator.WriteRawSet(0, folder, "BASE1.182"));
    ASSERT_TRUE(simulator.WriteRawSet(1, folder, "ROVR1.182"));
}

// Raw sets written once per process: the thread test repeats many times.
const std::string& SharedRawSets()
{
    static ScratchDir dir;
    static const bool written = [] {
        WriteTwoRawSets(dir.Path());
        return true;
    }();
    (void)written;
    return dir.Path();
}

// A site file of one receiver section and one occupation.
void WriteSiteFile(const std::string& path, const char* serial, const char* site)
{
    ObsHeader h;
    h.Clear();
    h.flags = ObsHeader::kReceiver | ObsHeader::kMarker | ObsHeader::kFirstEpoch;
    std::strcpy(h.receiverType, "SIMULATOR");
    std::strcpy(h.receiverNumber, serial);
    std::strcpy(h.markerName, site);
    h.firstEpochWeek = kStart.GetWeek();
    h.firstEpochSeconds = kStart.GetSecOfWeek();
    DFileReader w;
    ASSERT_TRUE(w.Create(path.c_str(), h));
    w.Close();
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

std::vector<std::string> NamesOf(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& p : paths) names.push_back(NameOf(p));
    return names;
}

} // namespace

// ---------------------------------------------------------------- adding files

// Statuses of AddFile and the site files of the folder: each name once per
// job, letter case ignored; a "d" file that is no site file is dropped.
TEST(PreProcJobAddFile, StatusesAndSiteFilesOfTheFolder)
{
    ScratchDir dir;
    WriteTwoRawSets(dir.Path());
    WriteSiteFile(dir.File("DLOW.182"), "77", "LOWA");
    WriteSiteFile(dir.File("dlow.182"), "78", "LOWB");   // same name but for case: skipped
    std::ofstream(dir.File("dnotes.txt")) << "no site file\n";
    fs::create_directory(dir.File("dsub"));                  // a folder, not a file

    PreProcJob job;
    EXPECT_EQ(job.AddFile(dir.File("BMISSING.182").c_str(), 1), 3);
    EXPECT_EQ(job.AddFile(nullptr, 1), 3);
    EXPECT_EQ(job.FileCount(), 0);
    // The site files of the folder were read by the first call already.
    const std::vector<std::string> siteFiles = {"DBASE1.182", "DLOW.182", "DROVR1.182"};
    EXPECT_EQ(NamesOf(job.SiteFileNames()), siteFiles);

    EXPECT_EQ(job.AddFile(dir.File("BBASE1.182").c_str(), 1), 1);
    EXPECT_EQ(job.AddFile(dir.File("BBASE1.182").c_str(), 1), 0);
    EXPECT_EQ(job.FileCount(), 1);
    EXPECT_EQ(job.AddFile(dir.File("BROVR1.182").c_str(), 1), 1);
    EXPECT_EQ(job.FileCount(), 2);
    EXPECT_EQ(NamesOf(job.SiteFileNames()), siteFiles);

    // Records filed by the serial numbers of the site files' receivers.
    EXPECT_EQ(job.SiteRecordListCount(), 3);
    for (const auto& [serial, site] : {std::pair{"1", "BASE"}, {"2", "ROVR"}, {"77", "LOWA"}}) {
        const DFileRecordList* list = job.SiteRecords(serial);
        ASSERT_NE(list, nullptr) << serial;
        ASSERT_EQ(list->Count(), 1) << serial;
        EXPECT_STREQ(list->records[0]->site.chars, site);
        EXPECT_EQ(list->records[0]->start, kStart);
    }
    EXPECT_EQ(job.SiteRecords("78"), nullptr);

    // Without site files nothing of the folder is read.
    PreProcJob bare;
    EXPECT_EQ(bare.AddFile(dir.File("BBASE1.182").c_str(), 0), 1);
    EXPECT_TRUE(bare.SiteFileNames().empty());
    EXPECT_EQ(bare.SiteRecordListCount(), 0);
}

// Two receivers that report the same serial (00000, as converted logs do),
// each with its own site file, and a third site file of that serial: each
// file takes the records of its own site file, never the other's.
TEST(PreProcJobAddFile, ReceiversSharingASerialKeepTheirOwnSiteRecords)
{
    ScratchDir dir;
    sim::ScenarioConfig s;
    s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    s.start = kStart;
    s.interval = 30.0;
    s.epochs = 4;
    const char* names[] = {"BASE", "ROVR"};
    for (int r = 0; r < 2; ++r) {
        sim::ReceiverConfig rc;
        rc.name = names[r];
        rc.serial = "00000";
        for (int i = 0; i < 3; ++i) rc.position[i] = testsupport::kStation[i] + (r == 1 && i == 0 ? 800.0 : 0.0);
        const sim::ReceiverSimulator simulator(s, {rc});
        ASSERT_TRUE(simulator.WriteRawSet(0, dir.Path(), std::string(names[r]) + "1.182"));
    }
    WriteSiteFile(dir.File("DOTHR1.182"), "00000", "OTHR");

    PreProcJob job;
    ASSERT_EQ(job.AddFile(dir.File("BROVR1.182").c_str(), 1), 1);
    ASSERT_EQ(job.AddFile(dir.File("BBASE1.182").c_str(), 1), 1);
    EXPECT_EQ(job.SiteRecordListCount(), 3);
    for (int i = 0; i < 2; ++i) {
        const DFileRecordList* list = PreProcJobTestAccess::SiteRecordsOfFile(job, i);
        ASSERT_NE(list, nullptr) << i;
        ASSERT_GT(list->Count(), 0) << i;
        EXPECT_STREQ(list->records[0]->site.chars, names[1 - i]) << i;
    }
}

// Four epochs of one satellite at 30 s; the third carries the header changes
// given (none when their flags are clear).
void WriteFourEpochs(NerixFile& f, ObsHeader& atThird)
{
    ObsHeader none;
    none.Clear();
    for (int k = 0; k < 4; ++k) {
        ObsEpoch e;
        e.time = GpsTime(2100, 30.0 * k);
        SatObs* so = e.AddSat(5);
        for (const char* code : {"1C", "2P"}) {
            ObsValue* v = so->AddObs(code);
            v->codeTime = 0.07 + k * 1e-6;
            v->phase = 1.2e7 + k;
        }
        ASSERT_TRUE(f.WriteEpoch(&e, k == 2 ? &atThird : &none));
    }
}

// A container of four epochs whose header names the site and its vertical
// antenna height.
void WriteContainer(const std::string& path, const char* serial, const char* marker, float height)
{
    ObsHeader h;
    h.Clear();
    testsupport::SetGpsTypes(h, {"C1C", "L1C", "C2P", "L2P"});
    h.flags |= ObsHeader::kReceiver | ObsHeader::kMarker | ObsHeader::kFirstEpoch | ObsHeader::kAntenna;
    std::strcpy(h.receiverNumber, serial);
    std::strcpy(h.markerName, marker);
    h.markerKind = ObsHeader::kMarkerNewSite;
    h.firstEpochWeek = 2100;
    h.verticalHeight = height;
    NerixFile f;
    f.SetDataSinks(nullptr, nullptr);
    f.SetFileName(NEP_FILE_NERIX, path.c_str());
    ASSERT_TRUE(f.Create(&h));
    ObsHeader none;
    none.Clear();
    WriteFourEpochs(f, none);
    f.Close();
    ASSERT_EQ(f.GetLastError(), 0);
}

// Two containers of one serial: each one's own site headers are its sites,
// with or without site files.
TEST(PreProcJobAddFile, ContainersSharingASerialKeepTheirOwnSites)
{
    ScratchDir dir;
    WriteContainer(dir.File("a.nrx"), "00000", "SITA", 1.5f);
    WriteContainer(dir.File("b.nrx"), "00000", "SITB", 0.2f);
    for (const int withSiteFiles : {0, 1}) {
        SCOPED_TRACE(withSiteFiles);
        PreProcJob job;
        ASSERT_GT(job.AddFile(dir.File("a.nrx").c_str(), withSiteFiles), 0);
        ASSERT_GT(job.AddFile(dir.File("b.nrx").c_str(), withSiteFiles), 0);
        EXPECT_EQ(job.SiteRecordListCount(), 2);
        const struct {
            const char* site;
            float height;
        } own[] = {{"SITA", 1.5f}, {"SITB", 0.2f}};
        for (int i = 0; i < 2; ++i) {
            const DFileRecordList* list = PreProcJobTestAccess::SiteRecordsOfFile(job, i);
            ASSERT_NE(list, nullptr) << i;
            ASSERT_EQ(list->Count(), 1) << i;
            EXPECT_STREQ(list->records[0]->site.chars, own[i].site) << i;
            EXPECT_FLOAT_EQ(list->records[0]->verticalHeight, own[i].height) << i;
        }
    }
}

// A file whose name differs only in letter case is another file; the same
// file under another spelling is not added twice.
TEST(PreProcJobAddFile, LetterCaseNamesAnotherFile)
{
    ScratchDir dir;
    WriteTwoRawSets(dir.Path());
    fs::copy_file(dir.File("BBASE1.182"), dir.File("bBASE1.182"));
    PreProcJob job;
    EXPECT_EQ(job.AddFile(dir.File("BBASE1.182").c_str(), 0), 1);
    EXPECT_EQ(job.AddFile((dir.Path() + "/./BBASE1.182").c_str(), 0), 0);
    EXPECT_EQ(job.AddFile(dir.File("bBASE1.182").c_str(), 0), 1);
    EXPECT_EQ(job.FileCount(), 2);
}

// A raw set whose path is 300 characters long is added under its whole path,
// and the site files beside it are read.
TEST(PreProcJobAddFile, LongPath)
{
    ScratchDir dir;
    const std::string folder = dir.DeepFolder(300, "BBASE1.182");
    WriteTwoRawSets(folder);
    const std::string path = folder + "/BBASE1.182";
    ASSERT_EQ(path.size(), 300u);

    PreProcJob job;
    const int status = job.AddFile(path.c_str(), 1);
    EXPECT_TRUE(status == 1 || status == 2) << status;
    ASSERT_EQ(job.FileCount(), 1);
    ASSERT_TRUE(job.FirstFile());
    auto* file = dynamic_cast<PreProcFile*>(job.GetCurrentFile());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Path(), path);
    EXPECT_EQ(std::string(file->GetCompanionFileName('B')), path);
    EXPECT_EQ(std::string(file->GetCompanionFileName('D')), folder + "/DBASE1.182");
    const std::vector<std::string> siteFiles = {folder + "/DBASE1.182", folder + "/DROVR1.182"};
    EXPECT_EQ(job.SiteFileNames(), siteFiles);
    for (const auto& [serial, site] : {std::pair{"1", "BASE"}, {"2", "ROVR"}}) {
        const DFileRecordList* list = job.SiteRecords(serial);
        ASSERT_NE(list, nullptr) << serial;
        ASSERT_EQ(list->Count(), 1) << serial;
        EXPECT_STREQ(list->records[0]->site.chars, site);
    }
}

// A Nerix container's own site changes become bounded site records of its
// receiver, as a site file's records would; it has no navigation records.
TEST(PreProcJobAddFile, ContainerSiteChangesBecomeBoundedRecords)
{
    ScratchDir dir;
    const std::string path = dir.File("rover.nrx");
    const char* longSerial = "NX-0123456789ABCDEFGHIJ";     // 23 characters
    const char* marker = "AB\xE9XY LONG MARKER NAME";       // a non-ASCII byte third
    const char* description = "first occupation of the long day";
    {
        ObsHeader h;
        h.Clear();
        testsupport::SetGpsTypes(h, {"C1C", "L1C", "C2P", "L2P"});
        h.flags |= ObsHeader::kReceiver | ObsHeader::kAntennaId | ObsHeader::kMarker | ObsHeader::kFirstEpoch |
                   ObsHeader::kAntenna | ObsHeader::kSiteText;
        std::strcpy(h.receiverType, "NERIX RECEIVER TYPE");
        std::strcpy(h.receiverVersion, "1.2.3.4.5.6.7");
        std::strcpy(h.receiverNumber, longSerial);
        std::strcpy(h.antennaType, "ANT-TYPE");
        std::strcpy(h.markerName, marker);
        std::strcpy(h.markerNumber, description);
        std::strcpy(h.siteText, "Q,RS");
        h.markerKind = ObsHeader::kMarkerNewSite;
        h.firstEpochWeek = 2100;
        h.firstEpochSeconds = 0.0;
        h.slantHeight = 1.5f;
        h.antennaRadius = 0.2f;
        h.verticalHeight = 0.1f;
        h.eccentricity = 0.05f;
        h.eccentricityAzimuth = 0.5f;
        NerixFile f;
        f.SetDataSinks(nullptr, nullptr);
        f.SetFileName(NEP_FILE_NERIX, path.c_str());
        ASSERT_TRUE(f.Create(&h));
        ObsHeader changes;
        changes.Clear();
        changes.flags = ObsHeader::kMarker | ObsHeader::kFirstEpoch;
        changes.markerKind = ObsHeader::kMarkerMoving;
        std::strcpy(changes.markerName, "?OTHER");
        changes.firstEpochWeek = 2100;
        changes.firstEpochSeconds = 60.0;
        WriteFourEpochs(f, changes);
        f.Close();
        ASSERT_EQ(f.GetLastError(), 0);
    }

    PreProcJob job;
    EXPECT_EQ(job.AddFile(path.c_str(), 1), 2);
    EXPECT_TRUE(job.SiteFileNames().empty());
    // Filed under the first 20 characters of the serial, case ignored.
    const DFileRecordList* list = job.SiteRecords("nx-0123456789abcdefg");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(job.SiteRecords(longSerial), list);
    EXPECT_STREQ(list->ridSerial, "NX-0123456789ABCDEFG");
    EXPECT_STREQ(list->ridType, "NERIX RECE");
    EXPECT_STREQ(list->ridVersion, "1.2.3.4.5.");
    EXPECT_STREQ(list->aniType, "ANT-TYPE");

    ASSERT_EQ(list->Count(), 2);
    const DFileRecord& first = *list->records[0];
    EXPECT_EQ(first.start, GpsTime(2100, 0.0));
    EXPECT_EQ(first.end, GpsTime(2100, 60.0));
    EXPECT_STREQ(first.site.chars, "AB??");
    EXPECT_EQ(first.site.unnamed, 0);
    EXPECT_EQ(std::strlen(first.siteName), 10u);
    EXPECT_EQ(std::string(first.siteName), std::string(marker, 10));
    EXPECT_EQ(std::string(first.description), std::string(description, 20));
    EXPECT_EQ(first.kind, DFileRecord::kNewSite);
    EXPECT_TRUE(first.hasInbCode);
    EXPECT_STREQ(first.inbCode.chars, "Q???");
    EXPECT_FLOAT_EQ(first.slantHeight, 1.5f);
    EXPECT_FLOAT_EQ(first.antennaRadius, 0.2f);
    EXPECT_FLOAT_EQ(first.verticalHeight, 0.1f);
    EXPECT_FLOAT_EQ(first.eccentricity, 0.05f);
    EXPECT_FLOAT_EQ(first.eccentricityAzimuth, 0.5f);

    const DFileRecord& second = *list->records[1];
    EXPECT_EQ(second.start, GpsTime(2100, 60.0));
    EXPECT_FALSE(second.end.IsValid());
    EXPECT_STREQ(second.site.chars, "?OTH");
    EXPECT_EQ(second.site.unnamed, 1);
    EXPECT_EQ(second.kind, DFileRecord::kMoving);
}

// ---------------------------------------------------------------- progress

TEST(SessionProgressTest, TotalWorkTriplesForSeveralFiles)
{
    EXPECT_EQ(TotalWork(1000.0, 1), 1000.0);
    EXPECT_EQ(TotalWork(1000.0, 2), 3000.0);
    EXPECT_EQ(TotalWork(0.0, 0), 0.0);
}

// Rises of exactly one percent are not sent, larger ones with their whole
// part; every reply sets the stop request, a zero one clears it.
TEST(SessionProgressTest, ReportsOnlyRisesAboveOnePercent)
{
    struct Host {
        std::vector<int> sent;
        std::vector<int> replies;
    } host;
    const ProgressNotify notify{[](void* context, int percent) {
                                    auto* h = static_cast<Host*>(context);
                                    h->sent.push_back(percent);
                                    return h->replies[h->sent.size() - 1];
                                },
                                &host};
    host.replies = {0, 1, 0, 0};
    std::atomic<bool> stop{true};   // an Abort before the run

    SessionProgress p;
    p.Reset(1000.0);
    struct Step {
        double done;
        int64_t percent;
        bool stopAfter;
    };
    const Step steps[] = {
        {10.0, 1, true},     // 1.0 %: exactly one above 0, not sent
        {25.0, 2, false},    // 2.5 %: sent as 2, zero reply clears the Abort
        {30.0, 3, false},    // 3.0 %: exactly one above 2
        {31.0, 3, true},     // 3.1 %: sent as 3, non-zero reply stops
        {40.0, 4, true},     // 4.0 %: exactly one above 3
        {52.5, 5, false},    // 5.25 %: sent, zero reply clears the stop
        {0.0, 0, false},     // falling is never sent
    };
    for (const Step& s : steps) {
        EXPECT_EQ(p.Update(s.done, notify, stop), s.percent) << s.done;
        EXPECT_EQ(p.Percent(), s.percent) << s.done;
        EXPECT_EQ(stop.load(), s.stopAfter) << s.done;
    }
    EXPECT_EQ(host.sent, (std::vector<int>{2, 3, 5}));

    // The reading share counts as done work.
    p.SetReadingShare(333.3);
    EXPECT_EQ(p.Update(0.0, notify, stop), 33);
    EXPECT_EQ(host.sent.back(), 33);

    // Without a callback the percentage is still kept; no reply, no change.
    stop = true;
    p.Reset(200.0);
    EXPECT_EQ(p.Update(150.0, ProgressNotify{}, stop), 75);
    EXPECT_TRUE(stop.load());
    // Files of no bytes give 0, never a division by zero.
    p.Reset(0.0);
    EXPECT_EQ(p.Update(10.0, notify, stop), 0);
    EXPECT_EQ(host.sent.size(), 4u);
}

// ---------------------------------------------------------------- the host's view

namespace {

struct CallCount {
    std::atomic<int> calls{0};
    int reply = 0;
};

int CountCall(void* context, int)
{
    auto* host = static_cast<CallCount*>(context);
    ++host->calls;
    return host->reply;
}

} // namespace

// Made and deleted through the factory; a run without files returns 0 at
// once and reports nothing; the walk finds no file.
TEST(PreProcJobHost, FactoryObjectWithoutFiles)
{
    void* object = NepCreateObject(NEP_DGPS_PREPROCESSOR);
    ASSERT_NE(object, nullptr);
    DGPSPreProcessor* job = AsDGPSPreProcessor(object);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(AsGPSProcessor(object), nullptr);
    EXPECT_EQ(AsDGPSPreProcessor(nullptr), nullptr);
    CallCount host;
    job->SetNotifyWindow(CountCall, &host);
    EXPECT_EQ(DGPSPreProcThreadProc(object), 0u);
    EXPECT_EQ(host.calls.load(), 0);
    EXPECT_EQ(job->GetProgress(), 0);
    EXPECT_FALSE(job->FirstFile());
    EXPECT_EQ(job->GetCurrentFile(), nullptr);
    EXPECT_EQ(job->GetCurrentFileResult(), nullptr);
    EXPECT_FALSE(job->NextFile());
    job->Reserved5();
    NepDeleteObject(NEP_DGPS_PREPROCESSOR, object);

    void* other = NepCreateObject(NEP_DGPS_PROCESSOR);
    EXPECT_EQ(AsDGPSPreProcessor(other), nullptr);
    NepDeleteObject(NEP_DGPS_PROCESSOR, other);
}

// A host adds two raw sets, runs the thread procedure and walks both files:
// each file answers with its own identity and counters, and the walk ends
// on no file.
TEST(PreProcJobHost, RunAndWalkTwoRawSets)
{
    const std::string& folder = SharedRawSets();
    void* object = NepCreateObject(NEP_DGPS_PREPROCESSOR);
    DGPSPreProcessor* job = AsDGPSPreProcessor(object);
    ASSERT_NE(job, nullptr);
    CallCount host;
    job->SetNotifyWindow(CountCall, &host);
    const std::string paths[] = {folder + "/BBASE1.182", folder + "/BROVR1.182"};
    for (const std::string& p : paths) EXPECT_EQ(job->AddFile(p.c_str(), 1), 1) << p;
    EXPECT_EQ(DGPSPreProcThreadProc(object), 0u);

    const char* serials[] = {"1", "2"};
    const char* names[] = {"BBASE1.182", "BROVR1.182"};
    std::vector<const SessionStats*> results;
    int walked = 0;
    for (bool more = job->FirstFile(); more && walked < 5; more = job->NextFile(), ++walked) {
        PreProcFileBase* file = job->GetCurrentFile();
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->IsVisited());
        EXPECT_STREQ(file->GetReceiverNumber(), serials[walked]);
        EXPECT_STREQ(file->GetReceiverType(), "SIMULATOR");
        EXPECT_STREQ(file->GetFileNameUpper(), names[walked]);
        EXPECT_TRUE(file->IsDualFrequency());
        EXPECT_FALSE(file->HasGlonassNav());
        EXPECT_FALSE(file->HasSbasNav());
        EXPECT_EQ(file->GetFileSize(), static_cast<int>(fs::file_size(paths[walked])));
        const SessionStats* result = job->GetCurrentFileResult();
        ASSERT_NE(result, nullptr);
        results.push_back(result);
        // Each file ends with its occupations counted after those before it.
        auto* own = dynamic_cast<PreProcFile*>(file);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(own->IsFinished());
        EXPECT_EQ(own->OccupationOffset(), walked);
    }
    EXPECT_EQ(walked, 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NE(results[0], results[1]);
    // Past the last file: no file, no counters, and the walk stays ended.
    EXPECT_EQ(job->GetCurrentFile(), nullptr);
    EXPECT_EQ(job->GetCurrentFileResult(), nullptr);
    EXPECT_FALSE(job->NextFile());
    EXPECT_TRUE(job->FirstFile());
    EXPECT_STREQ(job->GetCurrentFile()->GetReceiverNumber(), "1");
    NepDeleteObject(NEP_DGPS_PREPROCESSOR, object);
}

// Through the factory and the thread procedure, after GPS week 2048: two
// still receivers, one of them starting ten minutes late, and one driving a
// circle that ends ten minutes early.  The run ends, and every file has
// epochs processed and positions.
TEST(PreProcJobHost, RunAfterWeek2048EndsWithResults)
{
    constexpr int kEpochs = 1800;
    sim::ScenarioConfig sky = sim::PublicSky2021();
    sky.interval = 1.0;
    sky.epochs = kEpochs;
    sky.signals = sim::kDualFrequency;
    sky.oneRecordPerSatellite = true;
    std::vector<sim::ReceiverConfig> receivers(3);
    const char* names[] = {"STA1", "STA2", "MOV1"};
    for (int r = 0; r < 3; ++r) {
        receivers[static_cast<std::size_t>(r)].name = names[r];
        std::copy(testsupport::kStation, testsupport::kStation + 3, receivers[static_cast<std::size_t>(r)].position);
        receivers[static_cast<std::size_t>(r)].clockOffset = 1e-4 * (r + 1);
    }
    receivers[1].position[1] += 3000.0;
    for (int k = 0; k < 600; ++k) receivers[1].unrecorded.push_back(k);
    receivers[2].trajectory = sim::Circle(testsupport::kStation, 100.0, 5.0);
    for (int k = kEpochs - 600; k < kEpochs; ++k) receivers[2].unrecorded.push_back(k);
    const sim::ReceiverSimulator simulator(sky, receivers);
    ScratchDir dir;

    void* object = NepCreateObject(NEP_DGPS_PREPROCESSOR);
    DGPSPreProcessor* job = AsDGPSPreProcessor(object);
    ASSERT_NE(job, nullptr);
    for (int r = 0; r < 3; ++r) {
        const std::string name = std::string(names[r]) + "1.001";
        ASSERT_TRUE(simulator.WriteRawSet(r, dir.Path(), name));
        EXPECT_EQ(job->AddFile(dir.File("B" + name).c_str(), 0), 1) << name;
    }
    std::future<unsigned> run = std::async(std::launch::async, [object] { return DGPSPreProcThreadProc(object); });
    if (run.wait_for(std::chrono::minutes(4)) != std::future_status::ready) {
        job->Abort();
        run.wait();
        FAIL() << "the run did not end";
    }
    EXPECT_EQ(run.get(), 0u);
    int files = 0;
    for (bool more = job->FirstFile(); more && files < 5; more = job->NextFile(), ++files) {
        const SessionStats* result = job->GetCurrentFileResult();
        ASSERT_NE(result, nullptr);
        EXPECT_GE(result->fileResult, 1100) << names[files];
        PreProcFileBase* file = job->GetCurrentFile();
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->FirstPosition(false)) << names[files];
    }
    EXPECT_EQ(files, 3);
    NepDeleteObject(NEP_DGPS_PREPROCESSOR, object);
}

// The work of a run is the bytes of its receivers' main files, three times
// over for several files and once for one.
TEST(PreProcJobHost, ProgressTotalOfOneAndOfTwoFiles)
{
    const std::string& folder = SharedRawSets();
    const double base = static_cast<double>(fs::file_size(folder + "/BBASE1.182"));
    const double rover = static_cast<double>(fs::file_size(folder + "/BROVR1.182"));
    PreProcJob one;
    one.AddFile((folder + "/BBASE1.182").c_str(), 0);
    EXPECT_EQ(one.Process(), 0);
    EXPECT_EQ(one.ProgressTotal(), base);
    PreProcJob two;
    two.AddFile((folder + "/BBASE1.182").c_str(), 0);
    two.AddFile((folder + "/BROVR1.182").c_str(), 0);
    EXPECT_EQ(two.Process(), 0);
    EXPECT_EQ(two.ProgressTotal(), 3.0 * (base + rover));
}

// ---------------------------------------------------------------- threads

// Two jobs run at once on two threads, each with its own callback context:
// neither sees the other's files, site records or stop request.  The host of
// the stopped job keeps asking to stop: a zero reply would clear the stop.
TEST(ThreadsPreProcJob, TwoJobsStayApart)
{
    const std::string& folder = SharedRawSets();
    struct Run {
        std::string path;
        std::string serial;
        CallCount host;
        bool abortFirst = false;
        int added = -1;
        unsigned result = 99;
        std::string walkedSerial;
        int walked = 0;
        bool ownRecordsOnly = false;
        bool stopped = false;
    };
    Run runs[2];
    runs[0].path = folder + "/BBASE1.182";
    runs[0].serial = "1";
    runs[0].abortFirst = true;
    runs[0].host.reply = 1;
    runs[1].path = folder + "/BROVR1.182";
    runs[1].serial = "2";
    auto work = [](Run* r) {
        auto job = std::make_unique<PreProcJob>();
        job->SetNotifyWindow(CountCall, &r->host);
        if (r->abortFirst) job->Abort();
        r->added = job->AddFile(r->path.c_str(), 0);
        r->result = DGPSPreProcThreadProc(static_cast<NepObject*>(job.get()));
        r->ownRecordsOnly = job->SiteRecordListCount() == 0;
        r->stopped = job->StopRequested();
        for (bool more = job->FirstFile(); more && r->walked < 5; more = job->NextFile()) {
            r->walkedSerial = job->GetCurrentFile()->GetReceiverNumber();
            ++r->walked;
        }
    };
    std::thread a(work, &runs[0]);
    std::thread b(work, &runs[1]);
    a.join();
    b.join();
    for (const Run& r : runs) {
        EXPECT_EQ(r.added, 1) << r.path;
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.walked, 1);
        EXPECT_EQ(r.walkedSerial, r.serial);
        EXPECT_TRUE(r.ownRecordsOnly);
        EXPECT_EQ(r.stopped, r.abortFirst);
    }
}

}  // namespace session_dgps_preprocessor_tests
