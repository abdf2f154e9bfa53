#pragma once

// What neprtk prints: its usage text and one line per final solution, as
// comma-separated values or labelled text.  Numbers read the same under every
// locale.

#include <cstdint>
#include <string>

#include "host_text.h"

struct SolutionRecord;
enum class RunCause : int32_t;

// The first line of the comma-separated output.
extern const char* const kNeprtkCsvHeader;

std::string NeprtkUsage();
std::string NeprtkCsvLine(const SolutionRecord& s);
std::string NeprtkTextLine(const SolutionRecord& s);

// The hosts' shared number and time texts under neprtk's names.
inline constexpr auto& NeprtkFixed = HostFixed;
inline constexpr auto& NeprtkTimeText = HostTimeText;
inline constexpr auto& NeprtkRunCauseText = HostRunCauseText;
