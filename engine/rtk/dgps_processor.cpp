/*
 * Sets up a base-and-rover run and keeps its per-epoch results on disk between passes. The
 * constructor fixes the folders and loads options and tables; the host's setters then fill in
 * sites, occupations, times and satellite choices. OpenPassFiles must run before a pass writes: by
 * the direction flag it readies one side's files and index list for writing and the opposite
 * side's list for reading. WriteEpochSolution appends to the one side, ReadStoredEpoch reads the
 * other, and WriteCompareRecord files their comparison in compare.bin. Debug output adds a trace
 * and extra dumps, and keeps the scratch files.
 */
#include "rtk/dgps_processor.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "foundation/constants.h"
#include "foundation/text.h"
#include "platform/platform.h"
#include "rtk/ini_folder.h"

namespace {

// Lower limit for sigmas passed to SetSiteCoord only; the two constants below are smaller and go
// into site records without passing through it.
constexpr double kMinSiteSigma = 0.1;     // m
constexpr double kAddedSiteSigma = 0.05;  // m
constexpr double kParamSiteSigma = 0.01;  // m
constexpr double kHeightOffset = 0.01;    // m added to a height before its angle is taken

// Scratch files a run leaves for the next pass; kept only with debug output.
constexpr const char* kScratchFiles[] = {"compare.bin", "pFILEBw.sol", "pFILEstateBw.LOG",
                                         "pFILEsmoothedState.LOG"};

// Makes the folder absolute once, so a later change of the process's current directory does not
// move the run's files. Normalising is purely textual: "/data/run/../out" becomes "/data/out"
// without looking at the disk. If the lookup fails the given text is used as it is, or "." for an
// empty one.
std::string AbsoluteFolder(const std::string& given)
{
    std::error_code ec;
    std::filesystem::path p = given.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(given, ec);
    if (ec) return given.empty() ? std::string(".") : given;
    return p.lexically_normal().string();
}

std::string Number(long long v) { return std::to_string(v); }

} // namespace

DGPSProcessor::DGPSProcessor(const EngineFolders& folders)
    : files_(AbsoluteFolder(folders.work)),
      workspace_(std::make_unique<FilterWorkspace>()),
      data_(std::make_unique<RtkDataManager>(workspace_->activeSats)),
      solver_(std::make_unique<RtkSolver>(workspace_.get()))
{
    // Filter code knows only the workspace, so its trace text comes back through this static
    // function, with the engine pointer as context. The destructor has to undo both.
    workspace_->traceSink = &DGPSProcessor::TraceSinkOf;
    workspace_->traceContext = this;
    data_->SetMinReceiversPerEpoch(2);
    data_->workFolder = files_.Folder();
    iniFolder_ = EngineIniFolder(folders.ini);
    ReadOptionsAndTables();
}

DGPSProcessor::~DGPSProcessor()
{
    // Closing comes before removal because some platforms refuse to delete a file that is still
    // open.
    CloseRunFiles();
    if (!DebugOn()) RemoveScratchFiles();
    logEnabled_ = false;
    // The members are destroyed after this body, so the workspace must no longer hold a way to
    // call back into a half-destroyed engine.
    workspace_->traceSink = nullptr;
    workspace_->traceContext = nullptr;
}

// Works in a fixed order: built-in switches, file paths, model tables, then the option files. Each
// option set needs its path before its Read, and the switches from nep.ini are taken over last, so
// they replace the built-in ones.
void DGPSProcessor::ReadOptionsAndTables()
{
    // The engine's own switches over data.in's defaults.
    dataIn.changeDynamicOnSiteName = 'Y';
    dataIn.useP1 = 'N';
    dataIn.useP2 = 'Y';
    dataIn.allowDebugOutput = 'N';
    dataIn.useSupplementaryData = 'Y';

    const auto iniFile = [this](const char* name) { return plat::JoinPath(iniFolder_, name); };
    dataIn.mainIniFile = iniFile("main.ini");
    dataIn.suppIniFile = iniFile("supp.ini");
    dataIn.ppTstFile = iniFile("pp.tst");
    dataIn.baseCoordFile = iniFile("base.coo");
    dataIn.baselineFile = iniFile("baseline.in");
    nepIni.SetPath(iniFile("nep.ini"));

    ReadKinModelTable(tables.kin, iniFile("kintable.par"), nullptr);
    ReadClockModelTable(tables.clock, iniFile("clctable.par"), nullptr);
    ReadGstParams(iniFile("gstparam.par"), &gst);

    mainIni.SetPath(dataIn.mainIniFile);
    suppIni.SetPath(dataIn.suppIniFile);
    ppTst.SetPath(dataIn.ppTstFile);
    mainIni.Read();
    suppIni.Read();
    ppTst.Read();
    nepIni.Read();

    // These four overwrite the values assigned at the top; only changeDynamicOnSiteName keeps its
    // built-in value here.
    dataIn.useP1 = nepIni.useP1;
    dataIn.useP2 = nepIni.useP2;
    dataIn.allowDebugOutput = nepIni.allowDebugOutput;
    dataIn.useSupplementaryData = nepIni.useSupplementaryData;
    // Until a run prepares its own, the settings are the option sets'.
    settings.solver.main = mainIni.values;
    settings.solver.supp = suppIni.values;
    settings.adaptiveStaticDetection = nepIni.adaptiveStaticDetection == 'Y';
    settings.segmentStabilityTime = nepIni.segmentStabilityTime;
}

std::string DGPSProcessor::WorkPath(const char* name) const { return files_.PathOf(name); }

// ---- setters ---------------------------------------------------------------

void DGPSProcessor::SetInputFile(int receiver, const char* path)
{
    // A null path keeps the earlier one, unlike SetProductPath, where null clears it.
    if (path == nullptr) return;
    (receiver == 0 ? baseFile : roverFile) = path;
}

void DGPSProcessor::SetPreciseProductType(int type) { preciseType = type; }

// Null is turned into an empty path because assigning a null pointer to a std::string is
// undefined.
void DGPSProcessor::SetProductPath(const char* path) { productPath = path != nullptr ? path : ""; }

// Receiver 0 is the base and 1 the rover; other numbers are dropped. Only rover occupations are
// counted, with flag 0 as static and anything else as kinematic.
void DGPSProcessor::AddOccupation(int receiver, const TimeTaggedRecord* occupation)
{
    if (occupation == nullptr) return;
    if (receiver == 0) {
        baseOccupations.InsertByTime(occupation);
    } else if (receiver == 1) {
        roverOccupations.InsertByTime(occupation);
        ++(occupation->flag == 0 ? staticOccupations : kinematicOccupations);
    }
}

void DGPSProcessor::SetReceiverAntenna(int receiver, const StationAntennaInfo* info, int type)
{
    if (info == nullptr) return;
    const bool ours = receiver == 0 || receiver == 1;
    if (ours) solverAntennaGiven[receiver] = true;
    data_->services.SetStationAntenna(receiver, info, type);
    if (ours) antennaGiven[receiver] = true;
}

void DGPSProcessor::SetSatelliteAntenna(int prn, const SatAntennaInfo* info, int type)
{
    if (info == nullptr) return;
    data_->services.SetSatAntenna(prn, info, type);
}

void DGPSProcessor::SetBaseCoord(double x, double y, double z)
{
    baseCoord[0] = x;
    baseCoord[1] = y;
    baseCoord[2] = z;
    // Moves the source off its initial -1, which marks that no base coordinates have been given.
    baseSource = 0;
}

// Returns the index of the site with this key. If the key is already listed, the existing record
// stays as it is and the new coordinates are ignored, so this call cannot move a site.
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

// Updates the record matching both flags and key, or appends one. Sigmas below the floor are
// raised, so 0.02 is stored as 0.1 while 0.5 stays. The type becomes kGiven even if the record was
// added or angle-based before, which shields it from SetSiteParam.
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
    r->type = SiteRecord::kGiven;
}

// Turns a slant distance and a height into an elevation angle. With distance 2.0 and height 0.99,
// the sine is (0.99 + 0.01) / 2.0 = 0.5 and the angle 30 degrees. Only the first record with the
// key is considered.
void DGPSProcessor::SetSiteParam(int key, double distance, double height)
{
    // asin needs |(height + offset) / distance| <= 1.
    if (!std::isfinite(distance) || !std::isfinite(height) || distance <= 0.0 ||
        std::fabs(height + kHeightOffset) > distance) {
        Trace("\nSite " + Number(key) + ": distance and height give no angle, ignored");
        return;
    }
    const double angle = std::asin((height + kHeightOffset) / distance) * gnss::kRadToDeg;
    for (SiteRecord& s : sites) {
        if (s.key != key) continue;
        // Coordinates given by the host outrank a distance and angle, so the record is left
        // untouched.
        if (s.type == SiteRecord::kGiven) return;
        s.distance = distance;
        s.distanceSigma = kParamSiteSigma;
        s.angle = angle;
        s.type = SiteRecord::kAngle;
        return;
    }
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

void DGPSProcessor::AddTimeMark(GpsTime t)
{
    InsertTimeMark(timeMarks, t);
    // Holds the mark of the latest call, which need not be the latest in time.
    lastTimeMark = t;
}

void DGPSProcessor::SetElevationMask(double degrees)
{
    // Rejecting NaN and infinity and clamping before the cast matter, because converting a double
    // that does not fit an int is undefined. The cast drops the fraction towards zero: 10.7 gives
    // 10.
    if (!std::isfinite(degrees)) return;
    degrees = std::clamp(degrees, -90.0, 90.0);
    mainIni.values.elevationMask = static_cast<int>(degrees);
    elevationMaskSet = true;
}

void DGPSProcessor::SetStartTime(int week, double secondsOfWeek)
{
    startTime = GpsTime(week, secondsOfWeek);
    startSet = true;
}

void DGPSProcessor::SetEndTime(int week, double secondsOfWeek)
{
    endTime = GpsTime(week, secondsOfWeek);
    endSet = true;
}

void DGPSProcessor::SetUseL2(bool use) { data_->useL2 = use; }

void DGPSProcessor::EnableSatellite(int sv, bool enable)
{
    if (enable)
        data_->IncludeSatellite(sv);
    else
        data_->ExcludeSatellite(sv, nullptr, nullptr);
}

// The span is a period of exclusion: the satellite is left out between the two times, whereas
// EnableSatellite excludes it without time limits.
void DGPSProcessor::AddSatelliteSpan(const SatelliteSpan* span)
{
    if (span == nullptr) return;
    const GpsTime from(span->startWeek, span->startSeconds);
    const GpsTime to(span->endWeek, span->endSeconds);
    data_->ExcludeSatellite(span->sv, &from, &to);
}

// Each system owns a block of 32 satellite numbers: 0 maps to 1-32, 1 to 33-64 and 3 to 65-96.
// Other system codes change nothing.
void DGPSProcessor::EnableSystem(int system, bool enable)
{
    int first = 0;
    bool* flag = nullptr;
    switch (system) {
    case 0: first = 1; flag = &useGps; break;
    case 1: first = 33; flag = &useGlonass; break;
    case 3: first = 65; flag = &useSbas; break;
    default: return;
    }
    for (int sv = first; sv < first + 32; ++sv) EnableSatellite(sv, enable);
    *flag = enable;
}

// The mode starts as 0, so 1 or 2 also shows that the host has chosen.
void DGPSProcessor::SetMode(bool mode2) { mode = mode2 ? 2 : 1; }

void DGPSProcessor::Abort() { progress_.Abort(); }

int DGPSProcessor::GetProgress() { return progress_.Percent(); }

bool DGPSProcessor::GetFirstProductStatus(ProductEvent* out)
{
    return out != nullptr && data_->ephemeris.GetFirstEvent(out);
}

bool DGPSProcessor::GetNextProductStatus(ProductEvent* out)
{
    return out != nullptr && data_->ephemeris.GetNextEvent(out);
}

void DGPSProcessor::SetNotifyWindow(NepProgressCallback notify, void* context)
{
    progress_.SetNotify(notify, context);
}

// ---- files -----------------------------------------------------------------

void DGPSProcessor::CloseRunFiles()
{
    for (RunFile* f : {&smoothedState_, &forwardSol_, &backwardSol_, &forwardState_, &backwardState_, &trace_,
                       &compare_, &compareDump_, &deltaDump_, &codeBias_, &ionoLog_})
        files_.Close(*f);
}

void DGPSProcessor::RemoveScratchFiles()
{
    for (const char* name : kScratchFiles) plat::RemoveFile(WorkPath(name));
}

void DGPSProcessor::OpenDebugFiles()
{
    if (!DebugOn()) return;
    files_.Open(codeBias_, "codebias.est", "w");
    files_.Open(ionoLog_, "clob.LOG", "w+b");
    files_.Open(trace_, "PC_LOG.LOG", "w+b");
    // Must be set before the listings below, since Trace drops all text while it is false.
    logEnabled_ = true;
    for (const OptionFile* set : std::initializer_list<const OptionFile*>{&dataIn, &mainIni, &suppIni, &ppTst, &nepIni})
        Trace(set->Listing());
}

void DGPSProcessor::Trace(const std::string& text)
{
    if (!logEnabled_ || !DebugOn() || trace_.f == nullptr) return;
    files_.Write(trace_, text.data(), text.size());
}

void DGPSProcessor::TraceSinkOf(void* engine, const char* text)
{
    if (engine != nullptr && text != nullptr) static_cast<DGPSProcessor*>(engine)->Trace(text);
}

// A true direction means a backward pass. The list of the pass's own direction is emptied, while
// the opposite one is positioned at its last entry: after 500 forward epochs, a backward pass
// starts at index 499, the epoch nearest to its own start.
void DGPSProcessor::OpenPassFiles(unsigned pass)
{
    pass &= 0xFFFFu;
    const bool smooth = Listed(nepIni.smoothSolution, pass);
    const bool saveProjected = Listed(nepIni.saveProjectedState, pass);
    const bool saveUpdated = Listed(nepIni.saveUpdatedState, pass);

    if (data_->direction) {
        if (saveProjected || saveUpdated) {
            files_.Open(backwardState_, "pFILEstateBw.LOG", "w+b");
            files_.Open(backwardSol_, "pFILEBw.sol", "w+b");
        }
        backwardList.Clear();
        if (forwardList.Count() > 0) {
            forwardList.lowerBound = 0;
            forwardList.readPosition = forwardList.Count() - 1;
        }
    } else {
        // Matches the test in WriteEpochSolution: where that keeps the earlier updated states,
        // opening with "w+b" for their sake would wipe them.
        if (saveProjected || (saveUpdated && !previousPassSavedUpdated)) {
            files_.Open(forwardState_, "pFILEstateFw.LOG", "w+b");
            files_.Open(forwardSol_, "pFILEFw.sol", "w+b");
        }
        forwardList.Clear();
        if (backwardList.Count() > 0) {
            backwardList.lowerBound = 0;
            backwardList.readPosition = backwardList.Count() - 1;
        }
    }

    const auto openSmoothed = [&] {
        // Only middle passes may write smoothed states. With numberOfRuns 4 these are passes 1 and
        // 2; pass 0 and pass 3 open the file read-only, and only if it exists from before. The
        // first writable opening creates the file, later ones use "r+b" to keep its contents.
        if (0 < pass && static_cast<int>(pass) + 1 < nepIni.numberOfRuns) {
            smoothedWritable = files_.Open(smoothedState_, "pFILEsmoothedState.LOG",
                                           smoothedState_.openedBefore ? "r+b" : "wb");
        } else if (smoothedState_.openedBefore) {
            files_.Open(smoothedState_, "pFILEsmoothedState.LOG", "rb");
            smoothedWritable = false;
        }
    };

    if (smooth) {
        // A dump that cannot be made costs only the dump.
        if (DebugOn()) files_.Open(compareDump_, PassFileName("compare", pass), "wb");
        bool compareOpen = false;
        // A replay needs the old records, so it opens with "r+b" and only if the list has entries;
        // a first smoothing pass starts an empty file.
        if (replaying) {
            if (compareList.Count() > 0) {
                compareList.readPosition = 0;
                compareList.lowerBound = compareList.Count() - 1;
                compareOpen = files_.Open(compare_, "compare.bin", "r+b");
            }
        } else {
            compareOpen = files_.Open(compare_, "compare.bin", "w+b");
        }
        // Without compare.bin the smoothed states are not opened either.
        if (compareOpen) {
            if (settings.adaptiveStaticDetection) lastStaticDetection = GpsTime();
            openSmoothed();
        }
    } else if (smoothedState_.openedBefore) {
        files_.Open(smoothedState_, "pFILEsmoothedState.LOG", "rb");
        smoothedWritable = false;
    }

    if (DebugOn()) files_.Open(deltaDump_, PassFileName("delta", pass), "wb");
}

int DGPSProcessor::WriteEpochSolution(const EpochSolution& solution, const KfState& state, unsigned pass)
{
    // -1 means no epoch has been written yet, so only the first call sets this; milliseconds are
    // cut to whole seconds.
    if (firstEpochSecond == -1) firstEpochSecond = static_cast<int32_t>(solution.timeMs / 1000u);

    std::string line;
    if (DebugOn()) {
        using text::Fixed;
        const EpochSolution& s = solution;
        line = "\n## " + Fixed(s.timeMs * 0.001, 0, 2) + " " + Number(s.runCount);
        for (int i : {0, 2, 1, 3}) line += " " + Number(s.updateSatellites[i]);
        line += " ";
        for (double v : {s.baseline[0], s.baseline[1], s.baseline[2], s.clock}) line += Fixed(v, 0, 3) + " ";
        line += Fixed(s.positionSigma, 0, 2) + " ";
        for (int v : {s.l1Ambiguities, s.l1BasisKeys, s.l2Ambiguities, s.l2BasisKeys}) line += Number(v) + " ";
        line += Fixed(s.ratio, 0, 2) + " ";
        const bool v = s.valid != 0;
        line += Fixed(v ? s.groupFit[0] : 0.0, 0, 3) + " " + Fixed(v ? s.groupFit[1] : 0.0, 0, 2) + " " +
                Fixed(v ? s.groupFit[2] : 0.0, 0, 3) + " " + Fixed(v ? s.groupFit[3] : 0.0, 0, 2);
    }

    const bool backward = data_->direction;
    const bool saveUpdated = Listed(nepIni.saveUpdatedState, pass);
    // A forward pass after one that saved its updated states keeps those.
    if (backward || !(previousPassSavedUpdated && saveUpdated)) {
        RunFile& sol = backward ? backwardSol_ : forwardSol_;
        RunFile& st = backward ? backwardState_ : forwardState_;
        EpochIndexList& list = backward ? backwardList : forwardList;
        EpochFileIndex entry;
        // Offsets are taken before writing, so they point at the start of the records about to be
        // appended. The entry is listed even if a write then fails; ReadStoredEpoch detects that
        // as a negative offset or a short read.
        entry.first = EndOffset(sol.f);
        entry.second = EndOffset(st.f);
        entry.time = data_->currentTime;
        list.entries.push_back(entry);
        if (saveUpdated && st.f != nullptr && !state.Write(st.f)) files_.RecordFailure(st.name, "write failed");
        uint8_t bytes[kEpochSolutionSize];
        EncodeEpochSolution(solution, bytes);
        files_.Write(sol, bytes, sizeof bytes);
    }

    if (!line.empty()) Trace(line);
    return 1;
}

// Picks the files opposite to those WriteEpochSolution uses in the same pass. A true result does
// not prove that state was filled: it stays untouched unless the previous pass saved updated
// states.
bool DGPSProcessor::ReadStoredEpoch(const EpochFileIndex& entry, EpochSolution* solution, KfState* state)
{
    const bool backward = data_->direction;
    RunFile& sol = backward ? forwardSol_ : backwardSol_;
    RunFile& st = backward ? forwardState_ : backwardState_;
    bool ok = true;
    if (previousPassSavedUpdated && state != nullptr) {
        // A failed state read is only remembered, so the solution is still fetched and the caller
        // can get a filled solution together with false.
        ok = entry.second >= 0 && st.f != nullptr && std::fseek(st.f, entry.second, SEEK_SET) == 0 &&
             state->Read(st.f);
    }
    if (solution == nullptr) return ok;
    *solution = EpochSolution();
    uint8_t bytes[kEpochSolutionSize];
    // The seek is also what C requires between writing and reading on a stream opened for update.
    if (entry.first < 0 || sol.f == nullptr || std::fseek(sol.f, entry.first, SEEK_SET) != 0 ||
        std::fread(bytes, 1, sizeof bytes, sol.f) != sizeof bytes)
        return false;
    *solution = DecodeEpochSolution(bytes);
    return ok;
}

void DGPSProcessor::WriteCompareRecord(const CompareRecord& record, const EpochSolution& current,
                                       const EpochSolution& stored)
{
    if (compare_.f == nullptr) return;
    // Records have one fixed size per debug setting, so rewriting in place relies on DebugOn
    // answering as it did when compare.bin was created.
    const std::size_t size = (DebugOn() ? kCompareDebugSize : 0) + kCompareRecordSize;
    int32_t at = -1;
    if (replaying) {
        // A replay rewrites the records of the earlier pass in place.
        if (compareList.readPosition >= compareList.Count()) return;
        // The position advances even when the seek fails, so one lost record does not shift the
        // following ones onto wrong slots.
        at = compareList.entries[static_cast<std::size_t>(compareList.readPosition++)].second;
        if (at < 0 || std::fseek(compare_.f, at, SEEK_SET) != 0) return;
    } else {
        at = EndOffset(compare_.f);
        EpochFileIndex entry;
        entry.first = 0;  // the P-file position; no P-file is written
        entry.second = at;
        entry.time = record.time;
        compareList.entries.push_back(entry);
    }
    uint8_t bytes[kCompareDebugSize + kCompareRecordSize];
    std::size_t n = 0;
    if (DebugOn()) {
        EncodeEpochSolution(current, bytes);
        EncodeEpochSolution(stored, bytes + kEpochSolutionSize);
        n = kCompareDebugSize;
    }
    // With debug output n skips the two encoded solutions, so the record lands behind them;
    // otherwise it starts at byte 0.
    EncodeCompareRecord(record, bytes + n);
    files_.Write(compare_, bytes, size);
}
