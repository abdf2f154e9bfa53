// Observation dates are never moved, and an epoch written twice comes out
// once.  Each case is the 2020 excerpt with one edit, run through nepconv
// family by family; the epoch times expected are read here from the text.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bad_input_edits.h"
#include "support/rinex_text.h"
#include "support/test_support.h"

namespace convert_observation_dates_tests {

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// The excerpt is stored under this name so that the navigation file, written as esbc1770.20n,
// shares its stem.
const char* const kObs = "esbc1770.20o";
// The text ends with the line break, so a search for it matches only when nothing follows the
// message on its line.
const char* const kMismatchText =
    "status 50: Error: the observation dates disagree with the navigation data; no date was moved.\n";

// Binary mode keeps the line ends as they are. An existing file is replaced, which the B-file test
// uses to rewrite its input for each case.
void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The arguments are taken by value because the program path is put in front of them. The result is
// the exit code, and the messages are read from the log.
int Nepconv(std::vector<std::string> args, const std::string& log)
{
    args.insert(args.begin(), NEP_NEPCONV_PATH);
    return RunProgram(args, log);
}

// Seconds since 1980-01-06 of every observation epoch of a RINEX text.
std::vector<double> EpochTimes(const std::string& path)
{
    RinexTextFile f;
    // A fatal assertion cannot be used in a function that returns a value, so a failed read is
    // recorded and the caller goes on with what was parsed.
    EXPECT_TRUE(ReadRinexText(path, &f)) << path;
    return testsupport::EpochSeconds(f);
}

// The day of the epoch lines and of TIME OF FIRST OBS replaced.
std::string Redated(const std::string& text, int year, int month, int day)
{
    // Right-justifies a number, so 2080 in width 6 becomes two blanks and 2080. The number must
    // fit the width, since the unsigned subtraction would wrap.
    auto field = [](int v, int width) {
        std::string s = std::to_string(v);
        return std::string(width - s.size(), ' ') + s;
    };
    std::string out = ReplaceOnce(text, "  2020     6    25", field(year, 6) + field(month, 6) + field(day, 6));
    auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    // The line break and the > tie the match to epoch lines. The time of day after the date is
    // left as it was.
    const std::string from = "\n> 2020 06 25 ", to = "\n> " + std::to_string(year) + " " + two(month) + " " + two(day) + " ";
    for (std::size_t at = 0; (at = out.find(from, at)) != std::string::npos; at += to.size()) out.replace(at, from.size(), to);
    return out;
}

// Epochs k (from 0) written twice, each right after itself.
std::string Doubled(const std::string& text, std::vector<int> epochs)
{
    std::vector<std::size_t> starts;
    // Each start is the position of the > itself, one past the line break that was found.
    for (std::size_t at = text.find("\n> "); at != std::string::npos; at = text.find("\n> ", at + 1)) starts.push_back(at + 1);
    std::string out = text;
    // Working from the last epoch to the first keeps the earlier offsets valid, since they were
    // measured in the unedited text. For 3 and 10, epoch 10 is inserted first. The list must
    // ascend, and each listed epoch needs one after it, whose start marks its end.
    for (auto k = epochs.rbegin(); k != epochs.rend(); ++k) {
        const std::size_t b = starts[*k], e = starts[*k + 1];
        out.insert(e, text.substr(b, e - b));
    }
    return out;
}

// Returns the first regular file whose name starts with the letter, or an empty string if there is
// none. Directory order is unspecified, so the folder should hold at most one match.
std::string OnlyFile(const std::string& folder, char letter)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string()[0] == letter) return entry.path().string();
    return "";
}

// The raw set is told apart because its conversion takes an extra argument.
enum class Family { kRawSet, kKelo, kNerix };

// Runs each edit through each family. Edits with a wrong date must be refused without output; the
// doubled epochs must convert, and the result is turned back into RINEX to compare its times.
TEST(ObservationDates, NeverMovedAndDuplicatesWrittenOnce)
{
    const std::string original = ReadWhole(DataFile("esbc1770_1000.20o"));
    const std::string nav = ReadWhole(DataFile("esbc1770_gps.20n"));
    // The reference is taken from the unedited excerpt, so the doubled text is expected to give
    // exactly this list too.
    const std::vector<double> truth = EpochTimes(DataFile("esbc1770_1000.20o"));
    // Doubling epoch 10 needs the start of epoch 11, so the excerpt must be long enough before the
    // edits are built.
    ASSERT_GT(truth.size(), 12u);
    struct Edit {
        const char* what;
        std::string text;
        int status;
        int duplicated;
    };
    // 8 July 2058 is 28673 days after 6 January 1980, which is 4096 weeks and one day.
    const Edit edits[] = {
        {"dated 2080", Redated(original, 2080, 6, 25), 50, 0},
        {"dated in week 4096", Redated(original, 2058, 7, 8), 50, 0},
        {"epochs 3 and 10 twice", Doubled(original, {3, 10}), 0, 2},
    };
    const struct {
        Family family;
        const char* to;
        char letter;
    } families[] = {{Family::kRawSet, "tavrune", 'B'}, {Family::kKelo, "kelo", 'G'}, {Family::kNerix, "nerix", 'N'}};
    for (const auto& fam : families) {
        for (const Edit& edit : edits) {
            SCOPED_TRACE(std::string(fam.to) + ", " + edit.what);
            // An edit that changed nothing would test the plain excerpt under a wrong label.
            ASSERT_NE(edit.text, original);
            ScratchDir dir;
            const std::string obs = dir.File(kObs);
            Put(obs, edit.text);
            Put(dir.File("esbc1770.20n"), nav);
            fs::create_directories(dir.File("out"));
            const std::string log = dir.File("log.txt");
            std::vector<std::string> args = {"--from", "rinex", "--to", fam.to, "--out-dir", dir.File("out"), obs};
            // Position 4 is just behind the two option pairs for the formats, so the new pair
            // lands before --out-dir and splits no option from its value.
            if (fam.family == Family::kRawSet) args.insert(args.begin() + 4, {"--outputs", "b,e"});
            const int exit = Nepconv(args, log);
            const std::string said = ReadWhole(log);
            // The exit code tells only success from failure; the actual status has to be read from
            // the log.
            EXPECT_EQ(exit, edit.status == 0 ? 0 : 1) << said;
            const std::string dupLine = obs + ": " + std::to_string(edit.duplicated) +
                                        " duplicated epochs dropped (same time as the epoch before)\n";
            if (edit.status != 0) {
                EXPECT_NE(said.find(obs + ": " + kMismatchText), std::string::npos) << said;
                EXPECT_EQ(OnlyFile(dir.File("out"), fam.letter), "") << "nothing is written";
                continue;
            }
            EXPECT_NE(said.find(obs + ": status 0"), std::string::npos) << said;
            EXPECT_NE(said.find(dupLine), std::string::npos) << said;
            const std::string made = OnlyFile(dir.File("out"), fam.letter);
            ASSERT_NE(made, "");
            // Back to RINEX: every epoch once, at its own time.
            fs::create_directories(dir.File("back"));
            const std::string from = fam.family == Family::kRawSet ? "tavrune" : fam.to;
            ASSERT_EQ(Nepconv({"--from", from, "--to", "rinex", "--outputs", "obs", "--out-dir", dir.File("back"), made},
                              log),
                      0)
                << ReadWhole(log);
            // Both runs use the same log path, so this relies on the log holding only the second
            // run's text. No duplicate may be left for the way back to drop.
            EXPECT_EQ(ReadWhole(log).find("duplicated"), std::string::npos);
            std::string back;
            // Only the observation file was asked for, so the one entry is taken whatever its
            // name.
            for (const auto& entry : fs::directory_iterator(dir.File("back"))) back = entry.path().string();
            const std::vector<double> out = EpochTimes(back);
            ASSERT_EQ(out.size(), truth.size());
            // A millisecond is far below any shift of a day or a week, and an epoch lost or
            // repeated would put the later ones out of step.
            for (std::size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], truth[k], 1e-3) << "epoch " << k;
        }
    }
}

// A B-file whose header names another week than its E-file's navigation is
// refused, never dated by the E-file.
TEST(ObservationDates, BFileHeaderWeekAgainstItsEFile)
{
    ScratchDir dir;
    const std::string obs = dir.File(kObs);
    Put(obs, ReadWhole(DataFile("esbc1770_1000.20o")));
    Put(dir.File("esbc1770.20n"), ReadWhole(DataFile("esbc1770_gps.20n")));
    fs::create_directories(dir.File("raw"));
    // The raw set is made once. The cases below change only the B-file header, and the E-file
    // beside it stays as it is.
    ASSERT_EQ(Nepconv({"--from", "rinex", "--to", "tavrune", "--outputs", "b,e", "--out-dir", dir.File("raw"), obs},
                      dir.File("log.txt")),
              0);
    const std::string b = OnlyFile(dir.File("raw"), 'B');
    ASSERT_NE(b, "");
    ASSERT_NE(OnlyFile(dir.File("raw"), 'E'), "");
    BFileParts parts;
    ASSERT_TRUE(SplitBFile(ReadWhole(b), &parts));
    // The excerpt's own week, 2111, which the navigation data agrees with.
    const int week = DateAsGps(2020, 6, 25, 10, 0, 0.0).GetWeek();
    struct Case {
        int week;
        int status;
    };
    // The first case writes the right week back, which shows that splitting and joining the file
    // does not itself cause a refusal.
    for (const Case c : {Case{week, 0}, Case{4096, 50}, Case{5241, 50}, Case{0, 50}, Case{65535, 50}}) {
        SCOPED_TRACE("header week " + std::to_string(c.week));
        // Each case starts from the untouched parts, so no header edit carries over to the next.
        BFileParts edited = parts;
        SetBHeaderWeek(&edited.header, c.week);
        Put(b, edited.Join());
        // A fresh output directory per case, apart from the inputs and the log, lets the check for
        // emptiness see this run alone.
        ScratchDir out;
        const std::string log = dir.File("back.txt");
        const int exit =
            Nepconv({"--from", "tavrune", "--to", "rinex", "--outputs", "obs", "--out-dir", out.Path(), b}, log);
        const std::string said = ReadWhole(log);
        EXPECT_EQ(exit, c.status == 0 ? 0 : 1) << said;
        EXPECT_NE(said.find(b + ": status " + std::to_string(c.status)), std::string::npos) << said;
        if (c.status != 0) {
            EXPECT_NE(said.find(b + ": " + kMismatchText), std::string::npos) << said;
            EXPECT_TRUE(fs::is_empty(out.Path()));
        }
    }
}

} // namespace

}  // namespace convert_observation_dates_tests
