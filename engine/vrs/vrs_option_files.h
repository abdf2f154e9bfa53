#pragma once

// The VRS engine's option files: vrs.ini and flt.ini (settings written as a
// key in angle brackets followed by its value, any number per line), the
// estimation-switch file (labelled lines), and the dump of all settings.  The
// key tables of vrs_options.h drive the readers and the dump alike.  Unknown
// text is ignored; a value that is no value of its key, or lies outside the
// key's range, is refused by the rule all option files of the engines follow,
// and the run with it.

#include <string>
#include <string_view>

#include "vrs/vrs_options.h"

// Lines are read in parts of at most this many characters; the rest of a
// longer line is read as further lines of their own.
inline constexpr int kVrsOptionLineLimit = 255;

// The value column of the dump (1-based).
inline constexpr int kVrsOptionValueColumn = 61;

// Each scanner looks for the first "<key>" in line and reads the value right
// behind the closing bracket; without the key, or with no value after it,
// dst keeps its value.  A letter is the first non-blank character,
// upper-cased, and must be one of letters; a number is the word up to the
// next blank or '<', whole for the integer fields and finite for doubles,
// inside [min, max].  Empty when the line was taken, else why its value was
// refused, naming the key, the value and the range (dst keeps its value).
std::string ScanCharOption(std::string_view line, std::string_view key, char* dst, std::string_view letters);
std::string ScanIntOption(std::string_view line, std::string_view key, int* dst, int min, int max);
std::string ScanUShortOption(std::string_view line, std::string_view key, unsigned short* dst, unsigned short min,
                             unsigned short max);
std::string ScanByteOption(std::string_view line, std::string_view key, unsigned char* dst, unsigned char min,
                           unsigned char max);
std::string ScanDoubleOption(std::string_view line, std::string_view key, double* dst, double min, double max);

// One line of vrs.ini (flt.ini) applied to the record, comment already cut;
// empty, or why the first value refused was refused.  A rejectSat value is a
// satellite index inside the key's range.
std::string ScanVrsOptionLine(std::string_view line, VrsOptions& options);
std::string ScanFltOptionLine(std::string_view line, FltOptions& options);
// One line of the estimation-switch file.
void ScanSwitchLine(std::string_view line, VrsOptions& options);

// The files applied to a record; false (record untouched) for a null or
// empty path or a file that is not there.  A file that is not a regular
// file or cannot be read, one that names none of the keys (an empty one
// too), or a value refused: false, the record untouched, and *error says
// why, naming the file (and the key, the value and its range).  Reading
// vrs.ini empties the rejected-satellite set first.
bool ReadVrsIniFile(const char* path, VrsOptions& options, std::string* error);
bool ReadFltIniFile(const char* path, FltOptions& options, std::string* error);
bool ReadSwitchFile(const char* path, VrsOptions& options);

// The dump's two sections: "\nVRS.INI: \n\n" (or "\nFLT.INI: \n\n"), one line
// per key in file order with the value in column 61, then "\n\n".  Each reads
// back as its own file; the dump is the two together.
std::string VrsIniDumpText(const VrsOptions& options);
std::string FltIniDumpText(const FltOptions& options);
std::string VrsOptionDumpText(const VrsOptions& vrs, const FltOptions& flt);
