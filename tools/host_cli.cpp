/*
 * Gives host programs a shared front end: it parses the common options, checks receiver files and
 * the base position, and runs an engine job under watch. Parsing and checks report through small
 * printers on stderr whose return values serve as exit codes, 2 for a usage error and 1 for a
 * refusal, while 0 lets the host go on. The run functions all go through one frame that starts the
 * job on a second thread and polls a process-wide interrupt flag. That flag is set only once
 * CatchInterrupt has installed the handler, so a host calls it before a run; KeepStdoutForResults
 * likewise has to come before the library prints.
 */
#include "host_cli.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

#include "host_text.h"
#include "nep/dgps_preprocessor.h"
#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "nep/status.h"
#include "nep/vrs_processor.h"

namespace {

namespace fs = std::filesystem;

// Set by the Ctrl-C handler, read by the run's thread and the main one.
std::atomic<bool> g_interrupted{false};
// A signal handler may touch an atomic only when it is lock-free; with a lock inside, a signal
// that lands while the lock is held could deadlock the program.
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) { g_interrupted.store(true); }

// The whole text has to be digits: from_chars takes no leading blank or plus sign, and the pointer
// test refuses a tail, so "2200x" fails. A number too large for an int comes back as an error
// code. *out may already hold a refused value, such as -1, when this returns false.
bool ReadWeek(const std::string& text, int* out)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *out);
    return r.ec == std::errc() && r.ptr == end && *out >= 0 && *out <= kHostMaxWeek;
}

bool ReadTime(const std::string& week, const std::string& tow, int* w, double* s)
{
    return ReadWeek(week, w) && HostReadNumber(tow, s) && *s >= 0.0 && *s < 604800.0;
}

// The same option's values; false when argv ends first.
bool Values(int argc, char** argv, int* i, int n, std::vector<std::string>* out)
{
    // Needs n arguments after the option itself. With argc 5 and *i 3, one value fits (argv[4])
    // but two do not, since 3 + 2 reaches argc. On false neither *i nor out has changed; on true
    // *i rests on the last value taken, not past it.
    if (*i + n >= argc) return false;
    for (int k = 0; k < n; ++k) out->push_back(argv[++*i]);
    return true;
}

std::string OpenFailure(int status)
{
    switch (status) {
    case kStatusBFileOpen: return "no such file, or it cannot be read";
    case kStatusInvalidBFile: return "not a raw-set B-file";
    case kStatusInvalidWeek: return "its GPS week is out of range";
    case kStatusDateMismatch:
        return "its epochs lie farther from its navigation data than a week, so they cannot be dated";
    // SurveyRawSet stores -1 when it gets no file object at all, and that case ends here as
    // "status -1".
    default: return "status " + std::to_string(status);
    }
}

// Progress on stderr, sent by the run's thread as it changes; a Ctrl-C is
// passed on as the reply that stops the run.
struct Progress {
    const char* name = "";
    bool show = false;
    int shown = -1;
};

int ShowProgress(void* context, int pct)
{
    auto* p = static_cast<Progress*>(context);
    // The callback may repeat a percentage, so only a change is printed. The carriage return
    // redraws the same line, and shown stays -1 until something is drawn, which tells RunWatched
    // whether there is a line to erase.
    if (p->show && pct != p->shown && pct >= 0 && pct <= 100) {
        std::fprintf(stderr, "\r%s: %3d%%", p->name, pct);
        p->shown = pct;
    }
    return g_interrupted.load() ? 1 : 0;
}

// Why the read of a file stopped early: an epoch dated before the one ahead
// of it is a file out of order, not one that ends.
std::string Stop(const RawSetSurvey& s)
{
    return s.readStatus == kStatusInvalidWeek ? "has an epoch out of time order after the epoch at "
                                              : "breaks off after the epoch at ";
}

// s has an epoch; `read` of about `whole` were read.
std::string BrokenOffText(const std::string& role, const std::string& path, const RawSetSurvey& s, long read,
                          long whole, const std::string& judgedBy)
{
    return "the " + role + " file '" + path + "' " + Stop(s) + HostGpsTimeText(s.epochs.back()) + ": only " +
           std::to_string(read) + " of about " + std::to_string(whole) + " epochs (by " + judgedBy +
           ") could be read, under half of them; no run on that";
}

// A file read only in part, judged by what it covers of the span it shares
// with the other receiver's file; the refusal's text, or empty.
std::string SpanRefusal(const std::string& role, const std::string& path, const RawSetSurvey& s,
                        const std::string& otherRole, const RawSetSurvey& other)
{
    // Only a file whose reading stopped early is judged. One that was read to its end may be short
    // for good reason, and front() and back() need an epoch on both sides.
    if (s.readStatus == 0 || s.epochs.empty() || other.epochs.empty()) return "";
    // What the file covers of the span both files share, counted up to where
    // the other receiver's data end, since its own end is lost.
    const GpsTime from = s.epochs.front() < other.epochs.front() ? other.epochs.front() : s.epochs.front();
    const double covered = s.epochs.back() - from;
    const double common = other.epochs.back() - from;
    // Say the two files share time from 200, this one breaks off at 1000 and the other ends at
    // 3200: covered is 800, common 3000, and 1600 < 3000 refuses. Exactly half passes. A file that
    // ends before the other begins has a negative covered and is refused too, while common is not
    // positive when the other ends before this one starts, and then nothing is judged here.
    if (common > 0.0 && 2.0 * covered < common) {
        // Counts from the start of the shared span to each file's own end, so the two numbers in
        // the message compare like with like. GpsTime is compared with < alone, hence the negated
        // form for "at or after".
        const auto inCommon = [&from](const std::vector<GpsTime>& epochs) {
            return static_cast<long>(
                std::count_if(epochs.begin(), epochs.end(), [&from](const GpsTime& t) { return !(t < from); }));
        };
        return BrokenOffText(role, path, s, inCommon(s.epochs), inCommon(other.epochs),
                             "the " + otherRole + " file's span");
    }
    return "";
}

} // namespace

bool HostReadNumber(const std::string& text, double* out)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *out);
    // from_chars also accepts "inf" and "nan", which would slip through or upset later range
    // checks; isfinite keeps them out. Empty text and a number too large for a double fail on the
    // error code.
    return r.ec == std::errc() && r.ptr == end && std::isfinite(*out);
}

std::string HostFolderProblem(const std::string& option, const std::string& folder)
{
    if (folder.empty()) return option + " needs a folder";
    std::error_code ec;
    // The overload with an error code reports a failed lookup in the returned status instead of
    // throwing, so a bad path becomes a message and not an exception.
    const fs::file_status st = fs::status(folder, ec);
    if (!fs::exists(st)) return "folder '" + folder + "' of " + option + " does not exist";
    if (!fs::is_directory(st)) return "'" + folder + "' of " + option + " is not a folder";
    return "";
}

int HostUsageError(const char* name, const std::string&, const std::string& message)
{
    // The cause stays in sight: the help is one option away.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", name, message.c_str(), name);
    return 2;
}

int HostRefuse(const char* name, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", name, message.c_str());
    return 1;
}

void HostWarn(const char* name, const std::string& message)
{
    std::fprintf(stderr, "%s: warning: %s\n", name, message.c_str());
}

HostOptionRead ReadHostOption(const char* name, const std::string& usage, int argc, char** argv, int* i,
                              HostOptions* o)
{
    const std::string a = argv[*i];
    const auto fail = [&](const std::string& message) {
        HostUsageError(name, usage, message);
        return HostOptionRead::kUsageError;
    };
    std::vector<std::string> v;
    if (a == "--help" || a == "-h") return HostOptionRead::kHelp;
    if (a == "--mask") {
        // The number is stored before its range is checked, so after kUsageError the options may
        // hold the refused value and are not to be used for a run.
        if (!Values(argc, argv, i, 1, &v) || !HostReadNumber(v[0], &o->mask) || o->mask < 0.0 || o->mask > 90.0)
            return fail("--mask needs degrees from 0 to 90");
        o->maskGiven = true;
    } else if (a == "--start" || a == "--end") {
        const bool start = a == "--start";
        // A second value would silently replace the first.
        if (start ? o->startGiven : o->endGiven) return fail(a + " is taken once");
        if (!Values(argc, argv, i, 2, &v) ||
            !ReadTime(v[0], v[1], start ? &o->startWeek : &o->endWeek, start ? &o->startTow : &o->endTow))
            return fail(a + " needs WEEK TOW: a week from 0 to " + std::to_string(kHostMaxWeek) +
                        " and seconds from 0 to below 604800");
        (start ? o->startGiven : o->endGiven) = true;
    } else if (a == "--kinematic") {
        o->kinematic = true;
    } else if (a == "--ini" || a == "--work-dir") {
        if (!Values(argc, argv, i, 1, &v)) return fail(a + " needs a folder");
        if (const std::string problem = HostFolderProblem(a, v[0]); !problem.empty()) return fail(problem);
        (a == "--ini" ? o->iniDir : o->workDir) = v[0];
    } else if (a == "--format") {
        if (!Values(argc, argv, i, 1, &v) || (v[0] != "text" && v[0] != "csv"))
            return fail("--format needs text or csv");
        o->csv = v[0] == "csv";
    } else {
        return HostOptionRead::kNotCommon;
    }
    return HostOptionRead::kTaken;
}

int CheckHostWindow(const char* name, const std::string& usage, const HostOptions& o)
{
    // The factor 604800.0 makes this double arithmetic; as int, the product would overflow from
    // week 3551 on. A start equal to the end passes, and a window open on either side has nothing
    // to compare.
    if (o.startGiven && o.endGiven && o.startWeek * 604800.0 + o.startTow > o.endWeek * 604800.0 + o.endTow)
        return HostUsageError(name, usage,
                              "--start " + HostTimeText(o.startWeek, o.startTow) + " is later than --end " +
                                  HostTimeText(o.endWeek, o.endTow));
    return 0;
}

std::string HostGpsTimeText(const GpsTime& t) { return HostTimeText(t.GetWeek(), t.GetSecOfWeek()); }

std::string HostSpanText(const std::vector<GpsTime>& epochs)
{
    return HostGpsTimeText(epochs.front()) + " to " + HostGpsTimeText(epochs.back());
}

std::string HostWindowText(const HostOptions& o)
{
    std::string text;
    if (o.startGiven) text += "from " + HostTimeText(o.startWeek, o.startTow);
    if (o.startGiven && o.endGiven) text += ' ';
    if (o.endGiven) text += "to " + HostTimeText(o.endWeek, o.endTow);
    return text;
}

bool InHostWindow(const HostOptions& o, const GpsTime& t)
{
    // Both ends belong to the window: an epoch exactly at --start or --end is inside. A side that
    // was not given sets no limit, so without either option every epoch passes.
    return (!o.startGiven || !(t < GpsTime(o.startWeek, o.startTow))) &&
           (!o.endGiven || !(GpsTime(o.endWeek, o.endTow) < t));
}

std::string HostXyzText(const double xyz[3])
{
    return HostFixed(xyz[0], 3) + " " + HostFixed(xyz[1], 3) + " " + HostFixed(xyz[2], 3);
}

bool HostCommonSpan(const std::vector<const std::vector<GpsTime>*>& sets, GpsTime* from, GpsTime* to)
{
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const std::vector<GpsTime>& s = *sets[k];
        // The latest start and the earliest end are kept, the first set seeding both. Sets
        // covering 10 to 50, 20 to 40 and 45 to 60 give from 45 and to 40, hence false; sets that
        // only touch at one instant still share it. Gaps inside a set are not seen, and *from and
        // *to are written even when the result is false.
        if (k == 0 || *from < s.front()) *from = s.front();
        if (k == 0 || s.back() < *to) *to = s.back();
    }
    return !sets.empty() && !(*to < *from);
}

namespace {

constexpr double kBaseScatterTimes = 5.0;
constexpr double kLeastBaseTolerance = 30.0;  // m

} // namespace

double HostBaseTolerance(double scatter)
{
    // A NaN would pass through clamp unchanged, and the caller's d <= tolerance would then fail
    // for every base; an infinite scatter would earn the widest limit. Both get the narrowest one
    // instead.
    if (!std::isfinite(scatter)) return kLeastBaseTolerance;
    // A scatter of 3 m gives 15 and is raised to 30, 12 m gives 60, and 40 m gives 200 and is cut
    // to 100.
    return std::clamp(kBaseScatterTimes * scatter, kLeastBaseTolerance, kHostBaseTolerance);
}

bool HostBaseOwnPosition(const RawSetSurvey& base, const RawSetPlacement* placed, double own[3], std::string* how,
                         double* scatter)
{
    // Positions stored in the file take precedence over those solved from its codes.
    // MedianPosition fails only on an empty list and then leaves own untouched, so the fallback
    // starts clean.
    if (MedianPosition(base.positions, own)) {
        *how = "median of " + std::to_string(base.positions.size()) + " epochs";
        *scatter = PositionScatter(base.positions, own);
        return true;
    }
    if (placed == nullptr || placed->solved == 0) return false;
    for (int k = 0; k < 3; ++k) own[k] = placed->xyz[k];
    *how = "median of " + std::to_string(placed->solved) + " single-point solutions from its codes";
    *scatter = placed->scatter;
    return true;
}

int CheckHostBasePosition(const char* name, const std::string& what, const double given[3],
                          const std::string& source, const RawSetSurvey& base, bool force,
                          const RawSetPlacement* placed)
{
    double own[3];
    std::string how;
    double scatter = 0.0;
    if (!HostBaseOwnPosition(base, placed, own, &how, &scatter)) {
        HostWarn(name, what + " could not be checked: the base file holds no position of its own" +
                           (placed != nullptr ? ", and its codes give no single-point solution with the "
                                                "navigation data of the run"
                                              : ""));
        return 0;
    }
    const double d = std::hypot(given[0] - own[0], given[1] - own[1], given[2] - own[2]);
    const double tolerance = HostBaseTolerance(scatter);
    // With a scatter of 8 m the limit is 40 m: a base 35 m off passes in silence, while one 55 m
    // off is refused, or with force only warned about.
    if (d <= tolerance) return 0;
    const std::string text = what + " " + HostXyzText(given) + " (from " + source + ") lies " + HostFixed(d, 1) +
                             " m from the base data's own position " + HostXyzText(own) + " (" + how +
                             ", which lie " + HostFixed(scatter, 1) + " m from it as a rule; allowed: " +
                             HostFixed(tolerance, 1) + " m)";
    if (!force) return HostRefuse(name, text + "; give the right position, or --force to run anyway");
    HostWarn(name, text + "; running anyway (--force)");
    return 0;
}

int CheckHostInputFile(const char* name, const std::string& role, const std::string& path)
{
    const std::string problem = HostInputFileProblem(path);
    if (problem.empty()) return 0;
    return HostRefuse(name, "cannot open the " + role + " file '" + path + "' (" + problem + ")");
}

int CheckRawSetRead(const char* name, const std::string& role, const std::string& path, const RawSetSurvey& s,
                    const std::string& otherRole, const RawSetSurvey* other)
{
    if (s.openStatus != 0)
        return HostRefuse(name, "cannot open the " + role + " file '" + path + "' (" + OpenFailure(s.openStatus) + ")");
    if (s.epochs.empty()) return HostRefuse(name, "the " + role + " file '" + path + "' holds no complete epoch");
    // A solution on the first part of a file would pass for one on the whole.
    const long read = static_cast<long>(s.epochs.size());
    // Reading 400 of an estimated 1000 epochs is refused, 500 goes on with a warning. The estimate
    // comes from the bytes per epoch read so far, so it is rough. This test needs no second file;
    // the span test below can still refuse what passes here.
    if (s.readStatus != 0 && 2 * read < s.estimatedEpochs)
        return HostRefuse(name, BrokenOffText(role, path, s, read, s.estimatedEpochs, "the file's size"));
    if (other != nullptr) {
        if (const std::string refusal = SpanRefusal(role, path, s, otherRole, *other); !refusal.empty())
            return HostRefuse(name, refusal);
    }
    // Warnings come after all refusals, so a refused file yields a single message.
    HostWarnUnmeasurable(name, role, path, s);
    WarnRawSetReadInPart(name, role, path, s);
    return 0;
}

void HostWarnUnmeasurable(const char* name, const std::string& role, const std::string& path, const RawSetSurvey& s)
{
    if (s.unmeasurable != 0)
        HostWarn(name, "the " + role + " file '" + path + "' holds " + std::to_string(s.unmeasurable) +
                           " codes or phases that no receiver measures (not a finite number, or beyond an "
                           "observation field); they were taken as missing");
}

void WarnRawSetReadInPart(const char* name, const std::string& role, const std::string& path, const RawSetSurvey& s)
{
    if (s.openStatus != 0 || s.readStatus == 0 || s.epochs.empty()) return;
    HostWarn(name, "the " + role + " file '" + path + "' was read only in part: it " + Stop(s) +
                       HostGpsTimeText(s.epochs.back()) +
                       ", the last one read; the run goes on with the epochs up to there");
}

int HostPrintUsage(const char* name, const std::string& usage)
{
    std::fputs(usage.c_str(), stdout);
    return HostStdoutWritten(name) ? 0 : 1;
}

const char* HostFolderArgument(const std::string& folder) { return folder.empty() ? nullptr : folder.c_str(); }

GPSProcessor* HostEngineOf(const char* name, const char* engine, void* object)
{
    // On null the object has been deleted here, so the caller must neither use nor delete it
    // again.
    GPSProcessor* p = AsGPSProcessor(object);
    if (p == nullptr) {
        std::fprintf(stderr, "%s: the %s engine is not available\n", name, engine);
        NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    }
    return p;
}

std::FILE* KeepStdoutForResults()
{
    // Text already buffered belongs to the original output; without the flush it would come out
    // after the switch and land on stderr.
    std::fflush(stdout);
    const int resultsFd = ::dup(STDOUT_FILENO);
    // Each failure falls back to plain stdout, so the host always gets a usable stream, though
    // library output then mixes with the results.
    if (resultsFd < 0) return stdout;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(resultsFd);
        return stdout;
    }
    std::FILE* out = ::fdopen(resultsFd, "w");
    if (out != nullptr) return out;
    ::dup2(resultsFd, STDOUT_FILENO);
    ::close(resultsFd);
    return stdout;
}

bool CloseResults(std::FILE* out)
{
    // An error of an earlier flush stays in the stream's error flag.
    const bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    // The stream is closed even when the flush failed, because fclose comes before the test of
    // written. stdout itself is only flushed, since the fallback of KeepStdoutForResults did not
    // open it.
    return (out == stdout || std::fclose(out) == 0) && written;
}

namespace {

void PrintPrefixed(void* context, const char* text, int /*toStderr*/)
{
    const char* name = static_cast<const char*>(context);
    std::string_view rest(text);
    while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    // "a\nb\n" loses its trailing newline above and prints as two prefixed lines. A blank line in
    // the middle is kept, and empty text still gives one line with the bare name.
    while (true) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        std::fprintf(stderr, "%s: %.*s\n", name, static_cast<int>(line.size()), line.data());
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

} // namespace

// The handler keeps the name pointer as its context, so the string has to live as long as the
// library may send messages.
void PrefixEngineMessages(const char* name) { NepSetDiagnosticHandler(PrintPrefixed, const_cast<char*>(name)); }

void CatchInterrupt()
{
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The first Ctrl-C puts the default action back, which is why the second one kills the process
    // even if the engine does not react to the abort.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return g_interrupted.load(); }

namespace {

// Runs `run` on a thread of its own while this one watches for Ctrl-C and
// then calls `abort` once; progress reaches stderr through `notify`'s context.
unsigned RunWatched(const char* name, const std::function<void(NepProgressCallback, void*)>& notify,
                    const std::function<unsigned()>& run, const std::function<void()>& abort, bool* stopped)
{
    Progress progress;
    progress.name = name;
    progress.show = ::isatty(STDERR_FILENO) != 0;
    notify(&ShowProgress, &progress);

    std::atomic<bool> done{false};
    unsigned result = 0;
    // The thread works on result, done and progress in this frame, so it is joined before result
    // and progress.shown are read and before the function returns.
    std::thread runner([&] {
        result = run();
        done.store(true);
    });
    bool aborted = false;
    while (!done.load()) {
        // The flag is polled because a signal handler could not call into the engine itself.
        // ShowProgress asks for the stop as well, but only when the engine next reports; this call
        // reaches a job that is silent, within about 20 ms.
        if (g_interrupted.load() && !aborted) {
            abort();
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

unsigned RunHostEngine(const char* name, void* object, GPSProcessor& engine, bool* stopped)
{
    // object and engine have to be the same engine: the thread procedure runs the one, while
    // progress and abort go through the other.
    return RunWatched(
        name, [&](NepProgressCallback f, void* context) { engine.SetNotifyWindow(f, context); },
        [object] { return DGPSProcessThreadProc(object); }, [&engine] { engine.Abort(); }, stopped);
}

unsigned RunHostSession(const char* name, void* object, DGPSPreProcessor& job, bool* stopped)
{
    return RunWatched(
        name, [&](NepProgressCallback f, void* context) { job.SetNotifyWindow(f, context); },
        [object] { return DGPSPreProcThreadProc(object); }, [&job] { job.Abort(); }, stopped);
}

unsigned RunHostVrs(const char* name, void* object, VrsProcessor& job, bool* stopped)
{
    return RunWatched(
        name, [&](NepProgressCallback f, void* context) { job.SetNotifyWindow(f, context); },
        [object] { return VrsProcThreadProc(object); }, [&job] { job.Abort(); }, stopped);
}
