// Conversions whose inputs and outputs have paths of 300 characters: every
// family reads and writes under the whole name, makes the same files as it
// does at a short path, and leaves nothing under any other name.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "nep/format_converter.h"
#include "support/conversion_fixture.h"
#include "support/test_support.h"

namespace convert_long_path_tests {

namespace {

using testsupport::ScratchDir;
namespace fs = std::filesystem;

// Room for the longest output name of the chain with a 300-character path.
constexpr std::size_t kPathLength = 300;
constexpr const char* kLongestName = "Besbc020.177";

// The regular files under root, by path.
std::map<std::string, std::string> FilesUnder(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path().string()] = testsupport::ReadWhole(e.path().string());
    return files;
}

// One chain of folders, each a scratch folder of its own: short ones, or
// deep ones where a 12-character name makes a 300-character path.
class Folders {
public:
    explicit Folders(bool deep) : deep_(deep) {}
    const std::string& Get(const std::string& key)
    {
        auto& slot = dirs_[key];
        if (!slot.dir) {
            slot.dir = std::make_unique<ScratchDir>();
            slot.folder = deep_ ? slot.dir->DeepFolder(kPathLength, kLongestName) : slot.dir->Path();
        }
        return slot.folder;
    }
    // Every file made under the key's scratch folder.
    std::map<std::string, std::string> Files(const std::string& key) { return FilesUnder(dirs_[key].dir->Path()); }

private:
    struct Slot {
        std::unique_ptr<ScratchDir> dir;
        std::string folder;
    };
    bool deep_;
    std::map<std::string, Slot> dirs_;
};

struct Step {
    const char* name;
    int from;
    int to;
    const char* in;        // folder key of the input
    const char* input;     // the input's file name there
    const char* out;       // folder key of the outputs
};

// RINEX (observation, navigation, met) -> raw set (with a W-file of SBAS
// messages put beside it) -> RINEX; RINEX -> Kelo -> RINEX; raw set -> Nerix
// -> raw set.
const Step kChain[] = {
    {"RINEX to raw set", kFormatRinex, kFormatRawSet, "rinex", "esbc1770.20o", "raw"},
    {"raw set to RINEX", kFormatRawSet, kFormatRinex, "raw", "Besbc020.177", "back"},
    {"RINEX to Kelo", kFormatRinex, kFormatKelo, "rinex", "esbc1770.20o", "kelo"},
    {"Kelo to RINEX", kFormatKelo, kFormatRinex, "kelo", "Gesbc020.177", "kback"},
    {"raw set to Nerix", kFormatRawSet, kFormatNerix, "raw", "Besbc020.177", "nerix"},
    {"Nerix to raw set", kFormatNerix, kFormatRawSet, "nerix", "Nesbc020.177", "nback"},
};

void MakeInputs(Folders& f)
{
    const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rinex/";
    const std::string& rinex = f.Get("rinex");
    fs::copy_file(samples + "esbc1770.20o", rinex + "/esbc1770.20o");
    fs::copy_file(samples + "esbc1770.20n", rinex + "/esbc1770.20n");
    fs::copy_file(testsupport::DataFile("abvi0010.15m"), rinex + "/esbc1770.20m");
    ASSERT_EQ(testsupport::WriteFewSbasMessages(f.Get("raw") + "/Wesbc020.177"), 0);
}

} // namespace

TEST(LongPaths, EveryFamilyWritesAndReadsTheWholeName)
{
    Folders shortRun(false);
    Folders longRun(true);
    MakeInputs(shortRun);
    MakeInputs(longRun);
    for (const Step& s : kChain) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(testsupport::ConvertSet(s.from, s.to, shortRun.Get(s.in) + "/" + s.input, shortRun.Get(s.out)), 0);
        ASSERT_EQ(testsupport::ConvertSet(s.from, s.to, longRun.Get(s.in) + "/" + s.input, longRun.Get(s.out)), 0);
        // The same files, with the same bytes, in the deep folder and nowhere else.
        const auto made = shortRun.Files(s.out);
        const auto deep = longRun.Files(s.out);
        ASSERT_FALSE(made.empty());
        ASSERT_EQ(deep.size(), made.size());
        const std::string& shortFolder = shortRun.Get(s.out);
        const std::string& deepFolder = longRun.Get(s.out);
        for (const auto& [path, bytes] : made) {
            const std::string name = path.substr(shortFolder.size());
            const auto it = deep.find(deepFolder + name);
            ASSERT_NE(it, deep.end()) << name;
            EXPECT_EQ(it->second, bytes) << name;
        }
    }
    EXPECT_EQ(longRun.Get("raw").size() + 1 + std::string(kLongestName).size(), kPathLength);
}

}  // namespace convert_long_path_tests
