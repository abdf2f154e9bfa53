// A page's Convert handed to the batch runner: the jobs receive exactly the
// items, names and boxes the page showed.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "converter/core/page_rinex_tav.h"
#include "converter/core/page_run.h"
#include "converter/core/page_tav_rinex.h"
#include "fake_job.h"
#include "page_fixtures.h"
#include "support/test_support.h"

namespace converter_core_page_run_tests {

namespace {

using namespace fmconv;
using testsupport::ScratchDir;

// Plans are compared by address, so each plan function has to return the same object on every
// call. Page numbers 0 and 7 have no plan and must give null.
TEST(PageRun, PlanOfEachPage)
{
    const struct { int page; const RunPlan* plan; } cases[] = {
        {1, &TavToRinexPlan()}, {2, &RinexToTavPlan()}, {3, &KeloToRinexPlan()}, {4, &RinexToKeloPlan()},
        {0, nullptr},           {7, nullptr}};
    for (const auto& c : cases) EXPECT_EQ(RunPlanOfPage(c.page), c.plan) << c.page;
}

// Follows one selection the whole way: the page's Convert builds a page batch, ToBatchRecord turns
// it into the runner's record, RunBatch hands it to fake jobs, and the checks read what those jobs
// received.
TEST(ThreadsPageRun, SelectedItemsReachTheirJobs)
{
    ScratchDir in, out;
    const auto& fx = pagefixtures::Get();
    pagefixtures::CopyAs(fx.obs, in.Path(), "site1771.20o");
    pagefixtures::CopyAs(fx.nav, in.Path(), "site1771.20n");
    pagefixtures::CopyAs(fx.obs, in.Path(), "site1772.20o");
    pagefixtures::CopyAs(fx.obs, in.Path(), "site1773.20o");
    RinexToTavModel page;
    page.SetFolders(in.Path() + "/", out.Path() + "/");
    page.Open();
    ASSERT_EQ(page.ItemCount(), 3);
    // Rows 0 and 2 leave out site1772.20o, so a runner that ignored the selection would create a
    // third job.
    page.SelectItems({0, 2}, 2);
    page.ClickBox(1195, false); // Create ION
    const auto pageBatch = page.Convert();
    ASSERT_TRUE(pageBatch.has_value());

    const BatchRecord batch = ToBatchRecord(*pageBatch);
    // Indices count positions within the batch, not list rows: rows 0 and 2 become 0 and 1.
    EXPECT_EQ(BatchItemIndices(batch), (std::vector<int>{0, 1}));
    // Job order is B, E, S, W, ION, D, which puts ION at 4.
    EXPECT_FALSE(batch.options.create[4]);
    EXPECT_EQ(batch.options.overwriteMode, 1);

    fakejob::Script ok;
    fakejob::Factory factory;
    // One script for each expected job; both point to the same local, which must outlive the run.
    factory.scripts = {&ok, &ok};
    InlineDispatcher ui;
    StringTable strings;
    BatchServices services;
    services.jobs = &factory;
    services.ui = &ui;
    services.status = std::make_shared<StatusModel>();
    services.strings = &strings;
    services.logPath = out.Path() + "/fmconv.LOG";
    services.pollPeriod = std::chrono::milliseconds(1);
    // The checks below read the jobs directly after this call, so it must not return before the
    // batch has ended.
    RunBatch(*RunPlanOfPage(pageBatch->page), batch, services);

    ASSERT_EQ(factory.jobs.size(), 2u);
    const std::string o = out.Path() + "/";
    const std::array<std::string, 2> obs{in.Path() + "/site1771.20o", in.Path() + "/site1773.20o"};
    // The session digit becomes the sequence letter: 1 gives "a" and 3 gives "c", hence
    // Bsitec20.177 for site1773.20o.
    const std::array<std::string, 2> b{o + "Bsitea20.177", o + "Bsitec20.177"};
    for (std::size_t j = 0; j < 2; ++j) {
        const fakejob::Received& r = factory.jobs[j]->received;
        EXPECT_TRUE(r.rinexToRaw);
        EXPECT_EQ(r.in[0], obs[j]);
        EXPECT_EQ(r.out[0], b[j]);
        EXPECT_TRUE(r.raw[0]);
        EXPECT_FALSE(r.raw[4]) << "ION box was cleared";
    }
    EXPECT_EQ(factory.jobs[0]->received.in[1], in.Path() + "/site1771.20n");
    // No navigation file lies beside site1773.20o, so the first item's companion must not carry
    // over.
    EXPECT_TRUE(factory.jobs[1]->received.in[1].empty());
    EXPECT_TRUE(services.status->Finished());
}

// Page 1 keeps header data per item; it travels with the item.
TEST(PageRun, HeaderDataTravelsWithItsItem)
{
    PageBatch page;
    page.page = 1;
    page.options.useSbas = 0;
    // The single false sits at position 1, so a reordered copy would fail the comparison at the
    // end.
    page.create = {true, false, true, true, true, true};
    PageBatchItem a, b;
    a.index = 4;
    a.in[0] = "/d/Ba";
    a.header.emplace();
    a.header->obs.observer = "MARK A";
    b.index = 7;
    b.in[0] = "/d/Bb";
    page.items = {a, b};
    const BatchRecord r = ToBatchRecord(page);
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].in[0], "/d/Ba");
    ASSERT_TRUE(r.items[0].header.has_value());
    EXPECT_EQ(r.items[0].header->obs.observer, "MARK A");
    // The second item never got a header and must not inherit the first one's.
    EXPECT_FALSE(r.items[1].header.has_value());
    EXPECT_FALSE(r.options.useSbas);
    EXPECT_TRUE(r.options.useGps);
    EXPECT_EQ(r.options.create, page.create);
}

} // namespace

}  // namespace converter_core_page_run_tests
