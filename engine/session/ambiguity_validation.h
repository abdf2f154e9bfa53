#pragma once

// Validation of the network's float ambiguities before they are fixed to
// integers.  The ambiguities are taken group by group (a group is the
// receiver file whose epochs registered them); each group's two best integer
// candidates are rated by F-tests against the group's float residual sum,
// subsets that spoil the ratio test are excluded, and the rest is fixed when
// the test passes, conditioning the remaining floats on the fixed values.

#include "session/matrix.h"
#include "session/network_equations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Regularised incomplete beta function and the F-test levels built on it.
double LogGamma(double x);
double BetaContinuedFraction(double a, double b, double x);
// I_x(a, b); 0 for x <= 0 or undefined x, 1 for x >= 1.
double IncompleteBeta(double a, double b, double x);
// Upper tail of the F distribution with a and b degrees of freedom at x, in
// percent.  An undefined ratio (0 / 0) rates 0 %.
double FDistributionPercent(double a, double b, double x);
// Confidence that the ratio F of two sums with nu degrees of freedom each
// differs from 1, in percent (50 at F = 1).  An undefined ratio rates 0 %.
double FTestPercent(double nu, double F);

// The ratio test a group must pass before the exclusion search stops, and the
// level at which its candidates are fixed.
inline constexpr double kExclusionLevel = 99.999;
inline constexpr double kFixLevel = 95.0;
inline bool NeedsExclusionSearch(double ratioPercent) { return ratioPercent <= kExclusionLevel; }
inline bool PassesFixLevel(double ratioPercent) { return ratioPercent >= kFixLevel; }

enum class AmbiguityState : uint8_t { NotTakingPart = 0, Candidate = 1, Fixed = 2, Excluded = 3 };

// What the validation reads and updates of the network beyond the ambiguities
// themselves.  Groups index the two per-group arrays.
struct ValidationNetwork {
    const std::vector<std::unique_ptr<EliminatedParameter>>& eliminated;
    const std::vector<int32_t>& epochBoundaries;   // elimination counts at epoch ends
    const std::vector<int32_t>& groupOf;           // by network parameter
    const std::vector<int32_t>& validationIndexOf; // by network parameter; -1 none
    std::vector<double>& degreesOfFreedom;         // by group; raised by every fix
    std::vector<double>& residualSum;              // by group (the float Omega)
};

// Rates the exclusion of each subset of g candidates (positions 0 .. g - 1),
// size by size and in lexicographic order within a size, until one rates
// above kExclusionLevel.  rate returns the ratio percent of the candidates
// left, or nothing when none are.  Returns the subset that rated highest
// above `best` (empty when none did) and raises `best` to its rating.
//
// A size s is followed by s + 1 while that size has at most 1000
// combinations; the first time it has more, the search jumps to size g - s
// (as many combinations as s) and goes on from there.
using SubsetRating = std::function<std::optional<double>(std::span<const int> subset)>;
std::vector<int> SearchExclusion(int g, double& best, const SubsetRating& rate);

struct CandidateRating {
    Matrix integers;            // m x 1
    double norm = 1e7;          // 1e7 until found
    double ratioPercent = 0.0;
    double fPercent = 0.0;
};

// The two best integer vectors of m floats and their F-test levels.
struct AmbiguityCandidateSet {
    // q: m x m packed covariance; floats: m x 1.
    AmbiguityCandidateSet(const Matrix& q, const Matrix& floats, double degreesOfFreedom, double residualSum);

    // False when the covariance cannot be inverted; the ratings stay 0.
    bool Search();
    void ComputeTestLevels();

    int m = 0;
    std::vector<double> q;      // full m x m
    Matrix floats;              // "XSet"
    int wanted = 2;
    double degreesOfFreedom = 0.0;
    double residualSum = 0.0;
    std::vector<CandidateRating> best;
    double fPercent = 0.0;
    double ratioPercent = 0.0;
};

class AmbiguityValidation {
public:
    static constexpr int kNoGroup = -2;
    static constexpr int kSelectionRounds = 2;

    // Q, X, Meas and the states sized for n ambiguities, all zero and not
    // taking part; the caller fills them.
    AmbiguityValidation(ValidationNetwork network, int n);

    // The next group of the elimination records (at most two rounds over the
    // epoch boundaries); its ambiguities become the candidates, every other
    // candidate is excluded.  False when no group is left.
    bool SelectNextGroup();
    // Rates the current candidates.  False without candidates or without a
    // current group; otherwise the ratings are kept and `best` is the best
    // integer vector of the candidates listed in `candidates`.
    bool EvaluateSubset(Matrix& best, std::vector<int>& candidates, std::vector<int>& others);
    // Validates group after group; returns the candidates left.
    // bestFixedPercent receives the lowest percent at which a group was fixed,
    // or the percent of the last group that failed.
    int Run(double& bestFixedPercent);
    // Fixes the candidates to `fixed` and conditions the others on them.
    // False, with nothing changed, when their covariance cannot be inverted.
    bool FixSubset(const Matrix& fixed, std::span<const int> candidates, std::span<const int> others);

    int CandidateCount() const;
    // Every excluded ambiguity becomes a candidate again.
    void RestoreExcluded();

    ValidationNetwork network;
    int n = 0;
    Matrix Q;       // n x n packed: the covariance times the caller's scale
    Matrix X;       // n x 1: the floats, replaced by fixed values
    Matrix Meas;    // n x 1: measurements of each ambiguity, not below 0
    std::vector<AmbiguityState> state;
    int round = -1;
    int boundary = -1;
    int group = kNoGroup;
    double ratioPercent = 0.0;
    double fPercent = 0.0;

private:
    // The round in which the validation last found a group failing with its
    // residual sum already 0, and the candidates left then.
    struct RoundMark {
        int round = -1;
        int count = -1;
    };

    // Excludes for good the subsets of the candidates that raise the ratio
    // test most, until it passes kExclusionLevel or nothing improves on it.
    void ExcludeSpoilingSubsets(std::vector<int>& candidates, double& searchBest);
    // After a group failed: false when the validation should end.
    bool RetryWithoutResidualSum(RoundMark& mark);
    // The group following `group` among the record's own parameter and those
    // it lists; kNoGroup when none.
    int NextGroupOfRecord(const EliminatedParameter& record) const;
    // Makes the record's excluded ambiguities of `group` candidates; how many.
    int AdmitGroup(const EliminatedParameter& record);
    // The validation index of network parameter p, or -1.
    int ValidationIndex(int32_t p) const;
    int GroupOfParameter(int32_t p) const;
};

// Validates n float ambiguities with the n x n covariance (row-major, scaled
// by scalePercent on entry).  On return the floats hold the fixed and the
// conditioned values, the states 1, 2 or 3, and scalePercent the percent of
// AmbiguityValidation::Run.  Returns the ambiguities still candidates, or -1,
// with nothing changed, when an array is shorter than n requires.
// `reserved` is accepted for the callers' sake and not read.
int ValidateAmbiguities(ValidationNetwork network, std::span<const double> covariance, std::span<double> floats,
                        std::span<const double> measurements, int n, int reserved, double& scalePercent,
                        std::span<AmbiguityState> states);
