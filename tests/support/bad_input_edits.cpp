/*
 * Cuts up and patches RINEX text and a binary observation format held in strings, so that a test
 * can build a damaged or reordered input from a good one. The text edits find their place by
 * header label or epoch line and return an empty string when it is missing. The binary helpers
 * split a file into a header and epoch blocks, which can be read, changed or reordered before Join
 * puts them back together.
 */
#include "support/bad_input_edits.h"

#include <cstring>
#include <utility>

#include "support/test_support.h"

namespace testsupport {

namespace {

constexpr std::size_t kBHeaderSize = 90;
constexpr std::size_t kBEpochSize = 67;

// Header labels start at column 60, so a shorter line has an empty label.
std::string Label(const std::string& line) { return line.size() > 60 ? line.substr(60) : std::string(); }

bool IsDigitOrBlank(char c) { return c == ' ' || (c >= '0' && c <= '9'); }

// An epoch line of a RINEX 2 file: " yy mm dd hh mm ss.sssssss  f nn".
bool IsVersion2EpochLine(const std::string& l)
{
    if (l.size() < 32) return false;
    for (std::size_t at : {1u, 4u, 7u, 10u, 13u, 16u}) {
        // The tens place may be blank but the units must be a digit, so " 5" passes and "5 " does
        // not.
        if (!IsDigitOrBlank(l[at]) || l[at + 1] < '0' || l[at + 1] > '9') return false;
    }
    return l[0] == ' ' && l[18] == '.' && l[28] >= '0' && l[28] <= '6';
}

} // namespace

std::string ReplaceOnce(const std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at == std::string::npos) return {};
    return text.substr(0, at) + to + text.substr(at + from.size());
}

std::string InsertBeforeEndOfHeader(const std::string& text, const std::string& lines)
{
    const auto end = text.find("END OF HEADER");
    if (end == std::string::npos) return {};
    // If the label is on the first line, rfind gives npos and adding 1 wraps to 0, the start of
    // the text.
    const auto lineStart = text.rfind('\n', end) + 1;
    return text.substr(0, lineStart) + lines + text.substr(lineStart);
}

std::string HeaderLinesLabelled(const std::string& text, const std::string& label)
{
    std::string out;
    for (const std::string& l : SplitLines(text)) {
        if (Label(l).rfind("END OF HEADER", 0) == 0) break;
        if (Label(l).rfind(label, 0) == 0) out += l + "\n";
    }
    return out;
}

std::string SwapRinexEpochs(const std::string& text, int a, int b)
{
    const std::vector<std::string> lines = SplitLines(text);
    std::string head;
    std::vector<std::string> epochs;
    bool inHeader = true;
    bool version3 = false;
    for (const std::string& l : lines) {
        if (inHeader) {
            head += l + "\n";
            if (Label(l).rfind("RINEX VERSION", 0) == 0) version3 = l.size() > 5 && l[5] == '3';
            if (Label(l).rfind("END OF HEADER", 0) == 0) inHeader = false;
            continue;
        }
        const bool start = version3 ? (!l.empty() && l[0] == '>') : IsVersion2EpochLine(l);
        // Lines before the first recognised epoch open a block of their own, so back() is valid
        // and no line is lost.
        if (start || epochs.empty()) epochs.emplace_back();
        epochs.back() += l + "\n";
    }
    if (a >= static_cast<int>(epochs.size()) || b >= static_cast<int>(epochs.size())) return {};
    std::swap(epochs[a], epochs[b]);
    for (const std::string& e : epochs) head += e;
    return head;
}

std::string SetFirstObsYear(const std::string& text, int year)
{
    const auto label = text.find("TIME OF FIRST OBS");
    if (label == std::string::npos) return {};
    const auto lineStart = text.rfind('\n', label) + 1;
    std::string field = std::to_string(year);
    // Padding to the full six columns, as in "  2024", keeps the rest of the line in place.
    field.insert(0, 6 - field.size(), ' ');
    std::string out = text;
    out.replace(lineStart, 6, field);
    return out;
}

std::string BFileParts::Join() const
{
    std::string out = header;
    for (const std::string& e : epochs) out += e;
    return out;
}

bool SplitBFile(const std::string& bytes, BFileParts* out)
{
    if (bytes.size() < kBHeaderSize) return false;
    out->header = bytes.substr(0, kBHeaderSize);
    out->epochs.clear();
    // Byte 47 sets the size of a satellite record: a value of 2 gives 4 + 62 = 66 bytes, so an
    // epoch of 3 satellites takes 67 + 198 = 265.
    const std::size_t satSize = 4 + 31 * static_cast<unsigned char>(bytes[47]);
    std::size_t at = kBHeaderSize;
    while (at + kBEpochSize <= bytes.size()) {
        const auto count = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 66]));
        const std::size_t size = kBEpochSize + count * satSize;
        if (count > 127 || at + size > bytes.size()) return false;
        out->epochs.push_back(bytes.substr(at, size));
        at += size;
    }
    // Leftover bytes too short for an epoch fail the split; a header alone passes with no epochs.
    return at == bytes.size();
}

double BEpochTime(const std::string& epoch)
{
    double t = 0.0;
    std::memcpy(&t, epoch.data() + 4, sizeof t);   // little-endian hosts only, as the tests run
    return t;
}

void SetBHeaderWeek(std::string* header, int32_t week)
{
    // Unsigned shifts store the low byte first, so 2200 (0x898) becomes 98 08 00 00.
    const auto w = static_cast<uint32_t>(week);
    for (int i = 0; i < 4; ++i) (*header)[43 + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
}

} // namespace testsupport
