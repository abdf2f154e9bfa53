#include "rtk/dgps_processor.h"

DGPSProcessor::DGPSProcessor() = default;

int DGPSProcessor::Process()
{
    // No inputs can be configured yet, so the run never has what it needs.
    return 0;
}
