/*
 * Turns one epoch's pair of solutions into the state that stands for it and into its compare
 * record. CombineTurnPpp comes first: it picks or fuses a state and leaves the statistic, distance
 * and count in the turn. MakeCompareRecordPpp then reads that turn and the combined state, with
 * TakeState converting covariance and velocity from L1 cycles to metres.
 */
#include "ppp/compare_step_ppp.h"

#include <algorithm>
#include <cmath>

#include "foundation/constants.h"

namespace {

// 30 × λ1: the pair is about 157.65 m apart.
constexpr double kPositionOnlyDistance = 30.0;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

bool UsesCode(const EpochSolutionPpp& s) { return s.used[kPppCA] != 0 || s.used[kPppP] != 0; }

const EpochSolutionPpp* IfValid(const EpochSolutionPpp& s) { return s.valid != 0 ? &s : nullptr; }

// Position covariance and velocity of a state, in metres.
void TakeState(const KfStatePpp& s, CompareRecordPpp& r)
{
    s.GetPosClock(r.combined);
    std::copy(r.combined, r.combined + 4, r.position);
    const int p = s.PosIndex();
    // Without a full block of position and clock the record keeps its default covariance and
    // velocity, and P is not read past its end.
    if (p < 0 || p + 4 > static_cast<int>(s.P.n)) return;
    const double l2 = gnss::kLambdaL1 * gnss::kLambdaL1;
    // Upper triangle by rows: xx, xy, xz, yy, yz, zz. velocitySpread uses the same order, so its
    // diagonal sits at 0, 3 and 5.
    constexpr int kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int k = 0; k < 6; ++k) r.covariance[k] = s.P.Get(U(p + kPairs[k][0]), U(p + kPairs[k][1])) * l2;
    if (s.posVelocity == 0) return;
    const int v = p + 4;
    for (int k = 0; k < 3; ++k) {
        r.velocity[k] = s.x[U(v + k)] * gnss::kLambdaL1;
        // The diagonal is stored as standard deviations, the other three entries as covariances.
        // The clamp keeps a variance rounded just below zero from giving NaN.
        r.velocitySpread[k == 0 ? 0 : k == 1 ? 3 : 5] = std::sqrt(std::max(0.0, s.P.Get(U(v + k), U(v + k)) * l2));
    }
    r.velocitySpread[1] = s.P.Get(U(v), U(v + 1)) * l2;
    r.velocitySpread[2] = s.P.Get(U(v), U(v + 2)) * l2;
    r.velocitySpread[4] = s.P.Get(U(v + 1), U(v + 2)) * l2;
}

}  // namespace

void CombineTurnPpp(CompareTurnPpp& turn, KfStatePpp& state, KfStatePpp& other, KfStatePpp& combined,
                    const TurnCombination& how, const StateFusion& fuse)
{
    const bool hasCurrent = turn.current.valid != 0;
    const bool hasOther = turn.other.valid != 0;
    if (!hasCurrent || !hasOther) {
        if (hasOther) {
            combined.CopyFrom(other);
            // The other pass ran the opposite way in time, so its velocity changes sign when it
            // stands alone.
            combined.ReverseVelocity();
        } else {
            combined.CopyFrom(state);
        }
        const EpochSolutionPpp* alone = hasCurrent ? &turn.current : hasOther ? &turn.other : nullptr;
        // A lone solution that used code keeps the figures the turn came in with, by default
        // statistic -1 and distance 0. Without code, or with no solution at all, the record's
        // statistic becomes 0.
        turn.fusionFigures = alone != nullptr && UsesCode(*alone);
        return;
    }
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += std::pow(turn.current.position[i] - turn.other.position[i], 2);
    // Positions 100 m apart give about 19.03 and the states stay whole; 200 m give about 38.06 and
    // both are reduced, whether or not they are fused afterwards.
    turn.distance = std::sqrt(d2) * gnss::kLambdaL1;
    if (turn.distance > kPositionOnlyDistance) {
        state.KeepPositionOnly();
        other.KeepPositionOnly();
    }
    if (!how.fuse) {
        combined.CopyFrom(state);
        return;
    }
    int flags = 1;  // the other state runs the other way
    int guardPasses = 0;
    if (fuse(state, other, combined, &turn.statistic, &guardPasses, &flags, &turn.distance) != 0) {
        // The epoch keeps its own state, which never carries another
        // epoch's position.
        combined.CopyFrom(state);
        if (how.backward) combined.ReverseVelocity();
        turn.fusionFigures = false;
        return;
    }
    // The record counts the combined state's N1 and N2 states; the guard
    // leaves its own down-weighting count in the argument.
    turn.count = combined.n1Count + combined.n2Count;
}

CompareRecordPpp MakeCompareRecordPpp(const CompareTurnPpp& turn, const KfStatePpp& combined, bool positionOnly)
{
    CompareRecordPpp r;
    r.time = turn.t;
    TakeState(combined, r);
    const EpochSolutionPpp* current = IfValid(turn.current);
    const EpochSolutionPpp* other = IfValid(turn.other);
    r.satellites = CompareSatellites(current, other);
    r.pdop = ComparePdop(current, other);
    if (turn.fusionFigures) {
        r.statistic = turn.statistic;
        r.distance = turn.distance;
        r.fusedCount = turn.count;
    } else {
        r.statistic = 0.0;
    }
    if (positionOnly) {
        // The reduced state has no ambiguities: the solutions' counts stand.
        r.n1 = std::max(turn.current.ambiguities[0], turn.other.ambiguities[0]);
        r.n2 = std::max(turn.current.ambiguities[1], turn.other.ambiguities[1]);
    } else {
        r.n1 = combined.n1Count;
        r.n2 = combined.n2Count;
    }
    if (current == nullptr && other == nullptr) r.status = CompareRecordPpp::kNoSolution;
    return r;
}

