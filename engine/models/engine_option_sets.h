#pragma once

// What every engine on the GPSProcessor interface does with its five option
// sets: places them in its ini folder, reads them when it is built and
// again when a run starts, lists them into its trace, and takes the run's
// input settings, pass switches and noise levels from them.

#include <string>

#include "input/epoch_source_settings.h"
#include "models/engine_options.h"
#include "models/measurement_weighting.h"
#include "models/run_options.h"
#include "models/run_switches.h"
#include "models/solver_settings.h"

class ObsInputManager;

struct EngineOptionSets {
    DataInOptions& dataIn;
    MainIniOptions& mainIni;
    SuppIniOptions& suppIni;
    PpTstOptions& ppTst;
    NepIniOptions& nepIni;
};

// data.in's engine switches over its defaults, and the path of every file
// in the ini folder.
void PlaceOptionSets(const EngineOptionSets& s, const std::string& iniFolder);
// main.ini, supp.ini, pp.tst and nep.ini in this order, then nep.ini's
// signal, debug and supplementary switches into data.in.  False at the first
// file that cannot be read or holds a value that cannot be read or lies
// outside its range, with why in *error; a run must not start on that.
bool ReadOptionFiles(const EngineOptionSets& s, std::string* error);
// The same at a run's start.  keepMask: main.ini's elevation mask stays as
// the host set it.  The pass lists of an existing nep.ini start empty, so
// that passes taken out of the file since the last read are gone.
bool RereadOptionFiles(const EngineOptionSets& s, bool keepMask, std::string* error);
// Every ranged option of the four files, as read or left at its default,
// lies in its range: a value that leaves a run nothing to do (no pass, a
// mask that hides every satellite) is named instead of ending in no answer.
bool CheckOptionRanges(const EngineOptionSets& s, std::string* error);
// "\n# FILE <path>\n" and the options, for every set in order.
std::string OptionSetsListing(const EngineOptionSets& s);

// What the input manager takes from the option sets.
RunSettings InputSettingsOf(const DataInOptions& dataIn, const MainSettings& main, const SuppSettings& supp,
                            const NepIniOptions& nep);
// The code group of each band the session takes, and the code each band
// prefers, as data.in chooses them.
void ChooseSessionSignals(const DataInOptions& dataIn, ObsInputManager& input);
// The rover's E-file: in the rover's folder, its file name with an E for
// the first letter (the rover's name itself when it names no file).
std::string RoverEFileOf(const std::string& roverFile);
// An end earlier in the week than the start lies in the next week; an end
// below 0 (none) stays.
void MoveEndPastStart(DataInOptions& dataIn);
RunSwitches PassSwitchesOf(const NepIniOptions& nep);
// The solver's settings block: main.ini and supp.ini as they stand and the
// run switches of data.in and nep.ini (the Z-mode SNR switches aside, which
// only the RTK engine takes).
void TakeSolverSwitches(SolverSettings& solver, const EngineOptionSets& s);
// The SNR base variances (L1 cycles²) from nep.ini's noise sigmas: codes in
// metres, carriers in cycles.
NoiseLevels NoiseLevelsOf(const NepIniOptions& nep);
// The option values a run reads while it runs.
RunOptions RunOptionsOf(const EngineOptionSets& s);
