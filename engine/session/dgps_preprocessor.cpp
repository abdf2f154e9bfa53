#include "session/dgps_preprocessor.h"

DGPSPreProcessor::DGPSPreProcessor() = default;

int DGPSPreProcessor::Process() { return 0; }
