/*
 * Names and removes the residual plot files of a base and rover pair and hands the engine's
 * residuals to them. Naming and removal build the same PFileNamesOf value, so both follow one
 * rule. WritePFile starts a pass's file; WritePlotPoints then passes on an epoch's residuals, or
 * returns 0 while pFile is null.
 */
#include "rtk/plot_files.h"

#include <string>

#include "foundation/text.h"
#include "rtk/dgps_processor.h"

std::string PFileName(const std::string& folder, const std::string& basePath, const std::string& roverPath, int pass)
{
    return PFileNamesOf(folder, {basePath, roverPath}).Of(pass);
}

void RemovePFiles(const std::string& folder, const std::string& basePath, const std::string& roverPath)
{
    PFileNamesOf(folder, {basePath, roverPath}).RemoveAll();
}

// ---- the engine's plot and value files -------------------------------------

void DGPSProcessor::WritePFile(int pass, bool ionosphereStates)
{
    StartPassPFile(pass, {baseFile, roverFile}, ReceiverFile(1), Workspace().activeSats, ionosphereStates);
}

int DGPSProcessor::WritePlotPoints(double secondsOfWeek, const PostfitStats& residuals)
{
    if (!pFile) return 0;
    // r holds addresses into residuals, not copies, so it must not be kept beyond this call.
    PlotResiduals r;
    r.codeL1 = &residuals.ca;
    r.codeL2 = &residuals.p;
    r.carrierL1 = &residuals.l1;
    r.carrierL2 = &residuals.l2;
    r.ionosphere = &residuals.iono;
    return ::WritePlotPoints(*pFile, Workspace().activeSats, secondsOfWeek, r);
}

void DGPSProcessor::WriteTimeValueLine(std::FILE* f, double t, double v)
{
    if (f == nullptr) return;
    const std::string line = text::Fixed(t, 0, 2) + "  " + text::Fixed(v, 0, 4) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
}
