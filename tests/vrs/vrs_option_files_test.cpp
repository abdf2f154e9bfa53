/*
 * Tests the reading of vrs.ini, flt.ini and switch files into VrsOptions and FltOptions, the text
 * dump of those records, and the passing of their values into the filter and smoothers of a
 * VrsCore. Tables of small input texts drive most reading tests: each case writes its text to a
 * scratch folder, reads it, and checks one field or one refusal message. The expected dump is
 * spelled out as literal lines, and the same text serves as input when a dump is read back. Where
 * whole records are compared or changed, the code walks kVrsOptionKeys and kFltOptionKeys, so a
 * field counts there only through its table entry.
 */
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/test_support.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_option_files.h"

namespace vrs_vrs_option_files_tests {

namespace {

using testsupport::ScratchDir;

// The dump's key lines of the default settings, typed from the option
// tables: the key in angle brackets, blanks up to column 61, the value as
// printf's "%c", "%d" or "%g" gives it.
const char* const kDefaultVrsLines[] = {
    "<useGlonass>                                                N",
    "<useL1Code>                                                 Y",
    "<useL1Carr>                                                 Y",
    "<useL2Code>                                                 Y",
    "<useL2Carr>                                                 Y",
    "<estimateOnlyTec>                                           N",
    "<performPseudoKlobucharScaling>                             Y",
    "<ionoXPseudoKlobucharScaling>                               N",
    "<ionoVPseudoKlobucharScaling>                               Y",
    "<klobucharIonoEstimation>                                   N",
    "<useWaasLongCorrections>                                    N",
    "<elevationCutOffAngle>                                      0",
    "<computationalTropoModel>                                   H",
    "<wetTropoCompensation>                                      Y",
    "<applySNRInformation>                                       N",
    "<useCodeSmoothingCorrections>                               S",
    "<weightingMultipathByElevation>                             Y",
    "<useWarnings>                                               Y",
    "<processCycleSlipWarning>                                   1",
    "<snr0>                                                      30",
    "<sigmaCodeL1Noise>                                          2",
    "<sigmaCodeL2Noise>                                          2",
    "<sigmaCarrL1Noise>                                          0.05",
    "<sigmaCarrL2Noise>                                          0.05",
    "<tauNoiseL1>                                                2",
    "<tauNoiseL2>                                                2",
    "<tauMultipathL1>                                            100",
    "<tauMultipathL2>                                            100",
    "<modelIonoInCode>                                           Y",
    "<codeL1Sigma>                                               3",
    "<codeL2Sigma>                                               3",
    "<carrL1Sigma>                                               0.05",
    "<carrL2Sigma>                                               0.05",
    "<glnCodeBiasRms>                                            3",
    "<glnCodeCarrRms>                                            0.02",
    "<rWarn>                                                     25",
    "<rAfc>                                                      4",
    "<rSlip>                                                     0.25",
    "<maxDataHole>                                               1800",
    "<trueOrbitBiasEstimation>                                   N",
    "<isSelectiveAvailOn>                                        N",
    "<troposphereEstimation>                                     N",
    "<codeBiasEstimation>                                        N",
    "<modelPositionResiduals>                                    N",
    "<ambiguityFixingReliability>                                2",
    "<fixReferenceAmbigs>                                        N",
    "<minDDNumForSearch>                                         6",
    "<whatToSelectForFix>                                        S",
    "<maxAmbigNumForSearch>                                      16",
    "<maxAgeToFix>                                               120",
    "<minCountToFix>                                             10",
    "<minElevationToFix>                                         10",
    "<ambigRatioSmoothInterval>                                  1",
    "<minDDforPartialFix>                                        8",
    "<maxAmbigToDeselectInPartialFix>                            3",
    "<inflatThreshForPartialFix>                                 1.1",
    "<numOfIntegersSearched>                                     10",
    "<maxHealth>                                                 150",
    "<healthReset>                                               3",
    "<maxHealthFloat>                                            6",
    "<useHealthFunction>                                         Y",
    "<alg2UseCodes>                                              Y",
    "<alg2IonoModel>                                             K",
    "<alg2UseWaasLongCorrection>                                 N",
    "<displaceOnly>                                              N",
    "<useOnlyFixedMeasInCorrections>                             Y",
    "<useOnlyFixedForAllCorrections>                             Y",
    "<useOnlyActiveMeasInCorrections>                            Y",
    "<useNotFixedCorrections>                                    P",
    "<setLocAndCSWarnings>                                       Y",
    "<useGrenmoorCorrections>                                    S",
    "<interpolateKlobucharIono>                                  N",
    "<interpolateHopfieldTropo>                                  N",
    "<interpolateWaasLongCorrections>                            N",
    "<vrsXIono>                                                  30",
    "<vrsYIono>                                                  30",
    "<vrsNoise>                                                  0.01",
    "<smootherSigmaCode>                                         3",
    "<smootherSigmaCarr>                                         0.01",
    "<smootherSigmaRatioCode>                                    0.01",
    "<smootherSigmaRatioCarr>                                    0.01",
    "<smootherMaxAge>                                            120",
    "<smootherMaxSkipCount>                                      2",
    "<smootherRatioThresh>                                       10",
    "<smootherCodeIntegratedRWKillParameter>                     1e-09",
    "<smootherCarrIntegratedRWKillParameter>                     1.6e-08",
    "<smootherPerformClockCoping>                                Y",
};

// Same layout as the vrs lines. The "%g" form decides the spelling: 10000 stays plain, while
// 1000000 turns into 1e+06, because exponents of 6 and up, or below -4, are printed in scientific
// form.
const char* const kDefaultFltLines[] = {
    "<qAfc>                                                      4",
    "<qSlip>                                                     0.25",
    "<xIono>                                                     30",
    "<yIono>                                                     30",
    "<tauIono>                                                   0.01",
    "<sigmaIono>                                                 3",
    "<initialSigmaIonoAngle>                                     -2",
    "<initialTauIonoAngle>                                       -1",
    "<useSecondOrderIono>                                        N",
    "<ionoSecondOrderModel>                                      G",
    "<tauIonoForSecondOrder>                                     0.999",
    "<sigmaIonoX>                                                10",
    "<sigmaIonoV>                                                0.001",
    "<ionoDerCorrelation>                                        1",
    "<tauOrbitXYZ>                                               18000",
    "<tauOrbitXYZ_SA>                                            18000",
    "<sigmaOrbitXYZ>                                             3",
    "<sigmaOrbitXYZ_SA>                                          3",
    "<tauOrbitT>                                                 18000",
    "<tauOrbitT_SA>                                              200",
    "<sigmaOrbitT>                                               3",
    "<sigmaOrbitT_SA>                                            30",
    "<tauSatBias>                                                18000",
    "<tauSatBias_SA>                                             200",
    "<sigmaSatBias>                                              0.5",
    "<sigmaSatBias_SA>                                           30",
    "<tauTropo>                                                  600",
    "<sigmaTropo>                                                0.1",
    "<useCorrelatedTropo>                                        Y",
    "<tropoDistCorr>                                             1e+06",
    "<tropoHeightCorr>                                           10000",
    "<clockDrift>                                                100",
    "<initialClockSigma>                                         50",
    "<codeBiasDrift>                                             1e-10",
    "<initialCodeBiasSigma>                                      5",
    "<independentAmbigDrift>                                     1e-12",
    "<initialL1AmbigSigma>                                       1000",
    "<initialL2AmbigSigma>                                       1000",
    "<initialPosSigma>                                           1",
    "<inflatingPosSigma>                                         0",
    "<independentPosDrift>                                       0",
    "<useCorrelatedPos>                                          N",
    "<initialPosCommonSigma>                                     1",
    "<posSpaceCorr>                                              1e+06",
    "<maxCarrSkipCount>                                          5",
    "<maxAmbigAge>                                               61",
    "<maxIonoAge>                                                600",
    "<maxOrbitAge>                                               600",
    "<maxClockAge>                                               600",
    "<maxCodeBiasAge>                                            600",
    "<maxTropoAge>                                               600",
    "<numberOfFreeParam>                                         1",
    "<maxCycleSlipsIsolate>                                      3",
    "<cycleSlipsThreshInflating>                                 2",
    "<maxOutliersIsolate>                                        3",
    "<outliersDetectionThresholdInflating>                       2",
    "<trustWarningsInGuard>                                      Y",
    "<josephUpdate>                                              N",
};

// Builds one section of the dump from its title and key lines. The count comes as a separate
// argument because the array has become a plain pointer here, so its length can no longer be taken
// from the type.
std::string Section(const char* title, const char* const* lines, std::size_t count)
{
    std::string text = title;
    for (std::size_t i = 0; i < count; ++i) text += std::string(lines[i]) + "\n";
    // The last key line already ends in a break, so these two give two blank lines. Followed by
    // the flt title, which starts with a break itself, three blank lines stand between the
    // sections of a full dump.
    return text + "\n\n";
}

std::string DefaultVrsSection()
{
    // std::size needs the real array, so the length is taken here at the call. A line added to the
    // table is counted without further change, but the explicit 87 in DefaultsAsWholeLines must
    // then follow.
    return Section("\nVRS.INI: \n\n", kDefaultVrsLines, std::size(kDefaultVrsLines));
}

std::string DefaultFltSection()
{
    return Section("\nFLT.INI: \n\n", kDefaultFltLines, std::size(kDefaultFltLines));
}

std::string WriteText(const ScratchDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.File(name);
    // Binary mode keeps "\n" and "\r\n" as the case wrote them. The stream is a temporary that
    // closes at the end of this statement, so the text is on file before the caller opens the
    // path. An existing file of that name is replaced, which lets a loop reuse one name.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Splits at each line break and drops the break itself. Text that ends in a break yields a last
// empty string, so "a\n" gives "a" and "", and trailing blank lines take part in a comparison by
// count.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Pushes whatever follows the last break, even nothing, so the result holds at least one
    // entry, also for empty text.
    lines.push_back(text.substr(start));
    return lines;
}

// Every field of the two records, compared through the key tables.
template <class Record, std::size_t N>
void ExpectSameFields(const Record& got, const Record& want, const std::array<VrsOptionKey<Record>, N>& keys)
{
    // The field is a variant of member pointers, so std::visit picks the right type for the
    // comparison. Numbers are compared exactly, without tolerance, and the message names the key
    // because the values themselves are not printed in a useful form. A member without a table
    // entry would go unnoticed.
    for (const VrsOptionKey<Record>& key : keys)
        std::visit([&](auto member) { EXPECT_TRUE(got.*member == want.*member) << key.key; }, key.field);
}

// Every field away from its default: letters to another allowed letter,
// numbers to the top of their range, one rejected satellite.
template <class Record, std::size_t N>
void MoveOffDefaults(Record& record, const std::array<VrsOptionKey<Record>, N>& keys)
{
    for (const VrsOptionKey<Record>& key : keys) {
        // One generic lambda serves all the field types; the branches are chosen at compile time
        // from the type behind the member pointer. A new field type would fall into the last
        // branch, which needs a cast from key.max to exist.
        std::visit(
            [&](auto member) {
                auto& field = record.*member;
                using T = std::remove_reference_t<decltype(field)>;
                if constexpr (std::is_same_v<T, char>) {
                    // Takes the first allowed letter unless that is the default, and then the
                    // second. For letters "YN" with default 'Y' the field becomes 'N'. This needs
                    // at least two allowed letters per key.
                    field = key.letters[0] == key.defaultLetter ? key.letters[1] : key.letters[0];
                } else if constexpr (std::is_same_v<T, VrsSatSet>) {
                    // The set starts empty by default, so one member is enough to differ. A later
                    // read of a dump without rejectSat lines has to remove this 12 again for the
                    // record to equal the defaults.
                    field.Insert(12);
                } else {
                    // The range limit is stored in one common type in the key, hence the cast to
                    // the field's own type. The top of the range is itself an allowed value, so a
                    // dump of it must be accepted when read back.
                    field = static_cast<T>(key.max);
                }
            },
            key.field);
    }
}

// ---- scanning ----------------------------------------------------------

struct Settings {
    // Both records sit together so that one function signature can fetch a field of either,
    // whichever file a case writes.
    VrsOptions vrs;
    FltOptions flt;
};

struct ScanCase {
    const char* name;
    const char* vrsIni;  // null: no vrs.ini
    const char* fltIni;  // null: no flt.ini
    // Plain function pointers are enough, since the VRS and FLT lambdas capture nothing. The
    // result is a double so that letters, integers and real numbers share one column; a letter is
    // compared by its character code, so 'Y' counts as 89.
    double (*field)(const Settings&);
    double expected;
};

// The argument is pasted in as a member name, so a misspelled option fails to compile instead of
// failing a case at run time.
#define VRS(name) [](const Settings& s) { return static_cast<double>(s.vrs.name); }
#define FLT(name) [](const Settings& s) { return static_cast<double>(s.flt.name); }

// A line of length characters: fill, with setting starting at column at + 1.
std::string Padded(std::size_t at, const std::string& setting, std::size_t length, char fill = 'x')
{
    std::string line(at, fill);
    line += setting;
    // Fills up to the wanted length, but would also cut a setting that runs past it, so length has
    // to be at least at plus the setting's size.
    line.resize(length, fill);
    return line;
}

// These long lines probe reading in parts of 255 characters, where part 1 covers offsets 0 to 254,
// part 2 offsets 255 to 509 and part 3 starts at 510. Offset 300 puts the whole setting inside
// part 2. The strings must stay above kScanCases, which stores their c_str() pointers: objects in
// one source are initialised in order of definition.
const std::string kLongKeyInSecondPart = Padded(300, "<useGlonass> Y ", 600) + "\n";
// Offset 520 lies behind 510, so the setting is whole inside the third part.
const std::string kLongKeyInThirdPart = Padded(520, "<snr0> 45 ", 600) + "\n";
// The key takes 12 characters, offsets 250 to 261, and so is split after 254. Neither part holds
// the complete "<useGlonass>", and the case expects the default 'N' to stay.
const std::string kLongKeyAcrossParts = Padded(250, "<useGlonass> Y ", 600) + "\n";
// The key fills offsets 243 to 254 and ends part 1 exactly, which leaves its 'Y' at 255 as the
// first character of part 2. The key then has no value in its own part, and the setting is kept as
// it was.
const std::string kLongValueInNextPart = Padded(255 - 12, "<useGlonass>Y ", 600) + "\n";
// One character earlier than the line before: the key takes 242 to 253 and the 'Y' sits at 254,
// the last place in part 1, so it is still read.
const std::string kLongValueEndsPart = Padded(254 - 12, "<useGlonass>Y ", 600) + "\n";
// The leading '#' moves the setting to offset 300. The comment reaches only to the end of part 1,
// so the setting in part 2 is read although it stands on the same line of the file.
const std::string kLongCommentInFirstPart = "#" + Padded(299, "<useGlonass> Y ", 599) + "\n";
// The first piece is padded to exactly 255 characters, so the second setting opens part 2. The '#'
// hides the rest of part 1 alone, and both settings are expected to take effect.
const std::string kLongCommentAtEnd = Padded(0, "<snr0> 45 #", 255) + "<useGlonass> Y\n";

// Within one line the first occurrence of a key counts, while across lines the last one does. The
// brackets belong to the key: "<sigmaIonoX>" does not set sigmaIono, and a key in different case
// is ignored. Letters, by contrast, may be lower case and are stored in upper case. A key without
// a value keeps what was there, and a key of the other file is passed over without an error.
const ScanCase kScanCases[] = {
    {"int in range", "<elevationCutOffAngle>45\n", nullptr, VRS(elevationCutOffAngle), 45},
    {"int at the range's ends", "<elevationCutOffAngle> 90 <maxDataHole> 10\n", nullptr, VRS(maxDataHole), 10},
    {"int up to the next key", "<maxDataHole>20<elevationCutOffAngle> 90\n", nullptr, VRS(maxDataHole), 20},
    {"flt int at its lowest", nullptr, "<maxCycleSlipsIsolate> -1\n", FLT(maxCycleSlipsIsolate), -1},
    {"byte", "<snr0> 90\n", nullptr, VRS(snr0), 90},
    {"ushort", "<smootherMaxSkipCount> 1000\n", nullptr, VRS(smootherMaxSkipCount), 1000},
    {"double at its lowest", nullptr, "<initialSigmaIonoAngle> -10\n", FLT(initialSigmaIonoAngle), -10},
    {"double at its highest", nullptr, "<tauIono> 1e100\n", FLT(tauIono), 1e100},
    {"double", nullptr, "<sigmaIono>   4.5e+1\n", FLT(sigmaIono), 45},
    {"double point", nullptr, "<sigmaIono> 2.5\n", FLT(sigmaIono), 2.5},
    {"letter lower case", "<useGlonass> y\n", nullptr, VRS(useGlonass), 'Y'},
    {"letter without blank", "<useGlonass>Y\n", nullptr, VRS(useGlonass), 'Y'},
    {"letter of three", "<useL1Code> p\n", nullptr, VRS(useL1Code), 'P'},
    {"letter missing keeps", "<useGlonass> Y\n<useGlonass>\n", nullptr, VRS(useGlonass), 'Y'},
    {"last line wins", "<useGlonass> Y\n<useGlonass> N\n", nullptr, VRS(useGlonass), 'N'},
    {"first occurrence in a line", "<useGlonass> Y <useGlonass> N\n", nullptr, VRS(useGlonass), 'Y'},
    {"comment", "# <useGlonass> Y\n", nullptr, VRS(useGlonass), 'N'},
    {"comment after setting", "<useL1Carr> N # <useGlonass> Y\n", nullptr, VRS(useGlonass), 'N'},
    {"setting before comment", "<useL1Carr> N # <useGlonass> Y\n", nullptr, VRS(useL1Carr), 'N'},
    {"two keys, first", "<useL1Carr> N <useL2Carr> N\n", nullptr, VRS(useL1Carr), 'N'},
    {"two keys, second", "<useL1Carr> N <useL2Carr> N\n", nullptr, VRS(useL2Carr), 'N'},
    {"key without brackets", "useGlonass Y\n", nullptr, VRS(useGlonass), 'N'},
    {"key in other case", "<UseGlonass> Y\n", nullptr, VRS(useGlonass), 'N'},
    {"section-free text around", "[vrs] x=<useGlonass> Y; more\n", nullptr, VRS(useGlonass), 'Y'},
    {"longer key not matched", nullptr, "<sigmaIonoX> 7\n", FLT(sigmaIono), 3},
    {"longer key before the key", nullptr, "<sigmaIonoX> 7 <sigmaIono> 5\n", FLT(sigmaIono), 5},
    {"longer key itself", nullptr, "<sigmaIonoX> 7\n", FLT(sigmaIonoX), 7},
    {"flt key in vrs.ini", "<sigmaIono> 7\n", nullptr, FLT(sigmaIono), 3},
    {"vrs key in flt.ini", nullptr, "<useGlonass> Y\n", VRS(useGlonass), 'N'},
    {"crlf line", "<useGlonass> Y\r\n<snr0> 40\r\n", nullptr, VRS(snr0), 40},
    {"last line without break", "<useGlonass> N\n<snr0> 40", nullptr, VRS(snr0), 40},
    {"long line, key in part 2", kLongKeyInSecondPart.c_str(), nullptr, VRS(useGlonass), 'Y'},
    {"long line, key in part 3", kLongKeyInThirdPart.c_str(), nullptr, VRS(snr0), 45},
    {"long line, key across parts", kLongKeyAcrossParts.c_str(), nullptr, VRS(useGlonass), 'N'},
    {"long line, value in next part", kLongValueInNextPart.c_str(), nullptr, VRS(useGlonass), 'N'},
    {"long line, value ends part 1", kLongValueEndsPart.c_str(), nullptr, VRS(useGlonass), 'Y'},
    {"long line, comment ends part 1", kLongCommentInFirstPart.c_str(), nullptr, VRS(useGlonass), 'Y'},
    {"long line, part 1 setting", kLongCommentAtEnd.c_str(), nullptr, VRS(snr0), 45},
    {"long line, part 2 after comment", kLongCommentAtEnd.c_str(), nullptr, VRS(useGlonass), 'Y'},
};

// Kept apart from the TEST so that the same cases can run a second time under another locale.
void RunScanTable()
{
    for (const ScanCase& c : kScanCases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // A new record for every case makes the defaults the starting point, which is what cases
        // expecting an unchanged value rely on. With "# <useGlonass> Y", for instance, the field
        // must still hold 'N'.
        Settings s;
        std::string error;
        // Each file first names a key the case does not read: a file that
        // names none is refused (MissingFilesKeepEverySettingAndFoldersAreRefused).
        if (c.vrsIni != nullptr) {
            // The added setting ends with its own line break, so the case's text starts on a fresh
            // line and the offsets of the long lines keep their meaning.
            const std::string text = std::string("<maxDataHole> 10\n") + c.vrsIni;
            // The path string returned by WriteText is a temporary that lives to the end of the
            // full expression, so its c_str() stays valid throughout the read.
            EXPECT_TRUE(ReadVrsIniFile(WriteText(dir, "vrs.ini", text).c_str(), s.vrs, &error)) << error;
        }
        if (c.fltIni != nullptr) {
            const std::string text = std::string("<qAfc> 5\n") + c.fltIni;
            EXPECT_TRUE(ReadFltIniFile(WriteText(dir, "flt.ini", text).c_str(), s.flt, &error)) << error;
        }
        // An exact comparison of doubles: a decimal such as 2.5 or 1e100 must be read to the same
        // value the compiler gives the literal.
        EXPECT_EQ(c.field(s), c.expected);
    }
}

TEST(VrsOptionFilesScan, Table) { RunScanTable(); }

// A value that is no value of its key, or lies outside the key's range,
// refuses the file: the record keeps every setting, even those read before.
struct RefusedCase {
    const char* file;  // "vrs.ini" or "flt.ini"
    const char* text;
    const char* why;   // after "the option file 'PATH': "
};

// The range check has to come before the value is narrowed: 65537 cut to 16 bits would be 1 and
// pass as a smootherMaxSkipCount from 0 to 1000. Text that does not fit the number type at all,
// such as 99999999999 or 1e999, is reported as no number rather than as out of range. The message
// repeats the value as written in the file, so 2e100 is not reformatted, while the range limits
// are printed as 1e+100.
const RefusedCase kRefusedCases[] = {
    {"vrs.ini", "<useGlonass> Y\n<elevationCutOffAngle> 95\n",
     "option '<elevationCutOffAngle>' has the value '95', outside its range from 0 to 90"},
    {"vrs.ini", "<elevationCutOffAngle> -3\n", "option '<elevationCutOffAngle>' has the value '-3', outside its range"},
    {"vrs.ini", "<maxDataHole> 2.9e3\n", "option '<maxDataHole>' has the value '2.9e3', which is not a whole number from 10 to 100000"},
    {"vrs.ini", "<maxDataHole> 99999999999\n", "'99999999999', which is not a whole number"},
    {"vrs.ini", "<maxDataHole> many\n", "option '<maxDataHole>' has the value 'many', which is not a whole number"},
    {"vrs.ini", "<maxDataHole> 45x\n", "'45x', which is not a whole number"},
    {"flt.ini", "<maxCycleSlipsIsolate> -5\n", "option '<maxCycleSlipsIsolate>' has the value '-5', outside its range from -1 to 30"},
    {"vrs.ini", "<snr0> -1\n", "option '<snr0>' has the value '-1', outside its range from 1 to 90"},
    {"vrs.ini", "<snr0> 0\n", "'0', outside its range from 1 to 90"},
    {"vrs.ini", "<snr0> 256\n", "'256', outside its range from 1 to 90"},
    {"vrs.ini", "<smootherMaxSkipCount> -1\n", "'-1', outside its range from 0 to 1000"},
    {"vrs.ini", "<smootherMaxSkipCount> 65537\n", "'65537', outside its range from 0 to 1000"},
    {"flt.ini", "<sigmaIono> 1e-9\n", "option '<sigmaIono>' has the value '1e-9', outside its range from 0.0001 to 1e+100"},
    {"flt.ini", "<tauIono> 2e100\n", "'2e100', outside its range from 0.0001 to 1e+100"},
    {"flt.ini", "<initialSigmaIonoAngle> -90\n", "'-90', outside its range from -10 to 85"},
    {"flt.ini", "<sigmaIono> 1,5\n", "'1,5', which is not a number from 0.0001 to 1e+100"},
    {"flt.ini", "<sigmaIono> 1e999\n", "'1e999', which is not a number"},
    {"flt.ini", "<sigmaIono> nan\n", "'nan', which is not a number"},
    {"flt.ini", "<sigmaIono> inf\n", "'inf', which is not a number"},
    {"vrs.ini", "<useL2Code> P\n", "option '<useL2Code>' has the value 'P', which is not Y or N"},
    {"vrs.ini", "<useGlonass> Y\n<useGlonass> X\n", "option '<useGlonass>' has the value 'X', which is not Y or N"},
    {"vrs.ini", "<useGlonass> X <useGlonass> Y\n", "'X', which is not Y or N"},
    {"vrs.ini", "<computationalTropoModel> Q\n", "'Q', which is not H, S, N, W or E"},
    {"vrs.ini", "<rejectSat> 3\n<rejectSat> 70\n", "option '<rejectSat>' has the value '70', outside its range from 0 to 55"},
    {"vrs.ini", "<rejectSat> -1\n", "'-1', outside its range from 0 to 55"},
    {"vrs.ini", "<rejectSat> x\n", "'x', which is not a whole number from 0 to 55"},
};

TEST(VrsOptionFilesScan, RefusedValuesAreNamedAndLeaveTheRecord)
{
    for (const RefusedCase& c : kRefusedCases) {
        SCOPED_TRACE(c.text);
        ScratchDir dir;
        const std::string path = WriteText(dir, c.file, c.text);
        Settings s;
        std::string error;
        // The name picks both the file to write and the reader to call; anything other than
        // "vrs.ini" goes to the flt reader.
        const bool vrs = std::string(c.file) == "vrs.ini";
        EXPECT_FALSE(vrs ? ReadVrsIniFile(path.c_str(), s.vrs, &error) : ReadFltIniFile(path.c_str(), s.flt, &error));
        const std::string named = "the option file '" + path + "': ";
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // that the message begins with the path.
        EXPECT_EQ(error.rfind(named, 0), 0u) << error;
        // Looks for the reason behind the path prefix and accepts it as a part of the message,
        // which is why some table entries give just the end or the middle of the full wording.
        EXPECT_NE(error.find(c.why, named.size()), std::string::npos) << error;
        // Comparing dumps covers both records in one go. It shows, for example, that the valid
        // "<useGlonass> Y" ahead of the refused 95 is not kept, and that satellite 3 is not left
        // behind by the refused 70.
        EXPECT_EQ(VrsOptionDumpText(s.vrs, s.flt), VrsOptionDumpText(VrsOptions(), FltOptions()));
    }
}

// The C scanners would stop a German "2.5" at the point; ours never look at
// the locale.
TEST(VrsOptionFilesScan, TableUnderGermanLocale)
{
    // Copied into a string because the returned pointer refers to storage that a later setlocale
    // call may change, and the name is needed again at the end.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed call leaves the locale as it was, so skipping here needs no restoring.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
    RunScanTable();
    ScratchDir dir;
    const auto core = std::make_unique<VrsCore>();
    const std::string path = dir.File("dump.txt");
    // A non-fatal check on purpose of the order below: a fatal one would return from the test and
    // leave the German locale set.
    EXPECT_TRUE(core->WriteOptionFile(path.c_str()));
    // The dump must match the usual text, so a value such as 0.05 is written with a point although
    // this locale uses a comma.
    EXPECT_EQ(testsupport::ReadWhole(path), DefaultVrsSection() + DefaultFltSection());
    // The locale belongs to the whole process, so it has to be put back for the tests that run
    // afterwards.
    std::setlocale(LC_ALL, previous.c_str());
}

// The scanners on their own, with ranges no key has.
TEST(VrsOptionFilesScan, ScannersDirectly)
{
    // The starting 7 lies outside the range used in the next call, so any write by a refused scan
    // would show.
    unsigned short u16 = 7;
    EXPECT_EQ(ScanUShortOption("<k> 70000", "k", &u16, 10, 5000),
              "option '<k>' has the value '70000', outside its range from 10 to 5000");
    EXPECT_EQ(u16, 7);
    EXPECT_EQ(ScanUShortOption("<k> 5000", "k", &u16, 10, 5000), "");
    EXPECT_EQ(u16, 5000);
    unsigned char u8 = 7;
    // An empty string means nothing was refused, so a difference from "" is the sign of a refusal.
    // The value 300 fits no byte, although 300 - 256 = 44 would lie within 0 to 255.
    EXPECT_NE(ScanByteOption("<k> 300", "k", &u8, 0, 255), "");  // never cut to 44
    EXPECT_EQ(u8, 7);
    // The low eight bits of this number are all zero, so a cast before the range check would store
    // 0, which is inside 0 to 200.
    EXPECT_NE(ScanByteOption("<k> -2147483648", "k", &u8, 0, 200), "");
    EXPECT_EQ(u8, 7);
    int i = 7;
    // The lowest 32-bit int still counts as a whole number, so the message speaks of the range and
    // not of a malformed value.
    EXPECT_EQ(ScanIntOption("<k> -2147483648", "k", &i, -5, 5),
              "option '<k>' has the value '-2147483648', outside its range from -5 to 5");
    // An empty result does not prove that a value was stored: with only the key, or only blanks
    // after it, the target keeps its 7, as checked two lines further down.
    EXPECT_EQ(ScanIntOption("<k>", "k", &i, -5, 5), "");  // no value: nothing to refuse
    EXPECT_EQ(ScanIntOption("<k> \t", "k", &i, -5, 5), "");
    EXPECT_EQ(i, 7);
    // No blank is needed after the key, and the value ends where the next '<' begins, so -5 is
    // read and the 9 belongs to another key.
    EXPECT_EQ(ScanIntOption("<k>-5<j> 9", "k", &i, -5, 5), "");
    EXPECT_EQ(i, -5);
    double d = 1.0;
    EXPECT_EQ(ScanDoubleOption("<k> nan", "k", &d, 0.5, 2.0), "option '<k>' has the value 'nan', which is not a number from 0.5 to 2");
    EXPECT_EQ(d, 1.0);
    // A number may start with the point: .5e1 is 0.5 times 10, giving 5, which the wider upper
    // limit of 20 admits.
    EXPECT_EQ(ScanDoubleOption("<k> .5e1", "k", &d, 0.5, 20.0), "");
    EXPECT_EQ(d, 5.0);
    char c = 'A';
    // Blanks and tabs before the letter are skipped, and 'b' is turned into 'B' before it is
    // looked up among the allowed letters.
    EXPECT_EQ(ScanCharOption("<k> \t b", "k", &c, "AB"), "");
    EXPECT_EQ(c, 'B');
    // The upper-case 'B' is not found in "ab", so even a letter that appears literally in the list
    // is refused. Lists of allowed letters therefore have to be in upper case. The message still
    // shows the 'b' as it was written.
    EXPECT_EQ(ScanCharOption("<k> \t b", "k", &c, "ab"), "option '<k>' has the value 'b', which is not a or b");
    EXPECT_EQ(c, 'B');  // only upper-case letters are stored
    EXPECT_EQ(ScanCharOption("<kk> a <k> a", "k", &c, "AB"), "");
    EXPECT_EQ(c, 'A');
}

// ---- rejected satellites ------------------------------------------------

TEST(VrsOptionFilesRejectSat, EveryLineAddsItsIndex)
{
    ScratchDir dir;
    VrsOptions vrs;
    std::string error;
    // The second line names the key twice, and only its first occurrence counts, so 4 does not
    // enter the set while 3 does.
    ASSERT_TRUE(ReadVrsIniFile(
        WriteText(dir, "vrs.ini", "<rejectSat> 55\n<rejectSat> 3 <rejectSat> 4\n<rejectSat> 0\n").c_str(), vrs, &error))
        << error;
    EXPECT_EQ(vrs.rejectSat, VrsSatSet(0x9u, 1u << 23));  // 0, 3 and 55 (= 32 + 23)
}

TEST(VrsOptionFilesRejectSat, EachReadOfVrsIniStartsAFreshSet)
{
    ScratchDir dir;
    const auto core = std::make_unique<VrsCore>();
    const std::string three = WriteText(dir, "three.ini", "<rejectSat> 5\n<rejectSat> 40\n<rejectSat> 1\n");
    core->ReadOptionFiles(three.c_str(), nullptr);
    // The first word holds satellites 0 to 31 and the second those from 32 on, so 40 appears as
    // bit 40 - 32 = 8 of the second word.
    EXPECT_EQ(core->vrsOptions.rejectSat, VrsSatSet((1u << 5) | (1u << 1), 1u << 8));
    // A missing file is no fresh read: the three satellites from the file before must survive it.
    core->ReadOptionFiles(dir.File("missing.ini").c_str(), nullptr);
    EXPECT_EQ(core->vrsOptions.rejectSat.Count(), 3);
    // Passing null for vrs.ini leaves its record alone, and the rejectSat lines mean nothing to
    // the flt reader, so the count stays at three.
    core->ReadOptionFiles(nullptr, three.c_str());  // flt.ini holds no rejectSat key
    EXPECT_EQ(core->vrsOptions.rejectSat.Count(), 3);
    // This file is read successfully but has no rejectSat line, which empties the set. Other
    // options without a line would keep their value; the set alone starts over, because its lines
    // add up within a file.
    core->ReadOptionFiles(WriteText(dir, "none.ini", "<useGlonass> Y\n").c_str(), nullptr);
    EXPECT_TRUE(core->vrsOptions.rejectSat.Empty());
    EXPECT_EQ(core->vrsOptions.useGlonass, 'Y');
}

TEST(VrsOptionFilesRead, MissingFilesKeepEverySettingAndFoldersAreRefused)
{
    ScratchDir dir;
    VrsOptions vrs;
    vrs.snr0 = 12;
    FltOptions flt;
    flt.qAfc = 9;
    std::string error;
    // False has two meanings here. For a null, empty or missing path the message stays empty,
    // which marks an absent file; only a file that is there but refused fills in a reason. Callers
    // have to look at the message to tell the two apart.
    EXPECT_FALSE(ReadVrsIniFile(nullptr, vrs, &error));
    EXPECT_FALSE(ReadVrsIniFile("", vrs, &error));
    EXPECT_FALSE(ReadVrsIniFile(dir.File("missing.ini").c_str(), vrs, &error));
    EXPECT_FALSE(ReadFltIniFile(dir.File("missing.ini").c_str(), flt, &error));
    EXPECT_EQ(error, "");
    // A folder exists but cannot be read as a file, so it is reported rather than treated as
    // missing.
    EXPECT_FALSE(ReadVrsIniFile(dir.Path().c_str(), vrs, &error));
    EXPECT_EQ(error, "the option file '" + dir.Path() + "' is a folder");
    EXPECT_FALSE(ReadFltIniFile(dir.Path().c_str(), flt, &error));
    EXPECT_EQ(error, "the option file '" + dir.Path() + "' is a folder");
    EXPECT_EQ(vrs.snr0, 12);
    EXPECT_EQ(flt.qAfc, 9);
    // A file that names none of the keys is no such file, not one that
    // leaves every default.
    const std::string vrsIni = dir.File("vrs.ini"), fltIni = dir.File("flt.ini");
    // None of these contains a complete key outside a comment: the third is commented out, the
    // fourth lacks the brackets and the fifth lacks the closing one. The last mixes in bytes that
    // are not text.
    for (const std::string text : {"", "hello world\n", "# <snr0> 40\n", "snr0 40\n", "<snr0 40\n", "\x01\xfe<\n"}) {
        SCOPED_TRACE(text);
        // Without clearing, a message left by the previous read could pass for the one expected
        // now.
        error.clear();
        EXPECT_FALSE(ReadVrsIniFile(WriteText(dir, "vrs.ini", text).c_str(), vrs, &error));
        EXPECT_EQ(error, "the option file '" + vrsIni + "': not a vrs.ini file: it holds none of its options");
        error.clear();
        EXPECT_FALSE(ReadFltIniFile(WriteText(dir, "flt.ini", text).c_str(), flt, &error));
        EXPECT_EQ(error, "the option file '" + fltIni + "': not a flt.ini file: it holds none of its options");
    }
    EXPECT_EQ(vrs.snr0, 12);
    EXPECT_EQ(flt.qAfc, 9);
}

// A refused file leaves the core's settings, says why, and a later good
// read is taken again.
TEST(VrsOptionFilesRead, CoreKeepsItsSettingsOverARefusedFile)
{
    ScratchDir dir;
    const auto core = std::make_unique<VrsCore>();
    // Holds one key for each file and is passed as both, which works because each reader ignores
    // the other's keys as long as it finds one of its own.
    const std::string good = WriteText(dir, "good.ini", "<snr0> 40\n<qAfc> 5\n");
    EXPECT_EQ(core->ReadOptionFiles(good.c_str(), good.c_str()), "");
    // The valid qAfc of 6 stands before the refused sigmaIono, so a reader that stored values as
    // it went along would leave the 6 behind.
    const std::string bad = WriteText(dir, "bad.ini", "<snr0> 50\n<qAfc> 6 <sigmaIono> 0\n");
    EXPECT_EQ(core->ReadOptionFiles(good.c_str(), bad.c_str()),
              "the option file '" + bad + "': option '<sigmaIono>' has the value '0', outside its range from 0.0001 to "
              "1e+100");
    EXPECT_EQ(core->vrsOptions.snr0, 40);
    // The record still has the 5 from the first read, and the next check asks the same of the copy
    // held by the filter, so record and filter stay in step after a refusal.
    EXPECT_EQ(core->fltOptions.qAfc, 5.0);
    EXPECT_EQ(core->filt.params.qAfc, 5.0);
    // The same key first with a valid 50 and then with 95: the refusal of the second line also
    // takes back the first, so 40 remains.
    const std::string badVrs = WriteText(dir, "badvrs.ini", "<snr0> 50\n<snr0> 95\n");
    EXPECT_EQ(core->ReadOptionFiles(badVrs.c_str(), good.c_str()),
              "the option file '" + badVrs + "': option '<snr0>' has the value '95', outside its range from 1 to 90");
    EXPECT_EQ(core->vrsOptions.snr0, 40);
    EXPECT_EQ(core->ReadOptionFiles(nullptr, nullptr), "");
}

// ---- estimation switches -------------------------------------------------

struct SwitchCase {
    const char* text;
    // A pointer to member lets one table address different switches; all of them are plain letters
    // in VrsOptions.
    char VrsOptions::*field;
    // Set before the read so that a switch that is left alone can be told from one that is
    // written: "Troposphere:" starts at 'Y' and must stay 'Y', which a reader falling back to 'N'
    // would not give.
    char preset;
    char expected;
};

// The label may stand anywhere in the line, even behind the value, and one line may name several
// switches, which then share the value. The value is the first letter after the first colon:
// "Troposphere: N: Y" gives 'N', and "Yes" counts as 'Y'. Labels are case-sensitive, a line
// without a colon changes nothing, '#' starts a comment, and the last line wins.
const SwitchCase kSwitchCases[] = {
    {"Troposphere : y\n", &VrsOptions::troposphereEstimation, 'N', 'Y'},
    {"Estimate 4D orbit:Y\n", &VrsOptions::trueOrbitBiasEstimation, 'N', 'Y'},
    {"Selective Availability is ON :   n\n", &VrsOptions::isSelectiveAvailOn, 'Y', 'N'},
    {"Position: Y\n", &VrsOptions::modelPositionResiduals, 'N', 'Y'},
    {"Position: X\n", &VrsOptions::modelPositionResiduals, 'N', 'N'},
    {"Position: Yes\n", &VrsOptions::modelPositionResiduals, 'N', 'Y'},
    {"L1-L2 code bias: Y\n", &VrsOptions::codeBiasEstimation, 'N', 'Y'},
    {"Troposphere and Position: Y\n", &VrsOptions::troposphereEstimation, 'N', 'Y'},
    {"Troposphere and Position: Y\n", &VrsOptions::modelPositionResiduals, 'N', 'Y'},
    {"Switch: Y (Troposphere)\n", &VrsOptions::troposphereEstimation, 'N', 'Y'},
    {"Position: Troposphere\n", &VrsOptions::troposphereEstimation, 'N', 'N'},
    {"Troposphere: N: Y\n", &VrsOptions::troposphereEstimation, 'Y', 'N'},
    {"troposphere: Y\n", &VrsOptions::troposphereEstimation, 'N', 'N'},
    {"Troposphere Y\n", &VrsOptions::troposphereEstimation, 'N', 'N'},
    {"Troposphere:\n", &VrsOptions::troposphereEstimation, 'Y', 'Y'},
    {"# Troposphere: Y\n", &VrsOptions::troposphereEstimation, 'N', 'N'},
    {"Troposphere: # Y\n", &VrsOptions::troposphereEstimation, 'N', 'N'},
    {"Troposphere: Y\nTroposphere: N\n", &VrsOptions::troposphereEstimation, 'N', 'N'},
    {"<troposphereEstimation> Y\n", &VrsOptions::troposphereEstimation, 'N', 'N'},
};

TEST(VrsOptionFilesSwitches, Table)
{
    for (const SwitchCase& c : kSwitchCases) {
        SCOPED_TRACE(c.text);
        ScratchDir dir;
        VrsOptions vrs;
        vrs.*c.field = c.preset;
        // True is expected even where no line names a switch, as with "troposphere: Y". The ini
        // readers differ in this, since they refuse a file without any of their keys.
        EXPECT_TRUE(ReadSwitchFile(WriteText(dir, "switches.txt", c.text).c_str(), vrs));
        EXPECT_EQ(vrs.*c.field, c.expected);
    }
}

// The switches reach the filter's state space; the smoothers keep what they
// were last given.
TEST(VrsOptionFilesSwitches, CoreHandsThemToTheFilterOnly)
{
    ScratchDir dir;
    const auto core = std::make_unique<VrsCore>();
    // Written straight into the record, so the smoothers have not seen it yet. Had ReadSwitches
    // passed it on, the variance checked below would be 5 * 5 = 25 instead of the 9 that comes
    // from the default sigma of 3.
    core->vrsOptions.smootherSigmaCode = 5.0;
    const char switches[] = "Troposphere: Y\nL1-L2 code bias: y\nPosition: Y\n4D orbit: Y\n";
    core->ReadSwitches(WriteText(dir, "sw.txt", switches).c_str());
    EXPECT_TRUE(core->filt.space.tropoOn);
    EXPECT_TRUE(core->filt.space.codeBiasOn);
    EXPECT_TRUE(core->filt.space.posResOn);
    EXPECT_TRUE(core->filt.space.orbitFourStates);
    EXPECT_EQ(core->smoothers[0].slots[kSmootherCodeL1].variance, 9.0);
    core->ReadSwitches(nullptr);  // nothing read: the filter is still given the settings
    EXPECT_TRUE(core->filt.space.tropoOn);
}

// ---- the dump ------------------------------------------------------------

TEST(VrsOptionFilesDump, DefaultsAsWholeLines)
{
    ScratchDir dir;
    const auto core = std::make_unique<VrsCore>();
    const std::string path = dir.File("dump.txt");
    ASSERT_TRUE(core->WriteOptionFile(path.c_str()));
    const std::string text = testsupport::ReadWhole(path);
    const std::vector<std::string> got = Lines(text);
    // Comparing line by line instead of as one string makes a failure point at the line that
    // differs.
    const std::vector<std::string> want = Lines(DefaultVrsSection() + DefaultFltSection());
    // Fatal, because the loop below indexes both lists by the length of the first.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
    EXPECT_EQ(std::size(kDefaultVrsLines), 87u);
    EXPECT_EQ(std::size(kDefaultFltLines), 58u);
    int keyLines = 0;
    for (const std::string& line : got) {
        // Titles and blank lines do not start with '<' and are left out, so the count covers key
        // lines only. The test for an empty line must come first, before its first character is
        // used.
        if (line.empty() || line[0] != '<') continue;
        ++keyLines;
        // Position 60, counted from 0, is column 61. The search starts after the closing bracket,
        // so it finds the first character of the value.
        EXPECT_EQ(line.find_first_not_of(' ', line.find('>') + 1), 60u) << line;
    }
    EXPECT_EQ(keyLines, 87 + 58);
    // With an empty set the dump has no rejectSat line at all, which is why the key is absent from
    // the expected lines too.
    EXPECT_EQ(text.find("rejectSat"), std::string::npos);
}

// "<key>", blanks to column 61, the value.
std::string KeyLine(const std::string& key, const std::string& value)
{
    // The 2 stands for the brackets: "snr0" gets 60 - 4 - 2 = 54 blanks. The sum is unsigned, so a
    // key of more than 58 characters would wrap around to a huge count instead of giving none.
    return "<" + key + ">" + std::string(60 - key.size() - 2, ' ') + value + "\n";
}

TEST(VrsOptionFilesDump, RejectedSatellitesAscendingAndOtherValues)
{
    ScratchDir dir;
    const auto core = std::make_unique<VrsCore>();
    VrsOptions vrs;
    // Inserted out of order so that the ascending order in the dump cannot come from the order of
    // insertion. The values cover 0, the top index 55, and 33 from the upper half.
    vrs.rejectSat.Insert(55);
    vrs.rejectSat.Insert(0);
    vrs.rejectSat.Insert(33);
    // Nine digits to show the rounding of "%g" to six: the dump says 1.23457. For the same reason
    // 12345678 appears as 1.23457e+07, so such values do not survive a dump and a read unchanged.
    vrs.maxHealth = 1.23456789;
    vrs.smootherCodeIntegratedRWKillParameter = 1e-100;
    vrs.smootherMaxSkipCount = 1000;
    vrs.snr0 = 90;
    FltOptions flt;
    flt.posSpaceCorr = 12345678;
    flt.initialSigmaIonoAngle = -0.5;
    core->SetOptions(vrs, flt);
    const std::string path = dir.File("dump.txt");
    ASSERT_TRUE(core->WriteOptionFile(path.c_str()));
    const std::string text = testsupport::ReadWhole(path);
    // Searching for the five lines joined together checks order and place at once: the satellites
    // stand directly between useL2Carr and estimateOnlyTec, one line each, with nothing in
    // between.
    EXPECT_NE(text.find(KeyLine("useL2Carr", "Y") + KeyLine("rejectSat", "0") + KeyLine("rejectSat", "33") +
                        KeyLine("rejectSat", "55") + KeyLine("estimateOnlyTec", "N")),
              std::string::npos);
    for (const std::string& line :
         {KeyLine("maxHealth", "1.23457"), KeyLine("smootherCodeIntegratedRWKillParameter", "1e-100"),
          KeyLine("smootherMaxSkipCount", "1000"), KeyLine("snr0", "90"), KeyLine("posSpaceCorr", "1.23457e+07"),
          KeyLine("initialSigmaIonoAngle", "-0.5")})
        EXPECT_NE(text.find("\n" + line), std::string::npos) << line;
}

TEST(VrsOptionFilesDump, NothingWithoutAWritablePath)
{
    ScratchDir dir;
    const auto core = std::make_unique<VrsCore>();
    EXPECT_FALSE(core->WriteOptionFile(nullptr));
    EXPECT_FALSE(core->WriteOptionFile(""));
    EXPECT_FALSE(core->WriteOptionFile(dir.File("no/such/folder/dump.txt").c_str()));
    // The scratch folder itself exists, but a folder cannot be opened for writing as a file.
    EXPECT_FALSE(core->WriteOptionFile(dir.Path().c_str()));
}

// A core whose every setting is off its default, and those settings.
struct OffDefaults {
    // Owned through a pointer, so returning the struct hands over the pointer while the core stays
    // where it is.
    std::unique_ptr<VrsCore> core = std::make_unique<VrsCore>();
    VrsOptions vrs;
    FltOptions flt;
};

OffDefaults CoreOffDefaults()
{
    OffDefaults off;
    MoveOffDefaults(off.vrs, kVrsOptionKeys);
    MoveOffDefaults(off.flt, kFltOptionKeys);
    // The core gets the changed values through SetOptions, and the two records are kept beside it
    // as the expected result for later comparison.
    off.core->SetOptions(off.vrs, off.flt);
    return off;
}

// A core moved off every default reads the defaults' dump (as vrs.ini and as
// flt.ini) back to every default.
TEST(VrsOptionFilesDump, ReadsBackToTheDefaults)
{
    ScratchDir dir;
    const auto source = std::make_unique<VrsCore>();
    const std::string dump = dir.File("dump.txt");
    ASSERT_TRUE(source->WriteOptionFile(dump.c_str()));
    const OffDefaults off = CoreOffDefaults();
    // The struct is const but the core it points to is not, so reading into it is allowed.
    VrsCore* core = off.core.get();
    // One dump holds both sections and is given as both files. Each reader picks out its own keys
    // and passes over the titles and the other section.
    EXPECT_EQ(core->ReadOptionFiles(dump.c_str(), dump.c_str()), "");
    // The core held satellite 12 before, and the dump has no rejectSat line, so this also depends
    // on the read starting with an empty set.
    ExpectSameFields(core->vrsOptions, VrsOptions(), kVrsOptionKeys);
    ExpectSameFields(core->fltOptions, FltOptions(), kFltOptionKeys);
}

// The same for a dump of settings away from the defaults.
TEST(VrsOptionFilesDump, ReadsBackOtherSettings)
{
    ScratchDir dir;
    const OffDefaults off = CoreOffDefaults();
    VrsCore* source = off.core.get();
    const VrsOptions& vrs = off.vrs;
    const FltOptions& flt = off.flt;
    const std::string dump = dir.File("dump.txt");
    ASSERT_TRUE(source->WriteOptionFile(dump.c_str()));
    // A new core starts from the defaults, so any setting lost on the way through the dump would
    // show up as a default value.
    const auto core = std::make_unique<VrsCore>();
    EXPECT_EQ(core->ReadOptionFiles(dump.c_str(), dump.c_str()), "");
    // The comparison is exact although the dump keeps only six digits, so it holds just as long as
    // the top of each key's range can be written within them.
    ExpectSameFields(core->vrsOptions, vrs, kVrsOptionKeys);
    ExpectSameFields(core->fltOptions, flt, kFltOptionKeys);
}

TEST(VrsOptionFilesDump, InstalledReferenceFiles)
{
    // The macro has to be supplied by the build as a string with the folder's path; the names of
    // the two files are joined to it here.
    const std::string folder = NEP_REFERENCE_INI_DIR;
    const std::string vrsIni = folder + "/vrs.ini";
    const std::string fltIni = folder + "/flt.ini";
    // Compared as whole text, blank lines included, so each installed file must equal one section
    // of the default dump exactly. A changed default means changing the option tables, the
    // expected lines above and these files together.
    EXPECT_EQ(testsupport::ReadWhole(vrsIni), DefaultVrsSection());
    EXPECT_EQ(testsupport::ReadWhole(fltIni), DefaultFltSection());
    const OffDefaults off = CoreOffDefaults();
    VrsCore* core = off.core.get();
    EXPECT_EQ(core->ReadOptionFiles(vrsIni.c_str(), fltIni.c_str()), "");
    ExpectSameFields(core->vrsOptions, VrsOptions(), kVrsOptionKeys);
    ExpectSameFields(core->fltOptions, FltOptions(), kFltOptionKeys);
}

// ---- applying the settings ----------------------------------------------

// Every setting the filter or the smoothers take, away from its default.
const char kApplyVrsIni[] =
    "<ambigRatioSmoothInterval> 4 <maxAgeToFix> 100 <minCountToFix> 20\n"
    "<trueOrbitBiasEstimation> Y <troposphereEstimation> Y <codeBiasEstimation> Y\n"
    "<modelPositionResiduals> Y <fixReferenceAmbigs> Y\n"
    "<smootherSigmaCode> 2 <smootherSigmaCarr> 0.02 <smootherSigmaRatioCode> 0.03 <smootherSigmaRatioCarr> 0.04\n"
    "<smootherMaxAge> 60 <smootherMaxSkipCount> 5 <smootherRatioThresh> 8 <smootherPerformClockCoping> N\n"
    "<smootherCodeIntegratedRWKillParameter> 2e-9 <smootherCarrIntegratedRWKillParameter> 3e-8\n";

// Several keys share a line, but each line stays well below 255 characters, since a key split
// between two parts would not be found. The plain and "_SA" values of an option differ, for
// example 17000 and 17500, so a test can tell which one was taken.
const char kApplyFltIni[] =
    "<qAfc> 5 <qSlip> 0.5 <xIono> 31 <yIono> 32 <tauIono> 0.02 <sigmaIono> 4\n"
    "<initialSigmaIonoAngle> -3 <initialTauIonoAngle> -4 <useSecondOrderIono> Y <ionoSecondOrderModel> R\n"
    "<tauIonoForSecondOrder> 0.9 <sigmaIonoX> 11 <sigmaIonoV> 0.002 <ionoDerCorrelation> 0.5\n"
    "<tauOrbitXYZ> 17000 <tauOrbitXYZ_SA> 17500 <sigmaOrbitXYZ> 2 <sigmaOrbitXYZ_SA> 2.5\n"
    "<tauOrbitT> 16000 <tauOrbitT_SA> 150 <sigmaOrbitT> 4 <sigmaOrbitT_SA> 40\n"
    "<tauSatBias> 15000 <tauSatBias_SA> 250 <sigmaSatBias> 0.6 <sigmaSatBias_SA> 35\n"
    "<tauTropo> 700 <sigmaTropo> 0.2 <useCorrelatedTropo> N <tropoDistCorr> 2e6 <tropoHeightCorr> 20000\n"
    "<clockDrift> 90 <initialClockSigma> 60 <codeBiasDrift> 2e-10 <initialCodeBiasSigma> 6\n"
    "<independentAmbigDrift> 2e-12 <initialL1AmbigSigma> 900 <initialL2AmbigSigma> 800\n"
    "<initialPosSigma> 2 <inflatingPosSigma> 0.1 <independentPosDrift> 0.2 <initialPosCommonSigma> 3\n"
    "<posSpaceCorr> 3e6 <maxCarrSkipCount> 7 <maxAmbigAge> 40 <maxIonoAge> 500 <maxOrbitAge> 400\n"
    "<maxClockAge> 300 <maxCodeBiasAge> 200 <maxTropoAge> 100 <numberOfFreeParam> 2\n"
    "<maxCycleSlipsIsolate> 4 <cycleSlipsThreshInflating> 2.5 <maxOutliersIsolate> 5\n"
    "<outliersDetectionThresholdInflating> 3.5 <trustWarningsInGuard> N <josephUpdate> Y\n";

struct ApplyCase {
    // Used only in the failure message, which is why it may carry an addition such as "(code)"
    // when one option lands in two places.
    const char* option;
    double (*landed)(const VrsCore&);
    double expected;
};

#define PARAM(name) [](const VrsCore& c) { return static_cast<double>(c.filt.params.name); }
// Takes any expression that can follow the filter object, so array elements and even a call such
// as contrastRatio.Gain() fit in the table.
#define FILT(expr) [](const VrsCore& c) { return static_cast<double>(c.filt.expr); }

// Most values arrive unchanged, but some are converted. Age limits and minCountToFix grow by a
// factor of 1000, so a maxAmbigAge of 40 becomes 40000. The smoothing interval turns into its
// inverse, 1 / 4 = 0.25. Letters used as switches become 1 or 0, while ionoSecondOrderModel stays
// a letter. numberOfFreeParam and trustWarningsInGuard go to both the code and the carrier
// isolation; cycle slip settings go to the carrier one and outlier settings to the code one.
const ApplyCase kApplyCases[] = {
    {"qAfc", PARAM(qAfc), 5},
    {"qSlip", PARAM(qSlip), 0.5},
    {"xIono", PARAM(xIono), 31},
    {"yIono", PARAM(yIono), 32},
    {"tauIono", PARAM(tauIono), 0.02},
    {"sigmaIono", PARAM(sigmaIono), 4},
    {"initialSigmaIonoAngle", PARAM(initialSigmaIonoAngle), -3},
    {"initialTauIonoAngle", PARAM(initialTauIonoAngle), -4},
    {"useSecondOrderIono", FILT(space.secondOrderIono), 1},
    {"ionoSecondOrderModel", PARAM(ionoSecondOrderModel), 'R'},
    {"tauIonoForSecondOrder", PARAM(tauIonoForSecondOrder), 0.9},
    {"sigmaIonoX", PARAM(sigmaIonoX), 11},
    {"sigmaIonoV", PARAM(sigmaIonoV), 0.002},
    {"ionoDerCorrelation", PARAM(ionoDerCorrelation), 0.5},
    {"tauOrbitXYZ", PARAM(tauOrbitXYZ), 17000},
    {"sigmaOrbitXYZ", PARAM(sigmaOrbitXYZ), 2},
    {"tauOrbitT", PARAM(tauOrbitT), 16000},
    {"sigmaOrbitT", PARAM(sigmaOrbitT), 4},
    {"tauSatBias", PARAM(tauSatBias), 15000},
    {"sigmaSatBias", PARAM(sigmaSatBias), 0.6},
    {"tauTropo", PARAM(tauTropo), 700},
    {"sigmaTropo", PARAM(sigmaTropo), 0.2},
    {"useCorrelatedTropo", PARAM(useCorrelatedTropo), 0},
    {"tropoDistCorr", PARAM(tropoDistCorr), 2e6},
    {"tropoHeightCorr", PARAM(tropoHeightCorr), 20000},
    {"clockDrift", PARAM(clockDrift), 90},
    {"initialClockSigma", PARAM(initialClockSigma), 60},
    {"codeBiasDrift", PARAM(codeBiasDrift), 2e-10},
    {"initialCodeBiasSigma", PARAM(initialCodeBiasSigma), 6},
    {"independentAmbigDrift", PARAM(independentAmbigDrift), 2e-12},
    {"initialL1AmbigSigma", PARAM(initialL1AmbigSigma), 900},
    {"initialL2AmbigSigma", PARAM(initialL2AmbigSigma), 800},
    {"initialPosSigma", PARAM(initialPosSigma), 2},
    {"inflatingPosSigma", PARAM(inflatingPosSigma), 0.1},
    {"independentPosDrift", PARAM(independentPosDrift), 0.2},
    {"initialPosCommonSigma", PARAM(initialPosCommonSigma), 3},
    {"posSpaceCorr", PARAM(posSpaceCorr), 3e6},
    {"maxCarrSkipCount", FILT(skipCount[1][15].limit), 7},
    {"maxAmbigAge", FILT(ambAge[0][3].limit), 40000},
    {"maxIonoAge", FILT(ionoAge[15].limit), 500000},
    {"maxOrbitAge", FILT(orbitAge.limit), 400000},
    {"maxClockAge", FILT(clockAge[0].limit), 300000},
    {"maxCodeBiasAge", FILT(codeBiasAge[7].limit), 200000},
    {"maxTropoAge", FILT(tropoAge[15].limit), 100000},
    {"numberOfFreeParam (code)", PARAM(codeIsolation.numberOfFreeParam), 2},
    {"numberOfFreeParam (carrier)", PARAM(carrierIsolation.numberOfFreeParam), 2},
    {"maxCycleSlipsIsolate", PARAM(carrierIsolation.maxIsolate), 4},
    {"cycleSlipsThreshInflating", PARAM(carrierIsolation.thresholdInflating), 2.5},
    {"maxOutliersIsolate", PARAM(codeIsolation.maxIsolate), 5},
    {"outliersDetectionThresholdInflating", PARAM(codeIsolation.thresholdInflating), 3.5},
    {"trustWarningsInGuard (code)", PARAM(codeIsolation.trustWarningsInGuard), 0},
    {"trustWarningsInGuard (carrier)", PARAM(carrierIsolation.trustWarningsInGuard), 0},
    {"josephUpdate", PARAM(josephUpdate), 1},
    {"ambigRatioSmoothInterval", FILT(contrastRatio.Gain()), 0.25},
    {"maxAgeToFix", FILT(ambAge[1][9].fixLimit), 100000},
    {"minCountToFix", FILT(ambContinuity[0][12].limit), 20000},
    {"trueOrbitBiasEstimation", FILT(space.orbitFourStates), 1},
    {"troposphereEstimation", FILT(space.tropoOn), 1},
    {"codeBiasEstimation", FILT(space.codeBiasOn), 1},
    {"modelPositionResiduals", FILT(space.posResOn), 1},
    {"fixReferenceAmbigs", FILT(space.fixReferenceAmbigs), 1},
};

// The extra text is appended after the common settings, so it can add options or, as the last line
// wins, override them. The check inside is non-fatal because a fatal one can only be used in a
// function returning void.
std::unique_ptr<VrsCore> ApplyFiles(const ScratchDir& dir, const std::string& extraVrs)
{
    auto core = std::make_unique<VrsCore>();
    EXPECT_EQ(core->ReadOptionFiles(WriteText(dir, "vrs.ini", kApplyVrsIni + extraVrs).c_str(),
                                    WriteText(dir, "flt.ini", kApplyFltIni).c_str()),
              "");
    return core;
}

TEST(VrsOptionFilesApply, FilterParameters)
{
    ScratchDir dir;
    const std::unique_ptr<VrsCore> core = ApplyFiles(dir, "");
    // Selective availability is off by default and not set in the common text, so the plain orbit
    // and satellite-bias values are the ones expected here.
    for (const ApplyCase& c : kApplyCases) EXPECT_EQ(c.landed(*core), c.expected) << c.option;
}

// With selective availability on, the filter takes the "_SA" orbit and
// satellite-bias noise instead.
TEST(VrsOptionFilesApply, SelectiveAvailabilityNoise)
{
    ScratchDir dir;
    // The one added option is the only difference from the FilterParameters test, so the changed
    // noise values must come from it.
    const std::unique_ptr<VrsCore> core = ApplyFiles(dir, "<isSelectiveAvailOn> Y\n");
    const VrsFiltParams& p = core->filt.params;
    EXPECT_EQ(p.tauOrbitXYZ, 17500);
    EXPECT_EQ(p.sigmaOrbitXYZ, 2.5);
    EXPECT_EQ(p.tauOrbitT, 150);
    EXPECT_EQ(p.sigmaOrbitT, 40);
    EXPECT_EQ(p.tauSatBias, 250);
    EXPECT_EQ(p.sigmaSatBias, 35);
}

// Code slots take the code sigma, ratio and kill parameter, carrier slots the
// carrier ones; every slot of every base and every satellite model.
TEST(VrsOptionFilesApply, SmootherParameters)
{
    ScratchDir dir;
    const std::unique_ptr<VrsCore> core = ApplyFiles(dir, "");
    struct Slot {
        int slot;
        double variance, rateVariance, density;
    };
    // The records hold sigmas while the smoothers work with squares, so a sigma of 2 gives a
    // variance of 4. Only the kill parameter is taken over as it is. The products are written out
    // because the comparison is exact and a rounded decimal might differ in the last bit.
    const Slot slots[] = {{kSmootherCodeL1, 2.0 * 2.0, 0.03 * 0.03, 2e-9},
                          {kSmootherCodeL2, 2.0 * 2.0, 0.03 * 0.03, 2e-9},
                          {kSmootherCarrL1, 0.02 * 0.02, 0.04 * 0.04, 3e-8},
                          {kSmootherCarrL2, 0.02 * 0.02, 0.04 * 0.04, 3e-8}};
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (const Slot& want : slots) {
            SCOPED_TRACE(testing::Message() << "base " << b << " slot " << want.slot);
            const SlotSmoother& slot = core->smoothers[b].slots[want.slot];
            EXPECT_EQ(slot.variance, want.variance);
            EXPECT_EQ(slot.maxAge, 60.0);
            EXPECT_EQ(slot.maxSkipCount, 5);
            EXPECT_EQ(slot.ratioThresh, 8.0);
            EXPECT_EQ(slot.clockCoping, 0);
            // The first and last index of each 32-wide half, enough to catch a loop that covers
            // only half of the models or stops one short.
            for (int sv : {0, 31, 32, 63}) {
                EXPECT_EQ(slot.entries[sv].model.r, want.variance);
                EXPECT_EQ(slot.entries[sv].model.a, want.rateVariance);
                EXPECT_EQ(slot.entries[sv].model.q, want.density);
            }
        }
    }
}

// With no file at all the filter and smoothers still get the defaults, over
// whatever they held before.
TEST(VrsOptionFilesApply, NoFilesAppliesTheDefaults)
{
    ScratchDir dir;
    const std::unique_ptr<VrsCore> core = ApplyFiles(dir, "");
    // Only the records are reset here; the filter and smoothers still hold the values from the
    // files. That difference is what makes the effect of the next read visible.
    core->vrsOptions = VrsOptions();
    core->fltOptions = FltOptions();
    // One path is null and the other leads nowhere, so no option is read, yet the settings in the
    // records must be passed on all the same.
    core->ReadOptionFiles(nullptr, dir.File("missing.ini").c_str());
    EXPECT_EQ(core->filt.params.qAfc, 4.0);
    // The default maxAmbigAge of 61 in the factor of 1000 used for age limits.
    EXPECT_EQ(core->filt.ambAge[0][0].limit, 61000u);
    EXPECT_FALSE(core->filt.space.tropoOn);
    const SlotSmoother& code = core->smoothers[15].slots[kSmootherCodeL2];
    // The square of the default code sigma 3, replacing the 4 that the files had given.
    EXPECT_EQ(code.variance, 9.0);
    EXPECT_EQ(code.entries[40].model.a, 0.01 * 0.01);
    EXPECT_EQ(code.entries[40].model.q, 1e-9);
    const SlotSmoother& carrier = core->smoothers[0].slots[kSmootherCarrL1];
    EXPECT_EQ(carrier.variance, 0.01 * 0.01);
    EXPECT_EQ(carrier.entries[0].model.q, 1.6e-8);
    EXPECT_EQ(carrier.clockCoping, 1);
}

}  // namespace

}  // namespace vrs_vrs_option_files_tests
