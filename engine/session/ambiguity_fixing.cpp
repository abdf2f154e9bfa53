// Fixing the network's carrier ambiguities after a static adjustment: the
// full normals are rebuilt, reduced to the ambiguities, differenced to each
// group's reference, validated, and the fixed values are carried back to
// every other parameter, the files and the stations.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "session/ambiguity_validation.h"
#include "session/dense_matrix.h"
#include "session/dgps_preprocessor.h"
#include "session/matrix.h"

namespace {

// Dense routines take 16-bit dimensions.
constexpr int32_t kMaxDimension = UINT16_MAX;

// States of the fixing's rows, by parameter in its output; a file reads 2 as
// fixed.
constexpr char kOtherRow = 0;
constexpr char kAmbiguityRow = 1;
constexpr char kFixedRow = 2;

std::size_t At(int32_t i) { return static_cast<std::size_t>(i); }

// The network's normals with the eliminated parameters put back.
struct FullNormals {
    Matrix G;                           // s x s, full
    std::vector<int32_t> parameterOf;   // by row
    std::vector<int32_t> rowOf;         // by parameter, -1 none
};

// The rows split into the ambiguities A and the others O (row numbers), with
// each ambiguity's cycle length.
struct RowSplit {
    std::vector<int> others;
    std::vector<int> ambiguities;
    std::vector<double> cycle;          // by position in ambiguities
    std::vector<int> positionOfRow;     // position in ambiguities, -1 for others
};

// Positions in the ambiguity list: the groups' references R, the candidates
// F, and the reference each candidate is differenced to (-1 none).
struct Classification {
    std::vector<int> references;
    std::vector<int> candidates;
    std::vector<int> pairOf;            // by ambiguity position
};

// A record can be put back when its parameter left the active rows with a
// positive diagonal and has no row yet; any other would give a row without
// equations.
bool Restorable(const NetworkEquations& n, const EliminatedParameter* e, const std::vector<int32_t>& rowOf)
{
    return e != nullptr && e->diagonal > 0.0 && e->parameter >= 0 && e->parameter < n.total &&
           rowOf[At(e->parameter)] < 0;
}

// Active rows first, then the eliminated parameters from the last eliminated
// to the first.  False when the registry's lists do not cover the rows.
bool BuildFullNormals(const NetworkEquations& n, FullNormals& full)
{
    const int32_t m = n.activeDimension;
    if (m < 0 || n.total < 0 || n.normalRows.size() < At(m) || n.parameterOfRow.size() < At(m)) return false;
    full.rowOf.assign(At(n.total), -1);
    for (int32_t r = 0; r < m; ++r) {
        const int32_t p = n.parameterOfRow[At(r)];
        if (p < 0 || p >= n.total || full.rowOf[At(p)] >= 0 || n.normalRows[At(r)].size() < At(r) + 1) return false;
        full.rowOf[At(p)] = r;
        full.parameterOf.push_back(p);
    }
    std::vector<const EliminatedParameter*> restored;
    for (auto it = n.eliminated.rbegin(); it != n.eliminated.rend(); ++it) {
        if (!Restorable(n, it->get(), full.rowOf)) continue;
        full.rowOf[At((*it)->parameter)] = static_cast<int32_t>(full.parameterOf.size());
        full.parameterOf.push_back((*it)->parameter);
        restored.push_back(it->get());
    }
    const auto s = static_cast<int32_t>(full.parameterOf.size());
    if (s > kMaxDimension) return false;
    full.G = Matrix(s, s);
    for (int32_t r = 0; r < m; ++r)
        for (int32_t c = 0; c <= r; ++c) full.G.At(r, c) = full.G.At(c, r) = n.normalRows[At(r)][At(c)];
    // The fixing starts from the files' values, not from a solve: the
    // right-hand sides are put back only because the records carry them.
    std::vector<double> rightHandSide(At(s), 0.0);
    for (const EliminatedParameter* e : restored) e->RestoreNormals(full.G.Data(), rightHandSide.data(), full.rowOf, s);
    return true;
}

const ParameterRecord* RecordOf(const NetworkEquations& n, int32_t p)
{
    if (p < 0 || At(p) >= n.tableIndexOf.size()) return nullptr;
    const int32_t t = n.tableIndexOf[At(p)];
    return t >= 0 && At(t) < n.records.size() ? &n.records[At(t)] : nullptr;
}

// A parameter without a record is taken as an other parameter.
int32_t KeyOf(const NetworkEquations& n, int32_t p)
{
    const ParameterRecord* r = RecordOf(n, p);
    return r != nullptr ? r->key : session::kCoordinateKey;
}

double CycleOf(const NetworkEquations& n, int32_t p)
{
    const ParameterRecord* r = RecordOf(n, p);
    return r != nullptr && r->cycleLength > 0.0 && std::isfinite(r->cycleLength) ? r->cycleLength : 1.0;
}

RowSplit SplitRows(const NetworkEquations& n, const FullNormals& full)
{
    RowSplit split;
    split.positionOfRow.assign(full.parameterOf.size(), -1);
    for (std::size_t r = 0; r < full.parameterOf.size(); ++r) {
        const int32_t p = full.parameterOf[r];
        if (KeyOf(n, p) >= session::kCoordinateKey) {
            split.others.push_back(static_cast<int>(r));
            continue;
        }
        split.positionOfRow[r] = static_cast<int>(split.ambiguities.size());
        split.ambiguities.push_back(static_cast<int>(r));
        split.cycle.push_back(CycleOf(n, p));
    }
    return split;
}

// a becomes its inverse; false when the factorisation fails.
bool InvertInPlace(Matrix& a)
{
    const int n = a.Rows();
    return n == 0 || InvertSymmetric(a.Data(), static_cast<uint16_t>(n)) > 0.0;
}

void Negate(Matrix& a)
{
    std::transform(a.Data(), a.Data() + a.Count(), a.Data(), [](double v) { return -v; });
}

// C = G(A, A) - G(A, O) G(O, O)^-1 G(O, A) and K = -G(O, O)^-1 G(O, A).
bool ReduceToAmbiguities(const Matrix& G, const RowSplit& split, Matrix& C, Matrix& K)
{
    Matrix inverse = SubMatrix(G, split.others, split.others);
    if (!InvertInPlace(inverse)) return false;
    const Matrix coupling = SubMatrix(G, split.others, split.ambiguities);
    K = Multiply(inverse, coupling);
    C = SubMatrix(G, split.ambiguities, split.ambiguities);
    C.SubtractAssign(Multiply(Transpose(coupling), K));
    Negate(K);
    return true;
}

// The ambiguity values in cycles, and C scaled to them.
std::vector<double> ToCycles(const std::vector<double>& t, const RowSplit& split, Matrix& C)
{
    const std::size_t a = split.ambiguities.size();
    std::vector<double> y(a);
    for (std::size_t i = 0; i < a; ++i) {
        y[i] = t[At(split.ambiguities[i])] / split.cycle[i];
        for (std::size_t j = 0; j < a; ++j)
            C.At(static_cast<int>(i), static_cast<int>(j)) *= split.cycle[i] * split.cycle[j];
    }
    return y;
}

// Ambiguity position of the group's highest-elevation member; -1 none.
int ReferenceOf(const ReferenceGroup& g, const FullNormals& full, const RowSplit& split)
{
    if (g.highestMember < 0 || At(g.highestMember) >= g.members.size()) return -1;
    const int32_t p = g.members[At(g.highestMember)];
    if (p < 0 || At(p) >= full.rowOf.size() || full.rowOf[At(p)] < 0) return -1;
    return split.positionOfRow[At(full.rowOf[At(p)])];
}

// The group of p's key and file that holds p; null when none.
const ReferenceGroup* GroupHolding(const NetworkEquations& n, int32_t p, int32_t key)
{
    if (At(p) >= n.fileOf.size()) return nullptr;
    const int32_t groupKey = (key % 96 > 31 ? 1 : 0) + key / 96 + 4 * n.fileOf[At(p)];
    for (auto g = n.groups.rbegin(); g != n.groups.rend(); ++g)
        if (g->groupKey == groupKey && std::find(g->members.begin(), g->members.end(), p) != g->members.end())
            return &*g;
    return nullptr;
}

Classification Classify(const NetworkEquations& n, const FullNormals& full, const RowSplit& split)
{
    Classification c;
    const std::size_t a = split.ambiguities.size();
    std::vector<char> reference(a, 0);
    for (const ReferenceGroup& g : n.groups) {
        const int r = ReferenceOf(g, full, split);
        if (r >= 0) reference[At(r)] = 1;
    }
    c.pairOf.assign(a, -1);
    for (std::size_t i = 0; i < a; ++i) {
        if (reference[i]) {
            c.references.push_back(static_cast<int>(i));
            continue;
        }
        c.candidates.push_back(static_cast<int>(i));
        const int32_t p = full.parameterOf[At(split.ambiguities[i])];
        const int32_t key = KeyOf(n, p);
        if (key / 96 != 1 && key / 96 != 3) continue;
        const ReferenceGroup* g = GroupHolding(n, p, key);
        if (g != nullptr) c.pairOf[i] = ReferenceOf(*g, full, split);
    }
    return c;
}

// Each paired candidate becomes its difference to its reference.  The normals
// follow the change of unknowns: a_i = d_i + a_ref puts the candidate's row
// and column onto the reference's.  Returns the number differenced.
int32_t Difference(const Classification& c, std::vector<double>& y, Matrix& C)
{
    int32_t differenced = 0;
    for (int i : c.candidates) {
        const int r = c.pairOf[At(i)];
        if (r < 0) continue;
        y[At(i)] -= y[At(r)];
        for (int j = 0; j < C.Rows(); ++j) C.At(r, j) += C.At(i, j);
        for (int j = 0; j < C.Rows(); ++j) C.At(j, r) += C.At(j, i);
        ++differenced;
    }
    return differenced;
}

// The candidates conditioned on the references: their covariance Q and the
// references' response H = -C(R, R)^-1 C(R, F) to a change of the candidates.
bool Condition(const Matrix& C, const Classification& c, Matrix& H, Matrix& Q)
{
    Matrix inverse = SubMatrix(C, c.references, c.references);
    if (!InvertInPlace(inverse)) return false;
    const Matrix coupling = SubMatrix(C, c.references, c.candidates);
    H = Multiply(inverse, coupling);
    Q = SubMatrix(C, c.candidates, c.candidates);
    Q.SubtractAssign(Multiply(Transpose(coupling), H));
    Negate(H);
    return InvertInPlace(Q);
}

// values[indices[i]] += (matrix * delta)[i].
void AddProduct(std::vector<double>& values, std::span<const int> indices, const Matrix& matrix,
                const std::vector<double>& delta)
{
    for (std::size_t i = 0; i < indices.size(); ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < delta.size(); ++j) sum += matrix.At(static_cast<int>(i), static_cast<int>(j)) * delta[j];
        values[At(indices[i])] += sum;
    }
}

// Validation index (position among the candidates) of each parameter; -1 none.
std::vector<int32_t> ValidationIndex(const Classification& c, const RowSplit& split, const FullNormals& full)
{
    std::vector<int32_t> index(full.rowOf.size(), -1);
    for (std::size_t k = 0; k < c.candidates.size(); ++k)
        index[At(full.parameterOf[At(split.ambiguities[At(c.candidates[k])])])] = static_cast<int32_t>(k);
    return index;
}

std::vector<double> CandidateMeasurements(const NetworkEquations& n, const Classification& c, const RowSplit& split,
                                          const FullNormals& full)
{
    std::vector<double> measurements(c.candidates.size(), 0.0);
    for (std::size_t k = 0; k < c.candidates.size(); ++k) {
        const int32_t p = full.parameterOf[At(split.ambiguities[At(c.candidates[k])])];
        if (At(p) < n.timeWeights.size()) measurements[k] = n.timeWeights[At(p)];
    }
    return measurements;
}

// The candidates split into their nearest integers and remainders; the
// validation replaces the remainders by fixed or conditioned values.
struct ValidatedCandidates {
    std::vector<double> integers;
    std::vector<double> remainders;
    std::vector<AmbiguityState> states;
    int left = 0;
};

ValidatedCandidates ValidateCandidates(const ValidationNetwork& network, const std::vector<double>& y,
                                       const Classification& c, const Matrix& Q, const std::vector<double>& measurements,
                                       double& percent)
{
    const std::size_t f = c.candidates.size();
    ValidatedCandidates v{std::vector<double>(f), std::vector<double>(f),
                          std::vector<AmbiguityState>(f, AmbiguityState::Candidate), 0};
    for (std::size_t k = 0; k < f; ++k) {
        const double value = y[At(c.candidates[k])];
        v.integers[k] = std::floor(value + 0.5);
        v.remainders[k] = value - v.integers[k];
    }
    v.left = ValidateAmbiguities(network, std::span<const double>(Q.Data(), At(Q.Count())), v.remainders,
                                 measurements, static_cast<int>(f), 0, percent, v.states);
    return v;
}

// New values of every row (t in metres, y the ambiguities in cycles):
// candidates take their validated values, references follow through H, the
// differences get their references back, and the others follow the change of
// the ambiguities through K.  Returns the state of each row.
std::vector<char> BackSubstitute(const Classification& c, const RowSplit& split, const Matrix& H, const Matrix& K,
                                 const ValidatedCandidates& v, std::vector<double>& y, std::vector<double>& t)
{
    std::vector<char> rowState(t.size(), kOtherRow);
    for (int a : split.ambiguities) rowState[At(a)] = kAmbiguityRow;
    for (int r : c.references) rowState[At(split.ambiguities[At(r)])] = kFixedRow;
    std::vector<double> corrections(c.candidates.size());
    for (std::size_t k = 0; k < corrections.size(); ++k) {
        double& value = y[At(c.candidates[k])];
        const double fixed = v.remainders[k] + v.integers[k];
        corrections[k] = fixed - value;
        value = fixed;
        if (v.states[k] == AmbiguityState::Fixed) rowState[At(split.ambiguities[At(c.candidates[k])])] = kFixedRow;
    }
    AddProduct(y, c.references, H, corrections);
    for (int i : c.candidates)
        if (c.pairOf[At(i)] >= 0) y[At(i)] += y[At(c.pairOf[At(i)])];
    std::vector<double> change(split.ambiguities.size());
    for (std::size_t i = 0; i < change.size(); ++i) {
        const double metres = y[i] * split.cycle[i];
        change[i] = metres - t[At(split.ambiguities[i])];
        t[At(split.ambiguities[i])] = metres;
    }
    AddProduct(t, split.others, K, change);
    return rowState;
}

// The network parameter of a station's reference occupation: its stored
// reference when it has several occupations, else its only one; -1 none.
int32_t ReferenceParameter(const PreProcStation& s)
{
    const std::size_t count = std::min(s.occupations.size(), s.parameterIndices.size());
    if (count == 1) return s.parameterIndices[0];
    const int32_t r = s.referenceOccupation;
    return count > 1 && r >= 0 && At(r) < count ? s.parameterIndices[At(r)] : -1;
}

} // namespace

std::vector<double> PreProcJob::CollectParameterValues()
{
    std::vector<double> values(At(std::max(network_.total, 0)), 0.0);
    // Files of other sessions may still carry indices of an older network.
    for (int i = 0; i < FileCount(); ++i)
        if (InSession(i)) Store(i).ApplySolution(values);
    return values;
}

void PreProcJob::FixAmbiguities()
{
    fixingStats_ = {};
    FullNormals full;
    if (!BuildFullNormals(network_, full)) return;
    const std::vector<double> values = CollectParameterValues();
    std::vector<double> t(full.parameterOf.size());
    for (std::size_t r = 0; r < t.size(); ++r) t[r] = values[At(full.parameterOf[r])];

    const RowSplit split = SplitRows(network_, full);
    Matrix C;
    Matrix K;
    if (!ReduceToAmbiguities(full.G, split, C, K)) return;
    std::vector<double> y = ToCycles(t, split, C);
    const Classification c = Classify(network_, full, split);
    fixingStats_.differenced = Difference(c, y, C);
    Matrix H;
    Matrix Q;
    if (!Condition(C, c, H, Q)) return;

    sums_.savedResidualSum = sums_.residualSum;
    const std::vector<int32_t> validationIndex = ValidationIndex(c, split, full);
    const ValidationNetwork validation{network_.eliminated, network_.epochBoundaries, network_.fileOf,
                                       validationIndex,     sums_.degreesOfFreedom,  sums_.residualSum};
    const ValidatedCandidates v =
        ValidateCandidates(validation, y, c, Q, CandidateMeasurements(network_, c, split, full),
                           fixingStats_.validationPercent);
    fixingStats_.candidatesLeft = v.left;
    fixingStats_.fixed = static_cast<int32_t>(std::count(v.states.begin(), v.states.end(), AmbiguityState::Fixed));

    const std::vector<char> rowState = BackSubstitute(c, split, H, K, v, y, t);
    std::vector<double> solution = values;
    std::vector<char> parameterStates(values.size(), kOtherRow);
    for (std::size_t r = 0; r < t.size(); ++r) {
        solution[At(full.parameterOf[r])] = t[r];
        parameterStates[At(full.parameterOf[r])] = rowState[r];
    }
    ApplyFixedNetwork(solution, parameterStates);
}

void PreProcJob::ApplyFixedNetwork(std::vector<double>& solution, const std::vector<char>& states)
{
    // Parameters the job's exclusion table names are handed out as 0.
    for (int32_t p : ambiguityParameters_)
        if (p != kNoParameter && p >= 0 && At(p) < solution.size()) solution[At(p)] = 0.0;
    for (int i = 0; i < FileCount(); ++i)
        if (InSession(i) && IsStaticFile(i)) Store(i).ApplyFixedSolution(solution, states);
    for (int32_t s = 0; s < stations_.Count(); ++s) {
        PreProcStation& station = stations_[s];
        const int32_t p = ReferenceParameter(station);
        if (p < 0 || At(p) + 2 >= solution.size()) continue;
        for (int k = 0; k < 3; ++k) station.position[k] += solution[At(p) + At(k)];
    }
}
