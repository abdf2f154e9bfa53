#pragma once

// Setting up RTK engine runs in tests: as a host program does it, or, for
// tests of the passes alone, what the run preparation takes from the option
// files and the host's file names.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtk/dgps_processor.h"
#include "support/test_support.h"

namespace testsupport {

struct HostedRun {
    std::string ini, work, base, rover;  // option folder, work folder, B-files
    const double* baseXyz = nullptr;     // ECEF m; none: the option folder's base.coo
    bool kinematic = false;              // the rover's one occupation
    int mask = 10;                       // elevation mask, degrees
};

// Factory, setters and one occupation per receiver (base site key 0, rover
// 1, antenna heights 0), as a host sets up a run; null when the factory
// fails.  The caller runs and deletes the object.
void* CreateHostedEngine(const HostedRun& s);

// Input files (base first), working settings copies, the per-pass lists the
// passes read, the data manager's settings and the debug files.  Opening a
// receiver file here and again in the preparation leaves it open once.
void PrepareEngineForPasses(DGPSProcessor& p, const std::string& base, const std::string& rover);

// The files of pass n opened as the pass runner opens them, after the pass
// lists of nep.ini (which become the run's).
void OpenPassFilesOf(DGPSProcessor& p, int pass);

// The final solutions smoothed and their replay started, as the pass runner
// does at the end of a run.
void DeliverFinalSolutionsOf(DGPSProcessor& p);

// An engine of a one-pass smoothing run with compare.bin open for writing,
// for tests that fill it and read the delivery.
struct CompareFileEngine {
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> p;
    CompareFileEngine();
};

// The reference option set the build writes copied into folder, with some
// nep.ini entries given other values (matched on the label before the
// colon, its brackets and blanks trimmed); false when a label is missing.
bool WriteReferenceIni(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& nep);

// A base and a rover raw set of the receiver simulator, with the antennas'
// exact places (ECEF m).
struct SlipScenario {
    ScratchDir dir;
    std::string base, rover;
    double basePos[3], roverPos[3];
    int epochs = 0;
};
// GPS L1 and L2 at 1 s, a static rover 2 km east of the base; flagged and
// silent cycle slips on both receivers and a gap of all satellites in both.
// False when the sky has too few satellites or a set cannot be written.
bool MakeSlipScenario(SlipScenario* s);

} // namespace testsupport
