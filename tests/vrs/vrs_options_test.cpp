/*
 * Checks the option-key tables of two records, VrsOptions and FltOptions, against rows typed by
 * hand, and checks how out-of-range values are pulled back into those tables' limits. The rows
 * feed one shared helper, which runs on freshly built records and again on records that have been
 * clamped, so limits and defaults must agree in both states. Further tests look for duplicate keys
 * or fields, prove some limits at compile time, and cover the ten-letter correction switches. Each
 * test builds its own records, so the order of the tests doesn't matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "vrs/vrs_options.h"

namespace vrs_vrs_options_tests {

namespace {

// One key as the option-file tables list it, typed here by hand: its place in
// file order, type, allowed letters or range, default, and the field itself.
template <class Record>
struct KeyCase {
    // Zero-based position in the key array, so inserting a key in the middle of a table shifts the
    // index of each later row.
    std::size_t index;
    const char* key;
    VrsOptionType type;
    // Null for keys that aren't letters; the helper reads it only when type is Letter.
    const char* letters;
    // For letter keys min and max are just 0 fillers and are never compared.
    double min;
    double max;
    double defaultValue;  // a letter's code for letter keys
    // A plain function pointer returning double lets one array hold rows for char, integer and
    // floating-point fields alike.
    double (*field)(const Record&);
};

// The lambdas capture nothing, so they convert to the function pointer in KeyCase. Widening to
// double is exact for letters and for integers of up to 32 bits, so the later equality checks lose
// nothing: 'N' becomes 78.0 on both sides.
#define VRS_FIELD(name) [](const VrsOptions& o) { return static_cast<double>(o.name); }
#define FLT_FIELD(name) [](const FltOptions& o) { return static_cast<double>(o.name); }

using Kind = VrsOptionType;

// A sample of the table, grouped by type and not by index. The satellite set has no single value
// to compare, so its row reads the number of members and expects 0, an empty set.
const KeyCase<VrsOptions> kVrsCases[] = {
    {0, "useGlonass", Kind::Letter, "YN", 0, 0, 'N', VRS_FIELD(useGlonass)},
    {1, "useL1Code", Kind::Letter, "YNP", 0, 0, 'Y', VRS_FIELD(useL1Code)},
    {10, "klobucharIonoEstimation", Kind::Letter, "YNWG", 0, 0, 'N', VRS_FIELD(klobucharIonoEstimation)},
    {13, "computationalTropoModel", Kind::Letter, "HSNWE", 0, 0, 'H', VRS_FIELD(computationalTropoModel)},
    {48, "whatToSelectForFix", Kind::Letter, "BS", 0, 0, 'S', VRS_FIELD(whatToSelectForFix)},
    {69, "useNotFixedCorrections", Kind::Letter, "YNP", 0, 0, 'P', VRS_FIELD(useNotFixedCorrections)},
    {71, "useGrenmoorCorrections", Kind::Letter, "NSA", 0, 0, 'S', VRS_FIELD(useGrenmoorCorrections)},
    {87, "smootherPerformClockCoping", Kind::Letter, "YN", 0, 0, 'Y', VRS_FIELD(smootherPerformClockCoping)},
    {12, "elevationCutOffAngle", Kind::Int32, nullptr, 0, 90, 0, VRS_FIELD(elevationCutOffAngle)},
    {39, "maxDataHole", Kind::Int32, nullptr, 10, 100000, 1800, VRS_FIELD(maxDataHole)},
    {50, "maxAgeToFix", Kind::Int32, nullptr, 0, 200, 120, VRS_FIELD(maxAgeToFix)},
    {51, "minCountToFix", Kind::Int32, nullptr, 0, 2000, 10, VRS_FIELD(minCountToFix)},
    {53, "ambigRatioSmoothInterval", Kind::Int32, nullptr, 1, 10000, 1, VRS_FIELD(ambigRatioSmoothInterval)},
    {20, "snr0", Kind::UInt8, nullptr, 1, 90, 30, VRS_FIELD(snr0)},
    {83, "smootherMaxSkipCount", Kind::UInt16, nullptr, 0, 1000, 2, VRS_FIELD(smootherMaxSkipCount)},
    {21, "sigmaCodeL1Noise", Kind::Double, nullptr, 0.0001, 10000, 2, VRS_FIELD(sigmaCodeL1Noise)},
    {56, "inflatThreshForPartialFix", Kind::Double, nullptr, 0.001, 100000, 1.1, VRS_FIELD(inflatThreshForPartialFix)},
    {58, "maxHealth", Kind::Double, nullptr, 1, 100000, 150, VRS_FIELD(maxHealth)},
    {77, "vrsNoise", Kind::Double, nullptr, 0, 10000, 0.01, VRS_FIELD(vrsNoise)},
    {80, "smootherSigmaRatioCode", Kind::Double, nullptr, 1e-6, 10000, 0.01, VRS_FIELD(smootherSigmaRatioCode)},
    {86, "smootherCarrIntegratedRWKillParameter", Kind::Double, nullptr, 1e-100, 1e100, 1.6e-8,
     VRS_FIELD(smootherCarrIntegratedRWKillParameter)},
    {5, "rejectSat", Kind::SatIndexSet, nullptr, 0, 55, 0, [](const VrsOptions& o) { return o.rejectSat.Count() * 1.0; }},
};

// Rows 33 and 34 pin the file order of codeBiasDrift and initialCodeBiasSigma, which is the
// reverse of their order in the record.
const KeyCase<FltOptions> kFltCases[] = {
    {0, "qAfc", Kind::Double, nullptr, 0.0001, 10000, 4, FLT_FIELD(qAfc)},
    {2, "xIono", Kind::Double, nullptr, 0.0001, 1e100, 30, FLT_FIELD(xIono)},
    {6, "initialSigmaIonoAngle", Kind::Double, nullptr, -10, 85, -2, FLT_FIELD(initialSigmaIonoAngle)},
    {10, "tauIonoForSecondOrder", Kind::Double, nullptr, 1e-5, 1e6, 0.999, FLT_FIELD(tauIonoForSecondOrder)},
    {19, "tauOrbitT_SA", Kind::Double, nullptr, 1e-5, 1e10, 200, FLT_FIELD(tauOrbitT_SA)},
    {33, "codeBiasDrift", Kind::Double, nullptr, 0, 10000, 1e-10, FLT_FIELD(codeBiasDrift)},
    {34, "initialCodeBiasSigma", Kind::Double, nullptr, 0.0001, 10000, 5, FLT_FIELD(initialCodeBiasSigma)},
    {35, "independentAmbigDrift", Kind::Double, nullptr, 1e-300, 10000, 1e-12, FLT_FIELD(independentAmbigDrift)},
    {43, "posSpaceCorr", Kind::Double, nullptr, 1, 1e20, 1e6, FLT_FIELD(posSpaceCorr)},
    {44, "maxCarrSkipCount", Kind::Int32, nullptr, 1, 100, 5, FLT_FIELD(maxCarrSkipCount)},
    {45, "maxAmbigAge", Kind::Int32, nullptr, 1, 100000, 61, FLT_FIELD(maxAmbigAge)},
    {50, "maxTropoAge", Kind::Int32, nullptr, 1, 100000, 600, FLT_FIELD(maxTropoAge)},
    {52, "maxCycleSlipsIsolate", Kind::Int32, nullptr, -1, 30, 3, FLT_FIELD(maxCycleSlipsIsolate)},
    {9, "ionoSecondOrderModel", Kind::Letter, "GR", 0, 0, 'G', FLT_FIELD(ionoSecondOrderModel)},
    {28, "useCorrelatedTropo", Kind::Letter, "YN", 0, 0, 'Y', FLT_FIELD(useCorrelatedTropo)},
    {57, "josephUpdate", Kind::Letter, "YN", 0, 0, 'N', FLT_FIELD(josephUpdate)},
};

#undef VRS_FIELD
#undef FLT_FIELD

// Compares each row with both the key's description and the value in the record, so a default
// changed in only one of the two places is caught. The record must hold defaults, whether newly
// built or clamped. Values are compared exactly, with no tolerance.
template <class Record, std::size_t N, std::size_t M>
void ExpectKeysMatch(const std::array<VrsOptionKey<Record>, N>& keys, const KeyCase<Record> (&cases)[M],
                     const Record& record)
{
    for (const KeyCase<Record>& c : cases) {
        // Adds the key's name to failure messages, which would otherwise look the same for each
        // row.
        SCOPED_TRACE(c.key);
        // Must come before the indexing below. A failed ASSERT returns from this helper only, so
        // the remaining rows are skipped while the calling test goes on; it also requires the
        // helper to return void.
        ASSERT_LT(c.index, keys.size());
        const VrsOptionKey<Record>& key = keys[c.index];
        EXPECT_EQ(key.key, c.key);
        EXPECT_EQ(key.Type(), c.type);
        if (c.type == VrsOptionType::Letter) {
            EXPECT_EQ(key.letters, c.letters);
            EXPECT_EQ(key.defaultLetter, static_cast<char>(c.defaultValue));
        } else {
            EXPECT_EQ(key.min, c.min);
            EXPECT_EQ(key.max, c.max);
            // For the satellite set only the limits 0 and 55 are compared here; its empty default
            // is checked through the field below.
            if (c.type != VrsOptionType::SatIndexSet) {
                EXPECT_EQ(key.defaultValue, c.defaultValue);
            }
        }
        EXPECT_EQ(c.field(record), c.defaultValue);  // the default in the field itself
    }
}

// Catches a row copied without changing its name or its field. Names go through a set, where
// insert reports false for a repeat; fields are compared pairwise with ==, each against the
// earlier ones, which is cheap for tables this small.
template <class Record, std::size_t N>
void ExpectEachKeyAndFieldOnce(const std::array<VrsOptionKey<Record>, N>& keys)
{
    std::set<std::string> names;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(names.insert(std::string(keys[i].key)).second) << keys[i].key;
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(keys[i].field == keys[j].field) << keys[i].key;
    }
}

TEST(VrsOptionsTest, KeyTablesHoldEveryKeyOnce)
{
    // Adding or removing a key means changing these counts, and the indexes in the case rows if
    // the key isn't at the end.
    EXPECT_EQ(kVrsOptionKeys.size(), 88u);
    EXPECT_EQ(kFltOptionKeys.size(), 58u);
    ExpectEachKeyAndFieldOnce(kVrsOptionKeys);
    ExpectEachKeyAndFieldOnce(kFltOptionKeys);
    // The record keeps initialCodeBiasSigma ahead of codeBiasDrift; the files list it after.
    EXPECT_LT(offsetof(FltOptions, initialCodeBiasSigma), offsetof(FltOptions, codeBiasDrift));
}

TEST(VrsOptionsTest, KeysAndDefaultsMatchTheOptionTables)
{
    ExpectKeysMatch(kVrsOptionKeys, kVrsCases, VrsOptions());
    ExpectKeysMatch(kFltOptionKeys, kFltCases, FltOptions());
}

TEST(VrsOptionsTest, ClampingPutsVrsFieldsIntoRange)
{
    VrsOptions o;
    o.elevationCutOffAngle = 95;
    // The most negative value must land on the lower limit, 10, and not on the default, 1800.
    o.maxDataHole = std::numeric_limits<std::int32_t>::min();
    o.ambigRatioSmoothInterval = 0;  // a divisor downstream
    o.minCountToFix = 2000;          // at the limit: kept
    o.snr0 = 0;
    o.smootherMaxSkipCount = 65535;
    // NaN compares false with both limits, so a plain min/max test would let it through. The
    // expected result is the lower limit, 0.0001, not the default of 2.
    o.sigmaCodeL1Noise = std::nan("");
    o.tauNoiseL1 = -1.0;
    o.tauMultipathL2 = 1e300;
    o.smootherCodeIntegratedRWKillParameter = 0.0;
    o.smootherCarrIntegratedRWKillParameter = std::numeric_limits<double>::infinity();
    o.vrsNoise = 0.0;  // at the limit: kept
    o.useGlonass = 'y';
    o.useL1Code = 'p';
    o.useL2Carr = 'X';
    o.computationalTropoModel = 'e';
    // A zero byte isn't a letter of the key and must give the default 'S'. A search such as strchr
    // would find it, as it also matches the string's terminator.
    o.useGrenmoorCorrections = '\0';
    o.whatToSelectForFix = 'b';
    // The range 0 to 55 includes both ends: 55 stays, while 56 and 63 are dropped without
    // affecting the other members.
    for (int id : {0, 3, 55, 56, 63}) o.rejectSat.Insert(id);
    ClampVrsOptions(o);

    EXPECT_EQ(o.elevationCutOffAngle, 90);
    EXPECT_EQ(o.maxDataHole, 10);
    EXPECT_EQ(o.ambigRatioSmoothInterval, 1);
    EXPECT_EQ(o.minCountToFix, 2000);
    EXPECT_EQ(o.snr0, 1);
    EXPECT_EQ(o.smootherMaxSkipCount, 1000);
    EXPECT_EQ(o.sigmaCodeL1Noise, 0.0001);
    EXPECT_EQ(o.tauNoiseL1, 0.0001);
    EXPECT_EQ(o.tauMultipathL2, 10000.0);
    EXPECT_EQ(o.smootherCodeIntegratedRWKillParameter, 1e-100);
    EXPECT_EQ(o.smootherCarrIntegratedRWKillParameter, 1e100);
    EXPECT_EQ(o.vrsNoise, 0.0);
    EXPECT_EQ(o.useGlonass, 'Y');
    EXPECT_EQ(o.useL1Code, 'P');
    EXPECT_EQ(o.useL2Carr, 'Y');  // not a letter of the key: its default
    EXPECT_EQ(o.computationalTropoModel, 'E');
    EXPECT_EQ(o.useGrenmoorCorrections, 'S');
    EXPECT_EQ(o.whatToSelectForFix, 'B');
    VrsSatSet kept;
    for (int id : {0, 3, 55}) kept.Insert(id);
    EXPECT_EQ(o.rejectSat, kept);

    // The upper end of the byte and the lower end of the signed keys.
    o.snr0 = 255;
    // The record is clamped a second time, with only these two fields out of range again.
    o.processCycleSlipWarning = -1;
    ClampVrsOptions(o);
    EXPECT_EQ(o.snr0, 90);
    EXPECT_EQ(o.processCycleSlipWarning, 0);
}

// Several lower limits here are above zero, so zero, negative and infinite inputs come out as
// small positive numbers. Other ranges reach below zero: an angle of -11 becomes -10, and an
// isolate count of -5 becomes -1.
TEST(VrsOptionsTest, ClampingPutsFilterFieldsIntoRange)
{
    FltOptions o;
    o.xIono = 0.0;  // divisors of the filter's distances and times
    o.yIono = -5.0;
    o.tauIono = -std::numeric_limits<double>::infinity();
    o.tauTropo = 0.0;
    o.tauOrbitXYZ = 0.0;
    o.tauIonoForSecondOrder = 0.0;
    o.tropoDistCorr = 0.5;
    o.initialSigmaIonoAngle = 90.0;
    o.initialTauIonoAngle = -11.0;
    o.codeBiasDrift = 1e5;
    o.maxAmbigAge = 0;
    o.maxIonoAge = std::numeric_limits<std::int32_t>::max();
    o.maxCycleSlipsIsolate = -5;
    o.maxOutliersIsolate = 31;
    o.ionoSecondOrderModel = 'r';
    o.josephUpdate = 'Q';
    ClampFltOptions(o);

    EXPECT_EQ(o.xIono, 0.0001);
    EXPECT_EQ(o.yIono, 0.0001);
    EXPECT_EQ(o.tauIono, 0.0001);
    EXPECT_EQ(o.tauTropo, 1e-5);
    EXPECT_EQ(o.tauOrbitXYZ, 1e-5);
    EXPECT_EQ(o.tauIonoForSecondOrder, 1e-5);
    EXPECT_EQ(o.tropoDistCorr, 1.0);
    EXPECT_EQ(o.initialSigmaIonoAngle, 85.0);
    EXPECT_EQ(o.initialTauIonoAngle, -10.0);
    EXPECT_EQ(o.codeBiasDrift, 10000.0);
    EXPECT_EQ(o.maxAmbigAge, 1);
    EXPECT_EQ(o.maxIonoAge, 100000);
    EXPECT_EQ(o.maxCycleSlipsIsolate, -1);
    EXPECT_EQ(o.maxOutliersIsolate, 30);
    EXPECT_EQ(o.ionoSecondOrderModel, 'R');
    EXPECT_EQ(o.josephUpdate, 'N');
}

// Fails if a listed default lies outside its own range, since clamping would then move it away
// from the expected value.
TEST(VrsOptionsTest, DefaultsSurviveClamping)
{
    VrsOptions vrs;
    FltOptions flt;
    ClampVrsOptions(vrs);
    ClampFltOptions(flt);
    ExpectKeysMatch(kVrsOptionKeys, kVrsCases, vrs);
    ExpectKeysMatch(kFltOptionKeys, kFltCases, flt);
}

// Evaluated only by the compiler, so a wrong limit stops the build. The limit must match exactly,
// not just stay below the given value, and an empty key list would return true; the size check in
// the test below rules that out.
consteval bool FltLimitsAreWholeSecondsUpTo(double largest)
{
    for (std::string_view name : kFltMillisecondLimitKeys) {
        const VrsOptionKey<FltOptions>& key = FindOptionKey(kFltOptionKeys, name);
        if (key.Type() != VrsOptionType::Int32 || key.max != largest) return false;
    }
    return true;
}

TEST(VrsOptionsTest, LargestMillisecondLimitFitsAnUnsignedAge)
{
    // Every age key of the filter tops out at 100000 s; the continuity and
    // fixing limits (2000 s, 200 s) are lower.
    static_assert(LargestMillisecondLimitKey() == 100000.0);
    static_assert(FltLimitsAreWholeSecondsUpTo(100000.0));
    static_assert(FindOptionKey(kVrsOptionKeys, "maxAgeToFix").max == 200.0);
    static_assert(FindOptionKey(kVrsOptionKeys, "minCountToFix").max == 2000.0);
    EXPECT_EQ(kFltMillisecondLimitKeys.size(), 6u);
}

}  // namespace

// Each position takes only its own upper-case letters; anything else keeps
// the letter that was there.
TEST(VrsOptionsTest, CorrectionSwitchesTakeOnlyTheirOwnLetters)
{
    struct Case {
        const char* src;
        const char* expected;
    };
    // Starting from N throughout, a refused letter shows up as N in the expected string.
    const char start[] = "NNNNNNNNNN";
    const Case cases[] = {
        {"YYYYXYQYYY", "YYYYNYNYYY"},  // X and Q are no letters of positions 4 and 6
        {"yyyyyyyyyy", "NNNNNNNNNN"},  // lower case is ignored
        {"NNNNPNSNNN", "NNNNPNSNNN"},
        {"NNNNNNANNN", "NNNNNNANNN"},
        {"PPPPYPYPPP", "NNNNYNNNNN"},  // P only at 4, Y never at 6
        {"SAYNNNNNNN", "NNYNNNNNNN"},
    };
    for (const Case& c : cases) {
        char dst[11];
        // Restores the start string for each case, so accepted letters don't carry over. Both
        // arrays are 11 bytes: ten switches and the terminator.
        std::memcpy(dst, start, sizeof dst);
        ApplyCorrectionOptions(dst, c.src);
        EXPECT_EQ(std::string(dst, 10), c.expected) << c.src;
    }
    // A null source must leave the switches as they were, and a null destination must simply
    // return.
    char dst[11] = "NNNNNNNNNN";
    ApplyCorrectionOptions(dst, nullptr);
    ApplyCorrectionOptions(nullptr, "YYYYYYYYYY");
    EXPECT_EQ(std::string(dst, 10), "NNNNNNNNNN");
}

}  // namespace vrs_vrs_options_tests
