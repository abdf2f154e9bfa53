#pragma once

// Appending a batch's lines to the program's log.

#include <string>
#include <vector>

namespace fmconv {

// Appends each line with CR LF to the file at path, creating it when it does
// not exist; lines that start with a blank are left out, an empty line is
// written as CR LF alone.  Every append of the process goes through one lock,
// and the file is locked against other writers while it is written.  0 on
// success, else kStrErrorWriteOnDisk (the file cannot be opened or locked, or
// a write fails).
int AppendLog(const std::string& path, const std::vector<std::string>& lines);

} // namespace fmconv
