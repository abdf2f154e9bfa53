// Replay of compare.bin for the final solutions: the records go through a
// small ring, and solutions are interpolated at the host's time marks
// between two records.

#include <cstdio>

#include "passes/delivery.h"
#include "ppp/ppp_processor.h"

namespace {

constexpr double kMarkPdop = 20.0;

DeliveredPosition DeliveredOf(const CompareRecordPpp& r)
{
    DeliveredPosition p;
    p.time = r.time;
    std::copy(r.position, r.position + 3, p.position);
    std::copy(r.covariance, r.covariance + 6, p.covariance);
    return p;
}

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

}  // namespace

const CompareRecordPpp& PPPProcessor::CurrentSolution() const
{
    if (markPending_) return markRing_[(markSlot_ + kMarkSlots - 1) % kMarkSlots];
    return ring_[ringRead_];
}

bool PPPProcessor::ReadReplayRecord(CompareRecordPpp* into, bool addMark, bool* marksAdded)
{
    const std::size_t size = DebugOn() ? kCompareSlotPppSize : kCompareRecordPppSize;
    std::uint8_t bytes[kCompareSlotPppSize];
    while (replayReading_) {
        const bool whole = compare_.f != nullptr && std::fread(bytes, 1, size, compare_.f) == size;
        const CompareRecordPpp r = whole ? DecodeCompareRecordPpp(bytes + (size - kCompareRecordPppSize))
                                         : CompareRecordPpp{};
        // A record that is cut short, of a foreign size or not the one the
        // index has at its place ends the replay with what was read.
        const auto at = static_cast<std::size_t>(replayCount_);
        const bool sound = whole && at < compareList_.entries.size() && r.time == compareList_.entries[at].time &&
                           (r.status == CompareRecordPpp::kStatus || r.status == CompareRecordPpp::kNoSolution);
        if (!sound) {
            files_.RecordFailure("compare.bin", "cannot be read back");
            replayReading_ = false;
            files_.Close(compare_);
            return false;
        }
        if (++replayCount_ >= compareList_.Count()) {
            replayReading_ = false;
            files_.Close(compare_);
        }
        if (r.status == CompareRecordPpp::kNoSolution) {
            if (addMark) {
                AddTimeMark(r.time);
                if (marksAdded != nullptr) *marksAdded = true;
            }
            continue;
        }
        *into = r;
        return true;
    }
    return false;
}

bool PPPProcessor::ReplayCompareFile(bool addTimeMarks)
{
    files_.Close(compare_);
    replayReading_ = false;
    ringRead_ = ringWrite_ = 0;
    markPending_ = false;
    handedOut_ = 0;
    replayCount_ = 0;
    if (compareList_.Count() == 0) return true;
    if (!files_.Open(compare_, "compare.bin", "rb")) return false;
    replayReading_ = true;
    for (int slot = 0; slot < kRingFill && replayReading_; ++slot) {
        // Marks ahead of the first solution have nothing to interpolate.
        if (!ReadReplayRecord(&ring_[ringWrite_], addTimeMarks && slot > 0, nullptr)) break;
        ringWrite_ = (ringWrite_ + 1) % kRingSlots;
    }
    if (!HasMoreSolutions()) return true;
    const CompareRecordPpp& first = ring_[ringRead_];
    markIndex_ = FirstMarkAfter(timeMarks, first.time);
    roverOccupations.SeekTime(first.time);
    data_->services.SetStationPosition(1, first.position[0], first.position[1], first.position[2]);
    return true;
}

void PPPProcessor::NextCompareSolution(bool addTimeMarks)
{
    if (HasMoreSolutions()) {
        if (markPending_) {
            ++markIndex_;
            markPending_ = false;
        }
        const int next = (ringRead_ + 1) % kRingSlots;
        while (markIndex_ < timeMarks.size() && next != ringWrite_ && timeMarks[markIndex_] < ring_[next].time) {
            DeliveredPosition at;
            if (!PositionAtMark(timeMarks[markIndex_], DeliveredOf(ring_[ringRead_]), DeliveredOf(ring_[next]), &at)) {
                ++markIndex_;
                continue;
            }
            markRing_[markSlot_] = MarkSolution(ring_[ringRead_], at);
            markSlot_ = (markSlot_ + 1) % kMarkSlots;
            markPending_ = true;
            break;
        }
        if (!markPending_) ringRead_ = next;
    }
    bool marksAdded = false;
    // One slot stays free: a full ring would read as empty.
    const int held = (ringWrite_ - ringRead_ + kRingSlots) % kRingSlots;
    if (replayReading_ && held < kRingSlots - 1 && ReadReplayRecord(&ring_[ringWrite_], addTimeMarks, &marksAdded))
        ringWrite_ = (ringWrite_ + 1) % kRingSlots;
    if (marksAdded && HasMoreSolutions()) markIndex_ = FirstMarkAfter(timeMarks, ring_[ringRead_].time);
    ++handedOut_;
}
