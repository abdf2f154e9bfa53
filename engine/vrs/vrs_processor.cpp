#include "vrs/vrs_processor.h"

VrsProcessor::VrsProcessor() = default;

int VrsProcessor::Process()
{
    // Without the network core and its input manager there is nothing to run.
    return kCoreMissing;
}
