// The engine object: its construction with its folders and option sets, and
// the host's setters and queries.

#include "rtk/dgps_processor.h"

#include <cmath>

#include "foundation/constants.h"
#include "platform/platform.h"
#include "models/engine_option_sets.h"
#include "passes/ini_folder.h"

namespace {

// Sets up the engine's workspace, data manager, solver and parameter tables, and keeps what the
// host hands over in members. The data manager and the solver both work on the one workspace built
// here. The setters mostly store values, and a null pointer leaves the earlier input as it was.
// Site records live in one list that three setters share, and a record's type decides which of
// them may still change it.
constexpr double kMinSiteSigma = 0.1;     // m
constexpr double kAddedSiteSigma = 0.05;  // m
constexpr double kParamSiteSigma = 0.01;  // m
constexpr double kHeightOffset = 0.01;    // m added to a height before its angle is taken

} // namespace

// The data manager takes a part of the workspace and the solver a pointer to it, so workspace_
// must be built first. Members are built in the order the class declares them, whatever the order
// of this list.
DGPSProcessor::DGPSProcessor(const EngineFolders& folders)
    : OptionSetEngine(folders),
      workspace_(std::make_unique<FilterWorkspace>()),
      data_(std::make_unique<RtkDataManager>(workspace_->activeSats)),
      solver_(std::make_unique<RtkSolver>(workspace_.get()))
{
    TraceFrom(*workspace_, true);
    data_->SetMinReceiversPerEpoch(2);
    const auto iniFile = [this](const char* name) { return plat::JoinPath(iniFolder_, name); };
    // What is wrong with the files is said when a run starts and reads them again.
    std::string ignored;
    ReadKinModelTable(tables.kin, iniFile("kintable.par"), nullptr, &ignored);
    ReadClockModelTable(tables.clock, iniFile("clctable.par"), nullptr, &ignored);
    ReadGstParams(iniFile("gstparam.par"), &gst);
    // Until a run prepares its own, the settings are the option sets'.
    settings.solver.main = mainIni.values;
    settings.solver.supp = suppIni.values;
    // The option sets carry such switches as characters: only a capital 'Y' turns one on, and any
    // other character reads as off.
    settings.adaptiveStaticDetection = nepIni.adaptiveStaticDetection == 'Y';
    settings.segmentStabilityTime = nepIni.segmentStabilityTime;
    settings.options = RunOptionsOf(OptionSets());
    settings.solver.debugOutput = dataIn.allowDebugOutput == 'Y' ? 1 : 0;
}

DGPSProcessor::~DGPSProcessor()
{
    // Members are destroyed only after this body, so *workspace_ still exists for the final
    // TraceFrom call.
    CloseRunFiles();
    CloseRun({"pFILEsmoothedState.LOG"});
    TraceFrom(*workspace_, false);
}

std::string DGPSProcessor::WorkPath(const char* name) const { return files_.PathOf(name); }

// ---- setters ---------------------------------------------------------------

void DGPSProcessor::SetInputFile(int receiver, const char* path)
{
    // Receiver 0 names the base here and every other number the rover, whereas AddOccupation drops
    // numbers other than 0 and 1.
    if (path == nullptr) return;
    (receiver == 0 ? baseFile : roverFile) = path;
}

void DGPSProcessor::AddOccupation(int receiver, const TimeTaggedRecord* occupation)
{
    if (occupation == nullptr) return;
    if (receiver == 0) {
        baseOccupations.InsertByTime(occupation);
    } else if (receiver == 1) {
        AddRoverOccupation(*occupation);
    }
}

void DGPSProcessor::SetReceiverAntenna(int receiver, const StationAntennaInfo* info, int type)
{
    if (info == nullptr) return;
    const bool ours = receiver == 0 || receiver == 1;
    // The two flag arrays are written for receivers 0 and 1 only, but other receiver numbers still
    // reach the data services.
    if (ours) solverAntennaGiven[receiver] = true;
    data_->services.SetStationAntenna(receiver, info, type);
    if (ours) antennaGiven[receiver] = true;
}

void DGPSProcessor::SetBaseCoord(double x, double y, double z)
{
    baseCoord[0] = x;
    baseCoord[1] = y;
    baseCoord[2] = z;
    baseSource = 0;
}

// Returns the site's index in the list. A key already present gives the index of its first record
// and the new coordinates are dropped, so adding key 7 twice to an empty list returns 0 both
// times.
int DGPSProcessor::AddSite(int key, double x, double y, double z)
{
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (sites[i].key == key) return static_cast<int>(i);
    }
    SiteRecord r;
    r.flags = key != 0 ? 1 : 0;
    r.key = key;
    r.x = x;
    r.y = y;
    r.z = z;
    r.sx = r.sy = r.sz = kAddedSiteSigma;
    r.type = SiteRecord::kAdded;
    sites.push_back(r);
    return static_cast<int>(sites.size()) - 1;
}

// A record is matched on flags and key together, so one key can have several records. Each sigma
// is held to at least 0.1 m: 0.02 becomes 0.1, while 0.3 stays.
void DGPSProcessor::SetSiteCoord(int flags, int key, double x, double y, double z, double sx, double sy, double sz)
{
    // Written so that a NaN sigma takes the floor as well.
    const auto floor = [](double s) { return s >= kMinSiteSigma ? s : kMinSiteSigma; };
    SiteRecord* r = nullptr;
    for (SiteRecord& s : sites) {
        if (s.flags == flags && s.key == key) {
            r = &s;
            break;
        }
    }
    if (r == nullptr) {
        sites.emplace_back();
        // The pointer is taken after the list has grown, since growth can move the records.
        r = &sites.back();
        r->flags = flags;
        r->key = key;
    }
    r->x = x;
    r->y = y;
    r->z = z;
    r->sx = floor(sx);
    r->sy = floor(sy);
    r->sz = floor(sz);
    // This type also shields the record from SetSiteParam, which returns without touching it.
    r->type = SiteRecord::kGiven;
}

// Turns a distance and a height into an angle in degrees: distance 2.0 and height 0.99 give
// asin(1.00 / 2.0), which is 30.
void DGPSProcessor::SetSiteParam(int key, double distance, double height)
{
    // asin needs |(height + offset) / distance| <= 1.
    if (!std::isfinite(distance) || !std::isfinite(height) || distance <= 0.0 ||
        std::fabs(height + kHeightOffset) > distance) {
        Trace("\nSite " + std::to_string(key) + ": distance and height give no angle, ignored");
        return;
    }
    const double angle = std::asin((height + kHeightOffset) / distance) * gnss::kRadToDeg;
    for (SiteRecord& s : sites) {
        if (s.key != key) continue;
        // The first record with the key settles the matter, even if a later one shares the key.
        if (s.type == SiteRecord::kGiven) return;
        s.distance = distance;
        s.distanceSigma = kParamSiteSigma;
        s.angle = angle;
        s.type = SiteRecord::kAngle;
        return;
    }
    // A site not yet listed gets a record without coordinates being set, only distance, angle and
    // sigmas.
    SiteRecord r;
    r.flags = 0;
    r.key = key;
    r.sx = r.sy = r.sz = kParamSiteSigma;
    r.type = SiteRecord::kAngle;
    r.distance = distance;
    r.distanceSigma = kParamSiteSigma;
    r.angle = angle;
    sites.push_back(r);
}

void DGPSProcessor::SetMode(bool mode2) { mode = mode2 ? 2 : 1; }
