// Public RINEX files through the raw file set and back: every epoch,
// satellite and value of the systems the raw set keeps comes back unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "foundation/ephemeris_store.h"
#include "nep/nep.h"
#include "support/rinex_text.h"
#include "support/test_support.h"

namespace {

using testsupport::ScratchDir;

std::string Copy(const std::string& dataName, const std::string& folder, const std::string& as = "")
{
    const std::string to = folder + "/" + (as.empty() ? dataName : as);
    std::filesystem::copy_file(testsupport::DataFile(dataName), to);
    return to;
}

// RINEX -> raw set with the job's own names; returns the B-file made.
std::string ToRawSet(const std::string& obs, const std::string& nav)
{
    FormatConverterJob job;
    job.SetDirection(true);
    const bool withNav = !nav.empty();
    job.SetRawOutputs(true, withNav, false, false, withNav, true);
    const char* in[6] = {obs.c_str(), nav.c_str(), "", "", "", ""};
    const char* out[6] = {kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                          kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    job.AddFileSet6(in, out);
    FileSetNames names;
    EXPECT_TRUE(ReadFileSetNames(job, 0, &names));
    EXPECT_EQ(job.Run(), 1) << "status " << job.GetStatus();
    bool b = false, e = false;
    EXPECT_TRUE(job.GetRawOutputsWritten(&b, &e, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(b);
    EXPECT_EQ(e, withNav);
    return names.out[0];
}

void ToRinex(const std::string& b, const std::string& obs, const std::string& nav, bool rinex3)
{
    FormatConverterJob job;
    job.SetDirection(false);
    job.SetAltMode(rinex3);
    job.SetRinexOutputs(true, !nav.empty(), false, false, false, false);
    const char* in[6] = {b.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                         kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    const char* out[6] = {obs.c_str(), nav.c_str(), "", "", "", ""};
    job.AddFileSet6(in, out);
    EXPECT_EQ(job.Run(), 1) << "status " << job.GetStatus();
}

bool KeptSystem(char s) { return s == 'G' || s == 'R' || s == 'S'; }

// Every value of the original in a kept system and a type the copy holds
// comes back to the precision of the format.
void CompareObservations(const testsupport::RinexTextFile& a, const testsupport::RinexTextFile& b, int* compared)
{
    ASSERT_EQ(a.epochs.size(), b.epochs.size());
    for (std::size_t k = 0; k < a.epochs.size(); ++k) {
        const auto& ea = a.epochs[k];
        const auto& eb = b.epochs[k];
        ASSERT_EQ(ea.hour * 3600 + ea.minute * 60 + ea.second, eb.hour * 3600 + eb.minute * 60 + eb.second) << k;
        for (const auto& [sat, values] : ea.sats) {
            if (!KeptSystem(sat[0])) continue;
            const auto s = eb.sats.find(sat);
            ASSERT_NE(s, eb.sats.end()) << "epoch " << k << " lost " << sat;
            for (const auto& [type, v] : values) {
                const auto t = s->second.find(type);
                if (t == s->second.end()) continue;  // a type the raw set does not carry
                // Signal strength travels in whole dB-Hz.
                const double tolerance = type[0] == 'S' ? 1.0 : 0.0011;
                EXPECT_NEAR(t->second.value, v.value, tolerance) << k << " " << sat << " " << type;
                EXPECT_EQ(t->second.lli & 1, v.lli & 1) << k << " " << sat << " " << type;
                ++*compared;
            }
        }
    }
}

} // namespace

TEST(RoundTrip, Rinex2ThroughTheRawSet)
{
    ScratchDir dir;
    const std::string obs = Copy("delf0010.21o", dir.Path());
    const std::string nav = Copy("cbw10010.21n", dir.Path());
    const std::string b = ToRawSet(obs, nav);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(std::filesystem::path(b).filename().string(), "Bdelf021.001");
    std::filesystem::create_directory(dir.File("back"));
    const std::string obs2 = dir.File("back/delf0010.21o");
    const std::string nav2 = dir.File("back/delf0010.21n");
    ToRinex(b, obs2, nav2, false);

    testsupport::RinexTextFile a, c;
    ASSERT_TRUE(testsupport::ReadRinexText(obs, &a));
    ASSERT_TRUE(testsupport::ReadRinexText(obs2, &c));
    int compared = 0;
    CompareObservations(a, c, &compared);
    EXPECT_GT(compared, 10000);

    // The navigation file written from the E-file gives the same orbits.
    EphemerisStore original, copy;
    for (const auto& r : testsupport::ReadGpsNav(nav)) original.AddEphemeris(&r);
    for (const auto& r : testsupport::ReadGpsNav(nav2)) copy.AddEphemeris(&r);
    int positions = 0;
    for (int sat = 1; sat <= 32; ++sat) {
        for (double t = 0; t < 3600; t += 600) {
            Xyz p1, p2;
            double c1 = 0, c2 = 0;
            const GpsTime when(2138, 432000 + t);
            const bool ok1 = original.GetSatPosition(sat, when, &p1, nullptr, &c1, nullptr, nullptr, nullptr, false,
                                                     nullptr, nullptr);
            const bool ok2 = copy.GetSatPosition(sat, when, &p2, nullptr, &c2, nullptr, nullptr, nullptr, false,
                                                 nullptr, nullptr);
            ASSERT_EQ(ok1, ok2) << sat;
            if (!ok1) continue;
            EXPECT_NEAR(p1.x, p2.x, 1e-3);
            EXPECT_NEAR(p1.y, p2.y, 1e-3);
            EXPECT_NEAR(p1.z, p2.z, 1e-3);
            EXPECT_NEAR(c1, c2, 1e-12);
            ++positions;
        }
    }
    EXPECT_GT(positions, 20);
}

TEST(RoundTrip, Rinex3ThroughTheRawSet)
{
    ScratchDir dir;
    const std::string obs = Copy("VLNS0010.22O", dir.Path());
    // No broadcast orbits of that day: observations only.
    const std::string b = ToRawSet(obs, "");
    ASSERT_FALSE(b.empty());
    std::filesystem::create_directory(dir.File("back"));
    const std::string obs2 = dir.File("back/VLNS0010.22O");
    ToRinex(b, obs2, "", true);
    testsupport::RinexTextFile a, c;
    ASSERT_TRUE(testsupport::ReadRinexText(obs, &a));
    ASSERT_TRUE(testsupport::ReadRinexText(obs2, &c));
    EXPECT_GE(c.version, 3.0);
    int compared = 0;
    CompareObservations(a, c, &compared);
    EXPECT_GT(compared, 100);
}

#include "services/aux_data_server.h"
#include "convert/wfile_writer.h"

// SBAS messages: raw set W-file -> RINEX SBAS broadcast file -> W-file.
TEST(RoundTrip, SbasMessagesThroughTheJob)
{
    ScratchDir dir;
    const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rawset/";
    std::filesystem::copy_file(samples + "BSITEA10.182", dir.File("BSITEA10.182"));
    std::filesystem::copy_file(samples + "ESITEA10.182", dir.File("ESITEA10.182"));
    {
        AuxDataServer aux;
        for (int k = 0; k < 5; ++k) {
            SbasRecord r{};
            r.geo = 65;  // PRN 120
            r.week = 1590;
            r.timeOfWeek = 345600 + k;
            r.message[0] = 0x53;
            r.message[1] = 63 << 2;  // null message
            r.message[5] = static_cast<uint8_t>(k);
            aux.AddSbasMessage(r);
        }
        ObsHeader h;
        h.Clear();
        h.flags = ObsHeader::kFirstEpoch;
        h.firstEpochWeek = 1590;
        WFileWriter writer;
        ASSERT_EQ(writer.WriteWFile(nullptr, dir.File("WSITEA10.182").c_str(), &aux, &h), 0);
    }
    FormatConverterJob job;
    job.SetDirection(false);
    const std::string b = dir.File("BSITEA10.182");
    const std::string obs = dir.File("SITE1821.10O"), nav = dir.File("SITE1821.10N"), sbas = dir.File("SITE1821.10B");
    const char* in[6] = {b.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                         kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    const char* out[6] = {obs.c_str(), nav.c_str(), "", "", sbas.c_str(), ""};
    job.AddFileSet6(in, out);
    ASSERT_EQ(job.Run(), 1) << job.GetStatus();
    bool written = false;
    ASSERT_TRUE(job.GetRinexOutputsWritten(nullptr, nullptr, nullptr, nullptr, &written, nullptr, 0));
    EXPECT_TRUE(written);

    // And back: the RINEX SBAS file becomes the new set's W-file.
    std::filesystem::create_directory(dir.File("back"));
    FormatConverterJob back;
    back.SetDirection(true);
    const std::string b2 = dir.File("back/BSITEA10.182"), w2 = dir.File("back/WSITEA10.182");
    const std::string e2 = dir.File("back/ESITEA10.182");
    const char* in2[6] = {obs.c_str(), nav.c_str(), "", "", sbas.c_str(), ""};
    const char* out2[6] = {b2.c_str(), e2.c_str(), "", w2.c_str(), "", ""};
    back.AddFileSet6(in2, out2);
    back.SetRawOutputs(true, true, false, true, false, true);
    ASSERT_EQ(back.Run(), 1) << back.GetStatus();
    bool w = false;
    ASSERT_TRUE(back.GetRawOutputsWritten(nullptr, nullptr, nullptr, &w, nullptr, nullptr, 0));
    EXPECT_TRUE(w);
    // The raw messages come back byte for byte after the header.
    const std::string one = testsupport::ReadWhole(dir.File("WSITEA10.182"));
    const std::string two = testsupport::ReadWhole(w2);
    ASSERT_GT(one.size(), 100u);
    EXPECT_EQ(one.substr(100), two.substr(100));
}

#include <fstream>

#include "formats/tav_file_set.h"

namespace {

std::string Label(const std::string& content, const std::string& label)
{
    std::string s = content;
    s.resize(60, ' ');
    return s + label + "\n";
}

} // namespace

// An external event is followed in the raw set by a record that puts the
// site back, so the site after the event is the one before it.
TEST(RoundTrip, EventRecordRestoresTheSite)
{
    ScratchDir dir;
    const std::string data = "  21000000.000  \n";
    const std::string text =
        Label("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
        Label("test", "PGM / RUN BY / DATE") + Label("SITE", "MARKER NAME") +
        Label("     1    C1", "# / TYPES OF OBSERV") +
        Label("  2021     1     1    10     0    0.0000000     GPS", "TIME OF FIRST OBS") + Label("", "END OF HEADER") +
        " 21  1  1 10  0  0.0000000  0  1G01\n" + data +
        " 21  1  1 10  0 30.0000000  3  1\n" + Label("NEWS", "MARKER NAME") +
        " 21  1  1 10  0 30.0000000  0  1G01\n" + data +
        " 21  1  1 10  0 45.0000000  5  0\n" +
        " 21  1  1 10  1  0.0000000  0  1G01\n" + data;
    const std::string obs = dir.File("evnt0010.21o");
    std::ofstream(obs) << text;
    const std::string b = ToRawSet(obs, "");
    ASSERT_FALSE(b.empty());

    TavFileSet set;
    set.SetFileName(NEP_FILE_B, b.c_str());
    ASSERT_TRUE(set.Open()) << set.GetLastError();
    auto epoch = std::make_unique<ObsEpoch>();
    auto change = std::make_unique<ObsHeader>();
    std::vector<std::string> markers;
    int withData = 0;
    set.Rewind(false);
    while (set.HasEpoch()) {
        change->Clear();
        set.ReadEpoch(epoch.get(), change.get());
        if (change->flags & ObsHeader::kMarker)
            markers.push_back(std::string(change->markerName, 4) + "/" + std::to_string(change->markerKind));
        if (epoch->satCount > 0) ++withData;
        set.NextEpoch(false);
    }
    EXPECT_EQ(withData, 3);
    ASSERT_FALSE(markers.empty());
    // The last marker record read back is the site NEWS again, as a site (kind 0).
    EXPECT_EQ(markers.back(), "NEWS/0") << ::testing::PrintToString(markers);
}
