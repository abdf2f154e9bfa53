/*
 * Checks the numbering that packs three satellite systems into 1 to 96. One table goes from a
 * number to its system, PRN and RINEX id; the other goes from a RINEX id back to the number,
 * followed by spot checks from system and PRN. The cases sit on the edges of the ranges, so a
 * shift by one in either direction shows.
 */
#include "foundation/sat_number.h"

#include <gtest/gtest.h>

namespace foundation_sat_number_tests {

// Every boundary of the three number ranges, with the RINEX id each names.
TEST(SatNumber, NumbersSystemsAndIds)
{
    const struct {
        int number;
        bool valid;
        int system;
        int prn;
        char letter;
        int rinexNumber;
    } cases[] = {
        {-1, false, -1, 0, '\0', 0},  {0, false, -1, 0, '\0', 0},  {1, true, 0, 1, 'G', 1},
        {32, true, 0, 32, 'G', 32},   {33, true, 1, 1, 'R', 1},    {64, true, 1, 32, 'R', 32},
        {65, true, 2, 120, 'S', 20},  {96, true, 2, 151, 'S', 51}, {97, false, -1, 0, '\0', 0},
    };
    for (const auto& c : cases) {
        const SatNumber s = SatNumber::FromNumber(c.number);
        // An out-of-range number is kept as given while IsValid is false, so -1 and 97 read back
        // unchanged.
        EXPECT_EQ(s.number(), c.number);
        EXPECT_EQ(s.IsValid(), c.valid) << c.number;
        EXPECT_EQ(s.system(), c.system) << c.number;
        EXPECT_EQ(s.prn(), c.prn) << c.number;
        EXPECT_EQ(s.letter(), c.letter) << c.number;
        EXPECT_EQ(s.rinexNumber(), c.rinexNumber) << c.number;
        EXPECT_EQ(s.IsGps(), c.system == 0) << c.number;
        EXPECT_EQ(s.IsGlonass(), c.system == 1) << c.number;
        EXPECT_EQ(s.IsSbas(), c.system == 2) << c.number;
    }
}

TEST(SatNumber, FromRinexIdAndSystemPrn)
{
    const struct {
        char letter;
        int digits;
        int number;   // 0: no satellite of the engine
    } ids[] = {
        {'G', 1, 1},   {'G', 32, 32}, {' ', 7, 7},   {'G', 0, 0},   {'G', 33, 0}, {'R', 1, 33},
        {'R', 24, 56}, {'R', 32, 64}, {'R', 33, 0},  {'S', 20, 65}, {'S', 51, 96}, {'S', 19, 0},
        {'S', 52, 0},  {'E', 11, 0},  {'C', 5, 0},   {'g', 5, 0},
    };
    for (const auto& c : ids) {
        const SatNumber s = SatNumber::FromRinex(c.letter, c.digits);
        EXPECT_EQ(s.number(), c.number) << c.letter << c.digits;
        EXPECT_EQ(s.IsValid(), c.number != 0) << c.letter << c.digits;
        // A blank letter is taken as GPS and would not read back as a blank, so it is left out of
        // the round trip.
        if (c.number != 0 && c.letter != ' ') {
            EXPECT_EQ(s.letter(), c.letter);
            EXPECT_EQ(s.rinexNumber(), c.digits);
        }
    }

    EXPECT_EQ(SatNumber::FromSystem(kSystemGps, 5).number(), 5);
    EXPECT_EQ(SatNumber::FromSystem(kSystemGlonass, 5).number(), 37);
    EXPECT_EQ(SatNumber::FromSystem(kSystemSbas, 120).number(), 65);
    // SBAS PRN 120 is number 65, so PRN 138 gives 65 + 18 = 83.
    EXPECT_EQ(SatNumber::FromSystem(kSystemSbas, 138).number(), 83);
    EXPECT_FALSE(SatNumber::FromSystem(kSystemSbas, 119).IsValid());
    EXPECT_FALSE(SatNumber::FromSystem(kSystemSbas, 152).IsValid());
    EXPECT_FALSE(SatNumber::FromSystem(3, 1).IsValid());
    // Both factories and prn() have to stay usable in constant expressions, or this line stops
    // compiling.
    static_assert(SatNumber::FromRinex('R', 3).prn() == 3 && SatNumber::FromNumber(70).prn() == 125);
}

}  // namespace foundation_sat_number_tests
