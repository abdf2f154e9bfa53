// Conversions to Kelo raw data through the job: the written file decodes
// with the coder library into the messages the RINEX text says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "formats/kelo_file.h"
#include "formats/kelo_test_util.h"
#include "nep/nep.h"
#include "support/test_support.h"

namespace convert_kelo_output_tests {

using namespace kelotest;
using testsupport::ScratchDir;

namespace {

// The distance in metres that light travels in one millisecond.
constexpr double kMsRange = 299792.458;

// A text in a message is one byte of length followed by that many characters, with no terminator.
// ESBC takes five bytes: a 4 and then its letters. The offset must be that of the length byte.
std::string Text(const KeloMessage& m, int offset)
{
    const int n = m.Byte(offset);
    return std::string(reinterpret_cast<const char*>(m.data()) + offset + 1, static_cast<size_t>(n));
}

// C1C of every satellite of the first epoch of a RINEX 3 file, by its id.
std::map<std::string, double> FirstEpochC1C(const std::string& path)
{
    // Takes the first value field of each satellite line, so it gives C1C only for files that list
    // C1C first among each system's types.
    std::map<std::string, double> out;
    const auto lines = testsupport::ReadLines(path);
    bool inEpoch = false;
    for (const std::string& l : lines) {
        // The first line of this kind opens the epoch and the second ends the search. Header lines
        // before it are passed over because inEpoch is still false.
        if (l.rfind("> ", 0) == 0) {
            if (inEpoch) break;
            inEpoch = true;
            continue;
        }
        // The satellite id takes three characters and the value 14, so a line shorter than 17 has
        // no complete first field.
        if (!inEpoch || l.size() < 17) continue;
        const std::string field = l.substr(3, 14);
        // A blank field means the satellite has no such observation. It must be skipped, because
        // stod throws on text without a number.
        if (field.find_first_not_of(' ') == std::string::npos) continue;
        out[l.substr(0, 3)] = std::stod(field);
    }
    return out;
}

} // namespace

TEST(KeloOutput, RinexSampleDecodesIntoItsEpochsHeaderAndRanges)
{
    ScratchDir dir;
    const std::string obs = std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20o";
    const std::string nav = std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20n";
    const std::string out = dir.File("KESBC177.20K");
    FormatConverterJob job;
    // The formats are chosen one by one here, since SetDirection only chooses between RINEX and
    // the raw set.
    job.SetInputFormat(kFormatRinex);
    job.SetOutputFormat(kFormatKelo);
    const char* in[6] = {obs.c_str(), nav.c_str(), "", "", "", ""};
    const char* outs[6] = {out.c_str(), "", "", "", "", ""};
    job.AddFileSet6(in, outs);
    ASSERT_EQ(job.Run(), 1) << "status " << job.GetStatus();
    bool written = false;
    ASSERT_TRUE(job.GetKeloOutputWritten(&written, 0));
    EXPECT_TRUE(written);

    // This has to stay alive and unchanged while first is in use, because first points to a
    // message inside it.
    const auto all = DecodeFile(out);
    int epochs = 0, gpsEphemerides = 0;
    std::string receiver, antenna, marker;
    const KeloMessage* first = nullptr;
    for (const Decoded& d : all) {
        if (d.kind == kKeloObservation) {
            if (first == nullptr) first = &d.message;
            ++epochs;
        } else if (d.kind == kKeloAttribute && d.message.SubType() == kelo::attr::kReceiver) {
            receiver = Text(d.message, kelo::attr::kReceiverType);
        } else if (d.kind == kKeloAttribute && d.message.SubType() == kelo::attr::kAntenna) {
            antenna = Text(d.message, kelo::attr::kAntennaType);
        } else if (d.kind == kKeloAttribute && d.message.SubType() == kelo::attr::kSite) {
            marker = Text(d.message, kelo::attr::kMarkerName);
        } else if (d.kind == kKeloNavigation && d.message.SubType() == kelo::nav::kGps) {
            ++gpsEphemerides;
        }
    }
    // 120 epoch lines in the sample.
    EXPECT_EQ(epochs, 120);
    EXPECT_GT(gpsEphemerides, 0);
    EXPECT_EQ(receiver, "SEPT POLARX5");
    EXPECT_EQ(antenna, "ASH701945E_M    SCIS");
    // The RINEX reader keeps the site identifier of the marker name.
    EXPECT_EQ(marker, "ESBC");
    ASSERT_NE(first, nullptr);
    // 2020-06-25 12:00:00 is Thursday of its GPS week.
    EXPECT_EQ(KeloTimeToMs(GetKeloTime(*first, kelo::obs::kEpochTime), 0), (4u * 86400u + 12u * 3600u) * 1000u);

    // Base range plus the C/A residual gives the printed code range.
    const auto c1c = FirstEpochC1C(obs);
    // Counts the comparisons, so that empty satellite blocks cannot let the test pass without
    // checking anything.
    int checked = 0;
    // Block 0 holds GPS and SBAS satellites together and block 1 holds GLONASS, which is why the
    // id alone decides the letter in block 0.
    for (int system = 0; system < 2; ++system) {
        using namespace kelo::obs;
        const int n = first->Byte(SystemBlock(system) + kBlockCount);
        for (int i = 0; i < n; ++i) {
            const int id = first->Byte(Record(system, i) + kRecId);
            char name[16];
            if (system == 1)
                std::snprintf(name, sizeof name, "R%02d", id);
            else if (id >= 40)
                std::snprintf(name, sizeof name, "S%02d", id + 25 + 55 - 100);
            else
                std::snprintf(name, sizeof name, "G%02d", id);
            const auto it = c1c.find(name);
            ASSERT_NE(it, c1c.end()) << name;
            // The range is stored in two parts: whole milliseconds of travel time and the rest in
            // metres. With 75 milliseconds the first part is 75 * 299792.458, about 22484434
            // metres. The code field of signal 0 then adds the small difference for that signal.
            const double base = first->Get<uint16_t>(Record(system, i) + kRecWholeMs) * kMsRange +
                                first->Get<double>(Record(system, i) + kRecRange);
            const double range = base + first->Get<double>(Signal(system, i, 0) + kSigCode);
            // The divisor is the distance light travels in one second. Ranges to these satellites
            // are far below it, so the remainder is normally the printed value itself.
            EXPECT_NEAR(range, std::fmod(it->second, 299792458.0), 2e-3) << name;
            ++checked;
        }
    }
    EXPECT_GE(checked, 20);
}

TEST(KeloOutput, RawSetSampleConvertsWithNepconv)
{
    ScratchDir dir;
    const std::string sample = std::string(NEP_SAMPLES_DIR) + "/rawset/BSITEA10.182";
    const std::string log = dir.File("out.txt");
    // Runs the command-line program as a user would. Its output goes to the log, which is shown
    // when the exit code is not 0.
    ASSERT_EQ(testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "tavrune", "--to", "kelo", "--out-dir", dir.Path(),
                                       sample},
                                      log),
              0)
        << testsupport::ReadWhole(log);
    // With only a folder given, the program names the file itself: the leading B of the sample
    // becomes G and the rest stays.
    const std::string out = dir.File("GSITEA10.182");
    ASSERT_TRUE(testsupport::Exists(out));
    int epochs = 0, ephemerides = 0;
    for (const Decoded& d : DecodeFile(out)) {
        if (d.kind == kKeloObservation) ++epochs;
        if (d.kind == kKeloNavigation && d.message.SubType() == kelo::nav::kGps) ++ephemerides;
    }
    EXPECT_GT(epochs, 100);
    EXPECT_GT(ephemerides, 0);
}

namespace {

// One conversion through the job with explicit names; the run's status.
int Convert(int from, int to, const std::string& in, const std::string& out, const std::string& outNav = "")
{
    // Gives 0 for success. The result of Run is not needed, because the status also tells why a
    // run failed. Only the first input is named, so a conversion that needs a separate navigation
    // file has to set up its own job.
    FormatConverterJob job;
    job.SetInputFormat(from);
    job.SetOutputFormat(to);
    // Leaves the observation file on and asks for navigation only when it has a name. The other
    // four kinds are switched off because they have none.
    if (to == kFormatRinex) job.SetRinexOutputs(true, !outNav.empty(), false, false, false, false);
    const char* ins[6] = {in.c_str(), "", "", "", "", ""};
    const char* outs[6] = {out.c_str(), outNav.c_str(), "", "", "", ""};
    job.AddFileSet6(ins, outs);
    job.Run();
    return job.GetStatus();
}

} // namespace

TEST(KeloInput, RinexThroughKeloAndBack)
{
    ScratchDir dir;
    const std::string obs = std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20o";
    const std::string kelo = dir.File("KESB1770.20K");
    {
        // A job of its own, because the navigation file has to go in as a second input. The braces
        // end the job before its output is read back.
        FormatConverterJob job;
        job.SetInputFormat(kFormatRinex);
        job.SetOutputFormat(kFormatKelo);
        const std::string nav = std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20n";
        const char* in[6] = {obs.c_str(), nav.c_str(), "", "", "", ""};
        const char* outs[6] = {kelo.c_str(), "", "", "", "", ""};
        job.AddFileSet6(in, outs);
        ASSERT_EQ(job.Run(), 1) << job.GetStatus();
    }
    // Has the same name as the sample but lies in the scratch folder, so the sample is not
    // touched.
    const std::string back = dir.File("esbc1770.20o");
    ASSERT_EQ(Convert(kFormatKelo, kFormatRinex, kelo, back, dir.File("esbc1770.20n")), 0);
    EXPECT_TRUE(testsupport::Exists(back));
}

TEST(KeloOutput, NepconvReadsAndSplitsKeloFiles)
{
    ScratchDir dir;
    const std::string sample = std::string(NEP_SAMPLES_DIR) + "/rawset/BSITEA10.182";
    const std::string log = dir.File("out.txt");
    // The arguments are taken by value so that the program's path can be put in front of them. The
    // exit code is returned for each caller to judge.
    auto nepconv = [&](std::vector<std::string> args) {
        args.insert(args.begin(), NEP_NEPCONV_PATH);
        return testsupport::RunProgram(args, log);
    };
    ASSERT_EQ(nepconv({"--from", "tavrune", "--to", "kelo", "--out-dir", dir.Path(), sample}), 0);
    const std::string kelo = dir.File("GSITEA10.182");
    // Each kind of output has a folder of its own, so that the files checked for can only come
    // from the step just run.
    std::filesystem::create_directory(dir.File("rinex"));
    // With the default outputs: named from the Kelo name, no meteorological file.
    ASSERT_EQ(nepconv({"--from", "kelo", "--to", "rinex", "--out-dir", dir.File("rinex"), kelo}), 0)
        << testsupport::ReadWhole(log);
    // The parts of GSITEA10.182 are put in RINEX order: station SITE, day 182, session A as 1, and
    // year 10 in the extension.
    EXPECT_TRUE(testsupport::Exists(dir.File("rinex/SITE1821.10O")));
    EXPECT_TRUE(testsupport::Exists(dir.File("rinex/SITE1821.10N")));
    std::filesystem::create_directory(dir.File("raw"));
    ASSERT_EQ(nepconv({"--from", "kelo", "--to", "tavrune", "--out-dir", dir.File("raw"), kelo}), 0)
        << testsupport::ReadWhole(log);
    // The names match those of the original raw set, which is why they go to a separate folder.
    EXPECT_TRUE(testsupport::Exists(dir.File("raw/BSITEA10.182")));
    EXPECT_TRUE(testsupport::Exists(dir.File("raw/ESITEA10.182")));

    std::filesystem::create_directory(dir.File("split"));
    ASSERT_EQ(nepconv({"--from", "kelo", "--to", "kelo", "--split", "1800,2", "--out-dir", dir.File("split"), kelo}), 0)
        << testsupport::ReadWhole(log);
    EXPECT_TRUE(testsupport::Exists(dir.File("split/GSITEA10.182")));
    // The first piece keeps the plain name and the next one gets a number from 0001. The check
    // below makes sure that the split stops at two pieces.
    EXPECT_TRUE(testsupport::Exists(dir.File("split/GSITEA10_0001.182")));
    EXPECT_FALSE(testsupport::Exists(dir.File("split/GSITEA10_0002.182")));
    // A negative split value is an error in the arguments, for which the program returns 2.
    EXPECT_EQ(nepconv({"--from", "kelo", "--to", "kelo", "--split", "-5", kelo}), 2);
}

}  // namespace convert_kelo_output_tests
