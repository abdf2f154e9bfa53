/*
 * Runs the format converter through its job object for one set, and writes a small W-file straight
 * from SBAS messages held in memory.
 */
#include "support/conversion_fixture.h"

#include "convert/format_converter_job.h"
#include "convert/wfile_writer.h"
#include "converter/shared/job_names.h"
#include "nep/format_families.h"
#include "services/aux_data_server.h"

namespace testsupport {

int ConvertSet(int from, int to, const std::string& input, const std::string& outFolder, bool overwrite)
{
    FormatConverterJob job;
    job.SetInputFormat(from);
    job.SetOutputFormat(to);
    // Both numbers must have a format family, since the lookups are dereferenced here and in the
    // next call.
    AddConversionSet(job, *FindFormatFamily(from), *FindFormatFamily(to), input, outFolder);
    SetDefaultOutputs(job, *FindFormatFamily(from), *FindFormatFamily(to), 0);
    job.SetOverwrite(overwrite);
    job.Run();
    return job.GetStatus();
}

int WriteFewSbasMessages(const std::string& path)
{
    AuxDataServer aux;
    for (int k = 0; k < 5; ++k) {
        SbasRecord r{};
        r.geo = 65;
        r.week = 2111;
        r.timeOfWeek = 345600 + k;
        r.message[0] = 0x53;
        // 63 shifted left by 2 is 252, so the six high bits of the byte hold 63 and the two low
        // bits stay 0.
        r.message[1] = 63 << 2;
        aux.AddSbasMessage(r);
    }
    ObsHeader h;
    h.Clear();
    h.flags = ObsHeader::kFirstEpoch;
    h.firstEpochWeek = 2111;
    WFileWriter writer;
    return writer.WriteWFile(nullptr, path.c_str(), &aux, &h);
}

} // namespace testsupport
