#pragma once

// The VRS engine's two option records: VrsOptions (vrs.ini: engine, fixing,
// correction and smoother settings) and FltOptions (flt.ini: network-filter
// noise and ages). Each record has one key table, in file order, giving every
// key's field, default and range or allowed letters; the constructors, the
// clamping, the option-file reader and the dump all work from it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "vrs/vrs_sat_set.h"

struct VrsOptions {
    VrsOptions();  // every key's default

    char useGlonass;
    char useL1Code;
    char useL1Carr;
    char useL2Code;
    char useL2Carr;
    VrsSatSet rejectSat;  // rejected satellites; each rejectSat line adds one
    char estimateOnlyTec;
    char performPseudoKlobucharScaling;
    char ionoXPseudoKlobucharScaling;
    char ionoVPseudoKlobucharScaling;
    char klobucharIonoEstimation;
    char useWaasLongCorrections;
    std::int32_t elevationCutOffAngle;
    char computationalTropoModel;
    char wetTropoCompensation;
    char applySNRInformation;
    char useCodeSmoothingCorrections;
    char weightingMultipathByElevation;
    char useWarnings;
    std::int32_t processCycleSlipWarning;
    std::uint8_t snr0;
    double sigmaCodeL1Noise;
    double sigmaCodeL2Noise;
    double sigmaCarrL1Noise;
    double sigmaCarrL2Noise;
    double tauNoiseL1;
    double tauNoiseL2;
    double tauMultipathL1;
    double tauMultipathL2;
    char modelIonoInCode;
    double codeL1Sigma;
    double codeL2Sigma;
    double carrL1Sigma;
    double carrL2Sigma;
    double glnCodeBiasRms;
    double glnCodeCarrRms;
    double rWarn;
    double rAfc;
    double rSlip;
    std::int32_t maxDataHole;
    char trueOrbitBiasEstimation;
    char isSelectiveAvailOn;
    char troposphereEstimation;
    char codeBiasEstimation;
    char modelPositionResiduals;
    std::int32_t ambiguityFixingReliability;
    char fixReferenceAmbigs;
    std::int32_t minDDNumForSearch;
    char whatToSelectForFix;
    std::int32_t maxAmbigNumForSearch;
    std::int32_t maxAgeToFix;
    std::int32_t minCountToFix;
    std::int32_t minElevationToFix;
    std::int32_t ambigRatioSmoothInterval;
    std::int32_t minDDforPartialFix;
    std::int32_t maxAmbigToDeselectInPartialFix;
    double inflatThreshForPartialFix;
    std::int32_t numOfIntegersSearched;
    double maxHealth;
    std::int32_t healthReset;
    std::int32_t maxHealthFloat;
    char useHealthFunction;
    char alg2UseCodes;
    char alg2IonoModel;
    char alg2UseWaasLongCorrection;
    // The correction switches: ten consecutive letters that the correction
    // routines take as one block (checked below).
    char displaceOnly;
    char useOnlyFixedMeasInCorrections;
    char useOnlyFixedForAllCorrections;
    char useOnlyActiveMeasInCorrections;
    char useNotFixedCorrections;
    char setLocAndCSWarnings;
    char useGrenmoorCorrections;
    char interpolateKlobucharIono;
    char interpolateHopfieldTropo;
    char interpolateWaasLongCorrections;
    double vrsXIono;
    double vrsYIono;
    double vrsNoise;
    double smootherSigmaCode;
    double smootherSigmaCarr;
    double smootherSigmaRatioCode;
    double smootherSigmaRatioCarr;
    double smootherMaxAge;
    std::uint16_t smootherMaxSkipCount;
    double smootherRatioThresh;
    double smootherCodeIntegratedRWKillParameter;
    double smootherCarrIntegratedRWKillParameter;
    char smootherPerformClockCoping;
};

inline constexpr int kCorrectionSwitchCount = 10;
// Positions of the letters in the block of correction switches.
enum VrsCorrectionSwitch {
    kSwitchDisplaceOnly = 0,
    kSwitchOnlyFixedMeas = 1,
    kSwitchOnlyFixedForAll = 2,
    kSwitchOnlyActiveMeas = 3,
    kSwitchNotFixed = 4,
    kSwitchLocAndCsWarnings = 5,
    kSwitchGrenmoor = 6,
    kSwitchInterpolateIono = 7,
    kSwitchInterpolateTropo = 8,
    kSwitchInterpolateSbasLongTerm = 9,
};
static_assert(offsetof(VrsOptions, interpolateWaasLongCorrections) - offsetof(VrsOptions, displaceOnly) ==
                  kCorrectionSwitchCount - 1,
              "the correction switches must stay one block of letters");

// Lays the accepted letters of src over dst, position by position; any other
// character leaves dst's letter.  Nothing when either is null.
void ApplyCorrectionOptions(char* dst, const char* src);

struct FltOptions {
    FltOptions();  // every key's default

    double qAfc;
    double qSlip;
    double xIono;
    double yIono;
    double tauIono;
    double sigmaIono;
    double initialSigmaIonoAngle;
    double initialTauIonoAngle;
    char useSecondOrderIono;
    char ionoSecondOrderModel;
    double tauIonoForSecondOrder;
    double sigmaIonoX;
    double sigmaIonoV;
    double ionoDerCorrelation;
    double tauOrbitXYZ;
    double tauOrbitXYZ_SA;
    double sigmaOrbitXYZ;
    double sigmaOrbitXYZ_SA;
    double tauOrbitT;
    double tauOrbitT_SA;
    double sigmaOrbitT;
    double sigmaOrbitT_SA;
    double tauSatBias;
    double tauSatBias_SA;
    double sigmaSatBias;
    double sigmaSatBias_SA;
    double tauTropo;
    double sigmaTropo;
    char useCorrelatedTropo;
    double tropoDistCorr;
    double tropoHeightCorr;
    double clockDrift;
    double initialClockSigma;
    double initialCodeBiasSigma;  // the files list codeBiasDrift first
    double codeBiasDrift;
    double independentAmbigDrift;
    double initialL1AmbigSigma;
    double initialL2AmbigSigma;
    double initialPosSigma;
    double inflatingPosSigma;
    double independentPosDrift;
    char useCorrelatedPos;
    double initialPosCommonSigma;
    double posSpaceCorr;
    std::int32_t maxCarrSkipCount;
    std::int32_t maxAmbigAge;
    std::int32_t maxIonoAge;
    std::int32_t maxOrbitAge;
    std::int32_t maxClockAge;
    std::int32_t maxCodeBiasAge;
    std::int32_t maxTropoAge;
    std::int32_t numberOfFreeParam;
    std::int32_t maxCycleSlipsIsolate;
    double cycleSlipsThreshInflating;
    std::int32_t maxOutliersIsolate;
    double outliersDetectionThresholdInflating;
    char trustWarningsInGuard;
    char josephUpdate;
};

// Kinds of option values, in the order of the field alternatives below.
enum class VrsOptionType { Letter, Int32, UInt16, UInt8, Double, SatIndexSet };

template <class Record>
using VrsOptionField = std::variant<char Record::*, std::int32_t Record::*, std::uint16_t Record::*,
                                    std::uint8_t Record::*, double Record::*, VrsSatSet Record::*>;

// One key of an option file. Letter keys use letters and defaultLetter;
// numeric keys min, max and defaultValue (a satellite-index set starts empty).
template <class Record>
struct VrsOptionKey {
    std::string_view key;
    VrsOptionField<Record> field;
    std::string_view letters;
    char defaultLetter;
    double min;
    double max;
    double defaultValue;

    constexpr VrsOptionType Type() const { return static_cast<VrsOptionType>(field.index()); }
};

template <class Record>
constexpr VrsOptionKey<Record> LetterKey(std::string_view key, char Record::*field, std::string_view letters,
                                         char defaultLetter)
{
    return {key, field, letters, defaultLetter, 0.0, 0.0, 0.0};
}

template <class Record, class T>
constexpr VrsOptionKey<Record> NumberKey(std::string_view key, T Record::*field, double min, double max,
                                         double defaultValue)
{
    return {key, field, {}, '\0', min, max, defaultValue};
}

template <class Record>
constexpr VrsOptionKey<Record> SatSetKey(std::string_view key, VrsSatSet Record::*field, double min, double max)
{
    return {key, field, {}, '\0', min, max, 0.0};
}

// The key text is the field's name, so the two cannot drift apart.
#define VRS_KEY(name) #name, &VrsOptions::name
#define FLT_KEY(name) #name, &FltOptions::name

inline constexpr std::array<VrsOptionKey<VrsOptions>, 88> kVrsOptionKeys = {{
    LetterKey(VRS_KEY(useGlonass), "YN", 'N'),
    LetterKey(VRS_KEY(useL1Code), "YNP", 'Y'),
    LetterKey(VRS_KEY(useL1Carr), "YN", 'Y'),
    LetterKey(VRS_KEY(useL2Code), "YN", 'Y'),
    LetterKey(VRS_KEY(useL2Carr), "YN", 'Y'),
    SatSetKey(VRS_KEY(rejectSat), 0, 55),
    LetterKey(VRS_KEY(estimateOnlyTec), "YN", 'N'),
    LetterKey(VRS_KEY(performPseudoKlobucharScaling), "YN", 'Y'),
    LetterKey(VRS_KEY(ionoXPseudoKlobucharScaling), "YN", 'N'),
    LetterKey(VRS_KEY(ionoVPseudoKlobucharScaling), "YN", 'Y'),
    LetterKey(VRS_KEY(klobucharIonoEstimation), "YNWG", 'N'),
    LetterKey(VRS_KEY(useWaasLongCorrections), "YN", 'N'),
    NumberKey(VRS_KEY(elevationCutOffAngle), 0, 90, 0),
    LetterKey(VRS_KEY(computationalTropoModel), "HSNWE", 'H'),
    LetterKey(VRS_KEY(wetTropoCompensation), "YN", 'Y'),
    LetterKey(VRS_KEY(applySNRInformation), "YN", 'N'),
    LetterKey(VRS_KEY(useCodeSmoothingCorrections), "YNS", 'S'),
    LetterKey(VRS_KEY(weightingMultipathByElevation), "YN", 'Y'),
    LetterKey(VRS_KEY(useWarnings), "YN", 'Y'),
    NumberKey(VRS_KEY(processCycleSlipWarning), 0, 2, 1),
    NumberKey(VRS_KEY(snr0), 1, 90, 30),
    NumberKey(VRS_KEY(sigmaCodeL1Noise), 0.0001, 10000, 2),
    NumberKey(VRS_KEY(sigmaCodeL2Noise), 0.0001, 10000, 2),
    NumberKey(VRS_KEY(sigmaCarrL1Noise), 0.0001, 10000, 0.05),
    NumberKey(VRS_KEY(sigmaCarrL2Noise), 0.0001, 10000, 0.05),
    NumberKey(VRS_KEY(tauNoiseL1), 0.0001, 10000, 2),
    NumberKey(VRS_KEY(tauNoiseL2), 0.0001, 10000, 2),
    NumberKey(VRS_KEY(tauMultipathL1), 0.0001, 10000, 100),
    NumberKey(VRS_KEY(tauMultipathL2), 0.0001, 10000, 100),
    LetterKey(VRS_KEY(modelIonoInCode), "YN", 'Y'),
    NumberKey(VRS_KEY(codeL1Sigma), 0.0001, 10000, 3),
    NumberKey(VRS_KEY(codeL2Sigma), 0.0001, 10000, 3),
    NumberKey(VRS_KEY(carrL1Sigma), 0.0001, 10000, 0.05),
    NumberKey(VRS_KEY(carrL2Sigma), 0.0001, 10000, 0.05),
    NumberKey(VRS_KEY(glnCodeBiasRms), 0.0001, 10000, 3),
    NumberKey(VRS_KEY(glnCodeCarrRms), 0.0001, 10000, 0.02),
    NumberKey(VRS_KEY(rWarn), 0.0001, 10000, 25),
    NumberKey(VRS_KEY(rAfc), 0.0001, 10000, 4),
    NumberKey(VRS_KEY(rSlip), 0.0001, 10000, 0.25),
    NumberKey(VRS_KEY(maxDataHole), 10, 100000, 1800),
    LetterKey(VRS_KEY(trueOrbitBiasEstimation), "YN", 'N'),
    LetterKey(VRS_KEY(isSelectiveAvailOn), "YN", 'N'),
    LetterKey(VRS_KEY(troposphereEstimation), "YN", 'N'),
    LetterKey(VRS_KEY(codeBiasEstimation), "YN", 'N'),
    LetterKey(VRS_KEY(modelPositionResiduals), "YN", 'N'),
    NumberKey(VRS_KEY(ambiguityFixingReliability), 0, 4, 2),
    LetterKey(VRS_KEY(fixReferenceAmbigs), "YN", 'N'),
    NumberKey(VRS_KEY(minDDNumForSearch), 2, 30, 6),
    LetterKey(VRS_KEY(whatToSelectForFix), "BS", 'S'),
    NumberKey(VRS_KEY(maxAmbigNumForSearch), 2, 200, 16),
    NumberKey(VRS_KEY(maxAgeToFix), 0, 200, 120),
    NumberKey(VRS_KEY(minCountToFix), 0, 2000, 10),
    NumberKey(VRS_KEY(minElevationToFix), 0, 90, 10),
    NumberKey(VRS_KEY(ambigRatioSmoothInterval), 1, 10000, 1),
    NumberKey(VRS_KEY(minDDforPartialFix), 2, 10000, 8),
    NumberKey(VRS_KEY(maxAmbigToDeselectInPartialFix), 1, 10000, 3),
    NumberKey(VRS_KEY(inflatThreshForPartialFix), 0.001, 100000, 1.1),
    NumberKey(VRS_KEY(numOfIntegersSearched), 1, 10000, 10),
    NumberKey(VRS_KEY(maxHealth), 1, 100000, 150),
    NumberKey(VRS_KEY(healthReset), 0, 4, 3),
    NumberKey(VRS_KEY(maxHealthFloat), 0, 100, 6),
    LetterKey(VRS_KEY(useHealthFunction), "YN", 'Y'),
    LetterKey(VRS_KEY(alg2UseCodes), "YN", 'Y'),
    LetterKey(VRS_KEY(alg2IonoModel), "NKWG", 'K'),
    LetterKey(VRS_KEY(alg2UseWaasLongCorrection), "YN", 'N'),
    LetterKey(VRS_KEY(displaceOnly), "YN", 'N'),
    LetterKey(VRS_KEY(useOnlyFixedMeasInCorrections), "YN", 'Y'),
    LetterKey(VRS_KEY(useOnlyFixedForAllCorrections), "YN", 'Y'),
    LetterKey(VRS_KEY(useOnlyActiveMeasInCorrections), "YN", 'Y'),
    LetterKey(VRS_KEY(useNotFixedCorrections), "YNP", 'P'),
    LetterKey(VRS_KEY(setLocAndCSWarnings), "YN", 'Y'),
    LetterKey(VRS_KEY(useGrenmoorCorrections), "NSA", 'S'),
    LetterKey(VRS_KEY(interpolateKlobucharIono), "YN", 'N'),
    LetterKey(VRS_KEY(interpolateHopfieldTropo), "YN", 'N'),
    LetterKey(VRS_KEY(interpolateWaasLongCorrections), "YN", 'N'),
    NumberKey(VRS_KEY(vrsXIono), 0.0001, 10000, 30),
    NumberKey(VRS_KEY(vrsYIono), 0.0001, 10000, 30),
    NumberKey(VRS_KEY(vrsNoise), 0, 10000, 0.01),
    NumberKey(VRS_KEY(smootherSigmaCode), 0.0001, 10000, 3),
    NumberKey(VRS_KEY(smootherSigmaCarr), 0.0001, 10000, 0.01),
    NumberKey(VRS_KEY(smootherSigmaRatioCode), 1e-6, 10000, 0.01),
    NumberKey(VRS_KEY(smootherSigmaRatioCarr), 1e-6, 10000, 0.01),
    NumberKey(VRS_KEY(smootherMaxAge), 0.0001, 10000, 120),
    NumberKey(VRS_KEY(smootherMaxSkipCount), 0, 1000, 2),
    NumberKey(VRS_KEY(smootherRatioThresh), 0.0001, 10000, 10),
    NumberKey(VRS_KEY(smootherCodeIntegratedRWKillParameter), 1e-100, 1e100, 1e-9),
    NumberKey(VRS_KEY(smootherCarrIntegratedRWKillParameter), 1e-100, 1e100, 1.6e-8),
    LetterKey(VRS_KEY(smootherPerformClockCoping), "YN", 'Y'),
}};

inline constexpr std::array<VrsOptionKey<FltOptions>, 58> kFltOptionKeys = {{
    NumberKey(FLT_KEY(qAfc), 0.0001, 10000, 4),
    NumberKey(FLT_KEY(qSlip), 0.0001, 10000, 0.25),
    NumberKey(FLT_KEY(xIono), 0.0001, 1e100, 30),
    NumberKey(FLT_KEY(yIono), 0.0001, 1e100, 30),
    NumberKey(FLT_KEY(tauIono), 0.0001, 1e100, 0.01),
    NumberKey(FLT_KEY(sigmaIono), 0.0001, 1e100, 3),
    NumberKey(FLT_KEY(initialSigmaIonoAngle), -10, 85, -2),
    NumberKey(FLT_KEY(initialTauIonoAngle), -10, 85, -1),
    LetterKey(FLT_KEY(useSecondOrderIono), "YN", 'N'),
    LetterKey(FLT_KEY(ionoSecondOrderModel), "GR", 'G'),
    NumberKey(FLT_KEY(tauIonoForSecondOrder), 1e-5, 1e6, 0.999),
    NumberKey(FLT_KEY(sigmaIonoX), 1e-5, 100000, 10),
    NumberKey(FLT_KEY(sigmaIonoV), 1e-5, 100000, 0.001),
    NumberKey(FLT_KEY(ionoDerCorrelation), 0, 10000, 1),
    NumberKey(FLT_KEY(tauOrbitXYZ), 1e-5, 1e10, 18000),
    NumberKey(FLT_KEY(tauOrbitXYZ_SA), 1e-5, 1e10, 18000),
    NumberKey(FLT_KEY(sigmaOrbitXYZ), 1e-5, 1e10, 3),
    NumberKey(FLT_KEY(sigmaOrbitXYZ_SA), 1e-5, 1e10, 3),
    NumberKey(FLT_KEY(tauOrbitT), 1e-5, 1e10, 18000),
    NumberKey(FLT_KEY(tauOrbitT_SA), 1e-5, 1e10, 200),
    NumberKey(FLT_KEY(sigmaOrbitT), 1e-5, 1e10, 3),
    NumberKey(FLT_KEY(sigmaOrbitT_SA), 1e-5, 1e10, 30),
    NumberKey(FLT_KEY(tauSatBias), 1e-5, 1e10, 18000),
    NumberKey(FLT_KEY(tauSatBias_SA), 1e-5, 1e10, 200),
    NumberKey(FLT_KEY(sigmaSatBias), 1e-5, 1e10, 0.5),
    NumberKey(FLT_KEY(sigmaSatBias_SA), 1e-5, 1e10, 30),
    NumberKey(FLT_KEY(tauTropo), 1e-5, 1e10, 600),
    NumberKey(FLT_KEY(sigmaTropo), 1e-5, 1e10, 0.1),
    LetterKey(FLT_KEY(useCorrelatedTropo), "YN", 'Y'),
    NumberKey(FLT_KEY(tropoDistCorr), 1, 1e9, 1e6),
    NumberKey(FLT_KEY(tropoHeightCorr), 1, 1e9, 10000),
    NumberKey(FLT_KEY(clockDrift), 1e-5, 1e10, 100),
    NumberKey(FLT_KEY(initialClockSigma), 1e-5, 1e10, 50),
    NumberKey(FLT_KEY(codeBiasDrift), 0, 10000, 1e-10),
    NumberKey(FLT_KEY(initialCodeBiasSigma), 0.0001, 10000, 5),
    NumberKey(FLT_KEY(independentAmbigDrift), 1e-300, 10000, 1e-12),
    NumberKey(FLT_KEY(initialL1AmbigSigma), 0.0001, 10000, 1000),
    NumberKey(FLT_KEY(initialL2AmbigSigma), 0.0001, 10000, 1000),
    NumberKey(FLT_KEY(initialPosSigma), 1e-10, 1000, 1),
    NumberKey(FLT_KEY(inflatingPosSigma), 0, 100, 0),
    NumberKey(FLT_KEY(independentPosDrift), 0, 10, 0),
    LetterKey(FLT_KEY(useCorrelatedPos), "YN", 'N'),
    NumberKey(FLT_KEY(initialPosCommonSigma), 0, 1000, 1),
    NumberKey(FLT_KEY(posSpaceCorr), 1, 1e20, 1e6),
    NumberKey(FLT_KEY(maxCarrSkipCount), 1, 100, 5),
    // 61 s, not 31: bases record every 30 s, and a base that misses one
    // epoch (a gap of 60 s) must keep its ambiguities, fixed ones included.
    NumberKey(FLT_KEY(maxAmbigAge), 1, 100000, 61),
    NumberKey(FLT_KEY(maxIonoAge), 1, 100000, 600),
    NumberKey(FLT_KEY(maxOrbitAge), 1, 100000, 600),
    NumberKey(FLT_KEY(maxClockAge), 1, 100000, 600),
    NumberKey(FLT_KEY(maxCodeBiasAge), 1, 100000, 600),
    NumberKey(FLT_KEY(maxTropoAge), 1, 100000, 600),
    NumberKey(FLT_KEY(numberOfFreeParam), 1, 30, 1),
    NumberKey(FLT_KEY(maxCycleSlipsIsolate), -1, 30, 3),
    NumberKey(FLT_KEY(cycleSlipsThreshInflating), 0.01, 100, 2),
    NumberKey(FLT_KEY(maxOutliersIsolate), -1, 30, 3),
    NumberKey(FLT_KEY(outliersDetectionThresholdInflating), 0.01, 100, 2),
    LetterKey(FLT_KEY(trustWarningsInGuard), "YN", 'Y'),
    LetterKey(FLT_KEY(josephUpdate), "YN", 'N'),
}};

#undef VRS_KEY
#undef FLT_KEY

// The key of that name, found while compiling: a misspelt name fails the build.
template <class Record, std::size_t N>
consteval const VrsOptionKey<Record>& FindOptionKey(const std::array<VrsOptionKey<Record>, N>& keys,
                                                     std::string_view name)
{
    for (const VrsOptionKey<Record>& key : keys)
        if (key.key == name) return key;
    throw "no option key of that name";
}

// Keys that the network filter turns into unsigned 32-bit millisecond limits
// (value × 1000): the ages of its states and the ambiguity continuity.
inline constexpr std::array<std::string_view, 2> kVrsMillisecondLimitKeys = {"maxAgeToFix", "minCountToFix"};
inline constexpr std::array<std::string_view, 6> kFltMillisecondLimitKeys = {
    "maxAmbigAge", "maxIonoAge", "maxOrbitAge", "maxClockAge", "maxCodeBiasAge", "maxTropoAge"};

// The largest value any of those keys can hold after clamping, in seconds.
consteval double LargestMillisecondLimitKey()
{
    double largest = 0.0;
    for (std::string_view name : kVrsMillisecondLimitKeys)
        largest = std::max(largest, FindOptionKey(kVrsOptionKeys, name).max);
    for (std::string_view name : kFltMillisecondLimitKeys)
        largest = std::max(largest, FindOptionKey(kFltOptionKeys, name).max);
    return largest;
}

// All ones marks an age that ran past the largest count, so a limit must stay below it.
static_assert(LargestMillisecondLimitKey() * 1000.0 < 4294967295.0,
              "every millisecond limit must fit an unsigned 32-bit age");

// The letter stored for c: upper-cased (ASCII), and only when it is one of
// the allowed letters.
constexpr std::optional<char> AcceptedLetter(char c, std::string_view letters)
{
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (letters.find(upper) == std::string_view::npos) return std::nullopt;
    return upper;
}

// A number brought into [min, max]; anything not at least min (NaN included)
// becomes min.
constexpr double ClampToRange(double value, double min, double max)
{
    if (!(value >= min)) return min;
    return value > max ? max : value;
}

// The value type a field member points to.
template <class Member>
struct VrsOptionMember;
template <class Record, class T>
struct VrsOptionMember<T Record::*> {
    using type = T;
};

// Every default is a value the key accepts, and every numeric range fits its
// field, so the constructors and the clamping never need to check.
template <class Record, std::size_t N>
constexpr bool OptionKeysConsistent(const std::array<VrsOptionKey<Record>, N>& keys)
{
    for (const VrsOptionKey<Record>& key : keys) {
        const bool fits = std::visit(
            [&key](auto member) {
                using T = typename VrsOptionMember<decltype(member)>::type;
                if constexpr (std::is_same_v<T, char>) {
                    return AcceptedLetter(key.defaultLetter, key.letters) == key.defaultLetter;
                } else if constexpr (std::is_same_v<T, VrsSatSet>) {
                    return key.min >= 0 && key.max < kVrsSatCount;
                } else {
                    return key.min <= key.max && key.min >= std::numeric_limits<T>::lowest() &&
                           key.max <= std::numeric_limits<T>::max() &&
                           ClampToRange(key.defaultValue, key.min, key.max) == key.defaultValue &&
                           static_cast<double>(static_cast<T>(key.defaultValue)) == key.defaultValue;
                }
            },
            key.field);
        if (!fits) return false;
    }
    return true;
}
static_assert(OptionKeysConsistent(kVrsOptionKeys), "a vrs.ini key's default or range does not fit");
static_assert(OptionKeysConsistent(kFltOptionKeys), "a flt.ini key's default or range does not fit");

// Every field into its key's range. A lower-case allowed letter is
// upper-cased; any other letter outside the key's set gets the key's default
// back, since a record set in code has no earlier value to keep. Satellites
// outside the rejectSat range leave the set rather than move to its edge,
// which would reject a satellite nobody named.
void ClampVrsOptions(VrsOptions& options);
void ClampFltOptions(FltOptions& options);
