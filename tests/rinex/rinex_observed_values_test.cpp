// Public observation files, each changed by one small edit, through the raw
// file set and back to RINEX: the output carries the signals that were
// observed, under the types the standard gives them, and nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "support/rinex_text.h"
#include "support/test_support.h"

namespace rinex_rinex_observed_values_tests {

namespace {

using testsupport::ScratchDir;
using Edit = std::function<std::string(const std::string& line, bool inHeader)>;

// A copy of a data file with every line passed through edit.
std::string EditedCopy(const std::string& dataName, const std::string& to, const Edit& edit)
{
    std::ifstream in(testsupport::DataFile(dataName), std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // Dropping the CR lets the edits work on bare content and gives the copy plain LF ends
        // whatever the source file had.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out << edit(line, header) << "\n";
        // RINEX labels begin in column 61, which is index 60. The flag falls only after the line
        // is written, so the END OF HEADER line itself still reaches edit as header.
        if (line.find("END OF HEADER") == 60) header = false;
    }
    return to;
}

std::string Unchanged(const std::string& line, bool) { return line; }

// DUTH's GPS L2 signal (W) becomes the civil L2C (S) one.
std::string GpsL2Civil(const std::string& line, bool inHeader)
{
    std::string s = line;
    // Restricts the edit to the GPS line that announces 8 types, so a 2W under another system's
    // letter stays as it is.
    if (inHeader && s.rfind("G    8 ", 0) == 0) {
        // L2W becomes L2S, and likewise for the other kinds. The search resumes at p, where the
        // text now reads 2S and no longer matches, so the loop moves on; the limit of 60 keeps the
        // label out.
        for (std::size_t p = s.find("2W"); p != std::string::npos && p < 60; p = s.find("2W", p)) s[p + 1] = 'S';
    }
    return s;
}

// KOSG without its signal-strength digits (the 16th column of every value).
std::string NoStrengthDigits(const std::string& line, bool inHeader)
{
    // Lines starting with the two-digit year are epoch lines. They hold the time and satellite
    // list rather than 16-column values, so blanking every 16th column would damage them.
    if (inHeader || line.rfind(" 95 ", 0) == 0) return line;
    std::string s = line;
    // Touches indexes 15, 31, 47 and so on; a line cut short after its last value simply ends the
    // loop early.
    for (std::size_t c = 15; c < s.size(); c += 16) s[c] = ' ';
    return s;
}

// RINEX -> raw set -> RINEX through the job; returns the RINEX file written.
std::string ThroughRawSet(const std::string& obs, const std::string& folder, bool rinex3)
{
    // Outlives the block below, so the first job is destroyed before the second one opens the file
    // it wrote.
    std::string b;
    {
        FormatConverterJob job;
        job.SetDirection(true);
        job.SetRawOutputs(true, false, false, false, false, true);
        const char* in[6] = {obs.c_str(), "", "", "", "", ""};
        const char* out[6] = {kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                              kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
        job.AddFileSet6(in, out);
        FileSetNames names;
        // The outputs were given as placeholders, so the real names have to be asked from the job.
        // EXPECT is used because a fatal ASSERT needs a function returning void; after a failure
        // the code runs on and the caller's checks fail too.
        EXPECT_TRUE(ReadFileSetNames(job, 0, &names));
        EXPECT_EQ(job.Run(), 1) << "status " << job.GetStatus();
        b = names.out[0];
    }
    // The result keeps the input's file name, so it needs a folder of its own; in the same folder
    // it would overwrite the observation file the caller still has to compare against.
    std::filesystem::create_directory(folder);
    const std::string back = folder + "/" + std::filesystem::path(obs).filename().string();
    FormatConverterJob job;
    job.SetDirection(false);
    job.SetAltMode(rinex3);
    job.SetRinexOutputs(true, false, false, false, false, false);
    const char* in[6] = {b.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                         kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    const char* out[6] = {back.c_str(), "", "", "", "", ""};
    job.AddFileSet6(in, out);
    EXPECT_EQ(job.Run(), 1) << "status " << job.GetStatus();
    return back;
}

// A system without any type list counts as not listing the type, so a "must not list" check alone
// would also pass on an output with no GPS at all.
bool Lists(const testsupport::RinexTextFile& f, char system, const std::string& type)
{
    const auto it = f.types.find(system);
    if (it == f.types.end()) return false;
    for (const std::string& t : it->second)
        if (t == type) return true;
    return false;
}

} // namespace

TEST(RinexObservedValues, OutputTypesFollowTheObservations)
{
    struct Case {
        const char* what;
        const char* file;
        Edit edit;
        bool rinex3;
        std::vector<std::string> listed;     // GPS types the output must list
        std::vector<std::string> notListed;  // and must not
        // Output type <- input type whose every GPS value it must repeat.
        std::vector<std::pair<std::string, std::string>> same;
    };
    // In the last case one L1 phase stands beside two codes. Phase and strength go to the C/A
    // signal (L1C, S1C), while P1 yields only the pseudorange C1P, hence no L1P or S1P.
    const Case cases[] = {
        {"GPS tracking L2C only, written as 2.11", "DUTH0630.22O", GpsL2Civil, false,
         {"L2", "D2", "C2"}, {}, {{"L2", "L2S"}, {"D2", "D2S"}, {"C2", "C2S"}, {"L1", "L1C"}}},
        {"RINEX 2 without strength values or digits, written as 3", "KOSG0010.95O", NoStrengthDigits, true,
         {"L1C", "L2P", "C1C", "C2P"}, {"S1C", "S2P"}, {{"L1C", "L1"}, {"L2P", "L2"}, {"C2P", "P2"}}},
        {"RINEX 2 with C1 and P1 beside L1, written as 3", "delf0010.21o", Unchanged, true,
         {"L1C", "C1C", "C1P", "S1C"}, {"L1P", "S1P", "D1P"}, {{"L1C", "L1"}, {"C1P", "P1"}, {"S1C", "S1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string obs = EditedCopy(c.file, dir.File(c.file), c.edit);
        const std::string back = ThroughRawSet(obs, dir.File("back"), c.rinex3);
        testsupport::RinexTextFile in, out;
        ASSERT_TRUE(testsupport::ReadRinexText(obs, &in));
        ASSERT_TRUE(testsupport::ReadRinexText(back, &out));
        EXPECT_EQ(out.version >= 3.0, c.rinex3);
        for (const std::string& t : c.listed) EXPECT_TRUE(Lists(out, 'G', t)) << t;
        for (const std::string& t : c.notListed) EXPECT_FALSE(Lists(out, 'G', t)) << t;

        // Epochs are paired by index below, which is only meaningful when both files hold the same
        // number of them.
        ASSERT_EQ(in.epochs.size(), out.epochs.size());
        int compared = 0;
        for (std::size_t k = 0; k < in.epochs.size(); ++k) {
            for (const auto& [sat, values] : in.epochs[k].sats) {
                if (sat[0] != 'G') continue;
                const auto s = out.epochs[k].sats.find(sat);
                ASSERT_NE(s, out.epochs[k].sats.end()) << k << " " << sat;
                for (const auto& [outType, inType] : c.same) {
                    const auto v = values.find(inType);
                    // An absent or zero input value means nothing was observed, so it demands
                    // nothing of the output; any other value must come back.
                    if (v == values.end() || v->second.value == 0.0) continue;
                    const auto w = s->second.find(outType);
                    ASSERT_NE(w, s->second.end()) << k << " " << sat << " " << outType;
                    // RINEX prints three decimals, so 0.0011 allows one unit in the last place
                    // plus rounding noise. Signal strengths may move by up to 1.0.
                    const double tolerance = outType[0] == 'S' ? 1.0 : 0.0011;
                    EXPECT_NEAR(w->second.value, v->second.value, tolerance) << k << " " << sat << " " << outType;
                    ++compared;
                }
            }
        }
        // Without a minimum count the test would pass when the loops matched nothing.
        EXPECT_GT(compared, 20);
    }
}

namespace {

std::unique_ptr<RinexFile> OpenInput(const std::string& path)
{
    auto f = std::make_unique<RinexFile>();
    f->SetFileName(NEP_FILE_RINEX_OBS, path.c_str());
    EXPECT_TRUE(f->Open()) << path << " status " << f->GetLastError();
    f->Rewind(false);
    return f;
}

// Epoch times of DUTH written 1 ms late, as a receiver with a free-running
// clock would have them.
std::string OneMillisecondLate(const std::string& line, bool inHeader)
{
    if (inHeader || line.rfind("> ", 0) != 0) return line;
    std::string s = line;
    char seconds[16];
    // The seconds field is 11 columns wide from index 18, and the format keeps that width: "
    // 30.0000000" becomes " 30.0010000" and nothing after it shifts.
    std::snprintf(seconds, sizeof seconds, "%11.7f", std::stod(s.substr(18, 11)) + 0.001);
    return s.replace(18, 11, seconds);
}

} // namespace

TEST(RinexObservedValues, GlonassClockShiftUsesTheHeaderChannels)
{
    ScratchDir dir;
    const std::string plain = EditedCopy("DUTH0630.22O", dir.File("DUTH0630.22O"), Unchanged);
    // A subfolder lets both copies carry the same file name.
    std::filesystem::create_directory(dir.File("late"));
    const std::string late = EditedCopy("DUTH0630.22O", dir.File("late/DUTH0630.22O"), OneMillisecondLate);
    // Channels of the file's GLONASS SLOT / FRQ # lines, copied by hand.
    const std::map<int, int> channel = {{1, 1},  {2, -4}, {3, 5},   {4, 6},  {5, 1},  {6, -4}, {7, 5},  {8, 6},
                                        {9, -2}, {10, -7}, {12, -1}, {13, -2}, {14, -7}, {15, 0}, {17, 4}, {18, -3},
                                        {19, 3}, {20, 2},  {21, 4},  {22, -3}, {23, 3},  {24, 2}};
    auto a = OpenInput(plain);
    auto b = OpenInput(late);
    auto ea = std::make_unique<ObsEpoch>();
    auto eb = std::make_unique<ObsEpoch>();
    int compared = 0;
    bool sawMinusSeven = false;
    while (a->HasEpoch() && b->HasEpoch()) {
        a->ReadEpoch(ea.get(), nullptr);
        b->ReadEpoch(eb.get(), nullptr);
        ASSERT_EQ(ea->time.GetSecOfWeek(), eb->time.GetSecOfWeek());  // aligned back to the whole second
        ASSERT_EQ(ea->satCount, eb->satCount);
        for (int i = 0; i < ea->satCount; ++i) {
            const SatObs& sa = ea->sats[i];
            const SatObs& sb = eb->sats[i];
            ASSERT_EQ(sa.satellite, sb.satellite);
            // Satellite numbers 33 to 64 are GLONASS slots 1 to 32, so subtracting 32 gives the
            // key of the table. A slot missing there, such as 11, makes at() throw instead of
            // being skipped.
            if (sa.satellite < 33 || sa.satellite > 64) continue;
            const int k = channel.at(sa.satellite - 32);
            // 1 ms of carrier: (1602 MHz + k 0.5625 MHz) x 1e-3 s on L1, 7/9 of it on L2.
            const double l1 = 1602000.0 + 562.5 * k;
            for (const char* code : {"1C", "2P"}) {
                const ObsValue* va = sa.FindObs(code);
                const ObsValue* vb = sb.FindObs(code);
                if (va == nullptr || va->phase == 0.0) continue;
                ASSERT_NE(vb, nullptr);
                // For channel -7 this is 1602000 - 3937.5 = 1598062.5 cycles on L1 and 1242937.5
                // on L2. Neighbouring channels differ by 562.5 cycles on L1, far beyond the 1e-4
                // tolerance, so a wrong channel cannot pass.
                const double cycles = code[0] == '1' ? l1 : l1 * 7.0 / 9.0;
                EXPECT_NEAR(va->phase - vb->phase, cycles, 1e-4) << "R" << sa.satellite - 32 << " " << code;
                // The code is held as a time, so its shift is the same 1 ms on either band and
                // needs no frequency.
                if (va->codeTime != 0.0) {
                    EXPECT_NEAR(va->codeTime - vb->codeTime, 1e-3, 1e-12);
                }
                ++compared;
                // Set only after a phase was really compared; slots 10 and 14 both use channel -7,
                // and either one satisfies it.
                sawMinusSeven = sawMinusSeven || k == -7;
            }
        }
        // Both readers advance together, which keeps the epochs paired.
        a->NextEpoch(false);
        b->NextEpoch(false);
    }
    EXPECT_GT(compared, 20);
    EXPECT_TRUE(sawMinusSeven);  // R10: 3937.5 cycles off the channel-0 shift
}

}  // namespace rinex_rinex_observed_values_tests
