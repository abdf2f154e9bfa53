/*
 * Stores the host's requests until a run needs them and passes satellite, antenna and product
 * calls straight to the input that the derived engine names through HostInput. ForgetRun builds on
 * ForgetHostRequests to clear the run's state as well, while ClosePassFiles deals with the files
 * separately.
 */
#include "passes/pass_engine_host.h"

#include "input/obs_input_manager.h"
#include "passes/delivery.h"

void PassEngineHost::Trace(const std::string& text)
{
    if (!logEnabled_ || trace_.f == nullptr) return;
    files_.Write(trace_, text.data(), text.size());
}

void PassEngineHost::TraceSinkOf(void* engine, const char* text)
{
    // The filter layers hold the engine as an untyped pointer, so it must have been handed over as
    // a PassEngineHost pointer for this cast to hold.
    if (engine != nullptr && text != nullptr) static_cast<PassEngineHost*>(engine)->Trace(text);
}

void PassEngineHost::ForgetHostRequests()
{
    roverOccupations.Clear();
    // AddRoverOccupation raises one of these counts with each insertion, so they are cleared
    // together with the array.
    staticOccupations = kinematicOccupations = 0;
    timeMarks.clear();
    preciseType = 0;
    productPath.clear();
    startSet = endSet = false;
    startTime = endTime = GpsTime();
    systems = SystemSwitches{};
    progress_.Clear();
}

void PassEngineHost::ClosePassFiles()
{
    for (RunFile* f : {&forwardSol_, &backwardSol_, &forwardState_, &backwardState_, &trace_, &compare_,
                       &compareDump_, &deltaDump_})
        files_.Close(*f);
}

void PassEngineHost::ForgetRun()
{
    ForgetHostRequests();
    logEnabled_ = false;
    autoReset.Restart();
    // CompareFilesOf hands out this flag along with compareList, so both are reset here; a flag
    // left set would announce a whole compare.bin beside an empty index.
    replaying = false;
    history = PassHistory{};
    forwardList = EpochIndexList();
    backwardList = EpochIndexList();
    compareList = EpochIndexList();
}

void PassEngineHost::SetSatelliteAntenna(int prn, const SatAntennaInfo* info, int type)
{
    if (info != nullptr) HostInput().services.SetSatAntenna(prn, info, type);
}

void PassEngineHost::AddTimeMark(GpsTime t)
{
    // The replay of compare.bin also adds its marks through here. A repeated time leaves the list
    // as it is but still becomes lastTimeMark.
    InsertTimeMark(timeMarks, t);
    lastTimeMark = t;
}

void PassEngineHost::SetStartTime(int week, double secondsOfWeek)
{
    startTime = GpsTime(week, secondsOfWeek);
    startSet = true;
}

void PassEngineHost::SetEndTime(int week, double secondsOfWeek)
{
    endTime = GpsTime(week, secondsOfWeek);
    endSet = true;
}

void PassEngineHost::SetUseL2(bool use) { HostInput().useL2 = use; }

void PassEngineHost::EnableSatellite(int sv, bool enable)
{
    if (enable)
        HostInput().IncludeSatellite(sv);
    else
        HostInput().ExcludeSatellite(sv, nullptr, nullptr);
}

void PassEngineHost::AddSatelliteSpan(const SatelliteSpan* span)
{
    if (span == nullptr) return;
    const GpsTime from(span->startWeek, span->startSeconds);
    const GpsTime to(span->endWeek, span->endSeconds);
    HostInput().ExcludeSatellite(span->sv, &from, &to);
}

void PassEngineHost::EnableSystem(int system, bool enable)
{
    // The switches call back for the satellites concerned, which thereby take the same path as a
    // single satellite's request.
    systems.Set(system, enable, [this](int sv, bool on) { EnableSatellite(sv, on); });
}

void PassEngineHost::StationPhaseCentre(int station, const TimeOrderedArray& occupations, const double position[3],
                                        double pco[3])
{
    AuxDataServer& aux = HostInput().services;
    // A static occupation (flag 0) that has not moved skips this call and relies on the position
    // handed over earlier.
    if (occupations.moved || occupations.current.flag != 0)
        aux.SetStationPosition(station, position[0], position[1], position[2]);
    aux.GetStationPcoL1(station, occupations.current.antennaHeight, &pco[0], &pco[1], &pco[2]);
}

bool PassEngineHost::GetFirstProductStatus(ProductEvent* out)
{
    return out != nullptr && HostInput().ephemeris.GetFirstEvent(out);
}

bool PassEngineHost::GetNextProductStatus(ProductEvent* out)
{
    // With a null out the ephemeris is not asked at all, so the walk through the events does not
    // move on.
    return out != nullptr && HostInput().ephemeris.GetNextEvent(out);
}
