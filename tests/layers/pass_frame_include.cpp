// Compiled with the include roots of the pass frame's layer: its own headers
// are found, the RTK engine's are not.
#include "passes/pass_list.h"
#include "rtk/dgps_processor.h"

int main() { return Listed(PassBits{}, 0) ? 1 : 0; }
