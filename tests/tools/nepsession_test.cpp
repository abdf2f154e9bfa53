// The session command-line host: the mark under an antenna, the shape of its
// rows, usage and exit statuses, its locale, Ctrl-C, and runs over simulated
// receivers: stations first, nothing written, the same bytes twice.  Through
// the job itself: result blocks against stored epochs, occupations tiling
// each file's span, finite sigmas.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nepsession_text.h"
#include "session/dgps_preprocessor.h"
#include "session/pre_proc_file.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"
#include "support/trajectories.h"

namespace tools_nepsession_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// The sixteen columns are spelled out here apart from the host's own kNepsessionCsvHeader, so a
// column moved or renamed there fails the tests. The tests below index rows by this order: 4 is
// tow, 7 to 9 the coordinates, 10 to 12 the sigmas, 13 the antenna height, 14 the epochs and 15
// the adjusted word.
const char* const kHeader =
    "kind,file,site,week,tow,end_week,end_tow,x,y,z,sx,sy,sz,antenna_height,epochs,adjusted";

int Nepsession(std::vector<std::string> args, const std::string& out = "", const std::string& err = "")
{
    // The arguments come by value, so the program's path can go in front without changing the
    // caller's list.
    args.insert(args.begin(), NEP_NEPSESSION_PATH);
    return testsupport::RunProgram(args, out, err);
}


// ---------------------------------------------------------------- texts

// The up direction as the normal of the ellipsoid through the point's own
// level surface, x/a², y/a², z/b² normalised: off the geodetic normal by
// about e²·h/a radians, below 2e-7 for heights up to 200 m.
void EllipsoidUp(const double p[3], double up[3])
{
    const double a = 6378137.0;
    const double b = a * (1.0 - 1.0 / 298.257223563);
    // This is half the gradient of x²/a² + y²/a² + z²/b²; the missing factor 2 drops out when the
    // vector is normalised. On the equator at (6378257, 0, 0) only the first term is left and up
    // becomes (1, 0, 0). The Earth's centre would give 0/0, so a point must lie away from it.
    const double g[3] = {p[0] / (a * a), p[1] / (a * a), p[2] / (b * b)};
    const double n = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    for (int k = 0; k < 3; ++k) up[k] = g[k] / n;
}

// A point of latitude and longitude (degrees) at height h (m) above the
// WGS-84 ellipsoid.
void GeodeticToEcef(double latitude, double longitude, double h, double xyz[3])
{
    const double a = 6378137.0;
    const double f = 1.0 / 298.257223563;
    const double e2 = f * (2.0 - f);
    const double phi = latitude * M_PI / 180.0;
    const double lambda = longitude * M_PI / 180.0;
    // The length of the ellipsoid normal from the surface to the polar axis: a at the equator,
    // growing towards the poles. Height is measured along that same normal, so h simply adds to
    // it.
    const double n = a / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
    xyz[0] = (n + h) * std::cos(phi) * std::cos(lambda);
    xyz[1] = (n + h) * std::cos(phi) * std::sin(lambda);
    // The normal meets the polar axis away from the centre except on the equator, so z takes the
    // length shortened by 1 - e2 while x and y take the full one.
    xyz[2] = (n * (1.0 - e2) + h) * std::sin(phi);
}

// EllipsoidUp may be off by 2e-7 radians, which over the tallest antenna here, 2 m, moves the mark
// by 4e-7 m. The tolerance of 1e-6 m leaves room for that and still catches a mark taken along the
// direction to the Earth's centre at the middle latitudes.
TEST(NepsessionText, MarkLiesBelowTheAntennaAlongTheUpDirection)
{
    const struct {
        const char* what;
        double antenna[3];
        double height;
    } cases[] = {
        {"mid latitude", {testsupport::kStation[0], testsupport::kStation[1], testsupport::kStation[2]}, 1.5},
        {"equator", {6378137.0 + 120.0, 0.0, 0.0}, 1.2},
        {"southern, west", {}, 2.0},
        {"near the pole", {1000.0, 2000.0, 6356752.3 + 50.0}, 1.0},
        {"no height", {4.0e6, 1.0e6, 4.8e6}, 0.0},
    };
    // Each case is copied, not referenced, because the next line may fill in its antenna and the
    // table is const.
    for (auto c : cases) {
        // An x of exactly 0 marks the case whose position was left empty in the table; a new case
        // with a real x of 0 would be overwritten here.
        if (c.antenna[0] == 0.0) GeodeticToEcef(-33.9, -70.6, 150.0, c.antenna);
        double mark[3];
        MarkBelowAntenna(c.antenna, c.height, mark);
        double up[3];
        EllipsoidUp(c.antenna, up);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(mark[k], c.antenna[k] - c.height * up[k], 1e-6) << c.what << " " << k;
    }
}

// A slant no shorter than the radius is the long side of a right triangle: 1.5 over 0.132 gives
// sqrt(2.25 - 0.017424) = 1.49418. It then beats a vertical height, even when the result is 0. A
// shorter or non-finite slant yields to the vertical height; with no vertical height, a slant that
// cannot be reduced is returned as it stands. An infinite vertical height counts as none.
TEST(NepsessionText, VerticalAntennaHeight)
{
    const struct {
        const char* what;
        double slant, radius, vertical, expected;
    } cases[] = {
        {"slant to the edge", 1.5, 0.132, 0.0, std::sqrt(1.5 * 1.5 - 0.132 * 0.132)},
        {"slant wins over vertical", 1.5, 0.132, 1.2, std::sqrt(1.5 * 1.5 - 0.132 * 0.132)},
        {"vertical only", 0.0, 0.132, 1.2, 1.2},
        {"nothing", 0.0, 0.0, 0.0, 0.0},
        {"slant equal to the radius", 0.2, 0.2, 1.0, 0.0},
        {"slant below the radius, vertical given", 0.1, 0.132, 1.2, 1.2},
        {"slant below the radius alone", 0.1, 0.132, 0.0, 0.1},
        {"slant not a number", NAN, 0.132, 1.2, 1.2},
        {"radius not a number", 1.5, NAN, 0.0, 1.5},
        {"vertical infinite", 0.0, 0.0, INFINITY, 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(SiteVerticalHeight(c.slant, c.radius, c.vertical), c.expected) << c.what;
}

TEST(NepsessionText, RowsInTheHeadersOrder)
{
    EXPECT_STREQ(kNepsessionCsvHeader, kHeader);
    SessionRow s;
    s.file = "d/BBASE1.182";
    // The site holds characters that would break a row: the space, the comma and the quote each
    // become an underscore and the trailing blanks go, giving BA_SE__1.
    s.site = "BA SE,\"1  ";
    s.week = 2138;
    // Just under half a millisecond, so three decimals must round it down to 475200.000.
    s.tow = 475200.00049;
    s.endWeek = 2138;
    s.endTow = 477600.0;
    s.xyz[0] = 4000000.12346;
    // Rounds to zero at four decimals and must print as 0.0000, without a minus sign.
    s.xyz[1] = -0.00001;
    s.xyz[2] = 4900000.5;
    s.sigma[0] = s.sigma[1] = s.sigma[2] = 10.25;
    s.antennaHeight = 1.49418;
    s.epochs = 2400;
    s.adjusted = true;
    EXPECT_EQ(SessionCsvLine(s), "station,d/BBASE1.182,BA_SE__1,2138,475200.000,2138,477600.000,4000000.1235,0.0000,"
                                 "4900000.5000,10.2500,10.2500,10.2500,1.4942,2400,session");
    // The moving row is a copy that still carries the end time, height and epoch count, so the
    // empty columns show that the formatter drops them by kind and not because they are unset.
    SessionRow m = s;
    m.station = false;
    m.adjusted = false;
    const std::vector<std::string> f = testsupport::SplitCsv(SessionCsvLine(m));
    ASSERT_EQ(f.size(), 16u);
    EXPECT_EQ(f[15], "alone");
    EXPECT_EQ(f[0], "moving");
    for (int k : {5, 6, 13, 14}) EXPECT_EQ(f[static_cast<std::size_t>(k)], "") << k;
    const std::string text = SessionTextLine(m);
    EXPECT_EQ(text.find("end_week"), std::string::npos);
    EXPECT_EQ(text.find("epochs"), std::string::npos);
    // rfind with position 0 matches at the start of the text only, so this is a test of the
    // prefix.
    EXPECT_EQ(text.rfind("kind=moving file=d/BBASE1.182 site=BA_SE__1 week=2138 tow=475200.000 x=", 0), 0u) << text;
}

// ---------------------------------------------------------------- runs

sim::ScenarioConfig Sky(int epochs)
{
    sim::ScenarioConfig sky = sim::PublicSky(false);
    // One epoch a second, so the count is also the length in seconds. From 349800, which is 01:10
    // of its day, 60 epochs end at 01:10:59 and 1200 at 01:29:59, both closer to 02:00 than to
    // 00:00.
    sky.interval = 1.0;
    sky.epochs = epochs;
    sky.signals = sim::kDualFrequency;
    sky.oneRecordPerSatellite = true;
    // Nearer the 02:00 broadcast records than the 00:00 ones for every epoch.
    sky.start = GpsTime(1590, 349800.0);
    return sky;
}

sim::ReceiverConfig Still(const char* name, double east)
{
    sim::ReceiverConfig rc;
    rc.name = name;
    std::copy(testsupport::kStation, testsupport::kStation + 3, rc.position);
    // The offset goes straight onto the ECEF y coordinate, so 600 puts a receiver exactly 600 m
    // from one with offset 0.
    rc.position[1] += east;
    rc.clockOffset = 1e-4;
    rc.noise.code = 0.3;
    rc.noise.phase = 0.001;
    return rc;
}

// Two still receivers and one driving a circle, as raw sets in a folder.
struct Network {
    // The order of the receivers fixes the order of `files`: the two still ones at 0 and 1, the
    // circling one at 2. The run test relies on index 2 for its moving rows. A failed write is
    // reported with EXPECT because ASSERT cannot return from a constructor.
    explicit Network(int epochs)
    {
        sim::ReceiverConfig mover = Still("MOVE", 0.0);
        mover.trajectory = sim::Circle(testsupport::kStation, 300.0, 3.0);
        const sim::ReceiverSimulator simulator(Sky(epochs), {Still("BASE", 0.0), Still("ROVR", 600.0), mover});
        const char* names[] = {"BASE1.182", "ROVR1.182", "MOVE1.182"};
        for (int r = 0; r < 3; ++r) {
            EXPECT_TRUE(simulator.WriteRawSet(r, dir.Path(), names[r]));
            files.push_back(dir.File(std::string("B") + names[r]));
        }
    }
    ScratchDir dir;
    std::vector<std::string> files;
};

// Simulated once, on first use, and shared by the tests that need no longer run. They must leave
// its folder as it is; the run test compares the listing before and after.
const Network& Short()
{
    static const Network network(60);
    return network;
}

std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The format's value must stay at index 1: the run test replaces it there to ask for text.
std::vector<std::string> CsvArgs(const Network& n, const std::string& work)
{
    std::vector<std::string> args = {"--format", "csv", "--work-dir", work};
    args.insert(args.end(), n.files.begin(), n.files.end());
    return args;
}

// Stations first, every row whole with finite numbers, a moving row per
// epoch of the circling receiver; the same bytes a second time; the work
// folder and the inputs' folder as they were.
TEST(Nepsession, RunPrintsStationsThenMovingRowsAndWritesNothing)
{
    const Network& n = Short();
    ScratchDir out, work;
    const std::set<std::string> inputs = Listing(n.dir.Path());
    ASSERT_EQ(Nepsession(CsvArgs(n, work.Path()), out.File("a.csv"), out.File("a.err")), 0)
        << testsupport::ReadWhole(out.File("a.err"));
    const std::vector<std::string> lines = testsupport::ReadLines(out.File("a.csv"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], kHeader);
    bool movingSeen = false;
    int stations = 0;
    std::vector<double> movingTows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = testsupport::SplitCsv(lines[i]);
        // The fields are indexed up to 15 below, so a row of another width has to end the test
        // here.
        ASSERT_EQ(f.size(), 16u) << lines[i];
        EXPECT_TRUE(f[15] == "session" || f[15] == "alone") << lines[i];
        ASSERT_TRUE(f[0] == "station" || f[0] == "moving") << lines[i];
        if (f[0] == "station") {
            // The flag is updated after this check, so it speaks of the earlier rows only.
            EXPECT_FALSE(movingSeen) << "a station row after a moving one: " << lines[i];
            ++stations;
            EXPECT_GT(std::stoi(f[14]), 0) << lines[i];
            EXPECT_EQ(f[15], "session") << lines[i];
        }
        movingSeen = movingSeen || f[0] == "moving";
        if (f[0] == "moving") {
            EXPECT_EQ(f[1], n.files[2]) << lines[i];
            movingTows.push_back(std::stod(f[4]));
        }
        // The length from the point to the end counts the point itself: "349800.000" has 10
        // characters with the point at 6, so 4 means three decimals. In the same way 5 means four
        // decimals for the coordinates and sigmas below.
        EXPECT_EQ(f[4].size() - f[4].find('.'), 4u) << lines[i];
        for (std::size_t k = 7; k < 13; ++k) {
            EXPECT_EQ(f[k].size() - f[k].find('.'), 5u) << lines[i];
            EXPECT_TRUE(std::isfinite(std::stod(f[k]))) << lines[i];
        }
        for (std::size_t k = 10; k < 13; ++k) EXPECT_GE(std::stod(f[k]), 10.0) << lines[i];
    }
    EXPECT_GE(stations, 2);
    // The circling receiver: a position at each of its epochs.
    ASSERT_EQ(movingTows.size(), 60u);
    // Whole seconds survive three decimals and the parsing back exactly, so the times can be
    // compared for equality: 349800 to 349859, in order and without a repeat.
    for (std::size_t k = 0; k < movingTows.size(); ++k)
        EXPECT_EQ(movingTows[k], 349800.0 + static_cast<double>(k)) << k;
    EXPECT_TRUE(Listing(work.Path()).empty());
    EXPECT_EQ(Listing(n.dir.Path()), inputs);

    ASSERT_EQ(Nepsession(CsvArgs(n, work.Path()), out.File("b.csv")), 0);
    EXPECT_EQ(testsupport::ReadWhole(out.File("b.csv")), testsupport::ReadWhole(out.File("a.csv")));

    // The text rows carry the same values, labelled.
    std::vector<std::string> args = CsvArgs(n, work.Path());
    args[1] = "text";
    ASSERT_EQ(Nepsession(args, out.File("t.txt")), 0);
    const std::vector<std::string> text = testsupport::ReadLines(out.File("t.txt"));
    ASSERT_EQ(text.size() + 1, lines.size());
    const std::vector<std::string> f = testsupport::SplitCsv(lines[1]);
    EXPECT_NE(text[0].find("x=" + f[7] + " y=" + f[8] + " z=" + f[9]), std::string::npos) << text[0];
}

TEST(Nepsession, RowsAreTheSameUnderAGermanLocale)
{
    // Without the locale installed the check would compare C with C.
    const std::string current = std::setlocale(LC_ALL, nullptr);
    // Only a trial whether the locale exists; the test's own locale is put back at once. The name
    // was copied to a string first, since a later setlocale call may overwrite the buffer it
    // points to.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    std::setlocale(LC_ALL, current.c_str());
    if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const Network& n = Short();
    ScratchDir out;
    ASSERT_EQ(Nepsession(CsvArgs(n, out.Path()), out.File("c.csv")), 0);
    const char* previous = std::getenv("LC_ALL");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // The host inherits the variable from this process. The status is kept and checked only after
    // the environment is restored, because a failing ASSERT returns at once and would leave the
    // German locale to later tests. A decimal comma would also split a CSV field in two.
    const int status = Nepsession(CsvArgs(n, out.Path()), out.File("de.csv"));
    previous != nullptr ? ::setenv("LC_ALL", saved.c_str(), 1) : ::unsetenv("LC_ALL");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(testsupport::ReadWhole(out.File("de.csv")), testsupport::ReadWhole(out.File("c.csv")));
}

// Status 2 is for a command line that cannot be run, 1 for a run whose files give nothing, 0 for
// the help. Failures leave stdout empty and open stderr with the program's name.
TEST(Nepsession, ExitStatuses)
{
    const Network& n = Short();
    ScratchDir out;
    const std::string a = n.files[0];
    // The same file spelled differently, so comparing the argument strings is not enough to find
    // the repeat.
    const std::string aAgain = n.dir.Path() + "/./" + fs::path(a).filename().string();
    const std::string missing = out.File("none");
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"help", {"--help"}, 0},
        {"the same file twice", {a, a}, 2},
        {"the same file by another path", {a, aAgain}, 2},
        {"missing ini folder", {"--ini", missing, a}, 2},
        {"missing work folder", {"--work-dir", missing, a}, 2},
        {"work folder is a file", {"--work-dir", a, a}, 2},
        {"bad format", {"--format", "json", a}, 2},
        {"format without value", {a, "--format"}, 2},
        {"no file", {"--no-site-files"}, 2},
        {"unknown option", {"--bogus", a}, 2},
        {"an option of the other hosts", {"--mask", "10", a}, 2},
        {"no receiver file", {missing}, 1},
        {"not a receiver file", {out.File("junk.182")}, 1},
    };
    // The table above holds only the path; the file has to exist before the loop reaches its case.
    std::ofstream(out.File("junk.182")) << "no raw data here\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Nepsession(c.args, out.File("o.txt"), out.File("e.txt")), c.status);
        const std::string stdoutText = testsupport::ReadWhole(out.File("o.txt"));
        if (c.status == 0) {
            EXPECT_EQ(stdoutText.rfind("usage: nepsession [options] FILE...", 0), 0u);
        } else {
            EXPECT_EQ(stdoutText, "");
        }
        if (c.status != 0) {
            EXPECT_EQ(testsupport::ReadWhole(out.File("e.txt")).rfind("nepsession: ", 0), 0u);
        }
    }
}

// The run's own thread exists only after the Ctrl-C handler is set.
int ThreadCount(pid_t pid)
{
    // Linux lists a process's threads here as "Threads:", a tab and the number. Skipping 8
    // characters passes the label, and atoi skips the tab. A file that cannot be read gives 0,
    // which the caller treats as not yet started.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

// Ctrl-C while the job runs: a message, no rows, exit 1.
TEST(Nepsession, CtrlCStopsTheRun)
{
    // Twenty times the epochs of the shared network, so that the job is still at work when the
    // signal arrives.
    const Network n(1200);
    ScratchDir out;
    // Started by hand and not through Nepsession, because the test needs the process id while the
    // program runs.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child sends its output to files and becomes the host. If execl fails it leaves
        // through _exit, so it does not go on to run the rest of the test as a second copy.
        const int err = ::open(out.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, STDERR_FILENO);
        const int rows = ::open(out.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(rows, STDOUT_FILENO);
        ::execl(NEP_NEPSESSION_PATH, NEP_NEPSESSION_PATH, n.files[0].c_str(), n.files[1].c_str(), n.files[2].c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    bool exited = false;
    // Polls every 100 microseconds, for at least 5 seconds in all, until a second thread shows. A
    // signal sent before the handler is set would kill the process by default, and the WIFEXITED
    // check below would fail.
    for (int i = 0; i < 50000 && ThreadCount(pid) < 2; ++i) {
        // A process that has ended is reaped here, after which its id may no longer be signalled
        // or waited for; the ASSERT after the loop stops the test before either happens.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_FALSE(exited) << "the run ended before it could be stopped";
    ::kill(pid, SIGINT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // True for a normal exit only, which tells a handled Ctrl-C from death by the signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(testsupport::ReadWhole(out.File("err.txt")).find("nepsession: stopped"), std::string::npos);
    EXPECT_EQ(testsupport::ReadWhole(out.File("out.txt")), "");
}

// ---------------------------------------------------------------- structure

GpsTime TimeOf(int week, double seconds) { return GpsTime(week, seconds); }

// Through the job: each file's result block counts its stored epochs; its
// occupations follow each other without gap or overlap from before its
// first stored epoch to after its last; every position has finite sigmas.
TEST(NepsessionStructure, ResultBlocksOccupationsAndSigmas)
{
    const Network& n = Short();
    PreProcJob job;
    for (const std::string& f : n.files) ASSERT_GT(job.AddFile(f.c_str(), 0), 0) << f;
    ASSERT_EQ(job.Process(), 0);
    int walked = 0;
    // The limit of 10 turns a walk that does not end into a failed count at the bottom instead of
    // a hang. The limits on occupations and positions below serve the same purpose.
    for (bool more = job.FirstFile(); more && walked < 10; more = job.NextFile(), ++walked) {
        SCOPED_TRACE(walked);
        auto* f = dynamic_cast<PreProcFile*>(job.GetCurrentFile());
        ASSERT_NE(f, nullptr);
        const PreProcObservations& store = f->observations;
        EXPECT_EQ(job.GetCurrentFileResult()->fileResult, static_cast<int>(store.epochs.size()));
        // front() and back() need at least one epoch, so an empty store has to end the test here.
        ASSERT_FALSE(store.epochs.empty());
        const GpsTime first = store.epochs.front()->time;
        const GpsTime last = store.epochs.back()->time;

        int occupations = 0;
        GpsTime previousEnd;
        for (bool at = f->FirstOccupation(1, false); at && occupations < 100; at = f->NextOccupation(1, false)) {
            const GpsTime start = TimeOf(f->GetOccupationStartWeek(), f->GetOccupationStartSeconds());
            const GpsTime end = TimeOf(f->GetOccupationEndWeek(), f->GetOccupationEndSeconds());
            if (occupations == 0) {
                // Time differences are in seconds: zero or less means the first occupation starts
                // at or before the first stored epoch.
                EXPECT_LE(start - first, 0.0);
            } else {
                EXPECT_EQ(start - previousEnd, 0.0) << "occupation " << occupations;
            }
            // An occupation may be open, with no valid end; its length is then not checked.
            if (end.IsValid()) {
                EXPECT_GT(end - start, 0.0) << "occupation " << occupations;
            }
            // Kept for the next occupation, which must start at exactly this time, and after the
            // loop for the comparison with the last stored epoch.
            previousEnd = end;
            ++occupations;
            for (double s : {f->GetSigmaX(), f->GetSigmaY(), f->GetSigmaZ()}) EXPECT_TRUE(std::isfinite(s));
            int positions = 0;
            // The same sigma getters are read again after each step to another position, so the
            // occupation's own values have to be checked before this walk begins.
            for (bool p = f->FirstPosition(false); p && positions < 100000; p = f->NextPosition(false), ++positions)
                for (double s : {f->GetSigmaX(), f->GetSigmaY(), f->GetSigmaZ()}) EXPECT_TRUE(std::isfinite(s));
            EXPECT_LT(positions, 100000);
        }
        EXPECT_GT(occupations, 0);
        EXPECT_LT(occupations, 100);
        // The last occupation is open or reaches the last stored epoch.
        if (previousEnd.IsValid()) {
            EXPECT_GE(previousEnd - last, 0.0);
        }
    }
    EXPECT_EQ(walked, 3);
}

} // namespace

}  // namespace tools_nepsession_tests
