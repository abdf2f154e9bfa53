// The VRS job end to end through nepvrs on an hour (the rover's fix: a quarter
// of an hour) of a simulated network at 1 s: four bases 35-60 km apart and a
// held-out receiver inside.  The virtual station written at the held-out
// receiver's antenna is checked against the observations the simulator makes
// there; one 300 m away serves as the base of the held-out receiver for neprtk
// and for rnx2rtkp (RINEX by nepconv).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/tav_file_set.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"
#include "support/local_frame.h"
#include "support/test_support.h"
#include "support/vrs_virtual_truth.h"

namespace tools_nepvrs_truth_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ErrorStats;
using testsupport::ScratchDir;
using testsupport::VirtualFigures;

const char* const kRnx2rtkp = "/usr/bin/rnx2rtkp";
constexpr std::uint8_t kChangeBit = 0x80;

std::string Metres(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// The network's raw sets in dir, receiver r as "B" + Name(r); the held-out
// receiver follows the bases.
std::string Name(int r) { return "NETWORK" + std::to_string(r) + ".182"; }

struct Network {
    testsupport::NetworkSpec spec;
    std::unique_ptr<sim::ReceiverSimulator> sim;
    int rover = 0;
    const double* Position(int r) const { return sim->Truth(r, 0).position; }
};

void WriteNetwork(const Network& net, const ScratchDir& dir)
{
    for (int r = 0; r <= net.rover; ++r) ASSERT_TRUE(net.sim->WriteRawSet(r, dir.Path(), Name(r))) << r;
}

// nepvrs over the bases for a virtual station at p; the csv lines it printed.
std::vector<std::string> RunNepvrs(const Network& net, const ScratchDir& dir, const double p[3],
                                   const std::string& bFile)
{
    std::vector<std::string> args = {NEP_NEPVRS_PATH, "--format", "csv", "--ini", NEP_REFERENCE_INI_DIR,
                                     "--work-dir", dir.Path(), "--vrs", Metres(p[0]), Metres(p[1]), Metres(p[2]), bFile};
    for (int r = 0; r < net.spec.stations; ++r) {
        const double* b = net.Position(r);
        args.insert(args.end(), {"--base", dir.File("B" + Name(r)), Metres(b[0]), Metres(b[1]), Metres(b[2])});
    }
    const std::string out = dir.File("nepvrs.out"), err = dir.File("nepvrs.err");
    EXPECT_EQ(testsupport::RunProgram(args, out, err), 0) << testsupport::ReadWhole(err);
    return testsupport::ReadLines(out);
}

// The job's order of the bases: nearest the virtual station first, ties by
// X, Y, Z; entry i is the simulator's receiver of record i.
std::vector<int> BaseOrder(const Network& net, const double p[3])
{
    std::vector<int> order(net.spec.stations);
    for (int r = 0; r < net.spec.stations; ++r) order[r] = r;
    const auto key = [&](int r) {
        const double* b = net.Position(r);
        return std::hypot(b[0] - p[0], b[1] - p[1], b[2] - p[2]);
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    return order;
}

struct VirtualRead {
    VirtualFigures figures;
    int changeEpochs = 0;          // epochs whose site differs from the one before (and the first)
    int changeEntriesUnflagged = 0;
    int otherEpochsFlagged = 0;    // later epochs with 0x80 on any entry (the job's warnings)
    int ungradedCarriers = 0;      // carriers with a grade other than 1 and 5
    int sitesOutOfRange = 0;
};

bool FlaggedEntries(const SatObs& s, bool* all)
{
    bool any = false;
    for (int j = 0; j < s.obsCount; ++j) {
        const bool set = (s.obs[j].flags & kChangeBit) != 0;
        any = any || set;
        *all = *all && set;
    }
    return any;
}

void CheckEpochFlags(const ObsEpoch& e, bool changed, VirtualRead* read)
{
    bool any = false;
    for (int r = 0; r < e.UsedSatellites(); ++r) {
        const SatObs& s = e.sats[r];
        if (s.satellite == 0) continue;
        bool all = true;
        any = FlaggedEntries(s, &all) || any;
        if (changed && !all) ++read->changeEntriesUnflagged;
        for (int j = 0; j < s.obsCount; ++j)
            if (s.obs[j].phase != 0.0 && s.obs[j].phaseStatus != 1 && s.obs[j].phaseStatus != 5)
                ++read->ungradedCarriers;
    }
    if (!changed && any) ++read->otherEpochsFlagged;
}

// The virtual B-file read back: each epoch against the simulator's
// observations at the rover, the master taken from the site id.
VirtualRead ReadVirtual(const Network& net, const std::string& bFile, const std::vector<int>& order)
{
    VirtualRead read;
    TavFileSet file;
    file.SetFileName(NEP_FILE_B, bFile.c_str());
    file.SetFileName(NEP_FILE_D, "");
    EXPECT_TRUE(file.Open()) << file.GetLastError();
    auto epoch = std::make_unique<ObsEpoch>();
    auto changes = std::make_unique<ObsHeader>();
    changes->Clear();
    file.Rewind(true);
    int site = -1, previous = -1;
    const GpsTime t0 = net.sim->Truth(0, 0).tag;
    for (; file.HasEpoch(); file.NextEpoch(true)) {
        file.ReadEpoch(epoch.get(), changes.get());
        if (changes->flags & ObsHeader::kMarker) site = std::atoi(std::string(changes->markerName, 4).c_str());
        const double k = (epoch->time - t0) / net.spec.interval;
        const int index = static_cast<int>(std::lround(k));
        EXPECT_NEAR(k, index, 1e-6);
        if (site < 0 || site >= net.spec.stations || index < 0 || index >= net.spec.epochs) {
            ++read.sitesOutOfRange;
            continue;
        }
        const bool changed = site != previous;
        read.changeEpochs += changed;
        read.figures.masterChanges += changed && previous >= 0;
        previous = site;
        ++read.figures.epochs;
        CheckEpochFlags(*epoch, changed, &read);
        testsupport::AddVirtualEpoch(*net.sim, net.rover, order[site], index, *epoch, read.figures);
    }
    return read;
}

class NepvrsTruth : public ::testing::Test {
protected:
    std::unique_ptr<AuxDataServer> models_ = std::make_unique<AuxDataServer>();
    ScratchDir dir_;

    Network Make(bool modelAtmosphere, int stations = 4, int epochs = 0)
    {
        Network net;
        net.spec = testsupport::HeldOutNetwork();
        net.spec.stations = stations;
        if (epochs > 0) net.spec.epochs = epochs;
        if (modelAtmosphere)
            testsupport::UseModelAtmosphere(net.spec, *models_);
        else
            testsupport::UseDifferentialIonosphere(net.spec, *models_);
        net.sim = testsupport::MakeNetwork(net.spec);
        net.rover = net.spec.stations;
        EXPECT_EQ(net.sim->Receiver(net.rover).name, "HOLD");
        return net;
    }

    // The virtual station at the rover's antenna, written and read back.
    VirtualRead AtTheRover(const Network& net, const char* name)
    {
        WriteNetwork(net, dir_);
        const double* p = net.Position(net.rover);
        const std::string bFile = dir_.File("BVIRT.182");
        const std::vector<std::string> lines = RunNepvrs(net, dir_, p, bFile);
        const VirtualRead read = ReadVirtual(net, bFile, BaseOrder(net, p));
        testsupport::PrintVirtualFigures(name, read.figures);
        const auto printed = std::count_if(lines.begin(), lines.end(),
                                           [](const std::string& l) { return !l.empty() && std::isdigit(l[0]); });
        std::printf("  %ld epochs printed, %d with a change of master, %d later epochs with flag 0x80\n",
                    static_cast<long>(printed), read.changeEpochs, read.otherEpochsFlagged);
        EXPECT_EQ(printed, read.figures.epochs);
        EXPECT_GT(read.figures.epochs, net.spec.epochs / 2);
        EXPECT_EQ(read.sitesOutOfRange, 0);
        EXPECT_GT(read.changeEpochs, 0);
        EXPECT_EQ(read.changeEntriesUnflagged, 0);
        EXPECT_EQ(read.ungradedCarriers, 0);
        EXPECT_GT(read.figures.stats[testsupport::kGrade5][testsupport::kVirtL1].count, 0);
        return read;
    }
};

} // namespace

// Over the very atmosphere the default options model, without noise or
// satellite clocks, the written virtual station is the receiver at its
// antenna to the millimetre between satellites on every code and carrier,
// as the core's own epochs are (the raw set stores codes and carriers as
// doubles, the smoothing term as a float: far below the bound).  Three,
// four and five bases.
class NepvrsTruthBases : public NepvrsTruth, public ::testing::WithParamInterface<int> {};

TEST_P(NepvrsTruthBases, ModelAtmosphereBetweenSatellites)
{
    constexpr double kBound = 0.001;
    const Network net = Make(true, GetParam());
    const VirtualRead read = AtTheRover(net, "nepvrs, model atmosphere");
    for (int o = 0; o < testsupport::kVirtObservables; ++o) {
        EXPECT_GT(read.figures.betweenSats[o].count, 0) << testsupport::kVirtualObservableName[o];
        EXPECT_LE(read.figures.betweenSats[o].worst, kBound) << testsupport::kVirtualObservableName[o];
    }
}

INSTANTIATE_TEST_SUITE_P(NepvrsTruth, NepvrsTruthBases, ::testing::Values(3, 4, 5));

namespace {

struct PosLine {
    double xyz[3];
    int quality;
};

// ECEF solutions of an rnx2rtkp .pos file (date time x y z Q ...).
std::vector<PosLine> ReadPos(const std::string& path)
{
    std::vector<PosLine> out;
    for (const std::string& l : testsupport::ReadLines(path)) {
        if (l.empty() || l[0] == '%') continue;
        std::istringstream in(l);
        std::string date, time;
        PosLine p{};
        if (in >> date >> time >> p.xyz[0] >> p.xyz[1] >> p.xyz[2] >> p.quality) out.push_back(p);
    }
    return out;
}

// The RINEX files nepconv writes for a raw set, in a folder of their own.
bool ToRinex(const std::string& bFile, const std::string& folder, std::string* obs, std::string* nav)
{
    fs::create_directories(folder);
    if (testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "tavrune", "--to", "rinex", "--out-dir", folder, bFile},
                                folder + "/conv.out", folder + "/conv.err") != 0) {
        ADD_FAILURE() << testsupport::ReadWhole(folder + "/conv.out") << testsupport::ReadWhole(folder + "/conv.err");
        return false;
    }
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string p = e.path().string();
        const std::string ext = e.path().extension().string();
        if (ext == ".obs" || ext.back() == 'o') *obs = p;
        if (ext == ".nav" || ext.back() == 'n') *nav = p;
    }
    return !obs->empty() && !nav->empty();
}

struct PeerFigures {
    int epochs = 0, fixed = 0;
    int firstFix = -1;                  // epochs before the first fixed one
    ErrorStats horizontal, vertical;    // fixed epochs
    double worst3d = 0.0;
};

// rnx2rtkp kinematic, GPS L1+L2, the base at its given position.
PeerFigures Rnx2rtkp(const std::string& roverB, const std::string& baseB, const double base[3],
                     const double truth[3], const std::string& folder)
{
    PeerFigures f;
    std::string roverObs, roverNav, baseObs, baseNav;
    EXPECT_TRUE(ToRinex(roverB, folder + "/rover", &roverObs, &roverNav));
    EXPECT_TRUE(ToRinex(baseB, folder + "/base", &baseObs, &baseNav));
    const std::string conf = folder + "/kin.conf", pos = folder + "/rover.pos";
    {
        std::ofstream c(conf);
        c.precision(12);
        c << "pos1-posmode=kinematic\npos1-frequency=l1+l2\npos1-soltype=forward\npos1-elmask=10\n"
             "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=1\npos2-armode=continuous\n"
             "out-solformat=xyz\nout-outhead=on\nant2-postype=xyz\n"
          << "ant2-pos1=" << base[0] << "\nant2-pos2=" << base[1] << "\nant2-pos3=" << base[2] << "\n";
    }
    EXPECT_EQ(testsupport::RunProgram({kRnx2rtkp, "-k", conf, "-o", pos, roverObs, baseObs, baseNav}), 0);
    const testsupport::LocalFrame frame = testsupport::FrameAt(truth);
    for (const PosLine& p : ReadPos(pos)) {
        ++f.epochs;
        if (p.quality != 1) continue;
        if (f.firstFix < 0) f.firstFix = f.epochs - 1;
        ++f.fixed;
        const double d[3] = {p.xyz[0] - truth[0], p.xyz[1] - truth[1], p.xyz[2] - truth[2]};
        const testsupport::Enu e = testsupport::Rotate(frame, d);
        f.horizontal.Add(e.Horizontal());
        f.vertical.Add(e.u);
        f.worst3d = std::max(f.worst3d, std::hypot(d[0], d[1], d[2]));
    }
    return f;
}

void PrintPeer(const char* program, const char* what, const PeerFigures& f)
{
    std::printf("  %s against %s: %d of %d epochs fixed, first fix after %d s; fixed: horizontal RMS %.1f mm, "
                "vertical RMS %.1f mm, worst 3-D %.1f mm\n",
                program, what, f.fixed, f.epochs, f.firstFix, f.horizontal.Rms() * 1e3, f.vertical.Rms() * 1e3,
                f.worst3d * 1e3);
}

struct NeprtkLine {
    int status = -1, fixed = 0;
    testsupport::Enu error;   // baseline less the true one
};

// neprtk with the base at its given position (static, its default, or
// kinematic): each solution line's baseline against the truth.
std::vector<NeprtkLine> Neprtk(const std::string& roverB, const std::string& baseB, const double base[3],
                               const double truth[3], const ScratchDir& dir, bool kinematic)
{
    const std::string o = dir.File("neprtk.out"), err = dir.File("neprtk.err");
    std::vector<std::string> args = {NEP_NEPRTK_PATH, "--format", "csv", "--ini", NEP_REFERENCE_INI_DIR,
                                     "--work-dir", dir.Path(), "--base-xyz", Metres(base[0]), Metres(base[1]),
                                     Metres(base[2]), baseB, roverB};
    if (kinematic) args.push_back("--kinematic");
    EXPECT_EQ(testsupport::RunProgram(args, o, err), 0) << testsupport::ReadWhole(err);
    const double want[3] = {truth[0] - base[0], truth[1] - base[1], truth[2] - base[2]};
    const testsupport::LocalFrame frame = testsupport::FrameAt(truth);
    std::vector<NeprtkLine> out;
    for (const std::string& line : testsupport::ReadLines(o)) {
        NeprtkLine l;
        int week = 0, epochs = 0;
        double tow = 0.0, d[3];
        if (std::sscanf(line.c_str(), "%d,%lf,%d,%d,%d,%lf,%lf,%lf", &week, &tow, &l.status, &l.fixed, &epochs,
                        &d[0], &d[1], &d[2]) != 8)
            continue;
        const double e[3] = {d[0] - want[0], d[1] - want[1], d[2] - want[2]};
        l.error = testsupport::Rotate(frame, e);
        out.push_back(l);
    }
    return out;
}

void PrintNeprtk(const char* what, const NeprtkLine& f)
{
    std::printf("  neprtk static against %s: status %d, horizontal %.1f mm, vertical %.1f mm\n", what, f.status,
                f.error.Horizontal() * 1e3, f.error.u * 1e3);
}

PeerFigures KinematicFigures(const std::vector<NeprtkLine>& lines)
{
    PeerFigures f;
    for (const NeprtkLine& l : lines) {
        ++f.epochs;
        if (l.fixed != 1) continue;
        if (f.firstFix < 0) f.firstFix = f.epochs - 1;
        ++f.fixed;
        f.horizontal.Add(l.error.Horizontal());
        f.vertical.Add(l.error.u);
        f.worst3d = std::max(f.worst3d, std::hypot(l.error.Horizontal(), l.error.u));
    }
    return f;
}

} // namespace

// The differential ionosphere, noise and broadcast satellite clocks (the
// setting of the core's own virtual-station figures): the written station
// at the rover's antenna is reported against it, and a station 300 m east
// of the rover serves as the rover's base.  Both programs must reach the
// truth within 1 cm horizontally and 2 cm vertically (rnx2rtkp: the RMS of
// its fixed epochs, none more than 5 cm off); against the nearest base, some
// 20 km away, they are reported.
TEST_F(NepvrsTruth, RoverFixesAgainstAVirtualStation)
{
    // A quarter of an hour: over the hour both programs fixed from the first
    // epoch on and kept it (rnx2rtkp lost 17 of 3600 epochs), with one master.
    const Network net = Make(false, 4, 900);
    const VirtualRead read = AtTheRover(net, "nepvrs, differential ionosphere");
    EXPECT_GT(read.figures.betweenSats[testsupport::kVirtL1].count, 0);

    const double* truth = net.Position(net.rover);
    const testsupport::LocalFrame frame = testsupport::FrameAt(truth);
    double vrs[3];
    for (int k = 0; k < 3; ++k) vrs[k] = truth[k] + 300.0 * frame.east[k];
    const std::string vrsB = dir_.File("BV300.182");
    RunNepvrs(net, dir_, vrs, vrsB);
    const std::string roverB = dir_.File("B" + Name(net.rover));

    const int nearest = BaseOrder(net, truth)[0];
    const double* nearPos = net.Position(nearest);
    const std::string nearB = dir_.File("B" + Name(nearest));
    const std::vector<NeprtkLine> virtLines = Neprtk(roverB, vrsB, vrs, truth, dir_, false);
    const std::vector<NeprtkLine> baseLines = Neprtk(roverB, nearB, nearPos, truth, dir_, false);
    ASSERT_EQ(virtLines.size(), 1u);
    ASSERT_EQ(baseLines.size(), 1u);
    const NeprtkLine& virt = virtLines[0];
    const NeprtkLine& base = baseLines[0];
    std::printf("rover against the virtual station 300 m east and against the nearest base (%.1f km):\n",
                std::hypot(nearPos[0] - truth[0], nearPos[1] - truth[1], nearPos[2] - truth[2]) * 1e-3);
    PrintNeprtk("the virtual station", virt);
    PrintNeprtk("the nearest base", base);
    PrintPeer("neprtk kinematic", "the virtual station", KinematicFigures(Neprtk(roverB, vrsB, vrs, truth, dir_, true)));
    PrintPeer("neprtk kinematic", "the nearest base", KinematicFigures(Neprtk(roverB, nearB, nearPos, truth, dir_, true)));
    EXPECT_LE(virt.status, 1);
    EXPECT_LE(virt.error.Horizontal(), 0.01);
    EXPECT_LE(std::fabs(virt.error.u), 0.02);

    if (!testsupport::HaveProgram(kRnx2rtkp)) GTEST_SKIP() << "rnx2rtkp is not installed: no outside check";
    const PeerFigures peer = Rnx2rtkp(roverB, vrsB, vrs, truth, dir_.File("peer-virtual"));
    const PeerFigures peerBase = Rnx2rtkp(roverB, nearB, nearPos, truth, dir_.File("peer-base"));
    PrintPeer("rnx2rtkp", "the virtual station", peer);
    PrintPeer("rnx2rtkp", "the nearest base", peerBase);
    ASSERT_GT(peer.fixed, 0);
    EXPECT_LE(peer.horizontal.Rms(), 0.01);
    EXPECT_LE(peer.vertical.Rms(), 0.02);
    EXPECT_LE(peer.worst3d, 0.05);
}

// Two real stations of the first of January 2021, Delft and a station 35 km
// away, converted from RINEX by nepconv (codes without smoothing terms, a
// day's broadcast file from a third station): the navigation file holds only
// three satellites in the hours the second station's excerpt covers, so no
// master with more than 5 satellites exists and the run must say so and leave
// no file of the virtual station (the ephemeris file it wrote goes too).
TEST(NepvrsRealStations, NoMasterIsReportedAndLeavesNoVirtualStation)
{
    ScratchDir dir;
    const char* const stations[2] = {"delf0010.21o", "zegv0010.21o"};
    const double positions[2][3] = {{3924687.7020, 301132.7660, 5001910.7750},
                                    {3908910.3663, 330932.7742, 5012262.5786}};
    for (const char* s : stations) {
        fs::copy_file(fs::path(NEP_TEST_DATA_DIR) / s, dir.File(s));
        fs::copy_file(fs::path(NEP_TEST_DATA_DIR) / "cbw10010.21n", dir.File(std::string(s, 8) + ".21n"));
        ASSERT_EQ(testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", dir.File(s)},
                                          dir.File("conv.out"), dir.File("conv.err")),
                  0)
            << testsupport::ReadWhole(dir.File("conv.out"));
    }
    const std::string bFile = dir.File("BVIRT021.001");
    std::vector<std::string> args = {NEP_NEPVRS_PATH, "--ini", NEP_REFERENCE_INI_DIR, "--work-dir", dir.Path(),
                                     "--vrs", "3916000", "316000", "5007000", bFile};
    const char* const bases[2] = {"Bdelf021.001", "Bzegv021.001"};
    for (int b = 0; b < 2; ++b)
        args.insert(args.end(), {"--base", dir.File(bases[b]), Metres(positions[b][0]), Metres(positions[b][1]),
                                 Metres(positions[b][2])});
    const std::string out = dir.File("out"), err = dir.File("err");
    EXPECT_EQ(testsupport::RunProgram(args, out, err), 1);
    EXPECT_NE(testsupport::ReadWhole(err).find("wrote no virtual epoch to '" + bFile + "'"), std::string::npos)
        << testsupport::ReadWhole(err);
    for (const auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().filename().string().find("VIRT"), std::string::npos) << e.path();
}

}  // namespace tools_nepvrs_truth_tests
