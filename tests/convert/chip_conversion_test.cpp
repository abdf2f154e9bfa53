// Chip-binary logs through the conversion job: a synthetic log of a static
// receiver built from real broadcast orbits, converted to a raw set and to
// RINEX, and the RINEX solved by the distribution's own processor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "chipdecoder/vimo_stream.h"
#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "formats/tav_file_set.h"
#include "foundation/ephemeris_store.h"
#include "input/spp_solver.h"
#include "nep/format_families.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace convert_chip_conversion_tests {

namespace {

using namespace testsupport;

constexpr double kSpeed = 299792458.0;
constexpr double kLambda1 = kSpeed / 1575.42e6;
// A station in Japan (ECEF, m); 2010-07-01 01:00 GPST (week 1590, day 182).
constexpr double kStationXyz[3] = {-3978241.958, 3382840.234, 3649900.853};
constexpr int kWeek = 1590;
constexpr double kStartSow = 345600.0 + 3600.0;
constexpr double kBiasNs = 200000.0;   // receiver clock bias the chip reports
const char* const kRnx2rtkp = "/usr/bin/rnx2rtkp";

// WGS-84 geodetic coordinates of an ECEF point (degrees, m), by iteration.
void Geodetic(const double xyz[3], double* latDeg, double* lonDeg, double* h)
{
    const double a = 6378137.0, e2 = 0.00669437999014;
    const double p = std::hypot(xyz[0], xyz[1]);
    double lat = std::atan2(xyz[2], p * (1 - e2)), n = a;
    for (int i = 0; i < 10; ++i) {
        n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
        *h = p / std::cos(lat) - n;
        lat = std::atan2(xyz[2], p * (1 - e2 * n / (n + *h)));
    }
    *latDeg = lat * 180 / M_PI;
    *lonDeg = std::atan2(xyz[1], xyz[0]) * 180 / M_PI;
}

std::unique_ptr<sim::ReceiverSimulator> StaticReceiver(int epochs)
{
    sim::ScenarioConfig s;
    s.navigation = ReadGpsNav(DataFile("brdc1820.10n"));
    s.start = GpsTime(kWeek, kStartSow);
    s.epochs = epochs;
    s.interval = 1.0;
    s.signals = sim::kL1CA;
    s.troposphere = false;
    s.ionosphere = false;
    s.seed = 7;
    sim::ReceiverConfig r;
    r.name = "CHIP";
    for (int i = 0; i < 3; ++i) r.position[i] = kStationXyz[i];
    r.noise = {0.5, 0.002, 0.05};
    return std::make_unique<sim::ReceiverSimulator>(s, std::vector<sim::ReceiverConfig>{r});
}

// The chip's message stream of the simulated epochs: clock status,
// measurements and navigation solution per second, then one clock status
// to complete the last second.
vimotest::Bytes ChipLog(const sim::ReceiverSimulator& rx)
{
    using namespace vimotest;
    double lat, lon, h;
    Geodetic(kStationXyz, &lat, &lon, &h);
    Bytes log;
    ObsEpoch e;
    for (int i = 0; i < rx.EpochCount(); ++i) {
        rx.FillEpoch(0, i, &e);
        const double tow = e.time.GetSecOfWeek();
        Clock clock;
        clock.week = static_cast<uint16_t>(e.time.GetWeek());
        clock.tow = tow;
        clock.sats = static_cast<uint8_t>(e.satCount);
        clock.bias = static_cast<uint32_t>(kBiasNs);
        Append(log, Frame(ClockPayload(clock)));
        for (int k = 0; k < e.satCount; ++k) {
            const ObsValue* v = e.sats[k].FindObs("1C");
            Meas m;
            m.channel = static_cast<uint8_t>(k);
            m.sat = static_cast<uint8_t>(e.sats[k].satellite);
            m.time = tow;
            // Travel time = pseudorange / c - bias.
            m.pseudorange = (v->codeTime + kBiasNs * 1e-9) * kSpeed;
            m.rate = static_cast<float>(v->rangeRate * 1e-4 * kLambda1);
            m.cn0 = 45;
            Append(log, Frame(MeasPayload(m)));
        }
        Nav nav;
        nav.tow = tow;
        nav.lat = static_cast<int32_t>(std::lround(lat * 1e7));
        nav.lon = static_cast<int32_t>(std::lround(lon * 1e7));
        nav.height = static_cast<int32_t>(std::lround(h * 100));
        nav.speed = 0;
        Append(log, Frame(NavPayload(nav)));
    }
    Clock last;
    last.week = kWeek;
    last.tow = kStartSow + rx.EpochCount();
    Append(log, Frame(ClockPayload(last)));
    return log;
}

void WriteBytes(const std::string& path, const vimotest::Bytes& b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                 static_cast<std::streamsize>(b.size()));
}

// Mean position of rnx2rtkp's single-point solutions.
bool SolveWithRnx2rtkp(const ScratchDir& dir, const std::string& obs, double out[3], int* count)
{
    const std::string conf = dir.File("spp.conf");
    std::ofstream(conf) << "pos1-posmode=single\npos1-elmask=10\npos1-ionoopt=off\npos1-tropopt=off\n"
                           "pos1-navsys=1\nout-solformat=xyz\nout-outhead=off\n";
    const std::string sol = dir.File("spp.pos");
    if (RunProgram({kRnx2rtkp, "-k", conf, "-o", sol, obs, DataFile("brdc1820.10n")}) != 0) return false;
    *count = 0;
    out[0] = out[1] = out[2] = 0;
    for (const auto& l : ReadLines(sol)) {
        double x, y, z;
        char date[16], tod[16];
        if (l.empty() || l[0] == '%') continue;
        if (std::sscanf(l.c_str(), "%15s %15s %lf %lf %lf", date, tod, &x, &y, &z) != 5) continue;
        out[0] += x;
        out[1] += y;
        out[2] += z;
        ++*count;
    }
    for (int i = 0; i < 3 && *count > 0; ++i) out[i] /= *count;
    return *count > 0;
}

class ChipConversion : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rx_ = StaticReceiver(30).release();
    }
    static void TearDownTestSuite()
    {
        delete rx_;
        rx_ = nullptr;
    }
    void SetUp() override
    {
        // Site "chip", 2010-07-01, hour 01.
        log = dir.File("chip10070101.bin");
        WriteBytes(log, ChipLog(*rx_));
    }
    // Runs the job as the converter's hosts set it up, with their default outputs.
    int Convert(const char* to, FileSetNames* names)
    {
        FormatConverterJob job;
        const FormatFamily& from = *FindFormatFamilyByName("chip");
        const FormatFamily& out = *FindFormatFamilyByName(to);
        job.SetInputFormat(from.format);
        job.SetOutputFormat(out.format);
        AddConversionSet(job, from, out, log, dir.File("out"));
        SetDefaultOutputs(job, from, out, 0);
        EXPECT_TRUE(ReadFileSetNames(job, 0, names));
        EXPECT_EQ(job.Run(), 1);
        return job.GetStatus();
    }
    static sim::ReceiverSimulator* rx_;
    ScratchDir dir;
    std::string log;
};

sim::ReceiverSimulator* ChipConversion::rx_ = nullptr;

} // namespace

TEST_F(ChipConversion, ToRinexHasNoPhaseAndSolvesAtTheStation)
{
    ASSERT_EQ(std::system(("mkdir -p " + dir.File("out")).c_str()), 0);
    FileSetNames names;
    ASSERT_EQ(Convert("rinex", &names), 0);
    // Named from the log's raw name Bchipb10.182; only the observations.
    EXPECT_EQ(names.out[0], dir.File("out") + "/chip1822.10o");
    EXPECT_TRUE(Exists(names.out[0]));
    for (int k = 1; k < 6; ++k) EXPECT_FALSE(Exists(names.out[k]) && !names.out[k].empty()) << names.out[k];

    const std::string text = ReadWhole(names.out[0]);
    const auto types = text.find("# / TYPES OF OBSERV");
    ASSERT_NE(types, std::string::npos);
    const std::string typeLine = text.substr(text.rfind('\n', types) + 1, types - text.rfind('\n', types) - 1);
    EXPECT_EQ(typeLine.find("L1"), std::string::npos) << typeLine;
    EXPECT_NE(typeLine.find("C1"), std::string::npos) << typeLine;

    // Every phase read back is 0, every code is the simulated one.
    RinexFile rinex;
    rinex.SetFileName(NEP_FILE_RINEX_OBS, names.out[0].c_str());
    ASSERT_TRUE(rinex.Open());
    int epochs = 0;
    ObsEpoch truth;
    for (rinex.Rewind(true); rinex.HasEpoch() && epochs < 100; rinex.NextEpoch(true), ++epochs) {
        ObsEpoch e;
        rinex.ReadEpoch(&e, nullptr);
        rx_->FillEpoch(0, epochs, &truth);
        EXPECT_EQ(e.time, truth.time);
        EXPECT_EQ(e.satCount, truth.satCount);
        for (int k = 0; k < e.satCount; ++k) {
            const SatObs& s = e.sats[k];
            for (int v = 0; v < s.obsCount; ++v) EXPECT_EQ(s.obs[v].phase, 0.0);
            const ObsValue* c1 = s.FindGroupObs(kGroupL1CA);
            ASSERT_NE(c1, nullptr);
            const double expected = truth.FindSat(s.satellite)->FindObs("1C")->codeTime * kSpeed;
            EXPECT_NEAR(c1->codeTime * kSpeed, expected, 0.002);
        }
    }
    EXPECT_EQ(epochs, rx_->EpochCount());

    if (!HaveProgram(kRnx2rtkp)) GTEST_SKIP() << "rnx2rtkp is not installed: no outside position check";
    double solved[3];
    int count = 0;
    ASSERT_TRUE(SolveWithRnx2rtkp(dir, names.out[0], solved, &count));
    EXPECT_EQ(count, rx_->EpochCount());
    const double miss = std::sqrt(std::pow(solved[0] - kStationXyz[0], 2) + std::pow(solved[1] - kStationXyz[1], 2) +
                                  std::pow(solved[2] - kStationXyz[2], 2));
    EXPECT_LT(miss, 10.0);
}

TEST_F(ChipConversion, ToRawSetWritesTheObservations)
{
    ASSERT_EQ(std::system(("mkdir -p " + dir.File("out")).c_str()), 0);
    FileSetNames names;
    ASSERT_EQ(Convert("tavrune", &names), 0);
    EXPECT_EQ(names.out[0], dir.File("out") + "/Bchipb10.182");
    // The log's ephemerides stay in it: no E-file is asked for or written.
    EXPECT_FALSE(Exists(dir.File("out") + "/Echipb10.182"));

    TavFileSet raw;
    raw.SetFileName(NEP_FILE_B, names.out[0].c_str());
    ASSERT_TRUE(raw.Open()) << raw.GetLastError();
    int epochs = 0;
    ObsEpoch truth;
    for (raw.Rewind(true); raw.HasEpoch() && epochs < 100; raw.NextEpoch(true)) {
        ObsEpoch e;
        raw.ReadEpoch(&e, nullptr);
        if (e.satCount == 0) continue;
        rx_->FillEpoch(0, epochs, &truth);
        EXPECT_EQ(e.time, truth.time);
        EXPECT_EQ(e.satCount, truth.satCount);
        ++epochs;
    }
    EXPECT_EQ(epochs, rx_->EpochCount());
}

TEST_F(ChipConversion, NepconvConvertsALog)
{
    const std::string out = dir.File("out");
    ASSERT_EQ(std::system(("mkdir -p " + out).c_str()), 0);
    const std::string report = dir.File("report.txt");
    EXPECT_EQ(RunProgram({NEP_NEPCONV_PATH, "--from", "chip", "--to", "rinex", "--out-dir", out, log}, report), 0);
    EXPECT_NE(ReadWhole(report).find("status 0"), std::string::npos) << ReadWhole(report);
    EXPECT_TRUE(Exists(out + "/chip1822.10o"));
    EXPECT_FALSE(Exists(out + "/chip1822.10n"));
}

// The GPS date of a time, written out here from the week count, as nepconv's
// cut line gives it.
std::string GpsDateText(const GpsTime& t)
{
    using namespace std::chrono;
    const double sow = t.GetSecOfWeek();
    const int wholeDays = static_cast<int>(sow / 86400.0);
    const year_month_day ymd{sys_days{year{1980} / January / 6} + days{t.GetWeek() * 7 + wholeDays}};
    const int s = static_cast<int>(sow - wholeDays * 86400.0);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.000", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), s / 3600, s / 60 % 60, s % 60);
    return text;
}

// A log that stops: at its end the second it was collecting is built too.
// Stopped between frames, the log simply ended; stopped inside a frame, it
// was cut: its seconds up to the last whole one are converted and the run says
// where it stops.  A cut second is whole once its navigation solution, the
// last of its messages, has come.
TEST_F(ChipConversion, ALogThatStopsKeepsItsWholeSecondsAndSaysWhenItWasCut)
{
    using namespace vimotest;
    const Bytes full = ChipLog(*rx_);
    const std::size_t clockFrame = Frame(ClockPayload(Clock{})).size();
    const std::size_t measFrame = Frame(MeasPayload(Meas{})).size();
    const std::size_t navFrame = Frame(NavPayload(Nav{})).size();
    // The log ends with the clock status of the second after its last one.
    const std::size_t lastEnd = full.size() - clockFrame;
    const int all = rx_->EpochCount();
    struct Case {
        const char* what;
        std::size_t at;
        int status;
        int epochs;
        int lastMissing = 0;   // measurements of the last second not in the log
    };
    const Case cases[] = {
        {"whole, with the next second's clock status", full.size(), 0, all},
        {"after the last second's navigation solution", lastEnd, 0, all},
        {"inside the next second's clock status", full.size() - clockFrame / 2, 49, all},
        {"after the first byte of the next second's clock status", lastEnd + 1, 49, all},
        {"inside the last navigation solution", lastEnd - navFrame / 2, 49, all - 1},
        {"inside the last measurement", lastEnd - navFrame - measFrame / 2, 49, all - 1},
        // A logger stopped between frames: the second holds what was logged.
        {"between the last measurements", lastEnd - navFrame - measFrame, 0, all, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir cutDir;
        const std::string cut = cutDir.File("chip10070101.bin");
        WriteBytes(cut, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.at)));
        const std::string out = cutDir.File("out");
        ASSERT_EQ(std::system(("mkdir -p " + out).c_str()), 0);
        const std::string report = cutDir.File("report.txt");
        EXPECT_EQ(RunProgram({NEP_NEPCONV_PATH, "--from", "chip", "--to", "rinex", "--out-dir", out, cut}, report),
                  c.status == 0 ? 0 : 1);
        const std::string said = ReadWhole(report);
        EXPECT_NE(said.find(cut + ": status " + std::to_string(c.status) + ": "), std::string::npos) << said;
        ObsEpoch truth;
        if (c.status == 49) {
            rx_->FillEpoch(0, c.epochs - 1, &truth);
            const std::string line = cut + ": file ends inside the epoch after " + GpsDateText(truth.time) + "; " +
                                     std::to_string(c.epochs) + " epochs converted\n";
            EXPECT_NE(said.find(line), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("file ends inside"), std::string::npos) << said;
        }

        RinexFile rinex;
        const std::string obs = out + "/chip1822.10o";
        rinex.SetFileName(NEP_FILE_RINEX_OBS, obs.c_str());
        ASSERT_TRUE(rinex.Open());
        int epochs = 0;
        for (rinex.Rewind(true); rinex.HasEpoch() && epochs < 100; rinex.NextEpoch(true), ++epochs) {
            ObsEpoch e;
            rinex.ReadEpoch(&e, nullptr);
            rx_->FillEpoch(0, epochs, &truth);
            EXPECT_EQ(e.time, truth.time) << "epoch " << epochs + 1;
            const int missing = epochs + 1 == c.epochs ? c.lastMissing : 0;
            EXPECT_EQ(e.satCount, truth.satCount - missing) << "epoch " << epochs + 1;
        }
        EXPECT_EQ(epochs, c.epochs);
    }
}

// Weighting of the codes and the marks of the codes the solver rejects, with
// the orbits put into the job's store.
TEST(ChipApproximatePosition, WeightsCodesAndMarksRejectedOnes)
{
    auto rx = StaticReceiver(1);
    FormatConverterJob job;
    for (const auto& r : ReadGpsNav(DataFile("brdc1820.10n"))) job.Ephemerides().AddEphemeris(&r);
    ObsEpoch e;
    rx->FillEpoch(0, 0, &e);
    ASSERT_GE(e.satCount, 7);
    struct Mark {
        uint8_t flags;
        uint8_t snr;
        double variance;   // m², written out from the weighting rule
    };
    const Mark marks[] = {{0x10, 45, 400}, {0x08, 45, 25}, {0x00, 20, 30 * (30 - 20)}, {0x18, 30, 400}, {0, 45, 0}};
    for (int k = 0; k < 5; ++k) {
        ObsValue* v = e.sats[k].FindObs("1C");
        v->flags = marks[k].flags;
        v->snr = marks[k].snr;
    }
    for (int k = 5; k < e.satCount; ++k) e.sats[k].FindObs("1C")->snr = 45;
    // 300 m on the last satellite's code.
    const int bad = e.sats[e.satCount - 1].satellite;
    e.sats[e.satCount - 1].FindObs("1C")->codeTime += 300.0 / kSpeed;

    job.ApproximatePosition(&e, true);
    ASSERT_TRUE(e.hasPosition);
    for (int k = 0; k < 5; ++k) {
        const SppObsRecord* o = job.Solver().input.Obs(e.sats[k].satellite);
        ASSERT_NE(o, nullptr);
        EXPECT_NEAR(o->extraSigma * o->extraSigma, marks[k].variance, 1e-6) << k;
    }
    const double miss = std::sqrt(std::pow(e.position[0] - kStationXyz[0], 2) +
                                  std::pow(e.position[1] - kStationXyz[1], 2) +
                                  std::pow(e.position[2] - kStationXyz[2], 2));
    EXPECT_LT(miss, 30.0);
    for (int k = 0; k < e.satCount; ++k) {
        const ObsValue* v = e.sats[k].FindObs("1C");
        const bool rejected = e.sats[k].satellite == bad;
        EXPECT_EQ((v->flags & 0x08) != 0, rejected || (marks[std::min(k, 4)].flags & 0x08)) << e.sats[k].satellite;
    }
}

}  // namespace convert_chip_conversion_tests
