// An observation file that ends inside an epoch (a download that stopped, a
// logger that lost power), converted by nepconv: the complete epochs come
// out, the cut one does not, and the run says where the file ends.  The
// epochs of each file are found here from its text alone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bad_input_edits.h"
#include "support/test_support.h"

namespace convert_cut_observation_file_tests {

namespace {

using namespace testsupport;

struct EpochSpan {
    std::size_t begin = 0;       // first byte of the epoch line
    std::size_t end = 0;         // the byte after the epoch's last line
    std::vector<std::size_t> lineStarts;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    std::string seconds;         // as written, "58.0000000"
};

int Field(const std::string& line, std::size_t at, std::size_t width)
{
    return at < line.size() ? std::atoi(line.substr(at, width).c_str()) : 0;
}

// The epochs of a plain or compact RINEX 2 or 3 observation text with
// observation epochs only.
std::vector<EpochSpan> EpochSpans(const std::string& text)
{
    std::vector<std::string> lines;
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        starts.push_back(at);
        lines.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    const bool compact = lines[0].find("CRINEX VERS") == 60;
    double version = 0.0;
    int types = 0;
    std::size_t i = 0;
    for (; lines[i].find("END OF HEADER") != 60; ++i) {
        if (lines[i].find("RINEX VERSION / TYPE") == 60) version = std::atof(lines[i].substr(0, 9).c_str());
        if (lines[i].find("# / TYPES OF OBSERV") == 60 && types == 0) types = Field(lines[i], 0, 6);
    }
    ++i;
    const bool v3 = version >= 3.0;
    std::string epochLine;
    std::vector<EpochSpan> spans;
    while (i < lines.size()) {
        const std::string& line = lines[i];
        if (!compact) {
            epochLine = line;
        } else if (line[0] == '>' || line[0] == '&') {
            epochLine = " " + line.substr(1);
        } else {
            // Compact epoch lines carry what changed: a blank keeps, '&' clears.
            if (epochLine.size() < line.size()) epochLine.resize(line.size(), ' ');
            for (std::size_t c = 0; c < line.size(); ++c)
                if (line[c] != ' ') epochLine[c] = line[c] == '&' ? ' ' : line[c];
        }
        const std::string& e = epochLine;
        EXPECT_EQ(e[v3 ? 31 : 28], '0') << "only observation epochs here";
        const int n = Field(e, v3 ? 32 : 29, 3);
        const int count = compact ? 2 + n : v3 ? 1 + n : (n + 11) / 12 + n * ((types + 4) / 5);
        EpochSpan s;
        s.begin = starts[i];
        for (int k = 0; k < count; ++k) s.lineStarts.push_back(starts[i + k]);
        i += count;
        s.end = i < starts.size() ? starts[i] : text.size();
        // Year, month, day, hour, minute: "> 2023 01 08 10 00" or " 21  1  1  0  0".
        static constexpr std::size_t kV3[5][2] = {{2, 4}, {7, 2}, {10, 2}, {13, 2}, {16, 2}};
        static constexpr std::size_t kV2[5][2] = {{0, 3}, {3, 3}, {6, 3}, {9, 3}, {12, 3}};
        const auto& col = v3 ? kV3 : kV2;
        s.year = Field(e, col[0][0], col[0][1]);
        if (!v3) s.year += s.year < 80 ? 2000 : 1900;
        s.month = Field(e, col[1][0], col[1][1]);
        s.day = Field(e, col[2][0], col[2][1]);
        s.hour = Field(e, col[3][0], col[3][1]);
        s.minute = Field(e, col[4][0], col[4][1]);
        s.seconds = e.substr(v3 ? 18 : 15, 11);
        s.seconds.erase(0, s.seconds.find_first_not_of(' '));
        spans.push_back(s);
    }
    return spans;
}

std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "YYYY-MM-DD HH:MM:SS.SSS", the seconds' digits as written.
std::string DateText(const EpochSpan& s)
{
    const std::size_t dot = s.seconds.find('.');
    const std::string whole = s.seconds.substr(0, dot);
    return std::to_string(s.year) + "-" + Two(s.month) + "-" + Two(s.day) + " " + Two(s.hour) + ":" +
           Two(s.minute) + ":" + (whole.size() < 2 ? "0" : "") + whole + "." + s.seconds.substr(dot + 1, 3);
}

double SecondsOfWeek(const EpochSpan& s)
{
    return DateAsGps(s.year, s.month, s.day, s.hour, s.minute, std::atof(s.seconds.c_str())).GetSecOfWeek();
}

enum class Cut {
    kEpochLine,       // in the middle of the epoch line
    kInCount,         // inside the epoch line's satellite count
    kLineStart,       // at the start of the epoch's middle line
    kMidLine,         // in the middle of that line
    kLastLineEnd,     // the epoch's last line without its last four characters
    kBefore,          // before the epoch: the file ends between two epochs
};

std::size_t CutAt(const std::string& text, const EpochSpan& s, Cut cut)
{
    const std::size_t middle = s.lineStarts[s.lineStarts.size() / 2];
    switch (cut) {
    case Cut::kEpochLine: return s.begin + 20;
    case Cut::kInCount: return s.begin + (text[s.begin] == '>' ? 33 : 30);
    case Cut::kLineStart: return middle;
    case Cut::kMidLine: return middle + (text.find('\n', middle) - middle) / 2;
    case Cut::kLastLineEnd: return s.end - 1 - 4;
    case Cut::kBefore: return s.begin;
    }
    return 0;
}

TEST(CutObservationFile, CompleteEpochsConvertedAndTheCutNamed)
{
    struct Case {
        const char* file;
        int epoch;          // the epoch (from 1) the file is cut in
        Cut cut;
        bool restFollows;   // the next epochs follow the cut: damage, not a cut
        int status;
    };
    const Case cases[] = {
        {"rtk_sim_base_10h00.obs", 60, Cut::kEpochLine, false, 49},
        {"rtk_sim_base_10h00.obs", 60, Cut::kInCount, false, 49},
        {"delf0010.21o", 60, Cut::kInCount, false, 49},
        {"rtk_sim_base_10h00.obs", 60, Cut::kLineStart, false, 49},
        {"rtk_sim_base_10h00.obs", 60, Cut::kMidLine, false, 49},
        {"rtk_sim_base_10h00.obs", 60, Cut::kLastLineEnd, false, 49},
        {"rtk_sim_base_10h00.obs", 60, Cut::kBefore, false, 0},
        {"rtk_sim_base_10h00.obs", 1, Cut::kMidLine, false, 49},
        {"rtk_sim_base_10h00.obs", 60, Cut::kLineStart, true, 16},
        {"rtk_sim_base_10h00.obs", 60, Cut::kMidLine, true, 16},
        {"delf0010.21o", 60, Cut::kLineStart, false, 49},
        {"delf0010.21o", 60, Cut::kMidLine, false, 49},
        {"delf0010.21o", 60, Cut::kLastLineEnd, false, 49},
        {"delf0010.21o", 60, Cut::kBefore, false, 0},
        {"flrs0010.12d", 60, Cut::kLineStart, false, 49},
        {"flrs0010.12d", 60, Cut::kMidLine, false, 49},
        {"flrs0010.12d", 60, Cut::kLastLineEnd, false, 49},
        {"flrs0010.12d", 60, Cut::kBefore, false, 0},
        {"KOSG0010.95D", 3, Cut::kMidLine, false, 49},
    };
    for (const Case& c : cases) {
        const std::string text = ReadWhole(DataFile(c.file));
        const std::vector<EpochSpan> spans = EpochSpans(text);
        ASSERT_GE(spans.size(), static_cast<std::size_t>(c.epoch));
        ASSERT_EQ(spans.back().end, text.size()) << c.file;
        const EpochSpan& cutEpoch = spans[c.epoch - 1];
        const std::size_t at = CutAt(text, cutEpoch, c.cut);
        SCOPED_TRACE(std::string(c.file) + " cut at byte " + std::to_string(at) + " in epoch " +
                     std::to_string(c.epoch) + (c.restFollows ? ", the rest following" : ""));
        ASSERT_TRUE(at > cutEpoch.begin || c.cut == Cut::kBefore);
        ASSERT_LT(at, cutEpoch.end);
        std::string input = text.substr(0, at);
        if (c.restFollows) input += (input.back() == '\n' ? "" : "\n") + text.substr(cutEpoch.end);

        ScratchDir dir;
        const std::string path = dir.File(c.file);
        std::ofstream(path, std::ios::binary) << input;
        ScratchDir outDir;
        const std::string log = dir.File("nepconv.txt");
        const int exit = RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", "--outputs", "b",
                                     "--out-dir", outDir.Path(), path},
                                    log);
        EXPECT_EQ(exit, c.status == 0 ? 0 : 1);
        const std::string said = ReadWhole(log);
        const std::size_t complete = static_cast<std::size_t>(c.epoch - 1);
        const std::string status = path + ": status " + std::to_string(c.status) + ": ";
        const std::string cutLine =
            path + ": file ends inside " +
            (complete == 0 ? std::string("its first epoch") : "the epoch after " + DateText(spans[complete - 1])) +
            "; " + std::to_string(complete) + " epochs converted\n";
        if (c.status == 49) {
            EXPECT_NE(said.find(status + "Error: the file ends inside an epoch; its complete epochs were converted.\n"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find(cutLine), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(status), std::string::npos) << said;
            EXPECT_EQ(said.find("file ends inside"), std::string::npos) << said;
        }

        // The B-file holds the complete epochs, each at its own time, and
        // nothing of the cut one.
        std::string b;
        for (const auto& entry : std::filesystem::directory_iterator(outDir.Path()))
            if (entry.path().filename().string()[0] == 'B') b = entry.path().string();
        if (complete == 0) {
            EXPECT_TRUE(b.empty());
            continue;
        }
        ASSERT_FALSE(b.empty());
        BFileParts parts;
        ASSERT_TRUE(SplitBFile(ReadWhole(b), &parts));
        ASSERT_EQ(parts.epochs.size(), complete);
        for (std::size_t k = 0; k < complete; ++k)
            EXPECT_NEAR(BEpochTime(parts.epochs[k]), SecondsOfWeek(spans[k]), 1e-6) << "epoch " << k + 1;
    }
}

} // namespace

}  // namespace convert_cut_observation_file_tests
