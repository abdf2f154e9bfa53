/*
 * Helpers shared by the tests: text and file reading, navigation and orbit files turned into
 * records, and programs run as child processes. ReadGpsNav, ReadGloNav and ReadSp3 cut fixed
 * columns from the lines of ReadLines and date them through DateAsGps, so their times can be
 * compared directly; CurrentGpsRecord then picks from GPS records. FileSizeLimit and DiagCapture
 * change a setting while they live and put the former one back, so nested objects must end in
 * reverse order.
 */
#include <iterator>
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/orbit.h"
#include "foundation/text.h"

namespace testsupport {

// Text beyond 511 characters is cut off.
std::string Format(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test.
// Only the soft limit is lowered, so the destructor may raise it again. Programs started meanwhile
// inherit both the limit and the ignored signal.
FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit goes first, so that no write can meet it once the old signal handler is back.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}

DiagCapture::DiagCapture()
{
    // The sink holds this object's address, so the object must stay in place while it is
    // installed. Text for other streams is dropped, not passed on to the previous sink.
    previous = SetDiagnosticSink([this](std::string_view t, DiagStream s) {
        if (s == DiagStream::Err) texts.emplace_back(t);
    });
}

DiagCapture::~DiagCapture() { SetDiagnosticSink(previous); }

std::string DataFile(const std::string& name) { return std::string(NEP_TEST_DATA_DIR "/") + name; }

// A file that cannot be opened gives an empty result, just as an empty file does; ReadWhole
// behaves the same way.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> SplitCsv(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    // getline yields no field after a final comma, so it is added here: "a,b," gives three fields.
    // An empty line gives none, and quotes have no special meaning.
    if (!line.empty() && line.back() == ',') fields.push_back("");
    return fields;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Dropping the CR makes files with CRLF and LF line ends read alike.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Keeps a CR, unlike ReadLines. A final line feed adds no empty line, but blank lines inside the
// text stay: "a\n\nb" gives three.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (std::string::size_type lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// Days since 1970-01-01 in the Gregorian calendar. The year is counted from March, which puts the
// leap day at its end: 1980-01-06 is taken as day 311 of the year 1979 and gives 3657.
long DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// 79 becomes 2079 and 80 becomes 1980.
int FullYear(int yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

// Field k of a continuation line: three blank columns, then fields 19 wide, so field 2 starts at
// column 41 counted from zero.
double Orbit(const std::string& line, int k) { return text::ReadDouble(line, 3 + 19 * k, 19); }

std::size_t HeaderEnd(const std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("END OF HEADER") != std::string::npos) return i + 1;
    // Without the marker this points past the last line, so the readers return no records.
    return lines.size();
}

} // namespace

// Applies no leap seconds: the date is taken as it stands. 2000-01-01 lies 7300 days after
// 1980-01-06, which is week 1042 and second 518400.
GpsTime DateAsGps(int y, int mo, int d, int h, int mi, double s)
{
    const long days = DaysFromCivil(y, mo, d) - DaysFromCivil(1980, 1, 6);
    return GpsTime(static_cast<int>(days / 7), static_cast<double>(days % 7) * 86400.0 + h * 3600.0 + mi * 60.0 + s);
}

// Each type needs three characters, such as "C1C" for letter, band and attribute, and the list
// must fit the header's arrays. Earlier systems in the header are replaced, as the count is set to
// one.
void SetGpsTypes(ObsHeader& h, std::initializer_list<const char*> types)
{
    h.systemCount = 1;
    h.systemLetter[0] = 'G';
    int n = 0;
    for (const char* t : types) {
        h.systemTypeLetter[0][n] = t[0];
        h.systemTypeBand[0][n] = t[1];
        h.systemTypeAttribute[0][n] = t[2];
        ++n;
    }
    h.systemTypeCount[0] = n;
    h.flags |= ObsHeader::kTypeLists;
}

std::vector<EphemerisRecord> ReadGpsNav(const std::string& path)
{
    const auto lines = ReadLines(path);
    std::vector<EphemerisRecord> out;
    // The file gives angles in radians, the record holds them in semicircles: 0.9424778 becomes
    // 0.3. The harmonic corrections cuc, cus, cic and cis are not divided.
    const double pi = orbit::kNavPi;
    // A record is eight lines; an incomplete one at the end of the file is left out.
    for (std::size_t i = HeaderEnd(lines); i + 8 <= lines.size(); i += 8) {
        const std::string& l0 = lines[i];
        EphemerisRecord r{};
        r.sat = static_cast<int32_t>(text::ReadInt(l0, 0, 2));
        GpsEphemeris& e = r.gps;
        const GpsTime toc = DateAsGps(FullYear(static_cast<int>(text::ReadInt(l0, 3, 2))),
                                      static_cast<int>(text::ReadInt(l0, 6, 2)), static_cast<int>(text::ReadInt(l0, 9, 2)),
                                      static_cast<int>(text::ReadInt(l0, 12, 2)),
                                      static_cast<int>(text::ReadInt(l0, 15, 2)), text::ReadDouble(l0, 17, 5));
        e.toc = static_cast<int32_t>(std::lround(toc.GetSecOfWeek()));
        e.af0 = static_cast<float>(text::ReadDouble(l0, 22, 19));
        e.af1 = static_cast<float>(text::ReadDouble(l0, 41, 19));
        e.af2 = static_cast<float>(text::ReadDouble(l0, 60, 19));
        const std::string* o = &lines[i + 1];
        e.iode = static_cast<int32_t>(Orbit(o[0], 0));
        e.crs = static_cast<float>(Orbit(o[0], 1));
        e.deltaN = static_cast<float>(Orbit(o[0], 2) / pi);
        e.m0 = Orbit(o[0], 3) / pi;
        e.cuc = static_cast<float>(Orbit(o[1], 0));
        e.e = Orbit(o[1], 1);
        e.cus = static_cast<float>(Orbit(o[1], 2));
        e.sqrtA = Orbit(o[1], 3);
        e.toe = static_cast<int32_t>(Orbit(o[2], 0));
        e.cic = static_cast<float>(Orbit(o[2], 1));
        e.omega0 = Orbit(o[2], 2) / pi;
        e.cis = static_cast<float>(Orbit(o[2], 3));
        e.i0 = Orbit(o[3], 0) / pi;
        e.crc = static_cast<float>(Orbit(o[3], 1));
        e.omega = Orbit(o[3], 2) / pi;
        e.omegaDot = static_cast<float>(Orbit(o[3], 3) / pi);
        e.idot = static_cast<float>(Orbit(o[4], 0) / pi);
        e.wn = static_cast<int16_t>(Orbit(o[4], 2));
        e.accuracy = static_cast<int16_t>(Orbit(o[5], 0));
        e.health = static_cast<int16_t>(Orbit(o[5], 1));
        e.tgd = static_cast<float>(Orbit(o[5], 2));
        e.iodc = static_cast<int32_t>(Orbit(o[5], 3));
        double tow = Orbit(o[6], 0);
        // A sending time outside the week is moved into it along with the week number: -18 becomes
        // 604782 of the week before. This has to follow the reading of wn above.
        if (tow < 0) {
            tow += 604800;
            --e.wn;
        }
        if (tow >= 604800) {
            tow -= 604800;
            ++e.wn;
        }
        e.tow = static_cast<int32_t>(tow);
        out.push_back(r);
    }
    return out;
}

// GLONASS records as the RINEX conversion forms them: times of day in Moscow
// time, the record time on the GPS week without leap seconds.
std::vector<EphemerisRecord> ReadGloNav(const std::string& path)
{
    const auto lines = ReadLines(path);
    // The header value is taken with its sign turned, and tauC stays zero when the line is absent.
    double tauC = 0;
    for (const auto& l : lines)
        if (l.find("CORR TO SYSTEM TIME") != std::string::npos) tauC = -text::ReadDouble(l, 21, 19);
    std::vector<EphemerisRecord> out;
    for (size_t i = HeaderEnd(lines); i + 4 <= lines.size(); i += 4) {
        const std::string& l0 = lines[i];
        EphemerisRecord r{};
        // GLONASS satellites are numbered from 33, so slot 5 becomes 37; ReadSp3 uses the same
        // offset.
        r.sat = static_cast<int32_t>(text::ReadInt(l0, 0, 2)) + 32;
        GloEphemeris& e = r.glo;
        const int h = static_cast<int>(text::ReadInt(l0, 12, 2)), mi = static_cast<int>(text::ReadInt(l0, 15, 2));
        const double s = text::ReadDouble(l0, 17, 5);
        const GpsTime t = DateAsGps(FullYear(static_cast<int>(text::ReadInt(l0, 3, 2))),
                                    static_cast<int>(text::ReadInt(l0, 6, 2)),
                                    static_cast<int>(text::ReadInt(l0, 9, 2)), h, mi, s);
        // Moscow time is three hours ahead of UTC. The small addend keeps a sum just below a whole
        // second from being truncated to the one before. Saturday 23:45 is 603900, plus 10800
        // gives 614700, which becomes second 9900 of the next week.
        long tow = static_cast<long>(t.GetSecOfWeek() + 1e-6) + 10800;
        int week = t.GetWeek();
        if (tow > 604800) { tow -= 604800; ++week; }
        e.week = static_cast<uint16_t>(week);
        e.tow = static_cast<uint32_t>(tow);
        // The time of day wraps on its own: 22:15 is 80100, plus 10800 gives 90900, stored as
        // 4500.
        double tod = h * 3600.0 + mi * 60.0 + s + 10800.0;
        if (tod >= 86400.0) tod -= 86400.0;
        e.tb = tod;
        e.tk = static_cast<uint32_t>(tod);
        // The file carries the clock bias with the opposite sign.
        e.tauN = static_cast<float>(-text::ReadDouble(l0, 22, 19));
        e.gammaN = static_cast<float>(text::ReadDouble(l0, 41, 19));
        e.tauC = tauC;
        const std::string* o = &lines[i + 1];
        // Kilometres to metres, for velocities and accelerations too.
        e.x = Orbit(o[0], 0) * 1000; e.vx = Orbit(o[0], 1) * 1000; e.ax = Orbit(o[0], 2) * 1000;
        e.y = Orbit(o[1], 0) * 1000; e.vy = Orbit(o[1], 1) * 1000; e.ay = Orbit(o[1], 2) * 1000;
        e.z = Orbit(o[2], 0) * 1000; e.vz = Orbit(o[2], 1) * 1000; e.az = Orbit(o[2], 2) * 1000;
        e.health = static_cast<uint16_t>(Orbit(o[0], 3));
        // Negative channels stand as their unsigned byte in some files (253 for -3).
        e.channel = static_cast<int8_t>(static_cast<uint8_t>(static_cast<int>(Orbit(o[1], 3)) & 0xFF));
        e.age = static_cast<uint8_t>(Orbit(o[2], 3));
        // Needs the signed channel from above: -3 gives 1600312500 Hz.
        e.frequencyL1 = 1602000000.0 + e.channel * 562500.0;
        out.push_back(r);
    }
    return out;
}

std::vector<Sp3Sample> ReadSp3(const std::string& path)
{
    std::vector<Sp3Sample> out;
    GpsTime epoch;
    for (const auto& l : ReadLines(path)) {
        if (l.rfind("*  ", 0) == 0) {
            // The time holds for the position lines that follow, up to the next epoch line.
            epoch = DateAsGps(static_cast<int>(text::ReadInt(l, 3, 4)), static_cast<int>(text::ReadInt(l, 8, 2)),
                              static_cast<int>(text::ReadInt(l, 11, 2)), static_cast<int>(text::ReadInt(l, 14, 2)),
                              static_cast<int>(text::ReadInt(l, 17, 2)), text::ReadDouble(l, 20, 11));
        } else if (l.size() > 46 && l[0] == 'P' && (l[1] == 'G' || l[1] == 'R')) {
            Sp3Sample s;
            s.t = epoch;
            s.sat = static_cast<int>(text::ReadInt(l, 2, 2)) + (l[1] == 'R' ? 32 : 0);
            s.position = Xyz{text::ReadDouble(l, 4, 14) * 1000, text::ReadDouble(l, 18, 14) * 1000,
                             text::ReadDouble(l, 32, 14) * 1000};
            const double c = text::ReadDouble(l, 46, 14);
            // The format marks a missing clock with 999999.999999, which becomes NaN; other values
            // go from microseconds to seconds.
            s.clock = c > 999999.0 ? std::nan("") : c * 1e-6;
            // A position of all zeros means the satellite has none at this epoch, so the line is
            // dropped.
            if (s.position.x == 0.0 && s.position.y == 0.0 && s.position.z == 0.0) continue;
            out.push_back(s);
        }
    }
    return out;
}

// Takes the healthy record sent last by time T, among those whose toe lies within two hours of it.
// If none had been sent yet, the earliest sent one stands in; if none qualifies, the result is
// null. With records sent at 6000 and 7200, T = 7000 picks the first, and so does T = 5000. The
// pointer leads into records, which must stay unchanged while it is used.
const EphemerisRecord* CurrentGpsRecord(const std::vector<EphemerisRecord>& records, int sat, const GpsTime& T)
{
    const EphemerisRecord* latest = nullptr;
    const EphemerisRecord* first = nullptr;
    for (const auto& r : records) {
        if (r.sat != sat || r.gps.health != 0) continue;
        if (std::fabs(T - GpsTime(r.gps.wn, r.gps.toe)) > 7200.0) continue;
        const GpsTime sent(r.gps.wn, r.gps.tow);
        if (!first || sent - GpsTime(first->gps.wn, first->gps.tow) < 0) first = &r;
        if (sent - T > 0) continue;
        if (!latest || sent - GpsTime(latest->gps.wn, latest->gps.tow) > 0) latest = &r;
    }
    return latest ? latest : first;
}

namespace {

// The programs' environment: the test program's, except that the sanitizer
// build may give the programs sanitizer options of their own (its leak check
// costs half a second at every exit, and the tests start thousands).
std::vector<std::string> ProgramEnvironment()
{
    const char* own = std::getenv("NEP_PROGRAM_ASAN_OPTIONS");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (own == nullptr || std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    // The inherited entry was filtered out above, so the variable appears only once.
    if (own != nullptr) env.push_back(std::string("ASAN_OPTIONS=") + own);
    return env;
}

} // namespace

// Returns the program's exit code, or -1 when it was killed by a signal or could not be forked or
// waited for. The child exits with 127 when the work folder or the program cannot be entered or
// started. execve searches no PATH, so argv[0] must be a path.
int RunProgram(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
               const std::string& workDir)
{
    if (argv.empty()) return -1;
    // Built before the fork: the child of a threaded process may only call
    // what is safe there.
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call; execve does not change the strings.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment = ProgramEnvironment();
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // An empty outPath leaves the test's own standard output in place, whereas an empty
        // errPath discards the error text.
        if (!outPath.empty()) {
            const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::close(fd);
            }
        }
        const int err = ::open(errPath.empty() ? "/dev/null" : errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            ::dup2(err, STDERR_FILENO);
            ::close(err);
        }
        // The folder changes after the output files are opened, so relative output paths count
        // from the test's folder but a relative argv[0] from workDir. _exit keeps the child from
        // flushing stdio buffers copied from the test.
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Files in a run folder are listed as if they lay directly in the work folder, and a name found in
// both places appears once. Other subfolders appear by name only.
std::set<std::string> WorkFolderFiles(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory() && name.rfind(".nep-run-", 0) == 0) {
            for (const std::string& own : WorkFolderFiles(e.path().string())) names.insert(own);
        } else {
            names.insert(name);
        }
    }
    return names;
}

} // namespace testsupport
