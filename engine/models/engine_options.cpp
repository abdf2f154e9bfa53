/*
 * Builds the five option sets, which turn option text into typed members, and passes supp.ini's
 * guard figures on to the filters. Each constructor ties a label to the address of the member that
 * receives the value, so the label text is the link between an option file, the member and, for
 * ranged options, the row that limits it. Ranges are attached last in a constructor, once the
 * options they name have been added. The main.ini and supp.ini sets draw their defaults from a
 * fresh settings record, while the other three state them in the calls. TakeIsolationTests works
 * on a filled SuppSettings, so supp.ini has to be read before it for the file's values to count.
 */
#include "models/engine_options.h"

// Labels are kept exactly as existing option files spell them, typos and
// blanks included: a corrected spelling would no longer match those files.

#include <initializer_list>

#include "filter/motion_models.h"

// Writes three fields in each record and leaves anything else in them as the caller had it. Code
// limits come from the outlier options and carrier limits from the cycle-slip options; both
// parameters have the same type, so swapped arguments would still compile and exchange the limits.
// With the supp.ini defaults both tests get 3 exclusions and a scale of 2.0, and differ in useLsm
// alone: 0 for code, 1 for carrier.
void TakeIsolationTests(const SuppSettings& supp, OutlierTestParams& code, OutlierTestParams& carrier) {
    code.maxExclusions = supp.maxOutliers;
    code.sigmaScale = supp.outlierInflation;
    // Stays 0 whatever supp.ini says. The label of lsmDetection speaks of the Kalman filter as a
    // whole, but here the option decides for the carrier test alone.
    code.useLsm = 0;
    carrier.maxExclusions = supp.maxCycleSlips;
    carrier.sigmaScale = supp.cycleSlipInflation;
    // 'Y' and 'y' become 1; any other character becomes 0, so an odd value counts as no.
    carrier.useLsm = IsYes(supp.lsmDetection) ? 1 : 0;
}

namespace {
// The texts used with this format bring their own leading '#', since the format adds none; a
// heading passed without it would not be marked as a comment.
constexpr const char* kSection = "\n\n%s\n";
// Here the format supplies the '#', so the texts must not start with one: "0 means ignore" becomes
// a '#', a tab and the words. It ends without a line break, unlike kSection.
constexpr const char* kExplain = "#\t%s";

// Names an option by its label instead of by its member. The label has to repeat the text of the
// Add call character for character, trailing blanks included, and has to be unique within its set.
// The same label may stand in two sets, as "Ambiguity fixing reliability" does in main.ini and
// nep.ini.
struct RangeRow {
    const char* label;
    OptionRange range;
};

// The ranges of the options whose values the engine can use only within
// them: what their labels and uses document, and for noise levels and
// correlation times a positive value of any size a survey could mean.
// Values outside leave a run nothing to do (a mask that hides every
// satellite, no pass), divide by zero or turn a filter's figures into
// infinities.
void ApplyRanges(OptionFile& set, std::initializer_list<RangeRow> rows)
{
    // The array behind the braced rows lives until the ApplyRanges call ends, so each row is
    // handed on here and the list itself must not be kept for later.
    for (const RangeRow& r : rows) set.SetRange(r.label, r.range);
}

// For sigmas in metres. The lower bound lies just above zero, so that a sigma of 0 is refused
// while a tenth of a millimetre (1e-4) still passes.
constexpr OptionRange kPositiveMetres{1e-6, 1000.0};
// For carrier sigmas in cycles. Ten L1 cycles of about 0.19 m are some 1.9 m, so the upper bound
// is far tighter than the one for codes; a carrier sigma entered in millimetres, such as 20, falls
// outside.
constexpr OptionRange kPositiveCycles{1e-6, 10.0};
// Serves int and double options alike, because the bounds are doubles. The upper bound of 1e7 s is
// about 116 days and still fits an int.
constexpr OptionRange kCorrelationSeconds{1.0, 1e7};
// Shared by main.ini and nep.ini, whose reliability options are separate values with different
// defaults (2 and 1); a change here moves the limits of both.
constexpr OptionRange kReliability{0.0, 4.0};
} // namespace

// Takes no path, unlike the other four sets, and attaches no ranges, so the range check has
// nothing to test in data.in. Options are bound to members of this very object, whose initialisers
// have already run when the body starts.
DataInOptions::DataInOptions() : OptionFile(30, "data.in")
{
    AddComment("#   Input measurement & ephemeris files\t", kSection);
    AddString("Base  b-file", &baseBFile, "bbase.000");
    AddString("Rover b-file", &roverBFile, "brover.000");
    AddString("Rover e-file", &roverEFile, "erover.000");
    AddComment("#   Time span\t", kSection);
    // The defaults of the time span are -1, not the 0.0 of the member initialisers. A negative end
    // stands for no end and is left alone when an end earlier than the start is moved into the
    // next week; 0 would be a real second of the week.
    AddDouble("Process start time, sec", &startTime, -1.0);
    AddDouble("Process end time, sec", &endTime, -1.0);
    AddInt("Epoch interval, sec", &epochInterval, 0);
    AddComment("#   SV cut-off parameters ", kSection);
    AddSvList("Forbidden SV's, example 1,30,48", &forbiddenSvs);
    AddComment("#   Other options", kSection);
    AddYesNo("Static Base", &staticBase, 'Y');
    // The two slot switches, like the debug and supplementary ones below, exist in nep.ini as
    // well. Once the option files are read, nep.ini's values replace these, so changing a default
    // here does not by itself change a run that reads nep.ini.
    AddYesNo("Use P1 slot", &useP1, 'N');
    AddYesNo("Use P2 slot", &useP2, 'Y');
    AddYesNo("Change dynamic if site name changed", &changeDynamicOnSiteName, 'Y');
    AddYesNo("Reset if site name changed", &resetOnSiteName, 'N');
    AddYesNo("Allow Debug Output", &allowDebugOutput, 'Y');
    AddYesNo("Use supplementary data", &useSupplementaryData, 'N');
    AddComment("#   Supp. Files", kSection);
    // These defaults are bare file names without a folder; the path within the ini folder is put
    // in place later, by PlaceOptionSets.
    AddString("Ionosphere params file name", &ionoParamsFile, "iono.par");
    AddString("'Main.ini' file name", &mainIniFile, "main.ini");
    AddString("'Supp.ini' file name", &suppIniFile, "supp.ini");
    // The two leading blanks belong to the label.
    AddString("  'PP.tst' file name", &ppTstFile, "pp.tst");
    AddString("Base coord. file name", &baseCoordFile, "base.coo");
    AddString("Base Line coord. file name", &baselineFile, "baseline.in");
    AddString("Arrow initialization file name", &arrowFile, "arrow.in");
}

// The path is moved into the base class, so the parameter must not be read in the body.
MainIniOptions::MainIniOptions(std::string path) : OptionFile(35, std::move(path))
{
    // A second record, fresh from its initialisers, supplies the defaults, so that each default is
    // written once, in MainSettings. To change one, such as the elevation mask of 5 degrees, edit
    // the header; the option and any record made without a file then follow together.
    const MainSettings d;
    MainSettings& v = values;
    AddComment("# ************* Fast Rtk Support **************** ", kSection);
    AddYesNo("Enable Fast Rtk", &v.fastRtk, d.fastRtk);
    AddInt("Latency, seconds ( 0 - 30 )", &v.latency, d.latency);
    AddInt("Decimation, unitless", &v.decimation, d.decimation);
    AddComment("# *********************************************** ", kSection);
    AddComment("#   Measurements to use", kSection);
    AddYesNo("USE GLONASS", &v.useGlonass, d.useGlonass);
    AddYesNo("USE WAAS", &v.useWaas, d.useWaas);
    AddYesNo("L1 code", &v.l1Code, d.l1Code);
    AddYesNo("L1 carrier", &v.l1Carrier, d.l1Carrier);
    AddYesNo("L2 code", &v.l2Code, d.l2Code);
    AddYesNo("L2 carrier", &v.l2Carrier, d.l2Carrier);
    AddInt("Elevation cut-off angle, degrees", &v.elevationMask, d.elevationMask);
    AddInt("Ambiguities fixing cut-off angle, degrees", &v.fixingCutoffAngle, d.fixingCutoffAngle);
    AddComment("#   States to model", kSection);
    // The number picks a row of the motion model table, counted from 0. Its upper limit below is
    // the row count less one, so with 5 rows the highest number accepted would be 4, and a row
    // added to the table widens the range without an edit here.
    AddInt("Kinematics model", &v.kinematicsModel, d.kinematicsModel);
    AddInt("Clock model", &v.clockModel, d.clockModel);
    AddYesNo("Ionosphere estimation", &v.ionosphereEstimation, d.ionosphereEstimation);
    AddYesNo("Troposphere estimation", &v.troposphereEstimation, d.troposphereEstimation);
    AddYesNo("Wet Troposphere compensation", &v.wetTroposphere, d.wetTroposphere);
    AddYesNo("Inter-band code bias estimation", &v.interBandCodeBias, d.interBandCodeBias);
    AddYesNo("L2-L1 antenna phase center vertical offset estimation", &v.antennaOffsetEstimation,
             d.antennaOffsetEstimation);
    AddComment("#   KF initialisation", kSection);
    AddYesNo("KPI initialisation", &v.kpiInitialisation, d.kpiInitialisation);
    AddYesNo("ARROW operation", &v.arrowOperation, d.arrowOperation);
    AddComment("#   Ambiguity fixing", kSection);
    AddInt("Ambiguity fixing strategy", &v.fixingStrategy, d.fixingStrategy);
    AddComment("0 refers to fixing L1 and L2(WL) simultaneously", kExplain);
    AddComment("1 refers to fixing WL first and then L1", kExplain);
    AddComment("2 refers to fixing WL only", kExplain);
    AddInt("Ambiguity fixing reliability", &v.fixingReliability, d.fixingReliability);
    // The bounds themselves are valid values: latency and decimation default to 0, their lower
    // limit, and fixing strategy 2 is a documented choice at its upper limit. A bound that left
    // out its own end would refuse a main.ini that keeps the defaults.
    ApplyRanges(*this, {
        {"Latency, seconds ( 0 - 30 )", {0.0, 30.0}},
        {"Decimation, unitless", {0.0, 3600.0}},
        {"Elevation cut-off angle, degrees", {0.0, 59.0}},
        {"Ambiguities fixing cut-off angle, degrees", {0.0, 89.0}},
        {"Kinematics model", {0.0, kKinModelRows - 1.0}},
        {"Clock model", {0.0, kClockModelRows - 1.0}},
        {"Ambiguity fixing strategy", {0.0, 2.0}},
        {"Ambiguity fixing reliability", kReliability},
    });
}

// Follows the pattern of main.ini: d gives the defaults, v is the record being filled. A new
// option needs a member with its initialiser in SuppSettings, an Add call of the matching type
// (AddInt for int, AddDouble for double, AddYesNo for char) and, if its value is limited, a row at
// the end.
SuppIniOptions::SuppIniOptions(std::string path) : OptionFile(120, std::move(path))
{
    const SuppSettings d;
    SuppSettings& v = values;
    AddComment("#----------------- MEASUREMENTS USAGE ------------------------", kSection);
    AddComment("# Supplementary data", kSection);
    AddYesNo("Apply code smoothing corrections", &v.codeSmoothing, d.codeSmoothing);
    AddYesNo("Apply SNR information", &v.snrInformation, d.snrInformation);
    AddYesNo("Process phase questionable warning", &v.phaseQuestionable, d.phaseQuestionable);
    AddInt("Process cycle slip warning", &v.cycleSlipWarning, d.cycleSlipWarning);
    AddComment("0 means ignore", kExplain);
    AddComment("1 means process as loss of continuity", kExplain);
    AddComment("2 means inflating R&Q matrices", kExplain);
    AddComment("# Multipath parameters", kSection);
    // These four sigmas are separate from the noise sigmas in nep.ini, whose labels differ only by
    // the word "noise". The defaults differ too: 1.0 m and 0.02 cycles here, 2.0 m and 0.05 cycles
    // there.
    AddDouble("GPS code1 sigma, meter", &v.code1Sigma, d.code1Sigma);
    AddDouble("GPS carr1 sigma, cycle L1", &v.carr1Sigma, d.carr1Sigma);
    AddDouble("GPS code2 sigma, meter", &v.code2Sigma, d.code2Sigma);
    AddDouble("GPS carr2 sigma, cycle L2", &v.carr2Sigma, d.carr2Sigma);
    AddYesNo("Weighting multipath by elevation", &v.multipathByElevation, d.multipathByElevation);
    AddInt("Noise correlation interval, seconds", &v.noiseCorrelation, d.noiseCorrelation);
    AddInt("Multipath correlation interval, seconds", &v.multipathCorrelation, d.multipathCorrelation);
    AddComment("# Measurement combinations", kSection);
    AddInt("Primary band", &v.primaryBand, d.primaryBand);
    AddInt("Codes combination", &v.codesCombination, d.codesCombination);
    AddInt("Carriers combination", &v.carriersCombination, d.carriersCombination);
    AddComment("0 means using original L2 carrier", kExplain);
    AddComment("3 means using iono-free combination", kExplain);
    AddComment("4 means using sbf (geometry-free)  combination", kExplain);

    AddComment("#------------------- AMBIGUITY FIXING ---------------------------", kSection);
    AddComment("# Input door to search", kSection);
    AddInt("Do not search ambiguity with DD less than", &v.minDdToSearch, d.minDdToSearch);
    AddInt("Do not search ambiguity with GST higher than, meters", &v.maxGstToSearch, d.maxGstToSearch);
    AddComment("# Output door to fix", kSection);
    AddInt("Ambiguity ratio smoothing interval, epochs", &v.ratioSmoothingInterval, d.ratioSmoothingInterval);
    AddInt("Ambiguity stability interval, epochs", &v.stabilityInterval, d.stabilityInterval);
    AddComment("# Multiple integer search", kSection);
    AddInt("Number of integers searched", &v.integersSearched, d.integersSearched);
    AddComment("# Adaptive partial fix", kSection);
    AddInt("Minimum number of DD to start partial fixing", &v.minDdPartialFix, d.minDdPartialFix);
    AddInt("Maximum number of ambiguities to deselect", &v.maxDeselected, d.maxDeselected);
    AddInt("Minimum time to start partial fixing, seconds", &v.minTimePartialFix, d.minTimePartialFix);
    AddDouble("Maximum GST to start partial fixing, meters", &v.maxGstPartialFix, d.maxGstPartialFix);
    AddDouble("Inflating thresholds for partial fixing", &v.partialFixInflation, d.partialFixInflation);

    AddComment("#------------------- IONOSPHERE PARAMETERS -------------------------", kSection);
    AddDouble("Ionosphere ppm factor", &v.ionoPpmFactor, d.ionoPpmFactor);
    AddYesNo("ppm weighting by elevation", &v.ppmByElevation, d.ppmByElevation);
    // A double, while the troposphere interval further down is an int; both use the same range of
    // seconds, but the Add call has to match the member's type.
    AddDouble("Ionosphere correlation interval, seconds", &v.ionoCorrelation, d.ionoCorrelation);
    AddInt("Do not model ionosphere for baselines shorter, km", &v.ionoMinBaselineKm, d.ionoMinBaselineKm);
    AddYesNo("Model ionosphere for code measurements", &v.ionoForCode, d.ionoForCode);
    AddDouble("Ionosphere vrs factor", &v.ionoVrsFactor, d.ionoVrsFactor);
    AddComment("#------------------- TROPOSPHERE PARAMETERS -------------------------", kSection);
    AddDouble("Troposphere scale factor sigma, unitless", &v.tropoScaleSigma, d.tropoScaleSigma);
    AddInt("Troposphere correlation interval, seconds", &v.tropoCorrelation, d.tropoCorrelation);
    AddInt("Do not model troposphere for baselines shorter", &v.tropoMinBaseline, d.tropoMinBaseline);
    AddInt("Do not model troposphere for delta altitude less", &v.tropoMinDeltaAltitude,
           d.tropoMinDeltaAltitude);
    AddYesNo("Model troposphere for code measurements", &v.tropoForCode, d.tropoForCode);
    AddComment("#----------ANTENNA PHASE CENTER OFFSET PARAMETERS-----------------", kSection);
    AddDouble("L2-L1 antenna phase center vertical offset RMS, meter", &v.antennaOffsetRms, d.antennaOffsetRms);
    AddDouble("Maximum antenna phase center DRIFT, meter/sec", &v.antennaMaxDrift, d.antennaMaxDrift);
    AddInt("Maximum antenna phase center AGE, sec", &v.antennaMaxAge, d.antennaMaxAge);

    AddComment("#-------------------------- BIAS PARAMETERS ----------------------", kSection);
    AddComment("# Initialisations", kSection);
    AddDouble("Inter-band code bias RMS, meter", &v.interBandBiasRms, d.interBandBiasRms);
    AddComment("# Drifts", kSection);
    AddDouble("Maximum inter-band code bias drift, meter/sec", &v.interBandBiasDrift, d.interBandBiasDrift);
    AddDouble("Maximum common carrier ambiguity drift, cycle/sec", &v.commonAmbiguityDrift,
              d.commonAmbiguityDrift);
    AddDouble("Maximum independent carrier ambiguity drift, cycle/sec", &v.independentAmbiguityDrift,
              d.independentAmbiguityDrift);
    AddComment("#--------------------- RESET CONDITIONS -------------------------", kSection);
    AddComment("# Mask for initialisation", kSection);
    AddInt("Min number of Sats to OTF initialise baseline", &v.minSatsOtf, d.minSatsOtf);
    AddComment("# KF self-reset conditions", kSection);
    AddInt("Max data hole, seconds", &v.maxDataHole, d.maxDataHole);
    AddDouble("Max RMS, meters", &v.maxRms, d.maxRms);
    AddDouble("Max position degradation, meters", &v.maxPositionDegradation, d.maxPositionDegradation);
    AddDouble("Max primary band carrier residuals norm, meters", &v.maxCarrierResidualNorm,
              d.maxCarrierResidualNorm);
    AddComment("# Particular state reset conditions", kSection);
    AddInt("Maximum ambiguity age, second", &v.maxAmbiguityAge, d.maxAmbiguityAge);
    AddInt("Maximum ionosphere age, second", &v.maxIonosphereAge, d.maxIonosphereAge);
    AddInt("Maximum L1-L2 code bias age, second", &v.maxCodeBiasAge, d.maxCodeBiasAge);
    AddInt("Maximum carrier skip count, epochs", &v.maxCarrierSkip, d.maxCarrierSkip);

    AddComment("#------------------------- GUARD SETTINGS -------------------------", kSection);
    AddComment("# Cycle slip detection", kSection);
    // This count and the inflation below it become the carrier test's limits in
    // TakeIsolationTests; the matching pair under outliers detection becomes the code test's.
    AddInt("Max number of cycle slips to isolate", &v.maxCycleSlips, d.maxCycleSlips);
    AddDouble("Threshold inflating for cycle slips detection", &v.cycleSlipInflation, d.cycleSlipInflation);
    AddDouble("Tolerance to fix cycle slips, cycle", &v.cycleSlipTolerance, d.cycleSlipTolerance);
    AddComment("# Outliers detection", kSection);
    AddInt("Max number of outliers to isolate", &v.maxOutliers, d.maxOutliers);
    AddDouble("Threshold inflating for outliers detection", &v.outlierInflation, d.outlierInflation);
    // A heading with no options of its own; the GLONASS heading follows directly.
    AddComment("#------------------------- GST SETTINGS -------------------------", kSection);
    AddComment("#------------------------- GLONASS SETTINGS -----------------------", kSection);
    AddComment("# GLONASS calibration", kSection);
    // The braces and the order 1/2/0 are part of the label, and the range row has to repeat them.
    AddInt("Apply GLONASS code biases calibration {1/2/0}", &v.glnCodeCalibration, d.glnCodeCalibration);
    AddComment("0 means no any calibration", kExplain);
    AddComment("1 means calibration without any a priori information", kExplain);
    AddComment("2 means calibration provided initialisation from {GLN_BIAS_CODE.IN} files", kExplain);
    AddInt("Maximum clb_count for GLN code bias calibration", &v.glnMaxCalibrationCount,
           d.glnMaxCalibrationCount);
    AddYesNo("Weighting GLN codes by calibration count", &v.glnCodeWeighting, d.glnCodeWeighting);
    AddYesNo("Apply GLONASS carrier biases compensation", &v.glnCarrierCompensation, d.glnCarrierCompensation);
    AddComment("# GPS-GLN combinations", kSection);
    AddYesNo("Search GPS-GLN reference combinations", &v.searchGpsGlnCombinations, d.searchGpsGlnCombinations);
    AddDouble("GPS-GLN carrier bias tolerance, cycle", &v.gpsGlnCarrierTolerance, d.gpsGlnCarrierTolerance);
    AddComment("# GLONASS BIAS PARAMETERS", kSection);
    AddComment("# Initialisations", kSection);
    AddDouble("Inter-channel GLN code bias RMS, meter", &v.glnInterChannelCodeRms, d.glnInterChannelCodeRms);
    AddDouble("Inter-channel GLN carrier bias RMS, cycle", &v.glnInterChannelCarrierRms,
              d.glnInterChannelCarrierRms);
    AddComment("# Drifts", kSection);
    AddDouble("Maximum common GLN-GPS carrier ambiguity drift, cycle/sec", &v.glnGpsAmbiguityDrift,
              d.glnGpsAmbiguityDrift);
    AddComment("#------------------------- OTHER SETTINGS -----------------------", kSection);
    AddYesNo("USING Joseph update method for Kalman Filter", &v.josephForFilter, d.josephForFilter);
    AddYesNo("USING Joseph update method for arrow update", &v.josephForArrow, d.josephForArrow);
    AddYesNo("USING LSM detection method for Kalman Filter", &v.lsmDetection, d.lsmDetection);
    // The labels of these last four options name no units. The range rows supply them: the sigmas
    // are limited as metres, the correlation times as seconds.
    AddDouble("WAAS code bias sigma", &v.waasCodeSigma, d.waasCodeSigma);
    AddDouble("WAAS code correl time", &v.waasCodeCorrelation, d.waasCodeCorrelation);
    AddDouble("GLN code bias sigma", &v.glnCodeSigma, d.glnCodeSigma);
    AddDouble("GLN code correl time", &v.glnCodeCorrelation, d.glnCodeCorrelation);
    // Each default lies within its row, and has to: options left at their default are checked as
    // well, so a row that excluded its own default would stop a run whose supp.ini does not
    // mention the option. Options without a row get no limits from here.
    ApplyRanges(*this, {
        {"Process cycle slip warning", {0.0, 2.0}},
        {"GPS code1 sigma, meter", kPositiveMetres},
        {"GPS carr1 sigma, cycle L1", kPositiveCycles},
        {"GPS code2 sigma, meter", kPositiveMetres},
        {"GPS carr2 sigma, cycle L2", kPositiveCycles},
        {"Noise correlation interval, seconds", kCorrelationSeconds},
        {"Multipath correlation interval, seconds", kCorrelationSeconds},
        {"Primary band", {1.0, 2.0}},
        {"Codes combination", {0.0, 4.0}},
        {"Carriers combination", {0.0, 4.0}},
        {"Number of integers searched", {1.0, 1000.0}},
        {"Ionosphere ppm factor", {0.0, 100.0}},
        {"Ionosphere correlation interval, seconds", kCorrelationSeconds},
        {"Troposphere scale factor sigma, unitless", {0.0, 10.0}},
        {"Troposphere correlation interval, seconds", kCorrelationSeconds},
        {"Apply GLONASS code biases calibration {1/2/0}", {0.0, 2.0}},
        {"WAAS code bias sigma", kPositiveMetres},
        {"WAAS code correl time", kCorrelationSeconds},
        {"GLN code bias sigma", kPositiveMetres},
        {"GLN code correl time", kCorrelationSeconds},
    });
}

// The defaults that count are those in the calls, not the member initialisers, which differ for
// several numbers: 600 against 0 for the time out interval, 1 against 0 for the two decimations.
PpTstOptions::PpTstOptions(std::string path) : OptionFile(20, std::move(path))
{
    AddComment("# FORWARD/BACKWARD", kSection);
    AddYesNo("Backward Processing", &backwardProcessing, 'N');
    AddComment("# AUTO RESET", kSection);
    AddInt("Auto reset mode", &autoResetMode, 0);
    AddComment("0 means no auto resets", kExplain);
    AddComment("1 means whole RTK reset including KF reset, base coordinates, baseline coordinates, hardware "
               "biases calibration.",
               kExplain);
    AddComment("2 means whole KF reset", kExplain);
    AddComment("3 means position&ambiguity reset only", kExplain);
    AddInt("Time out interval, seconds", &autoResetInterval, 600);
    AddComment("# FIXING AMBIGUITY", kSection);
    AddInt("Never fix ambiguity before, seconds", &neverFixBefore, 0);
    // The largest 32-bit int. As seconds it is about 68 years, so by default the limit is never
    // reached within a run and no separate "off" value is needed.
    AddInt("Always fix ambiguity after, seconds", &alwaysFixAfter, 2147483647);
    AddComment("# BLOCKS DECIMATION", kSection);
    AddInt("Decimation of L2 data epochs", &l2Decimation, 1);
    // The label ends in a blank, and so does its range row; trimming one of them alone would part
    // the range from its option.
    AddInt("Decimation of code data epochs ", &codeDecimation, 1);
    AddComment("# DATA CONTAMINATION", kSection);
    AddYesNo("Simulate Code Outliers", &simulateCodeOutliers, 'N');
    AddYesNo("Simulate Carrier Cycle Slips", &simulateCycleSlips, 'N');
    // Decimation starts at 1 here, meaning that 0 is refused, whereas main.ini's decimation
    // accepts 0 and has it as its default.
    ApplyRanges(*this, {
        {"Decimation of L2 data epochs", {1.0, 3600.0}},
        {"Decimation of code data epochs ", {1.0, 3600.0}},
    });
}

// Besides its own switches this set holds the pass plan: how many passes to run and, in lists,
// which passes do what.
NepIniOptions::NepIniOptions(std::string path) : OptionFile(60, std::move(path))
{
    AddComment("#   Output Guard", kSection);
    AddYesNo("Output Guard information", &outputGuard, 'Y');
    AddDouble("Guard threshold", &guardThreshold, 30.0);
    AddInt("Guard max number of iterrations", &guardMaxIterations, 100);
    AddComment("#   Ambiguity initialization", kSection);
    AddYesNo("USE Ambiguity initialization", &useAmbiguityInit, 'Y');
    AddYesNo("USE Ambiguity initialization once per ambiguity", &ambiguityInitOnce, 'Y');
    AddDouble("Residuals threshold", &residualsThreshold, 0.5);
    AddDouble("Minimal ambiguity span", &minAmbiguitySpan, 6.0);
    AddDouble("Maximal eqiiuvalent baseline length", &maxEquivalentBaseline, 50.0);
    AddComment("#   Ambiguity structure", kSection);
    // Same label as in main.ini but a value of its own, with default 1 instead of 2. The smoothing
    // interval in the next line likewise has a namesake in supp.ini.
    AddInt("Ambiguity fixing reliability", &fixingReliability, 1);
    AddInt("Ambiguity ratio smoothing interval, epochs", &ratioSmoothingInterval, 30);
    AddDouble("Ambiguity ratio threshold for initialization", &ratioThresholdInit, 3.0);

    AddComment("#   Run parameters", kSection);
    // The default of 0 lies outside the range set below on purpose of the check: a nep.ini that
    // gives no number of runs is named as an error instead of leading to a run without a pass.
    AddInt("Whole Number of Runs", &numberOfRuns, 0);
    // The list type made for satellite numbers serves here for pass numbers, counted from 1: the
    // entry "1,3" selects the first and third pass. Lists have no default in the call. On a reread
    // they have to start empty, or passes removed from the file would stay selected.
    AddSvList("Use AS for RawData", &useAsForRawData);
    AddSvList("Form AS", &formAs);
    AddSvList("Init from AS", &initFromAs);
    AddDouble("Threshold for AS initialization", &asInitThreshold, 10.0);
    AddSvList("Smooth Solution by FP", &smoothSolution);
    AddDouble("Ambiguity ratio threshold for smooth solution", &smoothRatioThreshold, 1.28);
    AddSvList("Convert for FP in Position only", &positionOnly);
    AddSvList("Save Projected State", &saveProjectedState);
    AddSvList("Save Updated State", &saveUpdatedState);
    AddSvList("Clear AS", &clearAs);
    AddSvList("Clear FP", &clearFp);
    AddSvList("Reset RTK", &resetRtk);
    AddYesNo("Form Segment", &formSegment, 'N');
    AddYesNo("USE Segment ", &useSegment, 'N');
    AddDouble("Segment Stability Time", &segmentStabilityTime, 30.0);
    AddYesNo("Init from whole KF State", &initFromWholeState, 'Y');
    AddYesNo("Use Joseph Update For FP", &josephForFp, 'Y');
    // The three explanations after the next option give the codes for handling modes; the default
    // of 2 stands for epoch reprocessing.
    AddInt("Postfit phase handling mode", &postfitHandlingMode, 2);
    AddInt("Can't isolate exception handling mode", &cantIsolateMode, 2);
    AddComment("0 refers to not handling", kExplain);
    AddComment("1 refers to soft reset", kExplain);
    AddComment("2 refers to epoch reprocessing", kExplain);
    AddDouble("Postfit phase residuals threshold", &postfitPhaseThreshold, 0.1);

    AddComment("#   Other options", kSection);
    AddYesNo("Use P1 slot", &useP1, 'N');
    AddYesNo("Use P2 slot", &useP2, 'Y');
    // The default is the opposite of data.in's, as is that of the supplementary switch below:
    // debug output 'N' here against 'Y' there, supplementary data 'Y' here against 'N' there. As
    // these values are copied over data.in's after reading, nep.ini's side wins.
    AddYesNo("Allow Debug Output", &allowDebugOutput, 'N');
    AddYesNo("Use supplementary data", &useSupplementaryData, 'Y');
    AddYesNo("Use clock steering", &clockSteering, 'Y');
    AddYesNo("Use adaptive Dynamic", &adaptiveDynamic, 'N');
    AddYesNo("Estimate Dynamic", &estimateDynamic, 'N');
    AddYesNo("Use New Covariation", &newCovariation, 'N');
    AddYesNo("Use New SNR for Z mode", &newSnrZ, 'N');
    AddYesNo("Use New SNR for Z mode P2", &newSnrZP2, 'N');
    AddYesNo("Decrease Ratio Threshold", &decreaseRatioThreshold, 'N');
    AddYesNo("Use adaptive static detection", &adaptiveStaticDetection, 'Y');
    AddYesNo("Write P-file", &writePFile, 'Y');
    AddYesNo("Estimate Glonass Biases", &estimateGlonassBiases, 'N');
    AddYesNo("Fix Glonass", &fixGlonass, 'N');
    AddComment("# Noise parameters", kSection);
    // The SNR base variances are formed from these four sigmas, codes in metres and carriers in
    // cycles, so a value in the wrong unit would shift the weighting between codes and carriers.
    AddDouble("GPS code1 sigma noise, meter", &code1Noise, 2.0);
    AddDouble("GPS carr1 sigma noise, cycle L1", &carr1Noise, 0.05);
    AddDouble("GPS code2 sigma noise, meter", &code2Noise, 2.0);
    AddDouble("GPS carr2 sigma noise, cycle L2", &carr2Noise, 0.05);
    // The run count's upper bound is the largest 32-bit int, which a double holds exactly, so no
    // count that fits the member is refused for being too high. At least one guard iteration is
    // required, and a guard threshold of 0 is refused.
    ApplyRanges(*this, {
        // More than the passes an engine runs is bounded by the engine, not refused.
        {"Whole Number of Runs", {1.0, 2147483647.0}},
        {"Guard threshold", {1e-6, 1e6}},
        {"Guard max number of iterrations", {1.0, 1e6}},
        {"Ambiguity fixing reliability", kReliability},
        {"GPS code1 sigma noise, meter", kPositiveMetres},
        {"GPS carr1 sigma noise, cycle L1", kPositiveCycles},
        {"GPS code2 sigma noise, meter", kPositiveMetres},
        {"GPS carr2 sigma noise, cycle L2", kPositiveCycles},
    });
}
