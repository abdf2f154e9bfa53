#include "rtk/model_tables.h"

#include "rtk/option_file.h"

#include "filter/trace_log.h"

#include "foundation/diagnostics.h"
#include "foundation/text.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The whole file as text; false when it cannot be opened.
bool Slurp(const std::string& path, std::string* content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *content = s.str();
    return true;
}

// Scans the next field; false once a token is not a number, which ends the
// whole read as it would end a stream scanner's.
bool Next(std::string_view& rest, int* field)
{
    return ScanInt(rest, field) != ScanResult::NoNumber;
}
bool Next(std::string_view& rest, double* field)
{
    return ScanDouble(rest, field) != ScanResult::NoNumber;
}

std::string Two(double v)
{
    return text::Fixed(v, 0, 2);
}

void NoteMissing(const std::string& path, std::string* log)
{
    if (log) *log += "\ncan't open file " + path + ", default built-in table used...\n";
}

} // namespace

bool ReadKinModelTable(std::array<KinModel, kKinModelRows>& table, const std::string& path, std::string* log)
{
    std::string content;
    const bool opened = Slurp(path, &content);
    if (!opened) NoteMissing(path, log);
    std::string_view rest(content);
    bool going = opened;
    for (KinModel& row : table) {
        going = going && Next(rest, &row.order);
        going = going && Next(rest, &row.maxHorVel);
        going = going && Next(rest, &row.maxVertVel);
        going = going && Next(rest, &row.maxHorAcc);
        going = going && Next(rest, &row.maxVerAcc);
    }
    for (std::size_t r = 0; r < table.size(); ++r) {
        KinModel& row = table[r];
        if (row.order < 2 || (row.maxHorVel > 0.0 && row.maxHorAcc > 0.0)) continue;
        const std::string line = "\nkinematic model " + std::to_string(r) + " of order " +
                                 std::to_string(row.order) +
                                 " needs a positive max hor vel and max hor acc, built-in row used\n";
        if (log)
            *log += line;
        else
            TraceLog(line.c_str());
        row = ModelTables::BuiltInKin(static_cast<int>(r));
    }
    if (log) {
        for (const KinModel& row : table) {
            *log += "type: " + std::string(row.name) + "; order: " + std::to_string(row.order) +
                    "; max hor vel: " + Two(row.maxHorVel) + "; max vert vel: " + Two(row.maxVertVel) +
                    "; max hor acc: " + Two(row.maxHorAcc) + "; max ver acc: " + Two(row.maxVerAcc) + "\n";
        }
    }
    return opened;
}

bool ReadClockModelTable(std::array<ClockModel, kClockModelRows>& table, const std::string& path,
                         std::string* log)
{
    std::string content;
    const bool opened = Slurp(path, &content);
    if (!opened) NoteMissing(path, log);
    std::string_view rest(content);
    bool going = opened;
    for (ClockModel& row : table) {
        going = going && Next(rest, &row.order);
        going = going && Next(rest, &row.maxClockVel);
        going = going && Next(rest, &row.maxClockAcc);
    }
    if (log) {
        for (const ClockModel& row : table) {
            *log += "type: " + std::string(row.name) + "; order: " + std::to_string(row.order) +
                    "; max clock vel: " + Two(row.maxClockVel) + "; max clock acc: " + Two(row.maxClockAcc) +
                    "\n";
        }
    }
    return opened;
}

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
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
        return true;
    }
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
void RefuseGstValue(const std::string& name)
{
    TraceLog(("\n[gstparam.par: value of " + name + " refused, default kept]").c_str());
}

constexpr const char* kGstShortNames[] = {"Tune Constant", "Factor Base b", "Correlation Time Tau", "Gamma", "kMax",
                                          "Max Block Age"};

} // namespace

void ReadGstParams(const std::string& path, GstParams* params)
{
    // A file written just now with the defaults is read back like any other.
    if (!WriteDefaultGstParams(path)) {
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) return;
        std::fclose(probe);
    }
    GstParams read;
    GstParamOptions list(path, &read);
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
        // A value that is no finite number leaves the default.
        if (entry && !list.ParseValue(key, value)) RefuseGstValue(entry->label);
    }
    // The test divides by tau and by min(count, kMax).
    const GstParams defaults;
    if (read.kMax < 1) {
        RefuseGstValue("< kMax ( see (10.7) ) >");
        read.kMax = defaults.kMax;
    }
    if (!(read.tau > 0.0)) {
        RefuseGstValue("< Correlation Time Tau ( see (10.6) ) >");
        read.tau = defaults.tau;
    }
    *params = read;
}
