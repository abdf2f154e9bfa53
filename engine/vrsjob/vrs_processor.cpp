/*
 * Computes the observations of a virtual station from a network of base receivers and writes them
 * with an ephemeris file and, on request, a master observation file and a network message file.
 * The caller first hands over bases, station and settings; Process then sorts and registers the
 * bases, checks what can stop the run and reads the whole input twice. The first pass only drives
 * the core, the ephemeris is written between the passes, and the second pass writes epochs as they
 * are computed. created_ lists the files a run made, so that a failed or aborted run can remove
 * them.
 */
#include "vrsjob/vrs_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats/tav_file_set.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/geodesy.h"
#include "foundation/text.h"
#include "foundation/xyz.h"
#include "nep/nep.h"
#include "platform/platform.h"

namespace {

using gnss::kSpeedOfLight;
using gnss::kLambdaL1;
using gnss::kLambdaL2;

// At least half the Earth's radius squared: a base or virtual station nearer
// the geocentre has no usable position.
constexpr double kMinRadiusSquared = 6378136.0 * 6378136.0 / 2.0;
constexpr double kMeteo[4] = {1013.0, 293.0, 10.0, 0.5};

// A negative week marks a time nobody gave, so GpsTime(0, 0.0) counts as set;
// RegisterVirtualStations relies on that.
bool IsSet(const GpsTime& t) { return t.GetWeek() >= 0; }

GpsTime TimeOrUnset(const GpsTime* t) { return t != nullptr ? *t : GpsTime(); }

// The limit is a radius of about 4510 km, so a position left at 0, 0, 0 fails as well.
bool HasUsablePosition(const double p[3]) { return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] >= kMinRadiusSquared; }

// A base with a nonzero aux value stays in the list but is never registered, so the passes do not
// read it.
bool TakesPart(const VrsProcStation& b) { return HasUsablePosition(b.position) && b.aux1 == 0.0 && b.aux2 == 0.0; }

// Cuts text that is too long and always terminates it; size must be at least 1, since size - 1 is
// used as an index.
void CopyText(char* out, const char* in, std::size_t size)
{
    std::strncpy(out, in, size - 1);
    out[size - 1] = '\0';
}

// Index of the first character after the last separator of either kind; equal to the path's length
// when the path ends in a separator.
std::size_t NameStart(const std::string& path)
{
    const std::size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? 0 : sep + 1;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(int y, int m, int d)
{
    // Years are counted from March, so the leap day falls at the end and month lengths follow one
    // formula. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Returns null for an index out of range, which makes the setters below ignore a bad index
// silently. The pointer lasts only until the list grows or is sorted.
template <class Station>
Station* At(std::vector<Station>& list, int index)
{
    return index >= 0 && index < static_cast<int>(list.size()) ? &list[index] : nullptr;
}

// GLONASS carrier frequency over c for channel n (GLONASS ICD, 1602 MHz + n 0.5625 MHz).
double GlonassL1PerMetre(int n) { return (gnss::kGloL1Base + n * gnss::kGloL1Step) / kSpeedOfLight; }

// Receiver antenna offsets and variations taken out of the virtual station's
// observations, so that the file holds what the antenna it names would see.
void ApplyAntennaTerms(SatObs& s, int station, const VrsGloChannels& glo, AuxDataServer& services)
{
    const int k = s.satellite;
    // The same flag goes to both services, so offsets and variations agree on whether the
    // satellite's antenna is included.
    const bool withSatellite = s.positionSource == 1 || s.positionSource == 3;
    double pcoL1 = 0, pcoL2 = 0, pcvL1 = 0, pcvL2 = 0;
    services.GetPcoRangeCorr(station, k, &pcoL1, &pcoL2, withSatellite);
    services.GetPcvCorr(station, k, &pcvL1, &pcvL2, withSatellite, nullptr);
    double f1 = 1.0 / kLambdaL1, f2 = 1.0 / kLambdaL2;
    // Satellites from 33 on have a carrier of their own, looked up by k - 33 in the channel list;
    // one beyond the list gets channel 0. The L2 carrier is 7/9 of L1.
    if (k >= 33) {
        const int n = k - 33 < static_cast<int>(glo.size()) ? glo[k - 33] : 0;
        f1 = GlonassL1PerMetre(n);
        f2 = 7.0 / 9.0 * f1;
    }
    for (int g = 0; g < kSignalGroupCount; ++g) {
        ObsValue* v = s.FindPreferredObs(g);
        if (v == nullptr) continue;
        const bool l1 = g == kGroupL1CA || g == kGroupL1P;
        // The terms are in metres: code is a time in seconds, so they are divided by c, while
        // phase is in cycles and takes cycles per metre. A value of exactly 0 means no observation
        // and must stay 0. Code gets the offset alone, phase the variation as well.
        if (v->codeTime != 0.0) v->codeTime -= (l1 ? pcoL1 : pcoL2) / kSpeedOfLight;
        if (v->phase != 0.0) v->phase += l1 ? (pcvL1 - pcoL1) * f1 : (pcvL2 - pcoL2) * f2;
    }
}

// The epoch without its empty rows (satellite 0).
void CopyOccupiedRows(const ObsEpoch& in, ObsEpoch& out)
{
    // The whole epoch is copied first for its time and other fields; the occupied rows then move
    // up in their order, and satCount hides what is left behind them.
    out = in;
    int n = 0;
    for (int i = 0; i < in.UsedSatellites(); ++i)
        if (in.sats[i].satellite != 0) out.sats[n++] = in.sats[i];
    out.satCount = n;
}

// The folder a path names its file in; "." for a bare name.
std::string OutputFolder(const std::string& path)
{
    const std::string folder = plat::FolderOf(path);
    return folder.empty() ? "." : folder;
}

// A header change that carries only the marker name, set to the master's number: master 7 gives
// "0007". It goes with each written epoch, so a reader can follow a change of master.
std::unique_ptr<ObsHeader> MarkerChange(int master)
{
    auto change = std::make_unique<ObsHeader>();
    std::snprintf(change->markerName, sizeof change->markerName, "%04d", master);
    change->flags = ObsHeader::kMarker;
    return change;
}

} // namespace

// Derives the ephemeris name from the observation name by putting an E, in the case of the letter
// it replaces, either for a B that starts the extension or for the first letter of the file name.
// "out/site.b01" gives "out/site.e01" and "out/site.dat" gives "out/eite.dat".
std::string VrsEphemerisPath(const std::string& obsPath)
{
    std::string eph = obsPath;
    const std::size_t start = NameStart(obsPath);
    // The dot must lie within the file name; one in a folder name such as "run.b/site" is no
    // extension.
    const std::size_t dot = obsPath.find_last_of('.');
    if (dot != std::string::npos && dot >= start && dot + 1 < obsPath.size() &&
        (obsPath[dot + 1] == 'B' || obsPath[dot + 1] == 'b')) {
        eph[dot + 1] = text::InCaseOf(obsPath[dot + 1], 'E');
    } else if (start < obsPath.size()) {
        eph[start] = text::InCaseOf(obsPath[start], 'E');
    }
    return eph;
}

// Orders by squared distance to the reference point, then by coordinates, so that the result does
// not depend on input order unless positions are equal. Both stations must hold the same reference
// point, as SortBases and NepVrsBaseOrder ensure, or the ordering is not consistent.
bool LessByReferenceDistance(const VrsProcStation& a, const VrsProcStation& b)
{
    auto key = [](const VrsProcStation& s) {
        double sum = 0;
        for (int i = 0; i < 3; ++i) sum += (s.position[i] - s.referencePoint[i]) * (s.position[i] - s.referencePoint[i]);
        return sum;
    };
    const double ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;
    return std::lexicographical_compare(a.position, a.position + 3, b.position, b.position + 3);
}

// Gives the order a run would use for these bases and this station: order[0] is the index of the
// nearest base. order must have room for count entries, and it is left untouched on null or empty
// input.
void NepVrsBaseOrder(const double (*bases)[3], int count, const double vrs[3], int* order)
{
    if (bases == nullptr || vrs == nullptr || order == nullptr || count <= 0) return;
    std::vector<VrsProcStation> stations(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        std::copy(bases[k], bases[k] + 3, stations[k].position);
        std::copy(vrs, vrs + 3, stations[k].referencePoint);
        order[k] = k;
    }
    // Stable like the run's sort, so equal bases keep their given order.
    std::stable_sort(order, order + count,
                     [&stations](int a, int b) { return LessByReferenceDistance(stations[a], stations[b]); });
}

void NepVrsMasterOffsetKm(const double vrs[3], const double master[3], double* distKm, double* dheightKm)
{
    if (vrs == nullptr || master == nullptr || distKm == nullptr || dheightKm == nullptr) return;
    // The distance is the straight line between the two points, not one along the ellipsoid; the
    // height difference is that of the ellipsoidal heights, without sign. Both are turned from
    // metres into kilometres.
    const double d[3] = {vrs[0] - master[0], vrs[1] - master[1], vrs[2] - master[2]};
    *distKm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * 0.001;
    double llhVrs[3], llhMaster[3];
    EcefToGeodeticWgs84(vrs, llhVrs);
    EcefToGeodeticWgs84(master, llhMaster);
    *dheightKm = std::fabs(llhMaster[2] - llhVrs[2]) * 0.001;
}

// Counts the satellite entries of all 1017 messages and how many of them are marked fixed. A false
// return after the file was opened can leave partial counts, so the outputs are to be used only on
// true.
bool NepVrsNetworkFixCount(const char* nfile, long* fixed, long* entries)
{
    if (nfile == nullptr || fixed == nullptr || entries == nullptr) return false;
    *fixed = *entries = 0;
    NetworkMsgFile file;
    if (!file.Open(nfile)) return false;
    for (;;) {
        const std::int16_t next = file.PeekMsgNumber();
        // Zero is the regular end of the file and a negative number a failed read, so only zero
        // gives true.
        if (next <= 0) return next == 0;
        if (next != 1017) {
            if (!file.SkipMsg()) return false;
            continue;
        }
        NetMsg1017 m;
        if (!file.ReadMsg1017(&m)) return false;
        for (int k = 0; k < m.header.satCount; ++k) *fixed += m.sats[k].ambiguityStatus == kNetMsgAmbiguityFixed;
        *entries += m.header.satCount;
    }
}

void VrsWidenWindow(const VrsProcStation& base, GpsTime& start, GpsTime& end)
{
    // An unset start is the earliest of all; an unset end never replaces a set one.
    if (!IsSet(base.start) || (IsSet(start) && start > base.start)) start = base.start;
    if (IsSet(base.end) && (!IsSet(end) || end < base.end)) end = base.end;
}

// Seconds since 1970-01-01 in UTC, without leap seconds; used to tell the receiver numbers of
// different runs apart.
long long VrsClockSeconds()
{
    const UtcDateTime now = CurrentUtc();
    return DaysFromCivil(now.year, now.month, now.day) * 86400LL + now.hour * 3600LL + now.minute * 60LL + now.second;
}

// A problem with the option files does not fail the construction. Its text is kept in
// optionProblem_, and Process refuses to run while that is not empty.
VrsNetworkJob::VrsNetworkJob(const EngineFolders& folders)
    : input_(std::make_unique<ObsInputManager>(2)), iniFolder_(EngineIniFolder(folders.ini))
{
    const std::string vrsIni = plat::JoinPath(iniFolder_, "vrs.ini");
    const std::string fltIni = plat::JoinPath(iniFolder_, "flt.ini");
    core_ = CreateVrsCore(vrsIni.c_str(), fltIni.c_str(), false, AbsoluteWorkFolder(folders.work), &optionProblem_);
    input_->SetElevationMask(0);
}

VrsNetworkJob::~VrsNetworkJob() { DeleteVrsCore(core_); }

// Returns the number of bases after the addition, or -1 for a null path. The setters take a
// zero-based index, so the first base returns 1 and is addressed as 0. Process sorts the list,
// after which these indices may name other bases.
int VrsNetworkJob::AddBase(const char* path, const GpsTime* start, const GpsTime* end)
{
    if (path == nullptr) return -1;
    VrsProcStation& b = bases_.emplace_back();
    b.obsPath = path;
    b.start = TimeOrUnset(start);
    b.end = TimeOrUnset(end);
    return static_cast<int>(bases_.size());
}

void VrsNetworkJob::SetBaseSiteInfo(int index, const SiteInfo* info)
{
    if (VrsProcStation* b = At(bases_, index); b != nullptr && info != nullptr) b->siteInfo = *info;
}

void VrsNetworkJob::SetBaseAntenna(int index, const StationAntennaInfo* antenna, int type)
{
    if (VrsProcStation* b = At(bases_, index); b != nullptr && antenna != nullptr) {
        b->antenna = *antenna;
        b->antennaType = type;
    }
}

void VrsNetworkJob::SetBasePosition(int index, double x, double y, double z, double aux1, double aux2)
{
    if (VrsProcStation* b = At(bases_, index)) {
        b->position[0] = x;
        b->position[1] = y;
        b->position[2] = z;
        b->aux1 = aux1;
        b->aux2 = aux2;
    }
}

// Takes one virtual station only; a second call returns -1. The ephemeris path is derived here and
// so follows the observation path given now.
int VrsNetworkJob::AddVirtualStation(const char* obsPath, const GpsTime* start, const GpsTime* end)
{
    if (obsPath == nullptr || !virtualStations_.empty()) return -1;
    VrsProcStation& v = virtualStations_.emplace_back();
    v.obsPath = obsPath;
    v.ephPath = VrsEphemerisPath(v.obsPath);
    v.start = TimeOrUnset(start);
    v.end = TimeOrUnset(end);
    return static_cast<int>(virtualStations_.size());
}

void VrsNetworkJob::SetVirtualSiteInfo(int index, const SiteInfo* info)
{
    if (VrsProcStation* v = At(virtualStations_, index); v != nullptr && info != nullptr) v->siteInfo = *info;
}

void VrsNetworkJob::SetVirtualAntenna(int index, const StationAntennaInfo* antenna, int type, const char* name)
{
    if (VrsProcStation* v = At(virtualStations_, index); v != nullptr && antenna != nullptr) {
        v->antenna = *antenna;
        v->antennaType = type;
        v->antennaName = name != nullptr ? name : "";
    }
}

void VrsNetworkJob::SetVirtualPosition(int index, double x, double y, double z)
{
    if (VrsProcStation* v = At(virtualStations_, index)) {
        v->position[0] = x;
        v->position[1] = y;
        v->position[2] = z;
    }
}

// Copies the full size of parameterBlock_, so the caller's block must be at least that long. A
// block whose first eight floats are all zero stops the run in CheckBeforeEpochs.
void VrsNetworkJob::SetParameterBlock(const void* block)
{
    if (block != nullptr) std::memcpy(parameterBlock_.data(), block, parameterBlock_.size());
}

void VrsNetworkJob::SetSatelliteAntenna(int satellite, const SatAntennaInfo* antenna, int type)
{
    input_->services.SetSatAntenna(satellite, antenna, type);
}

// Keeps at most 259 characters of the path. Null clears it, and PrepareInput then loads no IONEX
// file.
void VrsNetworkJob::SetProductPath(const char* path, int type)
{
    productPath_ = path != nullptr ? std::string(path).substr(0, 259) : std::string();
    productType_ = type;
}

void VrsNetworkJob::ExcludeSatellite(int satellite, const GpsTime* from, const GpsTime* to)
{
    input_->ExcludeSatellite(satellite, from, to);
}

void VrsNetworkJob::ClearSatelliteExclusions() { input_->ClearSatelliteExclusions(); }

int VrsNetworkJob::GetProgress() { return progress_.Percent(); }

void VrsNetworkJob::SetNotifyWindow(NepProgressCallback notify, void* context) { progress_.SetNotify(notify, context); }

void VrsNetworkJob::Abort() { progress_.Abort(); }

void VrsNetworkJob::SetMasterOutputPath(const char* path) { masterOutputPath_ = path != nullptr ? path : ""; }

void VrsNetworkJob::SetNetworkFilePath(const char* path) { networkFilePath_ = path != nullptr ? path : ""; }

void VrsNetworkJob::LoadServicesFile(const char* path)
{
    if (path != nullptr) input_->services.ReadIonFile(path);
}

// The result replaces the earlier problem text, so a good read here lets Process run even when the
// constructor's files had failed.
void VrsNetworkJob::ReadOptionFiles(const char* vrsIni, const char* fltIni)
{
    if (core_ != nullptr) optionProblem_ = core_->ReadOptionFiles(vrsIni, fltIni);
}

// Puts the base nearest to the virtual station first. The order matters beyond the sort: the
// network messages number the bases by their place in this list.
void VrsNetworkJob::SortBases()
{
    if (bases_.empty()) return;
    double ref[3] = {0, 0, 0};
    const auto& from = virtualStations_.empty() ? bases_ : virtualStations_;
    for (const VrsProcStation& s : from)
        for (int i = 0; i < 3; ++i) ref[i] += s.position[i] / static_cast<double>(from.size());
    // Without a virtual station the reference is the mean of the bases, moved by 1 m on each axis.
    // With a single base the mean would be the base itself, at distance zero.
    if (virtualStations_.empty())
        for (double& r : ref) r += 1.0;
    for (VrsProcStation& b : bases_) std::copy(ref, ref + 3, b.referencePoint);
    std::stable_sort(bases_.begin(), bases_.end(), LessByReferenceDistance);
}

// Runs the job from start to end and returns a result code. The two early returns come before
// anything is registered and need no cleanup; every later path goes through EndRun, so the job can
// be processed again.
int VrsNetworkJob::Process()
{
    progress_.Clear();
    progress_.ForgetSent();
    if (core_ == nullptr || !input_) return kCoreMissing;
    // Settings nobody gave are no ground for a run.
    if (!optionProblem_.empty()) return kOptionFile;
    // A fixed seed gives every run the same random sequence, so repeated runs over the same input
    // draw the same numbers.
    core_->filt.rng.Seed(1);
    created_.clear();
    // Sorting must come before registration, because bases_[0] starts the time window and later
    // steps use positions in the sorted list.
    SortBases();
    GpsTime windowStart, windowEnd;
    if (!bases_.empty()) {
        windowStart = bases_[0].start;
        windowEnd = bases_[0].end;
    }
    const int takingPart = RegisterBases(windowStart, windowEnd);
    RegisterVirtualStations();
    int code = CheckBeforeEpochs(takingPart);
    if (code == kSuccess) {
        // A base without an epoch at some time is a gap of that base alone:
        // the network epoch goes on with the bases that have one.
        input_->SetMinReceiversPerEpoch(1);
        PrepareInput(windowStart, windowEnd);
        code = RunPasses();
    }
    EndRun();
    return code;
}

// The master and network files count only when both paths are given, the same condition
// WriteNetworkOutputs uses.
std::vector<std::string> VrsNetworkJob::OutputPaths() const
{
    std::vector<std::string> paths;
    for (const VrsProcStation& v : virtualStations_) {
        paths.push_back(v.obsPath);
        paths.push_back(v.ephPath);
    }
    if (!masterOutputPath_.empty() && !networkFilePath_.empty()) {
        paths.push_back(masterOutputPath_);
        paths.push_back(networkFilePath_);
    }
    return paths;
}

// The ephemeris files need the first and last epoch times, which are known only after the first
// pass, and the second pass starts them afresh. Any failure removes the outputs before its code is
// returned.
int VrsNetworkJob::RunPasses()
{
    PassTimes times;
    int code = RunPass(1, times);
    if (code == kSuccess && WriteEphemerisFiles(times) != 0) code = kEphemerisFileFailed;
    if (code == kSuccess) code = RunPass(2, times);
    if (code != kSuccess) return DiscardOutputs(code);
    core_->SetPass(0, false);
    // An abort ends the epoch loop with kSuccess, so it is recognised here. A run aborted in its
    // first pass may already have written the ephemeris file, which is then removed again.
    if (progress_.Aborted()) return DiscardOutputs(kAborted);
    ReleaseOutputs();
    return kSuccess;
}

// Registers the bases that can take part, widens the time window by each of them and returns their
// number. A base whose file or coordinates are refused is passed over without an error.
int VrsNetworkJob::RegisterBases(GpsTime& windowStart, GpsTime& windowEnd)
{
    int takingPart = 0;
    for (VrsProcStation& b : bases_) {
        b.receiverIndex = -1;
        if (!TakesPart(b)) continue;
        const int r = input_->AddReceiverFile(b.obsPath.c_str(), true);
        if (r < 0) continue;
        const int set = core_->SetBaseCoord(r, Xyz{b.position[0], b.position[1], b.position[2]}, 1, input_->services);
        if (set != 0 && set != 1) continue;
        // Set only once the core has accepted the coordinates. A negative index keeps the base out
        // of the passes and messages, even though its file may already be open in the input.
        b.receiverIndex = r;
        ++takingPart;
        input_->services.SetStationAntenna(r, &b.antenna, b.antennaType);
        core_->SetSiteInfo(r, b.siteInfo, input_->services);
        VrsWidenWindow(b, windowStart, windowEnd);
    }
    return takingPart;
}

void VrsNetworkJob::RegisterVirtualStations()
{
    const int first = static_cast<int>(bases_.size());
    for (std::size_t j = 0; j < virtualStations_.size(); ++j) {
        VrsProcStation& v = virtualStations_[j];
        // Virtual stations take the antenna slots after the bases: with 5 bases the first one is
        // station 5. WriteVirtualEpoch computes the same number and must stay in step with this.
        const int s = first + static_cast<int>(j);
        input_->services.SetStationAntenna(s, &v.antenna, v.antennaType);
        input_->services.SetStationPosition(s, v.position[0], v.position[1], v.position[2]);
        if (!HasUsablePosition(v.position)) {
            // Both times count as set and the start lies after the end, so no epoch falls into the
            // window and the station gets no observations.
            v.start = GpsTime(0, 1.0);
            v.end = GpsTime(0, 0.0);
        }
    }
}

// The first check that fails decides the code, so their order shows to the caller. An existing
// observation file is refused rather than overwritten.
int VrsNetworkJob::CheckBeforeEpochs(int takingPart)
{
    if (virtualStations_.empty()) return kNoVirtualStation;
    if (std::none_of(virtualStations_.begin(), virtualStations_.end(),
                     [](const VrsProcStation& v) { return HasUsablePosition(v.position); }))
        return kNoValidPosition;
    for (const VrsProcStation& v : virtualStations_)
        if (plat::FileExists(v.obsPath)) return kOutputExists;
    // An output folder that is not there would be found only after the
    // whole first pass, as an ephemeris file that could not be written.
    for (const std::string& path : OutputPaths())
        if (!plat::IsDirectory(OutputFolder(path))) return kHeaderWriteFailed;
    float values[8];
    std::memcpy(values, parameterBlock_.data(), sizeof values);
    if (std::all_of(values, values + 8, [](float f) { return f == 0.0f; })) return kParameterBlockZero;
    if (takingPart == 0) return kNoBaseTakesPart;
    if (!input_->services.HasIonUtc()) return kNoIonUtc;
    return kSuccess;
}

// Sets the input window before the first pass; a side nobody set stays open.
void VrsNetworkJob::PrepareInput(const GpsTime& windowStart, const GpsTime& windowEnd)
{
    if (IsSet(windowStart)) input_->SetStartTime(windowStart);
    if (IsSet(windowEnd)) input_->SetEndTime(windowEnd);
    input_->LoadPreciseProducts(productPath_.c_str(), productType_);
    if (!productPath_.empty()) input_->LoadIonexFile(productPath_.c_str());
}

// Reads the input once from its start, with the core reset so that no filter state is carried over
// by that route. Each epoch goes first to the core base by base, then ProcessEpoch works on all of
// them together, and only then can the second pass ask for results.
int VrsNetworkJob::RunPass(int pass, PassTimes& times)
{
    input_->StartForward();
    core_->Reset(255);
    core_->SetPass(pass, true);
    times = PassTimes();
    while (input_->epochAvailable && !progress_.Aborted()) {
        const GpsTime t = input_->currentTime;
        if (!IsSet(times.first)) times.first = t;
        times.last = t;
        // epoch_ is one buffer shared by all bases and later by the writers, so each epoch must be
        // handed to the core before the next one is fetched.
        for (const VrsProcStation& b : bases_)
            if (b.receiverIndex >= 0 && input_->GetReceiverEpoch(b.receiverIndex, &epoch_, 0))
                core_->NewBaseEpoch(b.receiverIndex, epoch_, &input_->ephemeris, input_->services);
        core_->ProcessEpoch(&input_->ephemeris, input_->services);
        if (pass == 2) {
            int code = WriteVirtualEpochs(t);
            if (code == kSuccess) code = WriteNetworkOutputs();
            if (code != kSuccess) return code;
        }
        // Each pass reports as one of two parts, the first as part 0, so that the total does not
        // start again with the second pass.
        progress_.Report(input_->GetProgressPercent(), pass - 1, 2);
        input_->NextEpochForward();
    }
    return kSuccess;
}

// An epoch outside the station's window, or one for which the core gives no result or no occupied
// row, is left out of the file and is no error. Both window limits are inclusive, and an unset one
// is open.
int VrsNetworkJob::WriteVirtualEpochs(const GpsTime& t)
{
    for (std::size_t j = 0; j < virtualStations_.size(); ++j) {
        const VrsProcStation& v = virtualStations_[j];
        if ((IsSet(v.start) && t < v.start) || (IsSet(v.end) && t > v.end) || core_->IsPositionModelled()) continue;
        char switches[kCorrectionSwitchCount + 1] = {};
        core_->GetCorrectionOptions(switches);
        int master = -1;
        const ObsEpoch* e =
            core_->ComputeVrsEpoch(t, v.position, kMeteo, &input_->ephemeris, input_->services, &master, switches);
        if (e == nullptr) continue;
        CopyOccupiedRows(*e, epoch_);
        if (epoch_.satCount <= 0) continue;
        const int code = WriteVirtualEpoch(static_cast<int>(j), epoch_, master);
        if (code != kSuccess) return code;
    }
    return kSuccess;
}

// Creates the file set and records what it made for DiscardOutputs; returns null on failure. The D
// name comes from the set itself and may be missing.
std::unique_ptr<FormatFile> VrsNetworkJob::MakeWriter(const std::string& path, ObsHeader& header)
{
    auto set = std::unique_ptr<TavFileSet>(new (std::nothrow) TavFileSet());
    if (!set) return nullptr;
    set->SetFileName(NEP_FILE_B, path.c_str());
    const std::string d = set->GetFileName(NEP_FILE_D) != nullptr ? set->GetFileName(NEP_FILE_D) : "";
    const bool dBefore = !d.empty() && plat::FileExists(d);
    if (!set->Create(&header)) return nullptr;
    created_.push_back(path);
    // A D file that was there before the run is not recorded, so a discarded run leaves it in
    // place.
    if (!d.empty() && !dBefore && plat::FileExists(d)) created_.push_back(d);
    return set;
}

int VrsNetworkJob::WriteVirtualEpoch(int j, ObsEpoch& epoch, int master)
{
    VrsProcStation& v = virtualStations_[j];
    const int s = static_cast<int>(bases_.size()) + j;
    // The writer is made with the first epoch, whose time goes into the header. A station that
    // never gets an epoch therefore leaves no observation file.
    if (!v.writer) {
        auto header = std::make_unique<ObsHeader>();
        header->firstEpochWeek = epoch.time.GetWeek();
        header->firstEpochSeconds = epoch.time.GetSecOfWeek();
        CopyText(header->markerName, "___1", sizeof header->markerName);
        CopyText(header->receiverType, "TETHER_VBS", sizeof header->receiverType);
        CopyText(header->receiverVersion, "1", sizeof header->receiverVersion);
        char number[64];
        std::snprintf(number, sizeof number, "TAV_VBS%d%lld", j, VrsClockSeconds());
        // Cuts the number to 20 characters. Station 0 with a ten-digit clock value has 7 + 1 + 10
        // = 18 and is kept whole.
        number[20] = '\0';
        CopyText(header->receiverNumber, number, sizeof header->receiverNumber);
        CopyText(header->antennaType, v.antennaName.c_str(), sizeof header->antennaType);
        header->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kReceiver | ObsHeader::kAntennaId;
        v.writer = MakeWriter(v.obsPath, *header);
        if (!v.writer) return kHeaderWriteFailed;
    }
    // The header names the virtual station's antenna, so its terms must be in the observations
    // before they are written.
    for (int i = 0; i < epoch.UsedSatellites(); ++i)
        ApplyAntennaTerms(epoch.sats[i], s, core_->gloChannels, input_->services);
    return v.writer->WriteEpoch(&epoch, MarkerChange(master).get()) ? kSuccess : kHeaderWriteFailed;
}

// Writes the master's epoch and the network messages belonging to it. An epoch without a master is
// skipped in both files, which keeps them together.
int VrsNetworkJob::WriteNetworkOutputs()
{
    if (masterOutputPath_.empty() || networkFilePath_.empty()) return kSuccess;
    int master = -1;
    ObsEpoch* masterEpoch = core_->GetMasterEpoch(&master);
    if (masterEpoch == nullptr) return kSuccess;
    if (!masterWriter_) {
        auto header = std::make_unique<ObsHeader>();
        header->firstEpochWeek = masterEpoch->time.GetWeek();
        header->firstEpochSeconds = masterEpoch->time.GetSecOfWeek();
        CopyText(header->markerName, "___1", sizeof header->markerName);
        CopyText(header->receiverType, "TETHER_MST", sizeof header->receiverType);
        CopyText(header->receiverVersion, "1", sizeof header->receiverVersion);
        header->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kReceiver;
        masterWriter_ = MakeWriter(masterOutputPath_, *header);
        if (!masterWriter_) return kHeaderWriteFailed;
    }
    CopyOccupiedRows(*masterEpoch, epoch_);
    if (!masterWriter_->WriteEpoch(&epoch_, MarkerChange(master).get())) return kHeaderWriteFailed;
    return WriteNetworkMessages(master, *masterEpoch);
}

int VrsNetworkJob::WriteNetworkMessages(int master, const ObsEpoch& masterEpoch)
{
    if (!networkFile_) {
        const bool before = plat::FileExists(networkFilePath_);
        networkFile_ = std::make_unique<NetworkMsgFile>();
        const bool made = networkFile_->Create(networkFilePath_.c_str());
        // Recorded before the result is checked, so a file left by a failed Create is removed too,
        // while one that existed before is not.
        if (!before && plat::FileExists(networkFilePath_)) created_.push_back(networkFilePath_);
        if (!made) return kHeaderWriteFailed;
    }
    const int count = static_cast<int>(bases_.size());
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        NetMsg1014 m;
        const VrsProcStation& b = bases_[i];
        if (b.receiverIndex < 0 || !core_->GetBaseOffset(b.receiverIndex, &m.dX, &m.dY, &m.dZ)) continue;
        m.masterId = static_cast<std::int16_t>(master);
        // The id follows the base's place in the sorted list, not its receiver index: the nearest
        // base is 1000. The 1017 messages below use the same rule, which lets a reader match the
        // two.
        m.auxId = static_cast<std::int16_t>(1000 + i);
        m.auxCount = static_cast<std::uint8_t>(count);
        // The write stands before ok in the expression, so after one failure the remaining
        // messages are still attempted.
        ok = networkFile_->WriteMsg1014(&m) && ok;
    }
    for (int i = 0; i < count; ++i) {
        const VrsProcStation& b = bases_[i];
        if (b.receiverIndex < 0) continue;
        NetMsg1017 m;
        m.header.masterId = static_cast<std::int16_t>(master);
        m.header.auxId = static_cast<std::int16_t>(1000 + i);
        m.header.tow = static_cast<float>(masterEpoch.time.GetSecOfWeek());
        m.header.multipleMessage = i != count - 1 ? 1 : 0;
        // A base without differences still gets its message, with no satellites in it, so each
        // registered base appears in every epoch written.
        if (!core_->GetCorrectionDifferences(b.receiverIndex, &m.header.satCount, m.sats)) m.header.satCount = 0;
        ok = networkFile_->WriteMsg1017(&m) && ok;
    }
    return ok ? kSuccess : kHeaderWriteFailed;
}

// Writes one ephemeris file per virtual station, limited to the part of its window that the first
// pass covered: a window of 10:00 to 14:00 with epochs from 11:00 to 15:00 gives 11:00 to 14:00.
// Returns 0 or the first nonzero result.
int VrsNetworkJob::WriteEphemerisFiles(const PassTimes& times)
{
    for (const VrsProcStation& v : virtualStations_) {
        const GpsTime from = !IsSet(v.start) || v.start < times.first ? times.first : v.start;
        const GpsTime to = !IsSet(v.end) || v.end > times.last ? times.last : v.end;
        const bool before = plat::FileExists(v.ephPath);
        const int result = input_->ephemeris.WriteEphemerisFile(v.ephPath.c_str(), from, to, true, true, true);
        // Recorded even when the write failed, so that a partial file is removed as well.
        if (!before && plat::FileExists(v.ephPath)) created_.push_back(v.ephPath);
        if (result != 0) return result;
    }
    return 0;
}

// Closes each open output and drops its writer. A second call finds nothing to do, which lets
// EndRun call it after RunPasses already has.
void VrsNetworkJob::ReleaseOutputs()
{
    for (VrsProcStation& v : virtualStations_)
        if (v.writer) {
            v.writer->Close();
            v.writer.reset();
        }
    if (masterWriter_) {
        masterWriter_->Close();
        masterWriter_.reset();
    }
    if (networkFile_) {
        networkFile_->Close();
        networkFile_.reset();
    }
}

int VrsNetworkJob::DiscardOutputs(int code)
{
    // The files are closed before they are removed, since an open file cannot be deleted on every
    // platform.
    ReleaseOutputs();
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) plat::RemoveFile(*it);
    created_.clear();
    core_->SetPass(0, false);
    return code;
}

// Brings the job back to a state in which Process can start again; the bases, the station and the
// settings stay.
void VrsNetworkJob::EndRun()
{
    ReleaseOutputs();
    // Only the list is dropped: the files of a successful run stay, and those of a failed one are
    // already gone.
    created_.clear();
    for (VrsProcStation& b : bases_) {
        // The core must let go of the base while its receiver index is still known.
        if (b.receiverIndex >= 0) core_->RemoveBase(b.receiverIndex);
        b.receiverIndex = -1;
    }
    input_->CloseAll();
    input_->ResetTimes();
}
