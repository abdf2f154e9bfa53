// Output naming of the conversion job.
#include "convert/format_converter_job.h"

void FormatConverterJob::MakeOutputNames(int) {}
