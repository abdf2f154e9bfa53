#include "models/signal_statistics.h"

void SignalStatistics::Add(const EpochBlock& epoch)
{
    double snr = 0.0, smoothing = 0.0;
    int rows = 0, measured = 0;
    for (int i = 0; i < epoch.rowCount && i < EpochBlock::kMaxRows; ++i) {
        const EpochSatRow& row = epoch.rows[i];
        if (!epoch.code1Set.Test(static_cast<std::uint16_t>(row.slot))) continue;
        // Unknown strengths stay out of the mean: a file without them
        // drives it to 0 and so turns strength weighting off.
        if (row.snr != 0) {
            snr += row.snr;
            ++measured;
        }
        smoothing += row.code1Count;
        ++rows;
    }
    if (measured > 0) snr /= measured;
    if (rows > 0) smoothing /= rows;
    const double n = static_cast<double>(count);
    snrMean = (snrMean * n + snr) / (n + 1.0);
    smoothingMean = (smoothingMean * n + smoothing) / (n + 1.0);
    ++count;
}

namespace {

void FollowFloor(char& value, double mean, double floor, bool& changed)
{
    if (mean == floor) return;
    const char want = mean > floor ? 'Y' : 'N';
    if (value != want) {
        value = want;
        changed = true;
    }
}

} // namespace

void FollowSignalStatistics(SignalStatistics& statistics, const EpochBlock& epoch, const SolverSettings& run,
                            EpochOverrides& o)
{
    statistics.Add(epoch);
    bool changed = false;
    if (run.supp.snrInformation == 'Y')
        FollowFloor(o.snrInformation, statistics.snrMean, SignalStatistics::kSnrFloor, changed);
    if (run.supp.codeSmoothing == 'Y')
        FollowFloor(o.codeSmoothing, statistics.smoothingMean, SignalStatistics::kSmoothingFloor, changed);
    if (changed) o.changed = true;
}
