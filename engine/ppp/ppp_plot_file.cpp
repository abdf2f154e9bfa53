// The PPP run's residual plot file: the rover's P-file in the work folder,
// written by the shared plot writer from the PPP post-fit record.

#include "models/residual_plot_file.h"
#include "ppp/ppp_processor.h"

void PPPProcessor::ClosePFile() { ReleasePFile(pFile_, files_); }

void PPPProcessor::WritePFile(int pass)
{
    ClosePFile();
    if (!settings.options.writePFile) return;
    const bool roverOpen = roverIndex >= 0 && static_cast<std::size_t>(roverIndex) < data_->slots.size();
    PlotLines lines;
    lines.satellites = &workspace_->filter.activeSats;
    lines.bands = PlotBandsOf(roverOpen ? data_->slots[static_cast<std::size_t>(roverIndex)].file.get() : nullptr);
    // The iono-free filter has no ionosphere states to plot.
    lines.ionosphere = false;
    lines.interval = data_->GetCommonInterval();
    lines.week = data_->currentTime.GetWeek();
    pFile_ = StartPFile(PFileNamesOf(WorkFolder(), {roverFile}), pass, lines);
}

int PPPProcessor::WritePlotPoints(double secondsOfWeek, const PostfitRecordPpp& residuals)
{
    if (!pFile_) return 0;
    // The lines are those of the single-frequency observables; the iono-free
    // groups have none.
    PlotResiduals r;
    r.codeL1 = &residuals.group[kPppCA];
    r.codeL2 = &residuals.group[kPppP];
    r.carrierL1 = &residuals.group[kPppL1];
    r.carrierL2 = &residuals.group[kPppL2];
    return ::WritePlotPoints(*pFile_, workspace_->filter.activeSats, secondsOfWeek, r);
}
