// The end of a PPP smoothing pass: compare.bin is read back whole, one dump
// line per record with debug output, and kept for the later passes.

#include <cstdio>
#include <string>

#include "foundation/text.h"
#include "passes/pass_files.h"
#include "ppp/ppp_processor.h"

namespace {

std::string Dec(long long v) { return " " + std::to_string(v); }

// The dump of one record: both passes' solutions, then the combination.
std::string CompareDumpLine(const EpochSolutionPpp& current, const EpochSolutionPpp& other, const CompareRecordPpp& r)
{
    using text::Fixed;
    using text::General;
    std::string line = Fixed(r.time.GetSecOfWeek(), 0, 2);
    // Carrier and code alternate, band by band, with the iono-free pair last; the used counts and
    // the rms values share this order, so their columns match.
    constexpr int kOrder[kPppBlockCount] = {kPppL1, kPppCA, kPppL2, kPppP, kPppCarrierIF, kPppCodeIF};
    for (const EpochSolutionPpp* s : {&current, &other}) {
        // An invalid solution still prints its columns, as zeros, so the values after it keep
        // their places in the line.
        const bool v = s->valid != 0;
        line += Dec(v ? s->runCount : 0);
        for (int b : kOrder) line += Dec(v ? s->used[b] : 0);
        for (double x : {s->position[0], s->position[1], s->position[2], s->clock, s->positionSigma})
            line += " " + Fixed(v ? x : 0.0, 0, 3);
        for (int a : s->ambiguities) line += Dec(v ? a : 0);
        for (int b : kOrder) line += " " + General(v ? s->rms[b] : 0.0);
    }
    // One valid pass is enough for the record's values to print; with neither, they are zeros and
    // the line ends in -1 and 0 whatever the record holds.
    const bool any = current.valid != 0 || other.valid != 0;
    const auto f = [any](double x) { return " " + Fixed(any ? x : 0.0, 0, 3); };
    const auto i = [any](long long x) { return Dec(any ? x : 0); };
    for (double x : r.combined) line += f(x);
    line += f(0.0);
    for (double x : r.position) line += f(x);
    line += f(r.statistic) + f(r.distance) + i(r.fusedCount) + i(r.n1 + r.n2) + i(0) + i(0) + i(0);
    return line + (any ? Dec(r.status) + " " + Dec(r.n1 + r.n2) : " -1  0") + "\n";
}

}  // namespace

bool PPPProcessor::ReadBackCompareFile()
{
    const bool debug = DebugOn();
    // With debug output a slot holds both passes' solutions ahead of the record, which starts at
    // kCompareDebugPppSize.
    const std::size_t size = debug ? kCompareSlotPppSize : kCompareRecordPppSize;
    const auto dump = [&](const std::uint8_t* bytes) {
        // A bare record has no solutions in front, so the offsets below would run past its end.
        if (!debug) return;
        DumpCompareLine(CompareDumpLine(DecodeEpochSolutionPpp(bytes),
                                        DecodeEpochSolutionPpp(bytes + kEpochSolutionPppSize),
                                        DecodeCompareRecordPpp(bytes + kCompareDebugPppSize)));
    };
    return ReadBackCompare(size, dump);
}
