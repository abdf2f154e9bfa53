/*
 * Runs batches of conversions on a worker thread while the test thread plays the UI, and checks
 * what the jobs were given and what the user was told. A test builds a BatchRecord, hands scripts
 * to the fake job factory and calls Harness::Run, which serves the UI queue until the worker is
 * done. Scripts, prompt answers and existing files must be in place before Run; comments, rows,
 * received job settings and the log are read after it. The tests of the engine suite use the real
 * job factory on sample files instead, so they check files on disk as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "converter/core/batch_runner.h"
#include "converter/shared/names.h"
#include "fake_job.h"
#include "nep/nep.h"
#include "support/test_support.h"

namespace converter_core_batch_runner_tests {

namespace {

using namespace fmconv;
using testsupport::ReadWhole;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

// The overwrite question, answered from a list.
class FakePrompt : public Prompt {
public:
    // Records the question and takes the next answer from the front. With no answers left it says
    // no, so an unexpected question never permits a replacement and still shows up in the count.
    bool AskYesNo(const std::string& text, const std::string& caption) override
    {
        questions.push_back(text);
        captions.push_back(caption);
        const bool yes = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        return yes;
    }
    std::deque<bool> answers;
    std::vector<std::string> questions, captions;
};

// A batch with the test thread as the UI thread.
struct Harness {
    ScratchDir dir;
    QueueDispatcher ui;
    fakejob::Factory factory;
    FakePrompt prompt;
    StringTable strings;
    // Shared, because the posted clicks hold their own reference to the model.
    std::shared_ptr<StatusModel> status = std::make_shared<StatusModel>();

    // The services point into this harness, so it must outlive the worker that uses them. Passing
    // a factory replaces the fake one, which the engine tests do.
    BatchServices Services(JobFactory* jobs = nullptr)
    {
        BatchServices s;
        s.jobs = jobs != nullptr ? jobs : &factory;
        s.ui = &ui;
        s.status = status;
        s.prompt = &prompt;
        s.strings = &strings;
        s.logPath = dir.File("fmconv.LOG");
        // A short period keeps the tests quick and lets a cancel reach the job soon.
        s.pollPeriod = std::chrono::milliseconds(1);
        return s;
    }

    // Runs the batch on a worker while this thread serves the UI.
    void Run(const RunPlan& plan, BatchRecord batch, JobFactory* jobs = nullptr)
    {
        BatchWorker worker(plan, std::move(batch), Services(jobs));
        // The cap turns a batch that hangs into a failed check instead of a test that waits
        // without end.
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!worker.Done() && std::chrono::steady_clock::now() < cap) ui.WaitAndPump(std::chrono::milliseconds(5));
        EXPECT_TRUE(worker.Done()) << "the batch did not end";
        // Stop is for a batch that ran into the cap. The queue is still served afterwards, since
        // actions for the UI can be posted until the worker is done, and the join comes only then.
        worker.Stop();
        while (!worker.Done()) ui.WaitAndPump(std::chrono::milliseconds(5));
        worker.Join();
        // Actions posted just before the end may still be queued; the rows and comments are
        // complete only after this.
        ui.Pump();
        for (const auto& job : factory.jobs) EXPECT_FALSE(job->timedOut);
        // Each fake job made must also have been destroyed. With the engine's factory no fake job
        // exists, and the checks on them hold trivially.
        EXPECT_EQ(factory.destroyed, factory.created);
        EXPECT_TRUE(status->Finished());
    }

    // A user's click, as the UI thread gets it.
    std::function<void()> Click(void (StatusModel::*button)())
    {
        // The script calls the returned function from the job's side. It does not touch the model
        // there but posts the press, so the button is handled on the thread that serves the queue.
        return [this, button] { ui.Post([s = status, button] { ((*s).*button)(); }); };
    }

    const std::vector<std::string>& Comments() const { return status->Comments(); }
    bool HasComment(const std::string& line) const
    {
        // Compares whole lines, so the two blanks before "Okay" and any leading blank count.
        return std::find(Comments().begin(), Comments().end(), line) != Comments().end();
    }
    long CountComments(const std::string& line) const
    {
        return std::count(Comments().begin(), Comments().end(), line);
    }
};

// A "Rinex to Tavrune" item: observation, navigation and SBAS inputs.
BatchItem RawItem(const ScratchDir& dir, const std::string& site)
{
    BatchItem item;
    // Slots are in job order: observation, GPS navigation, GLONASS navigation, GEO navigation,
    // SBAS, met. An empty name means no such input. The outputs go B, E, S, W, ION, D, which is
    // not the order of the rows on the page.
    item.in = {dir.File(site + ".20o"), dir.File(site + ".20n"), "", "", dir.File(site + ".20b"), ""};
    item.out = {dir.File("B" + site), dir.File("E" + site), dir.File("S" + site),
                dir.File("W" + site), dir.File("ION" + site), dir.File("D" + site)};
    return item;
}

// A "Tavrune to Rinex" item.
BatchItem RinexItem(const ScratchDir& dir, const std::string& site)
{
    BatchItem item;
    // The slots are those of RawItem with the sides swapped: raw files in B, E, S, W, ION, D order
    // come in and the six RINEX files go out.
    item.in = {dir.File("B" + site), dir.File("E" + site), dir.File("S" + site), "", "", ""};
    item.out = {dir.File(site + ".20o"), dir.File(site + ".20n"), dir.File(site + ".20g"),
                dir.File(site + ".20h"), dir.File(site + ".20b"), dir.File(site + ".20m")};
    // Items of this page carry header data for the RINEX files; items of the other page have none.
    item.header = dataObsNavMet{};
    return item;
}

BatchRecord Batch(std::vector<BatchItem> items)
{
    BatchRecord b;
    // Selects all items in list order. This has to come before the move below, which leaves the
    // vector without its items.
    for (int i = 0; i < static_cast<int>(items.size()); ++i) b.selection.push_back(i);
    b.items = std::move(items);
    return b;
}

// Checks how a page's lists become a batch. Pages keep names and boxes in their own row order,
// jobs want another, and a slip in the mapping would convert one kind of file under another's
// name.
TEST(ConverterBatch, SnapshotsPutNamesAndBoxesInJobOrder)
{
    TavRinFileSetList page1;
    TavRinFilesData r;
    // Each name tells its own kind, so the arrays expected below show directly where a page slot
    // ends up.
    const char* names[12] = {"obs", "navg", "nav", "geo", "met", "sbas", "ion", "s", "e", "d", "w", "b"};
    for (int k = 0; k < 12; ++k) r.names[static_cast<std::size_t>(k)] = names[k];
    page1.records = {r, r};
    // One header for two records: the first item keeps its observer, the second gets a fresh
    // header with one met record.
    page1.headers.resize(1);
    page1.headers[0].obs.observer = "someone";
    page1.current = 1;
    page1.options.overwriteMode = 2;
    page1.options.useGlonass = 0;
    page1.options.create = {1, 0, 1, 1, 1, 1}; // the GLONASS navigation box is off
    const BatchRecord b1 = MakeBatch(page1, {});
    ASSERT_EQ(b1.items.size(), 2u);
    EXPECT_EQ(b1.items[0].in, (std::array<std::string, 6>{"b", "e", "s", "w", "ion", "d"}));
    EXPECT_EQ(b1.items[0].out, (std::array<std::string, 6>{"obs", "nav", "navg", "geo", "sbas", "met"}));
    EXPECT_EQ(b1.items[0].header->obs.observer, "someone");
    ASSERT_TRUE(b1.items[1].header.has_value()); // a missing header is a new one
    EXPECT_EQ(b1.items[1].header->met.records.size(), 1u);
    // The box at page position 1 is the GLONASS one, which is position 2 in job order, so the
    // false moves from the second place to the third.
    EXPECT_EQ(b1.options.create, (std::array<bool, 6>{true, true, false, true, true, true}));
    EXPECT_EQ(b1.options.overwriteMode, 2);
    EXPECT_FALSE(b1.options.useGlonass);
    EXPECT_EQ(BatchItemIndices(b1), std::vector<int>{1}); // nothing selected: the caret item

    RinTavFileSetList page2;
    RinTavFilesData q;
    const char* names2[12] = {"obs", "navg", "nav", "geo", "sbas", "met", "s", "e", "d", "w", "b", "ion"};
    for (int k = 0; k < 12; ++k) q.names[static_cast<std::size_t>(k)] = names2[k];
    page2.records = {q, q, q};
    page2.options.create = {1, 1, 1, 0, 1, 1}; // B, E, S, ION (off), D, W
    // Three records are there, so index 7 has no item. The order of the selection is kept: 2, then
    // 0.
    const BatchRecord b2 = MakeBatch(page2, {2, 7, 0});
    EXPECT_EQ(b2.items[2].in, (std::array<std::string, 6>{"obs", "nav", "navg", "geo", "sbas", "met"}));
    EXPECT_EQ(b2.items[2].out, (std::array<std::string, 6>{"b", "e", "s", "w", "ion", "d"}));
    EXPECT_FALSE(b2.items[2].header.has_value());
    // ION is fourth among the page's boxes but fifth in job order, after W.
    EXPECT_EQ(b2.options.create, (std::array<bool, 6>{true, true, true, true, false, true}));
    EXPECT_EQ(BatchItemIndices(b2), (std::vector<int>{2, 0})); // an index beyond the list is left out
    page2.current = -1;
    // No selection and no caret leave nothing to convert.
    EXPECT_TRUE(BatchItemIndices(MakeBatch(page2, {})).empty());
}

TEST(ThreadsBatchRunner, TheJobGetsTheItemAndTheComments)
{
    // Page 1: header data, RINEX outputs; leading blanks are trimmed.
    {
        Harness h;
        BatchItem item = RinexItem(h.dir, "a");
        item.in[0] = "  " + item.in[0];
        item.in[4] = h.dir.File("IONa");
        // An empty name switches the output off for this item although its box is still on.
        item.out[1] = ""; // no GPS navigation name: off for this item
        dataObsNavMet& hd = *item.header;
        hd.nav = {"nav comment", "nav agency"};
        hd.met.stationName = "met station";
        hd.met.records = {dataMetCurrent(1262304000)};
        hd.met.records[0].zwet = 2.5f;
        hd.met.records[0].pressure = 987.5f;
        hd.obs.antennaType = "ANT";
        hd.obs.offsetEast = 3.0f;
        hd.obs.allOptionalHeaders = 0;
        hd.obs.receiverSerial = "RX1";
        BatchRecord batch = Batch({item});
        batch.options.useSbas = false; // GEO navigation and SBAS outputs off
        fakejob::Script s;
        h.factory.scripts = {&s};
        h.Run(TavToRinexPlan(), batch);

        ASSERT_EQ(h.factory.created, 1);
        const fakejob::Received& got = h.factory.jobs[0]->received;
        EXPECT_FALSE(got.rinexToRaw);
        EXPECT_EQ(got.fileSets, 1);
        EXPECT_EQ(got.in[0], h.dir.File("Ba"));
        EXPECT_EQ(got.in[4], h.dir.File("IONa"));
        // The names are passed on complete, also for outputs that are off. It is the flags checked
        // next that decide what the job makes.
        EXPECT_EQ(got.out, item.out);
        // The second is off for want of a name, the fourth and fifth because SBAS is not used.
        EXPECT_EQ(got.rinex, (std::array<bool, 6>{true, false, true, false, false, true}));
        EXPECT_FALSE(got.rawSet);
        EXPECT_FALSE(got.useSbas);
        EXPECT_EQ(got.navComment, "nav comment");
        EXPECT_EQ(got.navAgency, "nav agency");
        EXPECT_EQ(got.metName, "met station");
        EXPECT_FLOAT_EQ(got.pressure, 987.5f);
        // Compared as bits: 2.5 is 1.25 * 2, so the exponent field is 128 and the fraction 0.25,
        // which gives 0x40200000.
        EXPECT_EQ(got.zwetBits, 0x40200000); // 2.5f
        EXPECT_EQ(got.metTime, 1262304000);
        EXPECT_EQ(got.antennaType, "ANT");
        EXPECT_FLOAT_EQ(got.east, 3.0f);
        EXPECT_EQ(got.headerText[6], "RX1");
        EXPECT_FALSE(got.allHeaders);

        // The whole comment list of a one-item batch. Outputs that are off appear in neither
        // block, and an empty line opens each block.
        const std::vector<std::string> expected = {
            "",
            "Input files",
            h.dir.File("Ba"),
            h.dir.File("Ea"),
            h.dir.File("Sa"),
            h.dir.File("IONa"),
            "Output files",
            h.dir.File("a.20o"),
            h.dir.File("a.20g"),
            h.dir.File("a.20m"),
            "",
            "Obs file " + h.dir.File("a.20o") + "  Okay",
            "Navg file " + h.dir.File("a.20g") + "  Okay",
            "Met file " + h.dir.File("a.20m") + "  Okay",
            " Write logfile " + h.dir.File("fmconv.LOG"),
            "Okay",
            "Files written: 3",
        };
        EXPECT_EQ(h.Comments(), expected);
        EXPECT_EQ(h.status->Row(1).label, "Obs file");
        EXPECT_EQ(h.status->Row(5).label, "SBAS  file");
        // A row shows the name without its folder, while the comments give the full path.
        EXPECT_EQ(h.status->Row(3).name, "a.20g");
        EXPECT_EQ(h.status->Row(3).percent, "100");
        EXPECT_EQ(h.status->Row(2).name, "");
        EXPECT_EQ(h.status->Row(4).percent, "");
        // The log got every line up to the write line and the batch's last
        // line, CR LF ended.
        std::string log;
        // Of the 17 lines the first 14 are logged. The line announcing the log and the "Okay"
        // after it are about the log itself and stay out of it; the closing count is then added.
        for (std::size_t i = 0; i + 3 < expected.size(); ++i) log += expected[i] + "\r\n";
        log += expected.back() + "\r\n";
        EXPECT_EQ(ReadWhole(h.dir.File("fmconv.LOG")), log);
    }
    // Page 2: raw outputs in B, E, S, W, ION, D order, rows B, E, S, ION, D, W.
    {
        Harness h;
        BatchItem item = RawItem(h.dir, "b");
        item.in[2] = h.dir.File("b.20g");
        BatchItem noSbas = RawItem(h.dir, "c");
        noSbas.in[4] = ""; // no SBAS input: no W-file
        fakejob::Script s;
        // In job order, so the second entry is the E-file: asked for, but not made.
        s.written = {true, false, true, true, true, true};
        h.factory.scripts = {&s, &s};
        h.Run(RinexToTavPlan(), Batch({item, noSbas}));

        ASSERT_EQ(h.factory.created, 2);
        const fakejob::Received& got = h.factory.jobs[0]->received;
        EXPECT_TRUE(got.rinexToRaw);
        EXPECT_EQ(got.in, item.in);
        EXPECT_EQ(got.out, item.out);
        EXPECT_EQ(got.raw, (std::array<bool, 6>{true, true, true, true, true, true}));
        EXPECT_FALSE(got.rinexSet);
        EXPECT_EQ(h.factory.jobs[1]->received.raw, (std::array<bool, 6>{true, true, true, false, true, true}));

        // The first 21 lines hold the first item's two blocks and the start of the second item's.
        // The outputs are listed in row order, with W last, whereas the "Okay" lines follow job
        // order, with W before ION. The E-file is listed but gets no "Okay".
        const std::vector<std::string> first(h.Comments().begin(), h.Comments().begin() + 21);
        const std::vector<std::string> expected = {
            "",
            "Input files",
            h.dir.File("b.20o"),
            h.dir.File("b.20n"),
            h.dir.File("b.20g"),
            h.dir.File("b.20b"),
            "Output files",
            h.dir.File("Bb"),
            h.dir.File("Eb"),
            h.dir.File("Sb"),
            h.dir.File("IONb"),
            h.dir.File("Db"),
            h.dir.File("Wb"),
            "",
            "B file " + h.dir.File("Bb") + "  Okay",
            "S file " + h.dir.File("Sb") + "  Okay",
            "W file " + h.dir.File("Wb") + "  Okay",
            "Ion file " + h.dir.File("IONb") + "  Okay",
            "D file " + h.dir.File("Db") + "  Okay",
            "",
            "Input files",
        };
        EXPECT_EQ(first, expected);
        EXPECT_EQ(h.status->Row(6).label, "W file");
        EXPECT_EQ(h.status->Row(4).label, "Ion file");
        // Rows show the last item: no W-file, E-file not written.
        EXPECT_EQ(h.status->Row(6).name, "");
        EXPECT_EQ(h.status->Row(2).name, "Ec");
        // An output that was asked for and not made keeps its name at zero. The percentage is
        // padded to three characters.
        EXPECT_EQ(h.status->Row(2).percent, "  0");
        EXPECT_EQ(h.status->Row(4).name, "IONc");
        EXPECT_EQ(h.status->Row(4).percent, "100");
    }
}

TEST(ThreadsBatchRunner, UseBoxesSwitchOutputsOff)
{
    // Page 1 without GPS and GLONASS: no observation output.
    {
        Harness h;
        BatchRecord batch = Batch({RinexItem(h.dir, "a")});
        batch.options.useGps = batch.options.useGlonass = false;
        fakejob::Script s;
        h.factory.scripts = {&s};
        h.Run(TavToRinexPlan(), batch);
        // Without GPS and GLONASS, observation and both their navigation files are off; GEO
        // navigation, SBAS and met remain.
        EXPECT_EQ(h.factory.jobs[0]->received.rinex, (std::array<bool, 6>{false, false, false, true, true, true}));
        EXPECT_EQ(h.status->Row(1).name, "");
    }
    // Page 2 without any Use box: a job runs with every output off.
    {
        Harness h;
        BatchRecord batch = Batch({RawItem(h.dir, "a")});
        batch.options.useGps = batch.options.useGlonass = batch.options.useSbas = false;
        fakejob::Script s;
        h.factory.scripts = {&s};
        h.Run(RinexToTavPlan(), batch);
        ASSERT_EQ(h.factory.created, 1);
        // With no system in use even the D output is off, but the item is still handed to a job.
        EXPECT_EQ(h.factory.jobs[0]->received.raw, (std::array<bool, 6>{}));
        for (int row = 1; row <= kStatusRows; ++row) EXPECT_EQ(h.status->Row(row).name, "") << row;
        const auto out = std::find(h.Comments().begin(), h.Comments().end(), "Output files");
        ASSERT_NE(out, h.Comments().end());
        // An empty list: the heading is followed at once by the blank line that opens the results.
        EXPECT_EQ(*(out + 1), "");
    }
}

TEST(ThreadsBatchRunner, ProgressMovesRowsOnlyOnChangesAboveOnePoint)
{
    // Row 1 depends on the B-file's box and row 6, the W-file, on the use of SBAS, so one case
    // with both off covers both gates.
    struct Case {
        const char* what;
        bool createB, useSbas;
        std::vector<std::string> row1, row6; // after each step
    };
    const Case cases[] = {
        {"rows follow", true, true,
         {"  0", "  1", "  1", "  3", "  3", "  3", "  3", "  3"},
         {"  0", "  0", "  0", "  0", "  0", "  1", "  1", "  1"}},
        {"gates closed", false, false, {"", "", "", "", "", "", "", ""}, {"", "", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        BatchRecord batch = Batch({RawItem(h.dir, "a")});
        batch.options.create[0] = c.createB;
        batch.options.useSbas = c.useSbas;
        std::vector<std::string> row1, row6;
        // Each step's action looks at the rows the previous step left.
        const auto probe = [&] {
            // The read is posted rather than done in place. The queue runs in order, so it comes
            // after the row changes posted by earlier steps and before those of later ones.
            h.ui.Post([&] {
                row1.push_back(h.status->Row(1).percent);
                row6.push_back(h.status->Row(6).percent);
            });
        };
        fakejob::Script s;
        // Stage 0 moves row 1 and stage 3 moves row 6; stage 2 touches neither. From 1.2 to 1.9 is
        // 0.7, so row 1 stays at 1; 3.0 is 1.8 above the last shown value and moves it to 3; 3.5
        // is too close again. The last step is there so that its action can read the rows after
        // 3.5.
        for (auto [stage, percent] : std::vector<std::pair<int, float>>{
                 {0, 0.5f}, {0, 1.2f}, {0, 1.9f}, {0, 3.0f}, {3, 0.5f}, {3, 1.6f}, {2, 80.0f}, {0, 3.5f}, {2, 0}})
            s.steps.push_back({stage, percent, probe});
        s.written = {};
        h.factory.scripts = {&s};
        h.Run(RinexToTavPlan(), batch);
        ASSERT_EQ(row1.size(), 9u);
        // The first reading was taken before any progress and has no expected value. Eight of the
        // nine remain, one after each step but the last.
        row1.erase(row1.begin());
        row6.erase(row6.begin());
        EXPECT_EQ(row1, c.row1);
        EXPECT_EQ(row6, c.row6);
    }
}

TEST(ThreadsBatchRunner, StatusCodesGiveTheirComments)
{
    // Codes 33 and -7 have no text of their own and are shown with their number; 42 has the bare
    // text. Code 0 adds no comment.
    struct Case {
        int status;
        const char* comment; // null: none
    };
    const Case cases[] = {
        {0, nullptr},
        {1, "Error: unknown data type."},
        {13, "Error opening W-File"},
        {26, "Error: invalid  geostationary broadcast data file."},
        {31, "Error writing output file."},
        {32, "Conversion aborted."},
        {42, "Unknown error."},
        {44, "Error: invalid week number, or epochs out of time order."},
        {29, "Error: the Kelo data file cannot be opened or is empty."},
        {41, "no meteorological data in the input"},
        {48, "Error: no epoch in the chip-binary log."},
        {33, "Unknown error. 33"},
        {-7, "Unknown error. -7"},
    };
    for (const Case& c : cases) {
        Harness h;
        fakejob::Script s;
        s.status = c.status;
        s.written = {};
        h.factory.scripts = {&s};
        h.Run(RinexToTavPlan(), Batch({RawItem(h.dir, "a")}));
        const auto& comments = h.Comments();
        ASSERT_GE(comments.size(), 4u);
        // The item's last line comes before the log lines and the batch's own.
        EXPECT_EQ(comments[comments.size() - 4], c.comment ? c.comment : "") << c.status;
        EXPECT_EQ(comments.back(), "Nothing written") << c.status;
    }
}

TEST(ThreadsBatchRunner, CancelAndCancelAll)
{
    // Whether the job heeds the abort decides the outcome of "cancel all": the batch ends if the
    // item fails, but goes on to the next item if it finishes without an error.
    struct Case {
        const char* what;
        void (StatusModel::*button)();
        bool honoursAbort;
        int jobs;              // jobs the batch made of its two items
        const char* firstItem; // the first item's last comment
    };
    const Case cases[] = {
        {"cancel aborts the item only", &StatusModel::PressCancel, true, 2, "Conversion aborted."},
        {"cancel all with an error ends the batch", &StatusModel::PressCancelAll, true, 1, "Press Button CancelAll"},
        {"cancel all on a finished item goes on", &StatusModel::PressCancelAll, false, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        fakejob::Script first;
        // The press comes with the first step, and the second step gives the job a later point at
        // which it can notice the request.
        first.steps = {{0, 10.0f, h.Click(c.button)}, {0, 20.0f, nullptr}};
        first.honoursAbort = c.honoursAbort;
        first.written = {};
        fakejob::Script second;
        h.factory.scripts = {&first, &second};
        h.Run(RinexToTavPlan(), Batch({RawItem(h.dir, "a"), RawItem(h.dir, "b")}));
        EXPECT_EQ(h.factory.created, c.jobs);
        EXPECT_GE(h.factory.jobs[0]->abortRequests, 1);
        // The comment about the button appears when the batch really ends there, so the case that
        // goes on has none.
        EXPECT_EQ(h.CountComments("Press Button CancelAll"), c.jobs == 1 ? 1 : 0);
        if (*c.firstItem) {
            EXPECT_TRUE(h.HasComment(c.firstItem));
        }
        // The log is written in every case.
        ASSERT_GE(h.Comments().size(), 2u);
        EXPECT_EQ(h.Comments()[h.Comments().size() - 2], "Okay");
        EXPECT_NE(ReadWhole(h.dir.File("fmconv.LOG")).find("Input files\r\n"), std::string::npos);
        if (c.jobs == 2) {
            // A cancel belongs to the item that was running; the next job must start without it.
            EXPECT_EQ(h.factory.jobs[1]->abortRequests, 0);
        }
    }
}

TEST(ThreadsBatchRunner, CancelBeforeTheRunStartsIsHonoured)
{
    Harness h;
    fakejob::Script s;
    // The user cancels before the run has begun; the run then clears the
    // request as it starts, as the engine's job does.
    const auto cancel = h.Click(&StatusModel::PressCancel);
    // Waiting inside the hook guarantees the order under test: the request has reached the job
    // before its run clears it. Without the wait the press could arrive later and the test would
    // prove nothing.
    s.beforeRun = [cancel](fakejob::Job& job) {
        cancel();
        job.WaitForAbortRequest();
    };
    s.steps = {{0, 50.0f, nullptr}};
    h.factory.scripts = {&s};
    h.Run(RinexToTavPlan(), Batch({RawItem(h.dir, "a")}));
    EXPECT_TRUE(h.HasComment("Conversion aborted."));
    // One request is not enough, since the run wipes it. The worker has to repeat it while the
    // cancel stands, or the item would convert to its end.
    EXPECT_GE(h.factory.jobs[0]->abortRequests, 2); // asked again after the run cleared it
}

TEST(ThreadsBatchRunner, AJobThatCannotBeMadeIsAnUnknownError)
{
    Harness h;
    fakejob::Script s;
    // A null script makes the factory return no job for the first item, while the second gets a
    // normal one.
    h.factory.scripts = {nullptr, &s};
    h.Run(RinexToTavPlan(), Batch({RawItem(h.dir, "a"), RawItem(h.dir, "b")}));
    EXPECT_EQ(h.factory.requested, 2);
    EXPECT_EQ(h.factory.created, 1);
    const auto& c = h.Comments();
    const auto second = std::find(c.begin(), c.end(), h.dir.File("b.20o"));
    ASSERT_NE(second, c.end());
    // Before the second item's first input stand "Input files", a blank line and then the last
    // line of the first item, three back. The failure is reported and the batch continues.
    EXPECT_EQ(*(second - 3), "Unknown error.");
}

TEST(ThreadsBatchRunner, NoItemConvertsNothing)
{
    Harness h;
    BatchRecord batch = Batch({RawItem(h.dir, "a")});
    // Both must go: with an empty selection alone, the caret item would be converted.
    batch.selection.clear();
    batch.caret = -1;
    h.Run(RinexToTavPlan(), batch);
    EXPECT_EQ(h.factory.requested, 0);
    EXPECT_TRUE(h.Comments().empty());
    // A batch with no item leaves no trace, not even an empty log.
    EXPECT_FALSE(testsupport::Exists(h.dir.File("fmconv.LOG")));
}

TEST(ThreadsBatchRunner, ExistingOutputsOfTheTavruneToRinexPageAreGivenUpForTheBatch)
{
    // Mode 0 replaces, 1 asks and 2 keeps; mode 3 acts like 0. A "no" is asked for once, because
    // it switches the output off for the items that follow, while after a "yes" the next existing
    // file brings a new question.
    struct Case {
        const char* what;
        int mode;
        std::deque<bool> answers;
        int questions;
        bool replaced;
    };
    const Case cases[] = {
        {"ask, no", 1, {false}, 1, false},
        {"ask, yes", 1, {true, true}, 2, true},
        {"never", 2, {}, 0, false},
        {"always", 0, {}, 0, true},
        {"empty fourth entry", 3, {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.prompt.answers = c.answers;
        BatchRecord batch = Batch({RinexItem(h.dir, "a"), RinexItem(h.dir, "b")});
        batch.options.overwriteMode = c.mode;
        // Just the observation files exist, so the other outputs must stay on in all cases.
        for (const char* f : {"a.20o", "b.20o"}) std::ofstream(h.dir.File(f)) << "old";
        fakejob::Script s;
        s.written = {};
        h.factory.scripts = {&s, &s};
        h.Run(TavToRinexPlan(), batch);

        ASSERT_EQ(static_cast<int>(h.prompt.questions.size()), c.questions);
        if (c.questions > 0) {
            EXPECT_EQ(h.prompt.questions[0], "File " + h.dir.File("a.20o") + "\n already exists.\nReplace existing file?");
            EXPECT_EQ(h.prompt.captions[0], "Message");
        }
        for (int i = 0; i < 2; ++i) {
            const std::string obs = h.factory.jobs[static_cast<std::size_t>(i)]->received.out[0];
            // Replaced or not, the old file stays until a job completes a new
            // one (the fake job writes none).
            EXPECT_EQ(ReadWhole(obs), "old") << obs;
            // The same for both items: a refusal at the first one reaches the second, whose own
            // file was never asked about.
            EXPECT_EQ(h.factory.jobs[static_cast<std::size_t>(i)]->received.rinex[0], c.replaced) << i;
            EXPECT_TRUE(h.factory.jobs[static_cast<std::size_t>(i)]->received.rinex[1]);
        }
        // Refused once for the whole batch: one comment, and the second
        // item's observation output is not listed.
        EXPECT_EQ(h.CountComments("Obs file " + h.dir.File("a.20o") + "  Error: file already exists."),
                  c.replaced ? 0 : 1);
        EXPECT_EQ(h.CountComments("Obs file " + h.dir.File("b.20o") + "  Error: file already exists."), 0);
        // The path alone is the line of the output list, so zero means that the second item does
        // not even announce the output.
        EXPECT_EQ(h.CountComments(h.dir.File("b.20o")), c.replaced ? 1 : 0);
        if (!c.replaced) {
            EXPECT_EQ(ReadWhole(h.dir.File("b.20o")), "old");
        }
    }
}

TEST(ThreadsBatchRunner, ExistingOutputsOfTheRinexToTavrunePageAreGivenUpForTheItem)
{
    Harness h;
    h.prompt.answers = {false};
    BatchRecord batch = Batch({RawItem(h.dir, "a"), RawItem(h.dir, "b"), RawItem(h.dir, "c")});
    batch.options.overwriteMode = 1;
    // Only the middle item meets an existing file, so the one before it and the one after it show
    // that the refusal stays with its item.
    std::ofstream(h.dir.File("Bb")) << "old";
    fakejob::Script s;
    s.written = {};
    h.factory.scripts = {&s, &s, &s};
    h.Run(RinexToTavPlan(), batch);
    ASSERT_EQ(h.factory.created, 3);
    EXPECT_EQ(h.prompt.questions.size(), 1u);
    EXPECT_TRUE(h.factory.jobs[0]->received.raw[0]);
    EXPECT_FALSE(h.factory.jobs[1]->received.raw[0]);
    EXPECT_TRUE(h.factory.jobs[1]->received.raw[1]);
    // On this page the B output is on again for the next item, unlike on the other page.
    EXPECT_TRUE(h.factory.jobs[2]->received.raw[0]);
    EXPECT_EQ(ReadWhole(h.dir.File("Bb")), "old");
    EXPECT_TRUE(h.HasComment("B file " + h.dir.File("Bb") + "  Error: file already exists."));
}

// Every output of the item kept as it was: the job is not run, nothing is
// reported as written, and the next item converts.
TEST(ThreadsBatchRunner, AnItemWhoseOutputsAreAllKeptIsNotRun)
{
    Harness h;
    h.prompt.answers = {false, false, false};
    BatchItem kept = RawItem(h.dir, "a");
    // Three outputs have names and all three exist; the empty names keep the other kinds from
    // giving the job any work.
    kept.out = {h.dir.File("Ba"), h.dir.File("Ea"), "", "", "", h.dir.File("Da")};
    for (const char* f : {"Ba", "Ea", "Da"}) std::ofstream(h.dir.File(f)) << "old";
    BatchRecord batch = Batch({kept, RawItem(h.dir, "b")});
    batch.options.overwriteMode = 1;
    fakejob::Script s;
    h.factory.scripts = {&s, &s};
    h.Run(RinexToTavPlan(), batch);
    EXPECT_EQ(h.prompt.questions.size(), 3u);
    ASSERT_EQ(h.factory.created, 2);
    // The job is made and configured, but its run is never started. Running it with all outputs
    // off could only add a misleading result.
    EXPECT_FALSE(h.factory.jobs[0]->received.ran);
    EXPECT_TRUE(h.factory.jobs[1]->received.ran);
    for (const char* f : {"Ba", "Ea", "Da"}) {
        EXPECT_EQ(ReadWhole(h.dir.File(f)), "old");
        const std::string label = f[0] == 'B' ? "B file " : f[0] == 'E' ? "E file " : "D file ";
        EXPECT_TRUE(h.HasComment(label + h.dir.File(f) + "  Error: file already exists."));
        EXPECT_EQ(h.CountComments(label + h.dir.File(f) + "  Okay"), 0);
    }
}

// The batch's last line, shown and logged, says what it wrote: "Okay" after
// the log write is no word on the conversions.
TEST(ThreadsBatchRunner, TheLastLineSaysWhatWasWritten)
{
    // The three answers go to the B-, E- and D-file in that order. In the middle case just the
    // E-file is replaced, hence one written and two kept. When the run fails nothing was kept by
    // choice, so the line is the plain "Nothing written".
    struct Case {
        const char* what;
        std::vector<bool> answers; // to the overwrite questions of Ba, Ea, Da
        int status;
        const char* last;
    };
    const Case cases[] = {
        {"every overwrite declined", {false, false, false}, 0, "Nothing written: every output existed"},
        {"one overwrite accepted", {false, true, false}, 0, "Files written: 1; existing files kept: 2"},
        {"the run fails", {true, true, true}, 15, "Nothing written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.prompt.answers.assign(c.answers.begin(), c.answers.end());
        BatchItem item = RawItem(h.dir, "a");
        item.out = {h.dir.File("Ba"), h.dir.File("Ea"), "", "", "", h.dir.File("Da")};
        for (const char* f : {"Ba", "Ea", "Da"}) std::ofstream(h.dir.File(f)) << "old";
        BatchRecord batch = Batch({item});
        batch.options.overwriteMode = 1;
        fakejob::Script s;
        s.status = c.status;
        // A failed run must not report files, so the script's list of written files is emptied.
        if (c.status != 0) s.written = {};
        h.factory.scripts = {&s};
        h.Run(RinexToTavPlan(), batch);
        ASSERT_GE(h.Comments().size(), 2u);
        EXPECT_EQ(h.Comments().back(), c.last);
        EXPECT_EQ(h.Comments()[h.Comments().size() - 2], "Okay");
        const std::string log = ReadWhole(h.dir.File("fmconv.LOG"));
        const std::string lastLine = std::string(c.last) + "\r\n";
        // Guards the subtraction below, which would wrap round for a log shorter than the line.
        ASSERT_GE(log.size(), lastLine.size());
        EXPECT_EQ(log.substr(log.size() - lastLine.size()), lastLine);
    }
}

TEST(ThreadsBatchRunner, AFolderIsNeverRemoved)
{
    // Mode 0 replaces without asking and mode 1 would be told yes, so in both the settings permit
    // a replacement and the folder itself has to be the reason to keep it.
    for (int mode : {0, 1}) {
        Harness h;
        h.prompt.answers = {true};
        BatchRecord batch = Batch({RawItem(h.dir, "a")});
        batch.options.overwriteMode = mode;
        fs::create_directory(h.dir.File("Da"));
        std::ofstream(h.dir.File("Da/inside")) << "x";
        fakejob::Script s;
        h.factory.scripts = {&s};
        h.Run(RinexToTavPlan(), batch);
        EXPECT_TRUE(testsupport::Exists(h.dir.File("Da/inside")));
        EXPECT_TRUE(h.prompt.questions.empty());
        // The D output is switched off without a question and reported like an existing file that
        // was kept.
        EXPECT_FALSE(h.factory.jobs[0]->received.raw[5]);
        EXPECT_TRUE(h.HasComment("D file " + h.dir.File("Da") + "  Error: file already exists."));
    }
}

// The engine's own job: two RINEX items of the samples to raw file sets,
// named as the page names them.
TEST(ThreadsBatchRunnerEngine, RinexFilesToRawSets)
{
    Harness h;
    const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rinex/";
    fs::copy_file(samples + "esbc1770.20o", h.dir.File("esbc1770.20o"));
    fs::copy_file(samples + "esbc1770.20n", h.dir.File("esbc1770.20n"));
    // The second item has no navigation file: no E- or ION-file can be made.
    fs::copy_file(samples + "esbc1770.20o", h.dir.File("esbd1770.20o"));
    const auto item = [&](const std::string& obs, const std::string& nav, const std::string& folder) {
        // Each item gets its own folder. Both use the same raw names, and the ION name is made
        // from the B name without the station, so in one folder the second set would meet the
        // files of the first.
        fs::create_directories(h.dir.File(folder));
        const std::string raw = h.dir.File(folder + "/");
        BatchItem i;
        i.in = {h.dir.File(obs), nav.empty() ? "" : h.dir.File(nav), "", "", "", ""};
        i.out = {raw + "BESBC020.177", raw + "EESBC020.177", raw + "SESBC020.177",
                 raw + "WESBC020.177", MakeIonFileName(raw + "BESBC020.177"), raw + "DESBC020.177"};
        return i;
    };
    BatchRecord batch = Batch({item("esbc1770.20o", "esbc1770.20n", "raw1"), item("esbd1770.20o", "", "raw2")});
    EngineJobFactory engine;
    h.Run(RinexToTavPlan(), batch, &engine);

    const char* labels[6] = {"B file", "E file", "S file", "W file", "Ion file", "D file"};
    for (const BatchItem& i : batch.items)
        for (int k = 0; k < 6; ++k) {
            const std::string& path = i.out[static_cast<std::size_t>(k)];
            // Ties the comments to the disk: a file that exists is reported once, and one that was
            // not made is not reported at all.
            EXPECT_EQ(h.CountComments(std::string(labels[k]) + " " + path + "  Okay"),
                      testsupport::Exists(path) ? 1 : 0)
                << path;
        }
    // With navigation: B, E, ION and D; without: B and D.  No met or SBAS
    // input gives neither an S- nor a W-file.
    const auto made = [&](const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(h.dir.File(folder))) names.insert(e.path().filename().string());
        return names;
    };
    EXPECT_EQ(made("raw1"), (std::set<std::string>{"BESBC020.177", "DESBC020.177", "EESBC020.177", "ION20.177"}));
    EXPECT_EQ(made("raw2"), (std::set<std::string>{"BESBC020.177", "DESBC020.177"}));
    EXPECT_EQ(CheckBfile(h.dir.File("raw1/BESBC020.177").c_str()), 0);
    EXPECT_EQ(CheckIonfile(h.dir.File("raw1/ION20.177").c_str()), 0);
    // The row shows the last item, whose B-file was completed.
    EXPECT_EQ(h.status->Row(1).percent, "100");
    // The six files above, and the log written.
    EXPECT_EQ(h.Comments().back(), "Files written: 6");
    EXPECT_EQ(h.Comments()[h.Comments().size() - 2], "Okay");
}

// "Create Met" for a raw set without an S-file: the job has no met data to
// write, and the comment says so.
TEST(ThreadsBatchRunnerEngine, MetOutputWithoutMetDataSaysSo)
{
    Harness h;
    const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rawset/";
    for (const char* n : {"BSITEA10.182", "ESITEA10.182"}) fs::copy_file(samples + n, h.dir.File(n));
    BatchItem item;
    // The S-file is named as an input but was not copied, so the job finds no met data behind the
    // name.
    item.in = {h.dir.File("BSITEA10.182"), h.dir.File("ESITEA10.182"), h.dir.File("SSITEA10.182"), "", "", ""};
    item.out = {h.dir.File("SITE1821.10O"), "", "", "", "", h.dir.File("SITE1821.10M")};
    item.header = dataObsNavMet{};
    EngineJobFactory engine;
    h.Run(TavToRinexPlan(), Batch({item}), &engine);
    // The missing met data does not cost the observation file, which is still written and
    // reported.
    EXPECT_TRUE(h.HasComment("Obs file " + h.dir.File("SITE1821.10O") + "  Okay"));
    EXPECT_TRUE(h.HasComment("no meteorological data in the input"));
    EXPECT_FALSE(testsupport::Exists(h.dir.File("SITE1821.10M")));
}

// Outputs into a folder that does not exist, or that cannot be written to:
// the comment names the folder as the cause, as nepconv does, not a file.
TEST(ThreadsBatchRunnerEngine, AnOutputFolderThatCannotBeWrittenToIsTheCause)
{
    const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rinex/";
    // The missing folder comes first, so that case has already been checked if the read-only one
    // has to be skipped.
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "read-only folder" : "missing folder");
        Harness h;
        fs::copy_file(samples + "esbc1770.20o", h.dir.File("esbc1770.20o"));
        fs::copy_file(samples + "esbc1770.20n", h.dir.File("esbc1770.20n"));
        const std::string raw = h.dir.File("raw");
        if (exists) {
            fs::create_directories(raw);
            fs::permissions(raw, fs::perms::owner_read | fs::perms::owner_exec);
        }
        // A user with full rights can write despite the permissions, and the case cannot be set
        // up. The rights are restored before skipping so that the scratch folder can be removed.
        if (exists && ::access(raw.c_str(), W_OK) == 0) {
            fs::permissions(raw, fs::perms::owner_all);
            GTEST_SKIP() << "running with rights over every folder";
        }
        BatchItem item;
        item.in = {h.dir.File("esbc1770.20o"), h.dir.File("esbc1770.20n"), "", "", "", ""};
        item.out = {raw + "/BESBC020.177", raw + "/EESBC020.177", "", "", raw + "/ION20.177", raw + "/DESBC020.177"};
        EngineJobFactory engine;
        h.Run(RinexToTavPlan(), Batch({item}), &engine);
        // Given back before the checks, so the cleanup works whatever they find.
        if (exists) fs::permissions(raw, fs::perms::owner_all);
        EXPECT_TRUE(h.HasComment("Error: the output folder '" + raw + "' cannot be written to."));
        EXPECT_FALSE(h.HasComment("Error opening B-File."));
        // The two blanks matter: the "Okay" after the log write stands alone and is not matched,
        // so this looks at reports of outputs only.
        for (const std::string& line : h.Comments()) EXPECT_EQ(line.find("  Okay"), std::string::npos) << line;
    }
}

// The user keeps an existing D-file and lets the B-file be replaced: the B-file
// is written, the D-file keeps its bytes and is not reported as written.
TEST(ThreadsBatchRunnerEngine, ADeclinedOverwriteIsNeverReportedAsWritten)
{
    Harness h;
    const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rinex/";
    fs::copy_file(samples + "esbc1770.20o", h.dir.File("esbc1770.20o"));
    fs::copy_file(samples + "esbc1770.20n", h.dir.File("esbc1770.20n"));
    const std::string b = h.dir.File("BESBC020.177"), d = h.dir.File("DESBC020.177");
    std::ofstream(b) << "old";
    std::ofstream(d) << "old";
    // The answers are used up in output order, B before D.
    h.prompt.answers = {true, false}; // replace the B-file, keep the D-file
    BatchItem item;
    item.in = {h.dir.File("esbc1770.20o"), h.dir.File("esbc1770.20n"), "", "", "", ""};
    item.out = {b, "", "", "", "", d};
    BatchRecord batch = Batch({item});
    batch.options.overwriteMode = 1;
    EngineJobFactory engine;
    h.Run(RinexToTavPlan(), batch, &engine);
    ASSERT_EQ(h.prompt.questions.size(), 2u);
    // The file held just "old" before, so passing the check shows that a real B-file has taken its
    // place.
    EXPECT_EQ(CheckBfile(b.c_str()), 0);
    EXPECT_EQ(ReadWhole(d), "old");
    EXPECT_TRUE(h.HasComment("B file " + b + "  Okay"));
    EXPECT_TRUE(h.HasComment("D file " + d + "  Error: file already exists."));
    EXPECT_EQ(h.CountComments("D file " + d + "  Okay"), 0);
}

} // namespace

}  // namespace converter_core_batch_runner_tests
