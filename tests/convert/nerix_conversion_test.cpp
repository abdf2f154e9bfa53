// Conversions to and from the Nerix container through the job: the bundled
// RINEX sample through a container and back keeps its values, SBAS messages
// of a RINEX input reach the container, a raw set is made from one, and a
// container is split by time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "convert/format_converter_job.h"
#include "formats/nerix_file.h"
#include "rinex/rinex_file.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"
#include "support/rinex_text.h"
#include "support/test_support.h"

namespace convert_nerix_conversion_tests {

namespace {

using testsupport::ScratchDir;

// Copies one sample file into the scratch directory and returns its new path. copy_file throws
// when the target exists, so a name can be taken once per scratch directory.
std::string Sample(const std::string& name, const ScratchDir& dir)
{
    const std::string to = dir.File(name);
    std::filesystem::copy_file(std::string(NEP_SAMPLES_DIR "/rinex/") + name, to);
    return to;
}

// Runs a single set of six inputs and six outputs and returns the job's status, not the result of
// Run. On the way it checks that the two agree: Run gives 1 exactly when the status is 0.
int Convert(int from, int to, const std::array<std::string, 6>& in, const std::array<std::string, 6>& out,
            bool altMode = false)
{
    FormatConverterJob job;
    job.SetInputFormat(from);
    job.SetOutputFormat(to);
    job.SetAltMode(altMode);
    // The job gets plain pointers into the caller's strings. Those live until the call to Convert
    // ends, so they outlast Run.
    const char* i[6];
    const char* o[6];
    for (int k = 0; k < 6; ++k) {
        i[k] = in[k].c_str();
        o[k] = out[k].c_str();
    }
    job.AddFileSet6(i, o);
    const int ok = job.Run();
    EXPECT_EQ(ok, job.GetStatus() == 0 ? 1 : 0);
    return job.GetStatus();
}

// Used in input slots as well as output slots. An empty string is the other filler the tests pass.
const std::string P = kGenerationNamePlaceholder;

// A header line: content in columns 1-60, label from 61.
std::string Line(const std::string& content, const std::string& label)
{
    std::string l = content;
    // Pads short content with blanks and also cuts content longer than 60, so the label starts in
    // column 61 whatever the length.
    l.resize(60, ' ');
    return l + label + "\n";
}

} // namespace

// Every value of the bands the records hold comes back; signal strength in
// whole dB-Hz, loss-of-lock marks unchanged.
TEST(NerixConversion, RinexSampleThroughAContainerAndBack)
{
    ScratchDir dir;
    const std::string obs = Sample("esbc1770.20o", dir);
    // The navigation file is only placed beside the observation file. The set below does not name
    // it and passes the placeholder in the other five input slots.
    Sample("esbc1770.20n", dir);
    const std::string nerix = dir.File("Nesbc020.177");
    ASSERT_EQ(Convert(kFormatRinex, kFormatNerix, {obs, P, P, P, P, P}, {nerix, "", "", "", "", ""}), 0);
    ASSERT_TRUE(testsupport::Exists(nerix));
    EXPECT_EQ(CheckNerixfile(nerix.c_str()), 0);

    // The copy has the same file name as the sample, so it needs a folder of its own to leave the
    // original there for the comparison.
    std::filesystem::create_directory(dir.File("back"));
    const std::string back = dir.File("back/esbc1770.20o");
    ASSERT_EQ(Convert(kFormatNerix, kFormatRinex, {nerix, "", "", "", "", ""}, {back, "", "", "", "", ""}, true), 0);

    testsupport::RinexTextFile a, c;
    ASSERT_TRUE(testsupport::ReadRinexText(obs, &a));
    ASSERT_TRUE(testsupport::ReadRinexText(back, &c));
    // Epochs are paired by index further down, so a difference in number has to stop the test
    // here.
    ASSERT_EQ(a.epochs.size(), c.epochs.size());
    // The copy lists the band 1 and 2 types of the three systems.
    for (const char* t : {"C1C", "C1W", "C2W", "L1C", "L2W", "D1C", "S1C", "S2W"})
        EXPECT_NE(std::find(c.types['G'].begin(), c.types['G'].end(), t), c.types['G'].end()) << t;
    // The expected satellite counts come from RinexFile, not from the text parse, because the
    // container is filled through the job and not from the raw text.
    std::vector<int> satCounts;
    {
        RinexFile r;
        r.SetFileName(NEP_FILE_RINEX_OBS, obs.c_str());
        ASSERT_TRUE(r.Open());
        auto changes = std::make_unique<ObsHeader>();
        for (r.Rewind(false); r.HasEpoch(); r.NextEpoch(false)) {
            ObsEpoch e;
            r.ReadEpoch(&e, changes.get());
            // Epochs without satellites add no entry. Entry k therefore belongs to text epoch k
            // only while no such epoch comes before it.
            if (e.satCount > 0) satCounts.push_back(e.satCount);
        }
    }
    int compared = 0;
    for (std::size_t k = 0; k < a.epochs.size(); ++k) {
        const auto& ea = a.epochs[k];
        const auto& ec = c.epochs[k];
        EXPECT_EQ(ea.second, ec.second);
        // An epoch keeps every satellite the RINEX reader gives.
        ASSERT_LT(k, satCounts.size());
        // This counts satellites of every system, while the value comparison below covers G, R and
        // S only.
        EXPECT_EQ(static_cast<int>(ec.sats.size()), satCounts[k]) << k;
        for (const auto& [sat, values] : ea.sats) {
            if (sat[0] != 'G' && sat[0] != 'R' && sat[0] != 'S') continue;
            const auto found = ec.sats.find(sat);
            // A satellite absent from the copy is passed over here, since the count above already
            // compares the copy with what the reader delivers.
            if (found == ec.sats.end()) continue;
            // The copy's type list drives the loop, so a type that only the original lists is not
            // compared.
            for (const std::string& type : c.types[sat[0]]) {
                const auto va = values.find(type);
                const auto vc = found->second.find(type);
                // A value of 0.0 counts as absent. A blank field on one side and 0.000 on the
                // other thus agree and are skipped.
                const bool inA = va != values.end() && va->second.present && va->second.value != 0.0;
                const bool inC = vc != found->second.end() && vc->second.present && vc->second.value != 0.0;
                ASSERT_EQ(inA, inC) << k << " " << sat << " " << type;
                if (!inA) continue;
                if (type[0] == 'S') {
                    // The copy must hold a whole number less than 1 away from the original: for
                    // 43.750 both 43 and 44 pass, 42 does not.
                    EXPECT_EQ(vc->second.value, std::floor(vc->second.value));
                    EXPECT_LT(std::fabs(va->second.value - vc->second.value), 1.0) << sat << type;
                } else {
                    // RINEX observations have three decimals, so the limit lets the last digit
                    // differ by one: .123 against .124 passes, .123 against .125 fails.
                    EXPECT_NEAR(va->second.value, vc->second.value, 1.5e-3) << k << " " << sat << " " << type;
                }
                if (type[0] == 'L') {
                    EXPECT_EQ(va->second.lli, vc->second.lli) << k << " " << sat << " " << type;
                }
                ++compared;
            }
        }
    }
    // Many paths above skip a value without failing. This floor keeps the test from passing with
    // little or nothing compared.
    EXPECT_GT(compared, 10000);
}

// SBAS messages of a RINEX input are kept by the container.
TEST(NerixConversion, SbasMessagesOfARinexInputAreKept)
{
    ScratchDir dir;
    const std::string obs = Sample("esbc1770.20o", dir);
    std::string sbas = Line("     2.11           B                   SBAS", "RINEX VERSION / TYPE") +
                       Line("", "END OF HEADER");
    // One message is written per entry. The second also seeds the message bytes, so the three
    // messages can be told apart when read back.
    const int seconds[] = {1, 2, 5};
    for (int s : seconds) {
        char line[128];
        std::snprintf(line, sizeof line, "%3d 20  6 25  0  0%5.1f  L1    32     1   SBA\n", 123, static_cast<double>(s));
        sbas += line;
        for (int i = 0; i < 32; ++i) {
            // A line holds 18 bytes, so 32 bytes take two lines of 18 and 14. The second starts
            // with six blanks, the width of the first line's prefix, to keep the columns aligned.
            if (i % 18 == 0) sbas += i == 0 ? " 63   " : "      ";
            // Byte i of the message at second s is i + s, so byte 7 at second 5 is 12, written as
            // 0C.
            std::snprintf(line, sizeof line, " %02X", (i + s) & 0xFF);
            sbas += line;
            if (i % 18 == 17 || i == 31) sbas += "\n";
        }
    }
    // The temporary stream is closed at the end of this statement, so the text is complete on disk
    // before the conversion starts.
    std::ofstream(dir.File("esbc1770.20b")) << sbas;
    const std::string nerix = dir.File("Nesbc020.177");
    ASSERT_EQ(Convert(kFormatRinex, kFormatNerix, {obs, P, P, P, P, P}, {nerix, "", "", "", "", ""}), 0);

    NerixFile f;
    f.SetFileName(NEP_FILE_NERIX, nerix.c_str());
    ASSERT_TRUE(f.Open());
    AuxDataServer aux;
    // The sink has to be set before the transfer, which delivers the messages into aux.
    f.SetDataSinks(nullptr, &aux);
    f.TransferSbasData();
    ASSERT_EQ(aux.GetSbasMessageCount(), 3);
    SbasRecord r{};
    int k = 0;
    for (bool ok = aux.GetFirstSbasMessage(&r); ok && k < 5; ok = aux.GetNextSbasMessage(&r), ++k) {
        const GpsTime t = testsupport::DateAsGps(2020, 6, 25, 0, 0, seconds[k]);
        // The record holds the satellite number less 55, so 123 is stored as 68. The unary plus
        // makes a temporary int of the field, so the macro binds no reference to the member
        // itself.
        EXPECT_EQ(+r.geo, 123 - 55);
        EXPECT_EQ(+r.week, t.GetWeek());
        EXPECT_EQ(+r.timeOfWeek, static_cast<int32_t>(t.GetSecOfWeek()));
        EXPECT_EQ(+r.message[7], (7 + seconds[k]) & 0xFF);
    }
    // The walk has to deliver as many messages as the count reported. If it ended early, the
    // checks in the loop would simply not run.
    EXPECT_EQ(k, 3);
}

// A container to a raw set, and split into segments by time.
TEST(NerixConversion, ToARawSetAndSplitByTime)
{
    ScratchDir dir;
    const std::string obs = Sample("esbc1770.20o", dir);
    Sample("esbc1770.20n", dir);
    const std::string nerix = dir.File("Nesbc020.177");
    ASSERT_EQ(Convert(kFormatRinex, kFormatNerix, {obs, P, P, P, P, P}, {nerix, "", "", "", "", ""}), 0);

    std::filesystem::create_directory(dir.File("raw"));
    FormatConverterJob raw;
    raw.SetInputFormat(kFormatNerix);
    raw.SetOutputFormat(kFormatRawSet);
    raw.SetRawOutputs(true, true, false, false, true, true);
    const std::string b = dir.File("raw/Besbc020.177");
    const char* in[6] = {nerix.c_str(), "", "", "", "", ""};
    // Only the B-file is named. The placeholder in the other slots leaves those names to the job.
    const char* out[6] = {b.c_str(), P.c_str(), P.c_str(), P.c_str(), P.c_str(), P.c_str()};
    raw.AddFileSet6(in, out);
    EXPECT_EQ(raw.Run(), 1) << raw.GetStatus();
    bool wb = false, we = false;
    // Null is passed for the four flags that this test does not look at.
    ASSERT_TRUE(raw.GetRawOutputsWritten(&wb, &we, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(wb);
    EXPECT_TRUE(we);
    EXPECT_EQ(CheckBfile(b.c_str()), 0);

    // Split: the epochs of the container, per segment of 1800 s.
    NerixFile whole;
    whole.SetFileName(NEP_FILE_NERIX, nerix.c_str());
    ASSERT_TRUE(whole.Open());
    std::vector<GpsTime> times;
    // The epoch times of the unsplit container are the reference for both the segment bounds and
    // the total.
    for (whole.Rewind(false); whole.HasEpoch(); whole.NextEpoch(false)) times.push_back(whole.GetCurrentTime());
    whole.Close();
    ASSERT_GT(times.size(), 2u);
    const double span = times.back() - times.front();
    const unsigned interval = 1800;
    // The small subtraction keeps a span that is an exact multiple from rounding up: 3600 s gives
    // 2 segments even if the quotient comes out a hair above 2. A span of 0 still gives 1.
    const int segmentsExpected = std::max(1, static_cast<int>(std::ceil(span / interval - 1e-9)));
    // With a single segment the split would prove nothing.
    ASSERT_GE(segmentsExpected, 2);

    std::filesystem::create_directory(dir.File("split"));
    const std::string first = dir.File("split/Nesbc020.177");
    FormatConverterJob split;
    split.SetInputFormat(kFormatNerix);
    split.SetOutputFormat(kFormatNerix);
    split.SetSplitting(interval, 0);
    const char* sin[6] = {nerix.c_str(), "", "", "", "", ""};
    const char* sout[6] = {first.c_str(), "", "", "", "", ""};
    split.AddFileSet6(sin, sout);
    EXPECT_EQ(split.Run(), 1) << split.GetStatus();
    std::size_t total = 0;
    for (int n = 0; n < segmentsExpected; ++n) {
        std::string name = first;
        if (n > 0) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "_%04d", n);
            // The first segment keeps the given name. Later ones get their number before the
            // four-character extension, so segment 1 is Nesbc020_0001.177.
            name.insert(name.size() - 4, digits);
        }
        SCOPED_TRACE(name);
        NerixFile part;
        part.SetFileName(NEP_FILE_NERIX, name.c_str());
        ASSERT_TRUE(part.Open());
        // Every segment carries the site in force.
        SiteOccupation o;
        char id[kSiteIdBufferSize], description[kSiteDescriptionBufferSize];
        ASSERT_TRUE(part.GetFirstSite(&o, id, description));
        EXPECT_STREQ(id, "ESBC");
        EXPECT_FALSE(part.GetNextSite(&o, id, description));
        // Segments are counted from the first epoch, not from a full hour or half hour.
        const GpsTime from = times.front() + static_cast<double>(n) * interval;
        for (part.Rewind(false); part.HasEpoch(); part.NextEpoch(false), ++total) {
            EXPECT_TRUE(from <= part.GetCurrentTime() || n == 0);
            // Both bounds are inclusive, so an epoch exactly 1800 s after the first may lie in
            // segment 0 or segment 1.
            EXPECT_LE(part.GetCurrentTime() - times.front(), (n + 1.0) * interval);
        }
    }
    // An epoch written to both neighbours of a boundary, or to neither, passes the bounds above
    // but changes this total.
    EXPECT_EQ(total, times.size());

    // Without an interval the copy is the container, byte for byte.
    std::filesystem::create_directory(dir.File("copy"));
    const std::string copy = dir.File("copy/Nesbc020.177");
    FormatConverterJob same;
    same.SetInputFormat(kFormatNerix);
    same.SetOutputFormat(kFormatNerix);
    const char* cout[6] = {copy.c_str(), "", "", "", "", ""};
    same.AddFileSet6(sin, cout);
    EXPECT_EQ(same.Run(), 1) << same.GetStatus();
    EXPECT_EQ(testsupport::ReadWhole(copy), testsupport::ReadWhole(nerix));
}

}  // namespace convert_nerix_conversion_tests
