// The runs of the pages "Tavrune to Kelo" and "Kelo to Tavrune" on the batch
// runner, with scripted jobs: what each job is told, the rows and comments,
// the SBAS-only batch, the overwrite rule of the Kelo file, and two batches
// of one page writing the log at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "converter/core/page_kelo_tav.h"
#include "converter/core/page_run.h"
#include "converter/core/page_tav_kelo.h"
#include "fake_job.h"
#include "support/test_support.h"

namespace converter_core_kelo_tav_runs_tests {

namespace {

using namespace fmconv;
using testsupport::ReadWhole;
using testsupport::ScratchDir;

// Answers no to each question and counts them, so a test can tell a silent refusal from one that
// was asked for.
struct NoPrompt : Prompt {
    int asked = 0;
    bool AskYesNo(const std::string&, const std::string&) override
    {
        ++asked;
        return false;
    }
};

// Runs batches on workers while this thread serves their UI calls.
struct Runs {
    ScratchDir dir;
    QueueDispatcher ui;
    NoPrompt prompt;
    StringTable strings;

    struct One {
        fakejob::Factory factory;
        fakejob::Script script;
        std::shared_ptr<StatusModel> status = std::make_shared<StatusModel>();
        // Last in the struct, so the worker is destroyed before the factory, script and status it
        // was started with.
        std::unique_ptr<BatchWorker> worker;
    };
    // Held by pointer because Start hands out references and the services keep the factory's
    // address; both must stay valid when the vector grows. As the last member it is destroyed
    // first, before the dispatcher, prompt and strings its workers point to.
    std::vector<std::unique_ptr<One>> batches;

    // Starts one batch on its own worker and returns at once; Finish must be called before results
    // are read. Batches started from one Runs share the dispatcher, the prompt and the log path,
    // which is what the concurrent test relies on.
    One& Start(const RunPlan& plan, BatchRecord batch, fakejob::Script script = {})
    {
        auto& b = *batches.emplace_back(std::make_unique<One>());
        b.script = std::move(script);
        // Each item gets a pointer to the same script. This has to come before the batch is moved
        // into the worker, while its item count can still be read.
        b.factory.scripts.assign(batch.items.size(), &b.script);
        BatchServices s;
        s.jobs = &b.factory;
        s.ui = &ui;
        s.status = b.status;
        s.prompt = &prompt;
        s.strings = &strings;
        s.logPath = dir.File("fmconv.LOG");
        s.pollPeriod = std::chrono::milliseconds(1);
        b.worker = std::make_unique<BatchWorker>(plan, std::move(batch), s);
        return b;
    }
    // Serves the workers' calls on this thread until each is done or 60 seconds have passed, so
    // that a hanging batch fails the test and doesn't block it at Join. The last Pump runs calls
    // that were queued after the final wait.
    void Finish()
    {
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto done = [this] {
            return std::all_of(batches.begin(), batches.end(), [](const auto& b) { return b->worker->Done(); });
        };
        while (!done() && std::chrono::steady_clock::now() < cap) ui.WaitAndPump(std::chrono::milliseconds(2));
        ASSERT_TRUE(done()) << "a batch did not end";
        for (auto& b : batches) b->worker->Join();
        ui.Pump();
    }
};

bool Has(const StatusModel& m, const std::string& line)
{
    return std::find(m.Comments().begin(), m.Comments().end(), line) != m.Comments().end();
}

// Builds a batch with each site selected. The site "SITEA20.177" gives the inputs BSITEA20.177,
// ESITEA20.177 and IONSITEA20.177 and the output GSITEA20.177. These are only names: no file is
// created here.
BatchRecord TavKeloBatch(const ScratchDir& d, std::vector<std::string> sites, bool gps, bool glonass, bool sbas,
                         int overwrite = 0)
{
    BatchRecord b;
    for (const std::string& site : sites) {
        b.selection.push_back(static_cast<int>(b.items.size()));
        BatchItem item;
        item.in = {d.File("B" + site), d.File("E" + site), "", "", d.File("ION" + site), ""};
        item.out = {d.File("G" + site), "", "", "", "", ""};
        b.items.push_back(item);
    }
    b.options.useGps = gps;
    b.options.useGlonass = glonass;
    b.options.useSbas = sbas;
    b.options.overwriteMode = overwrite;
    return b;
}

TEST(ThreadsKeloTavRuns, PlansOfPagesFiveAndSix)
{
    // Compares addresses, so a plan function has to return the same object on each call.
    EXPECT_EQ(RunPlanOfPage(5), &TavToKeloPlan());
    EXPECT_EQ(RunPlanOfPage(6), &KeloToTavPlan());
}

TEST(ThreadsKeloTavRuns, TavToKeloTellsTheJobItsFormatsAndOneOutput)
{
    Runs r;
    fakejob::Script script;
    // The script stops at 80, yet the row is expected to show 100 once the job has ended.
    script.steps = {{0, 40.0f, nullptr}, {0, 80.0f, nullptr}};
    auto& b = r.Start(TavToKeloPlan(), TavKeloBatch(r.dir, {"SITEA20.177"}, true, false, true), script);
    r.Finish();
    ASSERT_EQ(b.factory.created, 1);
    const fakejob::Received& got = b.factory.jobs[0]->received;
    EXPECT_EQ(got.inputFormat, 0);
    EXPECT_EQ(got.outputFormat, 2);
    EXPECT_FALSE(got.directionSet);
    EXPECT_FALSE(got.rawSet || got.rinexSet); // a Kelo output has no switches
    EXPECT_EQ(got.out[0], r.dir.File("GSITEA20.177"));
    EXPECT_TRUE(got.useGps && !got.useGlonass && got.useSbas);

    const StatusModel& m = *b.status;
    EXPECT_EQ(m.Row(1).label, "KELO Raw Data");
    EXPECT_EQ(m.Row(1).name, "GSITEA20.177");
    EXPECT_EQ(m.Row(1).percent, "100");
    for (int row = 2; row <= 6; ++row) EXPECT_FALSE(m.Row(row).shown) << row;
    EXPECT_EQ(m.CommentsRow(), 2);
    EXPECT_TRUE(Has(m, "Obs file " + r.dir.File("GSITEA20.177") + "  Okay"));
    // Inputs in the order B, E, S, ION, D, W, then the output.
    const auto& c = m.Comments();
    const auto at = std::find(c.begin(), c.end(), "Input files");
    ASSERT_NE(at, c.end());
    // Five lines are enough: the heading, three inputs and the next heading. The S, D and W names
    // are empty and must leave no blank line between them.
    EXPECT_EQ(std::vector<std::string>(at, at + 5),
              (std::vector<std::string>{"Input files", r.dir.File("BSITEA20.177"), r.dir.File("ESITEA20.177"),
                                        r.dir.File("IONSITEA20.177"), "Output files"}));
}

TEST(ThreadsKeloTavRuns, SbasAloneConvertsNothingButWritesTheLog)
{
    Runs r;
    auto& b = r.Start(TavToKeloPlan(), TavKeloBatch(r.dir, {"SITEA20.177", "SITEB20.177"}, false, false, true));
    r.Finish();
    // Checks the requests and not only the jobs made: with GPS and GLONASS both off, the factory
    // must not even be asked.
    EXPECT_EQ(b.factory.requested, 0);
    EXPECT_FALSE(Has(*b.status, "Input files"));
    EXPECT_TRUE(Has(*b.status, " Write logfile " + r.dir.File("fmconv.LOG")));
    EXPECT_TRUE(b.status->Finished());
    EXPECT_TRUE(std::filesystem::exists(r.dir.File("fmconv.LOG")));
}

TEST(ThreadsKeloTavRuns, ExistingKeloFileKeptRunsNoJob)
{
    struct Case {
        int overwrite;
        bool jobRuns;
    };
    // Mode 2 keeps the old file without a question, mode 1 asks and gets a no, and modes 0 and 3
    // let the job run.
    for (const Case k : {Case{2, false}, Case{1, false}, Case{0, true}, Case{3, true}}) {
        Runs r;
        std::ofstream(r.dir.File("GSITEA20.177")) << "old";
        auto& b = r.Start(TavToKeloPlan(), TavKeloBatch(r.dir, {"SITEA20.177"}, true, true, true, k.overwrite));
        r.Finish();
        // A job may have been made and still not run, so its existence alone proves nothing; a
        // status of -1 counts as not run.
        EXPECT_EQ(b.factory.jobs.size() == 1 && b.factory.jobs[0]->GetStatus() != -1, k.jobRuns) << k.overwrite;
        EXPECT_EQ(r.prompt.asked, k.overwrite == 1 ? 1 : 0);
        EXPECT_EQ(Has(*b.status, "KELO Raw Data file " + r.dir.File("GSITEA20.177") + "  Error: file already exists."),
                  !k.jobRuns)
            << k.overwrite;
        // Replaced or not, the old file stays until a job completes a new one
        // (the fake job writes none).
        EXPECT_EQ(testsupport::ReadWhole(r.dir.File("GSITEA20.177")), "old") << k.overwrite;
    }
}

TEST(ThreadsKeloTavRuns, KeloToTavMakesTheWFileOnlyWithSbas)
{
    struct Case {
        bool gps, glonass, sbas;
        std::array<bool, 6> sent; // B, E, S, W, ION, D
    };
    // GPS alone still turns on five outputs and leaves out W. With all three systems off nothing
    // is sent, but unlike in the opposite direction a job is still made.
    const Case cases[] = {
        {true, true, true, {true, true, true, true, true, true}},
        {true, false, false, {true, true, true, false, true, true}},
        {false, false, false, {false, false, false, false, false, false}},
    };
    for (const Case& k : cases) {
        Runs r;
        BatchRecord batch;
        batch.selection = {0};
        BatchItem item;
        item.in = {r.dir.File("GSITEA20.177"), "", "", "", "", ""};
        // Slot i takes the i-th letter, giving Bx, Ex, Sx, Wx, Ix and Dx in the same order as the
        // sent flags.
        for (int i = 0; i < 6; ++i) item.out[static_cast<std::size_t>(i)] = r.dir.File(std::string(1, "BESWID"[i]) + "x");
        batch.items = {item};
        batch.options.useGps = k.gps;
        batch.options.useGlonass = k.glonass;
        batch.options.useSbas = k.sbas;
        auto& b = r.Start(KeloToTavPlan(), batch);
        r.Finish();
        ASSERT_EQ(b.factory.created, 1);
        const fakejob::Received& got = b.factory.jobs[0]->received;
        EXPECT_EQ(got.inputFormat, 2);
        EXPECT_EQ(got.outputFormat, 0);
        EXPECT_FALSE(got.directionSet);
        EXPECT_EQ(got.raw, k.sent) << k.gps << k.glonass << k.sbas;
        // W is output slot 3 but status row 6, so slots and rows must not be matched by number.
        // The label is expected in all cases, even when no W file is made.
        EXPECT_EQ(b.status->Row(6).label, "W file");
        EXPECT_EQ(Has(*b.status, "W file " + r.dir.File("Wx") + "  Okay"), k.sbas);
        EXPECT_EQ(Has(*b.status, "B file " + r.dir.File("Bx") + "  Okay"), k.sent[0]);
    }
}

// Two batches of one page at once: the log holds each batch's lines whole.
TEST(ThreadsKeloTavRuns, ConcurrentBatchesOfOnePageWriteTheLogOneAfterTheOther)
{
    Runs r;
    fakejob::Script script;
    script.steps = {{0, 50.0f, nullptr}};
    std::vector<Runs::One*> started;
    for (const char* tag : {"AAAA", "BBBB", "CCCC"}) {
        std::vector<std::string> sites;
        // Gives names such as AAAA0.177 to AAAA7.177, so a log line shows which batch it came
        // from.
        for (int i = 0; i < 8; ++i) sites.push_back(std::string(tag) + std::to_string(i) + ".177");
        started.push_back(&r.Start(TavToKeloPlan(), TavKeloBatch(r.dir, sites, true, true, false), script));
    }
    r.Finish();
    const std::string log = ReadWhole(r.dir.File("fmconv.LOG"));
    // Each batch's lines are one run in the log: the first line of a batch
    // is followed by all of its own before another batch's.
    std::vector<char> owners;
    // Splits the log at CR LF. A last line without that ending fails the test, as a write cut
    // short would.
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = log.substr(start, end - start);
        // Looks for the letter four times in a row, since a single A, B or C can turn up in other
        // text. Lines without a tag, such as headings, are not counted.
        for (char tag : {'A', 'B', 'C'})
            if (line.find(std::string(4, tag)) != std::string::npos) owners.push_back(tag);
        start = end + 2;
    }
    // Per item: its B-, E- and ION-file, its Kelo name, and the Kelo file written.
    ASSERT_EQ(owners.size(), 3u * 8u * 5u);
    // Merges neighbouring equal tags: 40 A, 40 B and 40 C shrink to three entries in whatever
    // order the batches wrote, while a sequence like A, B, A, C would leave four.
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    EXPECT_EQ(owners.size(), 3u) << "the batches' lines are interleaved";
    for (auto* b : started) EXPECT_EQ(b->factory.created, 8);
}

} // namespace

}  // namespace converter_core_kelo_tav_runs_tests
