#include "rtk/model_tables.h"

#include "models/option_file.h"

#include "filter/trace_log.h"
#include "foundation/diagnostics.h"
#include "foundation/text.h"
#include "platform/platform.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The option list of gstparam.par, bound to a parameter block.
class GstParamOptions : public OptionFile {
public:
    GstParamOptions(const std::string& path, GstParams* p) : OptionFile(10, path)
    {
        const GstParams d;
        AddComment("# Parameters for GST estimation procedure:\t", "\n\n%s\n");
        AddDouble("Tune Constant( see (10.10) )", &p->tuneConstant, d.tuneConstant);
        AddDouble("Factor Base b ( see (10.5) )", &p->factorBase, d.factorBase);
        AddDouble("Correlation Time Tau ( see (10.6) )", &p->tau, d.tau);
        AddDouble("Gamma ( see (10.9) )", &p->gamma, d.gamma);
        AddInt("kMax ( see (10.7) )", &p->kMax, d.kMax);
        AddInt("Max Block Age( msec)", &p->maxBlockAgeMs, d.maxBlockAgeMs);
    }
};

} // namespace

bool WriteDefaultGstParams(const std::string& path)
{
    // Whatever is there already is the reader's to judge (a FIFO is not
    // opened, it would block).
    if (plat::KindOf(path) != plat::PathKind::kNone) return true;
    GstParams defaults;
    GstParamOptions list(path, &defaults);
    std::string content;
    for (const OptionEntry& e : list.Entries()) {
        content += e.label;
        if (e.handler) content += "\t:\t" + e.handler->Format();
        content += '\n';
    }
    const std::string failed = "\ncan't open file " + path + " for writing, so exit...\n";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        Diagnostic(failed, DiagStream::Err);
        return false;
    }
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        // A half-written file would be read as a complete one next time.
        std::remove(path.c_str());
        Diagnostic(failed, DiagStream::Err);
    }
    return false;
}

namespace {

// The parameters' names without their bracketed references: a line may name
// a parameter this way ("kmax : 12") as well as by its whole label.
void RefuseGstValue(const std::string& name, const std::string& why, const std::string& path, std::string* error)
{
    TraceLog(("\n[gstparam.par: value of " + name + " refused, default kept]").c_str());
    if (error != nullptr && error->empty()) *error = "the option file '" + path + "': option '" + name + "' " + why;
}

constexpr const char* kGstShortNames[] = {"Tune Constant", "Factor Base b", "Correlation Time Tau", "Gamma", "kMax",
                                          "Max Block Age"};

} // namespace

void ReadGstParams(const std::string& path, GstParams* params, std::string* error)
{
    // A file written just now with the defaults is read back like any other.
    if (!WriteDefaultGstParams(path)) {
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) return;
        std::fclose(probe);
    }
    if (const std::string problem = OptionFileAccessProblem(path); !problem.empty()) {
        if (error != nullptr && error->empty()) *error = problem;
        return;
    }
    GstParams read;
    GstParamOptions list(path, &read);
    bool anyOption = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Diagnostic("\ncan't open file " + path + " for reading, so exit...\n", DiagStream::Err);
    }
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view value = OptionFile::TrimValue(std::string_view(line).substr(colon + 1));
        if (value.empty()) continue;
        std::string key = OptionFile::NormalizeKey(std::string_view(line).substr(0, colon));
        for (std::size_t i = 0; i < std::size(kGstShortNames); ++i) {
            if (key == OptionFile::NormalizeKey(kGstShortNames[i])) {
                // Options follow the heading entry in the same order.
                key = list.Entries()[i + 1].key;
                break;
            }
        }
        const OptionEntry* entry = nullptr;
        for (const OptionEntry& e : list.Entries())
            if (e.handler && e.key == key) entry = &e;
        anyOption = anyOption || entry != nullptr;
        // A value that is no finite number leaves the default.
        if (entry && !list.ParseValue(key, value))
            RefuseGstValue(entry->label, "has the value '" + std::string(value) + "', which is not " +
                           entry->handler->Kind(), path, error);
    }
    if (!anyOption && error != nullptr && error->empty()) *error = NotThatOptionFileText(path);
    // The test divides by tau and by min(count, kMax).
    const GstParams defaults;
    if (read.kMax < 1) {
        RefuseGstValue("< kMax ( see (10.7) ) >", "is " + std::to_string(read.kMax) + ", outside its range from 1 up",
                       path, error);
        read.kMax = defaults.kMax;
    }
    if (!(read.tau > 0.0)) {
        RefuseGstValue("< Correlation Time Tau ( see (10.6) ) >", "is not above 0, its range", path, error);
        read.tau = defaults.tau;
    }
    *params = read;
}
