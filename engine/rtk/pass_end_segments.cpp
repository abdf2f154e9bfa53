// End of a smoothing pass: the open solution segment is closed and filed,
// long static periods become static rover occupations, compare.bin is read
// once to date its records into the segments (and dumped with debug output),
// and the next passes rewrite it in place.

#include "rtk/dgps_processor.h"

#include <algorithm>
#include <cmath>

#include "foundation/text.h"
#include "passes/pass_files.h"

namespace {

// The first three are values of a segment's state, and their order counts: only states below 2 get
// bias snapshots or are checked for being too short, and a state above 1 ends the run of segments
// that CloseSegmentsOfPass looks back over.
constexpr int kNoSolution = 3;
constexpr int kShortSegment = 6;
constexpr int kFixedLeft = 1;
constexpr int32_t kMinOccupationEpochs = 60;
constexpr int kMinOccupationPasses = 4;

std::string Dec(long long v) { return std::to_string(v); }

// The segment owns its copy, so it keeps the filter as it was while the live one runs on.
template <typename Filter>
void Snapshot(std::unique_ptr<Filter>& target, const Filter& live)
{
    if (target)
        *target = live;
    else
        target = std::make_unique<Filter>(live);
}

} // namespace

// Copies the solver's bias filters as they stand now, so it must be called while they still belong
// to the segment's edge. Systems without navigation files are left untouched.
void DGPSProcessor::SnapshotBiases(SolutionSegment& s, bool endSide)
{
    RtkSolver& solver = Solver();
    if (filesHaveSbasNav) Snapshot(endSide ? s.sbasEnd : s.sbasStart, solver.waasBias);
    if (filesHaveGlonassNav) {
        Snapshot(endSide ? s.glnCodeEndL1 : s.glnCodeStartL1, solver.glnCode1Bias);
        Snapshot(endSide ? s.glnCodeEndL2 : s.glnCodeStartL2, solver.glnCode2Bias);
        Snapshot(endSide ? s.glnCarrEndL1 : s.glnCarrStartL1, solver.glnCarr1Bias);
        Snapshot(endSide ? s.glnCarrEndL2 : s.glnCarrStartL2, solver.glnCarr2Bias);
    }
}

// One line of compare*n*.dat: the two solutions of the debug part, then the
// record as the delivery will see it.
std::string DGPSProcessor::CompareDumpLine(const EpochSolution& current, const EpochSolution& stored,
                                           const CompareRecord& r)
{
    using text::Fixed;
    using text::General;
    std::string line = Fixed(r.time.GetSecOfWeek(), 0, 2);
    for (const EpochSolution* s : {&current, &stored}) {
        // An invalid solution prints zeros in place of its values, so that every line has the same
        // number of columns.
        const bool v = s->valid != 0;
        const auto i = [v](long long x) { return " " + Dec(v ? x : 0); };
        const auto f = [v](double x) { return " " + Fixed(v ? x : 0.0, 0, 3); };
        const auto g = [v](double x) { return " " + General(v ? x : 0.0); };
        line += i(s->runCount) + i(s->updateSatellites[0]) + i(s->updateSatellites[2]) + i(s->updateSatellites[1]) +
                i(s->updateSatellites[3]);
        line += f(s->baseline[0]) + f(s->baseline[1]) + f(s->baseline[2]) + f(s->clock) + f(s->positionSigma);
        line += i(s->l1Ambiguities) + i(s->l1BasisKeys) + i(s->l2Ambiguities) + i(s->l2BasisKeys);
        line += g(s->ratio) + g(s->searchResult[1]) + g(s->groupFit[0]) + g(s->groupFit[1]) + g(s->groupFit[2]) +
                g(s->groupFit[3]);
    }
    const bool any = current.valid != 0 || stored.valid != 0;
    const auto f = [any](double x) { return " " + Fixed(any ? x : 0.0, 0, 3); };
    const auto i = [any](long long x) { return " " + Dec(any ? x : 0); };
    for (int k = 0; k < 4; ++k) line += f(r.beforeFix[k]);
    line += f(r.fixTest);
    for (int k = 0; k < 4; ++k) line += f(r.afterFix[k]);
    line += f(r.initValue) + f(r.storedDistance) + i(r.initCount) + i(r.l1AboveMask + r.l2AboveMask) +
            i(r.fixedL1 + r.fixedL2) + i(r.fixedSum) + i(r.newFixedL1 + r.newFixedL2);
    // The last column counts the ambiguities above the mask that are not fixed: 8 + 7 above it and
    // 6 + 5 fixed give 4.
    if (any)
        line += " " + Dec(r.status) + "  " + Dec(r.l1AboveMask + r.l2AboveMask - (r.fixedL1 + r.fixedL2)) + "\n";
    else
        line += " -1  0\n";
    return line;
}

// Adds the current segment to the list, or joins it to the last one when both have the same state.
// A later end means the last segment grows forward: 100 to 200 joined with 200 to 260 becomes 100
// to 260. Otherwise its start is replaced, as in a backward pass. The stored state position and
// the bias snapshots of the moved edge go with it.
void DGPSProcessor::FileCurrentSegment()
{
    SolutionSegment& current = segmentBook.current;
    std::vector<SolutionSegment>& list = segmentBook.segments;
    if (!list.empty() && list.back().state == current.state) {
        SolutionSegment& last = list.back();
        if (current.end > last.end) {
            if (current.state < 2) SnapshotBiases(last, true);
            last.endInitialised = current.endInitialised;
            last.endStatePosition = current.endStatePosition;
            last.end = current.end;
        } else {
            if (current.state < 2) SnapshotBiases(last, false);
            last.startInitialised = current.startInitialised;
            last.startStatePosition = current.startStatePosition;
            last.start = current.start;
        }
    } else {
        if (current.state < 2) SnapshotBiases(current, true);
        list.push_back(current);
    }
}

// A long enough static period gives a record with flag 0 at its start, and the period after it one
// with flag 1, unless that is the last. The inner step then skips that next period. With four
// periods, static at 0 and 2, the records start at periods 0, 1 and 2. The last period is never a
// static occupation itself.
void DGPSProcessor::MakeStaticOccupations()
{
    std::vector<StaticPeriod>& periods = staticPeriods.periods;
    const bool unitFactor = settings.solver.main.fixingReliability != 0;
    staticPeriods.CloseLast(lastStaticDetection, unitFactor);
    if (settings.passes.passCount < kMinOccupationPasses || !settings.options.useSegment) return;
    for (std::size_t i = 0; i + 1 < periods.size(); ++i) {
        const StaticPeriod& p = periods[i];
        if (p.moving != 0 || p.count < kMinOccupationEpochs) continue;
        TimeTaggedRecord r;
        r.time = p.start;
        r.flag = 0;
        r.reserved[0] = kEngineOccupation;
        r.siteKey = static_cast<int32_t>(i);
        // Looked up before the insertion, so the new record takes over the antenna height already
        // in force at that time.
        r.antennaHeight = roverOccupations.SeekTime(p.start)->antennaHeight;
        roverOccupations.InsertByTime(&r);
        if (i + 2 < periods.size()) {
            TimeTaggedRecord m;
            m.time = periods[i + 1].start;
            m.flag = 1;
            m.reserved[0] = kEngineOccupation;
            m.siteKey = static_cast<int32_t>(i + 1);
            m.antennaHeight = roverOccupations.SeekTime(m.time)->antennaHeight;
            roverOccupations.InsertByTime(&m);
            ++i;
        }
    }
}

// Finishes the open segment in a fixed order: its state goes to the file, its length decides its
// final state, then it is filed and the finished list is rebuilt. Filing joins segments by state,
// so the state must be settled first.
void DGPSProcessor::CloseSegmentsOfPass(unsigned pass)
{
    SolutionSegment& current = segmentBook.current;
    std::vector<SolutionSegment>& list = segmentBook.segments;
    const bool forward = !Data().direction;

    // A dump that cannot be made costs only the dump.
    RunFile segstr;
    if (DebugOn()) files_.Open(segstr, PassFileName("segstr", pass), "wb");

    if (smoothedWritable && smoothedState_.f != nullptr) {
        bool ok = std::fseek(smoothedState_.f, 0, SEEK_END) == 0;
        const long at = ok ? std::ftell(smoothedState_.f) : -1;
        // The position is kept as a 32-bit number, so an offset beyond that range is recorded as a
        // failure and the segment gets -1.
        ok = ok && at >= 0 && at <= INT32_MAX && segmentState.Write(smoothedState_.f) &&
             segmentBackup.Write(smoothedState_.f);
        if (!ok) files_.RecordFailure(smoothedState_.name, "write failed");
        const int32_t p = at >= 0 && at <= INT32_MAX ? static_cast<int32_t>(at) : -1;
        if (forward) {
            current.endStatePosition = p;
            current.endInitialised = segmentBook.lastEpochInitialised;
        } else {
            current.startStatePosition = p;
            current.startInitialised = segmentBook.lastEpochInitialised;
        }
    }

    // A pass that formed no segment takes over the single finished one, which would otherwise be
    // lost when the finished list is cleared below.
    if (list.empty() && current.state == kNoSolution && segmentBook.finished.size() == 1)
        current = segmentBook.finished.front();

    const double stability = settings.segmentStabilityTime;
    if (current.end - current.start < stability && current.state < 2) {
        current.state = kFixedLeft;
        if (list.empty()) {
            current.state = kShortSegment;
        } else {
            std::size_t j = list.size();  // the last listed segment above 1; size() = none
            for (std::size_t k = list.size(); k-- > 0;) {
                if (list[k].state > 1) {
                    j = k;
                    break;
                }
            }
            // The first segment of the unbroken run with states below 2 that leads up to the
            // current one. The run is measured as a whole: with a stability time of 60, segments
            // 100 to 120 and 120 to 140 span 40 and both become short, while a run starting at 50
            // spans 90 and is kept.
            const std::size_t following = j == list.size() ? 0 : j + 1;
            if (j + 1 == list.size()) {
                current.state = kShortSegment;
            } else if (current.end - list[following].start < stability) {
                current.state = kShortSegment;
                for (std::size_t k = following; k < list.size(); ++k) list[k].state = kShortSegment;
            }
        }
    }

    // Limited to one pass, so that the same occupations are not inserted again by later ones.
    if (settings.adaptiveStaticDetection && pass == 1 && !staticPeriods.periods.empty())
        MakeStaticOccupations();

    FileCurrentSegment();

    segmentBook.finished.clear();
    for (const SolutionSegment& s : list) {
        if (s.state == kNoSolution) continue;
        segmentBook.finished.push_back(s);
        if (segstr.f != nullptr) {
            const std::string line = text::Fixed(s.start.GetSecOfWeek(), 13, 3) + " " +
                                     text::Fixed(s.end.GetSecOfWeek(), 13, 3) + " " + Dec(s.state) + " " +
                                     Dec(s.startStatePosition) + " " + Dec(s.endStatePosition) + "\n";
            files_.Write(segstr, line.data(), line.size());
        }
    }
    files_.Close(segstr);
}

// Does nothing for a pass that is not listed for smoothing. The segments are closed before
// compare.bin is read, because the reading looks up its records in the finished list. A failed
// read returns false and leaves the segment list as it is.
bool DGPSProcessor::FinishSmoothingPass(unsigned pass)
{
    if (!Listed(settings.passes.smoothSolution, static_cast<int>(pass))) return true;
    const bool form = settings.options.formSegment;
    if (form) CloseSegmentsOfPass(pass);

    if (compare_.f != nullptr) {
        const bool debug = DebugOn();
        // With debug output two encoded solutions stand before each compare record, so the record
        // is taken from the end of the entry.
        const std::size_t size = (debug ? kCompareDebugSize : 0) + kCompareRecordSize;
        SolutionSegment& current = segmentBook.current;
        const std::vector<SolutionSegment>& finished = segmentBook.finished;
        const auto readBack = [&](const uint8_t* bytes) {
            CompareRecord r = DecodeCompareRecord(bytes + (size - kCompareRecordSize));
            // The segment found last is kept until a record falls outside it, which saves a search
            // per record. If no finished segment holds the time, the old one stays.
            if (settings.options.useSegment && !finished.empty() && (current.start > r.time || current.end < r.time)) {
                for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
                    if (it->start <= r.time && r.time <= it->end) {
                        current = *it;
                        break;
                    }
                }
            }
            if (!debug || compareDump_.f == nullptr) return;
            if (r.status == 0 && current.state == kFixedLeft) r.status = kFixedLeft;
            // Takes back the newly fixed ambiguities in the dumped copy: fixedL1 5 with newFixedL1
            // 2 becomes 3, and the values after the fix return to those before it.
            if (r.status > 1 && r.newFixedL1 + r.newFixedL2 != 0) {
                std::copy(r.beforeFix, r.beforeFix + 4, r.afterFix);
                r.fixTest = -r.fixTest;
                r.fixedL1 = std::max(0, r.fixedL1 - r.newFixedL1);
                r.fixedL2 = std::max(0, r.fixedL2 - r.newFixedL2);
                r.newFixedL1 = r.newFixedL2 = 0;
            }
            DumpCompareLine(CompareDumpLine(DecodeEpochSolution(bytes), DecodeEpochSolution(bytes + kEpochSolutionSize), r));
        };
        if (!ReadBackCompare(size, readBack)) return false;
    }

    // The next pass starts its own list, while the finished segments stay for it to use.
    if (form) {
        segmentBook.current.state = kNoSolution;
        segmentBook.segments.clear();
        segmentBook.segments.shrink_to_fit();
    }
    return true;
}
