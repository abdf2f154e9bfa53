#include "naming/name_templates.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "nep/nep.h"
#include "platform/platform.h"
#include "rinex/rinex_met_reader.h"
#include "rinex/rinex_nav_reader.h"
#include "rinex/rinex_obs_reader.h"
#include "rinex/rinex_sbas_reader.h"
#include "rinex/rinex_text_reader.h"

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

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// TIME OF FIRST OBS, or the first epoch line when the header has none.
bool ObsFileFirstDate(const std::string& path, int* year, int* dayOfYear)
{
    if (GetObsFileDate(path.c_str(), dayOfYear, year)) return true;
    RinexCompactReader reader(path.c_str());
    if (reader.GetStatus() != 0 || reader.ReadHeader(-1) != 0) return false;
    auto epoch = std::make_unique<RinexEpochRecord>();
    if (reader.ReadEpoch(epoch.get()) != 0 || !epoch->hasTime || epoch->month < 1 || epoch->month > 12 ||
        epoch->day < 1 || epoch->day > 31)
        return false;
    *year = rnxtext::FullYear(epoch->year);
    *dayOfYear = DayOfYear(*year, epoch->month, epoch->day);
    return true;
}

// The first four characters of an observation file's marker name when they
// can stand in a file name; "" otherwise.
std::string MarkerSite(const std::string& path)
{
    RinexCompactReader reader(path.c_str());
    if (reader.GetStatus() != 0 || reader.ReadHeader(-1) != 0) return {};
    auto header = std::make_unique<RinexObsHeaderRecord>();
    if (reader.GetFileHeader(header.get()) != 0 || !(header->flags & RinexObsHeaderRecord::kMarkerName)) return {};
    const std::string_view marker = text::Trim(header->markerName);
    if (marker.size() < 4) return {};
    for (std::size_t i = 0; i < 4; ++i)
        if (!IsAlnum(marker[i])) return {};
    return std::string(marker.substr(0, 4));
}

// A name that is not a short name gives its first four characters as the
// site when its base has that many; otherwise an observation file's marker
// names the site, so that "1.obs" and "2.obs" of two stations stay apart.
std::string SiteOf(const std::string& name, const std::string& path, char typeLetter)
{
    const std::size_t base = std::min(name.find('.'), name.size());
    const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(typeLetter)));
    if (base < 4 && !path.empty() && (t == 'O' || t == '?')) {
        const std::string marker = MarkerSite(path);
        if (!marker.empty()) return marker;
    }
    return name.substr(0, 4);
}

bool AllDigits(const std::string& s, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// SSSSMRCCC_K_YYYYDDDHHMM_PPU_FFU_xO.rnx or .crx, letter case aside.
bool IsRinexLongObservationName(const std::string& n)
{
    if (n.size() != 38) return false;
    for (std::size_t i = 0; i < 9; ++i)
        if (!IsAlnum(n[i])) return false;
    for (std::size_t i : {9, 11, 23, 27, 31})
        if (n[i] != '_') return false;
    const auto upper = [&](std::size_t i) { return static_cast<char>(std::toupper(static_cast<unsigned char>(n[i]))); };
    if (!std::isalpha(static_cast<unsigned char>(n[10])) || !AllDigits(n, 12, 11)) return false;
    if (!AllDigits(n, 24, 2) || !std::isalpha(static_cast<unsigned char>(n[26]))) return false;
    if (!AllDigits(n, 28, 2) || !std::isalpha(static_cast<unsigned char>(n[30]))) return false;
    if (std::strchr("MGRECJIS", upper(32)) == nullptr || upper(33) != 'O' || n[34] != '.') return false;
    const std::string ext = {upper(35), upper(36), upper(37)};
    return ext == "RNX" || ext == "CRX";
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
    case 'O': ok = ObsFileFirstDate(path, &y, &doy); break;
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

    // A bare name lies in the working folder.
    const std::string path = nm.empty() ? "" : dir.empty() ? nm : plat::JoinPath(dir, nm);
    if (!path.empty()) ReadFileFirstDate(path, typeLetter, &year, &doy);

    TwoDigits(result + 6, (year < 0 ? 0 : year) % 100);
    ThreeDigits(result + 9, (doy < 0 ? 0 : doy) % 366);
    // A site shorter than four characters leaves the template's fill.
    const std::string site = SiteOf(nm, path, typeLetter);
    std::memcpy(result + 1, site.data(), site.size());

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

namespace {

// The navigation name of a long observation name for one source and type
// letter (M, G, R, ...), in the name's own letter case.
std::string LongNavigationName(const std::string& o, char source, char type, const char* ext)
{
    return o.substr(0, 10) + source + o.substr(11, 16) + "_" + text::InCaseOf(o[32], type) +
           text::InCaseOf(o[33], 'N') + ext;
}

// The receiver's own source first; a stream or unknown source names the
// same station's data as well.
std::string LongNameSources(const std::string& o)
{
    std::string sources = {o[10]};
    for (char k : {'R', 'S', 'U'})
        if (sources.find(text::InCaseOf(o[10], k)) == std::string::npos) sources += text::InCaseOf(o[10], k);
    return sources;
}

} // namespace

std::vector<std::string> RinexLongNavigationNames(const std::string& observationName)
{
    const std::string& o = observationName;
    if (!IsRinexLongObservationName(o)) return {};
    // Mixed first; then the systems the records hold; the others are read past.
    std::vector<std::string> names;
    for (char type : {'M', 'G', 'R', 'S', 'E', 'C', 'J'})
        for (char source : LongNameSources(o))
            for (const char* ext : {".rnx", ".crx"}) names.push_back(LongNavigationName(o, source, type, ext));
    return names;
}

std::array<std::string, 3> FindRinexLongNavigationFiles(const std::string& observationPath)
{
    std::array<std::string, 3> found;
    const std::string o = plat::FileNameOf(observationPath);
    if (!IsRinexLongObservationName(o)) return found;
    const std::string folder = plat::FolderOf(observationPath);
    plat::NoCaseFolder onDisk(folder);
    const auto find = [&](char type) -> std::string {
        for (char source : LongNameSources(o))
            for (const char* ext : {".rnx", ".crx"}) {
                const std::string name = onDisk.Find(LongNavigationName(o, source, type, ext));
                if (!name.empty()) return folder.empty() ? name : plat::JoinPath(folder, name);
            }
        return {};
    };
    // The mixed file holds every system; the files of single systems are
    // read together, each in the slot of its system.  Galileo, BeiDou and
    // QZSS files hold nothing the records keep.
    found[0] = find('M');
    if (!found[0].empty()) return found;
    found[0] = find('G');
    found[1] = find('R');
    found[2] = find('S');
    return found;
}

int FindRinexNavigationFiles(const char* observationPath, char* out[3], int outLen)
{
    const std::array<std::string, 3> found =
        FindRinexLongNavigationFiles(observationPath != nullptr ? observationPath : "");
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        if (out != nullptr && out[k] != nullptr && outLen > 0) StrCopyN(out[k], found[k].c_str(), outLen);
        if (!found[k].empty()) ++count;
    }
    return count;
}
