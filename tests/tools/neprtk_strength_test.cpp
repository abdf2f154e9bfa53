// Files without signal strengths, as many archives hold them: the RTK runs
// must fix as they do with strengths, and conversions must not make any up.
// Each case is run as a user would: nepconv to raw sets, then neprtk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tools_neprtk_strength_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// The simulator's exact antenna positions (ECEF m).
constexpr double kSimBase[3] = {4157177.06580187, 671230.476590636, 4774767.03105544};
constexpr double kSimStatic[3] = {4156857.1195929, 673209.028774142, 4774767.03105544};
// Header position of the real station of the excerpt.
constexpr double kEsbc[3] = {3582105.2910, 532589.7313, 5232754.8054};

// A RINEX 3 observation text with its S observations and every strength
// digit blanked, as archive tools leave such files.
std::string BlankStrengths(const std::string& text)
{
    std::map<char, std::vector<std::string>> types;
    char system = 0;
    bool header = true;
    std::ostringstream out;
    for (std::string line : testsupport::SplitLines(text)) {
        if (header) {
            const std::string label = line.size() > 60 ? line.substr(60) : "";
            if (label.rfind("SYS / # / OBS TYPES", 0) == 0) {
                if (line[0] != ' ') system = line[0];
                std::istringstream words(line.substr(7, 51));
                for (std::string w; words >> w;) types[system].push_back(w);
            }
            if (label.rfind("END OF HEADER", 0) == 0) header = false;
        } else if (line.size() > 3 && types.count(line[0]) != 0 && std::isdigit(static_cast<unsigned char>(line[1]))) {
            const std::vector<std::string>& t = types[line[0]];
            for (std::size_t i = 0; i < t.size(); ++i) {
                const std::size_t field = 3 + 16 * i;
                if (field >= line.size()) break;
                const std::size_t width = std::min<std::size_t>(16, line.size() - field);
                if (t[i][0] == 'S')
                    line.replace(field, width, width, ' ');
                else if (width == 16)
                    line[field + 15] = ' ';
            }
        }
        out << line << '\n';
    }
    return out.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The file of a folder whose name begins with `first` (0: any) and ends with `tail`.
std::string FindFile(const std::string& folder, char first, const std::string& tail)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if ((first == 0 || std::toupper(static_cast<unsigned char>(name[0])) == first) && name.size() >= tail.size() &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            return entry.path().string();
    }
    return "";
}

// Observation text and navigation file as a raw set in a folder of its own;
// the B-file's path, empty when the conversion failed.
std::string RawSet(const std::string& folder, const std::string& stem, const std::string& obsText,
                   const std::string& nav)
{
    fs::create_directories(folder);
    const std::string obs = folder + "/" + stem + "o";
    WriteText(obs, obsText);
    fs::copy_file(testsupport::DataFile(nav), folder + "/" + stem + "n");
    if (testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", obs}, folder + ".txt") != 0)
        return "";
    return FindFile(folder, 'B', "");
}

// The RINEX file nepconv writes from a raw set (version 2, or 3), with its navigation file.
std::string ToRinex(const std::string& bFile, const std::string& folder, bool rinex3)
{
    fs::create_directories(folder);
    std::vector<std::string> args = {NEP_NEPCONV_PATH, "--from", "tavrune", "--to", "rinex", "--out-dir", folder};
    if (rinex3) args.push_back("--rinex3");
    args.push_back(bFile);
    if (testsupport::RunProgram(args, folder + ".txt") != 0) return "";
    return FindFile(folder, 0, "o");
}

struct Solution {
    double tow = 0.0;
    bool fixed = false;
    double rover[3] = {0, 0, 0};
};

// neprtk's kinematic solutions of a pair with the base at its exact position.
std::vector<Solution> Kinematic(const std::string& base, const std::string& rover, const std::string& work)
{
    fs::create_directories(work);
    const std::string out = work + "/solutions.csv";
    const int status = testsupport::RunProgram(
        {NEP_NEPRTK_PATH, "--ini", NEP_REFERENCE_INI_DIR, "--work-dir", work, "--format", "csv", "--kinematic",
         "--base-xyz", std::to_string(kSimBase[0]), std::to_string(kSimBase[1]), std::to_string(kSimBase[2]), base,
         rover},
        out);
    std::vector<Solution> solutions;
    if (status != 0) return solutions;
    const std::vector<std::string> lines = testsupport::ReadLines(out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f;
        std::istringstream fields(lines[i]);
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        if (f.size() < 15 || f[12].empty()) continue;
        Solution s;
        s.tow = std::stod(f[1]);
        s.fixed = f[3] == "1";
        for (int k = 0; k < 3; ++k) s.rover[k] = std::stod(f[12 + k]);
        solutions.push_back(s);
    }
    return solutions;
}

// The dynamic rover's truth at whole seconds of week.
std::map<long, std::vector<double>> DynamicTruth()
{
    std::map<long, std::vector<double>> truth;
    for (const std::string& line : testsupport::ReadLines(testsupport::DataFile("rtk_sim_rover_dynamic_truth_10h00.csv"))) {
        std::vector<double> v;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, ',');) {
            try {
                v.push_back(std::stod(f));
            } catch (...) {
                break;
            }
        }
        if (v.size() >= 5) truth[std::lround(v[1])] = {v[2], v[3], v[4]};
    }
    return truth;
}

struct Score {
    int fixed = 0;
    double rms = 0.0;    // m, 3-D, over the fixed epochs
    double worst = 0.0;  // m
};

Score ScoreRun(const std::vector<Solution>& run, bool dynamic)
{
    static const std::map<long, std::vector<double>> truth = DynamicTruth();
    Score s;
    double sum = 0.0;
    for (const Solution& e : run) {
        if (!e.fixed) continue;
        const double* t = kSimStatic;
        if (dynamic) {
            const auto at = truth.find(std::lround(e.tow));
            if (at == truth.end()) continue;
            t = at->second.data();
        }
        const double d = std::hypot(e.rover[0] - t[0], e.rover[1] - t[1], e.rover[2] - t[2]);
        sum += d * d;
        s.worst = std::max(s.worst, d);
        ++s.fixed;
    }
    if (s.fixed > 0) s.rms = std::sqrt(sum / s.fixed);
    return s;
}

struct StrengthCase {
    const char* name;
    const char* roverFile;
    bool dynamic;
};

void PrintTo(const StrengthCase& c, std::ostream* os) { *os << c.name; }

class UnknownStrengthRun : public ::testing::TestWithParam<StrengthCase> {};

// With strengths, blanked in RINEX 3, and blanked then carried through RINEX 2:
// the same share of fixed epochs (within a few) and the same errors (within 1 mm).
TEST_P(UnknownStrengthRun, FixesAsWithStrengths)
{
    const StrengthCase& c = GetParam();
    ScratchDir dir;
    const std::string& root = dir.Path();
    const std::string baseText = testsupport::ReadWhole(testsupport::DataFile("rtk_sim_base_10h00.obs"));
    const std::string roverText = testsupport::ReadWhole(testsupport::DataFile(c.roverFile));

    const std::string base = RawSet(root + "/b", "simb0080.23", baseText, "rtk_sim_nav.23n");
    const std::string rover = RawSet(root + "/r", "simr0080.23", roverText, "rtk_sim_nav.23n");
    const std::string baseBlank = RawSet(root + "/bn", "simb0080.23", BlankStrengths(baseText), "rtk_sim_nav.23n");
    const std::string roverBlank = RawSet(root + "/rn", "simr0080.23", BlankStrengths(roverText), "rtk_sim_nav.23n");
    ASSERT_FALSE(base.empty() || rover.empty() || baseBlank.empty() || roverBlank.empty());
    const std::string base2 = ToRinex(baseBlank, root + "/b2", false);
    const std::string rover2 = ToRinex(roverBlank, root + "/r2", false);
    ASSERT_FALSE(base2.empty() || rover2.empty());
    const std::string baseBlank2 = RawSet(root + "/bn2", "simb0080.23", testsupport::ReadWhole(base2), "rtk_sim_nav.23n");
    const std::string roverBlank2 = RawSet(root + "/rn2", "simr0080.23", testsupport::ReadWhole(rover2), "rtk_sim_nav.23n");
    ASSERT_FALSE(baseBlank2.empty() || roverBlank2.empty());

    const Score with = ScoreRun(Kinematic(base, rover, root + "/w1"), c.dynamic);
    // rnx2rtkp fixes all 121 epochs of either pair (tests/data/README.md).
    EXPECT_GE(with.fixed, 118) << c.name;
    EXPECT_LT(with.worst, 0.01) << c.name;
    const struct {
        const char* input;
        Score score;
    } blanks[] = {{"RINEX 3", ScoreRun(Kinematic(baseBlank, roverBlank, root + "/w2"), c.dynamic)},
                  {"RINEX 2", ScoreRun(Kinematic(baseBlank2, roverBlank2, root + "/w3"), c.dynamic)}};
    for (const auto& b : blanks) {
        EXPECT_GE(b.score.fixed, with.fixed - 3) << c.name << ", no strengths, " << b.input;
        EXPECT_NEAR(b.score.rms, with.rms, 0.001) << c.name << ", no strengths, " << b.input;
        EXPECT_LT(b.score.worst, 0.01) << c.name << ", no strengths, " << b.input;
        std::printf("%s without strengths (%s): %d fixed, rms %.2f mm, worst %.2f mm; with strengths %d, %.2f mm\n",
                    c.name, b.input, b.score.fixed, 1000 * b.score.rms, 1000 * b.score.worst, with.fixed,
                    1000 * with.rms);
    }
}

INSTANTIATE_TEST_SUITE_P(SimulatedPair, UnknownStrengthRun,
                         ::testing::Values(StrengthCase{"static rover", "rtk_sim_rover_static_10h00.obs", false},
                                           StrengthCase{"dynamic rover", "rtk_sim_rover_dynamic_10h00.obs", true}),
                         [](const auto& info) { return std::string(info.param.dynamic ? "Dynamic" : "Static"); });

// Header types of a RINEX observation file, and whether any value field
// carries a strength digit other than blank or 0 ("not known").
struct WrittenStrengths {
    bool sType = false;
    bool digit = false;
};

WrittenStrengths Strengths(const std::string& path)
{
    WrittenStrengths w;
    bool header = true;
    bool v3 = false;
    for (const std::string& line : testsupport::ReadLines(path)) {
        const std::string label = line.size() > 60 ? line.substr(60) : "";
        if (header) {
            if (label.rfind("RINEX VERSION", 0) == 0) v3 = line.find_first_not_of(' ') < 9 && line[5] == '3';
            if (label.rfind("# / TYPES OF OBSERV", 0) == 0 || label.rfind("SYS / # / OBS TYPES", 0) == 0) {
                std::istringstream words(line.substr(v3 ? 7 : 6, v3 ? 51 : 54));
                for (std::string t; words >> t;) w.sType |= t[0] == 'S';
            }
            header = label.rfind("END OF HEADER", 0) != 0;
            continue;
        }
        // Version-2 epoch lines (seconds' point in column 19) and their satellite continuations.
        if (!v3 && ((line.size() > 18 && line[18] == '.') || line.find_first_not_of(' ') >= 32)) continue;
        if (v3 && (line.empty() || line[0] == '>')) continue;
        for (std::size_t at = (v3 ? 3 : 0) + 15; at < line.size(); at += 16) w.digit |= line[at] != ' ' && line[at] != '0';
    }
    return w;
}

// No strength comes out of a conversion that got none: neither S values nor
// strength digits, in RINEX 2 and 3; with strengths the digits are written.
TEST(UnknownStrength, ConversionsWriteNoStrengthWhereNoneCameIn)
{
    ScratchDir dir;
    const std::string text = testsupport::ReadWhole(testsupport::DataFile("rtk_sim_base_10h00.obs"));
    const std::string blank = RawSet(dir.File("n"), "simb0080.23", BlankStrengths(text), "rtk_sim_nav.23n");
    const std::string with = RawSet(dir.File("s"), "simb0080.23", text, "rtk_sim_nav.23n");
    ASSERT_FALSE(blank.empty() || with.empty());
    for (const bool rinex3 : {false, true}) {
        const std::string out = rinex3 ? "3" : "2";
        const WrittenStrengths none = Strengths(ToRinex(blank, dir.File("n" + out), rinex3));
        EXPECT_FALSE(none.sType) << "RINEX " << out;
        EXPECT_FALSE(none.digit) << "RINEX " << out;
        const WrittenStrengths some = Strengths(ToRinex(with, dir.File("s" + out), rinex3));
        EXPECT_TRUE(some.digit) << "RINEX " << out;
    }
}

// A real station's file with its strengths removed: the conversion's own
// single-point positions still land at the station (published position), and
// a zero baseline of it delivers every epoch on the station.  (One file as
// both receivers leaves no noise to tell integers apart: rnx2rtkp keeps all 21
// epochs float too, so the fixed state is not asked for.)
TEST(UnknownStrength, RealStationWithoutStrengths)
{
    ScratchDir dir;
    const std::string text = BlankStrengths(testsupport::ReadWhole(testsupport::DataFile("esbc1770_1000.20o")));
    const std::string base = RawSet(dir.File("b"), "esba1770.20", text, "esbc1770_gps.20n");
    const std::string rover = RawSet(dir.File("r"), "esbr1770.20", text, "esbc1770_gps.20n");
    ASSERT_FALSE(base.empty() || rover.empty());

    const std::string rinex = ToRinex(rover, dir.File("x"), false);
    double approx[3] = {0, 0, 0};
    for (const std::string& line : testsupport::ReadLines(rinex)) {
        if (line.find("APPROX POSITION XYZ") == std::string::npos) continue;
        std::istringstream(line.substr(0, 60)) >> approx[0] >> approx[1] >> approx[2];
    }
    EXPECT_LT(std::hypot(approx[0] - kEsbc[0], approx[1] - kEsbc[1], approx[2] - kEsbc[2]), 10.0)
        << approx[0] << " " << approx[1] << " " << approx[2];

    const std::string out = dir.File("zero.csv");
    ASSERT_EQ(testsupport::RunProgram({NEP_NEPRTK_PATH, "--ini", NEP_REFERENCE_INI_DIR, "--work-dir", dir.Path(),
                                       "--format", "csv", "--kinematic", "--base-xyz", std::to_string(kEsbc[0]),
                                       std::to_string(kEsbc[1]), std::to_string(kEsbc[2]), base, rover},
                                      out),
              0);
    const std::vector<std::string> lines = testsupport::ReadLines(out);
    ASSERT_EQ(lines.size(), 22u);  // header and 21 epochs at 30 s
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f;
        std::istringstream fields(lines[i]);
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        ASSERT_GE(f.size(), 9u);
        EXPECT_LT(std::fabs(std::stod(f[8])), 0.001) << lines[i];
    }
}

} // namespace

}  // namespace tools_neprtk_strength_tests
