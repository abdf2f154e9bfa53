// Stand-ins for engine steps still being written; each goes when its real
// definition lands.
#include "rtk/dgps_processor.h"
