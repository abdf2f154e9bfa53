// The network job over a small simulated network written as raw sets.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formats/tav_file_set.h"
#include "foundation/clock.h"
#include "nep/nep.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"
#include "support/vrs_core_run.h"
#include "vrsjob/vrs_processor.h"

namespace vrsjob_vrs_processor_tests {

namespace fs = std::filesystem;

namespace {

// Collects the bare names into a sorted set, so two listings compare equal whatever order the
// directory is read in. Sizes and contents are not looked at: a file overwritten in place leaves
// the listing the same.
std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Three bases, 20 epochs at 30 s, written as raw sets with their ION files;
// the job reads its option files from ini (a copy of the reference set).
struct Network {
    // The raw sets and all outputs go to data, the option files to ini and the job's own folder is
    // work, so a listing of data shows only sets and outputs. Jobs get the paths of ini and work,
    // so a Network has to outlive the jobs made from it.
    testsupport::ScratchDir data, ini, work;
    std::unique_ptr<sim::ReceiverSimulator> sim;
    // Observation paths indexed by registration number: bases[r] is the set written for simulated
    // receiver r, and Job registers them in this order.
    std::vector<std::string> bases;

    // The argument becomes the value of one option in the copied vrs.ini; the reference file
    // itself stays unchanged.
    explicit Network(const char* modelResiduals = "N")
    {
        testsupport::NetworkSpec spec;
        spec.stations = 3;
        spec.epochs = 20;
        // Adds a receiver after the three bases. It has index 3, gets no raw set, and its true
        // position serves as the virtual station's.
        spec.heldOut = true;
        sim = testsupport::MakeNetwork(spec);
        for (int r = 0; r < 3; ++r) {
            // Eleven characters or more: the ION file lies where the reader looks.
            const std::string name = "NETWORK" + std::to_string(r) + ".182";
            // EXPECT and not ASSERT, because a fatal assertion returns from the enclosing function
            // and cannot be used in a constructor.
            EXPECT_TRUE(sim->WriteRawSet(r, data.Path(), name));
            // The set is written under the name without its type letter; the observation file has
            // a B in front, so receiver 0 gives BNETWORK0.182.
            bases.push_back(data.File("B" + name));
        }
        fs::copy_file(std::string(NEP_REFERENCE_INI_DIR) + "/flt.ini", ini.File("flt.ini"));
        std::ifstream in(std::string(NEP_REFERENCE_INI_DIR) + "/vrs.ini");
        std::ofstream out(ini.File("vrs.ini"));
        for (std::string line; std::getline(in, line);) {
            // rfind with position 0 tests for a prefix only. The last character of the line is cut
            // and replaced, so a line ending in N ends in Y when "Y" was passed. This needs a
            // one-character value at the very end of the line, with no blank after it.
            if (line.rfind("<modelPositionResiduals>", 0) == 0) line = line.substr(0, line.size() - 1) + modelResiduals;
            out << line << "\n";
        }
    }
    const double* Position(int r) const { return sim->Truth(r, 0).position; }

    std::unique_ptr<VrsNetworkJob> Job(const std::string& virtualPath, bool virtualStation = true) const
    {
        // Builds a job that is ready for Process: three bases with open time windows, then the
        // virtual station, then the parameter block. Tests of failures take this job and spoil one
        // setting afterwards.
        auto job = std::make_unique<VrsNetworkJob>(EngineFolders{ini.Path(), work.Path()});
        for (int r = 0; r < 3; ++r) {
            // AddBase returns the number of bases registered so far, hence r + 1, while
            // SetBasePosition takes the index counted from zero.
            EXPECT_EQ(job->AddBase(bases[r].c_str(), nullptr, nullptr), r + 1);
            const double* p = Position(r);
            job->SetBasePosition(r, p[0], p[1], p[2], 0.0, 0.0);
        }
        if (virtualStation) {
            EXPECT_EQ(job->AddVirtualStation(virtualPath.c_str(), nullptr, nullptr), 1);
            const double* v = sim->Truth(3, 0).position;  // the held-out receiver
            job->SetVirtualPosition(0, v[0], v[1], v[2]);
        }
        // The division rounds down, so the extra element makes the array at least
        // kParameterBlockSize bytes long. Only the first float is set and the rest are zero, which
        // is enough for the block not to count as empty; a block of zeros ends the run with code
        // 8.
        float block[VrsProcessor::kParameterBlockSize / sizeof(float) + 1] = {1.0f};
        job->SetParameterBlock(block);
        return job;
    }
};

TEST(VrsJobNames, EphemerisPathFollowsTheCompanionRule)
{
    // A leading B of the file name becomes E in the same case, with or without an extension.
    // Otherwise a b that starts the extension becomes e, as in site1230.b18. If neither place has
    // one, the first letter of the name is replaced, so site1230.18b gives eite1230.18b. Both
    // kinds of slash end the folder part.
    const struct {
        const char* obs;
        const char* eph;
    } cases[] = {
        {"dir/Bsite.182", "dir/Esite.182"}, {"Bsite.182", "Esite.182"},   {"dir/bsite.182", "dir/esite.182"},
        {"dir/site1230.b18", "dir/site1230.e18"}, {"dir/SITE1230.B18", "dir/SITE1230.E18"},
        {"dir/site1230.18b", "dir/eite1230.18b"},
        {"/Bsite.182", "/Esite.182"},       {"dir\\Bsite", "dir\\Esite"}, {"B", "E"},
    };
    for (const auto& c : cases) EXPECT_EQ(VrsEphemerisPath(c.obs), c.eph) << c.obs;
}

TEST(VrsJobSort, EqualDistancesOrderByXThenYThenZ)
{
    testsupport::ScratchDir work;
    VrsNetworkJob job(EngineFolders{std::string(NEP_REFERENCE_INI_DIR), work.Path()});
    // Coordinates and offsets are whole numbers that a double holds exactly, so the four distances
    // of 1000 m tie exactly and the sorted positions can be compared without a tolerance.
    const double v[3] = {4e6, 1e6, 4.8e6};
    const double offsets[][3] = {{1000, 0, 0}, {0, 1000, 0}, {0, 0, 1000}, {-1000, 0, 0}, {0, 0, 500}};
    for (const auto& o : offsets) {
        // The path names no real set; this test only sorts and never calls Process.
        job.AddBase("b", nullptr, nullptr);
        // The base just added is the last in the list, so its index is the size less one.
        job.SetBasePosition(static_cast<int>(job.Bases().size()) - 1, v[0] + o[0], v[1] + o[1], v[2] + o[2], 0, 0);
    }
    job.AddVirtualStation("Bvirt", nullptr, nullptr);
    job.SetVirtualPosition(0, v[0], v[1], v[2]);
    job.SortBases();
    // Nearest first; the four at 1000 m by X, then Y, then Z.
    const double expectOffsets[][3] = {{0, 0, 500}, {-1000, 0, 0}, {0, 0, 1000}, {0, 1000, 0}, {1000, 0, 0}};
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(job.Bases()[i].position[k], v[k] + expectOffsets[i][k]) << i;
}

// The order a host is given for base positions is the order the run sorts
// them into: nearest the virtual station first, equal distances by X, then
// Y, then Z, equal positions as given.
TEST(VrsJobSort, HostOrderOfBasePositions)
{
    const double v[3] = {4e6, 1e6, 4.8e6};
    const struct {
        const char* what;
        std::vector<std::array<double, 3>> offsets;
        // order[k] is the given index of the base that comes k-th. In the last case base 0 is
        // nearest at 500 m; the other three tie at 1000 m and follow by X offset -1000, 0, 1000,
        // which are bases 3, 2, 1.
        std::vector<int> order;
    } cases[] = {
        {"nearest first", {{3000, 0, 0}, {0, -1000, 0}, {0, 0, 2000}}, {1, 2, 0}},
        {"tie by X", {{1000, 0, 0}, {-1000, 0, 0}}, {1, 0}},
        {"tie by Y", {{0, 1000, 0}, {0, -1000, 0}}, {1, 0}},
        {"tie by Z", {{0, 0, 700}, {0, 0, -700}}, {1, 0}},
        {"X before Y", {{0, -1000, 0}, {-1000, 0, 0}}, {1, 0}},
        {"Y before Z", {{0, -1000, 0}, {0, 0, -1000}}, {0, 1}},
        {"same position keeps the given order", {{5, 5, 5}, {5, 5, 5}}, {0, 1}},
        {"one base", {{20000, 0, 0}}, {0}},
        {"nearest, then three ties", {{0, 0, 500}, {1000, 0, 0}, {0, 1000, 0}, {-1000, 0, 0}}, {0, 3, 2, 1}},
    };
    testsupport::ScratchDir work;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.offsets.size());
        std::vector<std::array<double, 3>> positions;
        // A new job for each case, since bases add up within a job and those of an earlier case
        // would join the sort.
        VrsNetworkJob job(EngineFolders{std::string(NEP_REFERENCE_INI_DIR), work.Path()});
        for (const auto& o : c.offsets) {
            positions.push_back({v[0] + o[0], v[1] + o[1], v[2] + o[2]});
            job.AddBase("b", nullptr, nullptr);
            job.SetBasePosition(static_cast<int>(positions.size()) - 1, v[0] + o[0], v[1] + o[1], v[2] + o[2], 0, 0);
        }
        // NepVrsBaseOrder takes rows of three doubles, so the positions are copied into one
        // contiguous block of that type.
        auto flat = std::make_unique<double[][3]>(positions.size());
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < 3; ++i) flat[k][i] = positions[k][i];
        // Filled with -1, which is no valid index, so an entry the function failed to write shows
        // up in the comparison.
        std::vector<int> order(positions.size(), -1);
        NepVrsBaseOrder(flat.get(), n, v, order.data());
        EXPECT_EQ(order, c.order);
        // The run's own sort lists the same positions in that order.
        job.AddVirtualStation("Bvirt", nullptr, nullptr);
        job.SetVirtualPosition(0, v[0], v[1], v[2]);
        job.SortBases();
        // Compares positions and not indices. For the case with two equal positions this cannot
        // tell the bases apart; there only the check of order above proves that the given order is
        // kept.
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < 3; ++i) EXPECT_EQ(job.Bases()[k].position[i], positions[c.order[k]][i]) << k;
    }
}

// WGS 84 geodetic to earth-centred (IS-GPS-200 ellipsoid), for points of
// known height.
std::array<double, 3> TestEcef(double latDeg, double lonDeg, double h)
{
    // e2 is the squared first eccentricity, derived from the flattening f.
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double lat = latDeg * M_PI / 180.0, lon = lonDeg * M_PI / 180.0;
    // n is the radius of curvature in the prime vertical. At latitude 0 it equals a, so latitude
    // 0, longitude 0 and height 100 give (6378237, 0, 0).
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - e2) + h) * std::sin(lat)};
}

TEST(VrsJobSort, DistanceAndHeightDifferenceToTheMaster)
{
    const struct {
        double vrs[3], master[3];  // latitude, longitude (degrees), height (m)
        // The expected difference carries no sign: 500 m against 480 m gives 0.02 km, and 50 m
        // against 1200 m gives 1.15 km. The row from -30 m to 12 m crosses zero height and gives
        // 0.042 km.
        double dheightKm;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 100}, 0.1},
        {{48.1, 11.5, 500}, {48.3, 11.2, 480}, 0.02},
        {{-33.9, 151.2, 50}, {-34.1, 151.0, 1200}, 1.15},
        {{89.5, 10, -30}, {89.6, 170, 12}, 0.042},
        {{52.0, -1.0, 75.25}, {52.0, -1.0, 75.25}, 0.0},
    };
    for (const auto& c : cases) {
        const auto v = TestEcef(c.vrs[0], c.vrs[1], c.vrs[2]);
        const auto m = TestEcef(c.master[0], c.master[1], c.master[2]);
        // The straight-line distance between the two points, not one along the ellipsoid; the
        // factor turns metres into kilometres.
        const double dist = std::sqrt((v[0] - m[0]) * (v[0] - m[0]) + (v[1] - m[1]) * (v[1] - m[1]) +
                                      (v[2] - m[2]) * (v[2] - m[2])) * 0.001;
        // Neither result can be negative, so a value left at -1 fails the checks.
        double distKm = -1, dheightKm = -1;
        NepVrsMasterOffsetKm(v.data(), m.data(), &distKm, &dheightKm);
        // 1e-9 km is a micrometre. The distance needs no geodetic conversion, so it is held to a
        // tighter limit than the height difference.
        EXPECT_NEAR(distKm, dist, 1e-9) << c.vrs[0];
        EXPECT_NEAR(dheightKm, c.dheightKm, 1e-7) << c.vrs[0];  // 0.1 mm
    }
}

// Rejected calls either return -1 or, for the setters without a result, are proved harmless by
// reading the station back afterwards.
TEST(VrsJobSetters, SecondVirtualStationAndNullArgumentsChangeNothing)
{
    testsupport::ScratchDir work;
    VrsNetworkJob job(EngineFolders{std::string(NEP_REFERENCE_INI_DIR), work.Path()});
    EXPECT_EQ(job.AddBase(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(job.AddVirtualStation("B1", nullptr, nullptr), 1);
    EXPECT_EQ(job.AddVirtualStation("B2", nullptr, nullptr), -1);
    // Index 1 does not exist, as the second station was refused. The position of station 0 must
    // stay at zero.
    job.SetVirtualPosition(1, 1, 2, 3);
    // With a null antenna the whole call is ignored, the name included, so antennaName stays empty
    // although "X" was passed.
    job.SetVirtualAntenna(0, nullptr, 5, "X");
    // Fatal, because the lines below read element 0.
    ASSERT_EQ(job.VirtualStations().size(), 1u);
    EXPECT_EQ(job.VirtualStations()[0].obsPath, "B1");
    EXPECT_EQ(job.VirtualStations()[0].antennaName, "");
    EXPECT_EQ(job.VirtualStations()[0].position[0], 0.0);
}

// Codes that end a run before or during its passes leave no file of the run.
TEST(VrsJobCodes, EveryFailureLeavesNoFileOfTheRun)
{
    enum Setup { NoVirtual, ZeroVirtual, Exists, ZeroBlock, NoBase, NoIon, BadFolder, BadMaster, Refused, BadOption };
    // Each row spoils one thing in an otherwise complete job, so the code can be put down to that
    // cause. A folder that does not exist gives 5 whether it is the virtual station's or the
    // master output's.
    const struct {
        Setup setup;
        int code;
    } cases[] = {{NoVirtual, 2}, {ZeroVirtual, 3}, {Exists, 4}, {ZeroBlock, 8}, {NoBase, 9},
                 {NoIon, 10},    {BadFolder, 5},   {BadMaster, 5}, {Refused, 1}, {BadOption, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Built anew for each row, because some rows delete or alter files of the network.
        Network net;
        std::string virt = net.data.File("BVIRT.182");
        if (c.setup == BadFolder) virt = net.data.File("none/BVIRT.182");
        // This file is there before the first listing, so the comparison at the end also proves
        // that the run did not delete an output it found.
        if (c.setup == Exists) std::ofstream(virt) << "x";
        if (c.setup == NoIon)
            for (const auto& e : fs::directory_iterator(net.data.Path()))
                if (e.path().filename().string().find("ION") != std::string::npos) fs::remove(e.path());
        // Has to come before the job is made: the option problem is read from the job below,
        // before Process is called. Appending leaves the copied options in place and adds one
        // value out of range.
        if (c.setup == BadOption) std::ofstream(net.ini.File("vrs.ini"), std::ios::app) << "<snr0> 0\n";
        auto job = net.Job(virt, c.setup != NoVirtual);
        // Checked in every row, so the nine others also prove that the copied option files raise
        // no complaint.
        EXPECT_EQ(std::string(job->GetOptionProblem()),
                  c.setup != BadOption ? std::string()
                                       : "the option file '" + net.ini.File("vrs.ini") +
                                             "': option '<snr0>' has the value '0', outside its range from 1 to 90");
        if (c.setup == ZeroVirtual) job->SetVirtualPosition(0, 0, 0, 0);
        if (c.setup == ZeroBlock) {
            const unsigned char zero[VrsProcessor::kParameterBlockSize] = {};
            job->SetParameterBlock(zero);
        }
        // A base is left out when either of the last two arguments is not zero. Base 1 gets (0, 2)
        // and the others (1, 0), so both arguments are tried and no base remains.
        if (c.setup == NoBase)
            for (int r = 0; r < 3; ++r) job->SetBasePosition(r, 4e6, 1e6, 4.8e6, r == 1 ? 0.0 : 1.0, r == 1 ? 2.0 : 0.0);
        // The virtual station's path stays good here, so the failure comes from the master output
        // alone.
        if (c.setup == BadMaster) {
            job->SetMasterOutputPath(net.data.File("none/BMAST.182").c_str());
            job->SetNetworkFilePath(net.data.File("net.msg").c_str());
        }
        // A notify callback that returns a value other than zero stops the run with code 1, the
        // same code that Abort gives.
        if (c.setup == Refused) job->SetNotifyWindow([](void*, int) { return 1; }, nullptr);
        // Taken after all files of the set-up are in place, so any difference is the work of
        // Process.
        const auto before = Listing(net.data.Path());
        EXPECT_EQ(job->Process(), c.code);
        EXPECT_EQ(Listing(net.data.Path()), before);
    }
}

TEST(VrsJobWindow, UnsetStartOpensTheWindowAndUnsetEndNeverReplacesASetOne)
{
    // A default-constructed time stands for an open end of the window.
    const GpsTime a(2000, 100.0), b(2000, 200.0), unset;
    const struct {
        GpsTime start, end, baseStart, baseEnd, wantStart, wantEnd;
    } cases[] = {
        {a, a, b, b, a, b},              // earlier start kept, later end taken
        {b, a, a, unset, a, a},          // earlier start taken; unset end keeps the set one
        {a, unset, unset, b, unset, b},  // unset start opens; set end replaces unset
    };
    // VrsWidenWindow changes s and e in place. In the first row the window 100 to 100 meets a base
    // with 200 to 200 and becomes 100 to 200. Week and second are compared one by one, which also
    // covers the unset time.
    for (const auto& c : cases) {
        GpsTime s = c.start, e = c.end;
        VrsProcStation base;
        base.start = c.baseStart;
        base.end = c.baseEnd;
        VrsWidenWindow(base, s, e);
        EXPECT_EQ(s.GetWeek(), c.wantStart.GetWeek());
        EXPECT_EQ(s.GetSecOfWeek(), c.wantStart.GetSecOfWeek());
        EXPECT_EQ(e.GetWeek(), c.wantEnd.GetWeek());
        EXPECT_EQ(e.GetSecOfWeek(), c.wantEnd.GetSecOfWeek());
    }
}

TEST(VrsJobRun, WritesTheVirtualSetAndReportsEachPercentOnce)
{
    Network net;
    const std::string virt = net.data.File("BVIRT.182");
    auto job = net.Job(virt);
    std::vector<int> sent;
    // The callback is a plain function pointer, so the lambda may capture nothing and reaches the
    // vector through the context pointer.
    job->SetNotifyWindow(
        [](void* context, int percent) {
            static_cast<std::vector<int>*>(context)->push_back(percent);
            return 0;
        },
        &sent);
    ASSERT_EQ(job->Process(), 0);
    EXPECT_TRUE(fs::exists(virt));
    EXPECT_TRUE(fs::exists(net.data.File("EVIRT.182")));
    // Fatal, because back and front of an empty vector are undefined.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 100);
    // The first report has to come in the first half of the run, so one single report of 100 at
    // the end would fail.
    EXPECT_LT(sent.front(), 50);
    // Strictly rising values prove both that the progress never falls back and that no percent is
    // sent twice.
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_LT(sent[i - 1], sent[i]);
    EXPECT_EQ(job->GetProgress(), 100);
}

// The virtual set names its receiver by the fixed clock; the network file
// holds per master epoch a 1017 for each of the three bases, the last
// without the multiple-message flag.
TEST(VrsJobRun, OutputsReadBack)
{
    Network net;
    const std::string virt = net.data.File("BVIRT.182"), nfile = net.data.File("net.msg");
    auto job = net.Job(virt);
    job->SetMasterOutputPath(net.data.File("BMAST.182").c_str());
    job->SetNetworkFilePath(nfile.c_str());
    // The seconds turn up in the receiver number below with a zero in front: 01577836801.
    FixClock(UtcDateTime{2020, 1, 1, 0, 0, 1});  // 1577836801 s after 1970
    // The result is kept and checked only after the clock is released. A fatal assertion between
    // the two would return early and leave the fixed clock to later tests.
    const int code = job->Process();
    ReleaseClock();
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(net.data.File("BMAST.182")));

    TavFileSet set;
    set.SetFileName(NEP_FILE_B, virt.c_str());
    ASSERT_TRUE(set.Open());
    EXPECT_STREQ(set.GetHeader()->receiverType, "TETHER_VBS");
    EXPECT_STREQ(set.GetHeader()->receiverNumber, "TAV_VBS01577836801");
    int epochs = 0;
    set.Rewind(true);
    for (; set.HasEpoch(); set.NextEpoch(true), ++epochs) {
        ObsEpoch e;
        set.ReadEpoch(&e, nullptr);
        EXPECT_GT(e.satCount, 0);
        // Each slot that counts as used must hold a satellite number; zero would mean a gap in the
        // list.
        for (int i = 0; i < e.UsedSatellites(); ++i) EXPECT_NE(e.sats[i].satellite, 0);
    }
    set.Close();
    EXPECT_GT(epochs, 0);

    NetworkMsgFile messages;
    ASSERT_TRUE(messages.Open(nfile.c_str()));
    int n1014 = 0, n1017 = 0;
    // Peeking leaves the record in place and the read below consumes it. Both branches must read,
    // or the loop would see the same record for ever.
    for (std::int16_t n = messages.PeekMsgNumber(); n > 0; n = messages.PeekMsgNumber()) {
        if (n == 1014) {
            NetMsg1014 m;
            ASSERT_TRUE(messages.ReadMsg1014(&m));
            EXPECT_EQ(m.auxCount, 3);
            EXPECT_GE(m.auxId, 1000);
            EXPECT_LE(m.auxId, 1002);
            ++n1014;
        } else {
            ASSERT_EQ(n, 1017);
            NetMsg1017 m;
            ASSERT_TRUE(messages.ReadMsg1017(&m));
            // The three bases come in a fixed cycle. The fifth 1017 has n1017 = 4 and so id 1001
            // with the flag set; the sixth has id 1002 and the flag clear.
            EXPECT_EQ(m.header.auxId, 1000 + n1017 % 3);
            EXPECT_EQ(m.header.multipleMessage, n1017 % 3 == 2 ? 0 : 1);
            ++n1017;
        }
    }
    EXPECT_GT(n1017, 0);
    // A remainder would mean that the file breaks off in the middle of an epoch's group.
    EXPECT_EQ(n1017 % 3, 0);
    EXPECT_LE(n1014, n1017);
}

// The same job object runs twice without being set up again, so a run refused with code 4 must
// leave the job's settings usable.
TEST(VrsJobRun, SecondRunAfterAnExistingOutputRunsNormally)
{
    Network net;
    const std::string virt = net.data.File("BVIRT.182");
    std::ofstream(virt) << "x";
    auto job = net.Job(virt);
    EXPECT_EQ(job->Process(), 4);
    // Without this the second run would end with code 4 again.
    fs::remove(virt);
    EXPECT_EQ(job->Process(), 0);
    EXPECT_TRUE(fs::exists(virt));
}

// The listing grows by exactly one name and that name is EVIRT.182, so the observation file cannot
// have been written.
TEST(VrsJobRun, ModelledPositionWritesOnlyTheEphemerisFile)
{
    Network net("Y");
    const std::string virt = net.data.File("BVIRT.182");
    auto job = net.Job(virt);
    const auto before = Listing(net.data.Path());
    EXPECT_EQ(job->Process(), 0);
    auto after = Listing(net.data.Path());
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(after.count("EVIRT.182"));
}

TEST(ThreadsVrsJob, AbortFromAnotherThreadDiscardsTheRun)
{
    Network net;
    const std::string virt = net.data.File("BVIRT.182");
    auto job = net.Job(virt);
    // Works as a handshake: the callback sets it to say that the run is under way and then waits
    // inside the run until the main thread clears it. This way the abort surely arrives before the
    // run can finish.
    std::atomic<bool> reported{false};
    job->SetNotifyWindow(
        [](void* context, int) {
            auto* flag = static_cast<std::atomic<bool>*>(context);
            flag->store(true);
            while (flag->load()) std::this_thread::yield();  // until the abort is in
            return 0;
        },
        &reported);
    const auto before = Listing(net.data.Path());
    int code = -1;
    // Ends the main thread's wait if the run returns without any report; the test then fails on
    // the code and does not hang.
    std::atomic<bool> done{false};
    std::thread run([&] {
        code = job->Process();
        done.store(true);
    });
    while (!reported.load() && !done.load()) std::this_thread::yield();
    // Abort must come before the flag is cleared, or the run could go on to its end first. The
    // flag is cleared only once, so the test counts on no further report after the abort.
    job->Abort();
    reported.store(false);
    // The join also makes the plain int code readable here, as the other thread wrote it before it
    // ended.
    run.join();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Listing(net.data.Path()), before);
}

} // namespace

namespace {

// A window after the data reads no epoch: the run completes without a
// virtual epoch (the host reports it) and with the ephemeris file only.
TEST(VrsJobRun, WindowOutsideTheDataWritesNoVirtualEpoch)
{
    Network net;
    const std::string virt = net.data.File("BVIRT.182");
    // Index 19 is the last of the 20 epochs, so the window opens a day after the data end.
    const GpsTime late = net.sim->Truth(0, 19).tag + 86400.0;
    // Set up by hand, because Network::Job gives its bases no start time.
    auto windowed = std::make_unique<VrsNetworkJob>(EngineFolders{net.ini.Path(), net.work.Path()});
    for (int r = 0; r < 3; ++r) {
        // Only the start is set; the null end leaves the window open on that side.
        windowed->AddBase(net.bases[r].c_str(), &late, nullptr);
        const double* p = net.Position(r);
        windowed->SetBasePosition(r, p[0], p[1], p[2], 0.0, 0.0);
    }
    windowed->AddVirtualStation(virt.c_str(), nullptr, nullptr);
    const double* v = net.sim->Truth(3, 0).position;
    windowed->SetVirtualPosition(0, v[0], v[1], v[2]);
    float block[20] = {1.0f};
    windowed->SetParameterBlock(block);
    const auto before = Listing(net.data.Path());
    EXPECT_EQ(windowed->Process(), 0);
    EXPECT_FALSE(fs::exists(virt));
    auto after = Listing(net.data.Path());
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(after.count("EVIRT.182"));  // the ephemeris file is written whatever the window
}

} // namespace

namespace {

// Every epoch of a virtual set, by time.
std::vector<ObsEpoch> ReadEpochs(const std::string& path)
{
    // A set that does not open gives an empty list and no error, so callers have to check that the
    // result is not empty.
    std::vector<ObsEpoch> epochs;
    TavFileSet set;
    set.SetFileName(NEP_FILE_B, path.c_str());
    if (!set.Open()) return epochs;
    set.Rewind(true);
    // Each epoch is appended first and then filled in place.
    for (; set.HasEpoch(); set.NextEpoch(true)) set.ReadEpoch(&epochs.emplace_back(), nullptr);
    set.Close();
    return epochs;
}

// A vertical offset of 0.1 m on both frequencies shortens code and carrier
// alike by 0.1 sin(elevation) m (no variations given); the same run without
// the antenna is the reference.
TEST(VrsJobRun, VirtualAntennaOffsetShortensCodeAndCarrierAlike)
{
    Network net;
    // Two names, because a run whose output already exists ends with code 4.
    const std::string plain = net.data.File("BPLAIN.182"), offset = net.data.File("BOFFS.182");
    {
        auto job = net.Job(plain);
        ASSERT_EQ(job->Process(), 0);
    }
    {
        auto job = net.Job(offset);
        // Value-initialised, so all other offsets and variations are zero and the 0.1 m is the
        // only difference between the two runs.
        StationAntennaInfo antenna{};
        antenna.offsetL1[2] = 0.1;
        antenna.offsetL2[2] = 0.1;
        job->SetVirtualAntenna(0, &antenna, 1, "TESTANT");
        ASSERT_EQ(job->Process(), 0);
    }
    const auto a = ReadEpochs(plain), b = ReadEpochs(offset);
    // Epochs are paired by index below, which needs lists of the same length.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    // lambda1 is about 0.1903 m; it turns the carrier phase from cycles into metres.
    const double c = 299792458.0, lambda1 = c / 1575.42e6;
    int compared = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        for (int i = 0; i < a[k].UsedSatellites(); ++i) {
            const SatObs& sa = a[k].sats[i];
            // Looked up by number, as the same slot need not hold the same satellite in both runs.
            // The cast is there because b is const; the epoch is only read.
            const SatObs* sb = const_cast<ObsEpoch&>(b[k]).FindSat(sa.satellite);
            ASSERT_NE(sb, nullptr);
            const ObsValue* ca = sa.FindPreferredObs(kGroupL1CA);
            const ObsValue* cb = sb->FindPreferredObs(kGroupL1CA);
            // Leaves out satellites without L1 C/A in both runs or without a carrier phase, and
            // numbers above 32, for which the GPS wavelength need not hold.
            if (ca == nullptr || cb == nullptr || ca->phase == 0.0 || sa.satellite > 32) continue;
            // At 30 degrees this is 0.05 m, at the zenith 0.1 m. Half a degree of rounding changes
            // it by at most about 0.9 mm, which fits the 2 mm tolerance.
            const double expect = 0.1 * std::sin(sa.elevation * 3.141592653589793 / 180.0);
            // Plain run minus offset run, so a shortened range comes out positive; codeTime is in
            // seconds.
            const double codeShort = (ca->codeTime - cb->codeTime) * c;
            const double carrierShort = (ca->phase - cb->phase) * lambda1;
            // Whole-degree elevations and the stored resolutions (1 mm code).
            EXPECT_NEAR(codeShort, expect, 2e-3) << sa.satellite;
            EXPECT_NEAR(carrierShort, codeShort, 2e-3) << sa.satellite;
            ++compared;
        }
    }
    // Guards against a pass in which every satellite was skipped.
    EXPECT_GT(compared, 0);
}

} // namespace

namespace {

// WGS 84 latitude, longitude (rad) and ellipsoidal height (m) of an ECEF
// position; the latitude by fixed-point iteration.
std::array<double, 3> Wgs84Geodetic(const double* p)
{
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double rho = std::hypot(p[0], p[1]);
    // This first value is already exact for a point on the ellipsoid; the loop corrects it for the
    // height.
    double lat = std::atan2(p[2], rho * (1.0 - e2));
    // A fixed number of rounds without a test for convergence. The height comes from a division by
    // cos(lat), so the function suits positions away from the poles.
    for (int k = 0; k < 30; ++k) {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        const double h = rho / std::cos(lat) - n;
        lat = std::atan2(p[2], rho * (1.0 - e2 * n / (n + h)));
    }
    // Computed again from the final latitude, as the n in the loop belongs to the round before.
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    return {lat, std::atan2(p[1], p[0]), rho / std::cos(lat) - n};
}

// Registration indices of the network's bases, nearest the virtual station
// first; equal distances by X, then Y, then Z.
std::vector<int> NearestFirst(const Network& net)
{
    const double* v = net.sim->Truth(3, 0).position;
    // The squared distance sorts like the distance itself, and arrays compare element by element,
    // so X, Y and Z decide only when the distances are equal.
    auto key = [&](int r) {
        const double* p = net.Position(r);
        return std::array<double, 4>{(p[0] - v[0]) * (p[0] - v[0]) + (p[1] - v[1]) * (p[1] - v[1]) +
                                         (p[2] - v[2]) * (p[2] - v[2]),
                                     p[0], p[1], p[2]};
    };
    std::vector<int> order{0, 1, 2};
    // std::sort does not keep the given order of equal keys, so the bases need distinct positions
    // for a definite result.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    return order;
}

std::vector<char> Bytes(const std::string& path)
{
    // Binary mode keeps the bytes unchanged on every platform. A file that cannot be opened gives
    // an empty vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A record position is a base's rank in the nearest-first order, not its registration index.
// geodetic has an entry for all bases, takingPart only for those not left out.
struct NetworkFileExpectation {
    std::vector<std::array<double, 3>> geodetic;  // per record position
    std::vector<int> takingPart;                  // record positions, in order
    std::vector<GpsTime> times;                   // epochs of the master set
    std::vector<GpsTime> simulated;               // the simulator's epoch tags
};

// One epoch's group: a 1014 for each base taking part, then a 1017 for each;
// adds the 1017s' satellite entries to entries.
void CheckEpoch(NetworkMsgFile& file, const NetworkFileExpectation& x, const GpsTime& t, int& entries)
{
    // Double storage: only the geodetic conversions differ, far below these.
    const double kRad = 1e-10, kMetre = 1e-4;
    const int count = static_cast<int>(x.geodetic.size());
    // Learnt from the first 1014 and then required in every other record of the epoch. It counts
    // among the bases taking part, while auxiliary ids count all bases: with position 1 left out,
    // takingPart is {0, 2}, and a master id of 1 means position 2 with auxiliary id 1002.
    int master = -1;
    for (int i : x.takingPart) {
        ASSERT_EQ(file.PeekMsgNumber(), 1014) << "aux " << i;
        NetMsg1014 m;
        ASSERT_TRUE(file.ReadMsg1014(&m));
        if (master == -1) master = m.masterId;
        // Fatal range checks, because master is used as an index into takingPart.
        ASSERT_GE(master, 0);
        ASSERT_LT(master, static_cast<int>(x.takingPart.size()));
        // Core records are given in list order to the bases taking part.
        const auto& gm = x.geodetic[x.takingPart[master]];
        EXPECT_EQ(m.msg, 1014);
        EXPECT_EQ(m.networkId, 0);
        EXPECT_EQ(m.subnetworkId, 0);
        EXPECT_EQ(m.masterId, master);
        EXPECT_EQ(m.auxId, 1000 + i);
        EXPECT_EQ(m.auxCount, count);
        // dX and dY hold differences of latitude and longitude in radians, dZ one of height in
        // metres. The 1e-10 rad allowed is about 0.6 mm on the ground.
        EXPECT_NEAR(m.dX, x.geodetic[i][0] - gm[0], kRad) << "aux " << i;
        EXPECT_NEAR(m.dY, x.geodetic[i][1] - gm[1], kRad) << "aux " << i;
        EXPECT_NEAR(m.dZ, x.geodetic[i][2] - gm[2], kMetre) << "aux " << i;
    }
    for (int i : x.takingPart) {
        ASSERT_EQ(file.PeekMsgNumber(), 1017) << "aux " << i;
        NetMsg1017 m;
        ASSERT_TRUE(file.ReadMsg1017(&m));
        const NetMsgHeader& h = m.header;
        EXPECT_EQ(h.msg, 1017);
        EXPECT_EQ(h.networkId, 0);
        EXPECT_EQ(h.subnetworkId, 0);
        EXPECT_EQ(h.masterId, master);
        EXPECT_EQ(h.auxId, 1000 + i);
        // The record stores the time as a float, so the expected value is rounded the same way
        // before the exact comparison.
        EXPECT_EQ(h.tow, static_cast<float>(t.GetSecOfWeek()));
        // The flag depends on the last position of all bases, not the last one taking part. The
        // test leaves out position 1 at most, so position 2 is there to close each group.
        EXPECT_EQ(h.multipleMessage, i == count - 1 ? 0 : 1);
        // Fatal, as the loop below reads that many elements of m.sats.
        ASSERT_LE(h.satCount, kNetMsgMaxSats);
        if (i == x.takingPart[master]) {
            EXPECT_EQ(h.satCount, 0);  // no difference to itself
        }
        entries += h.satCount;
        for (int k = 0; k < h.satCount; ++k) {
            const NetMsgSat& s = m.sats[k];
            EXPECT_GE(s.id, k == 0 ? 1 : m.sats[k - 1].id + 1);  // GPS, ascending
            EXPECT_LE(s.id, 32);
            EXPECT_TRUE(s.ambiguityStatus == 1 || s.ambiguityStatus == 3) << int(s.ambiguityStatus);
            EXPECT_EQ(s.nonSyncCount, 0);
            EXPECT_TRUE(std::isfinite(s.ionoDiff) && std::isfinite(s.geoDiff));
        }
    }
}

// Per master epoch, in order: a 1014 per base taking part with the geodetic
// offsets from the master (computed here from the positions given), then a
// 1017 per base; the auxiliary ids follow the nearest-first order, and a
// base left out leaves a gap.  Its record still counts in auxCount.
TEST(VrsJobNetworkFile, HoldsA1014AndA1017PerBaseTakingPartEachEpoch)
{
    // -1 matches no position, so in that round all three bases take part.
    for (const int leftOut : {-1, 1}) {  // record position left out
        SCOPED_TRACE(leftOut);
        Network net;
        const std::string virt = net.data.File("BVIRT.182"), nfile = net.data.File("net.msg");
        const std::string master = net.data.File("BMAST.182");
        auto job = net.Job(virt);
        // order[i] turns a record position into the registration index that the job's setters
        // expect.
        const std::vector<int> order = NearestFirst(net);
        NetworkFileExpectation x;
        for (int i = 0; i < 3; ++i) {
            const double* p = net.Position(order[i]);
            x.geodetic.push_back(Wgs84Geodetic(p));
            // Sets the same position again, now with a value that is not zero in the argument that
            // excludes a base.
            if (i == leftOut) job->SetBasePosition(order[i], p[0], p[1], p[2], 1.0, 0.0);
            else x.takingPart.push_back(i);
        }
        job->SetMasterOutputPath(master.c_str());
        job->SetNetworkFilePath(nfile.c_str());
        ASSERT_EQ(job->Process(), 0);
        // The master output gives the epochs to expect: the network file must hold exactly one
        // group for each of them, in the same order.
        for (const ObsEpoch& e : ReadEpochs(master)) x.times.push_back(e.time);
        ASSERT_FALSE(x.times.empty());

        NetworkMsgFile file;
        ASSERT_TRUE(file.Open(nfile.c_str()));
        int entries = 0;
        for (const GpsTime& t : x.times) {
            bool simulated = false;
            // The 20 is the epoch count set in Network. Each master epoch must carry the exact
            // time tag of a simulated one.
            for (int k = 0; k < 20; ++k) simulated = simulated || net.sim->Truth(0, k).tag == t;
            EXPECT_TRUE(simulated) << t.GetSecOfWeek();
            CheckEpoch(file, x, t, entries);
            // A fatal assertion in CheckEpoch leaves only that function. Going on would read the
            // file out of step and bury the first failure under others.
            if (testing::Test::HasFatalFailure()) break;
        }
        EXPECT_EQ(file.PeekMsgNumber(), 0);  // the end, nothing after the last epoch
        EXPECT_GT(entries, 0) << "no correction differences at all";
    }
}

// Every record read and written again by a second writer: the same bytes.
TEST(VrsJobNetworkFile, RewritingEveryRecordGivesTheSameBytes)
{
    Network net;
    const std::string virt = net.data.File("BVIRT.182"), nfile = net.data.File("net.msg");
    const std::string copy = net.data.File("copy.msg");
    auto job = net.Job(virt);
    job->SetMasterOutputPath(net.data.File("BMAST.182").c_str());
    job->SetNetworkFilePath(nfile.c_str());
    ASSERT_EQ(job->Process(), 0);

    NetworkMsgFile in, out;
    ASSERT_TRUE(in.Open(nfile.c_str()));
    ASSERT_TRUE(out.Create(copy.c_str()));
    int records = 0;
    // Reads each record into its structure and writes it from there, so a field that is lost or
    // altered on the way changes the copy.
    for (std::int16_t n = in.PeekMsgNumber(); n > 0; n = in.PeekMsgNumber(), ++records) {
        if (n == 1014) {
            NetMsg1014 m;
            ASSERT_TRUE(in.ReadMsg1014(&m));
            ASSERT_TRUE(out.WriteMsg1014(&m));
        } else {
            ASSERT_EQ(n, 1017);
            NetMsg1017 m;
            ASSERT_TRUE(in.ReadMsg1017(&m));
            ASSERT_TRUE(out.WriteMsg1017(&m));
        }
    }
    // The loop also ends on a negative number; only zero means that the end of the file was
    // reached.
    EXPECT_EQ(in.PeekMsgNumber(), 0);
    // Closed before the copy is read back, so that everything written is in the file.
    out.Close();
    EXPECT_GT(records, 0);
    const std::vector<char> original = Bytes(nfile), rewritten = Bytes(copy);
    EXPECT_GT(original.size(), 7u);
    // Compared inside EXPECT_TRUE, so that a failure prints the two sizes and not the contents of
    // both files.
    EXPECT_TRUE(original == rewritten) << original.size() << " vs " << rewritten.size() << " bytes";
}

} // namespace

}  // namespace vrsjob_vrs_processor_tests
