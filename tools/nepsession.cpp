// nepsession: runs the session engine on the receiver files given, driving it
// as any host program does (factory, files, a run thread, progress
// notifications, the file walk, delete), and prints the static occupations'
// marks and the moving positions.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <string>
#include <vector>

#include "host_cli.h"
#include "nep/dgps_preprocessor.h"
#include "nep/nep.h"
#include "nepsession_text.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "nepsession";

int UsageError(const std::string& message) { return HostUsageError(kName, NepsessionUsage(), message); }

struct Options : HostOptions {
    bool siteFiles = true;
    std::vector<std::string> files;
};

// The shared options this host takes; the others (mask, window, kinematic)
// are no settings of the session engine.
bool TakesSharedOption(const std::string& a)
{
    return a == "--help" || a == "-h" || a == "--ini" || a == "--work-dir" || a == "--format";
}

// 0, or a usage error when a file is given twice.
int CheckDistinct(const std::vector<std::string>& files)
{
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            std::error_code ec;
            if (files[i] == files[j] || fs::equivalent(files[i], files[j], ec))
                return UsageError("'" + files[i] + "' is the same file as '" + files[j] + "'");
        }
    return 0;
}

// Parses argv into o; 0, or the exit status of a usage error (or of --help).
int Parse(int argc, char** argv, Options* o, bool* help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (TakesSharedOption(a)) {
            const HostOptionRead read = ReadHostOption(kName, NepsessionUsage(), argc, argv, &i, o);
            if (read == HostOptionRead::kUsageError) return 2;
            if (read == HostOptionRead::kHelp) {
                *help = true;
                return 0;
            }
        } else if (a == "--no-site-files") {
            o->siteFiles = false;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            o->files.push_back(a);
        }
    }
    if (o->files.empty()) return UsageError("FILE is needed");
    return CheckDistinct(o->files);
}

// 0 when every file was added; else the exit status after saying why.
// (*withoutNav)[k]: file k came without navigation records.
int AddFiles(DGPSPreProcessor& job, const Options& o, std::vector<bool>* withoutNav)
{
    for (const std::string& file : o.files)
        if (CheckHostInputFile(kName, "receiver", file) != 0) return 1;
    for (const std::string& file : o.files) {
        // The engine takes such values as missing; a raw set says how many.
        HostWarnUnmeasurable(kName, "receiver", file, SurveyRawSet(file));
        const int added = job.AddFile(file.c_str(), o.siteFiles ? 1 : 0);
        if (added == 0) return UsageError("'" + file + "' is given twice");
        if (added == 3) return HostRefuse(kName, "cannot open '" + file + "' as a receiver file");
        withoutNav->push_back(added == 2);
    }
    return 0;
}

SessionRow StationRow(const PreProcFileBase& f, const std::string& file)
{
    SessionRow r;
    r.station = true;
    r.file = file;
    r.site = f.GetSiteName();
    r.week = f.GetOccupationStartWeek();
    r.tow = f.GetOccupationStartSeconds();
    r.endWeek = f.GetOccupationEndWeek();
    r.endTow = f.GetOccupationEndSeconds();
    r.antennaHeight = SiteVerticalHeight(f.GetRecordValue1(), f.GetRecordValue2(), f.GetRecordValue3());
    const double antenna[3] = {f.GetX(), f.GetY(), f.GetZ()};
    MarkBelowAntenna(antenna, r.antennaHeight, r.xyz);
    r.sigma[0] = f.GetSigmaX();
    r.sigma[1] = f.GetSigmaY();
    r.sigma[2] = f.GetSigmaZ();
    r.epochs = f.GetPositionCount();
    r.adjusted = f.IsSessionPosition();
    return r;
}

SessionRow MovingRow(const PreProcFileBase& f, const std::string& file)
{
    SessionRow r;
    r.station = false;
    r.file = file;
    r.site = f.GetSiteName();
    r.week = f.GetPositionWeek();
    r.tow = f.GetPositionSeconds();
    r.xyz[0] = f.GetX();
    r.xyz[1] = f.GetY();
    r.xyz[2] = f.GetZ();
    r.sigma[0] = f.GetSigmaX();
    r.sigma[1] = f.GetSigmaY();
    r.sigma[2] = f.GetSigmaZ();
    r.adjusted = f.IsSessionPosition();
    return r;
}

// Where a file's site records come from, for a message, with its verb: its
// site file when there is one beside it, else the file itself (its own site
// changes).
std::string SiteSource(PreProcFileBase& f, const std::string& file)
{
    const char* companion = f.GetCompanionFileName('D');
    std::error_code ec;
    if (companion != nullptr && *companion != '\0' && fs::is_regular_file(companion, ec))
        return "the site file '" + std::string(companion) + "' of '" + file + "' gives";
    return "the site records of '" + file + "' give";
}

// The static occupations of a file that averaged an epoch record: one
// without any has no position to show.  An occupation whose antenna values
// cannot place a mark leaves why in *refusal (the first such).
void AddStationRows(PreProcFileBase& f, const std::string& file, std::vector<SessionRow>* rows,
                    std::string* refusal)
{
    for (bool more = f.FirstOccupation(1, false); more; more = f.NextOccupation(1, false)) {
        if (f.IsMovingOccupation() != 0 || f.GetPositionCount() <= 0) continue;
        const std::string problem = SiteAntennaProblem(f.GetRecordValue1(), f.GetRecordValue2(), f.GetRecordValue3());
        if (problem.empty()) {
            rows->push_back(StationRow(f, file));
        } else if (refusal->empty()) {
            *refusal = SiteSource(f, file) + " site '" + std::string(f.GetSiteName()) + "' (from " +
                       HostTimeText(f.GetOccupationStartWeek(), f.GetOccupationStartSeconds()) + ") " + problem +
                       ": no mark can be placed below its antenna";
        }
    }
}

void AddMovingRows(PreProcFileBase& f, const std::string& file, std::vector<SessionRow>* rows)
{
    for (bool more = f.FirstOccupation(0, false); more; more = f.NextOccupation(0, false)) {
        if (f.IsMovingOccupation() == 0) continue;
        for (bool at = f.FirstPosition(false); at; at = f.NextPosition(false)) rows->push_back(MovingRow(f, file));
    }
}

bool AnyAdjusted(const std::vector<SessionRow>& rows, std::size_t from)
{
    for (std::size_t i = from; i < rows.size(); ++i)
        if (rows[i].adjusted) return true;
    return false;
}

// The span of a file's epoch records; invalid times without any.
struct FileSpan {
    GpsTime first, last;
};

bool SharesTime(const std::vector<FileSpan>& spans, std::size_t k)
{
    const FileSpan& a = spans[k];
    if (!a.first.IsValid() || !a.last.IsValid()) return false;
    for (std::size_t j = 0; j < spans.size(); ++j) {
        const FileSpan& b = spans[j];
        if (j == k || !b.first.IsValid() || !b.last.IsValid()) continue;
        if (!(a.last < b.first) && !(b.last < a.first)) return true;
    }
    return false;
}

// What tells a receiver's files apart: its serial and the sites it occupied.
struct FileIdentity {
    std::string serial;
    std::vector<std::string> sites;
};

std::string Trimmed(const char* text, std::size_t size)
{
    std::string s = text != nullptr ? std::string(text, strnlen(text, size)) : std::string();
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

FileIdentity IdentityOf(PreProcFileBase& f)
{
    FileIdentity id;
    id.serial = Trimmed(f.GetReceiverNumber(), 20);
    for (bool more = f.FirstOccupation(0, false); more; more = f.NextOccupation(0, false)) {
        const std::string site = Trimmed(f.GetSiteName(), 10);
        if (!site.empty() && std::find(id.sites.begin(), id.sites.end(), site) == id.sites.end())
            id.sites.push_back(site);
    }
    return id;
}

bool SharesSite(const FileIdentity& a, const FileIdentity& b)
{
    if (strcasecmp(a.serial.c_str(), b.serial.c_str()) != 0) return false;
    for (const std::string& s : a.sites)
        if (std::find(b.sites.begin(), b.sites.end(), s) != b.sites.end()) return true;
    return false;
}

std::string TimeText(const GpsTime& t)
{
    return "week " + std::to_string(t.GetWeek()) + " tow " + HostFixed(t.GetSecOfWeek(), 3);
}

// Two files of one receiver at one site that share epochs would count those
// epochs twice in the station's adjustment: the run is refused, naming both
// files and the span they share; 0 when no two files do.
int RefuseOverlaps(DGPSPreProcessor& job, const Options& o)
{
    std::vector<FileIdentity> ids;
    std::vector<FileSpan> spans;
    for (bool more = job.FirstFile(); more && ids.size() < o.files.size(); more = job.NextFile()) {
        PreProcFileBase* f = job.GetCurrentFile();
        const bool any = f != nullptr && f->HasPositions();
        spans.push_back(any ? FileSpan{f->GetFirstPositionTime(), f->GetLastPositionTime()} : FileSpan{});
        ids.push_back(f != nullptr ? IdentityOf(*f) : FileIdentity{});
    }
    for (std::size_t k = 0; k < ids.size(); ++k)
        for (std::size_t j = 0; j < k; ++j) {
            const FileSpan& a = spans[j];
            const FileSpan& b = spans[k];
            if (!a.first.IsValid() || !a.last.IsValid() || !b.first.IsValid() || !b.last.IsValid()) continue;
            if (a.last < b.first || b.last < a.first || !SharesSite(ids[j], ids[k])) continue;
            const GpsTime from = a.first < b.first ? b.first : a.first;
            const GpsTime to = a.last < b.last ? a.last : b.last;
            return HostRefuse(kName, "'" + o.files[j] + "' and '" + o.files[k] + "' are one receiver (serial " +
                                         ids[j].serial + ") at one site and share the epochs from " + TimeText(from) +
                                         " to " + TimeText(to) + ": give each epoch once");
        }
    return 0;
}

// Why a file adds nothing to the adjustment; its rows stand alone only when
// the run prints rows (some other file was adjusted).
std::string WhyNotAdjusted(const PreProcFileBase& f, const SessionStats& stats, bool sharesTime, bool alone,
                           bool withoutNav)
{
    if (stats.fileResult <= 0 && f.GetEpochCount() <= 0) return "gives no epoch: it holds no complete epoch";
    if (stats.fileResult <= 0)
        return std::string("gives no epoch: none of its epochs could be placed with its navigation data") +
               (withoutNav ? ": it came without any (its E-file is missing or holds none)" : "");
    if (alone) return "is not adjusted: it is the only file, and a session needs two";
    if (!sharesTime) return "is not adjusted: it shares no time with the other files";
    return "is not adjusted: the session found neither a still stretch of it long enough for a station nor moving "
           "epochs it could place";
}

struct Unadjusted {
    std::string file, why;
};

void SayWhyNotAdjusted(const std::vector<Unadjusted>& files, bool rowsPrinted)
{
    for (const Unadjusted& u : files) {
        const bool placed = u.why.rfind("is not adjusted", 0) == 0;
        std::fprintf(stderr, "%s: '%s' %s%s\n", kName, u.file.c_str(), u.why.c_str(),
                     placed && rowsPrinted ? "; its rows stand alone" : "");
    }
}

// The rows of all files, stations first; *adjusted tells whether a row was
// adjusted in a session, *refusal why a station cannot be shown.  The files
// that add nothing are named.
std::vector<SessionRow> CollectRows(DGPSPreProcessor& job, const Options& o, const std::vector<bool>& withoutNav,
                                    bool* adjusted, std::string* refusal)
{
    std::vector<FileSpan> spans;
    for (bool more = job.FirstFile(); more && spans.size() < o.files.size(); more = job.NextFile()) {
        const PreProcFileBase* f = job.GetCurrentFile();
        const bool any = f != nullptr && f->HasPositions();
        spans.push_back(any ? FileSpan{f->GetFirstPositionTime(), f->GetLastPositionTime()} : FileSpan{});
    }
    std::vector<SessionRow> stations, moving;
    std::vector<Unadjusted> unadjusted;
    std::size_t k = 0;
    for (bool more = job.FirstFile(); more && k < spans.size(); more = job.NextFile(), ++k) {
        PreProcFileBase* f = job.GetCurrentFile();
        const SessionStats* stats = job.GetCurrentFileResult();
        if (f == nullptr || stats == nullptr) continue;
        const std::size_t firstStation = stations.size(), firstMoving = moving.size();
        AddStationRows(*f, o.files[k], &stations, refusal);
        AddMovingRows(*f, o.files[k], &moving);
        const bool fileAdjusted = AnyAdjusted(stations, firstStation) || AnyAdjusted(moving, firstMoving);
        // A station refused for its site values is said as such, not as one the session left out.
        if (!fileAdjusted && refusal->empty())
            unadjusted.push_back({o.files[k], WhyNotAdjusted(*f, *stats, SharesTime(spans, k), o.files.size() == 1,
                                                             k < withoutNav.size() && withoutNav[k])});
        *adjusted = *adjusted || fileAdjusted;
    }
    SayWhyNotAdjusted(unadjusted, *adjusted);
    stations.insert(stations.end(), moving.begin(), moving.end());
    return stations;
}

// A raw set cut inside a record is read up to the cut: said as neprtk says it.
void WarnCutRawSets(const Options& o)
{
    for (const std::string& file : o.files) WarnRawSetReadInPart(kName, "receiver", file, SurveyRawSet(file));
}

void PrintRows(std::FILE* out, bool csv, const std::vector<SessionRow>& rows)
{
    if (csv) std::fprintf(out, "%s\n", kNepsessionCsvHeader);
    for (const SessionRow& r : rows) {
        const std::string line = csv ? SessionCsvLine(r) : SessionTextLine(r);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

// Adds the files, runs the job and prints its rows; the exit status.
int Run(std::FILE* out, void* object, DGPSPreProcessor& job, const Options& o)
{
    std::vector<bool> withoutNav;
    if (const int status = AddFiles(job, o, &withoutNav); status != 0) return status;
    WarnCutRawSets(o);
    bool stopped = false;
    RunHostSession(kName, object, job, &stopped);
    if (stopped || Interrupted()) return HostRefuse(kName, "stopped");
    if (const int status = RefuseOverlaps(job, o); status != 0) return status;
    bool adjusted = false;
    std::string refusal;
    const std::vector<SessionRow> rows = CollectRows(job, o, withoutNav, &adjusted, &refusal);
    if (!refusal.empty()) return HostRefuse(kName, refusal);
    if (!adjusted) return HostRefuse(kName, "no file was adjusted in a session");
    PrintRows(out, o.csv, rows);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    if (const int status = Parse(argc, argv, &o, &help); status != 0 || help)
        return help ? HostPrintUsage(kName, NepsessionUsage()) : status;

    // Standard output carries only the rows.
    std::FILE* out = KeepStdoutForResults();
    PrefixEngineMessages(kName);
    CatchInterrupt();
    void* object = NepCreateObject(NEP_DGPS_PREPROCESSOR);
    DGPSPreProcessor* job = AsDGPSPreProcessor(object);
    if (job == nullptr) {
        std::fprintf(stderr, "nepsession: the session engine is not available\n");
        NepDeleteObject(NEP_DGPS_PREPROCESSOR, object);
        return 1;
    }
    int status = Run(out, object, *job, o);
    NepDeleteObject(NEP_DGPS_PREPROCESSOR, object);
    if (!CloseResults(out)) {
        std::fprintf(stderr, "nepsession: the rows could not be written\n");
        status = 1;
    }
    return status;
}
