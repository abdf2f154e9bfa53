#pragma once

// Path and file-name helpers of the converter.  Paths use '/'; there are no
// drives.  Names are never changed in letter case.  The raw-set name rules
// (RINEX name of a raw name, ION-file name) are in converter/shared/names.h.

#include <string>
#include <string_view>

namespace fmconv {

// True for a path that starts at the root ("/data", "//server/share").
bool IsAbsolutePath(std::string_view path);
// Appends '/' unless the text is empty or already ends with a separator.
void AppendSlash(std::string& path);
std::string WithSlash(std::string path);
// The folder of a path with its trailing '/'; empty for a bare name.
std::string GetDirectoryPart(std::string_view path);
// The name and extension of a path.
std::string GetFileNamePart(std::string_view path);
// The text between the first '(' and the last ')' after it when at least one
// character stands between them, else the whole text; trimmed in both cases.
std::string StripParentheses(std::string_view text);
// Whether a file name fits one pattern of a list's file-type filter: '?' is
// any character, "(D)" a decimal digit, '*' any run (only the first '*' of the
// name part and of the extension part counts).  Letter case is ignored.  A
// pattern holding a double quote matches nothing.
bool MatchFileName(std::string_view name, std::string_view pattern);

} // namespace fmconv
