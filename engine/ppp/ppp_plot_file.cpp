// The PPP run's residual plot file: the rover's P-file in the work folder,
// written by the shared plot writer from the PPP post-fit record.

#include "models/residual_plot_file.h"
#include "ppp/ppp_processor.h"

namespace {

// A carrier line of a satellite that the iono-free carrier took shows its
// iono-free residual: the single-band carrier blocks no longer hold it, and
// an epoch keeps its number of points from pass to pass.
// Members in slot order, as the plot writer ranks them.
PostfitSection CarrierLine(const PostfitSection& band, const PostfitSection& ionoFree)
{
    PostfitSection out;
    out.rms = band.rms != 0.0 ? band.rms : ionoFree.rms;
    int k = 0;
    for (int s = 0; s < 96 && k < kMaxListedSatellites; ++s) {
        const auto u = static_cast<std::uint16_t>(s);
        const int inBand = band.rms != 0.0 ? band.sats.IndexOf(u) : -1;
        const int inFree = ionoFree.rms != 0.0 ? ionoFree.sats.IndexOf(u) : -1;
        if (inBand >= 0 && inBand < kMaxListedSatellites)
            out.value[k] = band.value[inBand];
        else if (inFree >= 0 && inFree < kMaxListedSatellites)
            out.value[k] = ionoFree.value[inFree];
        else
            continue;
        out.sats.Set(u);
        ++k;
    }
    return out;
}

} // namespace

void PPPProcessor::WritePFile(int pass)
{
    // The iono-free filter has no ionosphere states to plot.
    StartPassPFile(pass, {roverFile}, ReceiverFile(roverIndex), workspace_->filter.activeSats, false);
}

int PPPProcessor::WritePlotPoints(double secondsOfWeek, const PostfitRecordPpp& residuals)
{
    if (!pFile) return 0;
    // The lines are those of the single-frequency observables; the iono-free
    // carrier shows on the carrier lines where a band's block lacks it.
    PlotResiduals r;
    const PostfitSection carrier1 = CarrierLine(residuals.group[kPppL1], residuals.group[kPppCarrierIF]);
    const PostfitSection carrier2 = CarrierLine(residuals.group[kPppL2], residuals.group[kPppCarrierIF]);
    r.codeL1 = &residuals.group[kPppCA];
    r.codeL2 = &residuals.group[kPppP];
    r.carrierL1 = &carrier1;
    r.carrierL2 = &carrier2;
    return ::WritePlotPoints(*pFile, workspace_->filter.activeSats, secondsOfWeek, r);
}
