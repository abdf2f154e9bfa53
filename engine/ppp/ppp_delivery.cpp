// The final solutions of a PPP run (slot 27): the replayed compare records
// with the trajectory smoothing applied, the solutions of a static rover
// occupation averaged into one, and the phase-centre offset of the rover's
// antenna removed.

#include <algorithm>

#include "models/static_averaging.h"
#include "ppp/ppp_processor.h"

namespace {

AveragedSolution AveragedOf(const CompareRecordPpp& r)
{
    return AveragedSolutionOf(r.position, r.covariance, r.status, r.satellites, r.pdop);
}

}  // namespace

CompareRecordPpp PPPProcessor::SmoothedCurrent() const
{
    CompareRecordPpp r = CurrentSolution();
    smoothing_.Apply(static_cast<std::size_t>(replay_.HandedOut()), r.position, r.covariance);
    return r;
}

bool PPPProcessor::GetNextSolution(SolutionRecord* out)
{
    if (out == nullptr || !HasMoreSolutions()) return false;
    *out = SolutionRecord{};
    bool isMark = replay_.AtMark();
    CompareRecordPpp r = SmoothedCurrent();
    const TimeTaggedRecord* occupation = roverOccupations.SeekTime(r.time);
    if (occupation != nullptr && occupation->flag == 0 && roverOccupations.Count() > 0) {
        AverageStaticOccupation(r, out);
        isMark = false;  // an average is no interpolated solution
    }
    FillSolution(r, isMark, out);
    NextCompareSolution(false);
    return true;
}

void PPPProcessor::AverageStaticOccupation(CompareRecordPpp& r, SolutionRecord* out)
{
    StaticClusters clusters(true);
    PassDisagreement disagreement;
    const GpsTime first = r.time;
    GpsTime last = r.time;
    clusters.Add(AveragedOf(r));
    if (r.statistic > 0.0) disagreement.Add(0.0, r.distance);
    for (;;) {
        if (replay_.Held() < 2) break;
        const TimeTaggedRecord* o = roverOccupations.SeekTime(replay_.Ahead(1).time);
        if (roverOccupations.moved || o == nullptr || o->flag != 0) break;
        NextCompareSolution(false);
        if (!HasMoreSolutions()) break;
        const CompareRecordPpp taken = SmoothedCurrent();
        clusters.Add(AveragedOf(taken));
        if (taken.statistic > 0.0) disagreement.Add(taken.time - first, taken.distance);
        last = taken.time;
    }
    const StaticCluster* c = clusters.Output();
    if (c == nullptr) return;
    // Every record of the two-way combination holds the whole occupation,
    // so their errors are one error: the mean is as uncertain as a record,
    // count × the inverted summed information, and more where the passes
    // disagree beyond their covariance.  Without an inverse r keeps its own
    // covariance.
    double mean[6];
    if (WeightedClusterMean(*c, c->count, r.position, mean)) {
        const double factor = disagreement.VarianceFactor(mean, DataInterval());
        for (int i = 0; i < 6; ++i) r.covariance[i] = factor * mean[i];
    } else {
        std::copy(c->mean, c->mean + 3, r.position);
    }
    r.status = c->status;
    r.satellites = c->satellites;
    r.pdop = c->quality;
    r.time = first + (last - first) / 2.0;
    out->averagedEpochs = c->count;
    out->averagedSpan = last - first;
}

void PPPProcessor::FillSolution(const CompareRecordPpp& r, bool isMark, SolutionRecord* out)
{
    double pco[3];
    StationPhaseCentre(1, roverOccupations, r.position, pco);
    for (int i = 0; i < 3; ++i) out->roverMark[i] = r.position[i] - pco[i];
    FillDeliveredFigures({r.time, r.covariance, r.status, isMark, 3.0, 0.0, r.pdop, r.satellites}, out);
}
