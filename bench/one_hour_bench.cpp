// One file set of one hour (the README sample: 30-second GPS+GLONASS RINEX 3
// with its navigation file) through the job as nepconv drives it: factory,
// the converter's naming and default outputs, a run thread, delete.  At this
// size the job's fixed cost per set is most of the time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <thread>

#include "converter/shared/job_names.h"
#include "nep/format_converter.h"
#include "nep/format_families.h"
#include "nep/nep.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kSampleObs = std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20o";

// One conversion as nepconv makes it; false when it did not convert.
bool ConvertAsNepconv(int from, int to, const std::string& input, const std::string& outFolder)
{
    void* object = NepCreateObject(NEP_FORMAT_CONVERTER);
    FormatConverter* job = AsFormatConverter(object);
    if (job == nullptr) return false;
    const FormatFamily& inFamily = *FindFormatFamily(from);
    const FormatFamily& outFamily = *FindFormatFamily(to);
    job->SetInputFormat(from);
    job->SetOutputFormat(to);
    AddConversionSet(*job, inFamily, outFamily, input, outFolder);
    SetDefaultOutputs(*job, inFamily, outFamily, 0);
    std::thread runner([object] { FormatConverterThreadProc(object); });
    runner.join();
    const bool ok = job->GetStatus() == 0;
    NepDeleteObject(NEP_FORMAT_CONVERTER, object);
    return ok;
}

struct Hour {
    testsupport::ScratchDir dir;
    std::string obs, raw;
    bool ok = false;
    Hour()
    {
        // The sample's pair copied, so that every output goes to scratch folders.
        obs = dir.File("esbc1770.20o");
        fs::copy_file(kSampleObs, obs);
        fs::copy_file(kSampleObs.substr(0, kSampleObs.size() - 1) + "n", dir.File("esbc1770.20n"));
        const std::string rawDir = dir.File("raw");
        fs::create_directory(rawDir);
        ok = ConvertAsNepconv(kFormatRinex, kFormatRawSet, obs, rawDir);
        for (const auto& e : fs::directory_iterator(rawDir))
            if (e.path().filename().string()[0] == 'B') raw = e.path().string();
        ok = ok && !raw.empty();
    }
};

Hour& TheHour()
{
    static Hour hour;
    return hour;
}

void Convert(benchmark::State& state, int from, int to, const std::string& input)
{
    Hour& hour = TheHour();
    if (!hour.ok) {
        state.SkipWithError("the one-hour set could not be prepared");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string out = hour.dir.File("out" + std::to_string(run++));
        fs::create_directory(out);
        state.ResumeTiming();
        if (!ConvertAsNepconv(from, to, input, out)) state.SkipWithError("conversion failed");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(input)));
}

void BM_OneHourRinexToRawSet(benchmark::State& state)
{
    Convert(state, kFormatRinex, kFormatRawSet, TheHour().obs);
}
BENCHMARK(BM_OneHourRinexToRawSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneHourRawSetToRinex(benchmark::State& state)
{
    Convert(state, kFormatRawSet, kFormatRinex, TheHour().raw);
}
BENCHMARK(BM_OneHourRawSetToRinex)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
