// neprtk: runs the RTK baseline engine on a base and a rover file set, driving
// it as any host program does (factory, setters, a run thread, progress
// notifications, the final solutions, delete).  Inputs whose answer would
// mean nothing are refused before the engine starts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host_cli.h"
#include "host_inputs.h"
#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "nep/raw_set_placement.h"
#include "neprtk_text.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "neprtk";
// A single-point position takes four satellites.
constexpr int kSatellitesForAPosition = 4;
// Every point of the earth's surface, mountains and depressions included,
// lies this far from its centre, m.
constexpr double kLowestBaseRadius = 6300000.0;
constexpr double kHighestBaseRadius = 6400000.0;
// Double differences of four satellites against a fifth, as the RTK filter
// needs them for a position of the rover.
constexpr int kSharedSatellitesForABaseline = 5;

int UsageError(const std::string& message) { return HostUsageError(kName, NeprtkUsage(), message); }

struct Options : HostOptions {
    std::string base, rover;
    bool baseGiven = false;
    double baseXyz[3] = {0, 0, 0};
    bool force = false;
};

// Parses argv into o; 0, or the exit status of a usage error (or of --help).
int Parse(int argc, char** argv, Options* o, bool* help)
{
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const HostOptionRead common = ReadHostOption(kName, NeprtkUsage(), argc, argv, &i, o);
        if (common == HostOptionRead::kUsageError) return 2;
        if (common == HostOptionRead::kHelp) {
            *help = true;
            return 0;
        }
        std::vector<std::string> v;
        if (common == HostOptionRead::kTaken) {
            continue;
        } else if (a == "--base-xyz") {
            if (i + 3 >= argc) return UsageError("--base-xyz needs three numbers X Y Z (metres)");
            for (int k = 0; k < 3; ++k) v.push_back(argv[++i]);
            if (!HostReadNumber(v[0], &o->baseXyz[0]) || !HostReadNumber(v[1], &o->baseXyz[1]) ||
                !HostReadNumber(v[2], &o->baseXyz[2]))
                return UsageError("--base-xyz needs three numbers X Y Z (metres)");
            // A base stands on the earth's surface; --force would otherwise
            // hand the engine a position of 1e308 m.
            const double r = std::hypot(o->baseXyz[0], o->baseXyz[1], o->baseXyz[2]);
            if (!(r >= kLowestBaseRadius && r <= kHighestBaseRadius))
                return UsageError("--base-xyz " + v[0] + " " + v[1] + " " + v[2] +
                                  " is not on the earth's surface: a base lies 6300 to 6400 km from its centre");
            o->baseGiven = true;
        } else if (a == "--force") {
            o->force = true;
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
    if (const int status = CheckHostWindow(kName, NeprtkUsage(), *o); status != 0) return status;
    std::error_code ec;
    if (fs::equivalent(o->base, o->rover, ec))
        return UsageError("BASE and ROVER are the same file ('" + o->rover + "'): the rover needs data of its own");
    return 0;
}

// ---- checks before the run ----

int Refuse(const std::string& message) { return HostRefuse(kName, message); }

// The engine quietly ignores a window outside the data and runs on all of
// it; here a window must hold an epoch of each receiver in their common span.
// *from and *to receive the span both observe, cut to the window.
int CheckTimes(const Options& o, const std::vector<GpsTime>& base, const std::vector<GpsTime>& rover, GpsTime* spanFrom,
               GpsTime* spanTo)
{
    GpsTime from, to;
    if (!HostCommonSpan({&base, &rover}, &from, &to))
        return Refuse("the base and rover files share no time: the base spans " + HostSpanText(base) +
                      ", the rover " + HostSpanText(rover));
    const auto inWindow = [&](const GpsTime& t) { return !(t < from) && !(to < t) && InHostWindow(o, t); };
    if (std::none_of(base.begin(), base.end(), inWindow) || std::none_of(rover.begin(), rover.end(), inWindow))
        return Refuse("no epoch of both receivers lies in the time window " + HostWindowText(o) +
                      "; the data of both span " + HostGpsTimeText(from) + " to " + HostGpsTimeText(to));
    const GpsTime start(o.startWeek, o.startTow), end(o.endWeek, o.endTow);
    *spanFrom = o.startGiven && from < start ? start : from;
    *spanTo = o.endGiven && end < to ? end : to;
    return 0;
}

// The elevation mask the engine applies: --mask in whole degrees, else
// main.ini's, else the engine's default.
int EngineMask(const Options& o)
{
    if (o.maskGiven) return static_cast<int>(o.mask);
    return ReadEngineMask(o.iniDir);
}

// A receiver placed from its own codes with the navigation data of the run:
// the E-files beside both raw sets.
RawSetPlacement Place(const Options& o, const std::string& set, const GpsTime& from, const GpsTime& to)
{
    const char* const nav[2] = {o.base.c_str(), o.rover.c_str()};
    RawSetPlacement placed;
    if (NepPlaceRawSet(set.c_str(), nav, 2, from, to, EngineMask(o), &placed) != 0) placed = RawSetPlacement{};
    return placed;
}

int CheckBasePosition(const Options& o, const RawSetSurvey& base, const GpsTime& from, const GpsTime& to)
{
    double given[3] = {o.baseXyz[0], o.baseXyz[1], o.baseXyz[2]};
    std::string source = "--base-xyz";
    if (!o.baseGiven) {
        bool read = false;
        if (const std::string problem = ReadEngineBaseCoo(o.iniDir, given, &source, &read); !problem.empty())
            return Refuse(problem);
        if (!read) return 0;  // the engine takes none
    }
    // A set made without navigation data stores no position; its codes still place it.
    RawSetPlacement placed;
    if (base.positions.empty()) placed = Place(o, o.base, from, to);
    return CheckHostBasePosition(kName, "the base position", given, source, base, o.force, &placed);
}

// 0 when the run may go on, else 1 after saying why; *from and *to receive
// the span the run can use.
int CheckInputs(const Options& o, GpsTime* from, GpsTime* to)
{
    if (CheckHostInputFile(kName, "base", o.base) != 0 || CheckHostInputFile(kName, "rover", o.rover) != 0) return 1;
    const RawSetSurvey base = SurveyRawSet(o.base);
    const RawSetSurvey rover = SurveyRawSet(o.rover);
    if (CheckRawSetRead(kName, "base", o.base, base, "rover", &rover) != 0) return 1;
    if (CheckRawSetRead(kName, "rover", o.rover, rover, "base", &base) != 0) return 1;
    if (!base.hasNav && !rover.hasNav)
        return Refuse("no navigation data: neither the base nor the rover raw set has an E-file with ephemerides "
                      "(looked for '" + base.eFile + "' and '" + rover.eFile + "')");
    if (CheckTimes(o, base.epochs, rover.epochs, from, to) != 0) return 1;
    return CheckBasePosition(o, base, *from, *to);
}

// Why a receiver gave the run nothing to solve in the span, when its own
// codes and the run's navigation data tell; else empty.
std::string EmptyRunCause(const Options& o, const std::string& role, const std::string& set, const GpsTime& from,
                          const GpsTime& to)
{
    const RawSetPlacement p = Place(o, set, from, to);
    if (p.observed == 0) return "the " + role + " file holds no code";
    if (p.mostCovered < kSatellitesForAPosition)
        return "the navigation data cover too few of the " + role + "'s satellites: at most " +
               std::to_string(p.mostCovered) + " in one epoch (" + std::to_string(kSatellitesForAPosition) +
               " are needed), " + std::to_string(p.covered) + " of the " + std::to_string(p.observed) +
               " it observes";
    if (p.solved == 0) return "the " + role + "'s codes give no single-point position in any epoch";
    if (p.mostAboveMask < kSatellitesForAPosition)
        return "at most " + std::to_string(p.mostAboveMask) + " of the " + role +
               "'s satellites with an ephemeris lie above the elevation mask of " + std::to_string(EngineMask(o)) +
               " degrees in one epoch (" + std::to_string(kSatellitesForAPosition) + " are needed)";
    return "";
}

// "the run delivered no solution", with the causes that are known.
std::string EmptyRunText(const Options& o, const GpsTime& from, const GpsTime& to)
{
    std::string causes;
    for (const auto& [role, set] : {std::pair{"rover", o.rover}, std::pair{"base", o.base}}) {
        const std::string cause = EmptyRunCause(o, role, set, from, to);
        if (!cause.empty()) causes += (causes.empty() ? "" : "; ") + cause;
    }
    if (causes.empty()) {
        const char* const nav[2] = {o.base.c_str(), o.rover.c_str()};
        int32_t shared = 0;
        if (NepSharedAboveMask(o.base.c_str(), o.rover.c_str(), nav, 2, from, to, EngineMask(o), &shared) == 0 &&
            shared < kSharedSatellitesForABaseline)
            causes = "the rover and the base share at most " + std::to_string(shared) +
                     " satellites with an ephemeris above the elevation mask of " + std::to_string(EngineMask(o)) +
                     " degrees in one epoch (" + std::to_string(kSharedSatellitesForABaseline) + " are needed)";
    }
    if (causes.empty()) return "the run delivered no solution";
    return "the run delivered no solution from " + HostGpsTimeText(from) + " to " + HostGpsTimeText(to) + ": " + causes;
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

} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    if (const int status = Parse(argc, argv, &o, &help); status != 0 || help)
        return help ? HostPrintUsage(kName, NeprtkUsage()) : status;

    // Standard output carries only the solutions.
    std::FILE* out = KeepStdoutForResults();
    PrefixEngineMessages(kName);

    GpsTime from, to;
    if (CheckInputs(o, &from, &to) != 0) return 1;

    CatchInterrupt();

    void* object = NepCreateDGPSProcessor(HostFolderArgument(o.iniDir), HostFolderArgument(o.workDir));
    GPSProcessor* engine = HostEngineOf(kName, "RTK", object);
    if (engine == nullptr) return 1;
    Configure(*engine, o);
    bool stopped = false;
    const unsigned result = RunHostEngine(kName, object, *engine, &stopped);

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
        long delivered = 0;
        SolutionRecord s{};
        while (!Interrupted() && engine->GetNextSolution(&s)) {
            if (o.csv && delivered == 0) std::fprintf(out, "%s\n", kNeprtkCsvHeader);
            const std::string line = o.csv ? NeprtkCsvLine(s) : NeprtkTextLine(s);
            std::fprintf(out, "%s\n", line.c_str());
            ++delivered;
        }
        if (Interrupted()) {
            std::fprintf(stderr, "neprtk: stopped\n");
            status = 1;
        } else if (delivered == 0) {
            std::fprintf(stderr, "neprtk: %s\n", EmptyRunText(o, from, to).c_str());
            status = 1;
        }
    }
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    if (!CloseResults(out)) {
        std::fprintf(stderr, "neprtk: the solutions could not be written\n");
        status = 1;
    }
    return status;
}
