#include "vrs/vrs_state_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/vrs_log_scratch.h"
#include "support/vrs_state_helpers.h"
#include "vrs/vrs_core.h"

namespace vrs_vrs_state_holder_tests {

namespace {

using testsupport::VrsSats;

const GpsTime kT0(2100, 3600.0);

GpsTime At(double seconds) { return kT0 + seconds; }

// One epoch of the writer: take the writable slot, stamp it, publish it.
VrsState* PublishAt(VrsStateHolder& holder, double seconds)
{
    VrsState* state = holder.GetWritable();
    state->time = At(seconds);
    holder.Publish(state);
    return state;
}

// The seconds of the state acquired for t (and released), or NaN for none.
double AcquiredSeconds(VrsStateHolder& holder, double t)
{
    const VrsAcquiredState held(holder, At(t));
    return held ? held->time - kT0 : std::nan("");
}

TEST(VrsStateHolderRing, NothingBeforeThePublicationThenThatStateForEveryTime)
{
    auto ring = std::make_unique<VrsStateRing>();
    EXPECT_EQ(ring->Acquire(At(0.0)), nullptr);
    ring->Release(nullptr);
    ring->Publish(nullptr);
    ring->GetWritable()->time = At(5.0);  // written, not published
    EXPECT_EQ(ring->Acquire(At(5.0)), nullptr);

    const VrsState* published = PublishAt(*ring, 10.0);
    for (double t : {-1e6, 0.0, 9.5, 10.0, 10.5, 1e6}) {
        const VrsAcquiredState held(*ring, At(t));
        EXPECT_EQ(held.get(), published) << t;
    }
}

// States published for 10, 11, 12 and 13 s.  Taking the 13 s slot for
// writing put the 10 s slot out of reach (the slot after the writer's), so
// the oldest reachable state is 11 s; equal distances keep the more recent.
TEST(VrsStateHolderRing, AcquireTakesTheNearestReachableStateTiesKeepingTheMoreRecent)
{
    auto ring = std::make_unique<VrsStateRing>();
    for (double t : {10.0, 11.0, 12.0, 13.0}) PublishAt(*ring, t);
    const struct {
        double request;
        double expected;
    } cases[] = {
        {14.0, 13.0}, {13.0, 13.0}, {11.4, 11.0}, {11.6, 12.0}, {11.5, 12.0},
        {12.5, 13.0}, {12.6, 13.0}, {10.0, 11.0}, {-100.0, 11.0},
    };
    for (const auto& c : cases) EXPECT_EQ(AcquiredSeconds(*ring, c.request), c.expected) << c.request;
}

// After each publication only the current state and those before it that no
// writable slot has invalidated are offered: never the slot being written.
TEST(VrsStateHolderRing, TheSlotBeingWrittenIsNeverOffered)
{
    auto ring = std::make_unique<VrsStateRing>();
    for (int k = 0; k < 9; ++k) {
        PublishAt(*ring, k);
        VrsState* writing = ring->GetWritable();
        for (double t = -1.0; t <= k + 1.0; t += 0.25) {
            const VrsAcquiredState held(*ring, At(t));
            ASSERT_NE(held.get(), nullptr);
            EXPECT_NE(held.get(), writing) << k << " " << t;
            EXPECT_GE(held->time - kT0, k - 1.0) << k << " " << t;
        }
        writing->time = At(k + 0.5);  // never published: the next GetWritable takes the slot after the current
    }
}

TEST(VrsStateHolderRingDeathTest, AStateOfAnotherHolderIsAProgrammingError)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    auto ring = std::make_unique<VrsStateRing>();
    auto stranger = std::make_unique<VrsState>();
    EXPECT_DEATH(ring->Release(stranger.get()), "pos >= 0 && pos < VRS_STATE_NUM, file VrsCore, line 93");
    EXPECT_DEATH(ring->Publish(stranger.get()), "pos >= 0 && pos < VRS_STATE_NUM, file VrsCore, line 124");
}

TEST(VrsStateHolderSingle, EveryRequestGivesTheOneState)
{
    VrsStateSingle single;
    VrsState* state = single.GetWritable();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(single.Acquire(At(0.0)), state);  // before any publication too
    state->time = At(10.0);
    single.Publish(state);
    for (double t : {-1e9, 0.0, 10.0, 1e9}) {
        const VrsAcquiredState held(single, At(t));
        EXPECT_EQ(held.get(), state) << t;
    }
    EXPECT_EQ(single.GetWritable(), state);
}

// A holder that counts what it hands out and takes back.
class CountingHolder final : public VrsStateHolder {
public:
    void Release(const VrsState* s) override { released.push_back(s); }
    const VrsState* Acquire(const GpsTime&) override { return offer; }
    void Publish(VrsState*) override {}
    VrsState* GetWritable() override { return nullptr; }

    const VrsState* offer = nullptr;
    std::vector<const VrsState*> released;
};

TEST(VrsStateHolderGuard, ReleasesOnEveryWayOut)
{
    auto state = std::make_unique<VrsState>();
    CountingHolder holder;
    holder.offer = state.get();
    { const VrsAcquiredState held(holder, kT0); }
    try {
        const VrsAcquiredState held(holder, kT0);
        throw std::runtime_error("reader failed");
    } catch (const std::runtime_error&) {
    }
    auto early = [&]() -> bool {
        const VrsAcquiredState held(holder, kT0);
        if (held) return true;
        return false;
    };
    EXPECT_TRUE(early());
    holder.offer = nullptr;
    {
        const VrsAcquiredState held(holder, kT0);
        EXPECT_EQ(held.get(), nullptr);
    }
    const std::vector<const VrsState*> expected = {state.get(), state.get(), state.get(), nullptr};
    EXPECT_EQ(holder.released, expected);
}

// A reader on its own thread holds the 10 s state; three later publications
// bring the writer round to that slot, and GetWritable must not return
// before the reader lets go.
TEST(ThreadsVrsStateRing, GetWritableWaitsForTheReaderOfTheSlotItReuses)
{
    auto ring = std::make_unique<VrsStateRing>();
    PublishAt(*ring, 10.0);
    std::atomic<bool> holding{false};
    std::atomic<bool> releasing{false};
    const VrsState* readerState = nullptr;
    std::thread reader([&] {
        const VrsState* s = ring->Acquire(At(10.0));
        readerState = s;
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        releasing = true;
        ring->Release(s);
    });
    while (!holding) std::this_thread::yield();
    for (double t : {11.0, 12.0, 13.0}) PublishAt(*ring, t);
    VrsState* writable = ring->GetWritable();
    EXPECT_TRUE(releasing.load());
    reader.join();
    EXPECT_EQ(writable, readerState);
}

// Readers on two threads check that every state they get is whole (all its
// marks from one epoch) while the writer publishes epoch after epoch.
TEST(ThreadsVrsStateRing, ReadersOnlyEverSeeWholePublishedStates)
{
    constexpr int kEpochs = 200;
    auto ring = std::make_unique<VrsStateRing>();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    auto read = [&] {
        int k = 0;
        while (!done) {
            const VrsAcquiredState held(*ring, At(k++ % kEpochs));
            if (!held) continue;
            const int mark = held->satIod[0];
            for (int s = 0; s < kVrsSatCount; ++s)
                if (held->satIod[s] != mark) ++torn;
            if (held->time != At(mark)) ++torn;
            ++reads;
        }
    };
    std::thread a(read), b(read);
    for (int k = 0; k < kEpochs; ++k) {
        VrsState* state = ring->GetWritable();
        for (std::int32_t& mark : state->satIod) mark = k;
        state->time = At(k);
        ring->Publish(state);
    }
    while (reads < 2) std::this_thread::yield();  // the readers have had their turn
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

// ---------------------------------------------------------------------------
// The core's fill and correction masks.

constexpr int kBase = 2;

// One base block, filter block and base record with distinct values, sats
// 3, 5, 7, 9 and 40 in various sets; sat 5 is the one in every set.
class VrsFillStateMasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        VrsStateBaseBlock& block = state_->baseBlocks[kBase];
        block.ionoStateSet = VrsSats({3, 5, 7, 40});
        for (VrsSatSet& w : block.workingSets) w = VrsSats({3, 5, 40, 9});
        state_->orbitSet = VrsSats({5, 7, 9, 40});
        state_->filterBlocks[kBase].ambiguities.ambFixedL1 = VrsSats({5, 40, 9});
        state_->filterBlocks[kBase].ambiguities.ambFixedL2 = VrsSats({5, 9});
        block.ionoEstimate[5] = 1.0;
        block.tropoScale = 0.2;
        for (int s = 0; s < kVrsSatCount; ++s) {
            block.ionoBroadcast[s] = 10.0;
            block.ionoSbas[s] = 20.0;
            block.ionoMap[s] = 40.0;
            block.tropoModel[s] = 2.0;
            block.tropoMapping[s] = 1.5;
            block.sbasLongTerm[s] = 0.125;
            state_->orbitState[s] = 0.7;
            state_->orbitAxes[s][0] = 0.1;
            state_->orbitAxes[s][1] = 0.2;
            state_->orbitAxes[s][2] = 0.3;
            state_->orbitFourth[s] = 0.05;
            core_->bases[kBase].frameProj[static_cast<unsigned>(s)] = {0.5, -0.25, 0.8};
        }
    }
    std::unique_ptr<VrsCore> core_ = std::make_unique<VrsCore>();
    std::unique_ptr<VrsState> state_ = std::make_unique<VrsState>();
};

// Corrections of sat 5 (in every set) and sat 9 (without an ionosphere
// state), worked by hand from the values above: ionosphere 1 + model
// (Y 10, W 20, G 40, N none); troposphere 2 + 1.5 * 0.2 with kept states;
// orbit 0.7 with one state, 0.05 + 0.5*0.1 - 0.25*0.2 + 0.8*0.3 = 0.29 with
// four; less 0.125 with SBAS long-term.
TEST_F(VrsFillStateMasks, MasksAndCorrectionsOverTheModelFlags)
{
    const struct {
        char letter;
        bool kept, hasTropo, tropoModel, fourStates, sbasLong;
        VrsSatSet l1, l2;
        double iono5, iono9, tropo, orbit;
    } cases[] = {
        // Letter N with no troposphere model: only states and orbits count.
        {'N', false, false, false, false, true, VrsSats({5, 7, 40}), VrsSats({5}), 1.0, 0.0, 0.0, 0.575},
        {'N', false, false, true, false, false, VrsSats({5, 40}), VrsSats({5}), 1.0, 0.0, 2.0, 0.7},
        {'Y', false, false, false, false, false, VrsSats({5, 40}), VrsSats({5}), 11.0, 10.0, 0.0, 0.7},
        {'Y', false, false, true, true, true, VrsSats({5, 40}), VrsSats({5}), 11.0, 10.0, 2.0, 0.165},
        {'W', true, true, true, true, false, VrsSats({5, 40}), VrsSats({5}), 21.0, 20.0, 2.3, 0.29},
        // Kept troposphere states but none at this base: no corrections.
        {'G', true, false, true, false, false, VrsSats({}), VrsSats({}), 41.0, 40.0, 2.3, 0.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + (c.kept ? " kept" : "") + (c.hasTropo ? " has" : "") +
                     (c.tropoModel ? " model" : "") + (c.fourStates ? " four" : "") + (c.sbasLong ? " sbas" : ""));
        VrsStateBaseBlock& block = state_->baseBlocks[kBase];
        block.ionoLetter = c.letter;
        block.tropoStatesKept = c.kept;
        block.hasTropoState = c.hasTropo;
        block.tropoModelFlag = c.tropoModel;
        block.sbasLongTermFlag = c.sbasLong;
        state_->orbitFourStates = c.fourStates;
        core_->BuildStateMasks(*state_);
        const VrsStateCorrectionBlock& out = state_->correctionBlocks[kBase];
        EXPECT_EQ(out.l1Mask, c.l1);
        EXPECT_EQ(out.l2Mask, c.l2);
        EXPECT_NEAR(out.ionoCorrection[5], c.iono5, 1e-12);
        EXPECT_NEAR(out.ionoCorrection[9], c.iono9, 1e-12);
        for (int s : {5, 9, 63}) {
            EXPECT_NEAR(out.tropoCorrection[s], c.tropo, 1e-12) << s;
            EXPECT_NEAR(out.orbitCorrection[s], c.orbit, 1e-12) << s;
        }
    }
}

// Each block takes its own base record's projections: base 0 has none set,
// so its four-state orbit correction is the fourth state alone.
TEST_F(VrsFillStateMasks, EachBlockUsesItsOwnBaseRecordsProjections)
{
    state_->orbitFourStates = true;
    core_->BuildStateMasks(*state_);
    EXPECT_NEAR(state_->correctionBlocks[kBase].orbitCorrection[9], 0.29, 1e-12);
    EXPECT_NEAR(state_->correctionBlocks[0].orbitCorrection[9], 0.05, 1e-12);
    EXPECT_TRUE(state_->correctionBlocks[0].l1Mask.Empty());
}

// The single-layer slant factor written from its geometry: the ray's zenith
// angle z' at a shell 350 km over a sphere of 6378137 m has
// sin z' = R cos E / (R + H), and the slant delay is the vertical one over
// cos z'.
double SlantByHand(double elevation)
{
    const double zPrime = std::asin(6378137.0 / 6728137.0 * std::cos(elevation));
    return 1.0 / std::cos(zPrime);
}

TEST(VrsFillStateSlant, OnlyTecStatesBecomeSlantDelaysAtTheBasesElevations)
{
    EXPECT_NEAR(SlantByHand(std::acos(0.0)), 1.0, 1e-15);
    for (char onlyTec : {'Y', 'N'}) {
        SCOPED_TRACE(onlyTec);
        auto core = std::make_unique<VrsCore>();
        VrsOptions vrs = core->vrsOptions;
        vrs.estimateOnlyTec = onlyTec;
        core->SetOptions(vrs, core->fltOptions);
        const double elevations[] = {0.0, 0.2, 0.5236, 1.0, 1.5707963267948966};
        const int sats[] = {1, 4, 12, 35, 50};
        for (int i = 0; i < 5; ++i) {
            core->bases[1].elevation[static_cast<unsigned>(sats[i])] = elevations[i];
            ASSERT_TRUE(testsupport::VrsOpenIono(core->filt.space, 1, sats[i], 1.0, 2.0 + i));
        }
        auto state = std::make_unique<VrsState>();
        core->FillVrsState(state.get());
        for (int i = 0; i < 5; ++i) {
            const double factor = onlyTec == 'Y' ? SlantByHand(elevations[i]) : 1.0;
            EXPECT_NEAR(state->baseBlocks[1].ionoEstimate[sats[i]], (2.0 + i) * factor, 1e-12 * (2.0 + i) * factor)
                << sats[i];
        }
        // At the horizon the factor is about 3.14 (1/sqrt(1 - 0.94798^2)).
        if (onlyTec == 'Y') {
            EXPECT_NEAR(state->baseBlocks[1].ionoEstimate[1] / 2.0, 3.1414, 1e-3);
        }
    }
}

TEST(VrsFillStateNull, IsLoggedAndFillsNothing)
{
    testsupport::VrsLogScratch log;
    VrsSetFileLog(true);
    VrsSetEcho(true);
    auto core = std::make_unique<VrsCore>();
    core->FillVrsState(nullptr);
    bool seen = false;
    for (const auto& [text, stream] : log.console) seen = seen || text == "\nNo vrsState to fill...";
    EXPECT_TRUE(seen);
}

// Base copies, option copies, time, issues and the smoothers at the epoch,
// against values set by hand.  Carrier slots in cycles: metres times f / c
// (GPS 1575.42 and 1227.60 MHz; GLONASS 1602 + 0.5625 k MHz and 7/9 of it).
class VrsFillStateCopies : public ::testing::Test {
protected:
    static constexpr double kC = 299792458.0;
    static constexpr int kGps = 2;
    static constexpr int kGlo = 33;          // channel 5
    static constexpr int kGloNoChannel = 34;  // channel out of range

    void SetUp() override
    {
        VrsCore& core = *core_;
        VrsOptions vrs = core.vrsOptions;
        FltOptions flt = core.fltOptions;
        vrs.klobucharIonoEstimation = 'W';
        vrs.useWaasLongCorrections = 'Y';
        vrs.wetTropoCompensation = 'Y';
        vrs.computationalTropoModel = 'S';
        char* switches[] = {&vrs.displaceOnly,           &vrs.useOnlyFixedMeasInCorrections,
                            &vrs.useOnlyFixedForAllCorrections, &vrs.useOnlyActiveMeasInCorrections,
                            &vrs.useNotFixedCorrections, &vrs.setLocAndCSWarnings,
                            &vrs.useGrenmoorCorrections, &vrs.interpolateKlobucharIono,
                            &vrs.interpolateHopfieldTropo, &vrs.interpolateWaasLongCorrections};
        for (int i = 0; i < 10; ++i) *switches[i] = static_cast<char>('a' + i);
        vrs.vrsXIono = 11.0;
        vrs.vrsYIono = 12.0;
        vrs.vrsNoise = 0.02;
        flt.sigmaIono = 4.5;
        core.SetOptions(vrs, flt);
        core.currentTime = At(100.0);
        core.gloChannels[1] = 5;
        core.gloChannels[2] = 99;
        core.iodTable[kGps] = 77;

        VrsBase& base = core.bases[1];
        base.id = 4;
        base.hasEpoch = true;
        base.epoch.time = At(98.0);
        base.modelSet = VrsSats({kGps, kGlo});
        base.elevation[kGps] = 0.7;
        base.tropoDry[kGps] = 2.1;
        base.tropoWet[kGps] = 0.1;
        base.tropoMap[kGps] = 1.3;
        base.ionoKlob[kGps] = base.ionoKlob[kGlo] = 1.0;
        base.sbasIonoSet = VrsSats({kGps});
        base.sbasIono[kGps] = 1.5;
        base.sbasIono[kGlo] = 9.0;  // not obtained: the broadcast value stands
        base.ionexSet = VrsSats({kGlo});
        base.ionexIono[kGlo] = 1.25;
        base.sbasFastSet = VrsSats({kGps});
        base.sbasFast[kGps] = 0.3;
        base.sbasLongSet = VrsSats({kGps});
        base.sbasLong[kGps] = 0.4;
        core.baseXyz[1] = Xyz{1.0, 2.0, 3.0};
        core.baseLonLatDeg[1][0] = 10.5;
        core.baseLonLatDeg[1][1] = 47.25;

        // Value 2 m and rate 0.5 m/s two seconds before the epoch.
        for (int slot = 0; slot < kSmootherSlots; ++slot) {
            SlotSmoother& s = core.smoothers[1].slots[static_cast<unsigned>(slot)];
            s.time = At(98.0);
            for (int sv : {kGps, kGlo, kGloNoChannel}) {
                s.active.Insert(sv);
                SmootherEntry& e = s.entries[static_cast<unsigned>(sv)];
                e.x = {2.0, 0.5};
                e.P = {0.01, 0.001, 0.001, 0.0001};
                e.model.q = 0.0;
                s.initCount[static_cast<unsigned>(sv)] = 3;
                s.updateCount[static_cast<unsigned>(sv)] = 17;
            }
        }
        core.smoothers[1].slots[kSmootherCodeL2].time = GpsTime();  // never updated
    }
    std::unique_ptr<VrsCore> core_ = std::make_unique<VrsCore>();
    std::unique_ptr<VrsState> state_ = std::make_unique<VrsState>();
};

TEST_F(VrsFillStateCopies, BaseBlockTimeIssuesAndOptions)
{
    core_->FillVrsState(state_.get());
    const VrsState& st = *state_;
    EXPECT_EQ(st.time, At(100.0));
    EXPECT_EQ(st.satIod[kGps], 77);
    const VrsStateBaseBlock& b = st.baseBlocks[1];
    EXPECT_EQ(b.baseId, 4);
    EXPECT_EQ(b.epochTime, At(98.0));
    EXPECT_EQ(b.observedSet, VrsSats({kGps, kGlo}));
    for (const VrsSatSet& w : b.workingSets) EXPECT_EQ(w, VrsSats({kGps, kGlo}));
    EXPECT_EQ(b.basePosition.x, 1.0);
    EXPECT_EQ(b.basePosition.z, 3.0);
    EXPECT_EQ(b.longitudeDeg, 10.5);
    EXPECT_EQ(b.latitudeDeg, 47.25);
    EXPECT_EQ(b.elevation[kGps], 0.7);
    EXPECT_EQ(b.ionoLetter, 'W');
    EXPECT_TRUE(b.sbasLongTermFlag && b.tropoModelFlag && b.wetTropoFlag);
    EXPECT_NEAR(b.tropoModel[kGps], 2.2, 1e-15);
    EXPECT_EQ(b.tropoMapping[kGps], 1.3);
    EXPECT_EQ(b.ionoBroadcast[kGps], 1.0);
    EXPECT_EQ(b.ionoSbas[kGps], 1.5);
    EXPECT_EQ(b.ionoSbas[kGlo], 1.0);
    EXPECT_EQ(b.ionoMap[kGps], 1.0);
    EXPECT_EQ(b.ionoMap[kGlo], 1.25);
    EXPECT_EQ(b.sbasFast[kGps], 0.3);
    EXPECT_EQ(b.sbasLongTerm[kGps], 0.4);
    EXPECT_EQ(b.sbasFastSet, VrsSats({kGps}));
    EXPECT_EQ(b.sbasLongTermSet, VrsSats({kGps}));
    EXPECT_EQ(b.sbasGridSet, VrsSats({kGps}));
    EXPECT_EQ(b.ionexSet, VrsSats({kGlo}));
    EXPECT_EQ(st.baseBlocks[0].baseId, -1);
    EXPECT_FALSE(st.baseBlocks[0].epochTime.IsValid());

    const VrsStateOptions& o = st.options;
    EXPECT_EQ(o.klobucharIonoEstimation, 'W');
    EXPECT_TRUE(o.sbasLongTermFlag && o.tropoModelFlag && o.wetTropoFlag);
    EXPECT_EQ(o.computationalTropoModel, 'S');
    EXPECT_EQ(std::string(o.correctionSwitches, 10), "abcdefghij");
    EXPECT_EQ(o.vrsXIono, 11.0);
    EXPECT_EQ(o.vrsYIono, 12.0);
    EXPECT_EQ(o.vrsNoise, 0.02);
    EXPECT_EQ(o.filterSigmaIono, 4.5);
    EXPECT_EQ(o.sigmaIono, 4.5);
}

TEST_F(VrsFillStateCopies, SmoothersArePredictedToTheEpochCarriersInCycles)
{
    core_->FillVrsState(state_.get());
    const VrsStateFilterBlock& fb = state_->filterBlocks[1];
    // Two seconds on: 2 + 2 * 0.5 m; variance 0.01 + 2*2*0.001 + 4*0.0001.
    const double metres = 3.0, variance = 0.0144;
    const double fGlo1 = 1602e6 + 5 * 0.5625e6;
    const struct {
        int slot;
        double perMetreGps, perMetreGlo;
    } slots[] = {
        {kVrsStateCodeL1, 1.0, 1.0},
        {kVrsStateCarrL1, 1575.42e6 / kC, fGlo1 / kC},
        {kVrsStateCarrL2, 1227.60e6 / kC, 7.0 / 9.0 * fGlo1 / kC},
    };
    for (const auto& c : slots) {
        SCOPED_TRACE(c.slot);
        const VrsSmoothedSlot& out = fb.smoothed[c.slot];
        const bool carrier = c.slot != kVrsStateCodeL1;
        EXPECT_EQ(out.time, At(100.0));
        EXPECT_EQ(out.set, carrier ? VrsSats({kGps, kGlo}) : VrsSats({kGps, kGlo, kGloNoChannel}));
        EXPECT_NEAR(out.value[kGps], metres * c.perMetreGps, 1e-9);
        EXPECT_NEAR(out.value[kGlo], metres * c.perMetreGlo, 1e-9);
        EXPECT_NEAR(out.rate[kGlo], 0.5 * c.perMetreGlo, 1e-9);
        EXPECT_NEAR(out.variance[kGps], variance * c.perMetreGps * c.perMetreGps, 1e-9);
        EXPECT_EQ(out.initCount[kGps], 3);
        EXPECT_EQ(out.updateCount[kGlo], 17);
        EXPECT_EQ(out.value[kGloNoChannel], carrier ? 0.0 : metres);
    }
    EXPECT_FALSE(fb.smoothed[kVrsStateCodeL2].time.IsValid());
    EXPECT_TRUE(fb.smoothed[kVrsStateCodeL2].set.Empty());
}

// The masks are built from what the fill wrote: with the filter's
// ionosphere state of sat 2 at base 1 and orbit states off, no satellite has
// network corrections; the corrections themselves are still written.
TEST_F(VrsFillStateCopies, MasksComeLastFromTheFilledState)
{
    ASSERT_TRUE(testsupport::VrsOpenIono(core_->filt.space, 1, kGps, 1.0, 0.25));
    core_->FillVrsState(state_.get());
    const VrsStateCorrectionBlock& out = state_->correctionBlocks[1];
    EXPECT_TRUE(out.l1Mask.Empty());
    // 0.25 state + 1.5 SBAS grid; 2.2 troposphere; no orbit state, less 0.4 SBAS long-term.
    EXPECT_NEAR(out.ionoCorrection[kGps], 1.75, 1e-12);
    EXPECT_NEAR(out.tropoCorrection[kGps], 2.2, 1e-12);
    EXPECT_NEAR(out.orbitCorrection[kGps], -0.4, 1e-12);
}

TEST_F(VrsFillStateCopies, PeekGivesThePublishedState)
{
    VrsState* writable = core_->stateHolder->GetWritable();
    core_->FillVrsState(writable);
    core_->stateHolder->Publish(writable);
    EXPECT_EQ(core_->PeekCurrentState(), writable);
    core_->stateHolder = std::make_unique<VrsStateRing>();
    EXPECT_EQ(core_->PeekCurrentState(), nullptr);
    core_->stateHolder.reset();
    EXPECT_EQ(core_->PeekCurrentState(), nullptr);
}

} // namespace

}  // namespace vrs_vrs_state_holder_tests
