// nepconv: converts receiver file sets through the engine's conversion job,
// driving it as any host program does (factory, setters, a run thread,
// progress notifications, delete).
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "nep/format_converter.h"
#include "nep/format_families.h"
#include "converter/shared/job_names.h"
#include "converter/shared/names.h"
#include "nep/nep.h"
#include "host_text.h"
#include "nepconv_text.h"
#include "nep/obs_records.h"

namespace {

// Follows the first line that Usage() builds; its 15 leading spaces line the options up under
// --from. The limits and exit statuses named here are kept by main and ConvertOne, so a change
// there needs one here.
const char* const kUsageRest =
    "               [--rinex3] [--no-gps] [--no-glonass] [--no-sbas]\n"
    "               [--outputs LIST] [--out-dir DIR] [--overwrite] [--split SECONDS[,MAX]]\n"
    "               INPUT...\n"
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
    "  --out-dir DIR   folder for the outputs (default: beside the input); made\n"
    "                  when it is missing and its parent folder is there\n"
    "  --overwrite     replace outputs that exist (default: a set whose outputs\n"
    "                  exist is not converted and they are kept as they are)\n"
    "  --split SECONDS[,MAX]\n"
    "                  Kelo to Kelo or Nerix to Nerix: one output per SECONDS of\n"
    "                  data, at most MAX of them; the outputs after the first carry\n"
    "                  the output's name with _0001, _0002, ... before its extension\n"
    "  --help          this text\n"
    "\n"
    "Prints one line per file set: the input, the status code and its cause; a set\n"
    "with outputs that exist gets one line \"output file exists: NAME\" for each of\n"
    "them instead. The ION-file is the day's: one that exists is kept (with a warning\n"
    "on stderr when it holds another record) unless --overwrite is given. An input\n"
    "whose outputs are those of an earlier input of the run is not converted, nor is\n"
    "a main input that is compressed or is a companion file (a RINEX navigation file,\n"
    "a Tavrune E-file, ...), nor one whose output would replace the input itself:\n"
    "\"INPUT: not converted: WHY\".\n"
    "Progress goes to stderr when it is a terminal.\n"
    "A set that dropped satellites the records cannot hold gets a second line, by reason,\n"
    "and one that dropped epochs at the time of the epoch before them a line with their count;\n"
    "codes and phases no receiver measures (1e20 m, NaN) are written as missing, with a count.\n"
    "A set whose observation file ends inside an epoch gets a line that names its last\n"
    "complete epoch and the epochs converted.\n"
    "Exit status: 0 every set converted, 1 a conversion failed or the report could\n"
    "not be written, 2 usage error.\n";

// The families' names a job takes as input or as output, joined by sep.
std::string FamilyNames(bool output, const char* sep)
{
    int count = 0;
    const FormatFamily* families = FormatFamilies(&count);
    std::string names;
    for (int k = 0; k < count; ++k) {
        if (!(output ? families[k].canOutput : families[k].canInput)) continue;
        if (!names.empty()) names += sep;
        names += families[k].name;
    }
    return names;
}

std::string Usage()
{
    return "usage: nepconv --from " + FamilyNames(false, "|") + " --to " + FamilyNames(true, "|") + "\n" + kUsageRest;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "nepconv: %s\nTry 'nepconv --help' for the options.\n", message.c_str());
    return 2;
}

// Null both for an unknown name and for a family that exists but cannot be used in the asked
// direction; main gives the same message for either.
const FormatFamily* FamilyByName(const std::string& name, bool output)
{
    const FormatFamily* family = FindFormatFamilyByName(name.c_str());
    if (family == nullptr || !(output ? family->canOutput : family->canInput)) return nullptr;
    return family;
}

// What the command line asked for, filled by main and read unchanged by each ConvertOne. The
// defaults convert everything: all systems and all six outputs, with 0 for both split values when
// --split is absent. from and to point at entries the library returned and are not freed here;
// both are non-null once main has passed its checks.
struct Options {
    // Without this flag, an explicit --outputs naming all six could not be told from the default,
    // for which ConvertOne calls SetDefaultOutputs.
    bool outputsGiven = false;
    const FormatFamily* from = nullptr;
    const FormatFamily* to = nullptr;
    bool rinex3 = false;
    bool overwrite = false;
    bool gps = true, glonass = true, sbas = true;
    bool outputs[6] = {true, true, true, true, true, true};
    std::string outDir;
    std::vector<std::string> inputs;
    unsigned splitSeconds = 0;
    int splitMax = 0;
};

// The whole text a whole number that fits a long.
bool WholeNumber(const std::string& text, long* out)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *out);
    // A minus sign passes, so callers check the range themselves; a leading space or plus,
    // trailing text, an empty string and a number too large for long all fail. On failure *out may
    // already hold a partial value: "10.5" leaves 10.
    return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// Turns the comma-separated list into the six switches, where outputs[k] stands for the family's
// switchNames[k]. Order and repeats in the list make no difference. On false, error holds the
// message and outputs may be half filled, so the caller must stop, as main does.
bool ParseOutputs(const std::string& list, const FormatFamily& family, bool outputs[6], std::string* error)
{
    if (family.setSwitches == nullptr) {
        // Name the families that have switches.
        int count = 0;
        const FormatFamily* families = FormatFamilies(&count);
        std::string names;
        for (int k = 0; k < count; ++k) {
            if (families[k].setSwitches == nullptr) continue;
            if (!names.empty()) names += " and ";
            names += families[k].name;
        }
        *error = "--outputs applies to " + names + " outputs only";
        return false;
    }
    const char* const* names = family.switchNames;
    for (int k = 0; k < 6; ++k) outputs[k] = false;
    std::size_t start = 0;
    // The bound includes the list's size, so an empty list or a trailing comma yields an empty
    // item, looked up like any other: for "obs," start is 4 after the first item, equal to the
    // size, and one more pass sees "".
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

// Progress on stderr, sent by the run's thread as it changes.
struct Progress {
    std::string name;
    // -1 until something is printed: the first report, even 0%, then counts as a change, and
    // ConvertOne knows whether there is a line to erase.
    int shown = -1;
};

// Runs on the conversion's thread with the Progress that ConvertOne registered. No lock is needed
// because ConvertOne waits in join() and reads shown only after it. Percentages outside 0 to 100
// and repeats print nothing; the carriage return makes each report overwrite the last.
int ShowProgress(void* context, int pct)
{
    auto* p = static_cast<Progress*>(context);
    if (pct != p->shown && pct >= 0 && pct <= 100) {
        std::fprintf(stderr, "\r%s: %3d%%", p->name.c_str(), pct);
        p->shown = pct;
    }
    return 0;
}

// What a set lost to the records' limits, by reason.
std::string DroppedText(const std::string& input, const DroppedData& d)
{
    std::string text = input + ": dropped " + std::to_string(d.SatelliteEpochs()) + " satellite-epochs";
    // The first reason follows a colon and later ones a comma; reasons with a zero count are
    // skipped and leave the separator as it was.
    const char* sep = ": ";
    auto add = [&](int64_t count, const char* why) {
        if (count == 0) return;
        text += sep + std::to_string(count) + " " + why;
        sep = ", ";
    };
    const std::string capacity = "over the " + std::to_string(ObsEpoch::kMaxSatellites) + " an epoch holds";
    add(d.overCapacity, capacity.c_str());
    add(d.systemNotHeld, "of systems not held (Galileo, BeiDou, QZSS, IRNSS)");
    add(d.numberNotHeld, "with satellite numbers not held");
    if (d.values != 0) text += "; " + std::to_string(d.values) + " values beyond a satellite's record";
    return text;
}

// What one file of a set lost to fields that are not numbers.
std::string RefusedText(const RefusedRecords& r)
{
    std::string text = r.file + ": ";
    auto part = [&](int64_t count, std::string noun, const std::string& first) {
        if (count == 0) return;
        if (text.back() != ' ') text += "; ";
        if (count == 1 && !noun.empty() && noun.back() == 's') noun.pop_back();
        text += std::to_string(count) + " " + noun + " with a field that is not a number refused";
        if (!first.empty()) text += "; the first: " + first;
    };
    part(r.records, r.recordKind, r.firstRecord);
    part(r.headerLines, "header lines", r.firstHeaderLine);
    return text;
}

// The same file however it is spelled (./a, a, dir/../a).
std::string SameFileKey(const std::string& path)
{
    std::error_code ec;
    // weakly_canonical resolves links and dots and, unlike canonical, accepts a path that does not
    // exist yet, as an output's may not. If it fails, the path counts as spelled.
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

// The input each output of the run belongs to, so that one input's outputs
// never replace another's.
class OutputOwners {
public:
    // Takes the set's outputs for input; false, with the output and the
    // input it belongs to, when one is an earlier input's.
    bool Take(const std::string& input, const FileSetNames& names, std::string* output, std::string* owner)
    {
        // Comparing inputs by key lets the same input, listed twice or spelled differently, meet
        // its own outputs without being refused here.
        const std::string self = SameFileKey(input);
        for (const std::string& name : names.out) {
            if (name.empty()) continue;
            const auto found = owners_.find(SameFileKey(name));
            if (found != owners_.end() && SameFileKey(found->second) != self) {
                *output = name;
                *owner = found->second;
                return false;
            }
        }
        // Entered only after every name passed, so a refused set claims nothing. emplace keeps the
        // first owner when a name is already there.
        for (const std::string& name : names.out)
            if (!name.empty()) owners_.emplace(SameFileKey(name), input);
        return true;
    }

private:
    std::map<std::string, std::string> owners_;
};

// Where a path's name starts: after its last '/' or '\\', as the job
// splits the names it is given.
std::size_t NameStart(const std::string& path)
{
    const std::size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? 0 : p + 1;
}

// The first folder of the set's outputs that this process cannot write
// into; empty when none.  A failed output open there is no fault of the input.
std::string UnwritableOutputFolder(const FileSetNames& names)
{
    for (const std::string& name : names.out) {
        if (name.empty()) continue;
        const std::size_t start = NameStart(name);
        // out/a.obs gives out, a bare a.obs gives the current folder, and /a.obs gives /, which
        // would be empty if the slash were cut like the others.
        const std::string folder = start == 0 ? "." : name.substr(0, start == 1 ? 1 : start - 1);
        if (::access(folder.c_str(), W_OK) != 0) return folder;
    }
    return "";
}

// Statuses that may mean an output could not be opened: those the target family lists and the
// general write error. ConvertOne looks at the folders only for these, so another failure is not
// blamed on a folder.
bool IsOutputOpenStatus(const FormatFamily& to, int status)
{
    for (int slot : to.outputOpenStatus)
        if (status == slot) return true;
    return status == kStatusWriteError;
}

// Converts one input and prints its report; returns 0 when it succeeded, and otherwise a nonzero
// value that main only counts. The job gets a single set, index 0, and the checks that can refuse
// it come before the thread starts. Each return after the object is created must delete it first,
// since nothing else here does.
int ConvertOne(const Options& o, const std::string& input, OutputOwners* owners)
{
    // Refused before a name is made: the job would name its outputs from
    // today's date and write what the file's companions hold.
    // A FIFO would block the probe's open and a device never end.
    const std::string fileProblem = HostInputFileProblem(input);
    const std::string refusal = fileProblem.empty() ? MainInputRefusal(*o.from, input) : fileProblem;
    if (!refusal.empty()) {
        std::printf("%s: not converted: %s\n", input.c_str(), refusal.c_str());
        return 1;
    }
    void* object = NepCreateObject(NEP_FORMAT_CONVERTER);
    FormatConverter* job = AsFormatConverter(object);
    if (job == nullptr) {
        std::fprintf(stderr, "nepconv: the conversion job is not available\n");
        NepDeleteObject(NEP_FORMAT_CONVERTER, object);
        return 42;
    }
    job->SetInputFormat(o.from->format);
    job->SetOutputFormat(o.to->format);
    job->SetAltMode(o.rinex3);
    job->SetUseGps(o.gps);
    job->SetUseGlonass(o.glonass);
    job->SetUseSbas(o.sbas);
    job->SetSplitting(o.splitSeconds, o.splitMax);
    // ParseOutputs refuses --outputs for a family without switches, so no request is lost when
    // this is skipped.
    if (o.to->setSwitches != nullptr) o.to->setSwitches(*job, o.outputs);
    AddConversionSet(*job, *o.from, *o.to, input, o.outDir);
    if (!o.outputsGiven) SetDefaultOutputs(*job, *o.from, *o.to, 0);
    job->SetOverwrite(o.overwrite);
    FileSetNames names;
    std::string taken, owner;
    const bool named = ReadFileSetNames(*job, 0, &names);
    // Ahead of the check for existing files: otherwise outputs an earlier input has just written
    // would be reported as merely existing, or be replaced under --overwrite.
    if (named && !owners->Take(input, names, &taken, &owner)) {
        std::printf("%s: not converted: its output %s is the output of %s\n", input.c_str(), taken.c_str(),
                    owner.c_str());
        NepDeleteObject(NEP_FORMAT_CONVERTER, object);
        return 1;
    }
    {
        // Existing outputs are named before anything runs; the set is left
        // alone.  Leave to replace them never covers the input itself.
        int first = 0;
        int status = 0;
        std::vector<char> name(4097);
        for (int k = 0; job->GetExistingOutput(0, k, name.data(), static_cast<int>(name.size()), &status); ++k) {
            if (SameFileKey(name.data()) == SameFileKey(input)) {
                std::printf("%s: not converted: its output %s is the input itself\n", input.c_str(), name.data());
                first = 1;
            } else if (!o.overwrite) {
                std::printf("%s: status %d: output file exists: %s\n", input.c_str(), status, name.data());
                if (first == 0) first = status;
            }
        }
        if (first != 0) {
            NepDeleteObject(NEP_FORMAT_CONVERTER, object);
            return first;
        }
    }

    // The run's thread reports each change of the percentage; this one waits.
    const bool showProgress = ::isatty(STDERR_FILENO) != 0;
    Progress progress;
    progress.name = input.substr(NameStart(input));
    if (showProgress) job->SetNotifyWindow(&ShowProgress, &progress);
    // The job runs to its end in a thread of its own and must not be touched here until join()
    // returns; the status and the loss counts are read after it. The wait also keeps progress
    // alive for as long as the callback can use it.
    std::thread runner([object] { FormatConverterThreadProc(object); });
    runner.join();
    // Clears the unfinished progress line so that the report does not land behind it; ESC [ K
    // erases to the end of the line.
    if (showProgress && progress.shown >= 0) std::fprintf(stderr, "\r\033[K");
    int status = job->GetStatus();
    if (status == -1) status = 1;  // the run did nothing: unknown data type
    // The folder is examined only after an open or write failure, and an unwritable one replaces
    // the status's own text while the number stays the same.
    const std::string unwritable = named && IsOutputOpenStatus(*o.to, status) ? UnwritableOutputFolder(names) : "";
    const std::string text =
        unwritable.empty() ? NepconvStatusText(status) : OutputFolderNotWritableText(unwritable);
    std::printf("%s: status %d: %s\n", input.c_str(), status, text.c_str());
    DroppedData dropped;
    if (job->GetDroppedData(0, &dropped)) {
        if (dropped.SatelliteEpochs() != 0 || dropped.values != 0)
            std::printf("%s\n", DroppedText(input, dropped).c_str());
        if (dropped.unmeasurable != 0)
            std::printf("%s: %lld codes or phases that no receiver measures written as missing (not a finite number, "
                        "or beyond an observation field)\n",
                        input.c_str(), static_cast<long long>(dropped.unmeasurable));
        if (dropped.duplicatedEpochs != 0)
            std::printf("%s: %lld duplicated epochs dropped (same time as the epoch before)\n", input.c_str(),
                        static_cast<long long>(dropped.duplicatedEpochs));
    }
    for (const RefusedRecords& r : dropped.refused) std::printf("%s\n", RefusedText(r).c_str());
    InputCut cut;
    if (job->GetInputCut(0, &cut)) std::printf("%s: %s\n", input.c_str(), InputCutText(cut).c_str());
    NepDeleteObject(NEP_FORMAT_CONVERTER, object);
    // Losses, refused records and a cut input are reported but do not change the result: a set
    // with status 0 still counts as converted.
    return status;
}

} // namespace

// Reads all options first, then checks them together, makes the output folder, and converts the
// inputs in the order given. A failed input does not stop the ones after it. For an option given
// twice the last one holds.
int main(int argc, char** argv)
{
    Options o;
    std::string outputsList;
    bool haveOutputs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i past the value so that the loop does not read it again; the text is taken
        // whatever it is, even when it starts with a dash.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(Usage().c_str(), stdout);
            return HostStdoutWritten("nepconv") ? 0 : 1;
        } else if (a == "--from") {
            if (!value(&v) || (o.from = FamilyByName(v, false)) == nullptr)
                return UsageError("--from needs one of " + FamilyNames(false, ", "));
        } else if (a == "--to") {
            if (!value(&v) || (o.to = FamilyByName(v, true)) == nullptr)
                return UsageError("--to needs one of " + FamilyNames(true, ", "));
        } else if (a == "--overwrite") {
            o.overwrite = true;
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
        } else if (a == "--split") {
            if (!value(&v)) return UsageError("--split needs SECONDS[,MAX]");
            const auto comma = v.find(',');
            long seconds = 0, most = 0;
            // Each part whole: "1e308" or "10.5" is refused, not read as 1 or 10.
            if (!WholeNumber(v.substr(0, comma), &seconds) ||
                (comma != std::string::npos && !WholeNumber(v.substr(comma + 1), &most)) || seconds <= 0 ||
                seconds > 4294967295L || most < 0 || most > 9999)
                return UsageError("--split needs SECONDS[,MAX]: whole SECONDS from 1 to 4294967295, MAX from 0 to 9999");
            // The range check above keeps this cast from wrapping: 4294967295 is the most a 32-bit
            // unsigned holds.
            o.splitSeconds = static_cast<unsigned>(seconds);
            o.splitMax = static_cast<int>(most);
        } else if (a == "--out-dir") {
            if (!value(&o.outDir) || o.outDir.empty()) return UsageError("--out-dir needs a folder");
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            // A lone "-" also lands here and is taken as a file name; an input that starts with a
            // dash has to be written as ./-name.
            o.inputs.push_back(a);
        }
    }
    if (o.from == nullptr || o.to == nullptr) return UsageError("--from and --to are required");
    if (o.inputs.empty()) return UsageError("no INPUT given");
    o.outputsGiven = haveOutputs;
    // Parsed after the loop because the valid names depend on --to, which may stand after
    // --outputs.
    if (haveOutputs) {
        std::string error;
        if (!ParseOutputs(outputsList, *o.to, o.outputs, &error)) return UsageError(error);
    }
    std::error_code ec;
    // Has to be asked before MakeOutputFolder, after which the folder exists either way. The
    // answer keeps the cleanup below from removing a folder that was there before, even an empty
    // one.
    const bool makesFolder = !o.outDir.empty() && !std::filesystem::exists(o.outDir, ec);
    if (!o.outDir.empty()) {
        const std::string problem = MakeOutputFolder(o.outDir);
        if (!problem.empty()) return UsageError(problem);
    }

    int failures = 0;
    OutputOwners owners;
    for (const auto& input : o.inputs) {
        if (ConvertOne(o, input, &owners) != 0) ++failures;
    }
    // A folder made for outputs that none of the inputs gave is not left behind.
    if (makesFolder && std::filesystem::is_empty(o.outDir, ec) && !ec) std::filesystem::remove(o.outDir, ec);
    // The report is the run's result: one that was not written is a failure.
    if (!HostStdoutWritten("nepconv")) return 1;
    // The count is reduced to 0 or 1: as an exit status on Unix it would keep only its low 8 bits,
    // and 256 failures would look like success.
    return failures == 0 ? 0 : 1;
}
