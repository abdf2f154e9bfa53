/*
 * Checks the record that holds one epoch's VRS state, first at compile time and then in two
 * run-time tests. Static assertions pin the length of the per-satellite tables, so a table of
 * another size stops the build. One test walks a freshly created record and expects empty sets,
 * invalid times and zero tables. The other builds a small state space by hand and lets it fill the
 * record's ambiguity blocks. Its structure, integers and shift must be set before the fill,
 * because the expected values are sums of them.
 */
#include "vrs/vrs_state.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>

#include "support/vrs_log_scratch.h"
#include "vrs/vrs_state_space.h"

namespace vrs_vrs_state_record_tests {

namespace {

// Every per-satellite table must have one entry per satellite index: a short
// table would be read past by any loop over 0-63.
template <class T>
constexpr bool kSatTable = std::extent_v<T> == kVrsSatCount;
// extent_v is 0 for a type that is not an array, so a table changed to a pointer or a std::array
// fails here too. decltype reads the member's type without an object.
static_assert(kSatTable<decltype(VrsState::orbitState)> && kSatTable<decltype(VrsState::orbitAxes)> &&
              kSatTable<decltype(VrsState::orbitFourth)> && kSatTable<decltype(VrsState::satTermL1)> &&
              kSatTable<decltype(VrsState::satTermL2)> && kSatTable<decltype(VrsState::satEventCountL1)> &&
              kSatTable<decltype(VrsState::satEventCountL2)> && kSatTable<decltype(VrsState::satIod)>);
static_assert(kSatTable<decltype(VrsStateBaseBlock::elevation)> &&
              kSatTable<decltype(VrsStateBaseBlock::ionoEstimate)> &&
              kSatTable<decltype(VrsStateBaseBlock::ionoEstimate2)> &&
              kSatTable<decltype(VrsStateBaseBlock::tropoModel)> &&
              kSatTable<decltype(VrsStateBaseBlock::tropoMapping)> &&
              kSatTable<decltype(VrsStateBaseBlock::ionoBroadcast)> &&
              kSatTable<decltype(VrsStateBaseBlock::ionoSbas)> && kSatTable<decltype(VrsStateBaseBlock::ionoMap)> &&
              kSatTable<decltype(VrsStateBaseBlock::sbasFast)> &&
              kSatTable<decltype(VrsStateBaseBlock::sbasLongTerm)>);
static_assert(kSatTable<decltype(VrsStateFilterBlock::alg2OffsetL1)> &&
              kSatTable<decltype(VrsStateFilterBlock::alg2OffsetL2)> &&
              kSatTable<decltype(VrsStateFilterBlock::smootherFlagsL1)> &&
              kSatTable<decltype(VrsStateFilterBlock::smootherFlagsL2)> &&
              kSatTable<decltype(VrsStateFilterBlock::baseEventCountL1)> &&
              kSatTable<decltype(VrsStateFilterBlock::baseEventCountL2)> &&
              kSatTable<decltype(VrsSmoothedSlot::value)> && kSatTable<decltype(VrsSmoothedSlot::rate)> &&
              kSatTable<decltype(VrsSmoothedSlot::variance)> && kSatTable<decltype(VrsSmoothedSlot::initCount)> &&
              kSatTable<decltype(VrsSmoothedSlot::updateCount)>);
static_assert(kSatTable<decltype(VrsStateCorrectionBlock::ionoCorrection)> &&
              kSatTable<decltype(VrsStateCorrectionBlock::tropoCorrection)> &&
              kSatTable<decltype(VrsStateCorrectionBlock::orbitCorrection)>);

template <class T, int N>
bool AllZero(const T (&table)[N])
{
    for (const T& v : table)
        if (v != T{}) return false;
    return true;
}

VrsSatSet Sats(std::initializer_list<int> ids)
{
    VrsSatSet set;
    for (int id : ids) set.Insert(id);
    return set;
}

TEST(VrsStateRecord, NeverFilledStateHasNoBaseInUse)
{
    // make_unique value-initialises the record, so in types without a constructor of their own the
    // members lacking an initialiser are zeroed as well. The zero checks below hold for a record
    // created this way.
    const auto state = std::make_unique<VrsState>();
    EXPECT_FALSE(state->time.IsValid());
    EXPECT_TRUE(state->orbitSet.Empty());
    EXPECT_FALSE(state->orbitFourStates);
    EXPECT_TRUE(state->satTermSetL1.Empty() && state->satTermSetL2.Empty());
    EXPECT_TRUE(AllZero(state->satTermL1) && AllZero(state->orbitState) && AllZero(state->satIod));
    EXPECT_EQ(state->options.klobucharIonoEstimation, 0);
    EXPECT_TRUE(AllZero(state->options.correctionSwitches));
    EXPECT_EQ(state->options.vrsNoise, 0.0);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        SCOPED_TRACE("base " + std::to_string(b));
        const VrsStateBaseBlock& base = state->baseBlocks[b];
        // The empty value is -1 here and not 0, so clearing a block to zero bytes would not bring
        // back the never-filled state.
        EXPECT_EQ(base.baseId, -1);
        EXPECT_FALSE(base.epochTime.IsValid());
        EXPECT_TRUE(base.observedSet.Empty() && base.ionoStateSet.Empty());
        EXPECT_FALSE(base.tropoStatesKept || base.hasTropoState || base.tropoModelFlag);
        EXPECT_TRUE(AllZero(base.ionoEstimate) && AllZero(base.tropoModel) && AllZero(base.elevation));

        const VrsStateFilterBlock& filter = state->filterBlocks[b];
        const VrsAmbiguityBlock& amb = filter.ambiguities;
        EXPECT_TRUE(amb.ambFixedL1.Empty() && amb.ambDatumL1.Empty() && amb.ambFreeL1.Empty());
        EXPECT_TRUE(amb.ambFixedL2.Empty() && amb.ambDatumL2.Empty() && amb.ambFreeL2.Empty());
        EXPECT_TRUE(AllZero(amb.ambL1) && AllZero(amb.ambL2));
        for (const VrsSmoothedSlot& slot : filter.smoothed) {
            // An invalid time keeps a never-filled smoother out of every
            // membership test.
            EXPECT_FALSE(slot.time.IsValid());
            EXPECT_TRUE(slot.set.Empty());
            EXPECT_TRUE(AllZero(slot.value) && AllZero(slot.variance));
        }

        const VrsStateCorrectionBlock& corr = state->correctionBlocks[b];
        EXPECT_TRUE(corr.l1Mask.Empty() && corr.l2Mask.Empty());
        EXPECT_TRUE(AllZero(corr.ionoCorrection) && AllZero(corr.orbitCorrection));
    }
}

// Two bases fixed on L1 GPS satellite 3, base 0 the reference; base 1 also
// carries a float N1 of satellite 5 (fixed nowhere); base 2 has no clock.
// Published value = integer + receiver term + shift; a float outside the
// datum publishes only receiver term + shift.
TEST(VrsStateRecord, FilterBlocksTakeTheStateSpacesAmbiguities)
{
    testsupport::VrsLogScratch log;
    auto space = std::make_unique<VrsStateSpace>();
    VrsSatSet n1[kVrsMaxBases], n2[kVrsMaxBases], f1[kVrsMaxBases], f2[kVrsMaxBases];
    int t1[kVrsSatCount] = {}, t2[kVrsSatCount] = {};
    f1[0] = f1[1] = Sats({3});
    n1[1] = Sats({5});
    // Must equal the number of bases whose L1 fixed set holds satellite 3, here bases 0 and 1.
    // Satellite 5 is only a float, so its count stays 0.
    t1[3] = 2;
    VrsDatumRefs refs;
    refs.l1Gps = 0;
    space->fixedIntL1[0][3] = 7;
    space->fixedIntL1[1][3] = -4;
    // State order: float N1 (base 1, sat 5), L1 satellite term (sat 3),
    // L1 receiver term (base 1, GPS).
    TsymMatrix<8> p(3);
    Tvector<8> x(3);
    for (unsigned i = 0; i < 3; ++i) p(i, i) = 1.0;
    // A value that must not show up in the record: satellite 5 is expected as 0.625, without this
    // 10.0.
    x[0] = 10.0;
    x[1] = 0.3;
    x[2] = 0.125;
    space->SetAmbiguityStructure(n1, n2, f1, f2, t1, t2, refs, 0, p, x);
    space->shift.l1Gps = 0.5;
    ASSERT_TRUE(space->EnsureClock(0, 10.0, 0.0));
    ASSERT_TRUE(space->EnsureClock(1, 10.0, 0.0));

    auto state = std::make_unique<VrsState>();
    // The fill has to clear a block even when it has nothing to write for that base; the last
    // check of the test looks at this set again.
    state->filterBlocks[2].ambiguities.ambFreeL1 = Sats({9});  // left over from an earlier epoch
    space->FillAmbiguityState(VrsAmbiguityBlocksOf(*state));

    const VrsAmbiguityBlock& b0 = state->filterBlocks[0].ambiguities;
    EXPECT_EQ(b0.ambFixedL1, Sats({3}));
    EXPECT_TRUE(b0.ambFreeL1.Empty() && b0.ambDatumL1.Empty());
    // Base 0 is the reference and has no receiver term, so the sum is 7 + 0.5 = 7.5.
    EXPECT_DOUBLE_EQ(b0.ambL1[3], 7.0 + 0.5);

    const VrsAmbiguityBlock& b1 = state->filterBlocks[1].ambiguities;
    EXPECT_EQ(b1.ambFixedL1, Sats({3}));
    EXPECT_EQ(b1.ambFreeL1, Sats({5}));
    EXPECT_TRUE(b1.ambDatumL1.Empty());
    // Here the receiver term of base 1 joins in: -4 + 0.125 + 0.5 = -3.375. The satellite term 0.3
    // is in none of the published values.
    EXPECT_DOUBLE_EQ(b1.ambL1[3], -4.0 + 0.125 + 0.5);
    EXPECT_DOUBLE_EQ(b1.ambL1[5], 0.125 + 0.5);
    EXPECT_TRUE(b1.ambFixedL2.Empty() && b1.ambFreeL2.Empty());

    EXPECT_TRUE(state->filterBlocks[2].ambiguities.ambFreeL1.Empty());
}

}  // namespace

}  // namespace vrs_vrs_state_record_tests
