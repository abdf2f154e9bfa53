#pragma once

// A debugging host's window on a running network core: counts from the
// published state, the log service's switches, and text dumps of the state.
// The dump files are opened ("w", in the log's file folder, which the core
// sets to its work folder) the first time they are written while the
// debug-files switch is on, and stay open until the object goes.  A file that
// cannot be opened is skipped silently.  A null core, or a core that has
// published nothing yet, gives zeros and writes nothing.

#include <array>
#include <cstdio>
#include <memory>

#include "nep/gps_time.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_sat_set.h"

using VrsDebugFile = std::unique_ptr<std::FILE, VrsFileCloser>;

class VrsDebugInterface {
public:
    virtual ~VrsDebugInterface() = default;
    // Ambiguity counts of the base with baseId in the published state: all
    // three sets and the fixed set per frequency; zeros when unknown.
    virtual void GetMeasCounts(const VrsCore* core, int baseId, int* l1All, int* l2All, int* l1First,
                               int* l2First) = 0;
    virtual char* GetMessageBuffer() = 0;
    virtual int* GetEpoch() = 0;
    virtual bool GetMatrixDump() = 0;
    virtual bool GetDebugFiles() = 0;
    virtual int OpenLog(const char* path) = 0;
    virtual void SetEcho(bool on) = 0;
    virtual void SetFileLog(bool on) = 0;
    virtual void SetMatrixDump(bool on) = 0;
    virtual void SetDebugFiles(bool on) = 0;
    virtual void Message(const char* text, bool echo) = 0;
    virtual void Error(const char* text) = 0;
    virtual void WriteEstimates(const VrsCore* core, unsigned count) = 0;
    virtual void WriteAmbiguitiesL1(const VrsCore* core, unsigned count) = 0;
    virtual void WriteAmbiguitiesL2(const VrsCore* core, unsigned count) = 0;
    virtual void WriteBiases(const VrsCore* core) = 0;
    // The statistics line (file logging and debug files on), then the core's
    // Reset(flags).
    virtual void WriteStat(VrsCore* core, int epoch, double seconds, int flags) = 0;
};

// The sixteen estimate files, in this order.
enum VrsEstimateFile : int {
    kVrsEstIono = 0,       // "vrs.est"
    kVrsEstIono2,          // "vrsDer.est"
    kVrsEstKlobuchar,      // "klob.est"
    kVrsEstSbas,           // "waas.est"
    kVrsEstIonex,          // "ionex.est"
    kVrsEstTropoModel,     // "tropo_model.est"
    kVrsEstTropoMapping,   // "tropo_mapping.est"
    kVrsEstTropo,          // "tropo.est"
    kVrsEstSbasOrbit,      // "waasOrb.est"
    kVrsEstOrbit,          // "orb.est"
    kVrsEstFloatL1,        // "flambL1.est"
    kVrsEstFloatL2,        // "flambL2.est"
    kVrsEstFixedDDL1,      // "fixedDDL1.est"
    kVrsEstFixedDDL2,      // "fixedDDL2.est"
    kVrsEstAlg2L1,         // "flambL1_alg2.est"
    kVrsEstAlg2L2,         // "flambL2_alg2.est"
    kVrsEstimateFileCount
};

struct VrsEstimateFiles {
    std::array<VrsDebugFile, kVrsEstimateFileCount> files;
    // The estimate dumps of the first count base blocks of state.
    void Write(const VrsState& state, unsigned count);
};

// "ambL1.est" or "ambL2.est".
struct VrsAmbFile {
    VrsDebugFile file;
    int number = 1;
    void Write(const VrsState& state, const GpsTime& coreTime, unsigned count);
};

// "codebias.est", "refrecL1", "refrecL2", with each base's integer part of
// its receiver term when the term first appeared.
struct VrsBiasFiles {
    VrsDebugFile codeBias;
    VrsDebugFile refRec[2];
    VrsSatSet seen[2];  // bases whose integer part is kept
    double integerPart[2][kVrsMaxBases] = {};
    void Write(const VrsState& state, const VrsFilt& filt);
};

class VrsDebug final : public VrsDebugInterface {
public:
    void GetMeasCounts(const VrsCore* core, int baseId, int* l1All, int* l2All, int* l1First,
                       int* l2First) override;
    char* GetMessageBuffer() override;
    int* GetEpoch() override;
    bool GetMatrixDump() override;
    bool GetDebugFiles() override;
    int OpenLog(const char* path) override;
    void SetEcho(bool on) override;
    void SetFileLog(bool on) override;
    void SetMatrixDump(bool on) override;
    void SetDebugFiles(bool on) override;
    void Message(const char* text, bool echo) override;
    void Error(const char* text) override;
    void WriteEstimates(const VrsCore* core, unsigned count) override;
    void WriteAmbiguitiesL1(const VrsCore* core, unsigned count) override;
    void WriteAmbiguitiesL2(const VrsCore* core, unsigned count) override;
    void WriteBiases(const VrsCore* core) override;
    void WriteStat(VrsCore* core, int epoch, double seconds, int flags) override;

private:
    VrsEstimateFiles estimates;
    VrsAmbFile ambiguities[2] = {{nullptr, 1}, {nullptr, 2}};
    VrsBiasFiles biases;
    VrsDebugFile stat;
};

// Null when memory runs out.
VrsDebugInterface* CreateVrsDebug();
void DeleteVrsDebug(VrsDebugInterface* debug);

// The file of name in the log's file folder, opened ("w") on first use while
// the debug-files switch is on; null when the switch is off or it cannot open.
std::FILE* VrsOpenDebugFile(VrsDebugFile& file, const char* name);
