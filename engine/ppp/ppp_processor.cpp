// The PPP engine object: its construction with its folders, option sets and
// model tables, and the host's setters and queries.

#include "ppp/ppp_processor.h"

#include <algorithm>
#include <cmath>

#include "filter/model_table_files.h"
#include "foundation/saturated_int.h"
#include "models/engine_option_sets.h"
#include "passes/delivery.h"
#include "platform/platform.h"
#include "ppp/ppp_pass_context.h"

PPPProcessor::PPPProcessor(const EngineFolders& folders)
    : iniFolder_(EngineIniFolder(folders.ini)),
      files_(AbsoluteWorkFolder(folders.work)),
      workspace_(std::make_unique<PppWorkspace>()),
      data_(std::make_unique<PppDataManager>(workspace_->filter.activeSats)),
      solver_(std::make_unique<RtkSolverPpp>(workspace_.get()))
{
    workspace_->filter.traceSink = &PPPProcessor::TraceSinkOf;
    workspace_->filter.traceContext = this;
    const EngineOptionSets sets{dataIn, mainIni, suppIni, ppTst, nepIni};
    PlaceOptionSets(sets, iniFolder_);
    // No trace is open yet: a missing table is not reported, and what is
    // wrong with a table is said when a run reads it again.
    ReadModelTables(nullptr);
    // What is wrong with the files is said when a run starts and reads them again.
    std::string ignored;
    ReadOptionFiles(sets, &ignored);
}

PPPProcessor::~PPPProcessor()
{
    CloseRunFiles();
    ClosePFile();
    if (!DebugOn()) RemoveScratchFiles();
    logEnabled_ = false;
    workspace_->filter.traceSink = nullptr;
    workspace_->filter.traceContext = nullptr;
}

std::string PPPProcessor::ReadModelTables(std::string* log)
{
    // The built-in rows first, so a table changed by an earlier run never
    // reaches this one.
    ModelTables& tables = workspace_->filter.modelTables;
    tables.RestoreBuiltIn();
    std::string kin, clock;
    ReadKinModelTable(tables.kin, plat::JoinPath(iniFolder_, "kintable.par"), log, &kin);
    ReadClockModelTable(tables.clock, plat::JoinPath(iniFolder_, "clctable.par"), log, &clock);
    return kin.empty() ? clock : kin;
}

void PPPProcessor::Trace(const std::string& text)
{
    if (!logEnabled_ || !DebugOn() || trace_.f == nullptr) return;
    files_.Write(trace_, text.data(), text.size());
}

void PPPProcessor::TraceSinkOf(void* engine, const char* text)
{
    if (engine != nullptr && text != nullptr) static_cast<PPPProcessor*>(engine)->Trace(text);
}

// ---- setters ---------------------------------------------------------------

void PPPProcessor::SetInputFile(int receiver, const char* path)
{
    if (receiver == 1 && path != nullptr) roverFile = path;
}

void PPPProcessor::SetPreciseProductType(int type) { preciseType = type; }

void PPPProcessor::SetProductPath(const char* path) { productPath = path != nullptr ? path : ""; }

void PPPProcessor::AddOccupation(int receiver, const TimeTaggedRecord* occupation)
{
    if (receiver != 1 || occupation == nullptr) return;
    roverOccupations.InsertByTime(occupation);
    ++(occupation->flag == 0 ? staticOccupations : kinematicOccupations);
}

void PPPProcessor::SetReceiverAntenna(int receiver, const StationAntennaInfo* info, int type)
{
    if (receiver != 1 || info == nullptr) return;
    // The rover's models read its antenna as station 1.
    data_->services.SetStationAntenna(1, info, type);
    solver_->roverAntenna = 1;
}

void PPPProcessor::SetSatelliteAntenna(int prn, const SatAntennaInfo* info, int type)
{
    if (info != nullptr) data_->services.SetSatAntenna(prn, info, type);
}

void PPPProcessor::AddTimeMark(GpsTime t)
{
    InsertTimeMark(timeMarks, t);
    lastTimeMark = t;
}

void PPPProcessor::SetElevationMask(double degrees)
{
    if (!std::isfinite(degrees)) return;
    mainIni.values.elevationMask = SaturatedInt(std::clamp(degrees, -90.0, 90.0), mainIni.values.elevationMask);
    elevationMaskSet = true;
}

void PPPProcessor::SetStartTime(int week, double secondsOfWeek)
{
    startTime = GpsTime(week, secondsOfWeek);
    startSet = true;
}

void PPPProcessor::SetEndTime(int week, double secondsOfWeek)
{
    endTime = GpsTime(week, secondsOfWeek);
    endSet = true;
}

void PPPProcessor::SetUseL2(bool use) { data_->useL2 = use; }

void PPPProcessor::EnableSatellite(int sv, bool enable)
{
    if (enable)
        data_->IncludeSatellite(sv);
    else
        data_->ExcludeSatellite(sv, nullptr, nullptr);
}

void PPPProcessor::AddSatelliteSpan(const SatelliteSpan* span)
{
    if (span == nullptr) return;
    const GpsTime from(span->startWeek, span->startSeconds);
    const GpsTime to(span->endWeek, span->endSeconds);
    data_->ExcludeSatellite(span->sv, &from, &to);
}

void PPPProcessor::EnableSystem(int system, bool enable)
{
    systems.Set(system, enable, [this](int sv, bool on) { EnableSatellite(sv, on); });
}

void PPPProcessor::Abort() { progress_.Abort(); }

int PPPProcessor::GetProgress() { return progress_.Percent(); }

bool PPPProcessor::GetFirstProductStatus(ProductEvent* out)
{
    return out != nullptr && data_->ephemeris.GetFirstEvent(out);
}

bool PPPProcessor::GetNextProductStatus(ProductEvent* out)
{
    return out != nullptr && data_->ephemeris.GetNextEvent(out);
}

void PPPProcessor::SetNotifyWindow(NepProgressCallback notify, void* context) { progress_.SetNotify(notify, context); }
