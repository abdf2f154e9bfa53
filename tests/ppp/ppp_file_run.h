#pragma once

// A PPP run as a host makes it on RINEX files: the observation file
// converted by the conversion program, the engine on the raw set, and the
// records its passes wrote.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "records/epoch_solution_ppp.h"
#include "ppp/ppp_engine_fixture.h"
#include "support/test_support.h"

namespace pppengine {

// The raw set of obs (with nav beside it when given) converted in folder
// under a RINEX 2 name built from stem ("esbc1770.20"): its B-file, or ""
// when the conversion failed.
inline std::string ConvertToRawSet(const std::string& obs, const std::string& nav, const std::string& folder,
                                   const std::string& stem)
{
    namespace fs = std::filesystem;
    const std::string copy = folder + "/" + stem + "o";
    fs::copy_file(obs, copy, fs::copy_options::overwrite_existing);
    if (!nav.empty()) fs::copy_file(nav, folder + "/" + stem + "n", fs::copy_options::overwrite_existing);
    if (testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", "--overwrite", copy},
                                folder + "/nepconv.txt") != 0)
        return "";
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == 'B') return entry.path().string();
    }
    return "";
}

struct FileRun {
    std::string rover;              // B-file
    std::string products;           // folder of SP3 and clock files; "" broadcast
    bool staticOccupation = true;   // one static occupation from first
    GpsTime first;
    double mask = 10.0;             // degrees
    int passes = 1;
    Files ini;                      // option files beside nep.ini
};

struct FileRunOutcome {
    int result = 0;
    std::vector<EpochSolutionPpp> passes[2];  // pFILEBw.sol, pFILEFw.sol
    std::vector<ProductEvent> events;
};

inline FileRunOutcome RunOnFiles(const FileRun& run)
{
    Files files = run.ini;
    files.push_back({"nep.ini", "Whole Number of Runs : " + std::to_string(run.passes) + "\nSave Projected State : 1, 2\n"});
    Engine e(files);
    e->SetInputFile(1, run.rover.c_str());
    e->SetElevationMask(run.mask);
    if (!run.products.empty()) {
        e->SetPreciseProductType(3);
        e->SetProductPath(run.products.c_str());
    }
    TimeTaggedRecord occupation{};
    occupation.time = run.first;
    occupation.flag = run.staticOccupation ? 0 : 1;
    e->AddOccupation(1, &occupation);
    FileRunOutcome out;
    out.result = e.Process();
    const char* names[] = {"pFILEBw.sol", "pFILEFw.sol"};
    for (int p = 0; p < run.passes && p < 2; ++p) EXPECT_TRUE(ReadEpochSolutionFile(e.work.RunFile(names[p]), out.passes[p]));
    out.events = e.Events();
    return out;
}

inline double Distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

} // namespace pppengine
