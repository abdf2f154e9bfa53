// The cause a host reads after a run, through the public interface only: a
// complete run, a receiver file that does not open, a work folder that takes
// no file, raw sets without ephemerides, a time window between two epochs
// and a run the progress callback stops.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "support/engine_run_setup.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace rtk_run_cause_tests {

namespace {

using testsupport::ScratchDir;

// The nonzero return asks the run to stop. The case that installs this callback expects kAborted
// together with a result of 1, the same result as a complete run.
int StopAtOnce(void*, int) { return 1; }

// The defaults describe a complete run, and each failing row switches on one flag. The rows are
// filled by position, so a new field belongs at the end or every row has to be changed.
struct Case {
    const char* name;
    bool missingBase = false;
    bool missingWorkFolder = false;
    bool withoutNavigation = false;
    bool windowBetweenEpochs = false;
    bool stop = false;
    RunCause cause = RunCause::kNone;
    // Zero is expected only when a receiver file or the work folder is missing. The other causes
    // still return 1, so the host has to read the cause to tell them from a complete run.
    unsigned result = 1;
    bool fileNamed = false;  // the cause names a file
};

} // namespace

TEST(RunCause, HostReadsWhyTheRunFailed)
{
    sim::ScenarioConfig sc = sim::PublicSky(false);
    sc.interval = 1.0;
    sc.epochs = 8;
    std::vector<sim::ReceiverConfig> r(2);
    r[0].name = "BASE";
    r[1].name = "ROVR";
    for (int i = 0; i < 3; ++i) r[0].position[i] = r[1].position[i] = testsupport::kStation[i];
    // The base stays at the station and the rover is shifted by 30 along the first axis, which
    // gives a short, known baseline.
    r[1].position[0] += 30.0;
    sim::ReceiverSimulator simulator(sc, r);
    ScratchDir full, bare, ini;
    for (const ScratchDir* d : {&full, &bare}) {
        ASSERT_TRUE(simulator.WriteRawSet(0, d->Path(), "BASE1.182"));
        ASSERT_TRUE(simulator.WriteRawSet(1, d->Path(), "ROVR1.182"));
    }
    // Both folders got the same raw sets. Asserting the removal proves that the E files were
    // there, so they are the only difference between bare and full.
    ASSERT_EQ(std::remove(bare.File("EBASE1.182").c_str()), 0);
    ASSERT_EQ(std::remove(bare.File("EROVR1.182").c_str()), 0);
    for (const auto& entry : std::filesystem::directory_iterator(NEP_REFERENCE_INI_DIR))
        std::filesystem::copy_file(entry.path(), std::filesystem::path(ini.Path()) / entry.path().filename());

    const Case cases[] = {
        {"complete run"},
        {"base file missing", true, false, false, false, false, RunCause::kReceiverFile, 0, true},
        {"work folder missing", false, true, false, false, false, RunCause::kPassFile, 0, true},
        {"no ephemerides", false, false, true, false, false, RunCause::kNoNavigation},
        {"window between two epochs", false, false, false, true, false, RunCause::kNoEpochs},
        {"stopped by the callback", false, false, false, false, true, RunCause::kAborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        const ScratchDir& data = c.withoutNavigation ? bare : full;
        testsupport::HostedRun setup{ini.Path(), c.missingWorkFolder ? work.File("none") : work.Path(),
                                     c.missingBase ? data.File("BNONE1.182") : data.File("BBASE1.182"),
                                     data.File("BROVR1.182"), r[0].position};
        void* object = testsupport::CreateHostedEngine(setup);
        ASSERT_NE(object, nullptr);
        GPSProcessor* engine = AsGPSProcessor(object);
        if (c.windowBetweenEpochs) {
            // Epochs are 1 s apart, so a window from 2.3 s to 2.6 s after the start falls between
            // those at 2 s and 3 s and holds none.
            const GpsTime t = sc.start + 2.0;
            engine->SetStartTime(t.GetWeek(), t.GetSecOfWeek() + 0.3);
            engine->SetEndTime(t.GetWeek(), t.GetSecOfWeek() + 0.6);
        }
        if (c.stop) engine->SetNotifyWindow(&StopAtOnce, nullptr);
        testsupport::DiagCapture quiet;
        EXPECT_EQ(DGPSProcessThreadProc(object), c.result);
        // The pointer starts as null to show that GetRunCause sets it for every cause. Where no
        // file is named it must give an empty string, not null.
        const char* file = nullptr;
        EXPECT_EQ(engine->GetRunCause(&file), c.cause);
        ASSERT_NE(file, nullptr);
        if (c.missingBase) {
            EXPECT_EQ(std::string(file), setup.base);
        } else {
            EXPECT_EQ(std::string(file).empty(), !c.fileNamed) << file;
        }
        NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    }
}

}  // namespace rtk_run_cause_tests
