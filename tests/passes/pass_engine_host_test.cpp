// What both pass engines keep of the host's requests across Terminate.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "nep/gps_processor.h"
#include "nep/time_tagged_record.h"
#include "passes/pass_engine_host.h"
#include "ppp/ppp_processor.h"
#include "rtk/dgps_processor.h"
#include "support/test_support.h"

namespace passes_pass_engine_host_tests {

namespace {

using testsupport::ScratchDir;

// Terminate returns either engine to its constructed state: nothing the
// host asked of the run before reaches a later one.
TEST(PassEngineHost, TerminateForgetsTheHostsRequestsInBothEngines)
{
    const std::function<std::unique_ptr<PassEngineHost>(const EngineFolders&)> makers[] = {
        [](const EngineFolders& f) { return std::make_unique<DGPSProcessor>(f); },
        [](const EngineFolders& f) { return std::make_unique<PppEngine>(f); },
    };
    for (std::size_t k = 0; k < std::size(makers); ++k) {
        ScratchDir ini, work;
        testsupport::DiagCapture quiet;
        const TimeTaggedRecord occupation{};
        const std::unique_ptr<PassEngineHost> e = makers[k](EngineFolders{ini.Path(), work.Path()});
        e->SetPreciseProductType(2);
        e->SetProductPath(ini.Path().c_str());
        e->SetStartTime(2000, 3600.0);
        e->SetEndTime(2000, 7200.0);
        e->AddTimeMark(GpsTime(2000, 4000.0));
        e->AddOccupation(1, &occupation);
        ASSERT_EQ(e->Terminate(), 1) << k;
        EXPECT_EQ(e->preciseType, 0) << k;
        EXPECT_TRUE(e->productPath.empty()) << k;
        EXPECT_FALSE(e->startSet) << k;
        EXPECT_FALSE(e->endSet) << k;
        EXPECT_EQ(e->startTime, GpsTime()) << k;
        EXPECT_EQ(e->endTime, GpsTime()) << k;
        EXPECT_TRUE(e->timeMarks.empty()) << k;
        EXPECT_EQ(e->staticOccupations, 0) << k;
    }
}

} // namespace

}  // namespace passes_pass_engine_host_tests
