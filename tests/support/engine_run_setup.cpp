/*
 * Brings an RTK engine to a chosen point of a run and makes the input such a run needs. An engine
 * is either created through the factory and its setters, or has its settings, files and passes
 * prepared directly so that a test can start in the middle. The option files must be in place
 * before an engine is created on their folder. The slip scenario simulates the sky twice, first
 * without errors to choose satellites, then with slips and a gap to write the raw sets.
 */
#include "support/engine_run_setup.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "models/engine_option_sets.h"
#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "nep/time_tagged_record.h"
#include "passes/pass_files.h"
#include "rtk/dgps_processor.h"
#include "rtk/pass_context.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"

namespace testsupport {

void* CreateHostedEngine(const HostedRun& s)
{
    void* object = NepCreateDGPSProcessor(s.ini.c_str(), s.work.c_str());
    GPSProcessor* engine = AsGPSProcessor(object);
    if (engine == nullptr) {
        // The factory can return an object that is not a GPSProcessor; it is deleted here, so a
        // null result leaves the caller nothing to free.
        if (object != nullptr) NepDeleteObject(NEP_DGPS_PROCESSOR, object);
        return nullptr;
    }
    engine->SetInputFile(0, s.base.c_str());
    engine->SetInputFile(1, s.rover.c_str());
    if (s.baseXyz != nullptr) engine->SetBaseCoord(s.baseXyz[0], s.baseXyz[1], s.baseXyz[2]);
    engine->SetElevationMask(s.mask);
    TimeTaggedRecord base;
    engine->AddOccupation(0, &base);
    TimeTaggedRecord rover;
    rover.flag = s.kinematic ? 1 : 0;
    // The base record keeps its default key, so this key tells the two occupations apart.
    rover.siteKey = 1;
    engine->AddOccupation(1, &rover);
    return object;
}

void PrepareEngineForPasses(DGPSProcessor& p, const std::string& base, const std::string& rover)
{
    p.SetInputFile(0, base.c_str());
    p.SetInputFile(1, rover.c_str());
    p.Data().AddReceiverFile(base.c_str(), true);
    p.Data().AddReceiverFile(rover.c_str(), true);
    // The passes work from p.settings, so the values read from the option files are copied there;
    // a later change to mainIni, suppIni or nepIni does not reach these copies.
    p.settings.solver.main = p.mainIni.values;
    p.settings.solver.supp = p.suppIni.values;
    p.settings.passes.passCount = p.nepIni.numberOfRuns;
    p.settings.passes.saveUpdatedState = p.nepIni.saveUpdatedState;
    p.settings.passes.saveProjectedState = p.nepIni.saveProjectedState;
    p.settings.passes.resetRtk = p.nepIni.resetRtk;
    p.Data().ApplySettings(RunSettings());
    p.OpenDebugFiles();
}

void OpenPassFilesOf(DGPSProcessor& p, int pass)
{
    // The pass lists as a run prepares them.
    p.settings.passes = PassSwitchesOf(p.nepIni);
    // Nothing is set in the overrides, so the steps run on the engine's own settings. They are
    // declared before the steps and so outlive them.
    RtkEpochOverrides overrides;
    DGPSProcessor::PassSteps steps(p, p.settings, overrides);
    // The plan is taken from the pass lists just stored and from the engine's history, so both
    // must be current when a later pass is opened.
    OpenPassFiles(steps, PlanOfPass(PassListsOf(p.settings.passes), pass, p.history), p.history);
}

void DeliverFinalSolutionsOf(DGPSProcessor& p)
{
    RtkEpochOverrides overrides;
    DGPSProcessor::PassSteps(p, p.settings, overrides).DeliverFinalSolutions();
}

CompareFileEngine::CompareFileEngine()
{
    // Each temporary stream closes at the end of its statement, so both files are complete on disk
    // before the engine is constructed.
    std::ofstream(ini.File("nep.ini")) << "Smooth Solution by FP : 1\nWhole Number of Runs : 1\n";
    std::ofstream(ini.File("main.ini")) << "Ambiguity fixing reliability : 1\n";
    DiagCapture quiet;
    // The folders are members declared before p, so the engine is destroyed first, while its
    // folders still exist.
    p = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
    p->Data().direction = false;
    OpenPassFilesOf(*p, 0);
}

namespace fs = std::filesystem;

bool WriteReferenceIni(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& nep)
{
    fs::create_directories(folder);
    // copy_file throws when the target exists, so the folder must not already hold files of these
    // names.
    for (const auto& entry : fs::directory_iterator(NEP_REFERENCE_INI_DIR))
        fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename());
    // Strips blanks, tabs and angle brackets from both ends only; a label made of nothing else
    // becomes empty.
    const auto trim = [](std::string s) {
        const auto first = s.find_first_not_of(" \t<>");
        const auto last = s.find_last_not_of(" \t<>");
        return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    };
    std::vector<std::string> lines = testsupport::ReadLines(folder + "/nep.ini");
    std::vector<bool> found(nep.size(), false);
    for (std::string& line : lines) {
        const auto colon = line.find(':');
        // Lines without a colon and lines that start with # pass through unchanged.
        if (colon == std::string::npos || line.rfind('#', 0) == 0) continue;
        for (std::size_t k = 0; k < nep.size(); ++k) {
            if (trim(line.substr(0, colon)) != trim(nep[k].first)) continue;
            // Only the text after the first colon changes: with the value 2, "<Whole Number of
            // Runs> : 1" keeps its label and ends in a colon, a tab and 2. The colon's position
            // stays valid for further entries, so the last of two entries with one label wins.
            line = line.substr(0, colon) + ":\t" + nep[k].second;
            found[k] = true;
        }
    }
    // The file is written even when a label was not found; only the result tells. Binary mode
    // keeps the line ends as a bare \n on every platform.
    std::ofstream f(folder + "/nep.ini", std::ios::binary);
    for (const std::string& line : lines) f << line << '\n';
    return std::all_of(found.begin(), found.end(), [](bool b) { return b; });
}

// A point d metres east of p on the local horizon.
static void East(const double p[3], double d, double out[3])
{
    // The east direction is (-sin lon, cos lon, 0), a unit vector, so the step is exactly d long
    // in a straight line and leaves z unchanged.
    const double lon = std::atan2(p[1], p[0]);
    out[0] = p[0] - d * std::sin(lon);
    out[1] = p[1] + d * std::cos(lon);
    out[2] = p[2];
}

bool MakeSlipScenario(SlipScenario* s)
{
    sim::ScenarioConfig sc = sim::PublicSky(false);
    sc.interval = 1.0;
    sc.epochs = 240;
    sc.signals = sim::kDualFrequency;
    // The engine removes a modelled troposphere; data without one would show
    // its difference over 2 km (elevations differ) as some millimetres of error.
    sc.troposphere = true;
    sc.ionosphere = false;
    sc.seed = 52;
    s->epochs = sc.epochs;
    std::vector<sim::ReceiverConfig> r(2);
    r[0].name = "BASE";
    r[1].name = "ROVR";
    for (int i = 0; i < 3; ++i) s->basePos[i] = testsupport::kStation[i];
    East(s->basePos, 2000.0, s->roverPos);
    for (int i = 0; i < 3; ++i) {
        r[0].position[i] = s->basePos[i];
        r[1].position[i] = s->roverPos[i];
    }
    r[0].clockOffset = 2e-4;
    r[1].clockOffset = -3e-4;
    for (sim::ReceiverConfig& c : r) {
        c.noise.code = 0.3;
        c.noise.phase = 0.001;
    }
    // The satellites in view all along, highest first.
    std::vector<int> sats;
    {
        // This run has no slips or gaps yet, so a satellite's count depends on visibility alone.
        sim::ReceiverSimulator plain(sc, r);
        std::map<int, int> seen;
        std::map<int, double> elevation;
        for (int k = 0; k < sc.epochs; ++k)
            for (int rc = 0; rc < 2; ++rc)
                for (const sim::SatTruth& t : plain.Truth(rc, k).sats) {
                    ++seen[t.sat];
                    // Overwritten at each sighting, so a satellite seen throughout is ranked by
                    // its elevation at the rover in the last epoch.
                    elevation[t.sat] = t.elevation;
                }
        // In view all along means 240 epochs at 2 receivers, so 480 sightings.
        for (const auto& [sat, n] : seen)
            if (n == 2 * sc.epochs) sats.push_back(sat);
        std::sort(sats.begin(), sats.end(), [&](int x, int y) { return elevation[x] > elevation[y]; });
    }
    // Slips go to the satellites at index 1 to 4, so six leave at least the highest and one more
    // without any.
    if (sats.size() < 6) return false;
    // Flagged: L1 of the rover's second-highest satellite, both bands of a
    // base satellite.  Silent: L2 on the rover, L1 on the base.
    r[1].slips.push_back({sats[1], 60, 1, 5});
    r[0].slips.push_back({sats[3], 100, 1, -7});
    r[0].slips.push_back({sats[3], 100, 2, -4});
    r[1].slips.push_back({sats[2], 140, 2, 3, true});
    r[0].slips.push_back({sats[4], 170, 1, -2, true});
    // Eight seconds without any satellite in both receivers.
    for (sim::ReceiverConfig& c : r) c.gaps.push_back({0, 120, 127});
    // Built only now, after the slips and gaps are in r, so that the written sets contain them.
    sim::ReceiverSimulator simulator(sc, r);
    if (!simulator.WriteRawSet(0, s->dir.Path(), "BASE1.182") || !simulator.WriteRawSet(1, s->dir.Path(), "ROVR1.182"))
        return false;
    s->base = s->dir.File("BBASE1.182");
    s->rover = s->dir.File("BROVR1.182");
    return true;
}

} // namespace testsupport
