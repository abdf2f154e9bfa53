// The conversion job with more than one thread: a watcher polls every query
// while a run goes on, and two jobs run at once.  The suites start threads
// and share the "Threads" prefix, which the ThreadSanitizer pass selects.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "foundation/clock.h"
#include "support/raw_set_builder.h"
#include "support/test_support.h"

namespace convert_format_converter_threads_tests {

namespace {

using testsupport::ScratchDir;

// One raw set for every test and repetition; built once.
const testsupport::RawSet& SharedRawSet()
{
    // Function-level statics are set up once, even when several threads arrive together. The
    // folder is declared before the set, so it is destroyed after it and the files stay until the
    // program ends.
    static ScratchDir dir;
    static const testsupport::RawSet set = testsupport::MakeRawSet(dir.Path(), "SITEA10.182", 40, 30.0);
    return set;
}

// A raw-set to RINEX job of `sets` sets of the shared raw set, outputs in dir.
std::unique_ptr<FormatConverterJob> MakeJob(const ScratchDir& dir, int sets, const std::string& prefix)
{
    // Every set reads the same raw files and writes to names made of the prefix and its index,
    // such as W01821.10O. Jobs that share a folder therefore need different prefixes, or the
    // second would meet outputs that already exist.
    auto job = std::make_unique<FormatConverterJob>();
    job->SetDirection(false);
    // The watcher test reads the first and fourth of these texts back after its run, so a change
    // here must be made there too.
    job->SetHeaderText("runner", "agency", "comment", "MARK", "0001", "observer", "RX1", false);
    const testsupport::RawSet& raw = SharedRawSet();
    for (int k = 0; k < sets; ++k) {
        const std::string o = dir.File(prefix + std::to_string(k) + "1821.10O");
        const std::string n = dir.File(prefix + std::to_string(k) + "1821.10N");
        const char* in[6] = {raw.b.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                             kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
        const char* out[6] = {o.c_str(), n.c_str(), "", "", "", ""};
        job->AddFileSet6(in, out);
    }
    return job;
}

// The counters are atomic because the job's thread raises them while another thread may look at
// them. The expected context is plain because it is set before the run starts and only read from
// then on.
struct Reports {
    const void* expectedContext = nullptr;
    std::atomic<int> count{0};
    std::atomic<int> wrongContext{0};
};

// The context handed to SetNotifyWindow must point to a Reports object that outlives the run. The
// reply is 0 because any other value would ask the job to stop.
int CountReport(void* context, int)
{
    auto* r = static_cast<Reports*>(context);
    if (r->expectedContext != context) r->wrongContext.fetch_add(1);
    r->count.fetch_add(1);
    return 0;
}

} // namespace

TEST(ThreadsFormatConverter, WatcherPollsEveryQueryDuringARun)
{
    ScratchDir dir;
    constexpr int kSets = 3;
    auto job = MakeJob(dir, kSets, "W");
    FormatConverter& host = *job;
    FileSetNames before;
    // Read before the runner starts, so these names are the reference against which those seen
    // during the run are compared.
    ASSERT_TRUE(ReadFileSetNames(host, 1, &before));
    Reports reports;
    reports.expectedContext = &reports;
    // Set before the thread starts, so that no report can miss it.
    host.SetNotifyWindow(&CountReport, &reports);

    std::atomic<bool> done{false};
    // The flag is raised only after Run has returned. When the loop below sees it, the run is over
    // and only the join is left.
    std::thread runner([&] {
        host.Run();
        done.store(true);
    });

    int polls = 0;
    float lastTotal = 0.0f;
    bool totalWentDown = false, percentOutOfRange = false, namesChanged = false, countChanged = false;
    char in[300], out[300];
    char text[7][64];
    char* in6[6];
    char* out6[6];
    char names6[12][300];
    // The twelve rows are divided into six inputs and six outputs, in the order the six-name
    // getter expects them.
    for (int k = 0; k < 6; ++k) {
        in6[k] = names6[k];
        out6[k] = names6[6 + k];
    }
    // The body runs at least once, so every query is made even if the run ends before the first
    // look at the flag.
    do {
        ++polls;
        (void)host.GetStatus();
        int stage = 0;
        float percent = 0.0f, value = 0.0f;
        host.GetProgress(&stage, &percent);
        host.GetStageValue(&value);
        const float total = host.GetTotalPercent();
        // The findings are gathered in flags and checked after the join, so a fault seen in any
        // pass is kept and reported once instead of on every poll.
        percentOutOfRange |= total < 0.0f || total > 100.0f || percent < 0.0f || percent > 100.0f;
        // Compares with the value of the previous pass. An unchanged total is allowed, since many
        // polls can fall between two steps of progress.
        totalWentDown |= total < lastTotal;
        lastTotal = total;
        countChanged |= host.GetFileSetCount() != kSets;
        // Starts at -1 to send an index outside the range through the queries as well. The results
        // are not looked at, because b has no defined content when a query refuses.
        for (int set = -1; set < kSets; ++set) {
            bool b[6];
            host.GetRawOutputsWritten(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], set);
            host.GetRinexOutputsWritten(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], set);
            host.GetKeloOutputWritten(&b[0], set);
            host.GetNerixOutputWritten(&b[0], set);
        }
        // Set 1 is the one whose names were stored before the run. The comparison is made only
        // when the call succeeds, so that unfilled buffers are not read.
        if (host.GetFileSetNames(1, in, out, sizeof in))
            namesChanged |= before.in[0] != in || before.out[0] != out;
        if (host.GetFileSetNames6(1, in6, out6, 300))
            for (int k = 0; k < 6; ++k) namesChanged |= before.in[k] != in6[k] || before.out[k] != out6[k];
        bool sw[6];
        host.GetRawOutputs(&sw[0], &sw[1], &sw[2], &sw[3], &sw[4], &sw[5]);
        host.GetRinexOutputs(&sw[0], &sw[1], &sw[2], &sw[3], &sw[4], &sw[5]);
        (void)host.IsRinexToRaw();
        host.GetCommentAgency(text[0], text[1], 64);
        float f[5];
        std::time_t now;
        host.GetMarkerData(&f[0], &f[1], &f[2], 0, &now, text[0], text[1], text[2], 64);
        host.GetAntennaData(text[0], text[1], &f[0], &f[1], &f[2], &f[3], &f[4], 64);
        bool outFlag = false;
        host.GetHeaderText(text[0], text[1], text[2], text[3], text[4], text[5], text[6], &outFlag, 64);
    } while (!done.load());
    // After the join the job is used by this thread alone, so the final status and totals below
    // are settled values.
    runner.join();

    EXPECT_GT(polls, 0);
    EXPECT_FALSE(percentOutOfRange);
    EXPECT_FALSE(totalWentDown);
    EXPECT_FALSE(namesChanged);
    EXPECT_FALSE(countChanged);
    EXPECT_EQ(host.GetStatus(), 0);
    EXPECT_EQ(host.GetTotalPercent(), 100.0f);
    EXPECT_GT(reports.count.load(), 0);
    EXPECT_EQ(reports.wrongContext.load(), 0);
    for (int set = 0; set < kSets; ++set) {
        bool obs = false, nav = false;
        ASSERT_TRUE(host.GetRinexOutputsWritten(&obs, &nav, nullptr, nullptr, nullptr, nullptr, set));
        EXPECT_TRUE(obs && nav) << set;
    }
    // The header the host set is what it reads back after the run.
    char runBy[64], marker[64];
    // The null pointers leave out the texts that are not checked. Both names were given in
    // MakeJob, so the run must not have replaced them with values from the raw files.
    host.GetHeaderText(runBy, nullptr, nullptr, marker, nullptr, nullptr, nullptr, nullptr, 64);
    EXPECT_STREQ(runBy, "runner");
    EXPECT_STREQ(marker, "MARK");
}

// Each job keeps its solver's state: two jobs at once write what one job
// alone writes, and each progress report carries its own job's context.
TEST(ThreadsFormatConverter, TwoJobsAtOnceWriteWhatOneWritesAlone)
{
    UtcDateTime when;
    when.year = 2026;
    when.month = 12;
    when.day = 14;
    // The clock is shared by the whole process and its time goes into the headers. It has to stay
    // fixed from the reference run until both threads have ended, or the texts could differ in
    // their dates.
    FixClock(when);
    ScratchDir dir;
    {
        // The reference is made alone and its job destroyed before the other two exist, so nothing
        // can run beside it.
        auto alone = MakeJob(dir, 1, "R");
        ASSERT_EQ(alone->Run(), 1) << alone->GetStatus();
    }
    const std::string reference =
        testsupport::ReadWhole(dir.File("R01821.10O")) + testsupport::ReadWhole(dir.File("R01821.10N"));
    // Makes sure there is something to compare with, since empty files would match each other
    // below.
    ASSERT_NE(reference.find("APPROX POSITION XYZ"), std::string::npos);

    // Both jobs are built here, before any thread starts, so the shared raw set already exists
    // when the runs begin.
    auto a = MakeJob(dir, 1, "A");
    auto b = MakeJob(dir, 1, "B");
    Reports ra, rb;
    ra.expectedContext = &ra;
    rb.expectedContext = &rb;
    a->SetNotifyWindow(&CountReport, &ra);
    b->SetNotifyWindow(&CountReport, &rb);
    // Each result is written by one thread and read after its join, so no atomic is needed. The
    // start value of -1 cannot be mistaken for success.
    int resultA = -1, resultB = -1;
    std::thread ta([&] { resultA = a->Run(); });
    std::thread tb([&] { resultB = b->Run(); });
    ta.join();
    tb.join();
    // Only after both joins, because a job still writing its header would otherwise pick up the
    // real time.
    ReleaseClock();
    EXPECT_EQ(resultA, 1);
    EXPECT_EQ(resultB, 1);
    EXPECT_GT(ra.count.load(), 0);
    EXPECT_GT(rb.count.load(), 0);
    EXPECT_EQ(ra.wrongContext.load() + rb.wrongContext.load(), 0);
    // The contents must match the reference byte for byte even though the file names differ.
    EXPECT_TRUE(testsupport::ReadWhole(dir.File("A01821.10O")) + testsupport::ReadWhole(dir.File("A01821.10N")) ==
                reference);
    EXPECT_TRUE(testsupport::ReadWhole(dir.File("B01821.10O")) + testsupport::ReadWhole(dir.File("B01821.10N")) ==
                reference);
}

}  // namespace convert_format_converter_threads_tests
