// nepvrs: runs the VRS network job on reference stations of known position
// for one virtual station, driving it as any host program does (factory,
// setters, a run thread, progress notifications, delete), then reads the
// virtual B-file back and prints one line per epoch.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

int CheckStations(const Options& o)
{
    if (!o.vrsGiven) return UsageError("--vrs X Y Z BFILE is needed: the virtual station");
    if (o.bases.empty()) return UsageError("--base BFILE X Y Z is needed at least once");
    if (o.bases.size() > kMaxBases)
        return UsageError("at most " + std::to_string(kMaxBases) + " bases are taken, not " +
                          std::to_string(o.bases.size()));
    if (o.master.empty() != o.nfile.empty())
        return UsageError("--master and --nfile go together: the job writes network messages only with a master set");
    for (const Station& b : o.bases) {
        std::error_code ec;
        if (!fs::is_regular_file(b.path, ec)) return UsageError("the base file '" + b.path + "' does not exist");
    }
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
            status = ReadPath(a, argc, argv, &i, a == "--master" ? &o->master : &o->nfile);
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            return UsageError("'" + a + "' belongs to no option");
        }
        if (status != 0) return status;
    }
    return CheckStations(*o);
}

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

// ---- before the run ----

// 0 when every base can be read, else 1 after saying why.
int CheckBases(const Options& o)
{
    for (const Station& b : o.bases) {
        if (CheckRawSetRead(kName, "base", b.path, SurveyRawSet(b.path)) != 0) return 1;
    }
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

void Configure(VrsProcessor& job, const Options& o)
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
    if (!o.master.empty()) {
        job.SetMasterOutputPath(o.master.c_str());
        job.SetNetworkFilePath(o.nfile.c_str());
    }
}

// The files a run may have written, in the order they are reported.
std::vector<std::string> OutputFiles(const Options& o)
{
    std::vector<std::string> files = {o.vrs.path, CompanionOf(o.vrs.path, NEP_FILE_D),
                                      CompanionOf(o.vrs.path, NEP_FILE_E)};
    if (!o.master.empty()) {
        files.push_back(o.master);
        files.push_back(o.nfile);
    }
    return files;
}

std::string XyzText(const double xyz[3])
{
    return HostFixed(xyz[0], 3) + " " + HostFixed(xyz[1], 3) + " " + HostFixed(xyz[2], 3);
}

// What the failed run concerns, after the code's own meaning.
std::string FailureDetail(const Options& o, int code)
{
    switch (code) {
    case 3: return "; the virtual position is " + XyzText(o.vrs.xyz);
    case 4: return ": '" + o.vrs.path + "'";
    case 5: return "; the outputs: " + Quoted(OutputFiles(o));
    case 6: return ": '" + CompanionOf(o.vrs.path, NEP_FILE_E) + "'";
    case 9: {
        std::vector<std::string> paths;
        for (const Station& b : o.bases) paths.push_back(b.path);
        return "; the bases: " + Quoted(paths);
    }
    default: break;
    }
    return "";
}

int ReportFailure(const Options& o, int code)
{
    std::fprintf(stderr, "%s: the VRS run failed with code %d (%s)%s\n", kName, code, NepvrsCodeText(code).c_str(),
                 FailureDetail(o, code).c_str());
    if (code == 10)
        std::fprintf(stderr, "%s: the ION file is missing: none beside the bases' B-files gave ionosphere parameters "
                     "(looked for %s)\n",
                     kName, Quoted(IonFilesLookedFor(o)).c_str());
    return 1;
}

// A run that wrote no virtual epoch is a failure: the files it made (the
// ephemeris file alone, as a rule) go with it; files that were there stay.
int ReportNoEpoch(const Options& o, const std::vector<std::string>& existedBefore)
{
    for (const std::string& f : OutputFiles(o)) {
        if (std::find(existedBefore.begin(), existedBefore.end(), f) != existedBefore.end()) continue;
        std::error_code ignored;
        std::filesystem::remove(f, ignored);
    }
    std::string window = HostWindowText(o);
    if (!window.empty()) window = " (" + window + ")";
    std::fprintf(stderr,
                 "%s: the run wrote no virtual epoch to '%s': most likely no master station had more than 5 "
                 "satellites above 10 degrees, or the time window%s lies outside the bases' data\n",
                 kName, o.vrs.path.c_str(), window.c_str());
    return 1;
}

void PrintSummary(std::FILE* to, const Options& o, long epochs)
{
    std::fprintf(to, "job code 0 (%s)\nepochs %ld\n", NepvrsCodeText(0).c_str(), epochs);
    for (const std::string& f : OutputFiles(o)) {
        if (IsFile(f)) std::fprintf(to, "file %s\n", f.c_str());
    }
}

// Prints the virtual epochs and the summary; the exit status.
int ReportRun(std::FILE* out, const Options& o, const std::vector<std::string>& existedBefore)
{
    NepvrsStations stations;
    for (const Station& b : o.bases) stations.bases.push_back({b.xyz[0], b.xyz[1], b.xyz[2]});
    stations.vrs = {o.vrs.xyz[0], o.vrs.xyz[1], o.vrs.xyz[2]};
    const NepvrsVirtualSet set = NepvrsReadVirtualSet(o.vrs.path, &stations);
    if (set.rows.empty()) return ReportNoEpoch(o, existedBefore);
    if (set.readStatus != 0)
        HostWarn(kName, "the virtual B-file '" + o.vrs.path + "' could be read only up to " +
                            HostTimeText(set.rows.back().week, set.rows.back().tow));
    if (o.csv) std::fprintf(out, "%s\n", kNepvrsCsvHeader);
    for (const NepvrsEpochRow& row : set.rows) {
        const std::string line = o.csv ? NepvrsCsvLine(row) : NepvrsTextLine(row);
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (!o.csv) std::fputc('\n', out);
    PrintSummary(o.csv ? stderr : out, o, static_cast<long>(set.rows.size()));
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
    Configure(*job, o);
    std::vector<std::string> existedBefore;
    for (const std::string& f : OutputFiles(o))
        if (IsFile(f)) existedBefore.push_back(f);
    bool stopped = false;
    const int code = static_cast<int>(RunHostVrs(kName, object, *job, &stopped));
    NepDeleteObject(NEP_VRS_NETWORK, object);
    if (stopped || code == 1) {
        std::fprintf(stderr, "%s: stopped (code %d: %s)\n", kName, code, NepvrsCodeText(code).c_str());
        return 1;
    }
    if (code != 0) return ReportFailure(o, code);
    return ReportRun(out, o, existedBefore);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    if (const int status = Parse(argc, argv, &o, &help); status != 0 || help)
        return help ? HostPrintUsage(NepvrsUsage()) : status;

    // Standard output carries only the epochs and the summary.
    std::FILE* out = KeepStdoutForResults();
    if (CheckBases(o) != 0) return 1;
    CatchInterrupt();
    int status = Run(out, o);
    if (!CloseResults(out)) {
        std::fprintf(stderr, "%s: the results could not be written\n", kName);
        status = 1;
    }
    return status;
}
