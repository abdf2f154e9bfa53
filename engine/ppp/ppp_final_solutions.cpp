// Replay of compare.bin for the final solutions: the engine's record as the
// shared replay reads it.  A record must carry a status the engine writes.

#include <algorithm>

#include "passes/compare_replay.h"
#include "ppp/ppp_processor.h"

namespace {

const double* PositionOf(const CompareRecordPpp& r) { return r.position; }

// The solution at a mark between two records.
CompareRecordPpp MarkSolution(const CompareRecordPpp& current, const DeliveredPosition& at)
{
    CompareRecordPpp m;
    m.time = at.time;
    for (int i = 0; i < 3; ++i) m.combined[i] = m.position[i] = at.position[i];
    m.combined[3] = m.position[3] = current.position[3];
    std::copy(at.covariance, at.covariance + 6, m.covariance);
    m.satellites = 0;
    m.n1 = m.n2 = 0;
    m.pdop = kMarkPdop;
    return m;
}

// A record read out of step does not carry a status the engine writes either.
bool SoundRecord(const CompareRecordPpp& r, const EpochFileIndex&)
{
    return r.status == CompareRecordPpp::kStatus || r.status == CompareRecordPpp::kNoSolution;
}

constexpr CompareRecordFormat<CompareRecordPpp> kReplayFormat{kCompareRecordPppSize, kCompareDebugPppSize,
                                                              CompareRecordPpp::kNoSolution, DecodeCompareRecordPpp,
                                                              PositionOf, MarkSolution, SoundRecord};

}  // namespace

bool PPPProcessor::ReplayCompareFile(bool addTimeMarks)
{
    files_.Close(compare_);
    if (!replay_.Start(ReplaySourceOf(kReplayFormat), addTimeMarks, ReplayMarkLimit())) return false;
    if (!HasMoreSolutions()) return true;
    const CompareRecordPpp& first = replay_.Current();
    roverOccupations.SeekTime(first.time);
    data_->services.SetStationPosition(1, first.position[0], first.position[1], first.position[2]);
    return true;
}

void PPPProcessor::NextCompareSolution(bool addTimeMarks) { replay_.Next(ReplaySourceOf(kReplayFormat), addTimeMarks); }
