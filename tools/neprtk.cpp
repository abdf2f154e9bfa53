// neprtk: runs the RTK baseline engine on a base and a rover file set, driving
// it as any host program does (factory, setters, a run thread, progress
// notifications, the final solutions, delete).  Inputs whose answer would
// mean nothing are refused before the engine starts.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "nep/status.h"
#include "neprtk_inputs.h"
#include "neprtk_text.h"

namespace {

namespace fs = std::filesystem;

// Set by the Ctrl-C handler, read by the run's thread and this one.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) { g_interrupted.store(true); }

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "neprtk: %s\n\n%s", message.c_str(), NeprtkUsage().c_str());
    return 2;
}

struct Options {
    std::string base, rover;
    bool baseGiven = false;
    double baseXyz[3] = {0, 0, 0};
    bool maskGiven = false;
    double mask = 0.0;
    bool startGiven = false, endGiven = false;
    int startWeek = 0, endWeek = 0;
    double startTow = 0.0, endTow = 0.0;
    bool kinematic = false;
    std::string iniDir, workDir;
    bool csv = false;
    bool force = false;
};

// Whole text as a finite number.
bool ReadNumber(const std::string& text, double* out)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(*out);
}

bool ReadWeek(const std::string& text, int* out)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *out);
    return r.ec == std::errc() && r.ptr == end && *out >= 0;
}

bool ReadTime(const std::string& week, const std::string& tow, int* w, double* s)
{
    return ReadWeek(week, w) && ReadNumber(tow, s) && *s >= 0.0 && *s < 604800.0;
}

// Parses argv into o; 0, or the exit status of a usage error (or of --help).
int Parse(int argc, char** argv, Options* o, bool* help)
{
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The next n arguments as the option's values.
        auto values = [&](int n, std::vector<std::string>* out) {
            if (i + n >= argc) return false;
            for (int k = 0; k < n; ++k) out->push_back(argv[++i]);
            return true;
        };
        std::vector<std::string> v;
        if (a == "--help" || a == "-h") {
            *help = true;
            return 0;
        } else if (a == "--base-xyz") {
            if (!values(3, &v) || !ReadNumber(v[0], &o->baseXyz[0]) || !ReadNumber(v[1], &o->baseXyz[1]) ||
                !ReadNumber(v[2], &o->baseXyz[2]))
                return UsageError("--base-xyz needs three numbers X Y Z (metres)");
            o->baseGiven = true;
        } else if (a == "--mask") {
            if (!values(1, &v) || !ReadNumber(v[0], &o->mask) || o->mask < 0.0 || o->mask > 90.0)
                return UsageError("--mask needs degrees from 0 to 90");
            o->maskGiven = true;
        } else if (a == "--start" || a == "--end") {
            const bool start = a == "--start";
            if (!values(2, &v) || !ReadTime(v[0], v[1], start ? &o->startWeek : &o->endWeek,
                                             start ? &o->startTow : &o->endTow))
                return UsageError(a + " needs WEEK TOW: a week from 0 and seconds from 0 to below 604800");
            (start ? o->startGiven : o->endGiven) = true;
        } else if (a == "--kinematic") {
            o->kinematic = true;
        } else if (a == "--force") {
            o->force = true;
        } else if (a == "--ini" || a == "--work-dir") {
            if (!values(1, &v) || v[0].empty()) return UsageError(a + " needs a folder");
            std::error_code ec;
            const fs::file_status st = fs::status(v[0], ec);
            if (!fs::exists(st)) return UsageError("folder '" + v[0] + "' of " + a + " does not exist");
            if (!fs::is_directory(st)) return UsageError("'" + v[0] + "' of " + a + " is not a folder");
            (a == "--ini" ? o->iniDir : o->workDir) = v[0];
        } else if (a == "--format") {
            if (!values(1, &v) || (v[0] != "text" && v[0] != "csv")) return UsageError("--format needs text or csv");
            o->csv = v[0] == "csv";
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            operands.push_back(a);
        }
    }
    if (operands.size() < 2) return UsageError("BASE and ROVER are both needed");
    if (operands.size() > 2) return UsageError("only BASE and ROVER are taken; '" + operands[2] + "' is one too many");
    o->base = operands[0];
    o->rover = operands[1];
    if (o->startGiven && o->endGiven &&
        o->startWeek * 604800.0 + o->startTow > o->endWeek * 604800.0 + o->endTow)
        return UsageError("--start " + NeprtkTimeText(o->startWeek, o->startTow) + " is later than --end " +
                          NeprtkTimeText(o->endWeek, o->endTow));
    std::error_code ec;
    if (fs::equivalent(o->base, o->rover, ec))
        return UsageError("BASE and ROVER are the same file ('" + o->rover + "'): the rover needs data of its own");
    return 0;
}

// ---- checks before the run ----

int Refuse(const std::string& message)
{
    std::fprintf(stderr, "neprtk: %s\n", message.c_str());
    return 1;
}

void Warn(const std::string& message) { std::fprintf(stderr, "neprtk: warning: %s\n", message.c_str()); }

std::string TimeText(const GpsTime& t) { return NeprtkTimeText(t.GetWeek(), t.GetSecOfWeek()); }

std::string SpanText(const std::vector<GpsTime>& epochs)
{
    return TimeText(epochs.front()) + " to " + TimeText(epochs.back());
}

std::string OpenFailure(int status)
{
    switch (status) {
    case kStatusBFileOpen: return "no such file, or it cannot be read";
    case kStatusInvalidBFile: return "not a raw-set B-file";
    case kStatusInvalidWeek: return "its GPS week is out of range";
    default: return "status " + std::to_string(status);
    }
}

// A set that cannot be used stops the run; one read only in part is named.
int CheckRead(const std::string& role, const std::string& path, const RawSetSurvey& s)
{
    if (s.openStatus != 0)
        return Refuse("cannot open the " + role + " file '" + path + "' (" + OpenFailure(s.openStatus) + ")");
    if (s.epochs.empty()) return Refuse("the " + role + " file '" + path + "' holds no complete epoch");
    // A solution on the first part of a file would pass for one on the whole.
    const long read = static_cast<long>(s.epochs.size());
    if (s.readStatus != 0 && 2 * read < s.estimatedEpochs)
        return Refuse("the " + role + " file '" + path + "' breaks off after the epoch at " +
                      TimeText(s.epochs.back()) + ": only " + std::to_string(read) + " of about " +
                      std::to_string(s.estimatedEpochs) +
                      " epochs (by the file's size) could be read, under half of them; no run on that");
    if (s.readStatus != 0)
        Warn("the " + role + " file '" + path + "' was read only in part: it breaks off after the epoch at " +
             TimeText(s.epochs.back()) + ", the last one read; the run goes on with the epochs up to there");
    return 0;
}

std::string WindowText(const Options& o)
{
    std::string text;
    if (o.startGiven) text += "from " + NeprtkTimeText(o.startWeek, o.startTow);
    if (o.startGiven && o.endGiven) text += ' ';
    if (o.endGiven) text += "to " + NeprtkTimeText(o.endWeek, o.endTow);
    return text;
}

// The engine quietly ignores a window outside the data and runs on all of
// it; here a window must hold an epoch of each receiver in their common span.
int CheckTimes(const Options& o, const std::vector<GpsTime>& base, const std::vector<GpsTime>& rover)
{
    const GpsTime from = base.front() < rover.front() ? rover.front() : base.front();
    const GpsTime to = base.back() < rover.back() ? base.back() : rover.back();
    if (to < from)
        return Refuse("the base and rover files share no time: the base spans " + SpanText(base) +
                      ", the rover " + SpanText(rover));
    const GpsTime start(o.startWeek, o.startTow), end(o.endWeek, o.endTow);
    const auto inWindow = [&](const GpsTime& t) {
        return !(t < from) && !(to < t) && (!o.startGiven || !(t < start)) && (!o.endGiven || !(end < t));
    };
    if (std::none_of(base.begin(), base.end(), inWindow) || std::none_of(rover.begin(), rover.end(), inWindow))
        return Refuse("no epoch of both receivers lies in the time window " + WindowText(o) +
                      "; the data of both span " + TimeText(from) + " to " + TimeText(to));
    return 0;
}

std::string XyzText(const double xyz[3])
{
    return NeprtkFixed(xyz[0], 3) + " " + NeprtkFixed(xyz[1], 3) + " " + NeprtkFixed(xyz[2], 3);
}

// A base position far from where the base data put themselves gives a
// baseline that looks fixed and is wrong.
constexpr double kBaseTolerance = 100.0;  // m

int CheckBasePosition(const Options& o, const RawSetSurvey& base)
{
    double given[3] = {o.baseXyz[0], o.baseXyz[1], o.baseXyz[2]};
    std::string source = "--base-xyz";
    if (!o.baseGiven && !ReadEngineBaseCoo(o.iniDir, given, &source)) return 0;  // the engine takes none
    double own[3];
    if (!MedianPosition(base.positions, own)) {
        Warn("the base position could not be checked: the base file holds no position of its own");
        return 0;
    }
    const double d = std::hypot(given[0] - own[0], given[1] - own[1], given[2] - own[2]);
    if (d <= kBaseTolerance) return 0;
    const std::string text = "the base position " + XyzText(given) + " (from " + source + ") lies " +
                             NeprtkFixed(d, 1) + " m from the base data's own position " + XyzText(own) +
                             " (median of " + std::to_string(base.positions.size()) + " epochs)";
    if (!o.force) return Refuse(text + "; give the right position, or --force to run anyway");
    Warn(text + "; running anyway (--force)");
    return 0;
}

// 0 when the run may go on, else 1 after saying why.
int CheckInputs(const Options& o)
{
    const RawSetSurvey base = SurveyRawSet(o.base);
    if (CheckRead("base", o.base, base) != 0) return 1;
    const RawSetSurvey rover = SurveyRawSet(o.rover);
    if (CheckRead("rover", o.rover, rover) != 0) return 1;
    if (!base.hasNav && !rover.hasNav)
        return Refuse("no navigation data: neither the base nor the rover raw set has an E-file with ephemerides "
                      "(looked for '" + base.eFile + "' and '" + rover.eFile + "')");
    if (CheckTimes(o, base.epochs, rover.epochs) != 0) return 1;
    return CheckBasePosition(o, base);
}

// Progress on stderr, sent by the run's thread as it changes; a Ctrl-C is
// passed on as the reply that stops the run.
struct Progress {
    bool show = false;
    int shown = -1;
};

int ShowProgress(void* context, int pct)
{
    auto* p = static_cast<Progress*>(context);
    if (p->show && pct != p->shown && pct >= 0 && pct <= 100) {
        std::fprintf(stderr, "\rneprtk: %3d%%", pct);
        p->shown = pct;
    }
    return g_interrupted.load() ? 1 : 0;
}

void Configure(GPSProcessor& engine, const Options& o)
{
    engine.SetInputFile(0, o.base.c_str());
    engine.SetInputFile(1, o.rover.c_str());
    if (o.baseGiven) engine.SetBaseCoord(o.baseXyz[0], o.baseXyz[1], o.baseXyz[2]);
    if (o.maskGiven) engine.SetElevationMask(o.mask);
    if (o.startGiven) engine.SetStartTime(o.startWeek, o.startTow);
    if (o.endGiven) engine.SetEndTime(o.endWeek, o.endTow);
    // One occupation per receiver, in force from before any epoch.
    TimeTaggedRecord base;
    base.time = GpsTime(0, 0.0);
    base.flag = 0;
    base.siteKey = 0;
    engine.AddOccupation(0, &base);
    TimeTaggedRecord rover = base;
    rover.flag = o.kinematic ? 1 : 0;
    rover.siteKey = 1;
    engine.AddOccupation(1, &rover);
}

// Runs the engine on a thread of its own while this one watches for Ctrl-C.
// The low byte of Process, and whether the run was stopped.
unsigned Run(void* object, GPSProcessor& engine, bool* stopped)
{
    Progress progress;
    progress.show = ::isatty(STDERR_FILENO) != 0;
    engine.SetNotifyWindow(&ShowProgress, &progress);

    std::atomic<bool> done{false};
    unsigned result = 0;
    std::thread runner([&] {
        result = DGPSProcessThreadProc(object);
        done.store(true);
    });
    bool aborted = false;
    while (!done.load()) {
        if (g_interrupted.load() && !aborted) {
            engine.Abort();
            aborted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.join();
    if (progress.shown >= 0) std::fprintf(stderr, "\r\033[K");
    *stopped = aborted || g_interrupted.load();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    if (const int status = Parse(argc, argv, &o, &help); status != 0) return status;
    if (help) {
        std::fputs(NeprtkUsage().c_str(), stdout);
        return 0;
    }

    // Standard output carries only the solutions: whatever the library
    // prints there goes to stderr.
    std::fflush(stdout);
    std::FILE* out = stdout;
    const int solutionsFd = ::dup(STDOUT_FILENO);
    if (solutionsFd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        out = ::fdopen(solutionsFd, "w");
        if (out == nullptr) {
            ::dup2(solutionsFd, STDOUT_FILENO);
            ::close(solutionsFd);
            out = stdout;
        }
    }

    if (CheckInputs(o) != 0) return 1;

    // From here a Ctrl-C stops the run and still lets the engine remove its
    // scratch files; a second one ends the program at once.
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);

    void* object = NepCreateDGPSProcessor(o.iniDir.empty() ? nullptr : o.iniDir.c_str(),
                                          o.workDir.empty() ? nullptr : o.workDir.c_str());
    GPSProcessor* engine = AsGPSProcessor(object);
    if (engine == nullptr) {
        std::fprintf(stderr, "neprtk: the RTK engine is not available\n");
        NepDeleteObject(NEP_DGPS_PROCESSOR, object);
        return 1;
    }
    Configure(*engine, o);
    bool stopped = false;
    const unsigned result = Run(object, *engine, &stopped);

    const char* causeFile = nullptr;
    const RunCause cause = engine->GetRunCause(&causeFile);
    int status = 0;
    if (stopped || cause == RunCause::kAborted) {
        std::fprintf(stderr, "neprtk: stopped\n");
        status = 1;
    } else if (result != 1 || cause != RunCause::kNone) {
        std::fprintf(stderr, "neprtk: the run failed: %s\n", NeprtkRunCauseText(cause, causeFile).c_str());
        status = 1;
    } else {
        if (o.csv) std::fprintf(out, "%s\n", kNeprtkCsvHeader);
        long delivered = 0;
        SolutionRecord s{};
        while (!g_interrupted.load() && engine->GetNextSolution(&s)) {
            const std::string line = o.csv ? NeprtkCsvLine(s) : NeprtkTextLine(s);
            std::fprintf(out, "%s\n", line.c_str());
            ++delivered;
        }
        if (g_interrupted.load()) {
            std::fprintf(stderr, "neprtk: stopped\n");
            status = 1;
        } else if (delivered == 0) {
            std::fprintf(stderr, "neprtk: the run delivered no solution\n");
            status = 1;
        }
    }
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) {
        std::fprintf(stderr, "neprtk: the solutions could not be written\n");
        status = 1;
    }
    return status;
}
