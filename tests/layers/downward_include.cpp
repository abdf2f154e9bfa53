// Compiled with the include roots of the foundation layer only: its own
// headers and the host-facing ones are found.
#include "foundation/ephemeris_store.h"
#include "nep/gps_time.h"
#include "platform/platform.h"

int main() { return 0; }
