// Stand-ins for engine steps still being written; each goes when its real
// definition lands.
#include "rtk/dgps_processor.h"

bool DGPSProcessor::PrepareRun() { return true; }

void DGPSProcessor::ApplyOptions() {}

int DGPSProcessor::ScreenPostfitResiduals(EpochBlock&, const PostfitStats&, EpochSolution&) { return 0; }

void DGPSProcessor::ReverseFilterVelocity() {}

void DGPSProcessor::RestoreFilterState(KfState&) {}

void DGPSProcessor::WritePFile(int) {}

int DGPSProcessor::WritePlotPoints(double, const PostfitStats&) { return 0; }

void DGPSProcessor::ClosePFile() {}

void DGPSProcessor::WriteTimeValueLine(std::FILE*, double, double) {}
