#include "filter/model_table_files.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "filter/trace_log.h"
#include "foundation/number_scan.h"
#include "foundation/text.h"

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

// The shortest text that reads back as the same double.
std::string Exact(double v)
{
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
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

std::string KinModelTableText(const std::array<KinModel, kKinModelRows>& table)
{
    std::string text;
    for (const KinModel& row : table) {
        text += std::to_string(row.order) + ' ' + Exact(row.maxHorVel) + ' ' + Exact(row.maxVertVel) + ' ' +
                Exact(row.maxHorAcc) + ' ' + Exact(row.maxVerAcc) + '\n';
    }
    return text;
}

std::string ClockModelTableText(const std::array<ClockModel, kClockModelRows>& table)
{
    std::string text;
    for (const ClockModel& row : table)
        text += std::to_string(row.order) + ' ' + Exact(row.maxClockVel) + ' ' + Exact(row.maxClockAcc) + '\n';
    return text;
}
