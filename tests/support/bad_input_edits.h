#pragma once

// Small edits that turn the project's good test files into the damaged ones
// of the bad-input tests: each edit is written out here on the text or the
// bytes, apart from the engine's readers.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The text with the first `from` replaced by `to`; empty when `from` is absent.
std::string ReplaceOnce(const std::string& text, const std::string& from, const std::string& to);
// The text with lines (each with its line end) placed before END OF HEADER.
std::string InsertBeforeEndOfHeader(const std::string& text, const std::string& lines);
// The header lines of a text whose label (columns 61-80) starts with label.
std::string HeaderLinesLabelled(const std::string& text, const std::string& label);
// A plain RINEX 2 or 3 observation text with its epochs a and b (from 0) swapped.
std::string SwapRinexEpochs(const std::string& text, int a, int b);
// The year of TIME OF FIRST OBS replaced (I6 field).
std::string SetFirstObsYear(const std::string& text, int year);

// A B-file as its header and its epochs (epoch record with its satellite records).
struct BFileParts {
    std::string header;
    std::vector<std::string> epochs;
    std::string Join() const;
};
bool SplitBFile(const std::string& bytes, BFileParts* out);
// Seconds of week of an epoch as stored.
double BEpochTime(const std::string& epoch);
void SetBHeaderWeek(std::string* header, int32_t week);

} // namespace testsupport
