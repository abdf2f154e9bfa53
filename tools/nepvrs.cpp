// nepvrs: runs the VRS network job on reference stations of known position
// for one virtual station, driving it as any host program does (factory,
// setters, a run thread, progress notifications, delete), then reads the
// virtual B-file back and prints one line per epoch.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "host_cli.h"
#include "host_inputs.h"
#include "nep/format_file.h"
#include "nep/nep.h"
#include "nep/vrs_processor.h"
#include "nepvrs_text.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "nepvrs";
// As many bases as the job's network takes.
constexpr std::size_t kMaxBases = 16;

int UsageError(const std::string& message) { return HostUsageError(kName, NepvrsUsage(), message); }

struct Station {
    std::string path;
    double xyz[3] = {0, 0, 0};
};

struct Options : HostOptions {
    bool vrsGiven = false;
    Station vrs;
    std::vector<Station> bases;
    std::string master, nfile;
    bool force = false;      // a virtual station beyond the network
    bool forceBase = false;  // a base position away from its data's own
};

// Three numbers of argv from *i + 1 on, for `option`; empty, or the message.
std::string ReadXyz(const std::string& option, char** argv, int at, double xyz[3])
{
    for (int k = 0; k < 3; ++k) {
        const std::string text = argv[at + k];
        if (!HostReadNumber(text, &xyz[k]))
            return option + " needs X Y Z in ECEF metres: '" + text + "' is no number";
    }
    return "";
}

// --vrs X Y Z BFILE or --base BFILE X Y Z; 0 or the usage error's status.
int ReadStation(const std::string& a, int argc, char** argv, int* i, Station* s)
{
    const bool vrs = a == "--vrs";
    const char* form = vrs ? "--vrs needs X Y Z BFILE" : "--base needs BFILE X Y Z";
    if (*i + 4 >= argc) return UsageError(form);
    const int first = *i + 1;
    s->path = argv[vrs ? first + 3 : first];
    if (s->path.empty()) return UsageError(std::string(form) + ": the B-file is empty");
    if (const std::string problem = ReadXyz(a, argv, vrs ? first : first + 1, s->xyz); !problem.empty())
        return UsageError(problem);
    *i += 4;
    return 0;
}

int ReadPath(const std::string& a, int argc, char** argv, int* i, std::string* out)
{
    if (*i + 1 >= argc || argv[*i + 1][0] == '\0') return UsageError(a + " needs a file");
    *out = argv[++*i];
    return 0;
}

// Options every host takes that the job has no use for.
bool NotForTheJob(const std::string& a) { return a == "--mask" || a == "--kinematic"; }

// ---- the raw sets' companion files ----

// The name the raw set gives a companion of a B-file (type NEP_FILE_*).
std::string CompanionOf(const std::string& bFile, int type)
{
    std::string name;
    void* object = NepCreateObject(NEP_RAW_FILE_SET);
    if (FormatFile* file = AsFormatFile(object); file != nullptr) {
        file->SetFileName(NEP_FILE_B, bFile.c_str());
        const char* n = file->GetFileName(type);
        if (n != nullptr && bFile != n) name = n;
    }
    NepDeleteObject(NEP_RAW_FILE_SET, object);
    return name;
}

bool IsFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

std::string Quoted(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "'" : ", '") + n + "'";
    return text;
}

// The files a run may write, each with the option that names it, in the
// order they are reported.
std::vector<std::pair<std::string, const char*>> NamedOutputs(const Options& o)
{
    std::vector<std::pair<std::string, const char*>> files = {{o.vrs.path, "--vrs"},
                                                               {CompanionOf(o.vrs.path, NEP_FILE_D), "--vrs"},
                                                               {CompanionOf(o.vrs.path, NEP_FILE_E), "--vrs"}};
    if (!o.master.empty()) {
        files.emplace_back(o.master, "--master");
        files.emplace_back(CompanionOf(o.master, NEP_FILE_D), "--master");
        files.emplace_back(o.nfile, "--nfile");
    }
    std::erase_if(files, [](const auto& f) { return f.first.empty(); });
    return files;
}

std::vector<std::string> OutputFiles(const Options& o)
{
    std::vector<std::string> files;
    for (const auto& f : NamedOutputs(o)) files.push_back(f.first);
    return files;
}

// One file written twice would hold neither output; names are compared as
// absolute paths, since none of them may exist yet.
int CheckOutputNames(const Options& o)
{
    const auto outputs = NamedOutputs(o);
    std::error_code ec;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const fs::path a = fs::weakly_canonical(fs::absolute(outputs[k].first, ec), ec);
        for (std::size_t j = 0; j < k; ++j) {
            if (a == fs::weakly_canonical(fs::absolute(outputs[j].first, ec), ec))
                return UsageError("'" + outputs[k].first + "' (of " + outputs[k].second + ") and '" +
                                  outputs[j].first + "' (of " + outputs[j].second +
                                  ") name the same file: each output needs a name of its own");
        }
    }
    return 0;
}

int CheckStations(const Options& o)
{
    if (!o.vrsGiven) return UsageError("--vrs X Y Z BFILE is needed: the virtual station");
    if (o.bases.empty()) return UsageError("--base BFILE X Y Z is needed at least once");
    if (o.bases.size() > kMaxBases)
        return UsageError("at most " + std::to_string(kMaxBases) + " bases are taken, not " +
                          std::to_string(o.bases.size()));
    if (o.master.empty() != o.nfile.empty())
        return UsageError("--master and --nfile go together: the job writes network messages only with a master set");
    for (std::size_t k = 0; k < o.bases.size(); ++k) {
        const std::string& path = o.bases[k].path;
        std::error_code ec;
        // A FIFO or a device is no base file: it would block the read or never end.
        if (const std::string problem = HostInputFileProblem(path); !problem.empty())
            return UsageError("the base file '" + path + "' cannot be read: " + problem);
        if (!fs::is_regular_file(path, ec)) return UsageError("the base file '" + path + "' does not exist");
        for (std::size_t j = 0; j < k; ++j) {
            if (fs::equivalent(o.bases[j].path, path, ec))
                return UsageError("the bases '" + o.bases[j].path + "' and '" + path +
                                  "' are the same file: each base needs data of its own");
        }
    }
    if (const int status = CheckOutputNames(o); status != 0) return status;
    return CheckHostWindow(kName, NepvrsUsage(), o);
}

// Parses argv into o; 0, or the exit status of a usage error (or of --help).
int Parse(int argc, char** argv, Options* o, bool* help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (NotForTheJob(a)) return UsageError("unknown option '" + a + "'");
        const HostOptionRead common = ReadHostOption(kName, NepvrsUsage(), argc, argv, &i, o);
        if (common == HostOptionRead::kUsageError) return 2;
        if (common == HostOptionRead::kHelp) {
            *help = true;
            return 0;
        }
        int status = 0;
        if (common == HostOptionRead::kTaken) {
            continue;
        } else if (a == "--vrs") {
            if (o->vrsGiven) return UsageError("--vrs is taken once: one virtual station per run");
            status = ReadStation(a, argc, argv, &i, &o->vrs);
            o->vrsGiven = true;
        } else if (a == "--base") {
            o->bases.emplace_back();
            status = ReadStation(a, argc, argv, &i, &o->bases.back());
        } else if (a == "--master" || a == "--nfile") {
            std::string* path = a == "--master" ? &o->master : &o->nfile;
            if (!path->empty()) return UsageError(a + " is taken once");
            status = ReadPath(a, argc, argv, &i, path);
        } else if (a == "--force") {
            o->force = true;
        } else if (a == "--force-base") {
            o->forceBase = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            return UsageError("'" + a + "' belongs to no option");
        }
        if (status != 0) return status;
    }
    return CheckStations(*o);
}

// ---- before the run ----

int Refuse(const std::string& message) { return HostRefuse(kName, message); }

// The job's own test of a position near the earth: X² + Y² + Z² at least
// 6378136²/2 m²; a base that fails it is left out without a word.
bool NearTheEarth(const double xyz[3]) { return xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2] >= 20340309417248.0; }

// No point of the earth's surface lies farther from its centre, m.
constexpr double kHighestBaseRadius = 6400000.0;

std::string BaseName(const Station& b) { return "the position of base '" + b.path + "'"; }

double Distance(const double a[3], const double b[3]) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// Distance (m) of the virtual station from its nearest base.
double NearestBase(const Options& o)
{
    double nearest = -1.0;
    for (const Station& b : o.bases) {
        const double d = Distance(b.xyz, o.vrs.xyz);
        if (nearest < 0.0 || d < nearest) nearest = d;
    }
    return nearest;
}

int CheckBaseAgainstData(const Options& o, const Station& b, const RawSetSurvey& s)
{
    double own[3];
    if (!MedianPosition(s.positions, own)) {
        HostWarn(kName, BaseName(b) + " could not be checked: the base file holds no position of its own");
        return 0;
    }
    const double scatter = PositionScatter(s.positions, own);
    const double tolerance = HostBaseTolerance(scatter);
    const double d = Distance(b.xyz, own);
    if (d <= tolerance) return 0;
    const std::string text = BaseName(b) + " " + HostXyzText(b.xyz) + " (from --base) lies " + HostFixed(d, 1) +
                             " m from the base data's own position " + HostXyzText(own) + " (median of " +
                             std::to_string(s.positions.size()) + " epochs, which lie " + HostFixed(scatter, 1) +
                             " m from it as a rule; allowed: " + HostFixed(tolerance, 1) + " m)";
    if (!o.forceBase) return Refuse(text + "; give the right position, or --force-base to run anyway");
    HostWarn(kName, text + "; running anyway (--force-base)");
    return 0;
}

// Bases closer than this stand at one place: between them no correction
// can be formed, and the network they seem to make is one receiver.
constexpr double kColocatedBases = 5.0;  // m

// Bases the job would drop, whose data lie elsewhere, or that stand at one
// place; 0 or 1.
int CheckBasePositions(const Options& o, const std::vector<RawSetSurvey>& surveys)
{
    for (std::size_t k = 0; k < o.bases.size(); ++k) {
        const Station& b = o.bases[k];
        if (!NearTheEarth(b.xyz))
            return Refuse(BaseName(b) + " " + HostXyzText(b.xyz) +
                          " is not near the earth's surface (radius below 4510023.2 m): the job would leave the "
                          "base out");
        // Above every mountain: --force would otherwise hand the job a base at 1e308 m.
        if (!(std::hypot(b.xyz[0], b.xyz[1], b.xyz[2]) <= kHighestBaseRadius))
            return Refuse(BaseName(b) + " is not on the earth's surface: a base lies within " +
                          HostFixed(kHighestBaseRadius * 0.001, 0) + " km of its centre");
    }
    for (std::size_t k = 0; k < o.bases.size(); ++k)
        for (std::size_t j = 0; j < k; ++j) {
            const double d = Distance(o.bases[j].xyz, o.bases[k].xyz);
            if (d < kColocatedBases)
                return Refuse("the bases '" + o.bases[j].path + "' and '" + o.bases[k].path + "' stand " +
                              HostFixed(d, 2) + " m apart, at one place: bases that close form no network; give " +
                              "bases of their own places");
        }
    for (std::size_t k = 0; k < o.bases.size(); ++k)
        if (CheckBaseAgainstData(o, o.bases[k], surveys[k]) != 0) return 1;
    return 0;
}

// A virtual station beyond what a network's corrections reach, or off the
// earth's surface, is the master's data moved to a place no receiver could
// stand; the job would write it without a word.
int CheckVirtualPosition(const Options& o)
{
    if (!NearTheEarth(o.vrs.xyz)) return 0;  // the job's own code 3 says so
    const double h = NepvrsEllipsoidalHeight(o.vrs.xyz);
    if (h < kNepvrsLowestHeight || h > kNepvrsHighestHeight)
        return Refuse("the virtual position " + HostXyzText(o.vrs.xyz) + " lies " + HostFixed(h, 1) +
                      " m above the WGS 84 ellipsoid, outside " + HostFixed(kNepvrsLowestHeight, 0) + " to " +
                      HostFixed(kNepvrsHighestHeight, 0) + " m: it is not on the earth's surface");
    const double nearest = NearestBase(o);
    if (nearest <= kNepvrsFarthestBase) return 0;
    const std::string text = "the virtual position " + HostXyzText(o.vrs.xyz) + " lies " +
                             HostFixed(nearest * 0.001, 1) + " km from the nearest base, beyond " +
                             HostFixed(kNepvrsFarthestBase * 0.001, 0) +
                             " km: no network correction reaches that far";
    if (!o.force) return Refuse(text + "; give a position inside the network, or --force to run anyway");
    HostWarn(kName, text + "; running anyway (--force): the job applies its corrections there all the same, and "
                           "the summary counts the epochs that took them");
    return 0;
}

// A base whose data end before the others' leaves the network there: the
// virtual station goes on from the bases left, which the user should know.
void WarnBasesEndingEarly(const Options& o, const std::vector<RawSetSurvey>& surveys)
{
    GpsTime last = surveys.front().epochs.back();
    for (const RawSetSurvey& s : surveys)
        if (last < s.epochs.back()) last = s.epochs.back();
    for (std::size_t k = 0; k < surveys.size(); ++k) {
        const GpsTime& end = surveys[k].epochs.back();
        if (!(end < last) || !InHostWindow(o, end) || !InHostWindow(o, last)) continue;
        HostWarn(kName, "the base file '" + o.bases[k].path + "' ends at " + HostGpsTimeText(end) +
                            ", before the other bases' data (up to " + HostGpsTimeText(last) +
                            "): after it the virtual station comes from the bases left");
    }
}

// Bases that share no time form no network.  Within the time they share, a
// base without an epoch is a gap of that base alone: the job goes on with
// the others.
int CheckTimes(const Options& o, const std::vector<RawSetSurvey>& surveys)
{
    std::vector<const std::vector<GpsTime>*> sets;
    for (const RawSetSurvey& s : surveys) sets.push_back(&s.epochs);
    GpsTime from, to;
    if (!HostCommonSpan(sets, &from, &to)) {
        std::string spans;
        for (std::size_t k = 0; k < surveys.size(); ++k)
            spans += (k == 0 ? "" : ", ") + std::string("'") + o.bases[k].path + "' spans " +
                     HostSpanText(surveys[k].epochs);
        return Refuse("the base files share no time: " + spans);
    }
    const auto inWindow = [&](const GpsTime& t) { return !(t < from) && !(to < t) && InHostWindow(o, t); };
    for (const RawSetSurvey& s : surveys) {
        if (std::none_of(s.epochs.begin(), s.epochs.end(), inWindow))
            return Refuse("no epoch of every base lies in the time window " + HostWindowText(o) +
                          "; the data of all bases span " + HostGpsTimeText(from) + " to " + HostGpsTimeText(to));
    }
    WarnBasesEndingEarly(o, surveys);
    return 0;
}

// Every output is checked before the job reads an epoch: the job itself
// tests only the virtual B-file, and finds the others in its way only after
// a whole pass.
int CheckOutputsFree(const Options& o)
{
    for (const auto& [path, option] : NamedOutputs(o)) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec)))
            return Refuse("the output file '" + path + "' (of " + option +
                          ") exists: outputs are never overwritten; remove it or name another");
        const fs::path folder = fs::path(path).parent_path();
        if (!folder.empty() && !fs::is_directory(folder, ec))
            return Refuse("the folder '" + folder.string() + "' of the output file '" + path + "' (of " + option +
                          ") does not exist: create it or name another");
    }
    return 0;
}

// The job writes the virtual station's ephemeris file from the bases'.
int CheckNavigation(const std::vector<RawSetSurvey>& surveys)
{
    std::vector<std::string> looked;
    for (const RawSetSurvey& s : surveys) {
        if (s.hasNav) return 0;
        if (!s.eFile.empty()) looked.push_back(s.eFile);
    }
    return Refuse("no navigation data: none of the bases' raw sets has an E-file with ephemerides (looked for " +
                  Quoted(looked) + ")");
}

// 0 when the run may go on, else 1 after saying why.
int CheckInputs(const Options& o)
{
    std::vector<RawSetSurvey> surveys;
    for (const Station& b : o.bases) {
        surveys.push_back(SurveyRawSet(b.path));
        if (CheckRawSetRead(kName, "base", b.path, surveys.back()) != 0) return 1;
    }
    if (CheckOutputsFree(o) != 0 || CheckBasePositions(o, surveys) != 0 || CheckVirtualPosition(o) != 0 ||
        CheckNavigation(surveys) != 0 || CheckTimes(o, surveys) != 0)
        return 1;
    if (o.bases.size() == 1)
        HostWarn(kName, "one base only: no network correction is possible; the virtual station will be the base's "
                        "data moved to the virtual position");
    return 0;
}

// The job loads the ION file beside each base's B-file itself (with the
// base's raw set); the tool only names them when none is there.
std::vector<std::string> IonFilesLookedFor(const Options& o)
{
    std::vector<std::string> names;
    for (const Station& b : o.bases) {
        if (std::string ion = CompanionOf(b.path, NEP_FILE_ION); !ion.empty()) names.push_back(ion);
    }
    return names;
}

// ---- the run ----

// The job refuses a block whose first eight floats are all 0 and reads
// nothing else of it, so eight floats of 1 only let the run go ahead.
void SetParameterBlock(VrsProcessor& job)
{
    unsigned char block[74] = {};
    const float one = 1.0f;
    for (int k = 0; k < 8; ++k) std::memcpy(block + k * sizeof one, &one, sizeof one);
    job.SetParameterBlock(block);
}

// Where the job writes its master set and network messages: the user's
// files, or scratch files in the work folder, read for the summary's count
// of fixed network ambiguities and removed after.
struct NetworkFiles {
    std::string master, nfile;
    bool scratch = false;
};

NetworkFiles NetworkFilesOf(const Options& o)
{
    if (!o.master.empty()) return {o.master, o.nfile, false};
    const fs::path folder = o.workDir.empty() ? fs::path(".") : fs::path(o.workDir);
    const std::string stem = "nepvrs" + std::to_string(::getpid());
    NetworkFiles f{(folder / ("B" + stem + ".msn")).string(), (folder / (stem + ".nfl")).string(), true};
    // Never over a file that is there: then no count.
    for (const std::string& path : {f.master, CompanionOf(f.master, NEP_FILE_D), f.nfile}) {
        if (IsFile(path)) return {};
    }
    return f;
}

void RemoveScratch(const NetworkFiles& net)
{
    if (!net.scratch) return;
    std::error_code ignored;
    for (const std::string& path : {CompanionOf(net.master, NEP_FILE_D), net.master, net.nfile})
        if (!path.empty()) fs::remove(path, ignored);
}

void Configure(VrsProcessor& job, const Options& o, const NetworkFiles& net)
{
    const GpsTime start(o.startWeek, o.startTow), end(o.endWeek, o.endTow);
    const GpsTime* from = o.startGiven ? &start : nullptr;
    const GpsTime* to = o.endGiven ? &end : nullptr;
    const SiteInfo site{};  // antenna height 0: the positions are the antenna reference points
    for (const Station& b : o.bases) {
        const int index = job.AddBase(b.path.c_str(), from, to) - 1;
        job.SetBaseSiteInfo(index, &site);
        job.SetBasePosition(index, b.xyz[0], b.xyz[1], b.xyz[2], 0.0, 0.0);
    }
    job.AddVirtualStation(o.vrs.path.c_str(), from, to);
    job.SetVirtualSiteInfo(0, &site);
    job.SetVirtualPosition(0, o.vrs.xyz[0], o.vrs.xyz[1], o.vrs.xyz[2]);
    SetParameterBlock(job);
    if (!net.master.empty()) {
        job.SetMasterOutputPath(net.master.c_str());
        job.SetNetworkFilePath(net.nfile.c_str());
    }
}

// The run's outputs that were not there before it go with a failed run.
void RemoveNewOutputs(const Options& o, const std::vector<std::string>& existedBefore)
{
    for (const std::string& f : OutputFiles(o)) {
        if (std::find(existedBefore.begin(), existedBefore.end(), f) != existedBefore.end()) continue;
        std::error_code ignored;
        fs::remove(f, ignored);
    }
}

// What the failed run concerns, after the code's own meaning.
std::string FailureDetail(const Options& o, int code, const std::string& optionProblem)
{
    switch (code) {
    case 3: return "; the virtual position is " + HostXyzText(o.vrs.xyz);
    case 4: return ": '" + o.vrs.path + "'";
    case 5: return "; the outputs: " + Quoted(OutputFiles(o));
    case 6: return ": '" + CompanionOf(o.vrs.path, NEP_FILE_E) + "'";
    case 9: {
        std::vector<std::string> paths;
        for (const Station& b : o.bases) paths.push_back(b.path);
        return "; the bases: " + Quoted(paths);
    }
    case 11: return ": " + optionProblem;
    default: break;
    }
    return "";
}

int ReportFailure(const Options& o, int code, const std::string& optionProblem)
{
    std::fprintf(stderr, "%s: the VRS run failed with code %d (%s)%s\n", kName, code, NepvrsCodeText(code).c_str(),
                 FailureDetail(o, code, optionProblem).c_str());
    if (code == 10)
        std::fprintf(stderr, "%s: the ION file is missing: none beside the bases' B-files gave ionosphere parameters "
                     "(looked for %s)\n",
                     kName, Quoted(IonFilesLookedFor(o)).c_str());
    return 1;
}

// A run that wrote no virtual epoch is a failure: the files it made (the
// ephemeris file alone, as a rule) go with it.
int ReportNoEpoch(const Options& o)
{
    std::string window = HostWindowText(o);
    if (!window.empty()) window = " (" + window + ")";
    std::fprintf(stderr,
                 "%s: the run wrote no virtual epoch to '%s': most likely no master station had more than 5 "
                 "satellites above 10 degrees, or the time window%s lies outside the bases' data\n",
                 kName, o.vrs.path.c_str(), window.c_str());
    return 1;
}

// What the network did: a virtual station without a single corrected
// satellite is only the master's data moved, and says so.
void PrintSummary(std::FILE* to, const Options& o, const NepvrsVirtualSet& set, const NetworkFiles& net)
{
    const NepvrsNetworkWork w = NepvrsNetworkWorkOf(set.rows);
    std::fprintf(to, "job code 0 (%s)\nepochs %ld\n", NepvrsCodeText(0).c_str(), w.epochs);
    std::fprintf(to, "epochs with network corrections %ld of %ld\n", w.correctedEpochs, w.epochs);
    std::fprintf(to, "satellites with network corrections %ld of %ld (grade 5: from at least three bases)\n",
                 w.correctedSats, w.sats);
    long fixed = 0, entries = 0;
    if (net.master.empty() || !NepVrsNetworkFixCount(net.nfile.c_str(), &fixed, &entries))
        std::fprintf(to, "network ambiguities fixed: not counted (the network message file could not be read)\n");
    else
        std::fprintf(to, "%s\n", NepvrsFixShareText(fixed, entries).c_str());
    for (const std::string& f : OutputFiles(o)) {
        if (IsFile(f)) std::fprintf(to, "file %s\n", f.c_str());
    }
    if (w.correctedEpochs == 0)
        HostWarn(kName, "no epoch received a network correction: the virtual station is the master station moved "
                        "to the virtual position, without network corrections");
    else if (const double nearest = NearestBase(o); nearest > kNepvrsFarthestBase)
        HostWarn(kName, std::to_string(w.correctedEpochs) + " of " + std::to_string(w.epochs) +
                            " epochs received network corrections " + HostFixed(nearest * 0.001, 1) +
                            " km from the nearest base, beyond the " + HostFixed(kNepvrsFarthestBase * 0.001, 0) +
                            " km they reach: they were applied all the same and may make the virtual station worse");
}

// Prints the virtual epochs and the summary; the exit status.
int ReportRun(std::FILE* out, const Options& o, const NetworkFiles& net)
{
    NepvrsStations stations;
    for (const Station& b : o.bases) stations.bases.push_back({b.xyz[0], b.xyz[1], b.xyz[2]});
    stations.vrs = {o.vrs.xyz[0], o.vrs.xyz[1], o.vrs.xyz[2]};
    const NepvrsVirtualSet set = NepvrsReadVirtualSet(o.vrs.path, &stations);
    if (set.rows.empty()) return ReportNoEpoch(o);
    if (set.readStatus != 0)
        HostWarn(kName, "the virtual B-file '" + o.vrs.path + "' could be read only up to " +
                            HostTimeText(set.rows.back().week, set.rows.back().tow));
    if (o.csv) std::fprintf(out, "%s\n", kNepvrsCsvHeader);
    for (const NepvrsEpochRow& row : set.rows) {
        const std::string line = o.csv ? NepvrsCsvLine(row) : NepvrsTextLine(row);
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (!o.csv) std::fputc('\n', out);
    PrintSummary(o.csv ? stderr : out, o, set, net);
    return 0;
}

// Runs the job; the exit status after saying how it went.
int Run(std::FILE* out, const Options& o)
{
    void* object = NepCreateVrsProcessor(HostFolderArgument(o.iniDir), HostFolderArgument(o.workDir));
    VrsProcessor* job = AsVrsProcessor(object);
    if (job == nullptr) {
        std::fprintf(stderr, "%s: the VRS job is not available\n", kName);
        NepDeleteObject(NEP_VRS_NETWORK, object);
        return 1;
    }
    const NetworkFiles net = NetworkFilesOf(o);
    Configure(*job, o, net);
    std::vector<std::string> existedBefore;
    for (const std::string& f : OutputFiles(o))
        if (IsFile(f)) existedBefore.push_back(f);
    bool stopped = false;
    const int code = static_cast<int>(RunHostVrs(kName, object, *job, &stopped));
    const std::string optionProblem = job->GetOptionProblem();
    NepDeleteObject(NEP_VRS_NETWORK, object);
    int status = 1;
    if (stopped || code == 1) {
        std::fprintf(stderr, "%s: stopped (code %d: %s)\n", kName, code, NepvrsCodeText(code).c_str());
    } else if (code != 0) {
        ReportFailure(o, code, optionProblem);
    } else {
        status = ReportRun(out, o, net);
    }
    RemoveScratch(net);
    if (status != 0) RemoveNewOutputs(o, existedBefore);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    if (const int status = Parse(argc, argv, &o, &help); status != 0 || help)
        return help ? HostPrintUsage(kName, NepvrsUsage()) : status;

    // Standard output carries only the epochs and the summary.
    std::FILE* out = KeepStdoutForResults();
    PrefixEngineMessages(kName);
    if (CheckInputs(o) != 0) return 1;
    CatchInterrupt();
    int status = Run(out, o);
    if (!CloseResults(out)) {
        std::fprintf(stderr, "%s: the results could not be written\n", kName);
        status = 1;
    }
    return status;
}
