/*
 * Runs ScreenPostfitRows over small hand-built epochs and checks what it rejects, counts and
 * reports. Epoch builds the rows and puts their slots in the code and carrier sets, and Walk
 * supplies the counters, hands every row the same verdict and records the signal callbacks. The
 * tests then compare the returned number of rejections with the code sets, the rows' group entries
 * and the per-slot counters, which have to agree with each other. The last test calls CheckCarrier
 * directly, on a section and the residuals of a previous epoch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "models/postfit_screening.h"

namespace models_postfit_screening_tests {

namespace {

// An epoch with one row per slot, every slot in all four sets.
EpochBlock Epoch(const std::vector<int>& slots)
{
    EpochBlock b;
    for (int s : slots) {
        // Appending through rowCount relies on a default-constructed block starting with no rows.
        b.rows[b.rowCount++].slot = s;
        const auto u = static_cast<std::uint16_t>(s);
        for (SvSet* set : {&b.code1Set, &b.code2Set, &b.carrier1Set, &b.carrier2Set}) set->Set(u);
    }
    return b;
}

// One screening run with its own zeroed counters for slots 0 to 95. Counts and callbacks pile up
// in the object, so a fresh Walk is needed wherever totals are compared.
struct Walk {
    std::uint8_t l1[96] = {}, l2[96] = {};
    std::vector<std::pair<PostfitSignal, int>> told;

    int Run(EpochBlock& epoch, const PostfitVerdict& verdict)
    {
        std::uint8_t* const counters[2] = {l1, l2};
        return ScreenPostfitRows(
            epoch, counters, [&](int) { return verdict; },
            [&](PostfitSignal signal, int s) { told.emplace_back(signal, s); });
    }
};

TEST(PostfitRows, GatesAndSetsDecideWhatIsRejected)
{
    // In the pairs, index 0 is L1 and index 1 is L2. Each of l1Count and l2Count is expected
    // twice, in the row's group entry and in the slot's counter.
    struct Case {
        const char* what;
        bool carrierOut[2], exempt[2], codeOut[2];
        bool in[4];  // the slot in the L1 and L2 carrier sets, L1 and L2 code sets
        int rejections;
        bool code1After, code2After;
        int l1Count, l2Count;
    } cases[] = {
        {"nothing out", {0, 0}, {0, 0}, {0, 0}, {1, 1, 1, 1}, 0, 1, 1, 0, 0},
        {"both carriers and codes", {1, 1}, {0, 0}, {1, 1}, {1, 1, 1, 1}, 4, 0, 0, 1, 1},
        {"outside the L1 carrier set: codes unscreened", {0, 1}, {0, 0}, {1, 1}, {0, 1, 1, 1}, 0, 1, 1, 0, 0},
        {"outside the L2 carrier set: L1 kept, codes unscreened", {1, 0}, {0, 0}, {1, 0}, {1, 0, 1, 1}, 1, 1, 1, 1, 0},
        {"an exempt outlier still gates the sets", {1, 0}, {1, 0}, {1, 0}, {1, 0, 1, 1}, 0, 1, 1, 0, 0},
        {"an exempt outlier inside the sets", {1, 0}, {1, 0}, {1, 0}, {1, 1, 1, 1}, 1, 0, 1, 0, 0},
        {"outside the L1 code set: codes unscreened", {0, 0}, {0, 0}, {0, 1}, {1, 1, 0, 1}, 0, 0, 1, 0, 0},
        {"outside the L2 code set", {0, 0}, {0, 0}, {1, 1}, {1, 1, 1, 0}, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EpochBlock epoch = Epoch({12});
        // The order must match Case::in, carriers before codes, because the loop below pairs the
        // two by index.
        SvSet* sets[4] = {&epoch.carrier1Set, &epoch.carrier2Set, &epoch.code1Set, &epoch.code2Set};
        for (int k = 0; k < 4; ++k) {
            if (!c.in[k]) sets[k]->Reset(12);
        }
        PostfitVerdict v;
        for (int b = 0; b < 2; ++b) {
            v.carrierOut[b] = c.carrierOut[b];
            v.carrierExempt[b] = c.exempt[b];
            v.codeOut[b] = c.codeOut[b];
        }
        Walk w;
        EXPECT_EQ(w.Run(epoch, v), c.rejections) << c.what;
        EXPECT_EQ(epoch.code1Set.Test(12), c.code1After) << c.what;
        EXPECT_EQ(epoch.code2Set.Test(12), c.code2After) << c.what;
        // Only a rejected carrier raises the count. With the exempt outlier inside the sets, the
        // one rejection is the L1 code, which leaves its set while both counts stay 0.
        EXPECT_EQ(epoch.rows[0].l1Group[kGroupLossOfLockCount], c.l1Count) << c.what;
        EXPECT_EQ(w.l1[12], c.l1Count) << c.what;
        EXPECT_EQ(epoch.rows[0].l2Group[kGroupLossOfLockCount], c.l2Count) << c.what;
        EXPECT_EQ(w.l2[12], c.l2Count) << c.what;
        EXPECT_TRUE(w.told.empty()) << c.what;  // no GLONASS slot
    }
}

TEST(PostfitRows, RejectedCarrierClearsItsPreviousResidualsOnly)
{
    double kept = 0.2, cleared1 = 0.3, clearedBoth = 0.4;
    EpochBlock epoch = Epoch({5});
    epoch.carrier2Set.Reset(5);
    PostfitVerdict v;
    v.carrierOut[0] = v.carrierOut[1] = true;
    v.forget[0][0] = &cleared1;
    v.forget[0][1] = &clearedBoth;
    v.forget[1][0] = &kept;  // L2 outside its set: never rejected
    Walk w;
    // Only the L1 carrier counts: L2 is outside its set, and that also leaves the codes
    // unscreened.
    EXPECT_EQ(w.Run(epoch, v), 1);
    EXPECT_EQ(cleared1, 0.0);
    EXPECT_EQ(clearedBoth, 0.0);
    EXPECT_EQ(kept, 0.2);
}

TEST(PostfitRows, OnlyGlonassSlotsAreToldAndBadSlotsSkipped)
{
    // Slots 64-94 carry GLONASS bias entries; 95 and out-of-range rows do not.
    EpochBlock epoch = Epoch({63, 64, 94, 95});
    // These two rows are added by hand because Epoch would also enter their slots in the sets,
    // where the cast turns -1 into 65535.
    epoch.rows[epoch.rowCount++].slot = 96;
    epoch.rows[epoch.rowCount++].slot = -1;
    PostfitVerdict v;
    v.carrierOut[0] = v.carrierOut[1] = true;
    v.codeOut[0] = v.codeOut[1] = true;
    Walk w;
    // Four valid slots with four signals each give 16; slots 96 and -1 add nothing.
    EXPECT_EQ(w.Run(epoch, v), 16);
    using S = PostfitSignal;
    // The order counts too: row by row, carriers before codes, L1 before L2.
    const std::vector<std::pair<PostfitSignal, int>> expected = {
        {S::kCarrier1, 64}, {S::kCarrier2, 64}, {S::kCode1, 64}, {S::kCode2, 64},
        {S::kCarrier1, 94}, {S::kCarrier2, 94}, {S::kCode1, 94}, {S::kCode2, 94},
    };
    EXPECT_EQ(w.told, expected);
}

TEST(PostfitRows, CarrierCheckComparesWithThePreviousEpoch)
{
    // Values are packed by rank within their set, not indexed by slot. Slot 8 is second in the
    // section but first in the previous epoch, so value[1] is compared with residuals[0].
    PostfitSection section;
    section.sats.Set(3);
    section.sats.Set(8);
    section.value[0] = 0.05;  // slot 3
    section.value[1] = 0.09;  // slot 8
    PreviousResiduals previous;
    previous.sats.Set(8);
    previous.residuals[0] = -0.06;  // change 0.15
    const double T = 0.1;

    EXPECT_FALSE(CheckCarrier(section, nullptr, 8, T).out);
    // The change is 0.09 - (-0.06) = 0.15, above the limit of 0.1, although 0.09 alone is below
    // it.
    const CarrierCheck changed = CheckCarrier(section, &previous, 8, T);
    EXPECT_TRUE(changed.out);
    EXPECT_EQ(changed.forget, &previous.residuals[0]);
    const CarrierCheck absent = CheckCarrier(section, &previous, 3, T);
    EXPECT_FALSE(absent.out);
    EXPECT_EQ(absent.forget, nullptr);
    // An excluded slot has no usable previous value, so the same change of 0.15 no longer counts.
    previous.excluded.Set(8);
    EXPECT_FALSE(CheckCarrier(section, &previous, 8, T).out);
}

} // namespace

}  // namespace models_postfit_screening_tests
