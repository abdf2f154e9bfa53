#pragma once

// The network job behind the VrsProcessor interface.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "input/obs_input_manager.h"
#include "nep/format_file.h"
#include "nep/vrs_processor.h"
#include "passes/ini_folder.h"
#include "passes/pass_progress.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_net_msg_file.h"

struct VrsProcStation {
    std::string obsPath;
    std::string ephPath;  // virtual station only
    SiteInfo siteInfo{};
    StationAntennaInfo antenna{};
    int antennaType = 0;
    std::string antennaName;  // virtual station only
    double position[3] = {0, 0, 0};
    double referencePoint[3] = {0, 0, 0};
    double aux1 = 0.0, aux2 = 0.0;
    GpsTime start, end;
    std::unique_ptr<FormatFile> writer;  // virtual station only
    int receiverIndex = -1;
};

// The ephemeris file of a virtual station's raw set: the companion rule of
// the raw set (the type letter of the extension, else of the name) with E
// in the case of the letter it replaces; the path is kept otherwise.
std::string VrsEphemerisPath(const std::string& obsPath);

// Nearest to the reference point first; ties by X, then Y, then Z.
bool LessByReferenceDistance(const VrsProcStation& a, const VrsProcStation& b);

// The run's window widened by a base taking part.
void VrsWidenWindow(const VrsProcStation& base, GpsTime& start, GpsTime& end);

// Seconds since 1970 of the engine's clock (which tests can fix).
long long VrsClockSeconds();

class VrsNetworkJob final : public VrsProcessor {
public:
    explicit VrsNetworkJob(const EngineFolders& folders = {});
    ~VrsNetworkJob() override;

    int AddBase(const char* path, const GpsTime* start, const GpsTime* end) override;
    void SetBaseSiteInfo(int index, const SiteInfo* info) override;
    void SetBaseAntenna(int index, const StationAntennaInfo* antenna, int type) override;
    void SetBasePosition(int index, double x, double y, double z, double aux1, double aux2) override;
    int AddVirtualStation(const char* obsPath, const GpsTime* start, const GpsTime* end) override;
    void SetVirtualSiteInfo(int index, const SiteInfo* info) override;
    void SetVirtualAntenna(int index, const StationAntennaInfo* antenna, int type, const char* name) override;
    void SetVirtualPosition(int index, double x, double y, double z) override;
    void SetParameterBlock(const void* block) override;
    void SetSatelliteAntenna(int satellite, const SatAntennaInfo* antenna, int type) override;
    void SetProductPath(const char* path, int type) override;
    void ExcludeSatellite(int satellite, const GpsTime* from, const GpsTime* to) override;
    void ClearSatelliteExclusions() override;
    void NoOp14(int) override {}
    void NoOp15(int) override {}
    int Process() override;
    int GetProgress() override;
    void SetNotifyWindow(NepProgressCallback notify, void* context) override;
    void Abort() override;
    void SetMasterOutputPath(const char* path) override;
    void SetNetworkFilePath(const char* path) override;
    void LoadServicesFile(const char* path) override;
    void ReadOptionFiles(const char* vrsIni, const char* fltIni) override;
    const char* GetOptionProblem() override { return optionProblem_.c_str(); }

    void SortBases();
    int DiscardOutputs(int code);

    // Read-only views for tests and tools.
    const std::vector<VrsProcStation>& Bases() const { return bases_; }
    const std::vector<VrsProcStation>& VirtualStations() const { return virtualStations_; }
    VrsCore* Core() { return core_; }
    ObsInputManager* Input() { return input_.get(); }
    const std::string& IniFolder() const { return iniFolder_; }

private:
    struct PassTimes {
        GpsTime first, last;
    };
    int RegisterBases(GpsTime& windowStart, GpsTime& windowEnd);
    void RegisterVirtualStations();
    int CheckBeforeEpochs(int takingPart);
    // Every file the run may write.
    std::vector<std::string> OutputPaths() const;
    int RunPasses();
    void PrepareInput(const GpsTime& windowStart, const GpsTime& windowEnd);
    int RunPass(int pass, PassTimes& times);
    int WriteVirtualEpochs(const GpsTime& t);
    int WriteVirtualEpoch(int j, ObsEpoch& epoch, int master);
    int WriteNetworkOutputs();
    int WriteNetworkMessages(int master, const ObsEpoch& masterEpoch);
    int WriteEphemerisFiles(const PassTimes& times);
    std::unique_ptr<FormatFile> MakeWriter(const std::string& path, ObsHeader& header);
    void ReleaseOutputs();
    void EndRun();

    std::vector<VrsProcStation> bases_;
    std::vector<VrsProcStation> virtualStations_;
    std::string masterOutputPath_;
    std::string networkFilePath_;
    std::unique_ptr<FormatFile> masterWriter_;
    std::unique_ptr<NetworkMsgFile> networkFile_;
    std::array<unsigned char, kParameterBlockSize> parameterBlock_{};
    std::string productPath_;
    int productType_ = 0;
    PassProgress progress_;
    std::unique_ptr<ObsInputManager> input_;
    VrsCore* core_ = nullptr;
    std::string iniFolder_;
    std::string optionProblem_;  // why the option files cannot be used; empty when they can
    // The files this run created, removed again by a discard.
    std::vector<std::string> created_;
    ObsEpoch epoch_;
};
