#include "vrs/vrs_option_files.h"

#include <cstdint>
#include <optional>
#include <type_traits>

#include "foundation/buffered_file.h"
#include "foundation/number_scan.h"
#include "foundation/text.h"
#include "vrs/vrs_log.h"

namespace {

// The text right behind the first "<key>" of line; nothing when the key is
// absent.  A longer key that merely starts with key ("<sigmaIonoX>" for
// "sigmaIono") does not count.
std::optional<std::string_view> ValueAfterKey(std::string_view line, std::string_view key)
{
    for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        const std::size_t end = at + key.size();
        if (at > 0 && line[at - 1] == '<' && end < line.size() && line[end] == '>') return line.substr(end + 1);
    }
    return std::nullopt;
}

std::optional<int> ScanIntValue(std::string_view line, std::string_view key)
{
    std::optional<std::string_view> text = ValueAfterKey(line, key);
    int value = 0;
    if (!text || ScanInt(*text, &value) != ScanResult::Read) return std::nullopt;
    return value;
}

// The unsigned scanners keep the bits of the number under mask (the low 16
// for a uint16 field, all 32 for a byte, whose range is checked before the
// cut) as an unsigned value, so a negative number clamps to max.
template <class T>
void ScanUnsignedOption(std::string_view line, std::string_view key, T* dst, T min, T max, std::uint32_t mask)
{
    const std::optional<int> value = ScanIntValue(line, key);
    if (!value) return;
    const std::uint32_t u = static_cast<std::uint32_t>(*value) & mask;
    *dst = u < min ? min : (u > max ? max : static_cast<T>(u));
}

void ScanRejectSat(std::string_view line, std::string_view key, VrsSatSet& set, int min, int max)
{
    const std::optional<int> sv = ScanIntValue(line, key);
    if (!sv) return;
    // Moving a wrong index to the nearest end of the range would reject a
    // satellite nobody named.
    if (*sv < min || *sv > max) {
        VrsLogMessage(VrsFormat("\nrejectSat %d ignored: satellite indexes are %d-%d", *sv, min, max), false);
        return;
    }
    set.Insert(*sv);
}

// One key of a table scanned from line into its field.
template <class Record>
void ScanKey(std::string_view line, const VrsOptionKey<Record>& key, Record& record)
{
    std::visit(
        [&](auto member) {
            auto& field = record.*member;
            using T = std::remove_reference_t<decltype(field)>;
            if constexpr (std::is_same_v<T, char>) {
                ScanCharOption(line, key.key, &field, key.letters);
            } else if constexpr (std::is_same_v<T, VrsSatSet>) {
                ScanRejectSat(line, key.key, field, static_cast<int>(key.min), static_cast<int>(key.max));
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                ScanIntOption(line, key.key, &field, static_cast<int>(key.min), static_cast<int>(key.max));
            } else if constexpr (std::is_same_v<T, std::uint16_t>) {
                ScanUShortOption(line, key.key, &field, static_cast<T>(key.min), static_cast<T>(key.max));
            } else if constexpr (std::is_same_v<T, std::uint8_t>) {
                ScanByteOption(line, key.key, &field, static_cast<T>(key.min), static_cast<T>(key.max));
            } else {
                ScanDoubleOption(line, key.key, &field, key.min, key.max);
            }
        },
        key.field);
}

template <class Record, std::size_t N>
void ScanLine(std::string_view line, Record& record, const std::array<VrsOptionKey<Record>, N>& keys)
{
    for (const VrsOptionKey<Record>& key : keys) ScanKey(line, key, record);
}

// Calls onLine for every line part of the file (at most kVrsOptionLineLimit
// characters, the comment cut off); false when the file does not open.
template <class OnLine>
bool ForEachOptionLine(const char* path, OnLine onLine)
{
    if (path == nullptr || *path == '\0') return false;
    BufferedFile file(path, BufferedFile::kModeRead);
    if (!file.IsOpen()) return false;
    char part[kVrsOptionLineLimit + 1];
    for (;;) {
        file.ReadLine(part, sizeof part, '\n');
        if (file.lastCount == 0 && file.flags != 0) break;
        std::string_view line(part, static_cast<std::size_t>(file.lastCount));
        line = line.substr(0, line.find('#'));
        onLine(line);
        if (file.flags != 0) break;
    }
    file.Close();
    return true;
}

struct SwitchLabel {
    std::string_view label;
    char VrsOptions::*field;
};

constexpr SwitchLabel kSwitchLabels[] = {
    {"Troposphere", &VrsOptions::troposphereEstimation},
    {"4D orbit", &VrsOptions::trueOrbitBiasEstimation},
    {"Selective Availability is ON", &VrsOptions::isSelectiveAvailOn},
    {"Position", &VrsOptions::modelPositionResiduals},
    {"L1-L2 code bias", &VrsOptions::codeBiasEstimation},
};

// "<key>", blanks up to the value column, the value and a line break.
void AppendKeyLine(std::string& out, std::string_view key, const std::string& value)
{
    const std::size_t start = out.size();
    out += '<';
    out += key;
    out += '>';
    const std::size_t width = out.size() - start;
    if (width < kVrsOptionValueColumn - 1) out.append(kVrsOptionValueColumn - 1 - width, ' ');
    out += value;
    out += '\n';
}

template <class Record>
void AppendKey(std::string& out, const VrsOptionKey<Record>& key, const Record& record)
{
    std::visit(
        [&](auto member) {
            const auto& field = record.*member;
            using T = std::remove_cvref_t<decltype(field)>;
            if constexpr (std::is_same_v<T, char>) {
                AppendKeyLine(out, key.key, std::string(1, field));
            } else if constexpr (std::is_same_v<T, VrsSatSet>) {
                for (int sv = 0; sv < kVrsSatCount; ++sv)
                    if (field.Contains(sv)) AppendKeyLine(out, key.key, std::to_string(sv));
            } else if constexpr (std::is_same_v<T, double>) {
                AppendKeyLine(out, key.key, text::General(field));
            } else {
                AppendKeyLine(out, key.key, std::to_string(static_cast<int>(field)));
            }
        },
        key.field);
}

template <class Record, std::size_t N>
std::string DumpSection(const char* title, const Record& record, const std::array<VrsOptionKey<Record>, N>& keys)
{
    std::string out = title;
    for (const VrsOptionKey<Record>& key : keys) AppendKey(out, key, record);
    out += "\n\n";
    return out;
}

}  // namespace

void ScanCharOption(std::string_view line, std::string_view key, char* dst, std::string_view letters)
{
    const std::optional<std::string_view> text = ValueAfterKey(line, key);
    if (!text) return;
    const std::size_t at = SkipSpace(*text, 0);
    if (at >= text->size()) return;
    if (const std::optional<char> letter = AcceptedLetter((*text)[at], letters)) *dst = *letter;
}

void ScanIntOption(std::string_view line, std::string_view key, int* dst, int min, int max)
{
    const std::optional<int> value = ScanIntValue(line, key);
    if (value) *dst = *value < min ? min : (*value > max ? max : *value);
}

void ScanUShortOption(std::string_view line, std::string_view key, unsigned short* dst, unsigned short min,
                      unsigned short max)
{
    ScanUnsignedOption(line, key, dst, min, max, 0xFFFFu);
}

void ScanByteOption(std::string_view line, std::string_view key, unsigned char* dst, unsigned char min,
                    unsigned char max)
{
    ScanUnsignedOption(line, key, dst, min, max, 0xFFFFFFFFu);
}

void ScanDoubleOption(std::string_view line, std::string_view key, double* dst, double min, double max)
{
    std::optional<std::string_view> text = ValueAfterKey(line, key);
    double value = 0.0;
    if (text && ScanDouble(*text, &value) == ScanResult::Read) *dst = ClampToRange(value, min, max);
}

void ScanVrsOptionLine(std::string_view line, VrsOptions& options) { ScanLine(line, options, kVrsOptionKeys); }

void ScanFltOptionLine(std::string_view line, FltOptions& options) { ScanLine(line, options, kFltOptionKeys); }

void ScanSwitchLine(std::string_view line, VrsOptions& options)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::size_t at = SkipSpace(line, colon + 1);
    if (at >= line.size()) return;
    const std::optional<char> letter = AcceptedLetter(line[at], "YN");
    if (!letter) return;
    for (const SwitchLabel& s : kSwitchLabels)
        if (line.find(s.label) != std::string_view::npos) options.*s.field = *letter;
}

bool ReadVrsIniFile(const char* path, VrsOptions& options)
{
    VrsOptions read = options;
    read.rejectSat = VrsSatSet();
    if (!ForEachOptionLine(path, [&read](std::string_view line) { ScanVrsOptionLine(line, read); })) return false;
    options = read;
    return true;
}

bool ReadFltIniFile(const char* path, FltOptions& options)
{
    return ForEachOptionLine(path, [&options](std::string_view line) { ScanFltOptionLine(line, options); });
}

bool ReadSwitchFile(const char* path, VrsOptions& options)
{
    return ForEachOptionLine(path, [&options](std::string_view line) { ScanSwitchLine(line, options); });
}

std::string VrsIniDumpText(const VrsOptions& options)
{
    return DumpSection("\nVRS.INI: \n\n", options, kVrsOptionKeys);
}

std::string FltIniDumpText(const FltOptions& options)
{
    return DumpSection("\nFLT.INI: \n\n", options, kFltOptionKeys);
}

std::string VrsOptionDumpText(const VrsOptions& vrs, const FltOptions& flt)
{
    return VrsIniDumpText(vrs) + FltIniDumpText(flt);
}
