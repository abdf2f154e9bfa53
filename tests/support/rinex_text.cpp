/*
 * Reads a RINEX observation file of version 2 or 3 by fixed columns into plain records that tests
 * can compare. ReadRinexText takes the version and the observation types from the header first,
 * because both decide how the epoch records after it are cut up. One line index runs through
 * header and epochs, so each branch must consume exactly the lines its record occupies.
 * EpochSeconds then puts the epoch dates on one continuous scale of seconds.
 */
#include "support/rinex_text.h"

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace testsupport {

namespace {

std::string Field(const std::string& l, std::size_t pos, std::size_t n)
{
    // Lines may end early when trailing blanks are trimmed. Padding to n lets callers index the
    // result freely, and the check keeps substr from throwing past the end.
    if (pos >= l.size()) return std::string(n, ' ');
    std::string f = l.substr(pos, n);
    f.resize(n, ' ');
    return f;
}

// Drops blanks and accepts Fortran exponents, so "1.5D-03" reads as 0.0015. A blank field gives 0,
// which is why ReadValue tests for blanks itself.
double Num(const std::string& s)
{
    std::string t;
    for (char c : s)
        if (c != ' ') t += (c == 'D' || c == 'd') ? 'E' : c;
    return t.empty() ? 0.0 : std::strtod(t.c_str(), nullptr);
}

int Int(const std::string& s) { return static_cast<int>(Num(s)); }

// Makes one key per satellite however it was written: "  5" becomes "G05" and "R 7" becomes "R07".
// The field must have at least two characters.
std::string SatId(const std::string& f, char defaultSystem)
{
    std::string s = f;
    if (s[0] == ' ') s[0] = defaultSystem;
    if (s[1] == ' ') s[1] = '0';
    return s;
}

RinexValue ReadValue(const std::string& l, std::size_t pos)
{
    RinexValue v;
    const std::string f = Field(l, pos, 14);
    // A blank field is a missing observation, unlike a written zero, which counts as present.
    if (f.find_first_not_of(' ') == std::string::npos) return v;
    v.value = Num(f);
    v.present = true;
    const std::string flags = Field(l, pos + 14, 2);
    v.lli = flags[0] == ' ' ? 0 : flags[0] - '0';
    v.ssi = flags[1] == ' ' ? 0 : flags[1] - '0';
    return v;
}

} // namespace

// Types and epochs are appended, so out should be fresh. False means the end of the header was not
// found; out may then be partly filled.
bool ReadRinexText(const std::string& path, RinexTextFile* out)
{
    const auto lines = ReadLines(path);
    std::size_t i = 0;
    bool endOfHeader = false;
    char lastSystem = 0;
    int pending = 0;
    for (; i < lines.size() && !endOfHeader; ++i) {
        const std::string& l = lines[i];
        const std::string label = l.size() > 60 ? l.substr(60) : "";
        if (label.rfind("RINEX VERSION / TYPE", 0) == 0) out->version = Num(Field(l, 0, 9));
        if (label.rfind("APPROX POSITION XYZ", 0) == 0)
            for (int k = 0; k < 3; ++k) out->approx[k] = Num(Field(l, 14 * k, 14));
        if (label.rfind("# / TYPES OF OBSERV", 0) == 0) {
            // A continuation line leaves the count blank, so pending keeps its value from the
            // first line. With 12 types the first line supplies 9 and the next one 3.
            if (Field(l, 0, 6) != "      ") pending = Int(Field(l, 0, 6));
            for (int k = 0; k < 9 && static_cast<int>(out->types['G'].size()) < pending; ++k)
                out->types['G'].push_back(Field(l, 10 + 6 * k, 2));
            // Version 2 has a single list for all systems. Copying after every header line keeps
            // the copies complete when the list continues.
            for (char s : {'R', 'S', 'E'}) out->types[s] = out->types['G'];
        }
        if (label.rfind("SYS / # / OBS TYPES", 0) == 0) {
            // A blank first column continues the list of the system named last, with 13 types to a
            // line.
            if (l[0] != ' ') {
                lastSystem = l[0];
                pending = Int(Field(l, 3, 3));
            }
            for (int k = 0; k < 13 && static_cast<int>(out->types[lastSystem].size()) < pending; ++k)
                out->types[lastSystem].push_back(Field(l, 7 + 4 * k, 3));
        }
        if (label.rfind("END OF HEADER", 0) == 0) endOfHeader = true;
    }
    if (!endOfHeader) return false;
    const bool v3 = out->version >= 3.0;
    while (i < lines.size()) {
        const std::string& l = lines[i++];
        if (l.empty()) continue;
        RinexTextEpoch e;
        std::vector<std::string> ids;
        int count = 0;
        if (v3) {
            if (l[0] != '>') continue;
            e.year = Int(Field(l, 2, 4));
            e.month = Int(Field(l, 7, 2));
            e.day = Int(Field(l, 10, 2));
            e.hour = Int(Field(l, 13, 2));
            e.minute = Int(Field(l, 16, 2));
            e.second = Num(Field(l, 18, 11));
            e.flag = Int(Field(l, 31, 1));
            count = Int(Field(l, 32, 3));
            // Above 1 the flag marks an event, and count is then the number of lines that follow,
            // not of satellites.
            if (e.flag > 1) {
                i += static_cast<std::size_t>(count);
                continue;
            }
            for (int k = 0; k < count && i < lines.size(); ++k) {
                const std::string& o = lines[i++];
                const std::string id = SatId(Field(o, 0, 3), 'G');
                const auto& types = out->types[id[0]];
                for (std::size_t t = 0; t < types.size(); ++t) {
                    const RinexValue v = ReadValue(o, 3 + 16 * t);
                    if (v.present) e.sats[id][types[t]] = v;
                }
            }
        } else {
            e.year = Int(Field(l, 1, 2));
            e.month = Int(Field(l, 4, 2));
            e.day = Int(Field(l, 7, 2));
            e.hour = Int(Field(l, 10, 2));
            e.minute = Int(Field(l, 13, 2));
            e.second = Num(Field(l, 15, 11));
            e.flag = Int(Field(l, 28, 1));
            count = Int(Field(l, 29, 3));
            if (e.flag > 1) {
                i += static_cast<std::size_t>(count);
                continue;
            }
            std::string satLine = l;
            for (int k = 0; k < count; ++k) {
                // Twelve satellites fit on a line. With 14, the last two come from the next line,
                // starting again at column offset 32.
                if (k > 0 && k % 12 == 0 && i < lines.size()) satLine = lines[i++];
                ids.push_back(SatId(Field(satLine, 32 + 3 * (k % 12), 3), 'G'));
            }
            const auto& types = out->types['G'];
            for (const auto& id : ids) {
                std::string o;
                for (std::size_t t = 0; t < types.size(); ++t) {
                    // Five values fit on a line, so seven types take two lines per satellite. A
                    // line is consumed even when it is blank, otherwise the following satellites
                    // would be read out of step.
                    if (t % 5 == 0) o = i < lines.size() ? lines[i++] : "";
                    const RinexValue v = ReadValue(o, 16 * (t % 5));
                    if (v.present) e.sats[id][types[t]] = v;
                }
            }
        }
        out->epochs.push_back(e);
    }
    return true;
}

std::vector<double> EpochSeconds(const RinexTextFile& f)
{
    std::vector<double> t;
    for (const RinexTextEpoch& e : f.epochs) {
        // Two-digit years from 80 on belong to the 1900s, the others to the 2000s: 10 gives 2010
        // and 99 gives 1999.
        const int year = e.year < 100 ? (e.year < 80 ? 2000 + e.year : 1900 + e.year) : e.year;
        const GpsTime g = DateAsGps(year, e.month, e.day, e.hour, e.minute, e.second);
        // Whole weeks are added so that differences hold across a week's end: week 1590, second
        // 349200 gives 961981200.
        t.push_back(g.GetWeek() * 604800.0 + g.GetSecOfWeek());
    }
    return t;
}

} // namespace testsupport
