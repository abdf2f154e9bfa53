// The conversion run.
#include "convert/format_converter_job.h"

int FormatConverterJob::Run() { return 0; }
