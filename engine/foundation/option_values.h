#pragma once

// The one rule by which the engines take a value from an option file, be it
// a labelled option, a key in angle brackets or a field of a model table: the
// whole text must be a value of its kind (a whole number is whole, a number
// finite) and lie in its documented range.  A value refused is named with
// its file, its option, the value and the range, and the run is refused: a
// run on a value nobody gave would be a run on a guess.

#include <string>
#include <string_view>

// The documented range of a numeric option, both ends included.
struct OptionRange {
    double min;
    double max;
};

// The whole text, blanks around it aside, a whole number that fits an int:
// "45.5" or "1e10" is none (not 45 or 1).
bool ReadWholeNumber(std::string_view text, int* out);
// The whole text, blanks around it aside, a finite number.
bool ReadFiniteNumber(std::string_view text, double* out);

// False for NaN.
inline bool InOptionRange(double v, OptionRange range) { return v >= range.min && v <= range.max; }

// " from A to B", the ends written as the files write them (no fraction on a
// whole number).
std::string OptionRangeText(OptionRange range);
// A number as the range texts write it.
std::string OptionNumberText(double v);

// "SUBJECT has the value 'V', which is not KIND from A to B" (no range part
// without a range); a long value is named by its start.
std::string UnreadableOptionText(std::string_view subject, std::string_view value, std::string_view kind,
                                 const OptionRange* range);
// "SUBJECT has the value 'V', outside its range from A to B".
std::string OutOfRangeOptionText(std::string_view subject, std::string_view value, OptionRange range);
// "the option file 'PATH': WHAT".
std::string OptionFileText(std::string_view path, std::string_view what);

// Why an option file that is there cannot be read ("the option file 'P' is a
// folder", "... cannot be read"); empty when it can be read or is not there
// at all (a missing file leaves the documented defaults).  Anything but a
// regular file (a folder, a FIFO, a device) is refused before it is opened.
std::string OptionFileAccessProblem(const std::string& path);

// "the option file 'PATH': not a NAME file: WHY": a file of none of its
// options (empty, or some other text) is refused, not taken as the defaults.
std::string NotThatOptionFileText(const std::string& path, std::string_view why = "it holds none of its options");
