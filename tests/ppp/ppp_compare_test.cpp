// The PPP smoothing pass: the epoch's state combined with the one the pass
// in the other direction kept, and compare.bin written and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ppp/ppp_engine_fixture.h"
#include "records/compare_record_ppp.h"

namespace {

using namespace pppengine;

constexpr double kStart = 349200.0;

struct Slot {
    EpochSolutionPpp current, other;
    CompareRecordPpp record;
};

std::vector<Slot> ReadCompareFile(const std::string& path, bool debug)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::size_t size = debug ? kCompareSlotPppSize : kCompareRecordPppSize;
    EXPECT_EQ(bytes.size() % size, 0u);
    std::vector<Slot> slots;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        Slot s;
        if (debug) {
            s.current = DecodeEpochSolutionPpp(&bytes[at]);
            s.other = DecodeEpochSolutionPpp(&bytes[at + kEpochSolutionPppSize]);
        }
        s.record = DecodeCompareRecordPpp(&bytes[at + size - kCompareRecordPppSize]);
        slots.push_back(s);
    }
    return slots;
}

TEST(PppSmoothingPass, EveryEpochGetsOneCombinedRecordInTimeOrder)
{
    const int kEpochs = 12;
    const SimulatedRover rover(kStart, kEpochs);
    for (const bool debug : {false, true}) {
        Engine e({{"nep.ini", std::string("Whole Number of Runs : 2\nSave Updated State : 1, 2\n") +
                                  "Smooth Solution by FP : 2\nAllow Debug Output : " + (debug ? "Y" : "N") + "\n"}});
        e->SetInputFile(1, rover.path.c_str());
        ASSERT_EQ(e.Process(), 1) << debug;
        const std::vector<Slot> slots = ReadCompareFile(e.work.File("compare.bin"), debug);
        ASSERT_EQ(static_cast<int>(slots.size()), kEpochs) << debug;
        ASSERT_EQ(e->CompareIndex().Count(), kEpochs);
        EXPECT_EQ(std::filesystem::exists(e.work.File("compare1.dat")), debug);
        int fused = 0;
        for (int i = 0; i < kEpochs; ++i) {
            const CompareRecordPpp& r = slots[static_cast<std::size_t>(i)].record;
            EXPECT_EQ(r.time, GpsTime(kWeek, kStart + 30.0 * i)) << i;
            EXPECT_EQ(e->CompareIndex().entries[static_cast<std::size_t>(i)].time, r.time);
            EXPECT_EQ(r.status, 6);
            if (r.fusedCount == 0 && r.statistic <= 0.0) continue;
            ++fused;
            if (!debug) continue;
            // Fusion adds information: the combined position variance is
            // no larger than either solution's.
            const Slot& s = slots[static_cast<std::size_t>(i)];
            ASSERT_TRUE(s.current.valid && s.other.valid) << i;
            const double trace = r.covariance[0] + r.covariance[3] + r.covariance[5];
            const double smaller = std::min(s.current.positionSigma, s.other.positionSigma);
            EXPECT_LE(trace, smaller * smaller * (1 + 1e-9)) << i;
            EXPECT_EQ(r.pdop, std::min(s.current.pdop, s.other.pdop));
        }
        EXPECT_GT(fused, kEpochs / 2) << debug;
    }
}

}  // namespace
