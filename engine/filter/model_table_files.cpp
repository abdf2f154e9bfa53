/*
 * Reads the kinematic and clock model tables from text files of whitespace-separated numbers and
 * writes them back in the same layout. A reader loads the whole file, checks each number against
 * the field it falls on, and only then changes the caller's table, so a missing or refused file
 * leaves the built-in rows. A missing file is noted in the log and gives false with an empty
 * error; a refused one gives false with the reason. The log then lists the table in force either
 * way.
 */
#include "filter/model_table_files.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/number_scan.h"
#include "foundation/option_values.h"
#include "foundation/text.h"

namespace {

// One column of a table: the name used in messages, whether it takes a whole number, and the range
// it must lie in.
struct TableField {
    const char* name;
    bool whole;
    OptionRange range;
};

// No receiver or clock model needs more; the squares of larger limits would
// leave the filter's arithmetic.
constexpr OptionRange kOrderRange{0.0, 2147483647.0};
constexpr OptionRange kLimitRange{0.0, 1e6};

// The order here is the column order in the file and must match the cases in ReadKinModelTable and
// the output of KinModelTableText.
constexpr TableField kKinFields[] = {{"order", true, kOrderRange},
                                     {"max hor vel", false, kLimitRange},
                                     {"max vert vel", false, kLimitRange},
                                     {"max hor acc", false, kLimitRange},
                                     {"max ver acc", false, kLimitRange}};
constexpr TableField kClockFields[] = {{"order", true, kOrderRange},
                                       {"max clock vel", false, kLimitRange},
                                       {"max clock acc", false, kLimitRange}};

// The table file's text; false when it is not there or cannot be read (why,
// for a file that is there, in *error).
bool Slurp(const std::string& path, std::string* content, std::string* error)
{
    *error = OptionFileAccessProblem(path);
    if (!error->empty()) return false;
    std::ifstream in(path, std::ios::binary);
    // Returns with *error empty, which ReadTable takes to mean that the file is missing.
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *content = s.str();
    if (in.bad()) *error = "the option file '" + path + "' could not be read to its end";
    return error->empty();
}

// The numbers of a table file, row after row, each checked by its field, up
// to the table's rows; empty when every one was taken, else why the first
// that was not was refused.
template <std::size_t N>
std::string TableNumbers(std::string_view text, const TableField (&fields)[N], std::size_t rows,
                         std::vector<double>* values)
{
    std::size_t at = 0;
    // Stops once the table is full, so text after the last row is neither read nor checked.
    while (values->size() < rows * N) {
        at = SkipSpace(text, at);
        // The text may end in the middle of a row; the fields it does not reach keep their present
        // values.
        if (at >= text.size()) break;
        std::size_t end = at;
        while (end < text.size() && !IsSpace(text[end])) ++end;
        const std::string_view token = text.substr(at, end - at);
        at = end;
        // The count of numbers taken so far gives the place: with 7 taken and 5 fields, the next
        // is field 2 of row 1, a max vert vel.
        const TableField& f = fields[values->size() % N];
        const std::string subject = std::string(f.name) + " of row " + std::to_string(values->size() / N);
        double v = 0.0;
        int whole = 0;
        const bool read = f.whole ? ReadWholeNumber(token, &whole) : ReadFiniteNumber(token, &v);
        if (!read) return UnreadableOptionText(subject, token, f.whole ? "a whole number" : "a number", &f.range);
        // An int converts to double exactly, so whole numbers can share the range check and the
        // vector with the others.
        if (f.whole) v = whole;
        if (!InOptionRange(v, f.range)) return OutOfRangeOptionText(subject, token, f.range);
        values->push_back(v);
    }
    return {};
}

std::string Two(double v)
{
    return text::Fixed(v, 0, 2);
}

// The shortest text that reads back as the same double.
std::string Exact(double v)
{
    // The shortest form of a double takes at most 24 characters, so the buffer is large enough.
    // to_chars adds no terminator, hence the string is built from two pointers.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

void NoteMissing(const std::string& path, std::string* log)
{
    if (log) *log += "\ncan't open file " + path + ", default built-in table used...\n";
}

// The file's numbers, or why they cannot be taken (in *error); false when
// the table is to stay as it is.
template <std::size_t N>
bool ReadTable(const std::string& path, const TableField (&fields)[N], std::size_t rows, std::string* log,
               std::vector<double>* values, std::string* error)
{
    std::string content;
    if (!Slurp(path, &content, error)) {
        // A reason in *error means the file was there but unreadable, which is reported as an
        // error and not as a missing file.
        if (error->empty()) NoteMissing(path, log);
        return false;
    }
    const std::string refused = TableNumbers(content, fields, rows, values);
    if (!refused.empty()) *error = OptionFileText(path, refused);
    // An empty table file would leave the built-in rows without a word.
    else if (values->empty()) *error = NotThatOptionFileText(path, "it holds no row");
    return error->empty();
}

// Why the kinematic rows cannot be used; empty when they can.
std::string GaussMarkovProblem(const std::array<KinModel, kKinModelRows>& table)
{
    // Orders 0 and 1 need no limits. From order 2 on both horizontal limits must be above zero:
    // order 2 with velocity 10 and acceleration 0 is refused, while order 1 with the same numbers
    // passes. The vertical limits are not looked at.
    for (std::size_t r = 0; r < table.size(); ++r) {
        const KinModel& row = table[r];
        if (row.order < 2 || (row.maxHorVel > 0.0 && row.maxHorAcc > 0.0)) continue;
        return "row " + std::to_string(r) + " of order " + std::to_string(row.order) +
               " needs a positive max hor vel and max hor acc";
    }
    return {};
}

} // namespace

bool ReadKinModelTable(std::array<KinModel, kKinModelRows>& table, const std::string& path, std::string* log,
                       std::string* error)
{
    std::vector<double> v;
    error->clear();
    bool read = ReadTable(path, kKinFields, table.size(), log, &v, error);
    if (read) {
        // Filled as a copy, because the check across fields can only run on complete rows and a
        // refusal must leave the caller's table alone. Rows the file does not reach are checked
        // with their present values.
        std::array<KinModel, kKinModelRows> taken = table;
        for (std::size_t k = 0; k < v.size(); ++k) {
            // Number 7 goes to row 1, case 2. Row names are not in the file and stay as they are.
            KinModel& row = taken[k / 5];
            switch (k % 5) {
            // The range check has already limited the value to what an int can hold.
            case 0: row.order = static_cast<int>(v[k]); break;
            case 1: row.maxHorVel = v[k]; break;
            case 2: row.maxVertVel = v[k]; break;
            case 3: row.maxHorAcc = v[k]; break;
            default: row.maxVerAcc = v[k]; break;
            }
        }
        const std::string problem = GaussMarkovProblem(taken);
        if (problem.empty())
            table = taken;
        else
            *error = OptionFileText(path, problem);
        read = problem.empty();
    }
    // Done after a failure too, so the log shows the rows that will really be used.
    if (log) {
        for (const KinModel& row : table) {
            *log += "type: " + std::string(row.name) + "; order: " + std::to_string(row.order) +
                    "; max hor vel: " + Two(row.maxHorVel) + "; max vert vel: " + Two(row.maxVertVel) +
                    "; max hor acc: " + Two(row.maxHorAcc) + "; max ver acc: " + Two(row.maxVerAcc) + "\n";
        }
    }
    return read;
}

bool ReadClockModelTable(std::array<ClockModel, kClockModelRows>& table, const std::string& path,
                         std::string* log, std::string* error)
{
    std::vector<double> v;
    error->clear();
    const bool read = ReadTable(path, kClockFields, table.size(), log, &v, error);
    // Writes straight into the caller's table: by now ReadTable has accepted every number, and no
    // rule links the fields of a clock row.
    for (std::size_t k = 0; read && k < v.size(); ++k) {
        ClockModel& row = table[k / 3];
        switch (k % 3) {
        case 0: row.order = static_cast<int>(v[k]); break;
        case 1: row.maxClockVel = v[k]; break;
        default: row.maxClockAcc = v[k]; break;
        }
    }
    if (log) {
        for (const ClockModel& row : table) {
            *log += "type: " + std::string(row.name) + "; order: " + std::to_string(row.order) +
                    "; max clock vel: " + Two(row.maxClockVel) + "; max clock acc: " + Two(row.maxClockAcc) +
                    "\n";
        }
    }
    return read;
}

// One line per row in the order of kKinFields, without names. Exact is used rather than the two
// decimals of the log, so reading the text back gives the same doubles.
std::string KinModelTableText(const std::array<KinModel, kKinModelRows>& table)
{
    std::string text;
    for (const KinModel& row : table) {
        text += std::to_string(row.order) + ' ' + Exact(row.maxHorVel) + ' ' + Exact(row.maxVertVel) + ' ' +
                Exact(row.maxHorAcc) + ' ' + Exact(row.maxVerAcc) + '\n';
    }
    return text;
}

// The clock counterpart, three numbers to a line in the order of kClockFields.
std::string ClockModelTableText(const std::array<ClockModel, kClockModelRows>& table)
{
    std::string text;
    for (const ClockModel& row : table)
        text += std::to_string(row.order) + ' ' + Exact(row.maxClockVel) + ' ' + Exact(row.maxClockAcc) + '\n';
    return text;
}
