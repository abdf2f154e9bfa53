// The figures that set the PPP engine beside rnx2rtkp (tests/data/README.md,
// bench/README.md): writes the two exact-truth scenarios and the simulated
// receiver on the real products into DIR as RINEX, navigation, SP3 and clock
// files, runs the engine on them and on the station excerpt, and prints per
// run the time until the error stays within its bound and the error after
// t_c, for the engine's passes and for the rnx2rtkp solutions found in
// DIR/peer (CASE_p7_b.pos and the like).
//   nep_ppp_peer_figures DIR

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

#include "ppp/ppp_file_run.h"

namespace {

using namespace pppengine;
namespace fs = std::filesystem;

// One solution of a run, in the run's order of processing.
struct Fix {
    double tow = 0.0;
    double xyz[3] = {0, 0, 0};
    bool valid = false;
};

struct Case {
    std::string name;
    std::string folder;
    std::string obs;                            // RINEX observation file in folder
    std::function<const double*(double)> truth;  // position at a time of week, null when unknown
    double bound = 0.0;                         // m
    double tc = 0.0;                            // s of processing
};

// Time of processing until every later epoch is valid and within the bound,
// then RMS and largest 3-D error of the valid epochs more than tc into the
// processing.
void Report(const Case& c, const std::string& run, const std::vector<Fix>& fixes)
{
    if (fixes.empty()) return;
    const double start = fixes.front().tow;
    double settled = 0.0, sum = 0.0, worst = 0.0;
    int n = 0, valid = 0, unknown = 0;
    for (const Fix& f : fixes) {
        const double* truth = c.truth(f.tow);
        unknown += truth == nullptr;
        valid += f.valid;
        const double elapsed = std::fabs(f.tow - start);
        const bool counted = f.valid && truth != nullptr;
        const double e = counted ? Distance(f.xyz, truth) : 0.0;
        if (!counted || e > c.bound) settled = -1.0;
        else if (settled < 0.0) settled = elapsed;
        if (counted && elapsed > c.tc) {
            sum += e * e;
            worst = std::max(worst, e);
            ++n;
        }
    }
    std::printf("| %s | %s | %zu (%d valid%s) | %s | %.4f | %.4f |\n", c.name.c_str(), run.c_str(), fixes.size(), valid,
                unknown ? (", " + std::to_string(unknown) + " without truth").c_str() : "",
                settled < 0.0 ? "never"
                : settled == std::fabs(fixes.back().tow - start)
                    ? "last epoch only"
                    : (std::to_string(static_cast<int>(settled / 60.0 + 0.999)) + " min").c_str(),
                n ? std::sqrt(sum / n) : 0.0, worst);
}

std::vector<Fix> FromRecords(const std::vector<EpochSolutionPpp>& records)
{
    std::vector<Fix> fixes;
    for (const EpochSolutionPpp& r : records) {
        Fix f;
        f.tow = r.timeMs * 0.001;
        for (int i = 0; i < 3; ++i) f.xyz[i] = r.position[i];
        f.valid = r.valid != 0;
        fixes.push_back(f);
    }
    return fixes;
}

// rnx2rtkp's x/y/z output with time of week: week tow x y z Q ...
std::vector<Fix> FromPeer(const std::string& path)
{
    std::vector<Fix> fixes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '%') continue;
        std::istringstream s(line);
        int week = 0, q = 0;
        Fix f;
        if (s >> week >> f.tow >> f.xyz[0] >> f.xyz[1] >> f.xyz[2] >> q) {
            f.valid = true;
            fixes.push_back(f);
        }
    }
    return fixes;
}

void Compare(const Case& c, const FileRun& run, const std::string& peerStem)
{
    const fs::path conv = fs::path(c.folder) / "raw";
    fs::create_directories(conv);
    FileRun r = run;
    const std::string stem = c.obs.substr(0, c.obs.size() - 1);
    r.rover = ConvertToRawSet(c.folder + "/" + c.obs, c.folder + "/" + stem + "n", conv.string(), stem);
    ASSERT_FALSE(r.rover.empty()) << c.name;
    r.passes = 2;
    // The default options, then a troposphere scale free to reach the
    // scenarios' 10 % above the model.
    const struct {
        const char* label;
        Files ini;
    } variants[] = {{"engine", {}}, {"engine, tropo scale sigma 5", {{"supp.ini", "Troposphere scale factor sigma, unitless : 5\n"}}}};
    for (const auto& v : variants) {
        r.ini = v.ini;
        const FileRunOutcome out = RunOnFiles(r);
        Report(c, std::string(v.label) + ", pass 0 (backward)", FromRecords(out.passes[0]));
        Report(c, std::string(v.label) + ", pass 1 (forward)", FromRecords(out.passes[1]));
    }
    // b: backward, f: forward, c: combined (-c).
    for (const char* d : {"b", "f", "c"}) {
        const std::string peer =
            (fs::path(c.folder).parent_path() / "peer" / (fs::path(c.folder).filename().string() + "_" + peerStem + "_" + d + ".pos")).string();
        const std::string option = d[0] == 'f' ? "" : std::string(" -") + d;
        if (fs::exists(peer)) Report(c, std::string("rnx2rtkp ") + peerStem + option, FromPeer(peer));
    }
}

struct Scenario {
    std::unique_ptr<sim::ReceiverSimulator> simulator;
    std::map<long, std::array<double, 3>> truth;  // by ms of the week
    const double* At(double tow) const
    {
        const auto it = truth.find(std::lround(tow * 1000.0));
        return it == truth.end() ? nullptr : it->second.data();
    }
};

// GPS L1/L2 under the 2010-07-01 sky with code noise 0.3 m, phase 2 mm, a
// drifting clock, the troposphere 10 % above the model and the broadcast
// ionosphere of the ION file; written to folder as stem + "o"/"n" and as sim.sp3/sim.clk.
Scenario Write(const std::string& folder, const std::string& stem, GpsTime start, double interval, int epochs,
               bool moving, uint64_t seed)
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.start = start;
    s.interval = interval;
    s.epochs = epochs;
    s.oneRecordPerSatellite = true;
    s.tropoScale = 1.1;
    s.ionoScale = 1.0;
    // The engine's variant of the broadcast model (the cosine one differs
    // from it by decimetres).
    s.ionoExponential = true;
    s.seed = seed;
    // The navigation header's leap seconds as in 2010: without them the
    // conversion writes no ION file.
    s.leapSeconds = 15;
    EXPECT_TRUE(sim::ReadIonParameters(testsupport::DataFile("brdc1820.10n"), s.ionAlpha, s.ionBeta));
    sim::ReceiverConfig r;
    r.name = "PEER";
    const double* p = testsupport::kStation;
    for (int i = 0; i < 3; ++i) r.position[i] = p[i];
    r.clockOffset = -2e-4;
    r.clockDrift = 1e-8;
    r.noise = {0.3, 0.002, 0.0};
    if (moving) {
        // A circle of 300 m radius at 3 m/s in the station's horizontal plane.
        const double lat = std::atan2(p[2], std::hypot(p[0], p[1])), lon = std::atan2(p[1], p[0]);
        const double east[3] = {-std::sin(lon), std::cos(lon), 0.0};
        const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
        r.trajectory = [=](double t, double xyz[3]) {
            const double a = 3.0 * t / 300.0;
            for (int i = 0; i < 3; ++i) xyz[i] = p[i] + 300.0 * (std::cos(a) * east[i] + std::sin(a) * north[i]);
        };
    }
    Scenario out;
    out.simulator = std::make_unique<sim::ReceiverSimulator>(s, std::vector<sim::ReceiverConfig>{r});
    // A second run writes afresh rather than reading the first run's files.
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_TRUE(out.simulator->WriteRinex(0, folder + "/" + stem + "o", true, folder + "/" + stem + "n"));
    EXPECT_TRUE(out.simulator->WriteProducts(folder, "sim"));
    for (int e = 0; e < epochs; ++e) {
        const sim::EpochTruth& t = out.simulator->Truth(0, e);
        out.truth[std::lround(t.tag.GetSecOfWeek() * 1000.0)] = {t.position[0], t.position[1], t.position[2]};
    }
    return out;
}

// Writes the cases into dir and prints the table.
void PeerFigures(const std::string& dir)
{
    std::printf("| case | run | epochs | within bound after | RMS after t_c (m) | max after t_c (m) |\n");

    // Static, 4 h at 30 s from 01:00.
    const Scenario st = Write(dir + "/static", "stat1820.10", GpsTime(kWeek, 349200.0), 30.0, 481, false, 5);
    const Case staticCase{"static", dir + "/static", "stat1820.10o", [&](double t) { return st.At(t); }, 0.05, 3600.0};
    FileRun run;
    run.products = staticCase.folder;
    run.first = GpsTime(kWeek, 349200.0);
    Compare(staticCase, run, "p7");

    // Kinematic, 3 h at 5 s from 01:00.
    const Scenario kin = Write(dir + "/kinematic", "kine1820.10", GpsTime(kWeek, 349200.0), 5.0, 2161, true, 6);
    const Case kinCase{"kinematic", dir + "/kinematic", "kine1820.10o", [&](double t) { return kin.At(t); }, 0.10,
                       5400.0};
    run.products = kinCase.folder;
    run.staticOccupation = false;
    Compare(kinCase, run, "p6");

    // A: 00:05 to 00:50 at 30 s on the real IGS orbit and clock files.
    const Scenario a = Write(dir + "/real_a", "reaa1820.10", GpsTime(kWeek, kMidnight + 300.0), 30.0, 91, false, 7);
    for (const char* name : {"igs15904.sp3", "igs15904.clk"})
        fs::copy_file(testsupport::DataFile(name), dir + "/real_a/" + name, fs::copy_options::overwrite_existing);
    fs::remove(dir + "/real_a/sim.sp3");
    fs::remove(dir + "/real_a/sim.clk");
    const Case aCase{"A", dir + "/real_a", "reaa1820.10o", [&](double t) { return a.At(t); }, 10.0, 0.0};
    run.products = aCase.folder;
    run.staticOccupation = true;
    run.first = GpsTime(kWeek, kMidnight + 300.0);
    Compare(aCase, run, "p7");

    // B: the station excerpt on broadcast orbits against its header position.
    static const double esbc[3] = {3582105.2910, 532589.7313, 5232754.8054};
    fs::remove_all(dir + "/real_b");
    fs::create_directories(dir + "/real_b");
    fs::copy_file(testsupport::DataFile("esbc1770_1012.20o"), dir + "/real_b/esbc1770.20o",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(testsupport::DataFile("esbc1770_gps.20n"), dir + "/real_b/esbc1770.20n",
                  fs::copy_options::overwrite_existing);
    const Case bCase{"B", dir + "/real_b", "esbc1770.20o", [](double) { return esbc; }, 5.0, 600.0};
    run.products.clear();
    run.first = GpsTime(2111, 381600.0);
    Compare(bCase, run, "p7");
}

// The checks inside the runs (a file written, a conversion made) print their
// failures; any makes the exit status 1.
bool AnyCheckFailed()
{
    const ::testing::TestResult& r = ::testing::UnitTest::GetInstance()->ad_hoc_test_result();
    for (int i = 0; i < r.total_part_count(); ++i)
        if (r.GetTestPartResult(i).failed()) return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: nep_ppp_peer_figures DIR\n");
        return 2;
    }
    PeerFigures(argv[1]);
    return AnyCheckFailed() ? 1 : 0;
}
