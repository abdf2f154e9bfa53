// What a conversion that stops on bad input leaves behind, through nepconv:
// never success; an old output kept byte for byte, also with --overwrite;
// where there was none, the complete epochs before the fault in a valid file;
// and no file under a temporary name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/bad_input_edits.h"
#include "support/rinex_text.h"
#include "support/test_support.h"

namespace convert_failed_run_outputs_tests {

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const std::string kSample = "esbc1770.20o";
const std::string kRawMain = "Besbc020.177";

int Nepconv(const ScratchDir& log, std::vector<std::string> args)
{
    args.insert(args.begin(), NEP_NEPCONV_PATH);
    return RunProgram(args, log.File("stdout.txt"), log.File("stderr.txt"));
}

std::map<std::string, std::string> Files(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = ReadWhole(e.path());
    return files;
}

void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The sample's epochs as "yyyy mm dd hh mm ss.sss" from the tests' own reader.
std::vector<std::string> EpochTimes(const std::string& rinexPath)
{
    RinexTextFile f;
    if (!ReadRinexText(rinexPath, &f)) return {};
    std::vector<std::string> t;
    for (const RinexTextEpoch& e : f.epochs) {
        char text[64];
        std::snprintf(text, sizeof text, "%04d %02d %02d %02d %02d %06.3f", e.year < 100 ? 2000 + e.year : e.year,
                      e.month, e.day, e.hour, e.minute, e.second);
        t.push_back(text);
    }
    return t;
}

// The sample's RINEX text cut in the middle of its epoch `at` (from 0).
std::string CutRinexInsideEpoch(const std::string& text, int at)
{
    std::size_t pos = text.find("END OF HEADER");
    for (int k = 0; k <= at + 1 && pos != std::string::npos; ++k) pos = text.find("\n>", pos + 1);
    const std::size_t start = text.rfind("\n>", pos - 1);
    return text.substr(0, (start + pos) / 2);
}

enum class Family { RinexToRaw, RawToRinex, RinexToNerix };
enum class Fault { Cut, Swapped };

struct FamilyCase {
    Family family;
    const char* name;
    const char* from;
    const char* to;
    const char* main;   // the observation output
};

const FamilyCase kFamilies[] = {
    {Family::RinexToRaw, "RINEX to raw set", "rinex", "tavrune", "Besbc020.177"},
    {Family::RawToRinex, "raw set to RINEX", "tavrune", "rinex", "esbc1770.20o"},
    {Family::RinexToNerix, "RINEX to Nerix", "rinex", "nerix", "Nesbc020.177"},
};

// Epoch 20 is cut (20 complete before it); epochs 10 and 11 swapped (the
// one that goes back in time is the fault: 0..9 and 11 come before it).
const std::vector<int> kBeforeCut = [] {
    std::vector<int> ids;
    for (int k = 0; k < 20; ++k) ids.push_back(k);
    return ids;
}();
const std::vector<int> kBeforeSwap = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};

class FailedRunOutputs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir;
        const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rinex/";
        for (const char* sub : {"rinex", "raw", "good-raw", "good-rinex", "good-nerix"})
            fs::create_directories(dir_->File(sub));
        fs::copy_file(samples + "esbc1770.20o", dir_->File("rinex/esbc1770.20o"));
        fs::copy_file(samples + "esbc1770.20n", dir_->File("rinex/esbc1770.20n"));
        const std::string rinexIn = dir_->File("rinex/" + kSample);
        ASSERT_EQ(Nepconv(*dir_, {"--from", "rinex", "--to", "tavrune", "--out-dir", dir_->File("raw"), rinexIn}), 0);
        for (const auto& [name, bytes] : Files(dir_->File("raw"))) Put(dir_->File("good-raw/" + name), bytes);
        const std::string rawIn = dir_->File("raw/" + kRawMain);
        ASSERT_EQ(Nepconv(*dir_, {"--from", "tavrune", "--to", "rinex", "--out-dir", dir_->File("good-rinex"), rawIn}),
                  0);
        ASSERT_EQ(Nepconv(*dir_, {"--from", "rinex", "--to", "nerix", "--out-dir", dir_->File("good-nerix"), rinexIn}),
                  0);
        times_ = new std::vector<std::string>(EpochTimes(rinexIn));
        ASSERT_GT(times_->size(), 40u);
    }
    static void TearDownTestSuite()
    {
        delete times_;
        delete dir_;
    }

    static std::string GoodFolder(Family f)
    {
        return dir_->File(f == Family::RinexToRaw ? "good-raw" : f == Family::RawToRinex ? "good-rinex" : "good-nerix");
    }

    // The damaged inputs of one case in in/ of dir; the main input's path.
    static std::string DamagedInput(const ScratchDir& dir, Family family, Fault fault)
    {
        fs::create_directories(dir.File("in"));
        if (family == Family::RawToRinex) {
            for (const auto& [name, bytes] : Files(dir_->File("raw"))) Put(dir.File("in/" + name), bytes);
            BFileParts p;
            EXPECT_TRUE(SplitBFile(ReadWhole(dir_->File("raw/" + kRawMain)), &p));
            if (fault == Fault::Swapped) {
                std::swap(p.epochs[10], p.epochs[11]);
            } else {
                p.epochs[20].resize(p.epochs[20].size() / 2);
                p.epochs.resize(21);
            }
            Put(dir.File("in/" + kRawMain), p.Join());
            return dir.File("in/" + kRawMain);
        }
        fs::copy_file(dir_->File("rinex/esbc1770.20n"), dir.File("in/esbc1770.20n"));
        const std::string text = ReadWhole(dir_->File("rinex/" + kSample));
        const std::string damaged =
            fault == Fault::Swapped ? SwapRinexEpochs(text, 10, 11) : CutRinexInsideEpoch(text, 20);
        EXPECT_FALSE(damaged.empty());
        Put(dir.File("in/" + kSample), damaged);
        return dir.File("in/" + kSample);
    }

    // The epoch times of a main output, read as RINEX (converted there first
    // when it is not).
    static std::vector<std::string> OutputTimes(const ScratchDir& dir, const FamilyCase& f)
    {
        const std::string main = dir.File("out/" + std::string(f.main));
        if (f.family == Family::RawToRinex) return EpochTimes(main);
        fs::create_directories(dir.File("back/rinex"));
        fs::copy_file(dir.File("in/esbc1770.20n"), dir.File("back/esbc1770.20n"));
        // The raw set's companions travel with its B-file.
        for (const auto& [name, bytes] : Files(dir.File("out"))) Put(dir.File("back/" + name), bytes);
        const int exit = Nepconv(dir, {"--from", f.to, "--to", "rinex", "--outputs", "obs", "--out-dir",
                                       dir.File("back/rinex"), dir.File("back/" + std::string(f.main))});
        if (exit != 0) ADD_FAILURE() << "the kept output does not convert onward";
        for (const auto& e : fs::directory_iterator(dir.File("back/rinex")))
            if (e.path().extension() == ".20o") return EpochTimes(e.path().string());
        return {};
    }

    static ScratchDir* dir_;
    static std::vector<std::string>* times_;
};
ScratchDir* FailedRunOutputs::dir_ = nullptr;
std::vector<std::string>* FailedRunOutputs::times_ = nullptr;

TEST_F(FailedRunOutputs, OldOutputsStayAndNewOnesHoldTheEpochsBeforeTheFault)
{
    for (const FamilyCase& f : kFamilies) {
        for (const Fault fault : {Fault::Cut, Fault::Swapped}) {
            for (const bool overwrite : {false, true}) {
                for (const bool old : {false, true}) {
                    SCOPED_TRACE(std::string(f.name) + (fault == Fault::Cut ? ", cut" : ", swapped") +
                                 (overwrite ? ", --overwrite" : "") + (old ? ", old outputs" : ", no old output"));
                    ScratchDir dir;
                    const std::string input = DamagedInput(dir, f.family, fault);
                    fs::create_directories(dir.File("out"));
                    // The old outputs: a complete earlier conversion, kept here
                    // apart from the engine for the comparison.
                    std::map<std::string, std::string> before;
                    if (old) {
                        before = Files(GoodFolder(f.family));
                        for (const auto& [name, bytes] : before) Put(dir.File("out/" + name), bytes);
                    }
                    std::vector<std::string> args = {"--from", f.from, "--to", f.to, "--out-dir", dir.File("out"),
                                                     input};
                    if (overwrite) args.insert(args.begin(), "--overwrite");
                    EXPECT_EQ(Nepconv(dir, args), 1);
                    EXPECT_EQ(ReadWhole(dir.File("stdout.txt")).find("status 0"), std::string::npos);

                    const std::map<std::string, std::string> after = Files(dir.File("out"));
                    for (const auto& [name, bytes] : after) EXPECT_NE(name[0], '.') << "left behind: " << name;
                    if (old) {
                        // Every old file exactly as it was, nothing added.
                        EXPECT_EQ(after, before);
                        continue;
                    }
                    // Only outputs of the family, the observations among them.
                    const std::map<std::string, std::string> good = Files(GoodFolder(f.family));
                    for (const auto& [name, bytes] : after) EXPECT_EQ(good.count(name), 1u) << name;
                    ASSERT_EQ(after.count(f.main), 1u);
                    const std::vector<int>& ids = fault == Fault::Cut ? kBeforeCut : kBeforeSwap;
                    std::vector<std::string> expected;
                    for (int id : ids) expected.push_back((*times_)[id]);
                    EXPECT_EQ(OutputTimes(dir, f), expected);
                }
            }
        }
    }
}

} // namespace

}  // namespace convert_failed_run_outputs_tests
