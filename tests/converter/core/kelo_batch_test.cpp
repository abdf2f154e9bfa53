// The runs of the pages "Kelo to Rinex" and "Rinex to Kelo": what their jobs
// receive and in which order, the one-row status of a Kelo output, skipped
// and refused outputs, and real conversions through both pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/core/batch_runner.h"
#include "converter/core/page_kelo_rinex.h"
#include "converter/core/page_rinex_kelo.h"
#include "converter/core/page_run.h"
#include "fake_job.h"
#include "kelo_fixtures.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "support/rinex_text.h"
#include "support/test_support.h"

namespace converter_core_kelo_batch_tests {

namespace {

using namespace fmconv;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

class AnswerPrompt : public Prompt {
public:
    explicit AnswerPrompt(bool yes) : yes_(yes) {}
    bool AskYesNo(const std::string&, const std::string&) override
    {
        ++asked;
        return yes_;
    }
    int asked = 0;

private:
    bool yes_;
};

// A batch run on this thread; the jobs run on threads of their own.
struct BatchRun {
    ScratchDir dir;
    InlineDispatcher ui;
    StringTable strings;
    std::shared_ptr<StatusModel> status = std::make_shared<StatusModel>();

    void Go(const RunPlan& plan, BatchRecord batch, JobFactory& jobs, Prompt* prompt = nullptr)
    {
        BatchServices s;
        s.jobs = &jobs;
        s.ui = &ui;
        s.status = status;
        s.prompt = prompt;
        s.strings = &strings;
        s.logPath = dir.File("fmconv.LOG");
        s.pollPeriod = std::chrono::milliseconds(1);
        RunBatch(plan, std::move(batch), s);
        EXPECT_TRUE(status->Finished());
    }
    // The comments of the items: everything before the log line.
    std::vector<std::string> ItemComments() const
    {
        std::vector<std::string> c = status->Comments();
        while (!c.empty() && c.back().rfind(" Write logfile ", 0) != 0) c.pop_back();
        if (!c.empty()) c.pop_back();
        return c;
    }
};

BatchRecord Batch(std::vector<BatchItem> items, int overwriteMode = 0)
{
    BatchRecord b;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) b.selection.push_back(i);
    b.items = std::move(items);
    b.options.overwriteMode = overwriteMode;
    return b;
}

BatchItem KeloItem(const std::string& obs, const std::string& nav, const std::string& kelo)
{
    BatchItem item;
    item.in = {obs, nav, "", "", "", ""};
    item.out = {kelo, "", "", "", "", ""};
    return item;
}

TEST(ThreadsKeloBatch, RinexToKeloShowsOneRowAndSkipsAnItemWithoutName)
{
    BatchRun run;
    fakejob::Script ok;
    fakejob::Factory factory;
    factory.scripts = {&ok};
    const std::string kelo = run.dir.File("GSITE005.123");
    run.Go(RinexToKeloPlan(),
           Batch({KeloItem("/in/a.05o", "/in/a.05n", ""), KeloItem("/in/b.05o", "", kelo)}), factory);

    // The first item ends before a job is made.
    ASSERT_EQ(factory.created, 1);
    const fakejob::Received& r = factory.jobs[0]->received;
    EXPECT_EQ(r.calls, (std::vector<std::string>{"SetInputFormat", "SetOutputFormat", "AddFileSet6", "SetUseGps",
                                                 "SetUseGlonass", "SetUseSbas"}));
    EXPECT_EQ(r.inputFormat, 1);
    EXPECT_EQ(r.outputFormat, 2);
    EXPECT_EQ(r.in, (std::array<std::string, 6>{"/in/b.05o", "", "", "", "", ""}));
    EXPECT_EQ(r.out, (std::array<std::string, 6>{kelo, "", "", "", "", ""}));
    EXPECT_TRUE(r.ran);

    EXPECT_EQ(run.ItemComments(),
              (std::vector<std::string>{"", "Input files", "/in/a.05o", "/in/a.05n", "Output files", "",  //
                                        "", "Input files", "/in/b.05o", "Output files", kelo, "",          //
                                        "Obs file " + kelo + "  Okay"}));
    const StatusModel& m = *run.status;
    EXPECT_EQ(m.CommentsRow(), 2);
    EXPECT_EQ(m.Row(1).label, "KELO Raw Data");
    EXPECT_EQ(m.Row(1).name, "GSITE005.123");
    EXPECT_EQ(m.Row(1).percent, "100");
    for (int row = 2; row <= kStatusRows; ++row) EXPECT_FALSE(m.Row(row).shown) << row;
}

TEST(ThreadsKeloBatch, AnExistingKeloOutputThatStaysLeavesItsJobUnrun)
{
    struct Case {
        int mode;     // overwrite mode
        bool answer;  // to the question, in mode 1
        bool runs;
    };
    const Case cases[] = {{2, false, false}, {1, false, false}, {1, true, true}, {0, false, true}};
    for (const Case& c : cases) {
        BatchRun run;
        fakejob::Script ok;
        fakejob::Factory factory;
        factory.scripts = {&ok, &ok};
        AnswerPrompt prompt(c.answer);
        const std::string existing = run.dir.File("GOLD0001.234"), fresh = run.dir.File("GNEW0001.234");
        std::ofstream(existing) << "old";
        const auto items = {KeloItem("/in/a.05o", "", existing), KeloItem("/in/b.05o", "", fresh)};
        run.Go(RinexToKeloPlan(), Batch(items, c.mode), factory, &prompt);
        ASSERT_EQ(factory.created, 2) << c.mode;
        EXPECT_EQ(factory.jobs[0]->received.ran, c.runs) << c.mode << c.answer;
        EXPECT_TRUE(factory.jobs[1]->received.ran) << "the refusal holds for its item only";
        EXPECT_EQ(prompt.asked, c.mode == 1 ? 1 : 0);
        const std::string refusal = "KELO Raw Data file " + existing + "  Error: file already exists.";
        const auto& comments = run.status->Comments();
        EXPECT_EQ(std::count(comments.begin(), comments.end(), refusal), c.runs ? 0 : 1) << c.mode;
        // A job left unrun ends without an error line.
        EXPECT_EQ(std::count_if(comments.begin(), comments.end(),
                                [](const std::string& l) { return l.rfind("Error", 0) == 0; }),
                  0);
        // Only the job replaces an output, with a complete new one (the fake
        // job writes none): the old file is never removed first.
        EXPECT_EQ(testsupport::ReadWhole(existing), "old") << c.mode;
    }
}

TEST(ThreadsKeloBatch, KeloToRinexGivesHeaderDataInOrderAndSkipsPerItem)
{
    BatchRun run;
    dataObsNavMet h;
    h.obs = {0, "AG CREATE", "AG OBSERVE", "ANT SN", "ANT TYPE", "OBS COMMENT", 1.25f, "OBSERVER",
             3.0f, 4.0f, 0.5f, "RCV SN", 2.5f, "MARKER", "MARKER NO"};
    h.nav.comments = "NAV COMMENT";
    h.nav.agencyCreating = "NAV AGENCY";
    h.met.stationName = "MET NAME";
    h.met.comments = "MET COMMENT";
    h.met.agencyCreating = "MET AGENCY";
    h.met.records = {dataMetCurrent(1167604200)};
    h.met.records[0].zwet = 12.5f;
    const auto item = [&](const std::string& site) {
        BatchItem i;
        i.in = {"/in/G" + site, "", "", "", "", ""};
        for (int k = 0; k < 6; ++k) i.out[static_cast<std::size_t>(k)] = run.dir.File(site + ".07" + "ONGHBM"[k]);
        i.header = h;
        return i;
    };
    BatchItem first = item("A"), second = item("B");
    second.out[1].clear(); // no GPS navigation name in the second item
    std::ofstream(first.out[0]) << "old";
    fakejob::Script ok;
    fakejob::Factory factory;
    factory.scripts = {&ok, &ok};
    run.Go(KeloToRinexPlan(), Batch({first, second}, 2), factory);

    ASSERT_EQ(factory.created, 2);
    const fakejob::Received& r = factory.jobs[0]->received;
    EXPECT_EQ(r.calls, (std::vector<std::string>{"SetInputFormat", "SetOutputFormat", "AddFileSet6",
                                                 "SetCommentAgency", "SetMarkerData", "SetAntennaData",
                                                 "SetHeaderText", "SetUseGps", "SetUseGlonass", "SetUseSbas",
                                                 "SetRinexOutputs"}));
    EXPECT_EQ(r.inputFormat, 2);
    EXPECT_EQ(r.outputFormat, 1);
    EXPECT_EQ(r.navComment, "NAV COMMENT");
    EXPECT_EQ(r.navAgency, "NAV AGENCY");
    EXPECT_EQ(r.pressure, 1010.0f);
    EXPECT_EQ(r.temperature, 20.0f);
    EXPECT_EQ(r.humidity, 50.0f);
    EXPECT_EQ(r.zwetBits, std::bit_cast<int>(12.5f));
    EXPECT_EQ(r.metTime, 1167604200);
    EXPECT_EQ(r.metName, "MET NAME");
    EXPECT_EQ(r.metComment, "MET COMMENT");
    EXPECT_EQ(r.metAgency, "MET AGENCY");
    EXPECT_EQ(r.antennaNumber, "ANT SN");
    EXPECT_EQ(r.antennaType, "ANT TYPE");
    EXPECT_EQ((std::array<float, 5>{r.vertical, r.east, r.north, r.radius, r.slant}),
              (std::array<float, 5>{1.25f, 3.0f, 4.0f, 0.5f, 2.5f}));
    EXPECT_EQ(r.headerText, (std::array<std::string, 7>{"AG CREATE", "AG OBSERVE", "OBS COMMENT", "MARKER",
                                                        "MARKER NO", "OBSERVER", "RCV SN"}));
    EXPECT_FALSE(r.allHeaders);

    // The refused observation file stays off for the batch; the empty
    // navigation name is skipped for its own item only.
    EXPECT_EQ(r.rinex, (std::array<bool, 6>{false, true, true, true, true, true}));
    EXPECT_EQ(factory.jobs[1]->received.rinex, (std::array<bool, 6>{false, false, true, true, true, true}));
    // The row of an output the second item does not make keeps the first's.
    EXPECT_EQ(run.status->Row(2).name, "A.07N");
    EXPECT_EQ(run.status->Row(3).name, "B.07G");
    EXPECT_EQ(run.status->CommentsRow(), 0);
}

// ---------------------------------------------------------------- the real engine

void RunPage(PageModel& page, BatchRun& run)
{
    const auto batch = page.Convert();
    ASSERT_TRUE(batch.has_value());
    EngineJobFactory engine;
    run.Go(*RunPlanOfPage(batch->page), ToBatchRecord(*batch), engine);
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The header lines of a label, without the label.
std::vector<std::string> HeaderLines(const std::string& path, const std::string& label)
{
    std::vector<std::string> found;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos)
        if (line.size() >= 60 && line.compare(60, label.size(), label) == 0) found.push_back(line.substr(0, 60));
    return found;
}

// Real jobs run once under the thread checker, in the suite of the engine runs.
TEST(ThreadsBatchRunnerEngine, KeloPagesRinexThroughKeloAndBackKeepObservationsAndHeader)
{
    const auto& fx = kelofixtures::Get();
    ScratchDir rinexIn, keloDir, rinexOut;
    fs::copy_file(fx.obs, rinexIn.File("esbc1770.20o"));
    fs::copy_file(fx.nav, rinexIn.File("esbc1770.20n"));

    // Page 4: the RINEX recording to a Kelo file.
    RinexToKeloModel page4;
    page4.SetFolders(rinexIn.Path() + "/", keloDir.Path() + "/");
    page4.Open();
    ASSERT_EQ(page4.ItemCount(), 1);
    const std::string kelo = page4.Record(0)[kRkKeloOut];
    EXPECT_EQ(page4.Record(0)[kRkNavIn], rinexIn.File("esbc1770.20n"));
    BatchRun run4;
    RunPage(page4, run4);
    EXPECT_TRUE(Has(run4.status->Comments(), "Obs file " + kelo + "  Okay"));
    ASSERT_EQ(CheckCorvanefile(kelo.c_str()), 0);

    // Page 3: that Kelo file to RINEX with header data from the sheet.
    KeloToRinexModel page3;
    page3.SetFolders(keloDir.Path() + "/", rinexOut.Path() + "/");
    page3.Open();
    ASSERT_EQ(page3.ItemCount(), 1);
    dataObsNavMet h = *page3.HeaderForSheet();
    h.obs.stationName = "NEWSITE";
    h.obs.stationNumber = "10118M001";
    h.obs.observer = "FIELD CREW";
    h.obs.agencyObserving = "SURVEY DEPT";
    h.obs.antennaType = "ANT TYPE X";
    h.obs.antennaSerial = "AS123";
    h.obs.deltaVertical = 1.5f;
    h.obs.offsetEast = 0.3f;
    h.obs.offsetNorth = 0.4f;
    h.obs.comments = "SET UP BY THE FIELD CREW";
    page3.ApplyHeaderToSelected(h);
    page3.ClickBox(1018, false); // the recording has no met data
    BatchRun run3;
    RunPage(page3, run3);
    const std::string obs = page3.Record(0)[kKrObsOut];
    const std::vector<std::string> comments = run3.status->Comments();
    EXPECT_TRUE(Has(comments, "Obs file " + obs + "  Okay"));
    EXPECT_TRUE(Has(comments, "Nav file " + page3.Record(0)[kKrNavOut] + "  Okay"));
    // Observation, GPS and GLONASS navigation written; then the log.
    EXPECT_EQ(comments.back(), "Files written: 3");
    EXPECT_EQ(comments[comments.size() - 2], "Okay");
    EXPECT_EQ(comments[comments.size() - 4], "Navg file " + page3.Record(0)[kKrNavgOut] + "  Okay")
        << "no error line follows the written outputs";

    // The header as the project's reader reads it.
    RinexFile back;
    back.SetFileName(NEP_FILE_RINEX_OBS, obs.c_str());
    ASSERT_TRUE(back.Open()) << back.GetLastError();
    const ObsHeader* hd = back.GetHeader();
    ASSERT_NE(hd, nullptr);
    EXPECT_STREQ(hd->observer, "FIELD CREW");
    EXPECT_STREQ(hd->agency, "SURVEY DEPT");
    EXPECT_STREQ(hd->antennaType, "ANT TYPE X");
    EXPECT_STREQ(hd->antennaNumber, "AS123");
    EXPECT_NEAR(hd->verticalHeight, 1.5, 1e-4);
    EXPECT_NEAR(hd->eccentricity, std::hypot(0.3, 0.4), 1e-4);
    back.Close();
    // The reader keeps a site's marker by its own rules; the lines say it.
    EXPECT_EQ(HeaderLines(obs, "MARKER NAME"), (std::vector<std::string>{"NEWSITE" + std::string(53, ' ')}));
    EXPECT_EQ(HeaderLines(obs, "MARKER NUMBER"), (std::vector<std::string>{"10118M001" + std::string(51, ' ')}));
    // East and north come back from the horizontal offset and its azimuth.
    const std::vector<std::string> antennas = HeaderLines(obs, "ANTENNA: DELTA H/E/N");
    ASSERT_EQ(antennas.size(), 1u);
    const std::string& antenna = antennas[0];
    EXPECT_NEAR(std::stod(antenna.substr(0, 14)), 1.5, 1e-4);
    EXPECT_NEAR(std::stod(antenna.substr(14, 14)), 0.3, 1e-4);
    EXPECT_NEAR(std::stod(antenna.substr(28, 14)), 0.4, 1e-4);
    EXPECT_TRUE(Has(HeaderLines(obs, "COMMENT"), "SET UP BY THE FIELD CREW" + std::string(36, ' ')));

    // The observations, read apart from the engine: every epoch, and every
    // GPS and GLONASS L1 C/A code of the original.
    testsupport::RinexTextFile a, b;
    ASSERT_TRUE(testsupport::ReadRinexText(fx.obs, &a));
    ASSERT_TRUE(testsupport::ReadRinexText(obs, &b));
    ASSERT_EQ(static_cast<int>(a.epochs.size()), fx.epochs);
    ASSERT_EQ(b.epochs.size(), a.epochs.size());
    const std::string code = b.version >= 3.0 ? "C1C" : "C1";
    int compared = 0;
    for (std::size_t e = 0; e < a.epochs.size(); ++e) {
        const auto& x = a.epochs[e];
        const auto& y = b.epochs[e];
        const int year = y.year < 80 ? y.year + 2000 : y.year < 100 ? y.year + 1900 : y.year; // RINEX 2: two digits
        EXPECT_EQ((std::array<int, 5>{x.year, x.month, x.day, x.hour, x.minute}),
                  (std::array<int, 5>{year, y.month, y.day, y.hour, y.minute}));
        EXPECT_DOUBLE_EQ(x.second, y.second);
        for (const auto& [sat, values] : x.sats) {
            if (sat[0] != 'G' && sat[0] != 'R') continue;
            const auto v = values.find("C1C");
            if (v == values.end() || !v->second.present) continue;
            const auto s = y.sats.find(sat);
            ASSERT_NE(s, y.sats.end()) << sat << " epoch " << e;
            const auto w = s->second.find(code);
            ASSERT_NE(w, s->second.end()) << sat;
            EXPECT_NEAR(w->second.value, v->second.value, 1.5e-3) << sat << " epoch " << e;
            ++compared;
        }
    }
    EXPECT_GT(compared, 20 * fx.epochs);
}

} // namespace

}  // namespace converter_core_kelo_batch_tests
