// nepconv: converts receiver file sets through the engine's conversion job,
// driving it as any host program does (factory, setters, a run thread,
// polling, delete).
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nep/format_converter.h"
#include "converter/shared/job_names.h"
#include "converter/shared/names.h"
#include "converter/shared/status_text.h"
#include "nep/nep.h"
#include "platform/platform.h"

namespace {

const char* const kUsage =
    "usage: nepconv --from tavrune|rinex|kelo|nerix|chip --to tavrune|rinex|kelo|nerix\n"
    "               [--rinex3] [--no-gps] [--no-glonass] [--no-sbas]\n"
    "               [--outputs LIST] [--out-dir DIR] INPUT...\n"
    "\n"
    "Converts each INPUT, the main file of one file set (a Tavrune B-file, a RINEX\n"
    "observation file, a Kelo or Nerix file, a chip-binary log), to the output format.\n"
    "Companion inputs (E-, S-, W-, D- and ION-files; RINEX navigation, meteorological\n"
    "and SBAS files) are found beside the main file by the job's naming rules, and the\n"
    "outputs are named by the same rules, in DIR when --out-dir is given.\n"
    "\n"
    "  --rinex3        RINEX output: version 3.00 with one mixed navigation file\n"
    "  --no-gps, --no-glonass, --no-sbas\n"
    "                  leave that satellite system out\n"
    "  --outputs LIST  comma-separated outputs to write (default: all):\n"
    "                  raw set: b,e,s,w,ion,d   RINEX: obs,nav,gnav,hnav,sbas,met\n"
    "  --out-dir DIR   folder for the outputs (default: beside the input)\n"
    "  --help          this text\n"
    "\n"
    "Prints one line per file set: the input, the status code and its text. Progress\n"
    "goes to stderr when it is a terminal.\n"
    "Exit status: 0 every set converted, 1 a conversion failed, 2 usage error.\n";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "nepconv: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

int FormatByName(const std::string& name, bool output)
{
    if (name == "tavrune") return kFormatRawSet;
    if (name == "rinex") return kFormatRinex;
    if (name == "kelo") return kFormatKelo;
    if (name == "nerix") return kFormatNerix;
    if (name == "chip" && !output) return kFormatChipBinary;
    return -1;
}

struct Options {
    bool outputsGiven = false;
    int from = -1;
    int to = -1;
    bool rinex3 = false;
    bool gps = true, glonass = true, sbas = true;
    bool outputs[6] = {true, true, true, true, true, true};
    std::string outDir;
    std::vector<std::string> inputs;
};

bool ParseOutputs(const std::string& list, int format, bool outputs[6], std::string* error)
{
    static const char* const raw[6] = {"b", "e", "s", "w", "ion", "d"};
    static const char* const rinex[6] = {"obs", "nav", "gnav", "hnav", "sbas", "met"};
    const char* const* names = format == kFormatRawSet ? raw : format == kFormatRinex ? rinex : nullptr;
    if (names == nullptr) {
        *error = "--outputs applies to tavrune and rinex outputs only";
        return false;
    }
    for (int k = 0; k < 6; ++k) outputs[k] = false;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        bool found = false;
        for (int k = 0; k < 6; ++k) {
            if (item == names[k]) outputs[k] = found = true;
        }
        if (!found) {
            *error = "unknown output '" + item + "' in --outputs";
            return false;
        }
        start = comma + 1;
    }
    return true;
}

std::string InFolder(const std::string& folder, const std::string& path)
{
    if (path.empty() || folder.empty()) return path;
    return plat::JoinPath(folder, plat::FileNameOf(path));
}

// Names of one set: companions and outputs the job derives, outputs moved to
// the output folder; raw-set to RINEX names come from the raw name.
void NameSet(FormatConverter* job, const Options& o, const std::string& input)
{
    const char* in[6] = {input.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                         kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    std::string derived[6];
    if (o.from == kFormatRawSet && o.to == kFormatRinex) {
        // Each output follows the raw file it comes from (B: observation,
        // E: navigation, W: SBAS, S: meteorological), as the converter names them.
        const std::string folder = o.outDir.empty() ? plat::FolderOf(input) : o.outDir;
        const std::string rawName = plat::FileNameOf(input);
        static const char letters[6] = {'O', 'N', 'G', 'H', 'B', 'M'};
        static const char sources[6] = {'B', 'E', 'E', 'E', 'W', 'S'};
        static const char* const fallback[6] = {".obs", ".nav", ".gnav", ".hnav", ".sbas", ".met"};
        for (int k = 0; k < 6; ++k) {
            std::string source = rawName;
            if (!source.empty()) source[0] = std::isupper(static_cast<unsigned char>(rawName[0])) ? sources[k]
                                                                      : static_cast<char>(std::tolower(sources[k]));
            if (k > 0 && plat::FindFileNoCase(plat::FolderOf(input), source).empty()) {
                derived[k] = "";
                continue;
            }
            std::string name = RinexOutputName(rawName, letters[k]);
            if (name.empty()) {
                const auto dot = rawName.find_last_of('.');
                name = rawName.substr(0, dot) + fallback[k];
            }
            derived[k] = folder.empty() ? name : plat::JoinPath(folder, name);
        }
    } else {
        for (auto& d : derived) d = kGenerationNamePlaceholder;
    }
    const char* out[6];
    for (int k = 0; k < 6; ++k) out[k] = derived[k].c_str();
    job->AddFileSet6(in, out);
    if (o.outDir.empty() || (o.from == kFormatRawSet && o.to == kFormatRinex)) return;
    // Let the job derive its names, then move the outputs.
    FileSetNames names;
    ReadFileSetNames(*job, 0, &names);
    std::string outNames[6];
    const char* cin[6];
    const char* cout[6];
    for (int k = 0; k < 6; ++k) {
        cin[k] = names.in[k].c_str();
        const std::string& name = names.out[k];
        outNames[k] = (name.empty() || name == kGenerationNamePlaceholder) ? name : InFolder(o.outDir, name);
        cout[k] = outNames[k].c_str();
    }
    job->SetFileSetNames6(0, cin, cout);
}

int ConvertOne(const Options& o, const std::string& input)
{
    void* object = NepCreateObject(NEP_FORMAT_CONVERTER);
    FormatConverter* job = AsFormatConverter(object);
    if (job == nullptr) {
        std::fprintf(stderr, "nepconv: the conversion job is not available\n");
        NepDeleteObject(NEP_FORMAT_CONVERTER, object);
        return 42;
    }
    job->SetInputFormat(o.from);
    job->SetOutputFormat(o.to);
    job->SetAltMode(o.rinex3);
    job->SetUseGps(o.gps);
    job->SetUseGlonass(o.glonass);
    job->SetUseSbas(o.sbas);
    if (o.to == kFormatRawSet)
        job->SetRawOutputs(o.outputs[0], o.outputs[1], o.outputs[2], o.outputs[3], o.outputs[4], o.outputs[5]);
    if (o.to == kFormatRinex)
        job->SetRinexOutputs(o.outputs[0], o.outputs[1], o.outputs[2], o.outputs[3], o.outputs[4], o.outputs[5]);
    NameSet(job, o, input);
    if (!o.outputsGiven) {
        // By default each output is written when the input it comes from is there.
        FileSetNames names;
        ReadFileSetNames(*job, 0, &names);
        auto given = [](const std::string& n) { return !n.empty() && n != kGenerationNamePlaceholder; };
        const auto& in = names.in;
        const auto& out = names.out;
        if (o.to == kFormatRawSet && o.from == kFormatRinex) {
            const bool nav = given(in[1]) || given(in[2]) || given(in[3]);
            job->SetRawOutputs(true, nav, given(in[5]), given(in[4]), nav, true);
        }
        if (o.to == kFormatRinex && o.from == kFormatRawSet)
            job->SetRinexOutputs(true, given(out[1]), given(out[2]), given(out[3]), given(out[4]), given(out[5]));
    }

    std::atomic<bool> done{false};
    std::thread runner([&] {
        FormatConverterThreadProc(object);
        done.store(true, std::memory_order_release);
    });
    const bool showProgress = ::isatty(STDERR_FILENO) != 0;
    int shown = -1;
    while (!done.load(std::memory_order_acquire)) {
        if (showProgress) {
            const int pct = static_cast<int>(job->GetTotalPercent());
            if (pct != shown && pct >= 0 && pct <= 100) {
                std::fprintf(stderr, "\r%s: %3d%%", plat::FileNameOf(input).c_str(), pct);
                shown = pct;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.join();
    if (showProgress && shown >= 0) std::fprintf(stderr, "\r\033[K");
    int status = job->GetStatus();
    if (status == -1) status = 1;  // the run did nothing: unknown data type
    const char* text = ConversionStatusText(status);
    std::printf("%s: status %d: %s\n", input.c_str(), status, status == 0 ? "converted" : *text ? text : "conversion failed");
    NepDeleteObject(NEP_FORMAT_CONVERTER, object);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string outputsList;
    bool haveOutputs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--from") {
            if (!value(&v) || (o.from = FormatByName(v, false)) < 0) return UsageError("--from needs one of tavrune, rinex, kelo, nerix, chip");
        } else if (a == "--to") {
            if (!value(&v) || (o.to = FormatByName(v, true)) < 0) return UsageError("--to needs one of tavrune, rinex, kelo, nerix");
        } else if (a == "--rinex3") {
            o.rinex3 = true;
        } else if (a == "--no-gps") {
            o.gps = false;
        } else if (a == "--no-glonass") {
            o.glonass = false;
        } else if (a == "--no-sbas") {
            o.sbas = false;
        } else if (a == "--outputs") {
            if (!value(&outputsList)) return UsageError("--outputs needs a list");
            haveOutputs = true;
        } else if (a == "--out-dir") {
            if (!value(&o.outDir) || o.outDir.empty()) return UsageError("--out-dir needs a folder");
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            o.inputs.push_back(a);
        }
    }
    if (o.from < 0 || o.to < 0) return UsageError("--from and --to are required");
    if (o.inputs.empty()) return UsageError("no INPUT given");
    o.outputsGiven = haveOutputs;
    if (haveOutputs) {
        std::string error;
        if (!ParseOutputs(outputsList, o.to, o.outputs, &error)) return UsageError(error);
    }
    if (!o.outDir.empty() && !plat::IsDirectory(o.outDir)) return UsageError("output folder '" + o.outDir + "' does not exist");

    int failures = 0;
    for (const auto& input : o.inputs) {
        if (ConvertOne(o, input) != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
