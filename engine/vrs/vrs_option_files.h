#pragma once

// The VRS engine's option files: vrs.ini and flt.ini (settings written as a
// key in angle brackets followed by its value, any number per line), the
// estimation-switch file (labelled lines), and the dump of all settings.  The
// key tables of vrs_options.h drive the readers and the dump alike.  Option
// files never report errors: unknown text is ignored, numbers are clamped to
// the key's range, letters outside the key's set leave the field as it was.

#include <string>
#include <string_view>

#include "vrs/vrs_options.h"

// Lines are read in parts of at most this many characters; the rest of a
// longer line is read as further lines of their own.
inline constexpr int kVrsOptionLineLimit = 255;

// The value column of the dump (1-based).
inline constexpr int kVrsOptionValueColumn = 61;

// Each scanner looks for the first "<key>" in line and reads the value right
// behind the closing bracket; without the key or a readable value dst keeps
// its value.  A letter is the first non-blank character, upper-cased and
// taken only when it is one of letters.  Numbers are clamped to [min, max];
// the unsigned scanners take a negative number as the large unsigned value
// it wraps to, so it clamps to max.  A number too large for an int is no
// value at all.
void ScanCharOption(std::string_view line, std::string_view key, char* dst, std::string_view letters);
void ScanIntOption(std::string_view line, std::string_view key, int* dst, int min, int max);
void ScanUShortOption(std::string_view line, std::string_view key, unsigned short* dst, unsigned short min,
                      unsigned short max);
void ScanByteOption(std::string_view line, std::string_view key, unsigned char* dst, unsigned char min,
                    unsigned char max);
void ScanDoubleOption(std::string_view line, std::string_view key, double* dst, double min, double max);

// One line of vrs.ini (flt.ini) applied to the record, comment already cut.
// A rejectSat value outside the key's range rejects nothing and is logged.
void ScanVrsOptionLine(std::string_view line, VrsOptions& options);
void ScanFltOptionLine(std::string_view line, FltOptions& options);
// One line of the estimation-switch file.
void ScanSwitchLine(std::string_view line, VrsOptions& options);

// The files applied to a record; false (record untouched) for a null or
// empty path or a file that does not open.  Reading vrs.ini empties the
// rejected-satellite set first.
bool ReadVrsIniFile(const char* path, VrsOptions& options);
bool ReadFltIniFile(const char* path, FltOptions& options);
bool ReadSwitchFile(const char* path, VrsOptions& options);

// The dump's two sections: "\nVRS.INI: \n\n" (or "\nFLT.INI: \n\n"), one line
// per key in file order with the value in column 61, then "\n\n".  Each reads
// back as its own file; the dump is the two together.
std::string VrsIniDumpText(const VrsOptions& options);
std::string FltIniDumpText(const FltOptions& options);
std::string VrsOptionDumpText(const VrsOptions& vrs, const FltOptions& flt);
