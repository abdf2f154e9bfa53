#pragma once

// The measurement variance model: options plus each row's SNR, elevation
// and smoothing count give the variance of one observable in L1 cycles².

#include <cstdint>

#include "filter/sv_set.h"
#include "models/epoch_block.h"

struct SolverSettings;

// Bits of the weighting flag word.
enum WeightFlag : int {
    kWeightSnr = 0x1,
    kWeightElevation = 0x2,
    kWeightSmoothing = 0x4,
    kWeightPenalties = 0x8,
    kWeightSlipWarning = 0x10,
    kWeightNewCovariation = 0x20,
    kWeightSnrZ = 0x40,
    kWeightSnrZP2 = 0x80,
    kWeightHandheld1 = 0x100,
    kWeightHandheld2 = 0x200,
};

double ElevWeightExp(double el);
double ElevWeightExpRoot(double el);
double ElevWeightSin(double el, double s);
double SnrWeight(std::uint8_t snr, std::uint8_t ref, double el);
double AgeWeight(double n, double interval);
int MakeWeightFlags(const SolverSettings& settings);

// Noise variances of the engine (L1 cycles²).
struct NoiseLevels {
    double code1 = 0.0;
    double code2 = 0.0;
    double carrier1 = 0.0;
    double carrier2 = 0.0;
};

struct MeasWeighting {
    // From the settings and the engine's noise variances.
    MeasWeighting(const SolverSettings& settings, const NoiseLevels& noise);
    MeasWeighting() = default;

    void AddL1Variance(const EpochSatRow& row, int slot, double* var) const;
    void AddL2Variance(const EpochSatRow& row, int slot, double* var) const;
    // Code variance of code 1 (band 0) or code 2 (band 1).
    double CodeVariance(const EpochSatRow& row, int slot, int band) const;
    void AddListPenalty(const SvSet& questionable, const SvSet& slipWarned, const EpochSatRow& row, int slot,
                        double* var) const;

    int flags = 0;
    double sinCutoff = 0.0;
    double code1MultipathVar = 0.0;
    double code2MultipathVar = 0.0;
    double carrier1MultipathVar = 0.0;
    double carrier2MultipathVar = 0.0;
    double noiseInterval = 100.0;
    double multipathInterval = 100.0;
    NoiseLevels noise;
};
