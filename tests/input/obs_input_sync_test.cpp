// Epoch synchronisation and delivery on real data: the simulated base and
// static rover converted to raw sets by the project's conversion job, walked
// both ways, thinned, with a base epoch withheld, and decimated.  Epoch
// counts come from the RINEX epoch lines read here; ranges are checked
// against geometry computed here from the exact station coordinates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "input/obs_input_manager.h"
#include "input/obs_test_epochs.h"
#include "nep/nep.h"
#include "support/test_support.h"

namespace input_obs_input_sync_tests {

namespace {

using testsupport::ScratchDir;

// Code observations are travel times in seconds and phases are in cycles. kC and kLambda1, about
// 0.1903 m, turn both into metres for the tolerances below.
constexpr double kC = 299792458.0;
constexpr double kOmegaEarth = 7.2921151467e-5;
constexpr double kLambda1 = kC / 1575.42e6;
// The simulator's station coordinates (exact, from the file headers).
constexpr double kBase[3] = {4157177.0658, 671230.4766, 4774767.0311};

const char* const kBaseObs = "rtk_sim_base_10h00.obs";
const char* const kRoverObs = "rtk_sim_rover_static_10h00.obs";
const char* const kNav = "rtk_sim_nav.23n";

// Epoch times of a RINEX 3 observation file, read from its epoch lines.
std::vector<GpsTime> EpochLines(const std::string& path)
{
    std::vector<GpsTime> out;
    for (const std::string& l : testsupport::ReadLines(path)) {
        // Epoch lines have fixed columns: '>' first, the year from column 2 and the seconds in
        // columns 19 to 29. A line shorter than 30 characters cannot hold them all.
        if (l.size() < 30 || l[0] != '>') continue;
        out.push_back(testsupport::DateAsGps(std::stoi(l.substr(2, 4)), std::stoi(l.substr(7, 2)),
                                             std::stoi(l.substr(10, 2)), std::stoi(l.substr(13, 2)),
                                             std::stoi(l.substr(16, 2)), std::stod(l.substr(19, 11))));
    }
    return out;
}

// A copy of a RINEX 3 observation file keeping the epochs keep() accepts.
template <typename Keep>
void ThinRinex(const std::string& from, const std::string& to, const std::string& intervalLine, Keep keep)
{
    std::ofstream out(to);
    // The decision made at an epoch line stays in force for the satellite lines below it, until
    // the next epoch line.
    bool header = true, keeping = true;
    for (const std::string& l : testsupport::ReadLines(from)) {
        if (header) {
            // Header labels start at column 60. The INTERVAL line is replaced only when a new one
            // is given; an empty string leaves the header as it was.
            out << (l.find("INTERVAL") == 60 && !intervalLine.empty() ? intervalLine : l) << '\n';
            // Tested after writing, so the END OF HEADER line itself is still copied as part of
            // the header.
            header = l.find("END OF HEADER") != 60;
            continue;
        }
        // keep() gets the seconds since the full hour, so 10:01:05 arrives as 65. The count starts
        // again at each hour, which limits the source files to a single hour.
        if (!l.empty() && l[0] == '>') keeping = keep(std::stod(l.substr(16, 2)) * 60 + std::stod(l.substr(19, 11)));
        if (keeping) out << l << '\n';
    }
}

// RINEX -> raw set by the conversion job, in a folder of its own; the B-file.
std::string ToRawSet(const std::string& obs, const std::string& nav)
{
    FormatConverterJob job;
    job.SetDirection(true);
    job.SetRawOutputs(true, true, false, false, true, true);
    const char* in[6] = {obs.c_str(), nav.c_str(), "", "", "", ""};
    // The job makes up the output names itself, so they have to be read back with ReadFileSetNames
    // after the set has been added.
    const char* out[6] = {kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                          kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    job.AddFileSet6(in, out);
    FileSetNames names;
    // These are EXPECT and not ASSERT because GoogleTest's fatal assertions return without a value
    // and cannot be used in a function that returns a string.
    EXPECT_TRUE(ReadFileSetNames(job, 0, &names));
    EXPECT_EQ(job.Run(), 1) << "status " << job.GetStatus();
    return names.out[0];
}

// The two RINEX excerpts and the navigation file in folders of their own,
// converted once for the whole suite.
struct PairData {
    // The folder lives as long as this object, and the paths below point into it.
    ScratchDir dir;
    std::string baseB, roverB, thinBaseB, gapBaseB;
    std::vector<GpsTime> baseTimes, roverTimes, thinTimes;

    // Gives each conversion its own folder with a copy of the navigation file, so that generated
    // names cannot collide between sets made from files of the same name.
    std::string Convert(const std::string& name, const std::string& obsPath)
    {
        const std::string folder = dir.File(name);
        std::filesystem::create_directory(folder);
        const std::string obs = folder + "/" + std::filesystem::path(obsPath).filename().string();
        // copy_file throws when the target exists, so an observation file that already lies in the
        // folder is not copied onto itself.
        if (obsPath != obs) std::filesystem::copy_file(obsPath, obs);
        const std::string nav = folder + "/" + kNav;
        std::filesystem::copy_file(testsupport::DataFile(kNav), nav);
        return ToRawSet(obs, nav);
    }

    PairData()
    {
        baseB = Convert("base", testsupport::DataFile(kBaseObs));
        roverB = Convert("rover", testsupport::DataFile(kRoverObs));
        const std::string thin = dir.File("thin.obs");
        // Keeps the seconds 0, 5, ... 120, which is 25 of the 121 epochs. The INTERVAL line is
        // changed with them, so the header states the new rate.
        ThinRinex(testsupport::DataFile(kBaseObs), thin,
                  "     5.000                                                  INTERVAL",
                  [](double s) { return std::fmod(s, 5.0) == 0.0; });
        thinBaseB = Convert("thin", thin);
        const std::string gap = dir.File("gap.obs");
        // Drops only 10:01:00. The header keeps its interval, so the rate still equals the
        // rover's. The exact comparison works because 60.0 has no rounding error.
        ThinRinex(testsupport::DataFile(kBaseObs), gap, "", [](double s) { return s != 60.0; });
        gapBaseB = Convert("gap", gap);
        baseTimes = EpochLines(testsupport::DataFile(kBaseObs));
        roverTimes = EpochLines(testsupport::DataFile(kRoverObs));
        thinTimes = EpochLines(thin);
    }
};

PairData& Pair()
{
    // Built at the first call and then shared by all tests; the language guarantees a single
    // initialisation even with several threads. Tests must treat the contents as read-only.
    static PairData data;
    return data;
}

// One delivered epoch of one receiver.
struct Delivered {
    // The time is the manager's currentTime when the epoch was fetched, not a value taken from the
    // epoch itself.
    GpsTime time;
    bool interpolated = false;
    std::unique_ptr<ObsEpoch> epoch;
};

struct Pass {
    std::vector<Delivered> base, rover;
};

// Every epoch of a pass; a cap guards against a synchroniser that never ends.
Pass Walk(ObsInputManager& m, bool forward, int cap = 1000)
{
    Pass p;
    // Starting again resets the walk, so one manager can be walked several times and in either
    // direction.
    forward ? m.StartForward() : m.StartBackward();
    int steps = 0;
    for (; m.epochAvailable && steps < cap; ++steps) {
        for (int r = 0; r < 2; ++r) {
            Delivered d;
            d.time = m.currentTime;
            // The manager interpolates the base alone, so the flag is recorded for receiver 0 and
            // stays false for the rover.
            d.interpolated = r == 0 && m.baseInterpolated;
            d.epoch = std::make_unique<ObsEpoch>();
            // A receiver without data at this epoch adds nothing, so the two lists may differ in
            // length; callers that index them side by side check the sizes first.
            if (m.GetReceiverEpoch(r, d.epoch.get(), 0)) (r == 0 ? p.base : p.rover).push_back(std::move(d));
        }
        forward ? m.NextEpochForward() : m.NextEpochBackward();
    }
    // Reaching the cap counts as a failure. The data have 121 epochs, far below it.
    EXPECT_LT(steps, cap);
    return p;
}

std::unique_ptr<ObsInputManager> PairManager(const std::string& base, const std::string& rover)
{
    // The order of the two calls below fixes the roles: the base gets index 0 and the rover index
    // 1, which Walk relies on. With a minimum of two receivers, an epoch counts only when both can
    // supply it.
    auto m = std::make_unique<ObsInputManager>(2);
    m->twoReceiverSync = true;
    m->SetMinReceiversPerEpoch(2);
    EXPECT_EQ(m->AddReceiverFile(base.c_str(), true), 0);
    EXPECT_EQ(m->AddReceiverFile(rover.c_str(), true), 1);
    return m;
}

std::vector<GpsTime> Common(const std::vector<GpsTime>& a, const std::vector<GpsTime>& b)
{
    // Keeps the order of the first list, so ascending input gives ascending output and front() and
    // back() are the ends of the span.
    std::vector<GpsTime> out;
    for (const GpsTime& t : a)
        if (std::find(b.begin(), b.end(), t) != b.end()) out.push_back(t);
    return out;
}

std::vector<GpsTime> Times(const std::vector<Delivered>& d)
{
    std::vector<GpsTime> out;
    for (const Delivered& x : d) out.push_back(x.time);
    return out;
}

// Geometric range from the station to a satellite given at transmission time
// in the earth-fixed frame of that time.
double GeometricRange(const double sat[3], const double station[3])
{
    // The range depends on the travel time and the travel time on the range, so it is iterated
    // from zero. In about 0.07 s the Earth turns by 5.1e-6 rad, which shifts a GPS satellite
    // 26,600 km from its centre by up to some 136 m. Rotating the position by that angle brings it
    // into the frame of the reception time; later passes change the result very little.
    double rho = 0.0;
    for (int it = 0; it < 5; ++it) {
        const double a = kOmegaEarth * rho / kC;
        const double x = std::cos(a) * sat[0] + std::sin(a) * sat[1];
        const double y = -std::sin(a) * sat[0] + std::cos(a) * sat[1];
        rho = std::sqrt((x - station[0]) * (x - station[0]) + (y - station[1]) * (y - station[1]) +
                        (sat[2] - station[2]) * (sat[2] - station[2]));
    }
    return rho;
}

TEST(ObsInputManagerSync, RealPairBothWays)
{
    PairData& data = Pair();
    const std::vector<GpsTime> common = Common(data.baseTimes, data.roverTimes);
    // Two minutes at 1 s with both ends included.
    ASSERT_EQ(common.size(), 121u);

    auto m = PairManager(data.baseB, data.roverB);
    // The backward pass goes first on a fresh manager, and the data span it finds is checked
    // before the forward pass can influence it.
    const Pass back = Walk(*m, false);
    EXPECT_EQ(m->dataStart, common.front());
    EXPECT_EQ(m->dataEnd, common.back());
    EXPECT_FALSE(m->baseRatesDiffer);
    const Pass fwd = Walk(*m, true);

    EXPECT_EQ(Times(fwd.rover), common);
    EXPECT_EQ(Times(fwd.base), common);
    std::vector<GpsTime> reversed = Times(back.rover);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reversed, common);
    // Must be fatal: the loops below index one list by the size of the other.
    ASSERT_EQ(back.base.size(), fwd.base.size());

    // Same observations both ways, loss-of-lock bits aside; every epoch has
    // the satellites of the file above the mask.
    const size_t n = fwd.base.size();
    int compared = 0;
    for (size_t k = 0; k < n; ++k) {
        for (int r = 0; r < 2; ++r) {
            const ObsEpoch& a = *(r == 0 ? fwd.base : fwd.rover)[k].epoch;
            // Epoch k of the forward pass is epoch n - 1 - k of the backward one, so k = 0 is
            // paired with index 120.
            const ObsEpoch& b = *(r == 0 ? back.base : back.rover)[n - 1 - k].epoch;
            ASSERT_EQ(a.satCount, b.satCount);
            for (int i = 0; i < a.satCount; ++i) {
                ASSERT_EQ(a.sats[i].satellite, b.sats[i].satellite);
                for (int j = 0; j < a.sats[i].obsCount; ++j) {
                    // Exact equality is meant here: both passes decode the same stored values,
                    // whatever the direction.
                    EXPECT_EQ(a.sats[i].obs[j].codeTime, b.sats[i].obs[j].codeTime);
                    EXPECT_EQ(a.sats[i].obs[j].phase, b.sats[i].obs[j].phase);
                    // The mask 0x3F drops the bits 0x80 and 0x40 and compares the remaining six.
                    EXPECT_EQ(a.sats[i].obs[j].flags & 0x3F, b.sats[i].obs[j].flags & 0x3F);
                    ++compared;
                }
            }
            EXPECT_FALSE(r == 0 && (fwd.base[k].interpolated || back.base[k].interpolated));
        }
    }
    // Guards against loops that compare nothing: it asks for more than 1936 values, an average of
    // eight per receiver and epoch.
    EXPECT_GT(compared, 121 * 2 * 8);

    // Code range + c * satellite clock - geometry, less the epoch mean: the
    // atmosphere's differences between satellites (metres).  A satellite
    // placed at reception time instead of transmission time is hundreds off.
    int checked = 0;
    double worst = 0.0;
    for (const Delivered& d : fwd.base) {
        std::vector<double> res;
        for (int i = 0; i < d.epoch->satCount; ++i) {
            const SatObs& so = d.epoch->sats[i];
            // An entry with satellite number 0 stands for no satellite and is skipped, here and in
            // the other tests.
            if (so.satellite == 0) continue;
            const ObsValue* v = so.FindPreferredObs(kGroupL1CA);
            ASSERT_NE(v, nullptr);
            // All terms are in metres: the travel time is scaled by c, codeCorrection is taken off
            // as it stands, and the satellite clock error is added back in.
            res.push_back(v->codeTime * kC - v->codeCorrection + kC * so.satClock -
                          GeometricRange(so.satPosition, kBase));
        }
        ASSERT_GE(res.size(), 6u);
        // The receiver clock error is the same for every satellite of an epoch, so taking off the
        // mean removes it without having to know it.
        double mean = 0.0;
        for (double x : res) mean += x / res.size();
        for (double x : res) worst = std::max(worst, std::fabs(x - mean));
        checked += static_cast<int>(res.size());
    }
    // 30 m leaves room for the atmosphere's differences but is well below the error of a wrongly
    // timed satellite position.
    EXPECT_LT(worst, 30.0);
    EXPECT_GT(worst, 0.5);  // the atmosphere is there
    EXPECT_GT(checked, 121 * 6);
}

// A next-epoch call against the reading direction turns the files round
// at the current epoch and delivers its neighbour with its own observations.
TEST(ObsInputManagerSync, DirectionSwitch)
{
    PairData& data = Pair();
    const std::vector<GpsTime> common = Common(data.baseTimes, data.roverTimes);
    // Keyed by second of week, which is unique because the data span only minutes. The map holds
    // pointers into the epochs of RtkSimBase(), which therefore have to outlive it.
    std::map<double, const ObsEpoch*> truth;
    for (const ObsEpoch& e : obstest::RtkSimBase()) truth[e.time.GetSecOfWeek()] = &e;
    auto m = PairManager(data.baseB, data.roverB);
    m->StartBackward();
    for (int k = 0; k < 5; ++k) m->NextEpochBackward();
    // The backward start stands on the last epoch, index 120; five steps lead to index 115, which
    // is size - 6.
    EXPECT_EQ(m->currentTime, common[common.size() - 6]);
    auto e = std::make_unique<ObsEpoch>();
    // Offsets from the last epoch: the present one, two steps forward, then two back. The sequence
    // of indices 115, 116, 117, 116, 115 covers a turn in each direction.
    const int expect[] = {-5, -4, -3, -4, -5};
    for (int k = 0; k < 5; ++k) {
        // The first round makes no move and checks the epoch reached before any turn.
        if (k > 0) k < 3 ? m->NextEpochForward() : m->NextEpochBackward();
        ASSERT_TRUE(m->epochAvailable);
        const GpsTime t = common[common.size() - 1 + expect[k]];
        EXPECT_EQ(m->currentTime, t) << k;
        ASSERT_TRUE(m->GetReceiverEpoch(0, e.get(), 0));
        EXPECT_EQ(e->time, t);
        const ObsEpoch& real = *truth.at(t.GetSecOfWeek());
        int kept = 0;
        for (int i = 0; i < e->satCount; ++i) {
            const SatObs& so = e->sats[i];
            if (so.satellite == 0) continue;
            const ObsValue* w = nullptr;
            for (int j = 0; j < real.satCount; ++j)
                if (real.sats[j].satellite == so.satellite) w = real.sats[j].FindObs("1C");
            ASSERT_NE(w, nullptr);
            // One millimetre separates the right epoch from its neighbours, since a satellite's
            // range commonly changes by metres to hundreds of metres in a second.
            EXPECT_NEAR(so.FindPreferredObs(kGroupL1CA)->codeTime * kC, w->codeTime * kC, 1e-3);
            ++kept;
        }
        // Without a minimum count, an epoch with every satellite missing would pass unnoticed.
        EXPECT_GE(kept, 6);
    }
}

TEST(ObsInputManagerSync, DecimationKeepsHalfMinutes)
{
    PairData& data = Pair();
    std::vector<GpsTime> expect;
    for (const GpsTime& t : Common(data.baseTimes, data.roverTimes)) {
        const double s = t.GetSecOfWeek();
        // Measures the distance to the nearest multiple of 30 s. For 31 s, floor(1.53) is 1 and
        // the distance 1 s, so it is dropped; 29.9995 s rounds up to 30 and is kept within the
        // millisecond allowed.
        if (std::fabs(s - 30.0 * std::floor(s / 30.0 + 0.5)) <= 0.001) expect.push_back(t);
    }
    // 10:00:00 to 10:02:00 in steps of 30 s, both ends included.
    ASSERT_EQ(expect.size(), 5u);
    auto m = PairManager(data.baseB, data.roverB);
    m->SetDecimationInterval(30.0);
    EXPECT_EQ(Times(Walk(*m, false).rover).size(), 5u);
    const Pass p = Walk(*m, true);
    EXPECT_EQ(Times(p.rover), expect);
    EXPECT_EQ(Times(p.base), expect);
}

// The base thinned to 5 s under the 1 s rover: continuous interpolation, the
// rover epochs with 8 base epochs on either side, phases within millimetres
// and codes within the noise of the withheld base values.
TEST(ObsInputManagerSync, ThinnedBaseIsInterpolated)
{
    PairData& data = Pair();
    const std::vector<GpsTime>& b = data.thinTimes;
    ASSERT_EQ(b.size(), 25u);
    std::vector<GpsTime> expect;
    // b[7] is the eighth base epoch at 35 s and b[17] the eighth from the end at 85 s. With the
    // rover at 1 s this leaves 51 epochs; nearer to the ends one side has too few base epochs.
    for (const GpsTime& t : data.roverTimes)
        if (t >= b[7] && t <= b[b.size() - 8]) expect.push_back(t);

    // The truth comes from the full 1 s base, which still has the epochs that thinning withheld
    // from the manager.
    std::map<double, const ObsEpoch*> truth;
    for (const ObsEpoch& e : obstest::RtkSimBase()) truth[e.time.GetSecOfWeek()] = &e;

    auto m = PairManager(data.thinBaseB, data.roverB);
    for (bool forward : {false, true}) {
        const Pass p = Walk(*m, forward);
        // The rates are 5 s and 1 s, which puts the manager in continuous interpolation; at equal
        // rates this flag stays false.
        EXPECT_TRUE(m->baseRatesDiffer);
        std::vector<GpsTime> got = Times(p.rover);
        if (!forward) std::reverse(got.begin(), got.end());
        EXPECT_EQ(got, expect) << forward;
        ASSERT_EQ(p.base.size(), p.rover.size());
        double worstPhase = 0.0, worstCode = 0.0;
        int compared = 0;
        for (const Delivered& d : p.base) {
            // This holds for rover epochs that fall on a base epoch too, such as the first at 35
            // s: with differing rates the base is interpolated throughout.
            EXPECT_TRUE(d.interpolated);
            const ObsEpoch& real = *truth.at(d.time.GetSecOfWeek());
            for (int i = 0; i < d.epoch->satCount; ++i) {
                const SatObs& so = d.epoch->sats[i];
                if (so.satellite == 0) continue;
                const ObsValue* v = so.FindPreferredObs(kGroupL1CA);
                const ObsValue* w = nullptr;
                for (int k = 0; k < real.satCount; ++k)
                    if (real.sats[k].satellite == so.satellite) w = real.sats[k].FindObs("1C");
                ASSERT_NE(v, nullptr);
                ASSERT_NE(w, nullptr);
                // Interpolated values must not carry over flags from the epochs they were formed
                // from.
                EXPECT_EQ(v->flags, 0);
                worstPhase = std::max(worstPhase, std::fabs(v->phase - w->phase) * kLambda1);
                worstCode = std::max(worstCode, std::fabs(v->codeTime - w->codeTime) * kC);
                ++compared;
            }
        }
        EXPECT_GE(compared, static_cast<int>(expect.size()) * 6);
        // 5 mm is about 0.026 of an L1 cycle, so a slip of even one cycle, 19 cm, would fail
        // clearly. Codes are noisier and are allowed 1 m.
        EXPECT_LT(worstPhase, 0.005) << forward;
        EXPECT_LT(worstCode, 1.0) << forward;
    }
}

// One base epoch missing at equal rates: that epoch alone is interpolated,
// and the base file goes on from where it was.
TEST(ObsInputManagerSync, MissingBaseEpochIsInterpolatedOnce)
{
    PairData& data = Pair();
    // The same instant that the gap file leaves out as second 60 of the hour.
    const GpsTime missing = testsupport::DateAsGps(2023, 1, 8, 10, 1, 0.0);
    std::map<double, const ObsEpoch*> truth;
    for (const ObsEpoch& e : obstest::RtkSimBase()) truth[e.time.GetSecOfWeek()] = &e;

    auto m = PairManager(data.gapBaseB, data.roverB);
    for (bool forward : {false, true}) {
        const Pass p = Walk(*m, forward);
        EXPECT_FALSE(m->baseRatesDiffer);
        // All 121 epochs must be there: the gap is filled and does not cost the rover its epoch.
        ASSERT_EQ(p.base.size(), 121u) << forward;
        for (const Delivered& d : p.base) {
            // Checked in both senses: the missing epoch has to be interpolated, and no other may
            // be, including those right after the gap.
            EXPECT_EQ(d.interpolated, d.time == missing) << d.time.GetSecOfWeek();
            const ObsEpoch& real = *truth.at(d.time.GetSecOfWeek());
            for (int i = 0; i < d.epoch->satCount; ++i) {
                const SatObs& so = d.epoch->sats[i];
                if (so.satellite == 0) continue;
                const ObsValue* w = nullptr;
                for (int k = 0; k < real.satCount; ++k)
                    if (real.sats[k].satellite == so.satellite) w = real.sats[k].FindObs("1C");
                ASSERT_NE(w, nullptr);
                const double dPhase = std::fabs(so.FindPreferredObs(kGroupL1CA)->phase - w->phase) * kLambda1;
                // Epochs read from the file must match to a thousandth of a millimetre; only the
                // interpolated one gets the 5 mm allowance.
                EXPECT_LT(dPhase, d.interpolated ? 0.005 : 1e-6) << d.time.GetSecOfWeek();
            }
        }
    }
}

// Ten minutes of a real station's day converted twice under two names give
// identical epochs; with gappy copies and a minimum of two receivers, the
// epochs that only one receiver has are skipped.
TEST(ObsInputManagerSync, RealDayCopiesAndGaps)
{
    ScratchDir dir;
    const std::string day = testsupport::DataFile("esbc1770_1000.20o");
    const std::vector<GpsTime> times = EpochLines(day);
    // Ten minutes at 30 s with both ends included.
    ASSERT_EQ(times.size(), 21u);
    auto convert = [&](const std::string& name, auto keep) {
        const std::string folder = dir.File(name);
        std::filesystem::create_directory(folder);
        const std::string obs = folder + "/" + name + "1770.20o";
        // Turns the seconds of the hour into an epoch index: 10:00:30 is 1 and 10:10:00 is 20.
        ThinRinex(day, obs, "", [&](double s) { return keep(static_cast<int>(s / 30.0)); });
        const std::string nav = folder + "/" + name + "1770.20n";
        std::filesystem::copy_file(testsupport::DataFile("esbc1770_gps.20n"), nav);
        return ToRawSet(obs, nav);
    };
    const std::string a = convert("esba", [](int) { return true; });
    const std::string b = convert("esbb", [](int) { return true; });
    // This copy has epochs 0 to 9 and the next one 5 to 14 and 18 to 20, so they overlap at 5 to 9
    // and neither has 15 to 17.
    const std::string c = convert("esbc", [](int k) { return k <= 9; });
    const std::string d = convert("esbd", [](int k) { return (k >= 5 && k <= 14) || k >= 18; });

    {
        ObsInputManager m(2);
        m.SetMinReceiversPerEpoch(2);
        ASSERT_EQ(m.AddReceiverFile(a.c_str(), true), 0);
        ASSERT_EQ(m.AddReceiverFile(b.c_str(), true), 1);
        auto ea = std::make_unique<ObsEpoch>(), eb = std::make_unique<ObsEpoch>();
        std::vector<GpsTime> got;
        int kept = 0;
        // The bound on the size stops a walk that never ends; the comparison with the expected
        // times then reports it.
        for (m.StartForward(); m.epochAvailable && got.size() < 100; m.NextEpochForward()) {
            got.push_back(m.currentTime);
            ASSERT_TRUE(m.GetReceiverEpoch(0, ea.get(), 0));
            ASSERT_TRUE(m.GetReceiverEpoch(1, eb.get(), 0));
            ASSERT_EQ(ea->satCount, eb->satCount);
            for (int i = 0; i < ea->satCount; ++i) {
                const SatObs &x = ea->sats[i], &y = eb->sats[i];
                ASSERT_EQ(x.satellite, y.satellite);
                if (x.satellite == 0) continue;
                ++kept;
                EXPECT_EQ(x.obsCount, y.obsCount);
                for (int j = 0; j < x.obsCount; ++j) {
                    // Both sets hold the same observations and ephemerides, so values, satellite
                    // positions and clocks must agree exactly, not just closely.
                    EXPECT_EQ(x.obs[j].codeTime, y.obs[j].codeTime);
                    EXPECT_EQ(x.obs[j].phase, y.obs[j].phase);
                }
                for (int j = 0; j < 3; ++j) EXPECT_EQ(x.satPosition[j], y.satPosition[j]);
                EXPECT_EQ(x.satClock, y.satClock);
            }
        }
        EXPECT_EQ(got, times);
        EXPECT_GT(kept, 21 * 6);
    }

    ObsInputManager m(2);
    m.SetMinReceiversPerEpoch(2);
    // The constructor was given 2, yet the third file must be accepted as well: that number does
    // not cap the receivers.
    for (const std::string* f : {&a, &c, &d}) ASSERT_GE(m.AddReceiverFile(f->c_str(), true), 0);
    std::vector<GpsTime> expect;
    for (int k = 0; k < 21; ++k) {
        // The full copy always counts as one. Epoch 3 gives 1 + 1 + 0 = 2 and is kept, epoch 16
        // gives 1 and is skipped. That leaves 0 to 14 and 18 to 20, 18 epochs in all.
        const int n = 1 + (k <= 9) + ((k >= 5 && k <= 14) || k >= 18);
        if (n >= 2) expect.push_back(times[k]);
    }
    std::vector<GpsTime> got;
    for (m.StartForward(); m.epochAvailable && got.size() < 100; m.NextEpochForward()) {
        got.push_back(m.currentTime);
        // Receiver 0 has every epoch, so it must take part in each one delivered.
        EXPECT_TRUE(m.slots[0].delivered);
    }
    EXPECT_EQ(got, expect);
}

// The session engine's counters over the base file, against the RINEX.
TEST(ObsInputManagerSync, SessionStatsCountTheRinex)
{
    int records = 0, noL1Phase = 0;
    // Satellites in the order in which they first appear in the file, because satList is compared
    // element by element and not as a set.
    std::vector<int> order;
    bool header = true;
    for (const std::string& l : testsupport::ReadLines(testsupport::DataFile(kBaseObs))) {
        if (header) {
            header = l.find("END OF HEADER") != 60;
            continue;
        }
        if (l.size() < 3 || l[0] != 'G') continue;
        ++records;
        const int sat = std::stoi(l.substr(1, 2));
        if (std::find(order.begin(), order.end(), sat) == order.end()) order.push_back(sat);
        // After the three-character satellite number and the 16 columns of the first observation,
        // the L1 phase fills columns 19 to 32. A blank field or a line that ends before column 33
        // counts as no phase.
        if (l.size() < 33 || l.substr(19, 14).find_first_not_of(' ') == std::string::npos) ++noL1Phase;
    }

    ObsInputManager m(2);
    m.keepFilesClosed = true;
    // Only the base file is open, so a minimum of two would never be met.
    m.SetMinReceiversPerEpoch(1);
    ASSERT_EQ(m.AddReceiverFile(Pair().baseB.c_str(), true), 0);
    int epochs = 0;
    for (m.StartForward(); m.epochAvailable && epochs < 1000; m.NextEpochForward()) {
        ASSERT_TRUE(m.slots[0].delivered && m.slots[0].readInSync);
        // The counters grow with these calls, so it is called exactly once per epoch and the
        // statistics are read after the walk.
        m.PrepareSessionEpoch(0);
        ++epochs;
    }
    EXPECT_EQ(epochs, 121);
    const SessionStats& st = m.slots[0].sessionStats;
    EXPECT_EQ(st.satObsTotal, records);
    EXPECT_EQ(st.noCode, 0);
    EXPECT_EQ(st.noEphemeris, 0);
    EXPECT_EQ(st.l1NoPhase, noL1Phase);
    EXPECT_EQ(st.l1Flag80 + st.l1Flag40, 0);
    // Fatal because satCount is used next as the length of satList.
    ASSERT_EQ(st.satCount, static_cast<int>(order.size()));
    EXPECT_EQ(std::vector<int>(st.satList, st.satList + st.satCount), order);
}

// Two interpolating managers at once, each on its own thread: each gives
// the epochs one manager gives alone.
TEST(ThreadsObsInputManager, TwoInterpolatingManagersAtOnce)
{
    // The conversions are finished here, before any thread starts; the threads then only read the
    // two paths.
    PairData& data = Pair();
    // Flattens both passes into a row of epoch times, each followed by that epoch's base phases,
    // so that one vector comparison covers order, times and values.
    auto run = [&data](std::vector<double>* out) {
        auto m = PairManager(data.thinBaseB, data.roverB);
        for (bool forward : {false, true}) {
            const Pass p = Walk(*m, forward);
            for (const Delivered& d : p.base) {
                out->push_back(d.time.GetSecOfWeek());
                for (int i = 0; i < d.epoch->satCount; ++i)
                    if (const ObsValue* v = d.epoch->sats[i].FindPreferredObs(kGroupL1CA)) out->push_back(v->phase);
            }
        }
    };
    static const std::vector<double> alone = [&run] {
        std::vector<double> out;
        run(&out);
        return out;
    }();
    // Two empty results would compare equal, so the reference has to hold a fair amount of data.
    ASSERT_GT(alone.size(), 100u);
    std::vector<double> first, second;
    // Each thread has its own manager and its own output vector, and the vectors are read only
    // after both joins.
    std::thread a(run, &first), b(run, &second);
    a.join();
    b.join();
    // Compared without tolerance: the arithmetic is the same, so any difference would mean that
    // the managers share working state.
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
}

} // namespace

}  // namespace input_obs_input_sync_tests
