#include "converter/shared/job_names.h"

#include "convert/format_converter.h"

bool ReadFileSetNames(FormatConverter& job, int set, FileSetNames* names)
{
    constexpr int kSize = 261;  // a name slot and its terminator
    char in[6][kSize] = {};
    char out[6][kSize] = {};
    char* pin[6];
    char* pout[6];
    for (int k = 0; k < 6; ++k) {
        pin[k] = in[k];
        pout[k] = out[k];
    }
    if (!job.GetFileSetNames6(set, pin, pout, kSize)) return false;
    for (int k = 0; k < 6; ++k) {
        names->in[k] = in[k];
        names->out[k] = out[k];
    }
    return true;
}
