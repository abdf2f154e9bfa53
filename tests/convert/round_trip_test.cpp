// Public RINEX files through the raw file set and back: every epoch,
// satellite and value of the systems the raw set keeps comes back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "foundation/ephemeris_store.h"
#include "nep/nep.h"
#include "support/conversion_fixture.h"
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

} // namespace

// The broadcast orbits of a set's navigation file come back from its E-file.
TEST(RoundTrip, NavigationThroughTheRawSet)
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

// ---------------------------------------------------------------------------
// Every public observation file through the raw set and back.

namespace {

struct RoundTripCase {
    const char* input;   // file read by the job
    const char* plain;   // its plain-text form, the reference (itself unless compact)
    const char* nav;     // a GPS navigation file of that day, or ""
};

const RoundTripCase kRoundTripCases[] = {
    {"delf0010.21o", "delf0010.21o", "cbw10010.21n"},
    {"zegv0010.21o", "zegv0010.21o", "cbw10010.21n"},
    {"AJAC3550.21O", "AJAC3550.21O", ""},
    {"AJAC3550.21D", "AJAC3550.21O", ""},
    {"KOSG0010.95O", "KOSG0010.95O", ""},
    {"KOSG0010.95D", "KOSG0010.95O", ""},
    {"ACOR00ESP_R_20213550000_01D_30S_MO.rnx", "ACOR00ESP_R_20213550000_01D_30S_MO.rnx", ""},
    {"DUTH0630.22O", "DUTH0630.22O", ""},
    {"DUTH0630.22D", "DUTH0630.22O", ""},
    {"VLNS0010.22O", "VLNS0010.22O", ""},
    {"VLNS0010.22D", "VLNS0010.22O", ""},
    {"flrs0010.12o", "flrs0010.12o", ""},
    {"flrs0010.12d", "flrs0010.12o", ""},
    {"rtk_sim_base_10h00.obs", "rtk_sim_base_10h00.obs", ""},
    {"rtk_sim_rover_static_10h00.obs", "rtk_sim_rover_static_10h00.obs", "rtk_sim_nav.23n"},
    // A moving receiver: its computed position is not the header's first one.
    {"rtk_sim_rover_dynamic_10h00.obs", "rtk_sim_rover_dynamic_10h00.obs", ""},
    {"esbc1770_1000.20o", "esbc1770_1000.20o", "esbc1770_gps.20n"},
    {"esbc1770_1012.20o", "esbc1770_1012.20o", "esbc1770_gps.20n"},
    {"esbc1770_0810.20o", "esbc1770_0810.20o", "esbc1770_gps.20n"},
    {"cn000740.15o", "cn000740.15o", "cn000740.15n"},
};

// Receivers that steer their clock in millisecond steps tag epochs a
// millisecond off the second; the raw set holds them on the second with the
// step taken out of codes and phases (checked on their own below).
const char* const kMillisecondTaggedFiles[] = {"rtk_real_base_3040.05o", "rtk_real_rover_0759.05o"};

struct RoundTripParam {
    RoundTripCase files;
    bool withNav;
};

void PrintTo(const RoundTripParam& p, std::ostream* os) { *os << p.files.input << (p.withNav ? " with navigation" : ""); }

std::vector<RoundTripParam> RoundTripParams()
{
    std::vector<RoundTripParam> out;
    for (const RoundTripCase& c : kRoundTripCases) {
        out.push_back({c, false});
        if (c.nav[0] != '\0') out.push_back({c, true});
    }
    return out;
}

// Header lines by label: the first 60 characters of each.
std::map<std::string, std::vector<std::string>> HeaderLines(const std::string& path)
{
    std::map<std::string, std::vector<std::string>> out;
    for (std::string l : testsupport::ReadLines(path)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.size() < 61) continue;
        std::string label = l.substr(60);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        out[label].push_back(l.substr(0, 60));
        if (label == "END OF HEADER") break;
    }
    return out;
}

std::string Trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string Column(const std::string& line, std::size_t pos, std::size_t n)
{
    return pos < line.size() ? Trimmed(line.substr(pos, n)) : "";
}

std::vector<double> Numbers(const std::string& s)
{
    std::vector<double> v;
    std::size_t i = 0;
    while (i < s.size()) {
        char* end = nullptr;
        const double d = std::strtod(s.c_str() + i, &end);
        if (end == s.c_str() + i) {
            ++i;
            continue;
        }
        v.push_back(d);
        i = static_cast<std::size_t>(end - s.c_str());
    }
    return v;
}

// The signal group a RINEX 3 type lands in within the raw set's blocks
// (band 1 civil, band 1 precise, band 2 precise, band 2 civil), or -1.
int GroupOf(char band, char attribute)
{
    if (band == '1') {
        if (attribute == 'C' || attribute == ' ') return 0;
        if (std::strchr("MNPWY", attribute) != nullptr) return 1;
    }
    if (band == '2') {
        if (std::strchr(" MNPWY", attribute) != nullptr) return 2;
        if (std::strchr("CLSX", attribute) != nullptr) return 3;
    }
    return -1;
}

// The name a group's value of one letter is written under in RINEX 3.
std::string Rinex3Name(char letter, int group)
{
    static const char* const suffix[4] = {"1C", "1P", "2P", "2C"};
    return std::string(1, letter) + suffix[group];
}

// The output types an input type can come back as: RINEX 2 names stay, RINEX 3
// names go through the groups.  Empty when the raw set has no place for it.
std::vector<std::string> Mapped(const std::string& type, bool rinex3)
{
    if (!rinex3) return {type};
    if (type.size() != 3 || std::strchr("CLDS", type[0]) == nullptr) return {};
    const int g = GroupOf(type[1], type[2]);
    if (g < 0) return {};
    return {Rinex3Name(type[0], g)};
}

double SecondsOfDay(const testsupport::RinexTextEpoch& e) { return e.hour * 3600 + e.minute * 60 + e.second; }

class RoundTripFiles : public ::testing::TestWithParam<RoundTripParam> {};

} // namespace

TEST_P(RoundTripFiles, ValuesAndHeaderComeBack)
{
    const RoundTripParam& p = GetParam();
    ScratchDir dir;
    const std::string obs = Copy(p.files.input, dir.Path());
    const std::string nav = p.withNav ? Copy(p.files.nav, dir.Path()) : "";
    const std::string b = ToRawSet(obs, nav);
    ASSERT_FALSE(b.empty());
    ASSERT_TRUE(testsupport::Exists(b));

    testsupport::RinexTextFile a;
    ASSERT_TRUE(testsupport::ReadRinexText(testsupport::DataFile(p.files.plain), &a));
    const bool rinex3 = a.version >= 3.0;
    std::filesystem::create_directory(dir.File("back"));
    const std::string obs2 = dir.File(std::string("back/") + p.files.plain);
    ToRinex(b, obs2, p.withNav ? dir.File("back/nav.rnx") : "", rinex3);
    testsupport::RinexTextFile c;
    ASSERT_TRUE(testsupport::ReadRinexText(obs2, &c));
    EXPECT_EQ(c.version >= 3.0, rinex3);

    // Observations: every value of a kept system under a type the copy lists.
    ASSERT_EQ(a.epochs.size(), c.epochs.size());
    int compared = 0;
    std::map<std::string, int> missingTypes;
    for (std::size_t k = 0; k < a.epochs.size(); ++k) {
        const auto& ea = a.epochs[k];
        const auto& ec = c.epochs[k];
        ASSERT_NEAR(SecondsOfDay(ea), SecondsOfDay(ec), 1e-6) << k;
        for (const auto& [sat, values] : ea.sats) {
            // The RINEX reader takes SBAS satellites only when asked to; the job does not ask.
            if (sat[0] != 'G' && sat[0] != 'R') continue;
            const auto s = ec.sats.find(sat);
            ASSERT_NE(s, ec.sats.end()) << "epoch " << k << " lost " << sat;
            for (const auto& [type, v] : values) {
                if (!v.present) continue;
                for (const std::string& name : Mapped(type, rinex3)) {
                    const auto& listed = c.types[rinex3 ? sat[0] : 'G'];
                    if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
                        ++missingTypes[std::string(1, sat[0]) + ":" + type];
                        continue;
                    }
                    // Several input types of one group: the copy holds one of them.
                    bool sameGroupTwice = false;
                    for (const auto& [other, w] : values) {
                        if (other != type && w.present && Mapped(other, rinex3) == Mapped(type, rinex3))
                            sameGroupTwice = true;
                    }
                    if (sameGroupTwice) continue;
                    const auto t = s->second.find(name);
                    ASSERT_NE(t, s->second.end()) << k << " " << sat << " " << type;
                    // Signal strength travels in whole dB-Hz.
                    if (name[0] == 'S') {
                        EXPECT_NEAR(t->second.value, v.value, 1.0) << k << " " << sat << " " << type;
                    } else {
                        EXPECT_NEAR(t->second.value, v.value, 0.0011) << k << " " << sat << " " << type;
                        EXPECT_EQ(t->second.lli & 1, v.lli & 1) << k << " " << sat << " " << type;
                    }
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 50);
    // Types missing from the copy: only those the raw set has no block for,
    // and those the RINEX 2.11 writer leaves out by its own rules.
    for (const auto& [key, n] : missingTypes) {
        const std::string type = key.substr(2);
        const bool noBlock = rinex3 ? Mapped(type, true).empty() : type[1] != '1' && type[1] != '2';
        // Version 2.11 output carries no signal strength (the writer's rule).
        const bool writerRule = !rinex3 && type[0] == 'S';
        // KOSG0010.95O's P1 column holds 0.00041 m in every epoch: no pseudorange.
        const bool noRange = std::string(p.files.plain) == "KOSG0010.95O" && type == "P1";
        EXPECT_TRUE(noBlock || writerRule || noRange) << key << " lost in " << n << " values";
    }

    // Header lines the raw set carries.
    auto in = HeaderLines(testsupport::DataFile(p.files.plain));
    auto out = HeaderLines(obs2);
    const std::string name = Trimmed(in["MARKER NAME"].at(0));
    ASSERT_EQ(out["MARKER NAME"].size(), 1u);
    // The site identifier is the name's first four characters; the whole
    // name (up to 20) travels as the occupation's number.
    EXPECT_EQ(Trimmed(out["MARKER NAME"][0]), name.substr(0, 4));
    EXPECT_EQ(Trimmed(out["MARKER NUMBER"].at(0)), name.size() > 4 ? name.substr(0, 20) : "");
    for (const char* label : {"REC # / TYPE / VERS", "ANT # / TYPE"}) {
        ASSERT_EQ(in[label].size(), 1u) << label;
        ASSERT_EQ(out[label].size(), 1u) << label;
        for (std::size_t col : {0u, 20u, 40u})
            EXPECT_EQ(Column(out[label][0], col, 20), Column(in[label][0], col, 20)) << label << " column " << col;
    }
    // The observer travels in the operator line; the agency has no place.
    if (!in["OBSERVER / AGENCY"].empty()) {
        ASSERT_EQ(out["OBSERVER / AGENCY"].size(), 1u);
        EXPECT_EQ(Column(out["OBSERVER / AGENCY"][0], 0, 20), Column(in["OBSERVER / AGENCY"][0], 0, 20));
    }
    const auto hen0 = Numbers(in["ANTENNA: DELTA H/E/N"].at(0));
    const auto hen1 = Numbers(out["ANTENNA: DELTA H/E/N"].at(0));
    ASSERT_EQ(hen0.size(), 3u);
    ASSERT_EQ(hen1.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(hen1[i], hen0[i], 0.0006) << "DELTA H/E/N " << i;

    ASSERT_EQ(out["APPROX POSITION XYZ"].size(), 1u);
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += (c.approx[i] - a.approx[i]) * (c.approx[i] - a.approx[i]);
    EXPECT_LT(std::sqrt(d2), 100.0) << out["APPROX POSITION XYZ"][0];

    // The interval is the smallest step between the epochs the raw set holds
    // (excerpts with gaps give more than their header's nominal value).
    double step = 0.0;
    for (std::size_t k = 1; k < a.epochs.size(); ++k) {
        const double d = SecondsOfDay(a.epochs[k]) - SecondsOfDay(a.epochs[k - 1]);
        if (d > 0.0 && (step == 0.0 || d < step)) step = d;
    }
    ASSERT_EQ(out["INTERVAL"].size(), 1u);
    EXPECT_NEAR(Numbers(out["INTERVAL"][0]).at(0), step, 1e-3);
    if (!in["LEAP SECONDS"].empty()) {
        ASSERT_EQ(out["LEAP SECONDS"].size(), 1u);
        EXPECT_EQ(Numbers(out["LEAP SECONDS"][0]).at(0), Numbers(in["LEAP SECONDS"][0]).at(0));
    }
    // First and last observation: the times of the first and last epoch.
    auto expectTime = [](const std::string& line, const testsupport::RinexTextEpoch& e) {
        const auto v = Numbers(line);
        ASSERT_GE(v.size(), 6u) << line;
        EXPECT_EQ(v[0], e.year < 100 ? e.year + (e.year < 80 ? 2000 : 1900) : e.year) << line;
        EXPECT_EQ(v[1], e.month) << line;
        EXPECT_EQ(v[2], e.day) << line;
        EXPECT_NEAR(v[3] * 3600 + v[4] * 60 + v[5], SecondsOfDay(e), 1e-6) << line;
    };
    expectTime(out["TIME OF FIRST OBS"].at(0), a.epochs.front());
    expectTime(out["TIME OF LAST OBS"].at(0), a.epochs.back());
}

INSTANTIATE_TEST_SUITE_P(PublicFiles, RoundTripFiles, ::testing::ValuesIn(RoundTripParams()),
                         [](const ::testing::TestParamInfo<RoundTripParam>& info) {
                             std::string n = info.param.files.input;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n + (info.param.withNav ? "_nav" : "_raw_position");
                         });

// The table covers every observation file of the test data.
TEST(RoundTrip, TableCoversEveryPublicObservationFile)
{
    const std::string folder = std::filesystem::path(testsupport::DataFile("README.md")).parent_path().string();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto lines = testsupport::ReadLines(entry.path().string());
        if (lines.empty()) continue;
        const std::string& first = lines[0];
        const bool observation = first.find("OBSERVATION DATA") != std::string::npos ||
                                 first.find("COMPACT RINEX FORMAT") != std::string::npos;
        if (!observation) continue;
        const std::string name = entry.path().filename().string();
        const bool listed = std::any_of(std::begin(kRoundTripCases), std::end(kRoundTripCases),
                                        [&](const RoundTripCase& c) { return name == c.input; }) ||
                            std::any_of(std::begin(kMillisecondTaggedFiles), std::end(kMillisecondTaggedFiles),
                                        [&](const char* f) { return name == f; });
        EXPECT_TRUE(listed) << name;
    }
}

// A millisecond off the second, an epoch comes back on the second with its
// codes moved by the light travel of the step and its phases by the step's
// cycles: the same measurement, nothing invented, nothing dropped.
TEST(RoundTrip, MillisecondTaggedEpochsComeBackOnTheSecondWithTheStepTakenOut)
{
    constexpr double kC = 299792458.0, kF1 = 1575.42e6, kF2 = 1227.60e6;
    for (const char* file : kMillisecondTaggedFiles) {
        SCOPED_TRACE(file);
        testsupport::ScratchDir dir;
        const std::string obs = dir.File("obs.05o");
        std::filesystem::copy_file(testsupport::DataFile(file), obs);
        testsupport::RinexTextFile a, c;
        ASSERT_TRUE(testsupport::ReadRinexText(obs, &a));
        ASSERT_EQ(testsupport::ConvertSet(1, 0, obs, dir.Path()), 0);
        std::string b;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            if (e.path().filename().string()[0] == 'B') b = e.path().string();
        ASSERT_FALSE(b.empty());
        std::filesystem::create_directory(dir.File("back"));
        ASSERT_EQ(testsupport::ConvertSet(0, 1, b, dir.File("back")), 0);
        std::string back;
        for (const auto& e : std::filesystem::directory_iterator(dir.File("back")))
            if (std::tolower(e.path().extension().string().back()) == 'o') back = e.path().string();
        ASSERT_TRUE(testsupport::ReadRinexText(back, &c));
        ASSERT_EQ(a.epochs.size(), c.epochs.size());
        int stepped = 0;
        for (std::size_t k = 0; k < a.epochs.size(); ++k) {
            const double ta = SecondsOfDay(a.epochs[k]), tc = SecondsOfDay(c.epochs[k]);
            ASSERT_NEAR(tc, std::round(ta), 1e-6) << k;
            const double dt = tc - ta;
            if (std::fabs(dt) > 1e-6) ++stepped;
            for (const auto& [sat, values] : a.epochs[k].sats) {
                for (const auto& [type, v] : values) {
                    const auto it = c.epochs[k].sats.find(sat);
                    ASSERT_NE(it, c.epochs[k].sats.end()) << k << " " << sat;
                    const auto& w = it->second.at(type);
                    ASSERT_EQ(w.present, v.present) << k << " " << sat << " " << type;
                    if (!v.present) continue;
                    const double step = type[0] == 'L' ? (type[1] == '1' ? kF1 : kF2) * dt : kC * dt;
                    EXPECT_NEAR(w.value, v.value + step, 2e-3) << k << " " << sat << " " << type;
                }
            }
        }
        EXPECT_GT(stepped, 0);
    }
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

#include <cstdio>

namespace convert_round_trip_tests {

// The README's main job on the bundled sample: every epoch is solved on the
// way in, and the way back gives the station's receiver, antenna and a
// position next to the one the distribution's RINEX processor solves; without
// the navigation file the position the raw set stored comes back.
TEST(RoundTrip, ReadmeSampleKeepsTheSiteAndItsPosition)
{
    ScratchDir dir;
    const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rinex/";
    const std::string obs = dir.File("esbc1770.20o");
    std::filesystem::copy_file(samples + "esbc1770.20o", obs);
    std::filesystem::copy_file(samples + "esbc1770.20n", dir.File("esbc1770.20n"));
    for (const char* sub : {"raw", "back", "bare"}) std::filesystem::create_directory(dir.File(sub));
    const std::string nepconv = NEP_NEPCONV_PATH;
    ASSERT_EQ(testsupport::RunProgram({nepconv, "--from", "rinex", "--to", "tavrune", "--out-dir", dir.File("raw"), obs}),
              0);
    const std::string b = dir.File("raw/Besbc020.177");
    ASSERT_TRUE(testsupport::Exists(b));
    ASSERT_TRUE(testsupport::Exists(dir.File("raw/Eesbc020.177")));

    testsupport::RinexTextFile in;
    ASSERT_TRUE(testsupport::ReadRinexText(obs, &in));
    // Every epoch of the raw set holds a solved position, none the header's.
    double stored[3] = {0, 0, 0};
    {
        TavFileSet set;
        set.SetFileName(NEP_FILE_B, b.c_str());
        ASSERT_TRUE(set.Open()) << set.GetLastError();
        auto epoch = std::make_unique<ObsEpoch>();
        int epochs = 0;
        set.Rewind(false);
        while (set.HasEpoch()) {
            set.ReadEpoch(epoch.get(), nullptr);
            if (epochs == 0) std::copy(epoch->position, epoch->position + 3, stored);
            double d2 = 0.0;
            for (int i = 0; i < 3; ++i) d2 += (epoch->position[i] - in.approx[i]) * (epoch->position[i] - in.approx[i]);
            EXPECT_LT(std::sqrt(d2), 100.0) << epochs;
            EXPECT_GT(std::sqrt(d2), 0.01) << epochs;
            ++epochs;
            set.NextEpoch(false);
        }
        EXPECT_EQ(epochs, 120);
    }

    ASSERT_EQ(testsupport::RunProgram({nepconv, "--from", "tavrune", "--to", "rinex", "--out-dir", dir.File("back"), b}),
              0);
    testsupport::RinexTextFile back;
    ASSERT_TRUE(testsupport::ReadRinexText(dir.File("back/esbc1770.20o"), &back));
    auto header = HeaderLines(dir.File("back/esbc1770.20o"));
    EXPECT_EQ(Trimmed(header["MARKER NAME"].at(0)), "ESBC");
    EXPECT_EQ(Trimmed(header["OBSERVER / AGENCY"].at(0)), "SDFE");
    EXPECT_EQ(Trimmed(header["REC # / TYPE / VERS"].at(0)), "3047937             SEPT POLARX5        5.2.0");
    EXPECT_EQ(Trimmed(header["ANT # / TYPE"].at(0)), "CR5200327016        ASH701945E_M    SCIS");
    EXPECT_NEAR(Numbers(header["ANTENNA: DELTA H/E/N"].at(0)).at(0), 0.216, 1e-6);

    if (testsupport::HaveProgram("/usr/bin/rnx2rtkp")) {
        const std::string sol = dir.File("spp.pos");
        ASSERT_EQ(testsupport::RunProgram({"/usr/bin/rnx2rtkp", "-p", "0", "-e", "-sys", "G,R", "-o", sol, obs,
                                           dir.File("esbc1770.20n")}),
                  0);
        double mean[3] = {0, 0, 0};
        int n = 0;
        for (const auto& l : testsupport::ReadLines(sol)) {
            double x, y, z;
            char date[16], tod[16];
            if (!l.empty() && l[0] != '%' && std::sscanf(l.c_str(), "%15s %15s %lf %lf %lf", date, tod, &x, &y, &z) == 5) {
                mean[0] += x, mean[1] += y, mean[2] += z;
                ++n;
            }
        }
        ASSERT_EQ(n, 120);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.approx[i], mean[i] / n, 10.0) << i;
    }

    // Without the navigation file the position the raw set stored comes back.
    std::filesystem::remove(dir.File("raw/Eesbc020.177"));
    ASSERT_EQ(testsupport::RunProgram({nepconv, "--from", "tavrune", "--to", "rinex", "--out-dir", dir.File("bare"), b}),
              0);
    testsupport::RinexTextFile bare;
    ASSERT_TRUE(testsupport::ReadRinexText(dir.File("bare/esbc1770.20o"), &bare));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bare.approx[i], stored[i], 1e-3) << i;
}

}  // namespace convert_round_trip_tests
