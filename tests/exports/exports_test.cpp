// Reaches the engine only through libnep.so, as a host program does.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "nep/raw_set_placement.h"
#include "support/scratch_dir.h"

namespace {

// Directory iteration order is unspecified, so the names are sorted; callers can then compare the
// result with an exact list.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(Exports, FactoryRangeAndDelete)
{
    EXPECT_EQ(NepCreateObject(9), nullptr);
    EXPECT_EQ(NepCreateObject(-1), nullptr);
    EXPECT_EQ(NepCreateObject(1 << 30), nullptr);
    NepDeleteObject(3, nullptr);  // nothing happens
    for (int kind : {5, 6, 7}) {
        void* object = NepCreateObject(kind);
        ASSERT_NE(object, nullptr) << kind;
        // Any kind in range deletes any object through its own destructor.
        NepDeleteObject(0, object);
    }
    // The delete with kind 12 has to leave the object alive, because the next line deletes the
    // same pointer with a kind in range. Were the first call to free it, the second would be a
    // double delete.
    void* object = NepCreateObject(5);
    NepDeleteObject(12, object);  // out of range: nothing happens
    NepDeleteObject(5, object);
}

TEST(Exports, ThreadProceduresDispatchToTheirKind)
{
    void* dgps = NepCreateObject(NEP_DGPS_PROCESSOR);
    void* vrs = NepCreateObject(NEP_VRS_NETWORK);
    void* pre = NepCreateObject(NEP_DGPS_PREPROCESSOR);
    // The result is kept so that both checks look at one run: first the upper limit of 255 on the
    // return value, then the exact code for an engine without inputs.
    const unsigned r = DGPSProcessThreadProc(dgps);
    EXPECT_LE(r, 255u);
    EXPECT_EQ(r, 0u);                       // no inputs: the run cannot start
    EXPECT_EQ(VrsProcThreadProc(vrs), 2u);  // no virtual station registered
    EXPECT_EQ(DGPSPreProcThreadProc(pre), 0u);
    // An object of the wrong kind is not called.
    EXPECT_EQ(FormatConverterThreadProc(dgps), 0u);
    EXPECT_EQ(DGPSPreProcThreadProc(nullptr), 0u);
    NepDeleteObject(5, dgps);
    NepDeleteObject(6, vrs);
    NepDeleteObject(7, pre);
}

TEST(Exports, ProbesOfMissingFilesAreNonZero)
{
    int (*const probes[])(const char*) = {CheckBfile,    CheckEfile,    CheckSfile,          CheckDfile,
                                          CheckWfile,    CheckIonfile,  CheckObsfile,        CheckNavfile,
                                          CheckNavgfile, CheckNavhfile, CheckMetfile,        CheckSBASfile,
                                          CheckCompactObsfile, CheckObsFileExt, CheckCorvanefile, CheckNerixfile,
                                          CheckVimofile};
    // Both an absent path and an empty name must give a nonzero result from each probe, so zero
    // stays reserved for a file that passed.
    for (auto probe : probes) {
        EXPECT_NE(probe("/nonexistent/dir/file.21o"), 0);
        EXPECT_NE(probe(""), 0);
    }
}

// A set that cannot be read gives its status and nothing placed; missing
// arguments give -1.
TEST(Exports, PlacingASetThatCannotBeReadPlacesNothing)
{
    // The count of 2 passed with this list covers the null entry, so the calls receive one name
    // and one null pointer.
    const char* const nav[] = {"/nonexistent/dir/Bbase001.21", nullptr};
    RawSetPlacement p;
    // Seeded with a nonzero value so that the zero expected below proves the failing call clears
    // the result, and does not merely leave it alone.
    p.solved = 7;
    EXPECT_NE(NepPlaceRawSet("/nonexistent/dir/Bbase001.21", nav, 2, GpsTime(), GpsTime(), 10.0, &p), 0);
    EXPECT_EQ(p.epochs, 0);
    EXPECT_EQ(p.solved, 0);
    EXPECT_EQ(p.xyz[0], 0.0);
    EXPECT_EQ(NepPlaceRawSet(nullptr, nav, 2, GpsTime(), GpsTime(), 10.0, &p), -1);
    // Two pointers are null at once here, so this line alone does not show which of them leads to
    // -1.
    EXPECT_EQ(NepPlaceRawSet("/nonexistent/dir/Bbase001.21", nullptr, 3, GpsTime(), GpsTime(), 10.0, nullptr), -1);
    // As with the placement above, the seed of 9 shows that a failed read resets the count to 0.
    // The three calls after it then leave out the base name, the rover name and the output pointer
    // one at a time.
    int32_t shared = 9;
    EXPECT_NE(NepSharedAboveMask("/nonexistent/dir/Bbase001.21", "/nonexistent/dir/Brovr001.21", nav, 2, GpsTime(),
                                 GpsTime(), 10.0, &shared),
              0);
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(NepSharedAboveMask(nullptr, "/nonexistent/dir/Brovr001.21", nav, 2, GpsTime(), GpsTime(), 10.0, &shared),
              -1);
    EXPECT_EQ(NepSharedAboveMask("/nonexistent/dir/Bbase001.21", nullptr, nav, 2, GpsTime(), GpsTime(), 10.0, &shared),
              -1);
    EXPECT_EQ(NepSharedAboveMask("/nonexistent/dir/Bbase001.21", "/nonexistent/dir/Brovr001.21", nav, 2, GpsTime(),
                                 GpsTime(), 10.0, nullptr),
              -1);
}

TEST(Exports, GpsTimeIsUsableFromTheHost)
{
    GpsTime t(1000, 604000);
    // A week has 604800 seconds: 604000 + 1000 = 605000, which carries into week 1001 and leaves
    // 200 seconds.
    t += 1000;
    EXPECT_EQ(t.GetWeek(), 1001);
    EXPECT_DOUBLE_EQ(t.GetSecOfWeek(), 200);
}

TEST(Exports, OnlyTheEntryPointsAreExported)
{
    void* lib = dlopen(NEP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // The names are looked up in mangled form, which encodes the parameter types: this one is
    // NepCreateObject(int). Changing a parameter type therefore fails the test even if the
    // function name stays.
    EXPECT_NE(dlsym(lib, "_Z15NepCreateObjecti"), nullptr);
    EXPECT_NE(dlsym(lib, "_Z15NepDeleteObjectiPv"), nullptr);
    EXPECT_NE(dlsym(lib, "_Z10CheckBfilePKc"), nullptr);
    EXPECT_NE(dlsym(lib, "_Z13CheckVimofilePKc"), nullptr);
    EXPECT_NE(dlsym(lib, "_Z25FormatConverterThreadProcPv"), nullptr);
    EXPECT_NE(dlsym(lib, "_ZN7GpsTimepLEd"), nullptr);
    // Internals stay hidden.
    EXPECT_EQ(dlsym(lib, "_Z14GetLeapSecondsid"), nullptr);
    dlclose(lib);
}

TEST(Exports, EngineWithItsOwnFoldersThroughTheLibrary)
{
    const testsupport::ScratchDir ini, work;
    void* object = NepCreateDGPSProcessor(ini.Path().c_str(), work.Path().c_str());
    GPSProcessor* engine = AsGPSProcessor(object);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->AddSite(3, 1.0, 2.0, 3.0), 0);
    // The same site number with other coordinates is accepted again with 0, so a repeated number
    // is not an error for this engine.
    EXPECT_EQ(engine->AddSite(3, 5.0, 5.0, 5.0), 0);
    EXPECT_EQ(DGPSProcessThreadProc(object), 0u);
    // The engine is deleted before the folders are listed, so the checks see what remains after
    // its destructor has run.
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    // The tables the engine made with their defaults are in its ini folder.
    EXPECT_EQ(Entries(ini.Path()), std::vector<std::string>{"gstparam.par"});
    EXPECT_TRUE(Entries(work.Path()).empty());  // nothing left in the work folder
}

// The engine interface is the host's only view of the PPP engine: one
// creation call, and no class of it among the library's symbols.
TEST(Exports, PppEngineThroughItsOneCreationCall)
{
    // Lists the dynamic symbols the library itself defines, demangled, so the searches below can
    // use readable signatures.
    std::FILE* nm = popen(("nm -DC --defined-only " + std::string(NEP_LIBRARY_PATH)).c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::string symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, nm) != nullptr) symbols += line;
    // A failed nm stops the test here, since an empty listing would let all the checks for hidden
    // names pass.
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_NE(symbols.find("NepCreatePPPProcessor(char const*, char const*)"), std::string::npos);
    EXPECT_NE(symbols.find("NepCreateDGPSProcessor(char const*, char const*)"), std::string::npos);
    EXPECT_NE(symbols.find("NepCreateVrsProcessor(char const*, char const*)"), std::string::npos);
    EXPECT_NE(symbols.find("NepVrsBaseOrder(double const (*) [3], int, double const*, int*)"), std::string::npos);
    EXPECT_NE(symbols.find("NepVrsMasterOffsetKm(double const*, double const*, double*, double*)"), std::string::npos);
    EXPECT_NE(symbols.find("NepVrsNetworkFixCount(char const*, long*, long*)"), std::string::npos);
    // The searches are case sensitive: "Ppp" does not match NepCreatePPPProcessor. "for
    // PPPProcessor" catches entries such as "vtable for PPPProcessor", which contain no "::" after
    // the class name.
    for (const char* hidden : {"PPPProcessor::", "for PPPProcessor", "PppEngine", "Ppp", "DGPSProcessor::", "VrsNetworkJob"})
        EXPECT_EQ(symbols.find(hidden), std::string::npos) << hidden;

    const testsupport::ScratchDir ini, work;
    void* object = NepCreatePPPProcessor(ini.Path().c_str(), work.Path().c_str());
    GPSProcessor* engine = AsGPSProcessor(object);
    ASSERT_NE(engine, nullptr);
    // The call that the other engine answers with 0 is refused with -1 here, through the same
    // interface.
    EXPECT_EQ(engine->AddSite(3, 1.0, 2.0, 3.0), -1);
    EXPECT_EQ(DGPSProcessThreadProc(object), 0u);  // no rover
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    EXPECT_TRUE(Entries(ini.Path()).empty());   // nothing written into the ini folder
    EXPECT_TRUE(Entries(work.Path()).empty());  // nor into the work folder
}
