// nepppp: runs the precise-point-positioning engine on one receiver's file
// set, driving it as any host program does (factory, setters, a run thread,
// progress notifications, delete), and prints the epoch records its passes
// wrote into the run's own folder, read before the engine is deleted.  Inputs
// whose answer would mean nothing are refused before the engine starts.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_cli.h"
#include "host_inputs.h"
#include "host_text.h"
#include "nep/engine_rules.h"
#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "nepppp_text.h"
#include "records/epoch_solution_ppp.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "nepppp";
// Slot 2's product type for SP3 orbits with RINEX clocks.
constexpr int kSp3AndClock = 3;

int UsageError(const std::string& message) { return HostUsageError(kName, NepppUsage(), message); }

int Refuse(const std::string& message) { return HostRefuse(kName, message); }

struct Options : HostOptions {
    std::string rover;
    std::string products;
};

std::string FirstLine(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

// "gzip" or "compress" when the file's first bytes are those of one.
std::string CompressedBy(const std::string& first)
{
    if (first.size() >= 2 && first[0] == '\x1f' && first[1] == '\x8b') return "gzip";
    if (first.size() >= 2 && first[0] == '\x1f' && first[1] == '\x9d') return "compress";
    return "";
}

// Empty when the folder holds an SP3 and a RINEX clock file (told by their
// content, as the engine takes them); else what it lacks, in one line.
std::string ProductsProblem(const std::string& folder)
{
    bool sp3 = false, clock = false;
    std::string compressed;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // A FIFO or a device among them would block the engine's read or never end.
        if (!entry.is_directory(ec)) {
            if (const std::string problem = HostInputFileProblem(entry.path().string()); !problem.empty())
                return "'" + entry.path().string() + "' of --products cannot be read: " + problem;
        }
        if (!entry.is_regular_file(ec)) continue;
        const std::string first = FirstLine(entry.path());
        int kind = NEP_PRODUCT_OTHER;
        NepProductFileKind(entry.path().c_str(), &kind);
        sp3 = sp3 || kind == NEP_PRODUCT_SP3;
        clock = clock || kind == NEP_PRODUCT_RINEX_CLOCK;
        if (compressed.empty() && !CompressedBy(first).empty())
            compressed = "'" + entry.path().filename().string() + "' is compressed (" + CompressedBy(first) + ")";
    }
    if (sp3 && clock) return "";
    std::string text = "folder '" + folder + "' of --products holds no " + (sp3 ? "RINEX clock file" : "SP3 file");
    if (!compressed.empty()) return text + ": " + compressed + ": gunzip them first";
    // Broadcast clocks beside precise orbits spoil the solution, and the
    // engine takes clocks from clock files only.
    if (sp3) text += ": the SP3 file's own clocks are not used, and PPP needs precise clocks beside its orbits";
    return text;
}

// Parses argv into o; 0, or the exit status of a usage error (or of --help).
int Parse(int argc, char** argv, Options* o, bool* help)
{
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const HostOptionRead common = ReadHostOption(kName, NepppUsage(), argc, argv, &i, o);
        if (common == HostOptionRead::kUsageError) return 2;
        if (common == HostOptionRead::kHelp) {
            *help = true;
            return 0;
        }
        if (common == HostOptionRead::kTaken) continue;
        if (a == "--products") {
            if (i + 1 >= argc) return UsageError("--products needs a folder");
            o->products = argv[++i];
            if (const std::string problem = HostFolderProblem(a, o->products); !problem.empty())
                return UsageError(problem);
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            operands.push_back(a);
        }
    }
    if (operands.empty()) return UsageError("ROVER is needed");
    if (operands.size() > 1) return UsageError("only ROVER is taken; '" + operands[1] + "' is one too many");
    o->rover = operands[0];
    return CheckHostWindow(kName, NepppUsage(), *o);
}

// 0 when the run may go on, else 1 after saying why.
int CheckInputs(const Options& o)
{
    if (CheckHostInputFile(kName, "rover", o.rover) != 0) return 1;
    if (!o.products.empty())
        if (const std::string problem = ProductsProblem(o.products); !problem.empty()) return Refuse(problem);
    const RawSetSurvey rover = SurveyRawSet(o.rover);
    if (CheckRawSetRead(kName, "rover", o.rover, rover) != 0) return 1;
    if (!rover.hasNav && o.products.empty())
        return Refuse("no navigation data: the rover raw set has no E-file with ephemerides (looked for '" +
                      rover.eFile + "') and no --products are given");
    // Without broadcast ionosphere parameters the engine would solve on
    // uncorrected single-frequency codes and land metres away, silently.
    if (!rover.hasIon) {
        std::error_code ec;
        const bool there = !rover.ionFile.empty() && fs::is_regular_file(rover.ionFile, ec);
        return Refuse("the ION file is missing: the rover raw set gave no ionosphere parameters (looked for '" +
                      rover.ionFile + "'" +
                      (there ? "; it is there, but none of its records holds coefficients that are numbers in "
                               "the broadcast's range"
                             : "") +
                      ")");
    }
    // The engine quietly ignores a window outside the data and runs on all of it.
    const auto inWindow = [&](const GpsTime& t) { return InHostWindow(o, t); };
    if (std::none_of(rover.epochs.begin(), rover.epochs.end(), inWindow))
        return Refuse("no epoch of the rover lies in the time window " + HostWindowText(o) + "; its data span " +
                      HostSpanText(rover.epochs));
    return 0;
}

void Configure(GPSProcessor& engine, const Options& o)
{
    engine.SetInputFile(1, o.rover.c_str());
    if (!o.products.empty()) {
        engine.SetPreciseProductType(kSp3AndClock);
        engine.SetProductPath(o.products.c_str());
    }
    if (o.maskGiven) engine.SetElevationMask(o.mask);
    if (o.startGiven) engine.SetStartTime(o.startWeek, o.startTow);
    if (o.endGiven) engine.SetEndTime(o.endWeek, o.endTow);
    // One occupation, in force from before any epoch.
    TimeTaggedRecord rover;
    rover.time = GpsTime(0, 0.0);
    rover.flag = o.kinematic ? 1 : 0;
    rover.siteKey = 1;
    engine.AddOccupation(1, &rover);
}

// A pass file of the run's own folder (inside the work folder), and the last
// pass of its direction.
struct PassFile {
    fs::path path;
    int pass = -1;  // the last pass of its direction
    bool forward = false;
};

// The pass files the engine's run wrote; none when it opened no file.
std::vector<PassFile> PassFilesOf(const Options& o, void* engine)
{
    std::vector<char> folder(4096);
    if (!NepGetRunFolder(engine, folder.data(), static_cast<int>(folder.size()))) return {};
    const fs::path run = folder.data();
    const NepPassList passes = ReadEnginePasses(o.iniDir);
    return {{run / "pFILEBw.sol", passes.lastBackward, false}, {run / "pFILEFw.sol", passes.lastForward, true}};
}

// One record with the pass that wrote it.
struct EpochRow {
    EpochSolutionPpp record;
    int pass;
};

// The records of the pass files this run wrote, in output order; false after
// a message when a file does not hold whole records.
bool ReadRows(const std::vector<PassFile>& files, std::vector<EpochRow>* rows)
{
    for (const PassFile& f : files) {
        std::error_code ec;
        if (f.pass < 0 || !fs::is_regular_file(f.path, ec)) continue;
        std::vector<EpochSolutionPpp> records;
        if (!ReadEpochSolutionFile(f.path.string(), records)) {
            Refuse("the pass file '" + f.path.string() + "' does not hold whole records");
            return false;
        }
        // Every pass of a direction appends to the same file: a record dated
        // against the direction starts the next pass.  The last run of
        // records is the direction's last pass, each earlier one two passes
        // before the run after it.
        std::vector<int> passOf(records.size(), 0);
        int runsAfter = 0;
        for (std::size_t k = records.size(); k-- > 0;) {
            passOf[k] = f.pass - 2 * runsAfter;
            const bool turn = k > 0 && records[k].timeMs >= 0 && records[k - 1].timeMs >= 0 &&
                              (f.forward ? records[k].timeMs < records[k - 1].timeMs
                                         : records[k].timeMs > records[k - 1].timeMs);
            if (turn) ++runsAfter;
        }
        for (std::size_t k = 0; k < records.size(); ++k) rows->push_back({records[k], passOf[k]});
    }
    return true;
}

void PrintRows(std::FILE* out, bool csv, const std::vector<EpochRow>& rows, const std::vector<SolutionRecord>& finals)
{
    if (csv) std::fprintf(out, "%s\n", kNepppCsvHeader);
    for (const EpochRow& row : rows) {
        const std::string line =
            csv ? NepppEpochCsvLine(row.record, row.pass) : NepppEpochTextLine(row.record, row.pass);
        std::fprintf(out, "%s\n", line.c_str());
    }
    for (const SolutionRecord& s : finals) {
        const std::string line = csv ? NepppFinalCsvLine(s) : NepppFinalTextLine(s);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

// After Process: 0 with rows printed, else 1 after saying why.
// The products' events as warnings; 1 when no epoch was served by them.
int ReportProducts(GPSProcessor& engine, const std::vector<EpochRow>& rows)
{
    std::vector<ProductEvent> events;
    ProductEvent e;
    for (bool more = engine.GetFirstProductStatus(&e); more; more = engine.GetNextProductStatus(&e)) events.push_back(e);
    std::vector<std::int32_t> times;
    for (const EpochRow& row : rows) times.push_back(row.record.timeMs);
    const NepppProductReport report = NepppReportProducts(events, times);
    for (const std::string& w : report.warnings) std::fprintf(stderr, "nepppp: warning: %s\n", w.c_str());
    if (report.noneServed) {
        std::fprintf(stderr, "nepppp: no value of --products was used: every row is a broadcast solution\n");
        return 1;
    }
    if (report.noClockServed) {
        std::fprintf(stderr, "nepppp: no clock of --products was used: every row mixes precise orbits with broadcast "
                             "clocks (the SP3 files' own clocks are not used)\n");
        return 1;
    }
    return 0;
}

int Report(std::FILE* out, const Options& o, GPSProcessor& engine, unsigned result, bool stopped,
           const std::vector<PassFile>& files)
{
    const char* causeFile = nullptr;
    const RunCause cause = engine.GetRunCause(&causeFile);
    if (stopped || cause == RunCause::kAborted) return Refuse("stopped");
    if (result != 1 || cause != RunCause::kNone) {
        const std::string text = cause == RunCause::kNoEpochs ? "no epoch of the rover lies in the time window"
                                                              : HostRunCauseText(cause, causeFile);
        return Refuse("the run failed: " + text);
    }
    std::vector<EpochRow> rows;
    if (!ReadRows(files, &rows)) return 1;
    if (rows.empty()) return Refuse("the run wrote no epoch record");
    std::vector<SolutionRecord> finals;
    for (SolutionRecord s{}; engine.GetNextSolution(&s);) finals.push_back(s);
    if (finals.empty()) return Refuse("the engine delivered no final solution");
    PrintRows(out, o.csv, rows, finals);
    return o.products.empty() ? 0 : ReportProducts(engine, rows);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    if (const int status = Parse(argc, argv, &o, &help); status != 0 || help)
        return help ? HostPrintUsage(kName, NepppUsage()) : status;

    // Standard output carries only the rows.
    std::FILE* out = KeepStdoutForResults();
    PrefixEngineMessages(kName);
    if (CheckInputs(o) != 0) return 1;
    if (o.products.empty())
        std::fprintf(stderr, "nepppp: no --products: the run uses broadcast orbits and clocks\n");

    CatchInterrupt();
    void* object = NepCreatePPPProcessor(HostFolderArgument(o.iniDir), HostFolderArgument(o.workDir));
    GPSProcessor* engine = HostEngineOf(kName, "PPP", object);
    if (engine == nullptr) return 1;
    Configure(*engine, o);
    bool stopped = false;
    const unsigned result = RunHostEngine(kName, object, *engine, &stopped);
    // The pass files are read before the engine, deleted, removes its scratch files.
    int status = Report(out, o, *engine, result, stopped, PassFilesOf(o, object));
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    if (!CloseResults(out)) {
        std::fprintf(stderr, "nepppp: the rows could not be written\n");
        status = 1;
    }
    return status;
}
