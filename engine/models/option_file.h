#pragma once

// Option files of the RTK engine: lines of a label, a colon and a value.  An
// option set derives from OptionFile, holds its value fields after it and
// binds them in its constructor; reading a file sets the fields it names.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/number_scan.h"
#include "foundation/option_values.h"
#include "foundation/sat_number.h"

// Parses a value text into its bound target and prints the target back.
class OptionValue {
public:
    virtual ~OptionValue() = default;
    // True when the text set the target (the handlers that always succeed say so too).
    virtual bool Parse(std::string_view text) = 0;
    virtual std::string Format() const = 0;
    // What a value must be, for a message: "a whole number", "Y or N".
    virtual const char* Kind() const { return "a value"; }
    // The target as a number, for a range check; false for other targets.
    virtual bool Number(double*) const { return false; }
    // Puts back a number Number gave, when a value read lies outside its range.
    virtual void SetNumber(double) {}
};

// The whole text a whole number: "45.5" or "1e10" is refused, not read as 45 or 1.
class IntValue final : public OptionValue {
public:
    explicit IntValue(int* target) : target_(target) {}
    bool Parse(std::string_view text) override;
    std::string Format() const override;
    const char* Kind() const override { return "a whole number"; }
    bool Number(double* out) const override
    {
        *out = *target_;
        return true;
    }
    void SetNumber(double v) override { *target_ = static_cast<int>(v); }
private:
    int* target_;
};

// 'Y' or 'N': the first y or n of the text, in either case, decides; a text
// with neither is refused.
class YesNoValue final : public OptionValue {
public:
    explicit YesNoValue(char* target) : target_(target) {}
    bool Parse(std::string_view text) override;
    std::string Format() const override;
    const char* Kind() const override { return "Y or N"; }
private:
    char* target_;
};

// Every run of digits is a number k; k in 1..128 adds bit k-1, bits are never cleared.
class SvListValue final : public OptionValue {
public:
    explicit SvListValue(SvBits* target) : target_(target) {}
    bool Parse(std::string_view text) override;
    std::string Format() const override;
private:
    SvBits* target_;
};

// The whole text a finite number.
class DoubleValue final : public OptionValue {
public:
    explicit DoubleValue(double* target) : target_(target) {}
    bool Parse(std::string_view text) override;
    std::string Format() const override; // like "%g"
    const char* Kind() const override { return "a number"; }
    bool Number(double* out) const override
    {
        *out = *target_;
        return true;
    }
    void SetNumber(double v) override { *target_ = v; }
private:
    double* target_;
};

// The first whitespace-delimited word, whole.
class StringValue final : public OptionValue {
public:
    explicit StringValue(std::string* target) : target_(target) {}
    bool Parse(std::string_view text) override;
    std::string Format() const override;
private:
    std::string* target_;
};

struct OptionEntry {
    std::string label;                      // "< label >" for options, the printed text for comments
    std::string key;                        // empty for a comment
    std::unique_ptr<OptionValue> handler;   // null for a comment
    std::uint32_t hash = 0;                 // 0 for a comment
    bool ranged = false;                    // range holds
    OptionRange range{0.0, 0.0};
};

// Up to max whitespace-separated numbers from the start of a file
// (baseline.in), read like the C scanner's "%lf %lf ...": the count stops at
// the first text that is no finite number.  -1 when the file cannot be opened
// or is not a regular file.
int ReadNumberFile(const std::string& path, double* out, int max);

// The base position file (base.coo): three numbers X Y Z (metres) and
// nothing else, read by the option files' rules.  Empty with *read false
// when the file is not there; empty with *read true and out filled when it
// holds the three; else why it cannot be used (a folder, a FIFO, an
// unreadable file, anything but three finite numbers).
std::string ReadBasePositionFile(const std::string& path, double out[3], bool* read);

class OptionFile {
public:
    OptionFile(int capacity, std::string path);
    OptionFile(const OptionFile&) = delete;
    OptionFile& operator=(const OptionFile&) = delete;

    // Each adder stores the default into the target first (Add leaves that to
    // the caller).  An entry beyond the capacity is refused (false).
    bool AddInt(const char* label, int* target, int value);
    bool AddYesNo(const char* label, char* target, char value);
    bool AddDouble(const char* label, double* target, double value);
    bool AddString(const char* label, std::string* target, const char* value);
    bool AddSvList(const char* label, SvBits* target);
    bool Add(const char* label, std::unique_ptr<OptionValue> handler);
    // format holds one %s: "\n\n%s\n" for headings, "#\t%s" for explanations.
    bool AddComment(const char* text, const char* format);

    // Gives the option of this label (as added) its documented range; false
    // when no option has the label.
    bool SetRange(const char* label, OptionRange range);

    // Empty when every ranged option's value lies in its range, else the
    // first that does not, named with its value and range.
    std::string RangeProblem() const;

    // Reads the set's file; a missing file leaves the values (with a message
    // on the error stream).  False with the reason in *error when the file is
    // there and cannot be read (a folder, a FIFO, a device, no permission),
    // names none of the set's options (an empty file too), or a value cannot
    // be read or lies outside its range: a run on anything else would be a
    // run on settings nobody gave.
    bool Read(std::string* error);
    // One line of a file: comments, lines without a colon, unknown keys and
    // empty values change nothing.  Empty when the line was taken, else why
    // its value was refused (the option then keeps its value).  *known is
    // set when the line names one of the set's options.
    std::string ReadLine(std::string_view line, bool* known = nullptr);
    // Sets the option whose key equals key (already normalised); false when no
    // option has that key or its handler refused the value.
    bool ParseValue(std::string_view key, std::string_view value);

    // "\n# FILE <path>\n" and one "<label>\t:\t<value>\n" line per option.
    std::string Listing() const;

    const std::string& Path() const { return path_; }
    void SetPath(std::string path) { path_ = std::move(path); }
    int Capacity() const { return capacity_; }
    int Count() const { return static_cast<int>(entries_.size()); }
    const std::vector<OptionEntry>& Entries() const { return entries_; }

    // Alphanumeric characters of the text, lower-cased (ASCII, locale-free).
    static std::string NormalizeKey(std::string_view text);
    // The text without leading and trailing white space.
    static std::string_view TrimValue(std::string_view text);
    // The k-th letter of the key is ORed into byte (k + 1) mod 4 of the word.
    static std::uint32_t KeyHash(std::string_view key);

private:
    int capacity_;
    std::string path_;
    std::vector<OptionEntry> entries_;
};
