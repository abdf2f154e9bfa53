#pragma once

// Averaging of the final solutions of a static occupation into one: the
// solutions are kept in clusters of one status and nearby positions, so that
// a wrong fix does not pull the mean of the right ones, and the result is
// the information-weighted mean of the telling cluster.  Shared by the
// engines, which hand their compare records over as AveragedSolution.

#include <cstdint>
#include <vector>

#include "nep/gps_processor.h"

// What the averaging reads of a final solution.
struct AveragedSolution {
    double position[3] = {0, 0, 0};
    double covariance[6] = {};  // xx, xy, xz, yy, yz, zz, m²
    std::int32_t status = 0;    // 0 fixed
    std::int32_t satellites = 0;
    double quality = 0.0;       // PDOP
};

// A final solution as the averaging reads it, from an engine's record.
AveragedSolution AveragedSolutionOf(const double position[3], const double covariance[6], std::int32_t status,
                                   std::int32_t satellites, double quality);

// Inverse of a symmetric 3×3 (xx, xy, xz, yy, yz, zz) by cofactors; a matrix
// whose determinant is not positive gets 1e-4 on its diagonal once.  False
// when it is still singular.
bool InvertSym3(const double c[6], double out[6]);
// s · v for a symmetric s stored as above.
void MulSym3(const double s[6], const double v[3], double out[3]);
// The running mean of n positions after one more joins.
void AddMean(double mean[3], int n, const double p[3]);

struct StaticCluster {
    std::int32_t status = 0;
    int count = 0;
    double mean[3] = {};
    double wp[3] = {};  // summed information × position
    double w[6] = {};   // summed information
    std::int32_t satellites = 0;
    double quality = 0.0;
};

// The cluster's information-weighted mean into position and its covariance,
// the inverted information times scale, into covariance; false, with nothing
// written, when the information does not invert.
bool WeightedClusterMean(const StaticCluster& c, double scale, double position[3], double covariance[6]);

// The variance factor of a static mean taken from two passes run in opposite
// directions over the same occupation.  At an epoch a fraction f into the
// span the passes hold disjoint data, about f and 1 − f of it, so with C the
// covariance of the whole occupation their position difference d should
// have |d|² ≈ trace(C) / (f·(1 − f)).  The mean of f·(1 − f)·|d|² / trace(C)
// over the epochs says how far the filter's own covariance understates the
// error that time-correlated effects leave; never below 1.
class PassDisagreement {
public:
    // An epoch t (s, any origin) where both passes had a solution, their
    // position difference distance (m).
    void Add(double t, double distance);
    double VarianceFactor(const double covariance[6], double interval) const;

private:
    std::vector<double> time_;
    std::vector<double> distance_;
};

class StaticClusters {
public:
    static constexpr int kMaxClusters = 25;

    // dropSingular: a solution whose covariance stays singular joins no
    // cluster (it still starts one, which then holds no information);
    // otherwise it joins with its position alone.
    explicit StaticClusters(bool dropSingular = false) : dropSingular_(dropSingular) {}

    void Add(const AveragedSolution& s);
    // The largest fixed cluster when there is one, else the largest of the
    // first status present in the order 6, 1, 2, 4, 5, 7; never status 3.
    // Null without clusters.
    const StaticCluster* Output() const;

private:
    int Largest(std::int32_t status) const;
    int Smallest(std::int32_t status) const;
    int ReusedIndex() const;

    bool dropSingular_;
    std::vector<StaticCluster> list_;
};

// The correlation coefficients of a final solution's covariance (xx, xy,
// xz, yy, yz, zz) into out; 0 where a variance is not positive or a value
// not finite.
void SolutionCorrelations(const double covariance[6], SolutionRecord* out);

// What the host reads of a final solution beside its positions: the epoch,
// the sigma of each axis (scale × its standard deviation, plus extra, plus a
// float margin unless the solution is fixed or at a mark), the
// correlations, the quality, the satellites and the status (0 and 1 fixed).
struct DeliveredFigures {
    GpsTime time;
    const double* covariance = nullptr;  // xx, xy, xz, yy, yz, zz
    std::int32_t status = 0;
    bool isMark = false;
    double scale = 3.0;
    double extra = 0.0;  // m
    double quality = 0.0;
    std::int32_t satellites = 0;
};
void FillDeliveredFigures(const DeliveredFigures& f, SolutionRecord* out);
