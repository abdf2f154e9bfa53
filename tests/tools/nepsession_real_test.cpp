// The session host on a real receiver pair as a surveyor's files are: the
// rover in one file and split in two by a restarted logger, both receivers
// reporting serial 00000 with their own vertical antenna heights, and the
// files that give nothing, each named with its reason.  The vector is checked
// against rnx2rtkp's static baseline of the same pair.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/readme_figures.h"
#include "support/test_support.h"

namespace tools_nepsession_real_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// rnx2rtkp (Debian rtklib 2.4.3) on the whole pair: static, GPS, L1+L2,
// elevation mask 15 degrees, fix-and-hold, base at the published position;
// the rover's antenna minus the base's (both heights 0 in the files), m.
const double kPeerVector[3] = {2022.7705, -468.6301, 2610.2888};
// Marks under the antennas, as the copies below give them.
constexpr double kBaseHeight = 0.2;
constexpr double kRoverHeight = 1.5;

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A RINEX 2 observation file with its vertical antenna height set and only
// the epochs before (or from) 00:15 when `part` is 1 (or 2); 0 keeps all.
void WriteCopy(const std::string& from, const std::string& to, double height, int part)
{
    const std::vector<std::string> lines = Lines(from);
    std::ofstream out(to);
    std::size_t i = 0;
    std::vector<std::string> body;
    for (; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (line.find("ANTENNA: DELTA H/E/N") != std::string::npos)
            line = testsupport::Format("%14.4f%14.4f%14.4f", height, 0.0, 0.0) + std::string(18, ' ') +
                   "ANTENNA: DELTA H/E/N";
        if (part == 2 && line.find("TIME OF FIRST OBS") != std::string::npos)
            line = "  2005     4     2     0    15    0.0000000     GPS         TIME OF FIRST OBS";
        out << line << '\n';
        if (line.find("END OF HEADER") != std::string::npos) break;
    }
    for (++i; i < lines.size();) {
        const std::string& epoch = lines[i];
        const int sats = std::stoi(epoch.substr(29, 3));
        // Four types a satellite: one line each; 12 satellites a header line.
        const std::size_t count = 1 + static_cast<std::size_t>((sats - 1) / 12 + sats);
        const int minutes = std::stoi(epoch.substr(10, 2)) * 60 + std::stoi(epoch.substr(13, 2));
        const bool early = minutes < 15;
        for (std::size_t k = i; k < i + count && k < lines.size(); ++k)
            if (part == 0 || (part == 1) == early) out << lines[k] << '\n';
        i += count;
    }
}

// The pair converted once: the base, the whole rover and its two halves as
// raw sets (with their site files), and the same with no E-files.
struct Pair {
    Pair()
    {
        const std::string base = testsupport::DataFile("rtk_real_base_3040.05o");
        const std::string rover = testsupport::DataFile("rtk_real_rover_0759.05o");
        const std::string nav = testsupport::DataFile("rtk_real_nav.05n");
        const struct {
            const char* name;
            const std::string& from;
            double height;
            int part;
        } copies[] = {{"30400920.05o", base, kBaseHeight, 0},
                      {"07590920.05o", rover, kRoverHeight, 0},
                      {"07591920.05o", rover, kRoverHeight, 1},
                      {"07592920.05o", rover, kRoverHeight, 2}};
        std::vector<std::string> args = {NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", "--out-dir",
                                         raw.Path()};
        for (const auto& c : copies) {
            WriteCopy(c.from, rinex.File(c.name), c.height, c.part);
            std::string n = c.name;
            n.back() = 'n';
            fs::copy_file(nav, rinex.File(n));
            args.push_back(rinex.File(c.name));
        }
        converted = testsupport::RunProgram(args, raw.File("conv.out"), raw.File("conv.err")) == 0;
        fs::remove(raw.File("conv.out"));
        fs::remove(raw.File("conv.err"));
    }
    std::string Base() const { return raw.File("B3040005.092"); }
    std::string Rover() const { return raw.File("B0759005.092"); }
    std::string RoverA() const { return raw.File("B0759005.192"); }
    std::string RoverB() const { return raw.File("B0759005.292"); }
    ScratchDir rinex, raw;
    bool converted = false;
};

const Pair& RealPair()
{
    static const Pair pair;
    return pair;
}

struct Row {
    std::string kind, file, site, adjusted;
    double xyz[3] = {0, 0, 0};
    double height = 0.0;
};

std::vector<Row> Rows(const std::string& csv)
{
    std::vector<Row> rows;
    for (const std::string& line : testsupport::ReadLines(csv)) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string v; std::getline(in, v, ',');) f.push_back(v);
        if (f.size() != 16 || f[0] == "kind") continue;
        Row r;
        r.kind = f[0], r.file = f[1], r.site = f[2], r.adjusted = f[15];
        for (int k = 0; k < 3; ++k) r.xyz[k] = std::stod(f[static_cast<std::size_t>(7 + k)]);
        r.height = f[13].empty() ? 0.0 : std::stod(f[13]);
        rows.push_back(r);
    }
    return rows;
}

// Geodetic up at an ECEF point (WGS-84), written apart from the host's.
void Up(const double p[3], double up[3])
{
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double lon = std::atan2(p[1], p[0]);
    const double r = std::hypot(p[0], p[1]);
    double lat = std::atan2(p[2], r);
    for (int i = 0; i < 8; ++i) {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        lat = std::atan2(p[2] + e2 * n * std::sin(lat), r);
    }
    up[0] = std::cos(lat) * std::cos(lon), up[1] = std::cos(lat) * std::sin(lon), up[2] = std::sin(lat);
}

// The antenna-to-antenna vector of two station rows: marks raised by their heights.
void AntennaVector(const Row& base, const Row& rover, double v[3])
{
    double ub[3], ur[3];
    Up(base.xyz, ub);
    Up(rover.xyz, ur);
    for (int k = 0; k < 3; ++k)
        v[k] = (rover.xyz[k] + rover.height * ur[k]) - (base.xyz[k] + base.height * ub[k]);
}

double Distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

int Nepsession(std::vector<std::string> files, const std::string& out, const std::string& err, bool siteFiles = true)
{
    std::vector<std::string> args = {NEP_NEPSESSION_PATH, "--format", "csv"};
    if (!siteFiles) args.push_back("--no-site-files");
    args.insert(args.end(), files.begin(), files.end());
    return testsupport::RunProgram(args, out, err);
}

// One file or two pieces of it: the rover is one station, each receiver keeps
// its own site and vertical height (they share serial 00000), with and
// without site files, and the vector lies within 5 cm of the peer's.
TEST(NepsessionRealPair, SplitRoverIsOneStationWithItsOwnSiteAndHeight)
{
    const Pair& p = RealPair();
    ASSERT_TRUE(p.converted);
    ScratchDir out;
    const struct {
        const char* what;
        std::vector<std::string> files;
        bool siteFiles;
    } runs[] = {{"one file", {p.Base(), p.Rover()}, true},
                {"two pieces", {p.Base(), p.RoverA(), p.RoverB()}, true},
                {"two pieces, the later first, no site files", {p.RoverB(), p.Base(), p.RoverA()}, false}};
    std::vector<double> quotedMm;  // the one file's and the two pieces' distances, as the README gives them
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(Nepsession(r.files, out.File("o.csv"), out.File("e.txt"), r.siteFiles), 0)
            << testsupport::ReadWhole(out.File("e.txt"));
        const std::vector<Row> rows = Rows(out.File("o.csv"));
        const Row* base = nullptr;
        std::vector<const Row*> rover;
        for (const Row& row : rows) {
            if (row.kind != "station") continue;
            EXPECT_EQ(row.adjusted, "session") << row.file;
            if (row.site == "3040") base = &row;
            if (row.site == "0759") rover.push_back(&row);
        }
        ASSERT_NE(base, nullptr);
        ASSERT_EQ(rover.size(), r.files.size() - 1);
        EXPECT_NEAR(base->height, kBaseHeight, 1e-4);
        for (const Row* piece : rover) {
            EXPECT_NEAR(piece->height, kRoverHeight, 1e-4);
            EXPECT_LT(Distance(piece->xyz, rover[0]->xyz), 1e-4) << "pieces of one station apart";
            double v[3];
            AntennaVector(*base, *piece, v);
            EXPECT_LT(Distance(v, kPeerVector), 0.05);
            std::printf("NepsessionRealPair %-44s vector - rnx2rtkp: %7.4f %7.4f %7.4f m (%.4f m)\n", r.what,
                        v[0] - kPeerVector[0], v[1] - kPeerVector[1], v[2] - kPeerVector[2], Distance(v, kPeerVector));
            if (piece == rover[0] && quotedMm.size() < 2) quotedMm.push_back(Distance(v, kPeerVector) * 1000.0);
        }
    }
    EXPECT_TRUE(testsupport::ReadmeQuotes("it lands {} mm from rnx2rtkp's fixed static baseline (rnx2rtkp's own float "
                                          "static: 41 mm), and {} mm with the rover recorded in two files of 15 minutes",
                                          quotedMm));
}

// A copy of a raw set (with its companions) under a name of its own.
std::string CopySet(const ScratchDir& dir, const std::string& b, const std::string& name, bool withE)
{
    const fs::path from(b);
    for (char letter : {'B', 'D', 'E'}) {
        if (letter == 'E' && !withE) continue;
        std::string source = from.filename().string(), target = name;
        source[0] = target[0] = letter;
        fs::copy_file(from.parent_path() / source, dir.File(target), fs::copy_options::overwrite_existing);
    }
    return dir.File(name);
}

// Files that give nothing: each named on stderr with its reason; exit 1 when
// no file was adjusted in a session.
TEST(NepsessionRealPair, FilesThatGiveNothingAreNamed)
{
    const Pair& p = RealPair();
    ASSERT_TRUE(p.converted);
    ScratchDir dir;
    const std::string base = CopySet(dir, p.Base(), "B3040005.092", true);
    const std::string headerOnly = CopySet(dir, p.Rover(), "B0759005.392", true);
    fs::resize_file(headerOnly, 300);
    const std::string cut = CopySet(dir, p.Rover(), "B0759005.492", true);
    fs::resize_file(cut, fs::file_size(cut) * 4 / 5 + 7);
    const std::string noNavBase = CopySet(dir, p.Base(), "B3040005.592", false);
    const std::string noNavRover = CopySet(dir, p.Rover(), "B0759005.592", false);

    const auto named = [](const std::string& f, const std::string& why) { return "nepsession: '" + f + "' " + why; };
    const std::string noEpoch = "gives no epoch: it holds no complete epoch";
    const std::string unplaced = "gives no epoch: none of its epochs could be placed with its navigation data";
    // Exit 1 prints no rows: none is said to stand alone.
    const std::string noTime = "is not adjusted: it shares no time with the other files";
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> said;
        int status;
    } cases[] = {
        {"a raw set of its header only", {base, headerOnly},
         {named(headerOnly, noEpoch), named(base, noTime), "nepsession: no file was adjusted in a session"}, 1},
        {"a raw set cut inside a record", {base, cut},
         {"nepsession: warning: the receiver file '" + cut +
          "' was read only in part: it breaks off after the epoch at"},
         0},
        {"no navigation data at all", {noNavBase, noNavRover},
         {named(noNavBase, unplaced), named(noNavRover, unplaced), "nepsession: no file was adjusted in a session"}, 1},
        {"two pieces of one receiver", {p.RoverA(), p.RoverB()},
         {named(p.RoverA(), noTime), named(p.RoverB(), noTime)}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Nepsession(c.files, dir.File("o.csv"), dir.File("e.txt")), c.status);
        const std::string err = testsupport::ReadWhole(dir.File("e.txt"));
        for (const std::string& text : c.said) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
        const std::vector<Row> rows = Rows(dir.File("o.csv"));
        if (c.status != 0) {
            EXPECT_TRUE(rows.empty());
        }
        for (const Row& row : rows) EXPECT_EQ(row.adjusted, "session") << row.file;
    }
}

// A RINEX 2 copy of the epochs in [fromMinute, toMinute) with the vertical
// antenna height set; the first epoch's tag moved lateMs milliseconds later.
void WriteWindow(const std::string& from, const std::string& to, double height, int fromMinute, int toMinute,
                 int lateMs)
{
    const std::vector<std::string> lines = Lines(from);
    std::ofstream out(to);
    std::size_t i = 0;
    const std::string late = testsupport::Format("%10.7f", lateMs / 1000.0);
    for (; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (line.find("ANTENNA: DELTA H/E/N") != std::string::npos)
            line = testsupport::Format("%14.4f%14.4f%14.4f", height, 0.0, 0.0) + std::string(18, ' ') +
                   "ANTENNA: DELTA H/E/N";
        if (line.find("TIME OF FIRST OBS") != std::string::npos)
            line = testsupport::Format("  2005     4     2     0    %2d   %10.7f     GPS         TIME OF FIRST OBS",
                                       fromMinute, lateMs / 1000.0);
        out << line << '\n';
        if (line.find("END OF HEADER") != std::string::npos) break;
    }
    bool first = true;
    for (++i; i < lines.size();) {
        std::string epoch = lines[i];
        const int sats = std::stoi(epoch.substr(29, 3));
        const std::size_t count = 1 + static_cast<std::size_t>((sats - 1) / 12 + sats);
        const int minutes = std::stoi(epoch.substr(10, 2)) * 60 + std::stoi(epoch.substr(13, 2));
        if (minutes >= fromMinute && minutes < toMinute) {
            if (first && lateMs != 0) epoch.replace(15, 11, " " + late);
            first = false;
            out << epoch << '\n';
            for (std::size_t k = i + 1; k < i + count && k < lines.size(); ++k) out << lines[k] << '\n';
        }
        i += count;
    }
}

// The pieces a surveyor's files come in, converted once: the base, the whole
// rover, two rover pieces that share ten minutes, a rover whose first tag is
// 2 ms late, and a file of 2023 (another day, another place).
struct Pieces {
    Pieces()
    {
        const std::string base = testsupport::DataFile("rtk_real_base_3040.05o");
        const std::string rover = testsupport::DataFile("rtk_real_rover_0759.05o");
        const std::string nav = testsupport::DataFile("rtk_real_nav.05n");
        const struct {
            const char* name;
            const std::string& from;
            double height;
            int fromMinute, toMinute, lateMs;
        } copies[] = {{"30400920.05o", base, kBaseHeight, 0, 30, 0},
                      {"07590920.05o", rover, kRoverHeight, 0, 30, 0},
                      {"07591920.05o", rover, kRoverHeight, 0, 20, 0},
                      {"07592920.05o", rover, kRoverHeight, 10, 30, 0},
                      {"07593920.05o", rover, kRoverHeight, 0, 30, 2}};
        std::vector<std::string> args = {NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", "--out-dir",
                                         raw.Path()};
        for (const auto& c : copies) {
            WriteWindow(c.from, rinex.File(c.name), c.height, c.fromMinute, c.toMinute, c.lateMs);
            std::string n = c.name;
            n.back() = 'n';
            fs::copy_file(nav, rinex.File(n));
            args.push_back(rinex.File(c.name));
        }
        fs::copy_file(testsupport::DataFile("rtk_sim_base_10h00.obs"), rinex.File("simb0080.23o"));
        fs::copy_file(testsupport::DataFile("rtk_sim_nav.23n"), rinex.File("simb0080.23n"));
        args.push_back(rinex.File("simb0080.23o"));
        converted = testsupport::RunProgram(args, raw.File("conv.out"), raw.File("conv.err")) == 0;
        fs::remove(raw.File("conv.out"));
        fs::remove(raw.File("conv.err"));
    }
    std::string Raw(const char* name) const { return raw.File(name); }
    ScratchDir rinex, raw;
    bool converted = false;
};

const Pieces& RealPieces()
{
    static const Pieces pieces;
    return pieces;
}

// The base and rover station rows of a run; null when missing.
struct PairRows {
    const Row* base = nullptr;
    const Row* rover = nullptr;
    int moving = 0;
};

PairRows FindPair(const std::vector<Row>& rows)
{
    PairRows p;
    for (const Row& row : rows) {
        if (row.kind == "moving") ++p.moving;
        if (row.kind != "station") continue;
        if (row.site == "3040" && p.base == nullptr) p.base = &row;
        if (row.site == "0759" && p.rover == nullptr) p.rover = &row;
    }
    return p;
}

// Files that do not belong together: another day's file leaves the pair's
// vector where it was, an ION file of another day is named and not used,
// pieces of one receiver that share epochs are refused with both names and
// the span, a first tag 2 ms late gives no moving row and loses no epoch,
// and a B-file without its site file says its height is unknown.
TEST(NepsessionRealPair, FilesThatDoNotBelongTogetherAreNamed)
{
    const Pieces& p = RealPieces();
    ASSERT_TRUE(p.converted);
    ScratchDir dir;
    // The whole pair, the reference of every case.
    ASSERT_EQ(Nepsession({p.Raw("B3040005.092"), p.Raw("B0759005.092")}, dir.File("ref.csv"), dir.File("ref.txt")), 0);
    const std::vector<Row> refRows = Rows(dir.File("ref.csv"));
    const PairRows ref = FindPair(refRows);
    ASSERT_TRUE(ref.base != nullptr && ref.rover != nullptr);
    double refVector[3];
    AntennaVector(*ref.base, *ref.rover, refVector);

    // The ION file of another day beside the pair's sets.
    const std::string wrong = CopySet(dir, p.Raw("B3040005.092"), "B3040005.092", true);
    const std::string wrongRover = CopySet(dir, p.Raw("B0759005.092"), "B0759005.092", true);
    fs::copy_file(p.Raw("ION23.008"), dir.File("ION05.092"), fs::copy_options::overwrite_existing);
    // A B-file whose site file is gone.
    ScratchDir lone;
    const std::string noSite = lone.File("B0759005.092");
    CopySet(lone, p.Raw("B3040005.092"), "B3040005.092", true);
    CopySet(lone, p.Raw("B0759005.092"), "B0759005.092", true);
    fs::copy_file(p.Raw("ION05.092"), lone.File("ION05.092"));
    fs::remove(lone.File("D0759005.092"));

    const std::string a = p.Raw("B0759005.192"), b = p.Raw("B0759005.292");
    const struct {
        const char* what;
        std::vector<std::string> files;
        int status;
        std::string said;        // on stderr
        double maxMove;          // of the vector from the whole pair's, m; < 0: not compared
    } cases[] = {
        {"another day's file added", {p.Raw("B3040005.092"), p.Raw("B0759005.092"), p.Raw("Bsimb023.008")}, 0,
         "'" + p.Raw("Bsimb023.008") + "' is not adjusted: it shares no time with the other files", 1e-4},
        {"an ION file of another day", {wrong, wrongRover}, 0,
         "the ION file '" + dir.File("ION05.092") + "' of '" + wrongRover + "' is of another time", 0.05},
        {"overlapping pieces of one receiver", {p.Raw("B3040005.092"), a, b}, 1,
         "'" + a + "' and '" + b + "' are one receiver (serial 00000) at one site and share the epochs from week "
         "1316 tow 519000.000 to week 1316 tow 519570.000", -1},
        {"the same set under two names", {p.Raw("B3040005.092"), p.Raw("B0759005.092"), wrongRover}, 1,
         "'" + p.Raw("B0759005.092") + "' and '" + wrongRover + "' are one receiver", -1},
        {"a first tag 2 ms late", {p.Raw("B3040005.092"), p.Raw("B0759005.392")}, 0, "", 1e-4},
        {"a B-file without its site file", {lone.File("B3040005.092"), noSite}, 0,
         "'" + noSite + "' has no site file ('" + lone.File("D0759005.092") +
             "' is missing): its antenna height is unknown and taken as 0 m", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Nepsession(c.files, dir.File("o.csv"), dir.File("e.txt")), c.status);
        const std::string err = testsupport::ReadWhole(dir.File("e.txt"));
        if (!c.said.empty()) {
            EXPECT_NE(err.find("nepsession: " + c.said), std::string::npos) << c.said << "\n" << err;
        }
        const std::vector<Row> rows = Rows(dir.File("o.csv"));
        if (c.status != 0) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        const PairRows pair = FindPair(rows);
        ASSERT_TRUE(pair.base != nullptr && pair.rover != nullptr);
        EXPECT_EQ(pair.moving, 0) << "a row of the pair's receivers taken as moving";
        if (c.maxMove < 0) continue;
        double v[3];
        AntennaVector(*pair.base, *pair.rover, v);
        EXPECT_LT(Distance(v, refVector), c.maxMove);
        std::printf("NepsessionRealPair %-34s vector moved %.4f m\n", c.what, Distance(v, refVector));
    }
    // The late first tag: the rover's station starts at the whole file's
    // first epoch and averages as many epochs.
    ASSERT_EQ(Nepsession({p.Raw("B3040005.092"), p.Raw("B0759005.392")}, dir.File("o.csv"), dir.File("e.txt")), 0);
    const auto roverSpan = [](const std::string& csv) {
        for (const std::string& line : testsupport::ReadLines(csv)) {
            const std::vector<std::string> f = testsupport::SplitCsv(line);
            if (f.size() == 16 && f[0] == "station" && f[2] == "0759")
                return f[3] + " " + f[4] + " " + f[5] + " " + f[6] + " epochs " + f[14];
        }
        return std::string("no rover station");
    };
    EXPECT_EQ(roverSpan(dir.File("o.csv")), roverSpan(dir.File("ref.csv")));
}

} // namespace

}  // namespace tools_nepsession_real_tests
