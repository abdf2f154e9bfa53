// The static network adjustment of a session's still receivers: every common
// epoch's single differences go in, the epoch's receiver clocks are reduced
// out, and the network is solved after each epoch until it converges.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "session/dense_matrix.h"
#include "session/dgps_preprocessor.h"
#include "session/station_geodesy.h"

namespace {

// A solve whose components all stay within this (m) leaves the network
// converged.
constexpr double kConvergedCorrection = 0.05;
// A diagonal below this gets it added and its right-hand side cleared, so
// that a parameter no equation has reached yet does not spoil the solve.
constexpr double kDiagonalFloor = 1e-7;
// A station of one occupation moves only by less than 100 m in one solve.
constexpr double kMaxSingleMove2 = 10000.0;   // m^2
// Occupations of one station whose corrections differ by more than 300 m
// are different marks.
constexpr double kSplitDistance2 = 90000.0;   // m^2
// Weight of the constraint that holds two occupations of one mark together.
constexpr double kTieWeight = 1000.0;
constexpr std::size_t kGrowthStep = 16;
// Dense routines take 16-bit dimensions.
constexpr int32_t kMaxDimension = UINT16_MAX;

std::size_t RoundUp(std::size_t n) { return (n + kGrowthStep - 1) / kGrowthStep * kGrowthStep; }

// A count held in an int, negative read as none.
std::size_t Count(int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Touched parameters whose coupling rows the block holds.
std::size_t TouchedRows(const StaticEpochBlock& block)
{
    const std::size_t e = Count(block.clocks);
    return std::min({Count(block.touchedCount), block.touched.size(), e > 0 ? block.coupling.size() / e : 0});
}

// The correction (x, y, z) of a coordinate triple starting at p.
bool CorrectionAt(const std::vector<double>& x, int32_t p, double d[3])
{
    if (p < 0 || static_cast<std::size_t>(p) + 2 >= x.size()) return false;
    for (int k = 0; k < 3; ++k) d[k] = x[static_cast<std::size_t>(p) + static_cast<std::size_t>(k)];
    return true;
}

double SquaredLength(const double d[3]) { return d[0] * d[0] + d[1] * d[1] + d[2] * d[2]; }

void MoveBy(PreProcStation& s, const double d[3])
{
    for (int k = 0; k < 3; ++k) s.position[k] += d[k];
}

// Occupations of a station that carry both an entry and a parameter slot.
int32_t OccupationCount(const PreProcStation& s)
{
    return static_cast<int32_t>(std::min(s.occupations.size(), s.parameterIndices.size()));
}

// Row r of the lower triangle holds r + 1 values.
bool RowsComplete(const NetworkEquations& n, int32_t rows)
{
    if (rows < 0 || n.normalRows.size() < static_cast<std::size_t>(rows)) return false;
    for (int32_t r = 0; r < rows; ++r)
        if (n.normalRows[static_cast<std::size_t>(r)].size() < static_cast<std::size_t>(r) + 1) return false;
    return true;
}

// The full symmetric system of the active rows: matrix m x m row-major,
// vector m.  False when the registry's lists do not cover the rows.
bool BuildNetworkSystem(const NetworkEquations& n, std::vector<double>& matrix, std::vector<double>& vector)
{
    const int32_t m = n.activeDimension;
    if (!RowsComplete(n, m) || n.parameterOfRow.size() < static_cast<std::size_t>(m)) return false;
    const auto dim = static_cast<std::size_t>(m);
    if (matrix.size() < dim * dim) matrix.resize(RoundUp(dim) * RoundUp(dim));
    if (vector.size() < dim) vector.resize(RoundUp(dim));
    for (std::size_t r = 0; r < dim; ++r) {
        const int32_t p = n.parameterOfRow[r];
        if (p < 0 || static_cast<std::size_t>(p) >= n.rightHandSide.size()) return false;
        for (std::size_t c = 0; c <= r; ++c) matrix[r * dim + c] = matrix[c * dim + r] = n.normalRows[r][c];
        vector[r] = n.rightHandSide[static_cast<std::size_t>(p)];
        if (matrix[r * dim + r] < kDiagonalFloor) {
            matrix[r * dim + r] += kDiagonalFloor;
            vector[r] = 0.0;
        }
    }
    return true;
}

// Active row of global parameter p, -1 when it has none.
int32_t RowOf(const NetworkEquations& n, int32_t p)
{
    if (p < 0 || static_cast<std::size_t>(p) >= n.activeRowOf.size()) return -1;
    const int32_t r = n.activeRowOf[static_cast<std::size_t>(p)];
    const bool stored = r >= 0 && static_cast<std::size_t>(r) < n.normalRows.size() &&
                        n.normalRows[static_cast<std::size_t>(r)].size() > static_cast<std::size_t>(r);
    return (stored && r < n.activeDimension) ? r : -1;
}

// Occupation i's coordinates held to R's: the weight goes on both diagonals
// and against their pair, and i takes R's correction.
void Tie(NetworkEquations& n, int32_t parameterR, int32_t parameterI)
{
    for (int32_t k = 0; k < 3; ++k) {
        n.rightHandSide[static_cast<std::size_t>(parameterI + k)] =
            n.rightHandSide[static_cast<std::size_t>(parameterR + k)];
        const int32_t a = RowOf(n, parameterR + k);
        const int32_t b = RowOf(n, parameterI + k);
        if (a < 0 || b < 0 || a == b) continue;
        n.normalRows[static_cast<std::size_t>(a)][static_cast<std::size_t>(a)] += kTieWeight;
        n.normalRows[static_cast<std::size_t>(b)][static_cast<std::size_t>(b)] += kTieWeight;
        n.normalRows[static_cast<std::size_t>(std::max(a, b))][static_cast<std::size_t>(std::min(a, b))] -= kTieWeight;
    }
}

// Occupation i of station s becomes a station of its own at the end of the
// name's chain; returns the new station's index.
int32_t SplitOccupation(StationTable& stations, int32_t s, int32_t i)
{
    int32_t last = s;
    for (int32_t next = stations.NextInChain(last); next >= 0; next = stations.NextInChain(last)) last = next;
    const PreProcStation& tail = stations[last];
    PreProcStation made;
    std::copy(std::begin(tail.name), std::end(tail.name), std::begin(made.name));
    std::copy(std::begin(tail.position), std::end(tail.position), std::begin(made.position));
    made.epochCount = tail.epochCount;
    const int32_t splitNumber = tail.splitNumber + 1;
    LocalFrameFromEcef(made.position, made.toEcef, made.toLocal);

    PreProcStation& from = stations[s];
    const auto at = static_cast<std::ptrdiff_t>(i);
    made.occupations.push_back(from.occupations[static_cast<std::size_t>(i)]);
    made.parameterIndices.push_back(from.parameterIndices[static_cast<std::size_t>(i)]);
    from.occupations.erase(from.occupations.begin() + at);
    from.parameterIndices.erase(from.parameterIndices.begin() + at);

    const int32_t index = stations.Append(std::move(made));
    stations[index].splitNumber = splitNumber;
    return index;
}

// Removes the epoch's clocks from the network rows of the parameters it
// touched: t_g = N_ee^-1 N_eg(g), b_g -= t_g . b_e and, in the network stage,
// N_gh -= t_g . N_eg(h) over the lower triangle.  clockNormals holds N_ee^-1.
void ReduceEpochBlock(const StaticEpochBlock& block, NetworkEquations& n, bool networkStage)
{
    const auto e = static_cast<std::size_t>(block.clocks);
    const std::size_t touched = TouchedRows(block);
    std::vector<double> t(e);
    for (std::size_t g = 0; g < touched; ++g) {
        const int32_t pg = block.touched[g];
        if (pg < 0 || static_cast<std::size_t>(pg) >= n.rightHandSide.size()) continue;
        for (std::size_t a = 0; a < e; ++a) {
            double sum = 0.0;
            for (std::size_t c = 0; c < e; ++c) sum += block.clockNormals[a * e + c] * block.coupling[g * e + c];
            t[a] = sum;
        }
        double reduction = 0.0;
        for (std::size_t a = 0; a < e; ++a) reduction += t[a] * block.clockRhs[a];
        n.rightHandSide[static_cast<std::size_t>(pg)] -= reduction;
        const int32_t rg = RowOf(n, pg);
        if (!networkStage || rg < 0) continue;
        for (std::size_t h = 0; h < touched; ++h) {
            const int32_t rh = RowOf(n, block.touched[h]);
            if (rh < 0 || rh > rg) continue;
            double product = 0.0;
            for (std::size_t a = 0; a < e; ++a) product += t[a] * block.coupling[h * e + a];
            n.normalRows[static_cast<std::size_t>(rg)][static_cast<std::size_t>(rh)] -= product;
        }
    }
}

} // namespace

void PreProcJob::AdjustStaticNetwork()
{
    network_.networkConverged = false;
    network_.stationsSolved = false;
    convergedAtEpoch_ = -1;
    std::fill(sums_.degreesOfFreedom.begin(), sums_.degreesOfFreedom.end(), 0.0);
    std::fill(sums_.residualSum.begin(), sums_.residualSum.end(), 0.0);
    int32_t epochs = 0;
    for (int n = FirstStaticEpoch(); n >= 2 && !StopRequested(); n = NextStaticEpoch()) {
        AddStaticEpoch();
        ++epochs;
        if (network_.networkConverged && convergedAtEpoch_ < 0) convergedAtEpoch_ = epochs;
    }
    // Epochs after the hold still went into the normals; without one last
    // solve the stations would keep the few epochs' code before it.
    if (network_.networkConverged && stage_.networkStage && !StopRequested()) UpdateStations();
}

int PreProcJob::FirstStaticEpoch()
{
    // Fewer than two files with epochs: the session has no common epoch.
    if (CollectCommonEpoch() < 2) return 0;
    if (DropMovingFromEpoch() >= 2) return epochFileCount_;
    return NextStaticEpoch();
}

int PreProcJob::NextStaticEpoch()
{
    while (!StopRequested()) {
        if (AdvanceToCommonEpoch() < 2) return 0;
        if (DropMovingFromEpoch() >= 2) return epochFileCount_;
    }
    return 0;
}

int PreProcJob::DropMovingFromEpoch()
{
    epochFileCount_ = std::clamp(epochFileCount_, 0, static_cast<int>(epochFiles_.size()));
    for (int i = 0; i < epochFileCount_;) {
        const int32_t f = epochFiles_[static_cast<std::size_t>(i)];
        if (f >= 0 && f < FileCount() && Store(f).InStillSegment()) {
            ++i;
            continue;
        }
        epochFiles_[static_cast<std::size_t>(i)] = epochFiles_[static_cast<std::size_t>(epochFileCount_ - 1)];
        --epochFileCount_;
    }
    return epochFileCount_;
}

void PreProcJob::AddStaticEpoch()
{
    if (epochFileCount_ < 2 || static_cast<std::size_t>(epochFileCount_) > epochFiles_.size() ||
        epochFileCount_ - 1 > kMaxDimension)
        return;
    int32_t bound = 0;
    for (int j = 0; j < epochFileCount_; ++j) {
        const int32_t f = epochFiles_[static_cast<std::size_t>(j)];
        if (f < 0 || f >= FileCount()) return;
        const PreProcEpoch* epoch = Store(f).CurrentRecord();
        if (epoch == nullptr) return;
        bound += Store(f).signals * static_cast<int32_t>(epoch->satellites.size()) + 3;
    }
    epochBlock_.Prepare(epochFileCount_, bound);
    epochWork_.fill(0);
    network_.firstCount = 0;

    const NetworkMark mark = SaveNetwork();
    EquationContext context = Equations();
    for (int j = 0; j < epochFileCount_; ++j)
        Store(epochFiles_[static_cast<std::size_t>(j)]).AddEpochEquations(epochBlock_, j - 1, context);
    FoldEpoch(mark);
}

PreProcJob::NetworkMark PreProcJob::SaveNetwork()
{
    const std::size_t rows = std::min(Count(network_.activeDimension), network_.normalRows.size());
    const NetworkMark mark{std::max(network_.total, 0), static_cast<int32_t>(rows)};
    networkBackup_.clear();
    for (const std::vector<double>* v : {&network_.rightHandSide, &network_.timeWeights})
        for (int32_t i = 0; i < mark.total; ++i)
            networkBackup_.push_back(static_cast<std::size_t>(i) < v->size() ? (*v)[static_cast<std::size_t>(i)] : 0.0);
    for (int32_t r = 0; r < mark.active; ++r) {
        const std::vector<double>& row = network_.normalRows[static_cast<std::size_t>(r)];
        for (int32_t c = 0; c <= r; ++c)
            networkBackup_.push_back(static_cast<std::size_t>(c) < row.size() ? row[static_cast<std::size_t>(c)] : 0.0);
    }
    return mark;
}

void PreProcJob::RestoreNetwork(NetworkMark mark)
{
    std::size_t kept = 0;
    for (std::vector<double>* v : {&network_.rightHandSide, &network_.timeWeights}) {
        for (std::size_t i = 0; i < v->size(); ++i)
            (*v)[i] = i < static_cast<std::size_t>(mark.total) ? networkBackup_[kept + i] : 0.0;
        kept += static_cast<std::size_t>(mark.total);
    }
    for (std::size_t r = 0; r < network_.normalRows.size(); ++r) {
        std::vector<double>& row = network_.normalRows[r];
        const bool old = r < static_cast<std::size_t>(mark.active);
        for (std::size_t c = 0; c <= r; ++c) {
            if (c < row.size()) row[c] = old ? networkBackup_[kept + c] : 0.0;
        }
        if (old) kept += r + 1;
    }
}

void PreProcJob::FoldEpoch(NetworkMark mark)
{
    const auto e = static_cast<uint16_t>(epochBlock_.clocks);
    if (e == 0 || !(InvertSymmetric(epochBlock_.clockNormals.data(), e) > 0.0)) {
        // The epoch's equations are already in the network; without its
        // clocks they would pull the stations, so they go back out.
        RestoreNetwork(mark);
        return;
    }
    ReduceEpochBlock(epochBlock_, network_, stage_.networkStage);
    if (!stage_.networkStage || network_.networkConverged) return;
    // A failed solve leaves the right-hand side as it is: it still holds
    // the equations, not a solution to hand out.
    if (!UpdateStations()) return;
    ApplyEpochClocks();
    const std::vector<double>& x = network_.rightHandSide;
    solutionCopy_.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(Count(network_.total), x.size())));
    std::fill(network_.rightHandSide.begin(), network_.rightHandSide.end(), 0.0);
    for (int j = 0; j < epochFileCount_; ++j)
        Store(epochFiles_[static_cast<std::size_t>(j)]).ApplyEpochCorrections(solutionCopy_);
}

void PreProcJob::ApplyEpochClocks()
{
    StaticEpochBlock& block = epochBlock_;
    const auto e = static_cast<std::size_t>(block.clocks);
    const std::size_t touched = TouchedRows(block);
    const std::vector<double>& x = network_.rightHandSide;
    for (std::size_t g = 0; g < touched; ++g) {
        const int32_t p = block.touched[g];
        if (p < 0 || static_cast<std::size_t>(p) >= x.size()) continue;
        const double value = x[static_cast<std::size_t>(p)];
        for (std::size_t c = 0; c < e; ++c) block.clockRhs[c] -= block.coupling[g * e + c] * value;
    }
    for (std::size_t j = 1; j <= e && j < static_cast<std::size_t>(epochFileCount_); ++j) {
        double clock = 0.0;
        for (std::size_t c = 0; c < e; ++c) clock += block.clockNormals[(j - 1) * e + c] * block.clockRhs[c];
        const int32_t f = epochFiles_[j];
        if (f < 0 || f >= FileCount()) continue;
        PreProcObservations& store = Store(f);
        PreProcEpoch* epoch = store.CurrentRecord();
        if (epoch == nullptr) continue;
        epoch->solution[6] += clock;
        store.clockCorrection += clock;
    }
}

bool PreProcJob::UpdateStations()
{
    const int32_t m = network_.activeDimension;
    // Without active parameters the solve is trivially done and converged.
    if (m < 0 || m > kMaxDimension || !BuildNetworkSystem(network_, networkMatrix_, networkVector_)) return false;
    if (!(SolveNormalEquations(networkMatrix_.data(), networkVector_.data(), static_cast<uint16_t>(m)) > 0.0))
        return false;

    std::vector<double>& x = network_.rightHandSide;
    std::fill(x.begin(), x.end(), 0.0);
    network_.networkConverged = true;
    for (int32_t r = 0; r < m; ++r) {
        const double v = networkVector_[static_cast<std::size_t>(r)];
        x[static_cast<std::size_t>(network_.parameterOfRow[static_cast<std::size_t>(r)])] = v;
        if (std::fabs(v) > kConvergedCorrection) network_.networkConverged = false;
    }
    // Stations appended by a split are visited too: they move by their own
    // occupation's correction.
    for (int32_t s = 0; s < stations_.Count(); ++s) {
        PreProcStation& station = stations_[s];
        if (OccupationCount(station) >= 2) {
            SplitOrTie(s);
            continue;
        }
        double d[3];
        if (OccupationCount(station) == 1 && CorrectionAt(x, station.parameterIndices[0], d) &&
            SquaredLength(d) < kMaxSingleMove2)
            MoveBy(station, d);
    }
    for (auto it = network_.eliminated.rbegin(); it != network_.eliminated.rend(); ++it)
        if (*it) (*it)->BackSubstitute(x);
    network_.stationsSolved = true;
    return true;
}

void PreProcJob::SplitOrTie(int32_t s)
{
    std::vector<double>& x = network_.rightHandSide;
    int32_t r = stations_[s].referenceOccupation;
    if (r < 0 || r >= OccupationCount(stations_[s])) r = 0;
    double correctionR[3];
    if (!CorrectionAt(x, stations_[s].parameterIndices[static_cast<std::size_t>(r)], correctionR)) return;
    const int32_t parameterR = stations_[s].parameterIndices[static_cast<std::size_t>(r)];

    // A split moves the later occupations up by one; they are compared too.
    for (int32_t i = 0; i < OccupationCount(stations_[s]);) {
        const int32_t parameterI = stations_[s].parameterIndices[static_cast<std::size_t>(i)];
        double correctionI[3];
        if (i == r || !CorrectionAt(x, parameterI, correctionI)) {
            ++i;
            continue;
        }
        const double d[3] = {correctionR[0] - correctionI[0], correctionR[1] - correctionI[1],
                             correctionR[2] - correctionI[2]};
        if (SquaredLength(d) > kSplitDistance2) {
            const int32_t made = SplitOccupation(stations_, s, i);
            for (auto& f : files_) f->observations.RenumberStation(parameterI, made);
            if (i < r) stations_[s].referenceOccupation = --r;
            continue;
        }
        Tie(network_, parameterR, parameterI);
        ++i;
    }
    MoveBy(stations_[s], correctionR);
}

EquationContext PreProcJob::Equations()
{
    return EquationContext{network_, stations_, input_.services, stage_, epochWork_.data()};
}
