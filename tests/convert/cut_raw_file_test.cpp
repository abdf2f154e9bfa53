// A raw observation file or a Nerix container that ends inside a record,
// converted to RINEX by nepconv: the complete epochs come out, the cut one
// does not, and the run says where the file ends.  The files are made here
// from a RINEX file whose epochs give the times; their records are found from
// their bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bad_input_edits.h"
#include "support/rinex_text.h"
#include "support/test_support.h"

namespace convert_cut_raw_file_tests {

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

constexpr const char* kSource = "rtk_sim_base_10h00.obs";

// Byte ranges [begin, end) of a file's epoch records, after its header.
struct Records {
    std::size_t headerEnd = 0;
    std::vector<std::pair<std::size_t, std::size_t>> epochs;
};

Records BFileRecords(const std::string& bytes)
{
    Records r;
    BFileParts parts;
    if (!SplitBFile(bytes, &parts)) return r;
    std::size_t at = parts.header.size();
    r.headerEnd = at;
    for (const std::string& e : parts.epochs) {
        r.epochs.emplace_back(at, at + e.size());
        at += e.size();
    }
    return r;
}

// Kelo frames: sync word, payload length n, version, kind, n bytes, CRC; an
// epoch is a frame of kind 2.  The "header" is the first frame.
Records KeloRecords(const std::string& bytes)
{
    Records r;
    for (std::size_t at = 0; at + 10 <= bytes.size();) {
        uint32_t n = 0;
        for (int k = 3; k >= 0; --k) n = n << 8 | static_cast<uint8_t>(bytes[at + 4 + k]);
        const std::size_t end = at + 14 + n;
        if (r.headerEnd == 0) r.headerEnd = end;
        if (bytes[at + 9] == 2) r.epochs.emplace_back(at, end);
        at = end;
    }
    return r;
}

// Nerix: the trailer gives the section table, whose first entry is the
// observation section with its summary block; the summary lists the epoch
// offsets after the per-satellite counts, which follow the type table's lists.
Records NerixRecords(const std::string& bytes)
{
    Records r;
    auto u32 = [&](std::size_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(bytes.at(at + k));
        return v;
    };
    if (bytes.size() < 12) return r;
    const std::size_t table = u32(bytes.size() - 12);
    if (bytes.compare(table, 11, "OBSERVATION") != 0) return r;
    const std::size_t summary = u32(table + 24);
    std::size_t at = 32 + 34 + 16;   // magic, section header, type table head
    at += 1 + 2 * static_cast<uint8_t>(bytes.at(at));
    const uint32_t systems = u32(at);
    at += 4;
    std::vector<uint32_t> types;
    for (uint32_t s = 0; s < systems; ++s) {
        types.push_back(u32(at + 1));
        at += 5 + 4 * types.back();
    }
    at = summary + 16 + 8;
    at += 4 + 4 * u32(at) + 8;   // table offsets, time system, leap seconds
    for (uint32_t n : types) at += 1 + static_cast<uint8_t>(bytes.at(at)) * (4 + 4 * n);
    const uint32_t epochs = u32(at);
    for (uint32_t k = 0; k < epochs; ++k) {
        const std::size_t begin = u32(at + 4 + 4 * k);
        const std::size_t end = k + 1 < epochs ? u32(at + 8 + 4 * k) : summary;
        r.epochs.emplace_back(begin, end);
    }
    if (!r.epochs.empty()) r.headerEnd = r.epochs.front().first;
    return r;
}

std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "YYYY-MM-DD HH:MM:SS.SSS" of an epoch of the source text.
std::string DateText(const RinexTextEpoch& e)
{
    const long ms = static_cast<long>(e.second * 1000.0 + 0.5);
    const std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    return std::to_string(e.year < 100 ? 2000 + e.year : e.year) + "-" + Two(e.month) + "-" + Two(e.day) + " " +
           Two(e.hour) + ":" + Two(e.minute) + ":" + Two(static_cast<int>(ms / 1000)) + "." + frac;
}

// The one file nepconv wrote into a fresh folder.
std::string OnlyFile(const std::string& folder)
{
    std::string found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ION", 0) == 0 || name[0] == 'D' || name[0] == 'E' || name[0] == 'S') continue;
        EXPECT_TRUE(found.empty()) << found << " and " << name;
        found = entry.path().string();
    }
    return found;
}

enum class Cut { kHeader, kInsideEpoch60, kAfterEpoch59, kLastBytes };

TEST(CutRawFile, CompleteEpochsConvertedAndTheCutNamed)
{
    RinexTextFile source;
    ASSERT_TRUE(ReadRinexText(DataFile(kSource), &source));
    ASSERT_GE(source.epochs.size(), 100u);

    struct Family {
        const char* name;
        const char* outputs;    // the observation file alone
        Records (*records)(const std::string&);
        int headerCutStatus;    // a file cut inside its header has no epoch to convert
        int boundaryCutStatus;  // a Nerix container is known whole only by its trailing table
        std::size_t lastBytesEpochs;   // complete epochs when the last 6 bytes are lost
    };
    const Family families[] = {
        {"tavrune", "b", &BFileRecords, 6, 0, 120},
        {"kelo", nullptr, &KeloRecords, 30, 0, 120},
        {"nerix", nullptr, &NerixRecords, 46, 49, 121},
    };
    struct Case {
        Cut cut;
        int status;
        std::size_t epochsOut;
    };
    const Case cases[] = {
        {Cut::kHeader, -1, 0},
        {Cut::kInsideEpoch60, 49, 59},
        {Cut::kAfterEpoch59, 0, 59},
        {Cut::kLastBytes, 49, 0},
    };
    for (const Family& f : families) {
        ScratchDir made;
        const std::string rinex = made.File("simb0080.23o");
        fs::copy_file(DataFile(kSource), rinex);
        std::vector<std::string> args = {NEP_NEPCONV_PATH, "--from", "rinex", "--to", f.name};
        if (f.outputs != nullptr) args.insert(args.end(), {"--outputs", f.outputs});
        ScratchDir rawDir;
        args.insert(args.end(), {"--out-dir", rawDir.Path(), rinex});
        ASSERT_EQ(RunProgram(args, made.File("make.txt")), 0) << ReadWhole(made.File("make.txt"));
        const std::string raw = OnlyFile(rawDir.Path());
        ASSERT_FALSE(raw.empty());
        const std::string bytes = ReadWhole(raw);
        const Records records = f.records(bytes);
        ASSERT_EQ(records.epochs.size(), source.epochs.size()) << f.name;
        ASSERT_GT(records.headerEnd, 0u);

        for (const Case& c : cases) {
            std::size_t at = 0;
            switch (c.cut) {
            case Cut::kHeader: at = records.headerEnd / 2; break;
            case Cut::kInsideEpoch60:
                at = (records.epochs[59].first + records.epochs[59].second) / 2;
                break;
            case Cut::kAfterEpoch59: at = records.epochs[58].second; break;
            case Cut::kLastBytes: at = bytes.size() - 6; break;
            }
            int status = c.status < 0 ? f.headerCutStatus : c.status;
            if (c.cut == Cut::kAfterEpoch59) status = f.boundaryCutStatus;
            const std::size_t epochsOut = c.cut == Cut::kLastBytes ? f.lastBytesEpochs : c.epochsOut;
            SCOPED_TRACE(std::string(f.name) + " cut at byte " + std::to_string(at));
            ScratchDir dir;
            const std::string input = dir.File(fs::path(raw).filename().string());
            std::ofstream(input, std::ios::binary) << bytes.substr(0, at);
            ScratchDir outDir;
            const std::string log = dir.File("nepconv.txt");
            const int exit = RunProgram({NEP_NEPCONV_PATH, "--from", f.name, "--to", "rinex", "--outputs", "obs",
                                         "--out-dir", outDir.Path(), input},
                                        log);
            EXPECT_EQ(exit, status == 0 ? 0 : 1);
            const std::string said = ReadWhole(log);
            if (c.cut == Cut::kInsideEpoch60 && f.outputs == nullptr) {
                // Into its own family (a split by time), the cut is named too.
                ScratchDir sameDir;
                const std::string sameLog = dir.File("same.txt");
                EXPECT_EQ(RunProgram({NEP_NEPCONV_PATH, "--from", f.name, "--to", f.name, "--out-dir",
                                      sameDir.Path(), input},
                                     sameLog),
                          1);
                EXPECT_NE(ReadWhole(sameLog).find(input + ": file ends inside the epoch after " +
                                                  DateText(source.epochs.at(58)) + "; 59 epochs converted\n"),
                          std::string::npos)
                    << ReadWhole(sameLog);
            }
            EXPECT_NE(said.find(input + ": status " + std::to_string(status) + ": "), std::string::npos) << said;
            if (status == 49) {
                ASSERT_GT(epochsOut, 0u);
                const std::string cutLine = input + ": file ends inside the epoch after " +
                                            DateText(source.epochs.at(epochsOut - 1)) + "; " +
                                            std::to_string(epochsOut) + " epochs converted\n";
                EXPECT_NE(said.find(cutLine), std::string::npos) << said;
            } else {
                EXPECT_EQ(said.find("file ends inside"), std::string::npos) << said;
            }

            // The output holds the complete epochs, each at its own time.
            std::string obs;
            for (const auto& entry : fs::directory_iterator(outDir.Path())) obs = entry.path().string();
            if (epochsOut == 0) {
                EXPECT_TRUE(obs.empty()) << obs;
                continue;
            }
            RinexTextFile out;
            ASSERT_TRUE(ReadRinexText(obs, &out));
            ASSERT_EQ(out.epochs.size(), epochsOut);
            for (std::size_t k = 0; k < epochsOut; ++k)
                EXPECT_EQ(DateText(out.epochs[k]), DateText(source.epochs[k])) << "epoch " << k + 1;
        }
    }
}

} // namespace

}  // namespace convert_cut_raw_file_tests
