#include "support/engine_run_setup.h"

#include <fstream>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "nep/time_tagged_record.h"
#include "rtk/dgps_processor.h"

namespace testsupport {

void* CreateHostedEngine(const HostedRun& s)
{
    void* object = NepCreateDGPSProcessor(s.ini.c_str(), s.work.c_str());
    GPSProcessor* engine = AsGPSProcessor(object);
    if (engine == nullptr) {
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
    p.settings.solver.main = p.mainIni.values;
    p.settings.solver.supp = p.suppIni.values;
    p.settings.passes.passCount = p.nepIni.numberOfRuns;
    p.settings.passes.saveUpdatedState = p.nepIni.saveUpdatedState;
    p.settings.passes.saveProjectedState = p.nepIni.saveProjectedState;
    p.settings.passes.resetRtk = p.nepIni.resetRtk;
    p.Data().ApplySettings(RunSettings());
    p.OpenDebugFiles();
}

CompareFileEngine::CompareFileEngine()
{
    std::ofstream(ini.File("nep.ini")) << "Smooth Solution by FP : 1\nWhole Number of Runs : 1\n";
    std::ofstream(ini.File("main.ini")) << "Ambiguity fixing reliability : 1\n";
    DiagCapture quiet;
    p = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
    p->Data().direction = false;
    p->OpenPassFiles(0);
}

} // namespace testsupport
