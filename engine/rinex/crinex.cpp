#include "rinex/crinex.h"

#include <cstring>

#include "foundation/text.h"

namespace crinex {

void CompactArc::Start(int arcOrder, double initial)
{
    order = arcOrder;
    count = 0;
    value[0] = initial;
}

void CompactArc::Add(double difference)
{
    if (order < 0) return;
    if (count < order) ++count;
    // The highest stored difference is replaced by the new one, and each lower
    // order absorbs the one above it: value[0] is then the new value.  The
    // values are integers well inside a double's exact range, so the sums are
    // exact in any order.
    value[count] = difference;
    for (int i = count - 1; i >= 0; --i) value[i] += value[i + 1];
}

double FieldNumber(std::string_view field)
{
    // Compressed values are integers; 18 digits always fit an int64, and the
    // conversion to double rounds exactly as a decimal parse would.
    std::size_t i = 0;
    const std::size_t n = field.size();
    bool negative = false;
    if (i < n && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }
    if (i < n && n - i <= 18) {
        int64_t v = 0;
        std::size_t j = i;
        for (; j < n; ++j) {
            const unsigned d = static_cast<unsigned char>(field[j]) - '0';
            if (d > 9) break;
            v = v * 10 + static_cast<int64_t>(d);
        }
        if (j == n) return static_cast<double>(negative ? -v : v);
    }
    double value = 0.0;
    if (!text::ParseDouble(field, &value)) return 0.0;
    return value;
}

std::size_t DecompressField(std::string_view line, std::size_t cursor, CompactArc* arc, bool* empty)
{
    const std::size_t n = line.size();
    if (cursor >= n || line[cursor] == ' ') {
        *empty = true;
        if (arc) arc->Clear();
        return cursor < n ? cursor + 1 : n;
    }
    *empty = false;
    // The usual field, a difference of at most 18 digits, is read in the one
    // pass that finds its end.
    if (arc != nullptr && (cursor + 1 >= n || line[cursor + 1] != '&')) {
        std::size_t i = cursor;
        const bool negative = line[i] == '-';
        if (negative || line[i] == '+') ++i;
        const std::size_t first = i;
        int64_t v = 0;
        while (i < n && i - first < 18) {
            const unsigned d = static_cast<unsigned char>(line[i]) - '0';
            if (d > 9) break;
            v = v * 10 + static_cast<int64_t>(d);
            ++i;
        }
        if (i > first && (i == n || line[i] == ' ')) {
            arc->Add(static_cast<double>(negative ? -v : v));
            return i < n ? i + 1 : n;
        }
    }
    const void* hit = std::memchr(line.data() + cursor, ' ', n - cursor);
    const std::size_t end = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - line.data()) : n;
    const std::string_view field = line.substr(cursor, end - cursor);
    if (arc) {
        if (field.size() >= 2 && field[1] == '&') {
            // "N&value": a new arc of order N.  "N&" alone carries no value
            // and leaves the arc as it was.
            if (field.size() > 2) {
                const unsigned order = static_cast<unsigned char>(field[0]) - '0';
                if (order <= static_cast<unsigned>(kMaxArcOrder)) {
                    arc->Start(static_cast<int>(order), FieldNumber(field.substr(2)));
                } else {
                    arc->Start(-1, 0.0);
                }
            }
        } else {
            arc->Add(FieldNumber(field));
        }
    }
    return end < n ? end + 1 : n;
}

void OverlayText(char* dst, std::size_t n, std::string_view text)
{
    const std::size_t m = text.size() < n ? text.size() : n;
    for (std::size_t i = 0; i < m; ++i) {
        const char c = text[i];
        if (c != ' ') dst[i] = c == '&' ? ' ' : c;
    }
}

CompactDecoder::CompactDecoder()
{
    Reset();
}

void CompactDecoder::Reset()
{
    clockArc_.Clear();
    for (auto& sat : dataArc_) {
        for (auto& arc : sat) arc.Clear();
    }
    std::memset(flagText_, ' ', sizeof flagText_);
    std::memset(epochLine_, ' ', sizeof epochLine_);
    epochLength_ = 0;
}

std::string_view CompactDecoder::ApplyEpochLine(std::string_view line)
{
    if (line.size() > static_cast<std::size_t>(kMaxEpochLine)) line = line.substr(0, kMaxEpochLine);
    const int length = static_cast<int>(line.size());
    const char fullMark = version1_ ? '&' : '>';
    if (!line.empty() && line[0] == fullMark) {
        std::memset(epochLine_, ' ', sizeof epochLine_);
        std::memcpy(epochLine_, line.data(), line.size());
        epochLine_[0] = ' ';
        epochLength_ = length;
    } else {
        if (length > epochLength_) {
            std::memset(epochLine_ + epochLength_, ' ', static_cast<std::size_t>(length - epochLength_));
            epochLength_ = length;
        }
        OverlayText(epochLine_, line.size(), line);
    }
    return EpochLine();
}

void CompactDecoder::ApplyClockLine(std::string_view line)
{
    bool empty = false;
    DecompressField(line, 0, &clockArc_, &empty);
}

void CompactDecoder::BlankFlagsExcept(const bool keep[kArcSatellites])
{
    for (int s = 0; s < kArcSatellites; ++s) {
        if (!keep[s]) std::memset(flagText_[s], ' ', kFlagChars);
    }
}

void CompactDecoder::BlankAllFlags()
{
    std::memset(flagText_, ' ', sizeof flagText_);
}

void CompactDecoder::ApplyDataLine(int sat, int typeCount, std::string_view line)
{
    CompactArc* arcs = dataArc_[sat - 1];
    char* flags = flagText_[sat - 1];
    std::size_t cursor = 0;
    bool empty = false;
    for (int i = 0; i < typeCount; ++i) {
        if (i < kArcTypes) {
            cursor = DecompressField(line, cursor, &arcs[i], &empty);
            // A missing value has no flags in a version-1.0 file.
            if (empty && version1_) flags[2 * i] = flags[2 * i + 1] = ' ';
        } else {
            if (cursor >= line.size()) break;  // the fields left are empty
            cursor = DecompressField(line, cursor, nullptr, &empty);
        }
    }
    if (cursor < line.size()) OverlayText(flags, kFlagChars, line.substr(cursor));
}

} // namespace crinex
