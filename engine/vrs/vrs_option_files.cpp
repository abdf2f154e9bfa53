#include "vrs/vrs_option_files.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "foundation/buffered_file.h"
#include "foundation/number_scan.h"
#include "foundation/option_values.h"
#include "foundation/text.h"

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

// The word right behind the key: up to the next blank or the next key.
// Nothing when the key is absent or no value follows it.
std::optional<std::string_view> ValueWord(std::string_view line, std::string_view key)
{
    std::optional<std::string_view> text = ValueAfterKey(line, key);
    if (!text) return std::nullopt;
    const std::size_t start = SkipSpace(*text, 0);
    std::size_t end = start;
    while (end < text->size() && !IsSpace((*text)[end]) && (*text)[end] != '<') ++end;
    if (end == start) return std::nullopt;
    return text->substr(start, end - start);
}

std::string Subject(std::string_view key) { return "option '<" + std::string(key) + ">'"; }

// "Y or N", "Y, N or P".
std::string LettersText(std::string_view letters)
{
    std::string text;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        if (i > 0) text += i + 1 == letters.size() ? " or " : ", ";
        text += letters[i];
    }
    return text;
}

// A whole number of the key inside [min, max] into *value; empty when it was
// taken or there was none, else why it was refused.
std::string ScanWhole(std::string_view line, std::string_view key, double min, double max, std::optional<int>* value)
{
    const std::optional<std::string_view> word = ValueWord(line, key);
    if (!word) return {};
    const OptionRange range{min, max};
    int v = 0;
    if (!ReadWholeNumber(*word, &v)) return UnreadableOptionText(Subject(key), *word, "a whole number", &range);
    if (!InOptionRange(v, range)) return OutOfRangeOptionText(Subject(key), *word, range);
    *value = v;
    return {};
}

template <class T>
std::string ScanWholeOption(std::string_view line, std::string_view key, T* dst, double min, double max)
{
    std::optional<int> value;
    std::string refused = ScanWhole(line, key, min, max, &value);
    if (value) *dst = static_cast<T>(*value);
    return refused;
}

std::string ScanRejectSat(std::string_view line, std::string_view key, VrsSatSet& set, int min, int max)
{
    std::optional<int> sv;
    std::string refused = ScanWhole(line, key, min, max, &sv);
    if (sv) set.Insert(*sv);
    return refused;
}

// One key of a table scanned from line into its field.
template <class Record>
std::string ScanKey(std::string_view line, const VrsOptionKey<Record>& key, Record& record)
{
    return std::visit(
        [&](auto member) {
            auto& field = record.*member;
            using T = std::remove_reference_t<decltype(field)>;
            if constexpr (std::is_same_v<T, char>) {
                return ScanCharOption(line, key.key, &field, key.letters);
            } else if constexpr (std::is_same_v<T, VrsSatSet>) {
                return ScanRejectSat(line, key.key, field, static_cast<int>(key.min), static_cast<int>(key.max));
            } else if constexpr (std::is_same_v<T, double>) {
                return ScanDoubleOption(line, key.key, &field, key.min, key.max);
            } else {
                return ScanWholeOption(line, key.key, &field, key.min, key.max);
            }
        },
        key.field);
}

// Whether the line names one of the keys.
template <class Record, std::size_t N>
bool NamesKey(std::string_view line, const std::array<VrsOptionKey<Record>, N>& keys)
{
    return std::any_of(keys.begin(), keys.end(),
                       [line](const VrsOptionKey<Record>& key) { return ValueAfterKey(line, key.key).has_value(); });
}

template <class Record, std::size_t N>
std::string ScanLine(std::string_view line, Record& record, const std::array<VrsOptionKey<Record>, N>& keys)
{
    for (const VrsOptionKey<Record>& key : keys) {
        std::string refused = ScanKey(line, key, record);
        if (!refused.empty()) return refused;
    }
    return {};
}

// Calls onLine for every line part of the file (at most kVrsOptionLineLimit
// characters, the comment cut off) until it refuses one; false when the file
// is not there, cannot be read or a line was refused (why in *error).
template <class OnLine>
bool ForEachOptionLine(const char* path, OnLine onLine, std::string* error)
{
    if (path == nullptr || *path == '\0') return false;
    *error = OptionFileAccessProblem(path);
    if (!error->empty()) return false;
    BufferedFile file(path, BufferedFile::kModeRead);
    if (!file.IsOpen()) return false;
    char part[kVrsOptionLineLimit + 1];
    for (;;) {
        file.ReadLine(part, sizeof part, '\n');
        if (file.lastCount == 0 && file.flags != 0) break;
        std::string_view line(part, static_cast<std::size_t>(file.lastCount));
        line = line.substr(0, line.find('#'));
        const std::string refused = onLine(line);
        if (!refused.empty()) {
            *error = OptionFileText(path, refused);
            break;
        }
        if (file.flags != 0) break;
    }
    file.Close();
    return error->empty();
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

std::string ScanCharOption(std::string_view line, std::string_view key, char* dst, std::string_view letters)
{
    const std::optional<std::string_view> text = ValueAfterKey(line, key);
    if (!text) return {};
    const std::size_t at = SkipSpace(*text, 0);
    if (at >= text->size()) return {};
    const std::optional<char> letter = AcceptedLetter((*text)[at], letters);
    if (!letter) {
        std::size_t end = at;
        while (end < text->size() && !IsSpace((*text)[end]) && (*text)[end] != '<') ++end;
        return UnreadableOptionText(Subject(key), text->substr(at, std::max<std::size_t>(end - at, 1)),
                                    LettersText(letters), nullptr);
    }
    *dst = *letter;
    return {};
}

std::string ScanIntOption(std::string_view line, std::string_view key, int* dst, int min, int max)
{
    return ScanWholeOption(line, key, dst, min, max);
}

std::string ScanUShortOption(std::string_view line, std::string_view key, unsigned short* dst, unsigned short min,
                             unsigned short max)
{
    return ScanWholeOption(line, key, dst, min, max);
}

std::string ScanByteOption(std::string_view line, std::string_view key, unsigned char* dst, unsigned char min,
                           unsigned char max)
{
    return ScanWholeOption(line, key, dst, min, max);
}

std::string ScanDoubleOption(std::string_view line, std::string_view key, double* dst, double min, double max)
{
    const std::optional<std::string_view> word = ValueWord(line, key);
    if (!word) return {};
    const OptionRange range{min, max};
    double value = 0.0;
    if (!ReadFiniteNumber(*word, &value)) return UnreadableOptionText(Subject(key), *word, "a number", &range);
    if (!InOptionRange(value, range)) return OutOfRangeOptionText(Subject(key), *word, range);
    *dst = value;
    return {};
}

std::string ScanVrsOptionLine(std::string_view line, VrsOptions& options)
{
    return ScanLine(line, options, kVrsOptionKeys);
}

std::string ScanFltOptionLine(std::string_view line, FltOptions& options)
{
    return ScanLine(line, options, kFltOptionKeys);
}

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

namespace {

// The file's lines scanned into a copy of record, which replaces it when the
// file was read whole and named at least one of the keys: an empty file, or
// one of some other text, would leave every default in force without a word.
template <class Record, std::size_t N>
bool ReadKeyFile(const char* path, Record& record, const std::array<VrsOptionKey<Record>, N>& keys,
                 std::string* error)
{
    Record read = record;
    bool anyKey = false;
    const auto onLine = [&](std::string_view line) {
        anyKey = anyKey || NamesKey(line, keys);
        return ScanLine(line, read, keys);
    };
    if (!ForEachOptionLine(path, onLine, error)) return false;
    if (!anyKey) {
        *error = NotThatOptionFileText(path);
        return false;
    }
    record = read;
    return true;
}

} // namespace

bool ReadVrsIniFile(const char* path, VrsOptions& options, std::string* error)
{
    VrsOptions start = options;
    start.rejectSat = VrsSatSet();
    if (!ReadKeyFile(path, start, kVrsOptionKeys, error)) return false;
    options = start;
    return true;
}

bool ReadFltIniFile(const char* path, FltOptions& options, std::string* error)
{
    return ReadKeyFile(path, options, kFltOptionKeys, error);
}

bool ReadSwitchFile(const char* path, VrsOptions& options)
{
    std::string error;
    return ForEachOptionLine(
        path,
        [&options](std::string_view line) {
            ScanSwitchLine(line, options);
            return std::string();
        },
        &error);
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
