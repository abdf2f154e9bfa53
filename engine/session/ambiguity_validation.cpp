/*
 * Fixes float ambiguities to integers group by group, judging each group by how clearly its best
 * integer vector beats the runner-up. ValidateAmbiguities copies the caller's arrays into an
 * AmbiguityValidation, whose Run loop selects a group, drops subsets that spoil its rating, rates
 * what is left and then fixes it or leaves it float. The state array carries the decisions between
 * these steps, while ratioPercent holds just the latest rating, so trial ratings must be followed
 * by a fresh one. A fix changes Q, X and the group's statistics, so later groups are judged on
 * conditioned values.
 */
#include "session/ambiguity_validation.h"

#include "session/dense_matrix.h"
#include "session/lambda_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>

// ---------------------------------------------------------------------------
// F-test statistics

double LogGamma(double x)
{
    // Lanczos approximation for x > 0. The series belongs to Gamma(x + 1); dividing by x in the
    // result brings it back to Gamma(x).
    static constexpr double kCoefficients[6] = {76.18009172947146,     -86.50532032941678,
                                                24.01409824083091,     -1.231739572450155,
                                                0.001208650973866179, -5.395239384953e-06};
    double tmp = x + 5.5;
    tmp -= (x + 0.5) * std::log(tmp);
    double series = 1.000000000190015;
    double y = x;
    for (double c : kCoefficients)
        series += c / ++y;
    return -tmp + std::log(2.5066282746310007 * series / x);
}

namespace {

constexpr double kLentzFloor = 1e-12;
constexpr int kLentzIterations = 100;

// Keeps divisors away from zero. A tiny negative value also becomes the positive floor, and NaN
// passes through because the comparison is false.
double Floored(double value)
{
    return std::fabs(value) < kLentzFloor ? kLentzFloor : value;
}

} // namespace

// Modified Lentz evaluation: c and d track the ratios of successive numerators and denominators,
// and h is the product of the corrections d * c. Convergence is fast for x below about (a + 1) /
// (a + b + 2), which IncompleteBeta arranges. If kLentzIterations runs out, the value reached so
// far is returned without notice.
double BetaContinuedFraction(double a, double b, double x)
{
    const double sum = a + b;
    double c = 1.0;
    double d = 1.0 / Floored(1.0 - sum * x / (a + 1.0));
    double h = d;
    for (int m = 1; m <= kLentzIterations; ++m) {
        const double m2 = 2.0 * m;
        // Even step of the fraction.
        double term = m * (b - m) * x / ((a - 1.0 + m2) * (a + m2));
        d = 1.0 / Floored(1.0 + term * d);
        c = Floored(1.0 + term / c);
        h *= d * c;
        // Odd step.
        term = -(a + m) * (sum + m) * x / ((a + m2) * (a + 1.0 + m2));
        d = 1.0 / Floored(1.0 + term * d);
        c = Floored(1.0 + term / c);
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < kLentzFloor)
            break;
    }
    return h;
}

double IncompleteBeta(double a, double b, double x)
{
    // Also catches an undefined x, which a ratio 0 / 0 produces: the front
    // factor is 0 there, and the fraction is not evaluated outside (0, 1).
    if (!(x > 0.0))
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    // Logarithm of x^a (1 - x)^b / B(a, b). The early returns leave x strictly between 0 and 1, so
    // both logarithms are finite.
    const double exponent = LogGamma(a + b) - LogGamma(a) - LogGamma(b) + a * std::log(x) + b * std::log(1.0 - x);
    double front = 0.0;
    if (exponent > 100.0)
        front = 2.688117141817e43;
    else if (exponent > -100.0)
        front = std::exp(exponent);
    // Above this point the mirrored form 1 - I_(1-x)(b, a) converges faster. For a = b = 2 the
    // switch lies at 3 / 6 = 0.5.
    if (x < (a + 1.0) / (a + b + 2.0))
        return front * BetaContinuedFraction(a, b, x) / a;
    return 1.0 - front * BetaContinuedFraction(b, a, 1.0 - x) / b;
}

double FDistributionPercent(double a, double b, double x)
{
    if (std::isnan(x))
        return 0.0;
    // With b > 0, x = 0 gives the argument 1 and thus 100 %, while an infinite x gives 0 %. The
    // latter happens when a positive misfit is divided by a residual sum of 0.
    return 100.0 * IncompleteBeta(b / 2.0, a / 2.0, b / (b + a * x));
}

double FTestPercent(double nu, double F)
{
    if (std::isnan(F))
        return 0.0;
    const double I = IncompleteBeta(nu / 2.0, nu / 2.0, 1.0 / (F + 1.0));
    return 100.0 * std::max(I, 1.0 - I);
}

// ---------------------------------------------------------------------------
// Exclusion search

namespace {

constexpr int64_t kMaxCombinations = 1000;

// The next combination of `subset.size()` out of g in lexicographic order;
// false after the last.
bool NextCombination(std::vector<int>& subset, int g)
{
    const int s = static_cast<int>(subset.size());
    int i = s - 1;
    // Finds the rightmost position that can still rise. With g = 4, {0, 3} has its 3 at the limit,
    // so the 0 is raised and the tail restarts behind it: {1, 2}.
    while (i >= 0 && subset[i] == g - s + i)
        --i;
    if (i < 0)
        return false;
    ++subset[i];
    for (int k = i + 1; k < s; ++k)
        subset[k] = subset[k - 1] + 1;
    return true;
}

} // namespace

std::vector<int> SearchExclusion(int g, double& best, const SubsetRating& rate)
{
    std::vector<int> kept;
    int64_t combinations = g;
    bool jumped = false;
    // s stays below g so that at least one candidate is left to rate; g of 0 or 1 returns an empty
    // subset.
    for (int s = 1; s < g;) {
        std::vector<int> subset(static_cast<std::size_t>(s));
        std::iota(subset.begin(), subset.end(), 0);
        do {
            const std::optional<double> percent = rate(subset);
            if (percent && *percent > best) {
                best = *percent;
                kept = subset;
            }
            if (best > kExclusionLevel)
                return kept;
        } while (NextCombination(subset, g));
        if (jumped) {
            ++s;
            continue;
        }
        // Steps from C(g, s) to C(g, s + 1); the division is exact. For g = 20 the counts run 20,
        // 190, 1140, so the search goes from size 2 to size 18, then 19, and ends.
        const int64_t next = combinations * (g - s) / (s + 1);
        if (next <= kMaxCombinations) {
            combinations = next;
            ++s;
        } else {
            // Size g - s has as many combinations as size s.
            jumped = true;
            s = g - s;
        }
    }
    return kept;
}

// ---------------------------------------------------------------------------
// Candidate set

AmbiguityCandidateSet::AmbiguityCandidateSet(const Matrix& subQ, const Matrix& x, double dof, double omega)
    : m(subQ.Rows()), q(static_cast<std::size_t>(m) * m), floats(x), degreesOfFreedom(dof), residualSum(omega)
{
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            q[static_cast<std::size_t>(i) * m + j] = subQ.At(i, j);
    // Each vector gets its shape here, so best[0].integers can be handed on even after a failed
    // Search.
    best.resize(static_cast<std::size_t>(wanted));
    for (CandidateRating& c : best)
        c.integers = Matrix(m, 1);
}

bool AmbiguityCandidateSet::Search()
{
    // InvertSymmetric takes the size as uint16_t, and a larger m would be truncated by the cast.
    if (m < 1 || m > std::numeric_limits<uint16_t>::max() || floats.Count() < m)
        return false;
    std::vector<double> W = q;
    if (InvertSymmetric(W.data(), static_cast<uint16_t>(m)) == kDenseSingular)
        return false;
    std::vector<double> candidates(static_cast<std::size_t>(wanted) * m, 0.0);
    std::vector<double> norms(static_cast<std::size_t>(wanted), 1e7);
    if (LambdaResolve(W.data(), floats.Data(), candidates.data(), m, norms.data(), wanted) != 0)
        return false;
    for (int c = 0; c < wanted; ++c) {
        best[c].norm = norms[c];
        for (int i = 0; i < m; ++i)
            best[c].integers.At(i, 0) = candidates[static_cast<std::size_t>(c) * m + i];
    }
    return true;
}

void AmbiguityCandidateSet::ComputeTestLevels()
{
    const double nu = m + degreesOfFreedom;
    // With a residual sum of 5 and norms 1 and 7, d is 6: the ratio test sees 12 / 6 = 2 and the
    // F-test 6 / 5 = 1.2.
    const double d = residualSum + best[0].norm;
    fPercent = FDistributionPercent(nu, degreesOfFreedom, d / residualSum);
    ratioPercent = FTestPercent(nu, (residualSum + best[1].norm) / d);
    for (CandidateRating& c : best) {
        c.ratioPercent = FTestPercent(nu, (residualSum + c.norm) / d);
        c.fPercent = FDistributionPercent(nu, degreesOfFreedom, c.norm / residualSum + 1.0);
    }
}

// ---------------------------------------------------------------------------
// Validation

AmbiguityValidation::AmbiguityValidation(ValidationNetwork net, int count)
    : network(net), n(std::max(count, 0)), Q(n, n, MatrixForm::Packed), X(n, 1), Meas(n, 1),
      state(static_cast<std::size_t>(n), AmbiguityState::NotTakingPart)
{
}

int AmbiguityValidation::CandidateCount() const
{
    return static_cast<int>(std::count(state.begin(), state.end(), AmbiguityState::Candidate));
}

void AmbiguityValidation::RestoreExcluded()
{
    std::replace(state.begin(), state.end(), AmbiguityState::Excluded, AmbiguityState::Candidate);
}

// Every result other than kNoGroup is a valid index into both statistics arrays, so callers use it
// unchecked.
int AmbiguityValidation::GroupOfParameter(int32_t p) const
{
    if (p < 0 || static_cast<std::size_t>(p) >= network.groupOf.size())
        return kNoGroup;
    const int32_t g = network.groupOf[p];
    // A group without its statistics cannot be rated.
    if (g < 0 || static_cast<std::size_t>(g) >= network.degreesOfFreedom.size() ||
        static_cast<std::size_t>(g) >= network.residualSum.size())
        return kNoGroup;
    return g;
}

int AmbiguityValidation::ValidationIndex(int32_t p) const
{
    if (p < 0 || static_cast<std::size_t>(p) >= network.validationIndexOf.size())
        return -1;
    const int32_t v = network.validationIndexOf[p];
    return v >= 0 && v < n ? v : -1;
}

namespace {

// Calls f for the record's own parameter and each parameter it lists.
template <typename F>
void ForEachParameter(const EliminatedParameter& record, F f)
{
    f(record.parameter);
    for (int32_t p : record.indices) {
        if (p < 0)
            break;
        f(p);
    }
}

} // namespace

int AmbiguityValidation::NextGroupOfRecord(const EliminatedParameter& record) const
{
    // Picks the smallest group above the current one, so repeated calls walk upwards without a
    // visited list: groups 3, 1, 3 give 1, then 3, then kNoGroup.
    int next = kNoGroup;
    ForEachParameter(record, [&](int32_t p) {
        const int g = GroupOfParameter(p);
        if (g != kNoGroup && g > group && (next == kNoGroup || g < next))
            next = g;
    });
    return next;
}

int AmbiguityValidation::AdmitGroup(const EliminatedParameter& record)
{
    int admitted = 0;
    ForEachParameter(record, [&](int32_t p) {
        const int v = ValidationIndex(p);
        // Relies on SelectNextGroup having turned the old candidates into Excluded. A parameter
        // listed twice counts once, and fixed ambiguities are passed over.
        if (v >= 0 && state[v] == AmbiguityState::Excluded && GroupOfParameter(p) == group) {
            state[v] = AmbiguityState::Candidate;
            ++admitted;
        }
    });
    return admitted;
}

bool AmbiguityValidation::SelectNextGroup()
{
    const auto& records = network.eliminated;
    const auto& boundaries = network.epochBoundaries;
    if (records.empty() || round >= kSelectionRounds)
        return false;
    for (;;) {
        // The first call starts at boundary -1 and so drops into the round switch, which begins
        // round 0. Later calls resume at the same boundary, looking for a higher group.
        const bool pastEnd = boundary < 0 || static_cast<std::size_t>(boundary) >= boundaries.size();
        const int32_t r = pastEnd ? -1 : boundaries[boundary];
        if (r < 0 || static_cast<std::size_t>(r) >= records.size()) {
            ++round;
            group = kNoGroup;
            boundary = 0;
            if (round >= kSelectionRounds)
                return false;
            continue;
        }
        const int next = records[r] ? NextGroupOfRecord(*records[r]) : kNoGroup;
        if (next == kNoGroup) {
            ++boundary;
            group = kNoGroup;
            continue;
        }
        group = next;
        std::replace(state.begin(), state.end(), AmbiguityState::Candidate, AmbiguityState::Excluded);
        // A group with nothing to admit, for example one fully fixed, is skipped and the loop
        // tries the next higher one.
        if (AdmitGroup(*records[r]) > 0)
            return true;
    }
}

bool AmbiguityValidation::EvaluateSubset(Matrix& best, std::vector<int>& candidates, std::vector<int>& others)
{
    candidates.clear();
    others.clear();
    // Ambiguities not taking part enter neither list. The ascending order of candidates is also
    // the row order of the integers in best.
    for (int i = 0; i < n; ++i) {
        if (state[i] == AmbiguityState::Candidate)
            candidates.push_back(i);
        else if (state[i] == AmbiguityState::Fixed || state[i] == AmbiguityState::Excluded)
            others.push_back(i);
    }
    if (candidates.empty() || group == kNoGroup)
        return false;
    const Matrix subQ22 = SubMatrix(Q, candidates, candidates);
    const Matrix xNew = SubVector(X, candidates);
    AmbiguityCandidateSet set(subQ22, xNew, network.degreesOfFreedom[group], network.residualSum[group]);
    // After a failed Search the ratings stay 0, so the subset counts as evaluated but cannot reach
    // kFixLevel.
    if (set.Search())
        set.ComputeTestLevels();
    ratioPercent = set.ratioPercent;
    fPercent = set.fPercent;
    best = set.best[0].integers;
    return true;
}

bool AmbiguityValidation::FixSubset(const Matrix& fixed, std::span<const int> candidates, std::span<const int> others)
{
    const int c = static_cast<int>(candidates.size());
    const auto outside = [this](int v) { return v < 0 || v >= n; };
    if (group == kNoGroup || fixed.Rows() != c || fixed.Cols() != 1 || fixed.Form() != MatrixForm::Full ||
        std::any_of(candidates.begin(), candidates.end(), outside) ||
        std::any_of(others.begin(), others.end(), outside))
        return false;
    // Everything up to the inversion works on copies, so a failure leaves Q, X and the statistics
    // as they were.
    Matrix Q22 = SubMatrix(Q, candidates, candidates);
    const Matrix Q11 = SubMatrix(Q, others, others);
    const Matrix Q12 = SubMatrix(Q, others, candidates);
    Matrix Xc = SubVector(X, candidates);
    Matrix Xo = SubVector(X, others);
    if (!Q22.InvertPacked(c))
        return false;
    // Xc becomes the misfit, float minus integer, and the others move by gain times misfit. With
    // Q22 = 0.04, Q12 = 0.02, a float of 3.1 and the integer 3, the gain is 0.5 and the other
    // float drops by 0.05.
    Xc.SubtractAssign(fixed);
    const Matrix gain = Multiply(Q12, Q22);
    Xo.SubtractAssign(Multiply(gain, Xc));
    for (int i = 0; i < c; ++i)
        X.At(candidates[i], 0) = fixed.At(i, 0);
    for (std::size_t i = 0; i < others.size(); ++i)
        X.At(others[i], 0) = Xo.At(static_cast<int>(i), 0);

    // Must follow the update of the others, which needs the unweighted misfit; from here on Xc
    // serves the residual sum alone.
    for (int i = 0; i < c; ++i) {
        const int v = candidates[i];
        state[v] = AmbiguityState::Fixed;
        network.degreesOfFreedom[group] += 1.0;
        // An ambiguity seen by less than one measurement weighs its misfit less.
        if (Meas.At(v, 0) < 1.0)
            Xc.At(i, 0) *= Meas.At(v, 0);
    }
    // Q22 holds the inverse by now. A misfit of 0.1 with variance 0.04 adds 0.01 / 0.04 = 0.25.
    network.residualSum[group] += Multiply(Transpose(Xc), Multiply(Q22, Xc)).ToScalar();

    // The product is symmetric, so packing it loses nothing.
    Matrix reduction = Multiply(gain, Transpose(Q12));
    reduction.ToPacked();
    Matrix conditioned = Q11;
    conditioned.SubtractAssign(reduction);
    // Only the block of the others is written back. The fixed ambiguities keep no covariance, so
    // later fixes do not move their integers.
    Q.Clear();
    Q.SetSubMatrix(conditioned, others);
    return true;
}

void AmbiguityValidation::ExcludeSpoilingSubsets(std::vector<int>& candidates, double& searchBest)
{
    const SubsetRating rate = [&](std::span<const int> subset) -> std::optional<double> {
        for (int k : subset)
            state[candidates[k]] = AmbiguityState::Excluded;
        Matrix unused;
        // Separate lists keep EvaluateSubset from overwriting candidates, whose positions the
        // subsets refer to.
        std::vector<int> left;
        std::vector<int> rest;
        const bool any = EvaluateSubset(unused, left, rest);
        for (int k : subset)
            state[candidates[k]] = AmbiguityState::Candidate;
        return any ? std::optional<double>(ratioPercent) : std::nullopt;
    };
    // Each pass removes at least one candidate and raises searchBest, so the loop ends.
    while (NeedsExclusionSearch(searchBest)) {
        const std::vector<int> kept = SearchExclusion(static_cast<int>(candidates.size()), searchBest, rate);
        if (kept.empty())
            return;
        for (int k : kept)
            state[candidates[k]] = AmbiguityState::Excluded;
        std::erase_if(candidates, [&](int v) { return state[v] != AmbiguityState::Candidate; });
    }
}

bool AmbiguityValidation::RetryWithoutResidualSum(RoundMark& mark)
{
    // Once a round is marked, its further failures neither clear a residual sum nor end the
    // validation.
    if (round == mark.round)
        return true;
    // A new round retries the groups without their float residual sums; a
    // round that fixed nothing more ends the validation.
    double& omega = network.residualSum[group];
    if (omega != 0.0) {
        omega = 0.0;
        return true;
    }
    // Compares all unfixed ambiguities, which requires RestoreExcluded to have run before. If 12
    // were left at the last mark and 12 are left now, the validation ends.
    if (CandidateCount() == mark.count)
        return false;
    mark = {round, CandidateCount()};
    return true;
}

int AmbiguityValidation::Run(double& bestFixedPercent)
{
    // Lies above any rating, so the first fix replaces it; it is returned unchanged when no group
    // gets rated.
    bestFixedPercent = 100.5;
    Matrix best;
    std::vector<int> candidates;
    std::vector<int> others;
    bool rated = SelectNextGroup() && EvaluateSubset(best, candidates, others);
    // Carried from group to group: the level the exclusion search must beat.
    double searchBest = ratioPercent;
    RoundMark mark;
    while (rated) {
        ExcludeSpoilingSubsets(candidates, searchBest);
        // The search leaves the rating of its last trial behind, so the remaining candidates are
        // rated anew before the decision.
        if (!EvaluateSubset(best, candidates, others))
            break;
        const double P = ratioPercent;
        // This level is lower than kExclusionLevel: a group at 97 % is searched for spoilers
        // first, but is still fixed if none is found.
        if (PassesFixLevel(P)) {
            // A covariance that cannot be inverted is shared by every later
            // group: nothing more is fixed.
            if (!FixSubset(best, candidates, others))
                break;
            bestFixedPercent = std::min(bestFixedPercent, P);
            // Brings back this group's spoilers and the other groups' ambiguities, so the count
            // covers everything unfixed.
            RestoreExcluded();
            if (CandidateCount() == 0)
                break;
        } else {
            bestFixedPercent = P;
            RestoreExcluded();
            if (!RetryWithoutResidualSum(mark))
                break;
        }
        rated = SelectNextGroup() && EvaluateSubset(best, candidates, others);
    }
    // Groups left unvalidated stay float candidates.
    RestoreExcluded();
    return CandidateCount();
}

// ---------------------------------------------------------------------------

int ValidateAmbiguities(ValidationNetwork network, std::span<const double> covariance, std::span<double> floats,
                        std::span<const double> measurements, int n, int /*reserved*/, double& scalePercent,
                        std::span<AmbiguityState> states)
{
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n < 0 || covariance.size() < count * count || floats.size() < count || measurements.size() < count ||
        states.size() < count)
        return -1;
    // The network is copied, but its members are references: changed degrees of freedom and
    // residual sums reach the caller's vectors.
    AmbiguityValidation validation(network, n);
    for (int i = 0; i < n; ++i) {
        // Reads the lower triangle only, and scalePercent as a plain factor, before Run overwrites
        // it with its result.
        for (int j = 0; j <= i; ++j)
            validation.Q.At(i, j) = covariance[static_cast<std::size_t>(i) * count + j] * scalePercent;
        validation.X.At(i, 0) = floats[i];
        // Negative and NaN counts become 0, which removes that ambiguity's misfit from the
        // residual sum when it is fixed.
        validation.Meas.At(i, 0) = measurements[i] > 0.0 ? measurements[i] : 0.0;
        validation.state[i] = states[i];
    }
    const int left = validation.Run(scalePercent);
    for (int i = 0; i < n; ++i) {
        floats[i] = validation.X.At(i, 0);
        states[i] = validation.state[i];
    }
    return left;
}
