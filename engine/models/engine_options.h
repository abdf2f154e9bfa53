#pragma once

// The engines' option sets: data.in (switches and paths, built in memory),
// main.ini, supp.ini, pp.tst and nep.ini (read from the ini folder).  Each set
// adds its options with their defaults and its comment lines in file order.

#include "filter/block_screening.h"
#include "models/option_file.h"

#include <string>

// main.ini values as the filter receives them.  The member defaults are the
// main.ini defaults, so a record made before any run preparation holds them.
struct MainSettings {
    char fastRtk = 'N';
    int latency = 0;
    int decimation = 0;
    char useGlonass = 'Y';
    char useWaas = 'Y';
    char l1Code = 'Y';
    char l1Carrier = 'Y';
    char l2Code = 'Y';
    char l2Carrier = 'Y';
    int elevationMask = 5;
    int fixingCutoffAngle = 10;
    int kinematicsModel = 3;
    int clockModel = 3;
    char ionosphereEstimation = 'Y';
    char troposphereEstimation = 'N';
    char wetTroposphere = 'N';
    char interBandCodeBias = 'Y';
    char antennaOffsetEstimation = 'N';
    char kpiInitialisation = 'N';
    char arrowOperation = 'N';
    int fixingStrategy = 1;
    int fixingReliability = 2;
};

// supp.ini values as the filter receives them, with the supp.ini defaults.
struct SuppSettings {
    // measurements usage
    char codeSmoothing = 'Y';
    char snrInformation = 'Y';
    char phaseQuestionable = 'Y';
    int cycleSlipWarning = 0;
    double code1Sigma = 1.0;
    double carr1Sigma = 0.02;
    double code2Sigma = 1.0;
    double carr2Sigma = 0.02;
    char multipathByElevation = 'Y';
    int noiseCorrelation = 100;
    int multipathCorrelation = 100;
    int primaryBand = 1;
    int codesCombination = 2;
    int carriersCombination = 4;
    // ambiguity fixing
    int minDdToSearch = 6;
    int maxGstToSearch = 2;
    int ratioSmoothingInterval = 30;
    int stabilityInterval = 30;
    int integersSearched = 4;
    int minDdPartialFix = 8;
    int maxDeselected = 2;
    int minTimePartialFix = 300;
    double maxGstPartialFix = 0.5;
    double partialFixInflation = 1.5;
    // ionosphere, troposphere, antenna
    double ionoPpmFactor = 1.5;
    char ppmByElevation = 'Y';
    double ionoCorrelation = 200.0;
    int ionoMinBaselineKm = 5;
    char ionoForCode = 'Y';
    double ionoVrsFactor = 0.5;
    double tropoScaleSigma = 1.0;
    int tropoCorrelation = 600;
    int tropoMinBaseline = 15;
    int tropoMinDeltaAltitude = 100;
    char tropoForCode = 'Y';
    double antennaOffsetRms = 0.03;
    double antennaMaxDrift = 0.00001;
    int antennaMaxAge = 1800;
    // biases and reset conditions
    double interBandBiasRms = 1.0;
    double interBandBiasDrift = 0.001;
    double commonAmbiguityDrift = 0.001;
    double independentAmbiguityDrift = 0.00001;
    int minSatsOtf = 5;
    int maxDataHole = 60;
    double maxRms = 100.0;
    double maxPositionDegradation = 1.0;
    double maxCarrierResidualNorm = 0.1;
    int maxAmbiguityAge = 120;
    int maxIonosphereAge = 120;
    int maxCodeBiasAge = 1000;
    int maxCarrierSkip = 5;
    // guard, GLONASS and other settings
    int maxCycleSlips = 3;
    double cycleSlipInflation = 2.0;
    double cycleSlipTolerance = 0.05;
    int maxOutliers = 3;
    double outlierInflation = 2.0;
    int glnCodeCalibration = 1;
    int glnMaxCalibrationCount = 1000;
    char glnCodeWeighting = 'Y';
    char glnCarrierCompensation = 'N';
    char searchGpsGlnCombinations = 'N';
    double gpsGlnCarrierTolerance = 0.1;
    double glnInterChannelCodeRms = 3.0;
    double glnInterChannelCarrierRms = 0.01;
    double glnGpsAmbiguityDrift = 0.00001;
    char josephForFilter = 'Y';
    char josephForArrow = 'Y';
    char lsmDetection = 'Y';
    double waasCodeSigma = 5.0;
    double waasCodeCorrelation = 100.0;
    double glnCodeSigma = 5.0;
    double glnCodeCorrelation = 1000.0;
};

// A Y/N option's value: 'Y' or 'y' is yes.
inline bool IsYes(char c) { return c == 'Y' || c == 'y'; }

// The code (outliers) and carrier (cycle slips) isolation of the filters'
// measurement updates, as supp.ini sets them.
void TakeIsolationTests(const SuppSettings& supp, OutlierTestParams& code, OutlierTestParams& carrier);

// A vector with its sigmas: zero vector, sigmas 0.01 until set.
struct VectorWithSigma {
    double x = 0.0, y = 0.0, z = 0.0;
    double sx = 0.01, sy = 0.01, sz = 0.01;
};

class DataInOptions : public OptionFile {
public:
    DataInOptions();
    std::string baseBFile;
    std::string roverBFile;
    std::string roverEFile;
    double startTime = 0.0;
    double endTime = 0.0;
    int epochInterval = 0;
    SvBits forbiddenSvs;
    char staticBase = 'Y';
    char useP1 = 'N';
    char useP2 = 'Y';
    char changeDynamicOnSiteName = 'Y';
    char resetOnSiteName = 'N';
    char allowDebugOutput = 'Y';
    char useSupplementaryData = 'N';
    std::string ionoParamsFile;
    std::string mainIniFile;
    std::string suppIniFile;
    std::string ppTstFile;
    std::string baseCoordFile;
    std::string baselineFile;
    std::string arrowFile;
};

class MainIniOptions : public OptionFile {
public:
    explicit MainIniOptions(std::string path = "main.ini");
    MainSettings values;
};

class SuppIniOptions : public OptionFile {
public:
    explicit SuppIniOptions(std::string path = "supp.ini");
    SuppSettings values;
};

class PpTstOptions : public OptionFile {
public:
    explicit PpTstOptions(std::string path = "pp.tst");
    char backwardProcessing = 'N';
    int autoResetMode = 0;
    int autoResetInterval = 0;
    int neverFixBefore = 0;
    int alwaysFixAfter = 0;
    int l2Decimation = 0;
    int codeDecimation = 0;
    char simulateCodeOutliers = 'N';
    char simulateCycleSlips = 'N';
};

class NepIniOptions : public OptionFile {
public:
    explicit NepIniOptions(std::string path = "nep.ini");
    // guard, ambiguity initialisation and structure
    char outputGuard = 'Y';
    double guardThreshold = 0.0;
    int guardMaxIterations = 0;
    char useAmbiguityInit = 'Y';
    char ambiguityInitOnce = 'Y';
    double residualsThreshold = 0.0;
    double minAmbiguitySpan = 0.0;
    double maxEquivalentBaseline = 0.0;
    int fixingReliability = 0;
    int ratioSmoothingInterval = 0;
    double ratioThresholdInit = 0.0;
    // run parameters; lists select passes counted from 1
    int numberOfRuns = 0;
    SvBits useAsForRawData;
    SvBits formAs;
    SvBits initFromAs;
    double asInitThreshold = 0.0;
    SvBits smoothSolution;
    double smoothRatioThreshold = 0.0;
    SvBits positionOnly;
    SvBits saveProjectedState;
    SvBits saveUpdatedState;
    SvBits clearAs;
    SvBits clearFp;
    SvBits resetRtk;
    char formSegment = 'N';
    char useSegment = 'N';
    double segmentStabilityTime = 0.0;
    char initFromWholeState = 'Y';
    char josephForFp = 'Y';
    int postfitHandlingMode = 0;
    int cantIsolateMode = 0;
    double postfitPhaseThreshold = 0.0;
    // other options and noise
    char useP1 = 'N';
    char useP2 = 'Y';
    char allowDebugOutput = 'N';
    char useSupplementaryData = 'Y';
    char clockSteering = 'Y';
    char adaptiveDynamic = 'N';
    char estimateDynamic = 'N';
    char newCovariation = 'N';
    char newSnrZ = 'N';
    char newSnrZP2 = 'N';
    char decreaseRatioThreshold = 'N';
    char adaptiveStaticDetection = 'Y';
    char writePFile = 'Y';
    char estimateGlonassBiases = 'N';
    char fixGlonass = 'N';
    double code1Noise = 0.0;
    double carr1Noise = 0.0;
    double code2Noise = 0.0;
    double carr2Noise = 0.0;
};
