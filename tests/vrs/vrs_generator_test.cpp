#include "vrs/vrs_generator.h"

#include <gtest/gtest.h>

#include <vector>

#include "vrs/vrs_base.h"
#include "vrs/vrs_state_space.h"

namespace {

const GpsTime kT(2100, 345600.0);
const Xyz kVrs{4000000.0, 1000000.0, 4800000.0};

// A base with current data at kT: `above` satellites higher than 10 degrees,
// `low` at exactly 10, `distance` metres from kVrs along x.
VrsBase CurrentBase(int id, int above, double distance, int low = 0)
{
    VrsBase b;
    b.id = id;
    b.position = kVrs + Xyz{distance, 0.0, 0.0};
    b.hasEpoch = b.processed = b.processedBefore = true;
    b.previousTime = kT;
    b.epoch.time = kT;
    for (int i = 0; i < above + low; ++i) {
        SatObs* so = b.epoch.AddSat(i);
        so->elevation = i < above ? 11 : 10;
    }
    return b;
}

TEST(VrsGeneratorMaster, ScoreRefusesBasesWithoutCurrentData)
{
    struct Case {
        const char* what;
        void (*spoil)(VrsBase&);
    };
    const Case cases[] = {
        {"free record", [](VrsBase& b) { b.id = -1; }},
        {"no position", [](VrsBase& b) { b.position = Xyz{}; }},
        {"not processed", [](VrsBase& b) { b.processed = false; }},
        {"not processed before", [](VrsBase& b) { b.processedBefore = false; }},
        {"no epoch", [](VrsBase& b) { b.hasEpoch = false; }},
        {"processed at another time", [](VrsBase& b) { b.previousTime = kT + 1.0; }},
        {"epoch at another time", [](VrsBase& b) { b.epoch.time = kT - 1.0; }},
    };
    for (const Case& c : cases) {
        VrsBase b = CurrentBase(3, 12, 0.0);
        ASSERT_DOUBLE_EQ(VrsGenerator::MasterScore(kT, kVrs, b), 12.0) << c.what;
        c.spoil(b);
        EXPECT_EQ(VrsGenerator::MasterScore(kT, kVrs, b), kVrsNoMasterScore) << c.what;
    }
}

TEST(VrsGeneratorMaster, ScoreCountsSatellitesAboveTenDegreesLessDistance)
{
    // Five satellites are too few, whatever lies at exactly 10 degrees.
    EXPECT_EQ(VrsGenerator::MasterScore(kT, kVrs, CurrentBase(0, 5, 0.0, 4)), kVrsNoMasterScore);
    EXPECT_DOUBLE_EQ(VrsGenerator::MasterScore(kT, kVrs, CurrentBase(0, 6, 0.0)), 6.0);
    EXPECT_NEAR(VrsGenerator::MasterScore(kT, kVrs, CurrentBase(0, 6, 1234.5, 3)), 6.0 - 0.12345, 1e-12);
    // A channel without a satellite index does not count.
    VrsBase b = CurrentBase(0, 6, 0.0);
    b.epoch.sats[0].satellite = kVrsNoSatIndex;
    EXPECT_EQ(VrsGenerator::MasterScore(kT, kVrs, b), kVrsNoMasterScore);
}

struct SelectCase {
    const char* what;
    int master;          // before the selection
    int above[3];        // satellites of bases 0-2 (0: a free record)
    double distance[3];  // m
    int expected;
    bool changed;
};

TEST(VrsGeneratorMaster, SelectionKeepsTheMasterWithinTwoPoints)
{
    const SelectCase cases[] = {
        {"first selection, tie to the lower index", -1, {0, 8, 8}, {0, 0, 0}, 1, true},
        {"nothing current keeps no master", -1, {0, 5, 0}, {0, 0, 0}, -1, false},
        {"10 holds against 12", 0, {10, 0, 12}, {0, 0, 0}, 0, false},
        {"10 loses against 12.01", 0, {10, 0, 13}, {0, 0, 9900.0}, 2, true},
        {"a master gone stale is replaced", 0, {0, 0, 6}, {0, 0, 0}, 2, true},
        {"a current master beaten by exactly 2 stays", 1, {0, 7, 9}, {0, 0, 0}, 1, false},
        {"best is the master itself", 1, {9, 12, 0}, {0, 0, 0}, 1, false},
    };
    for (const SelectCase& c : cases) {
        std::vector<VrsBase> bases(kVrsMaxBases);
        for (int i = 0; i < 3; ++i)
            if (c.above[i] > 0) bases[i] = CurrentBase(i, c.above[i], c.distance[i]);
        VrsGenerator gen;
        gen.master = c.master;
        gen.masterChanged = false;
        gen.SelectMaster(kT, kVrs, bases.data());
        EXPECT_EQ(gen.master, c.expected) << c.what;
        EXPECT_EQ(gen.masterChanged, c.changed) << c.what;
    }
}

} // namespace
