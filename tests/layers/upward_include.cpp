// Compiled with the include roots of the foundation layer only: the job sits
// layers above, so this include must not be found.
#include "convert/format_converter_job.h"
