#pragma once

// A PPP engine on scratch folders and a simulated static rover for it: what
// the tests of the engine object and of its run share.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "passes/pass_files.h"
#include "ppp/ppp_pass_context.h"
#include "ppp/ppp_processor.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace pppengine {

using testsupport::ScratchDir;
using Files = std::vector<std::pair<std::string, std::string>>;

constexpr int kWeek = 1590;
constexpr double kMidnight = 345600.0;  // 2010-07-01 00:00 GPS

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A static receiver under the 2010-07-01 sky: its raw set BSIMR001.182 in
// a folder of its own and the simulator's SIMR.sp3 / SIMR.clk in another.
// The files of pass n opened as the pass runner opens them, after the run's
// pass lists.
inline void OpenPassFilesOf(PPPProcessor& p, int pass)
{
    PPPProcessor::PassSteps steps(p);
    OpenPassFiles(steps, PlanOfPass(PassListsOf(p.settings.passes), pass, p.History()), p.History());
}

// The final solutions smoothed and their replay started, as the pass runner
// does at the end of a run.
inline void DeliverFinalSolutionsOf(PPPProcessor& p) { PPPProcessor::PassSteps(p).DeliverFinalSolutions(); }

// The end of pass n's files as the pass runner ends them.
inline void EndPassFilesOf(PPPProcessor& p, int pass)
{
    PPPProcessor::PassSteps steps(p);
    EndPassFiles(steps, PlanOfPass(PassListsOf(p.settings.passes), pass, p.History()));
}

struct SimulatedRover {
    // adjust: changes to the receiver (its gaps, slips, noise).
    explicit SimulatedRover(double startSeconds = 349200.0, int epochs = 12, double interval = 30.0,
                            const std::function<void(sim::ReceiverConfig&)>& adjust = {},
                            unsigned signals = sim::kDualFrequency)
    {
        sim::ScenarioConfig s = sim::PublicSky(false);
        s.signals = signals;
        s.start = GpsTime(kWeek, startSeconds);
        s.interval = interval;
        s.epochs = epochs;
        s.oneRecordPerSatellite = true;
        s.phaseWindUp = true;
        sim::ReceiverConfig r;
        r.name = "SIMR";
        for (int i = 0; i < 3; ++i) r.position[i] = testsupport::kStation[i];
        if (adjust) adjust(r);
        simulator = std::make_unique<sim::ReceiverSimulator>(s, std::vector<sim::ReceiverConfig>{r});
        EXPECT_TRUE(simulator->WriteRawSet(0, data.Path(), "SIMR001.182"));
        EXPECT_TRUE(simulator->WriteProducts(products.Path(), "SIMR"));
        path = data.File("BSIMR001.182");
    }
    std::set<int> Satellites() const
    {
        std::set<int> sats;
        for (int e = 0; e < simulator->EpochCount(); ++e)
            for (const sim::SatTruth& t : simulator->Truth(0, e).sats) sats.insert(t.sat);
        return sats;
    }
    ScratchDir data, products;
    std::unique_ptr<sim::ReceiverSimulator> simulator;
    std::string path;
};

// An engine on scratch ini and work folders with the given ini files.
struct Engine {
    explicit Engine(const Files& files = {})
    {
        // Without a pass count the run is refused; one pass unless the test names its own.
        bool passCount = false;
        for (const auto& [name, text] : files) passCount = passCount || name == "nep.ini";
        if (!passCount) WriteText(ini.File("nep.ini"), "Whole Number of Runs : 1\n");
        for (const auto& [name, text] : files) WriteText(ini.File(name), text);
        testsupport::DiagCapture quiet;
        engine = std::make_unique<PppEngine>(EngineFolders{ini.Path(), work.Path()});
    }
    PppEngine* operator->() { return engine.get(); }
    int Process()
    {
        testsupport::DiagCapture quiet;
        return engine->Process();
    }
    std::vector<ProductEvent> Events()
    {
        std::vector<ProductEvent> events;
        ProductEvent e;
        for (bool more = engine->GetFirstProductStatus(&e); more; more = engine->GetNextProductStatus(&e))
            events.push_back(e);
        return events;
    }
    ScratchDir ini, work;
    std::unique_ptr<PppEngine> engine;
};

} // namespace pppengine
