/*
 * Checks that an engine made by kind number and one made from two folders both answer to the
 * GPSProcessor interface, and that objects of other kinds do not. Calls made through the interface
 * are verified on the DGPSProcessor behind it, which is reached by a dynamic_cast.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "rtk/dgps_processor.h"
#include "support/test_support.h"

namespace api_dgps_factory_tests {

namespace {

using testsupport::ScratchDir;

TEST(DGPSFactoryTest, BothCreationPathsGiveAnEngine)
{
    testsupport::DiagCapture quiet;
    void* byKind = NepCreateObject(NEP_DGPS_PROCESSOR);
    ASSERT_NE(AsGPSProcessor(byKind), nullptr);
    EXPECT_EQ(DGPSProcessThreadProc(byKind), 0u);
    NepDeleteObject(NEP_DGPS_PROCESSOR, byKind);

    ScratchDir ini, work;
    // The value must differ from the engine's default for the check below to prove that main.ini
    // was read.
    std::ofstream(ini.File("main.ini")) << "Elevation cut-off angle, degrees : 21\n";
    void* object = NepCreateDGPSProcessor(ini.Path().c_str(), work.Path().c_str());
    GPSProcessor* engine = AsGPSProcessor(object);
    ASSERT_NE(engine, nullptr);
    auto* dgps = dynamic_cast<DGPSProcessor*>(engine);
    ASSERT_NE(dgps, nullptr);
    EXPECT_EQ(dgps->mainIni.values.elevationMask, 21);
    EXPECT_EQ(dgps->WorkFolder(), work.Path());

    // The interface in slot order reaches the engine.
    engine->SetElevationMask(12.9);
    // The fraction is dropped, not rounded: 12.9 arrives as 12.
    EXPECT_EQ(dgps->mainIni.values.elevationMask, 12);
    engine->SetBaseCoord(1.0, 2.0, 3.0);
    EXPECT_EQ(dgps->baseSource, 0);
    EXPECT_EQ(engine->AddSite(4, 0, 0, 0), 0);
    int calls = 0;
    engine->SetNotifyWindow([](void* c, int) { return ++*static_cast<int*>(c), 0; }, &calls);
    engine->Abort();
    EXPECT_EQ(engine->GetProgress(), 0);
    // No processing has run, so there is neither a solution nor a product event to fetch.
    SolutionRecord out{};
    EXPECT_FALSE(engine->GetNextSolution(&out));
    ProductEvent event;
    EXPECT_FALSE(engine->GetFirstProductStatus(&event));
    EXPECT_FALSE(engine->GetFirstProductStatus(nullptr));

    // Another kind is not an engine.
    void* converter = NepCreateObject(NEP_FORMAT_CONVERTER);
    EXPECT_EQ(AsGPSProcessor(converter), nullptr);
    EXPECT_EQ(AsGPSProcessor(nullptr), nullptr);
    NepDeleteObject(NEP_FORMAT_CONVERTER, converter);
    // Deletion takes the kind number here too, although this object was made from folders.
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
}

} // namespace

}  // namespace api_dgps_factory_tests
