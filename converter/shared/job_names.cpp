#include "converter/shared/job_names.h"

#include "nep/format_converter.h"

bool ReadFileSetNames(FormatConverter& job, int set, FileSetNames* names)
{
    // Room for any path, so a long name is never read back cut.
    constexpr int kSize = 4097;
    static thread_local char in[6][kSize];
    static thread_local char out[6][kSize];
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
