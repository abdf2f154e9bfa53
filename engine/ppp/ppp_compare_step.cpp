// The epoch solution step of a PPP smoothing pass: the epoch's state is
// combined with the state the pass in the other direction kept for the same
// epoch, and compare.bin gets the epoch's record; a later smoothing pass
// rewrites the records in place.

#include "passes/pass_files.h"
#include "ppp/kalman_filter_ppp.h"
#include "ppp/ppp_processor.h"

void PPPProcessor::ProcessEpochSolution(const EpochSolutionPpp& solution, KfStatePpp& state, int pass, bool)
{
    // Without compare.bin (it failed to open, or an earlier smoothing pass
    // left no record to rewrite) nothing is combined.
    if (compare_.f == nullptr) return;
    KfStatePpp& combined = workspace_->Work(1);
    KfStatePpp& other = workspace_->Work(2);
    const RunSwitches& lists = settings.passes;
    TurnCombination how;
    how.fuse = history.savedUpdated && Listed(lists.saveUpdatedState, pass);
    how.backward = data_->direction;
    how.positionOnly = Listed(lists.positionOnly, pass) && Listed(lists.positionOnly, pass - 1);
    const StateFusion fuse = [this](KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, double* statistic, int* count,
                                    int* flags, double* distance) {
        return initializeState(A, B, T, statistic, count, flags, distance);
    };
    bool again = true;
    while (again) {
        CompareTurnPpp turn = PairWithOther(solution, other);
        again = turn.otherOnly;
        CombineTurnPpp(turn, state, other, combined, how, fuse);
        const CompareRecordPpp record = MakeCompareRecordPpp(turn, combined, how.positionOnly);
        if (!DeliverCompareRecord(turn, record)) return;
        // A dual-band receiver's carrier states are iono-free ones.
        const bool carrierStates = record.n1 != 0 || record.n2 != 0 || combined.ifCount != 0;
        if (turn.current.valid != 0 && (!replaying || carrierStates)) PlotCombined(turn, combined);
    }
}

CompareTurnPpp PPPProcessor::PairWithOther(const EpochSolutionPpp& solution, KfStatePpp& other)
{
    CompareTurnPpp turn;
    turn.t = data_->currentTime;
    const auto read = [&](const EpochFileIndex& e, EpochSolutionPpp* s) { return ReadEpochRecord(e, s, &other); };
    // A record (or its state, where states were saved) that cannot be read
    // counts as absent.
    if (!PairStoredEpoch(PairedList(), &turn.t, &turn.other, &turn.otherOnly, read)) turn.other.valid = 0;
    if (!turn.otherOnly && solution.valid != 0) turn.current = solution;
    // Alone, the other record stands for its state, which it has only when
    // the previous pass saved updated states.
    if (turn.other.valid == 0 || (turn.current.valid == 0 && !history.savedUpdated)) turn.other = EpochSolutionPpp{};
    return turn;
}

bool PPPProcessor::DeliverCompareRecord(const CompareTurnPpp& turn, const CompareRecordPpp& record)
{
    if (replaying && turn.current.valid == 0 && turn.other.valid == 0) return compare_.f != nullptr;
    std::uint8_t bytes[kCompareSlotPppSize];
    const std::size_t size = EncodeCompareSlotPpp(record, turn.current, turn.other, DebugOn(), bytes);
    EpochFileIndex rewritten;
    const bool written =
        PutCompareRecord(files_, CompareFilesOf(), turn.t, pFile ? pFile->Position() : 0, bytes, size, &rewritten);
    // The epoch's plot points, if any, take the place of the earlier pass's,
    // which end where the next epoch's began.
    if (written && replaying && pFile) pFile->ReplacePoints(rewritten.first, NextPlotPosition(CompareFilesOf()));
    return written;
}

void PPPProcessor::PlotCombined(const CompareTurnPpp& turn, const KfStatePpp& combined)
{
    if (!pFile) return;
    KalmanFilterPpp& filter = solver_->filter.kalman;
    filter.ComputePostfit(combined, filter.lastUpdateMs, solver_->postfit);
    WritePlotPoints(turn.t.GetSecOfWeek(), solver_->postfit);
}
