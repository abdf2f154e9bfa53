// SBAS outputs of an input that has no SBAS file of its own but delivers its
// SBAS messages to the services facade as it opens (Kelo raw data).
#include <string>

#include "convert/format_converter_job.h"
#include "convert/rinex_sbas_writer.h"
#include "convert/run_status.h"
#include "convert/wfile_writer.h"
#include "foundation/text.h"
#include "nep/format_converter.h"
#include "services/aux_data_server.h"

bool FormatConverterJob::HasFacadeSbas() const
{
    return aux_->GetSbasMessageCount() > 0;
}

int FormatConverterJob::WriteFacadeSbasRinex(const std::string& path, ObsHeader* header)
{
    std::string writing;
    if (const int refused = ClaimOutput(4, path, &writing)) return refused;
    SbasBFileWriter writer;
    writer.bFileName = writing;
    float percent = 0.0f;
    const int w = writer.Write(&percent, aux_.get(), header);
    SetStageValue(percent);
    if (w == 0) {
        KeepOutput(path);
        MarkWritten(kWrittenRinexSbas);
    }
    return w;
}

void FormatConverterJob::WriteFacadeSbasWFile(const std::string& path, ObsHeader* header)
{
    std::string writing;
    if (ClaimOutput(3, path, &writing) != 0) return;
    WFileWriter writer;
    float percent = 0.0f;
    if (writer.WriteWFile(&percent, writing.c_str(), aux_.get(), header) == 0) {
        KeepOutput(path);
        MarkWritten(kWrittenW);
    }
    SetStageValue(percent);
}
