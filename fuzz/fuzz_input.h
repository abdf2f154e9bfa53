#pragma once

// What every fuzz target shares: the readers take file names, so each input
// is written to a scratch folder of the process (on a memory file system
// where there is one) and read back from there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FormatFile;
class EphemerisStore;
class AuxDataServer;

namespace fuzz {

// The scratch folder of this process, made on first use and removed at exit.
const std::string& ScratchFolder();
// Writes the bytes to name in the scratch folder; returns the path.
std::string WriteScratch(const std::string& name, const uint8_t* data, std::size_t size);
std::string WriteScratch(const std::string& name, const std::string& bytes);
// One input as up to `most` files: the pieces between lines "#==".
std::vector<std::string> SplitParts(const uint8_t* data, std::size_t size, std::size_t most);
// A file of the source tree, whole ("" when it cannot be read).
std::string ReadWhole(const std::string& path);

// Stops the run with a message when a reader walks without end: more epochs
// than the input could hold.
void CheckProgress(std::size_t steps, std::size_t limit, const char* what);

// Reads an opened-by-name input the way the conversion job does: open, scan,
// navigation and ionosphere/UTC transfers, SBAS and meteorological data, every
// epoch forwards, then backwards where the family can, and the site walk.
// The sinks receive what the transfers deliver.
void WalkInput(FormatFile& file, int mainType, const std::string& mainPath, std::size_t inputSize,
               EphemerisStore& ephemerides, AuxDataServer& aux);

// Empties the stores at the end of a run.  A run that takes more blocks than
// it frees is run a second time by libFuzzer's leak check; stores left full
// for the next input's clear made that a quarter of all runs.
void EndRun(EphemerisStore& ephemerides, AuxDataServer& aux);

// Writes what the store holds as a RINEX navigation file into the scratch
// folder, as the job does after a read.  One of the eight type and version
// pairs per input, picked by the input's bytes: all eight each time cost more
// than the read itself, and the corpus still reaches every pair.
void WriteNavigationOutputs(EphemerisStore& ephemerides, AuxDataServer& aux, const uint8_t* data, std::size_t size);

} // namespace fuzz
