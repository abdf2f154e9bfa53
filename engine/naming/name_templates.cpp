#include "naming/name_templates.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "nep/nep.h"
#include "platform/platform.h"
#include "rinex/rinex_met_reader.h"
#include "rinex/rinex_nav_reader.h"
#include "rinex/rinex_obs_reader.h"
#include "rinex/rinex_sbas_reader.h"

namespace {

// Process-wide session counter shared by every caller (modulo 26).
std::atomic<int> g_sessionCounter{-1};

int NextSessionCounter()
{
    int current = g_sessionCounter.load();
    int next;
    do {
        next = (current + 1) % 26;
    } while (!g_sessionCounter.compare_exchange_weak(current, next));
    return next;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char SessionLetter(char c, bool lower)
{
    if (c >= '1' && c <= '9') return static_cast<char>(c + (lower ? 48 : 16));
    return c;
}

void TwoDigits(char* dst, int value)
{
    dst[0] = static_cast<char>('0' + (value / 10) % 10);
    dst[1] = static_cast<char>('0' + value % 10);
}

void ThreeDigits(char* dst, int value)
{
    dst[0] = static_cast<char>('0' + (value / 100) % 10);
    dst[1] = static_cast<char>('0' + (value / 10) % 10);
    dst[2] = static_cast<char>('0' + value % 10);
}

void CopyOut(const char* result, char* out, int outLen)
{
    if (out != nullptr && outLen > 0) StrCopyN(out, result, outLen);
}

} // namespace

bool IsRinexShortName(const char* name)
{
    if (name == nullptr || std::strlen(name) != 12) return false;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr || dot - name != 8) return false;
    for (int i : {4, 5, 6, 9, 10})
        if (!IsDigit(name[i])) return false;
    const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(name[11])));
    return t != '\0' && std::strchr("DONMGHB", t) != nullptr;
}

bool ReadFileFirstDate(const std::string& path, char typeLetter, int* year, int* dayOfYear)
{
    const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(typeLetter)));
    if (t == '?') {
        // The first probe that accepts the file chooses the reader.
        struct Probe {
            int (*check)(const char*);
            char letter;
        };
        const Probe probes[] = {{CheckObsfile, 'O'},  {CheckNavfile, 'N'},  {CheckNavgfile, 'G'},
                                {CheckNavhfile, 'H'}, {CheckSBASfile, 'B'}, {CheckMetfile, 'M'}};
        for (const auto& p : probes) {
            if (p.check(path.c_str()) == 0) return ReadFileFirstDate(path, p.letter, year, dayOfYear);
        }
        return false;
    }
    int y = 0, doy = 0;
    bool ok = false;
    switch (t) {
    case 'O': ok = GetObsFileDate(path.c_str(), &doy, &y); break;
    case 'N': ok = GetNavFileDate(path.c_str(), &doy, &y); break;
    case 'G': ok = GetGloNavFileDate(path.c_str(), &doy, &y); break;
    case 'H': ok = GetGeoNavFileDate(path.c_str(), &doy, &y); break;
    case 'M': ok = GetMetFileDate(path.c_str(), &doy, &y); break;
    case 'B': ok = GetSbasFileDate(path.c_str(), &doy, &y) != 0; break;
    default: ok = false; break;
    }
    if (!ok) return false;
    *year = y;
    *dayOfYear = doy;
    return true;
}

void GetTemplateForTavrune(const char* folder, const char* name, char* out, int outLen, char typeLetter)
{
    char result[13] = "?_______.___";
    const UtcDateTime now = CurrentUtc();
    int year = now.year;
    int doy = DayOfYear(now.year, now.month, now.day);
    const std::string nm = name ? name : "";
    const std::string dir = folder ? folder : "";

    if (IsRinexShortName(nm.c_str())) {
        // ssssdddf.yyt: everything comes from the name.
        const bool lower = std::islower(static_cast<unsigned char>(nm[11])) != 0;
        std::memcpy(result + 1, nm.data(), 4);
        result[5] = SessionLetter(nm[7], lower);
        result[6] = nm[9];
        result[7] = nm[10];
        std::memcpy(result + 9, nm.data() + 4, 3);
        CopyOut(result, out, outLen);
        return;
    }

    if (!dir.empty() && !nm.empty()) ReadFileFirstDate(plat::JoinPath(dir, nm), typeLetter, &year, &doy);

    TwoDigits(result + 6, (year < 0 ? 0 : year) % 100);
    ThreeDigits(result + 9, (doy < 0 ? 0 : doy) % 366);
    // A name shorter than four characters leaves the template's fill.
    for (std::size_t i = 0; i < 4 && i < nm.size(); ++i) result[1 + i] = nm[i];

    const std::size_t dot = nm.find('.');
    const std::size_t n = dot == std::string::npos ? nm.size() : dot;
    const bool lower = !nm.empty() && std::islower(static_cast<unsigned char>(nm[0])) != 0;
    if (n == 0) {
        result[5] = 'a';
    } else {
        result[5] = SessionLetter(nm[std::min<std::size_t>(n - 1, 7)], lower);
        if (n > 8) {
            const int counter = NextSessionCounter();
            const char letter = static_cast<char>((lower ? 'a' : 'A') + counter);
            if (result[6] == '0')
                result[6] = letter;
            else
                result[5] = letter;
        }
    }
    CopyOut(result, out, outLen);
}

void GetVimoTemplate(const char* logName, char* out)
{
    if (out == nullptr) return;
    out[0] = '\0';
    if (logName == nullptr || std::strlen(logName) < 12) return;
    const std::string log(logName);
    const int y = static_cast<int>(text::ReadInt(log, 4, 2));
    const int m = static_cast<int>(text::ReadInt(log, 6, 2));
    const int d = static_cast<int>(text::ReadInt(log, 8, 2));
    const int h = static_cast<int>(text::ReadInt(log, 10, 2));
    std::string r = "B" + log.substr(0, 4);
    if (h >= 0 && h <= 25)
        r += static_cast<char>('a' + h);
    else
        r += log.substr(10, 2);
    r += static_cast<char>('0' + (y / 10) % 10);
    r += static_cast<char>('0' + y % 10);
    r += '.';
    int doy = DayOfYear(y, m < 1 || m > 12 ? 1 : m, d);
    if (doy < 0) doy = 0;
    char dd[4] = {0, 0, 0, 0};
    ThreeDigits(dd, doy % 1000);
    r += dd;
    StrCopyN(out, r.c_str(), 14);
}
