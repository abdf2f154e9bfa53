/*
 * Binds the fields of an option set to labels and fills them from a text file. The typed adders
 * store a default and append an entry whose handler points at the field; Read then feeds each line
 * to ReadLine, which finds the entry by its normalised key and lets the handler parse the value
 * straight into the field. Handlers keep raw pointers, so the bound fields must outlive the set's
 * use, and options have to be added before SetRange or Read can find them. The two functions at
 * the end read plain number files without any entries.
 */
#include "models/option_file.h"

#include "foundation/diagnostics.h"
#include "foundation/number_scan.h"
#include "foundation/text.h"
#include "platform/platform.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text goes in as it is, so a percent sign in a label is not taken as a format. "< %s >" with
// "Mode" gives "< Mode >"; a format without %s comes back alone and the text is dropped.
std::string Printed(const char* format, const char* text)
{
    // Only the one %s the sets use; everything else of the format is literal.
    std::string out;
    std::string_view f(format);
    std::size_t at = f.find("%s");
    if (at == std::string_view::npos) return std::string(f);
    out.append(f.substr(0, at));
    out.append(text);
    out.append(f.substr(at + 2));
    return out;
}

} // namespace

bool IntValue::Parse(std::string_view text)
{
    return ReadWholeNumber(text, target_);
}

std::string IntValue::Format() const
{
    return std::to_string(*target_);
}

bool YesNoValue::Parse(std::string_view text)
{
    // Letters count anywhere in the text, not as whole words: "yes" gives Y, "maybe" gives Y at
    // its third letter and "only" gives N at its second.
    for (char c : text) {
        if (c == 'y' || c == 'Y') {
            *target_ = 'Y';
            return true;
        }
        if (c == 'n' || c == 'N') {
            *target_ = 'N';
            return true;
        }
    }
    return false;
}

std::string YesNoValue::Format() const
{
    return (*target_ == 'Y' || *target_ == 'y') ? "Y" : "N";
}

bool SvListValue::Parse(std::string_view text)
{
    std::size_t i = 0;
    // Anything that is not a digit only separates numbers, so "3, 12-14" adds 3, 12 and 14 but not
    // 13.
    while (i < text.size()) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        // Numbers beyond the set have no bit; stop counting before they overflow.
        unsigned k = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            // The last digit is added to at most 1000, so k never passes 10009. The rest of a
            // longer run is consumed without changing k: "1290000" stops at 1290 and sets no bit.
            if (k <= 1000) k = k * 10 + static_cast<unsigned>(text[i] - '0');
        }
        if (k >= 1 && k <= 128) target_->set(k - 1);
    }
    return true;
}

std::string SvListValue::Format() const
{
    std::string out;
    for (unsigned k = 1; k <= 128; ++k) {
        if (target_->test(k - 1)) {
            out += std::to_string(k);
            out += ' ';
        }
    }
    return out;
}

bool DoubleValue::Parse(std::string_view text)
{
    return ReadFiniteNumber(text, target_);
}

std::string DoubleValue::Format() const
{
    char buf[64];
    // Six significant digits, whatever the program's locale: 0.123456789 prints as 0.123457, so
    // the printed value may differ from the one held.
    auto res = std::to_chars(buf, buf + sizeof buf, *target_, std::chars_format::general, 6);
    if (res.ec != std::errc()) return "0";
    return std::string(buf, res.ptr);
}

bool StringValue::Parse(std::string_view text)
{
    std::size_t start = SkipSpace(text, 0);
    std::size_t end = start;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    // Only a blank text is refused. A value with inner spaces is cut at the first one, so "my
    // file.txt" stores "my".
    if (end == start) return false;
    target_->assign(text.substr(start, end - start));
    return true;
}

std::string StringValue::Format() const
{
    return *target_;
}

OptionFile::OptionFile(int capacity, std::string path)
    : capacity_(capacity), path_(std::move(path))
{
    // A negative capacity must not reach the cast, where it would become a huge size and make
    // reserve throw. Add then refuses each entry, as Count() is already above it.
    entries_.reserve(static_cast<std::size_t>(capacity > 0 ? capacity : 0));
}

bool OptionFile::AddInt(const char* label, int* target, int value)
{
    *target = value;
    return Add(label, std::make_unique<IntValue>(target));
}

bool OptionFile::AddYesNo(const char* label, char* target, char value)
{
    *target = value;
    return Add(label, std::make_unique<YesNoValue>(target));
}

bool OptionFile::AddDouble(const char* label, double* target, double value)
{
    *target = value;
    return Add(label, std::make_unique<DoubleValue>(target));
}

bool OptionFile::AddString(const char* label, std::string* target, const char* value)
{
    *target = value;
    return Add(label, std::make_unique<StringValue>(target));
}

bool OptionFile::AddSvList(const char* label, SvBits* target)
{
    target->reset();
    return Add(label, std::make_unique<SvListValue>(target));
}

bool OptionFile::Add(const char* label, std::unique_ptr<OptionValue> handler)
{
    // Options and comments share the capacity. When an option is refused here, its typed adder has
    // already stored the default, but no line of a file can reach the field.
    if (Count() >= capacity_) return false;
    OptionEntry entry;
    entry.label = Printed("< %s >", label);
    // Labels that differ only in case, blanks or punctuation get the same key, and the lookups
    // take the entry added first.
    entry.key = NormalizeKey(entry.label);
    entry.hash = KeyHash(entry.key);
    entry.handler = std::move(handler);
    entries_.push_back(std::move(entry));
    return true;
}

bool OptionFile::AddComment(const char* text, const char* format)
{
    if (Count() >= capacity_) return false;
    OptionEntry entry;
    entry.label = Printed(format, text);
    // The handler stays null and the key empty. The lookups test the handler first, so a line such
    // as ":5", whose key is empty too, never lands on a comment.
    entries_.push_back(std::move(entry));
    return true;
}

bool OptionFile::SetRange(const char* label, OptionRange range)
{
    const std::string key = NormalizeKey(Printed("< %s >", label));
    for (OptionEntry& e : entries_) {
        if (e.handler && e.key == key) {
            e.ranged = true;
            e.range = range;
            return true;
        }
    }
    return false;
}

bool OptionFile::Read(std::string* error)
{
    std::error_code ec;
    // A folder, a FIFO or a device is refused before it is opened.
    if (plat::KindOf(path_) != plat::PathKind::kNone) {
        *error = OptionFileAccessProblem(path_);
        if (!error->empty()) return false;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        Diagnostic("\ncan't open file " + path_ + " for reading, so exit...\n", DiagStream::Err);
        // A file that is not there leaves the documented defaults; one that is
        // there and cannot be read would leave settings nobody chose.
        *error = OptionFileAccessProblem(path_);
        if (error->empty() && std::filesystem::exists(path_, ec))
            *error = "the option file '" + path_ + "' cannot be read";
        return error->empty();
    }
    std::string line;
    bool anyOption = false;
    // Lines take effect as they are read: when a later line is refused, options set by earlier
    // lines keep their new values.
    while (std::getline(in, line)) {
        bool known = false;
        std::string refused = ReadLine(line, &known);
        if (!refused.empty()) {
            *error = OptionFileText(path_, refused);
            return false;
        }
        anyOption = anyOption || known;
    }
    // The loop ends alike at the end of the file and on a read failure. Without this test a
    // half-read file would pass as a whole one.
    if (in.bad()) {
        *error = "the option file '" + path_ + "' could not be read to its end";
        return false;
    }
    // An empty file, or one of some other text, would leave every default
    // in force without a word.
    if (!anyOption) *error = NotThatOptionFileText(path_);
    return anyOption;
}

std::string OptionFile::RangeProblem() const
{
    // Looks at the fields as they stand now, so it also catches defaults and values assigned by
    // code, which the check in ReadLine does not see.
    for (const OptionEntry& e : entries_) {
        double number = 0.0;
        if (!e.ranged || !e.handler || !e.handler->Number(&number)) continue;
        if (InOptionRange(number, e.range)) continue;
        return "option '" + e.label + "' is " + e.handler->Format() + ", outside its range" +
               OptionRangeText(e.range);
    }
    return {};
}

std::string OptionFile::ReadLine(std::string_view line, bool* known)
{
    if (line.empty() || line.front() == '#') return {};
    // The first colon splits the line, so a value may hold colons itself: "Folder : C:/data" gives
    // "C:/data".
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string key = NormalizeKey(line.substr(0, colon));
    OptionEntry* entry = nullptr;
    for (OptionEntry& e : entries_) {
        if (e.handler && e.key == key) {
            entry = &e;
            break;
        }
    }
    if (entry == nullptr) return {};
    if (known != nullptr) *known = true;
    std::string_view value = TrimValue(line.substr(colon + 1));
    // *known is already set here, so a file that names options but gives them no values still
    // counts as an option file in Read.
    if (value.empty()) return {};
    const std::string named = "option '" + entry->label + "'";
    // A value refused keeps the option's value.
    double before = 0.0;
    // The handler writes the field before the range can be checked, so the old number is taken
    // first. With a range of 0 to 10 and a field of 5, "12" is stored, fails the check below and
    // is replaced by 5 again.
    const bool numeric = entry->handler->Number(&before);
    if (!entry->handler->Parse(value))
        return UnreadableOptionText(named, value, entry->handler->Kind(), entry->ranged ? &entry->range : nullptr);
    double number = 0.0;
    if (entry->ranged && numeric && entry->handler->Number(&number) && !InOptionRange(number, entry->range)) {
        entry->handler->SetNumber(before);
        return OutOfRangeOptionText(named, value, entry->range);
    }
    return {};
}

bool OptionFile::ParseValue(std::string_view key, std::string_view value)
{
    // The hash is a quick first test; the key decides. The range is not looked at here, unlike in
    // ReadLine, so a caller that needs it has RangeProblem.
    std::uint32_t hash = KeyHash(key);
    for (OptionEntry& e : entries_) {
        if (e.handler && e.hash == hash && e.key == key) return e.handler->Parse(value);
    }
    return false;
}

std::string OptionFile::Listing() const
{
    // The text has the form ReadLine takes: the heading starts with # and the brackets around a
    // label vanish in NormalizeKey. Comment entries are left out.
    std::string out = "\n# FILE " + path_ + "\n";
    for (const OptionEntry& e : entries_) {
        if (!e.handler) continue;
        out += e.label;
        out += "\t:\t";
        out += e.handler->Format();
        out += '\n';
    }
    return out;
}

std::string OptionFile::NormalizeKey(std::string_view text)
{
    // Dropping blanks and punctuation lets a file write the label freely: "< Run 2 >" and "run2"
    // both become "run2".
    std::string key;
    key.reserve(text.size());
    for (char c : text) {
        if (IsAlpha(c) || IsDigit(c)) key += Lower(c);
    }
    return key;
}

std::string_view OptionFile::TrimValue(std::string_view text)
{
    std::size_t start = SkipSpace(text, 0);
    text.remove_prefix(start);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::uint32_t OptionFile::KeyHash(std::string_view key)
{
    std::uint32_t hash = 0;
    unsigned k = 0;
    for (char c : key) {
        if (!IsAlpha(c)) continue;
        // Letters 0 to 3 go to bytes 1, 2, 3 and 0, and letter 4 is ORed onto letter 0 in byte 1;
        // "abc" gives 0x63626100. Digits are skipped, so "code1" and "code2" share a hash, which
        // is why ParseValue compares the key as well.
        unsigned byte = (k + 1) % 4;
        hash |= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << (8 * byte);
        ++k;
    }
    return hash;
}

int ReadNumberFile(const std::string& path, double* out, int max)
{
    // A folder would throw from the stream's first read; a FIFO would block.
    if (plat::KindOf(path) != plat::PathKind::kRegular) return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view rest(text);
    // Each scan goes on behind the number before it: "1 2 x 4" with max 4 returns 2. An empty file
    // returns 0, which keeps it apart from the -1 of a file that cannot be opened.
    int n = 0;
    while (n < max && ScanDouble(rest, &out[n]) == ScanResult::Read) ++n;
    return n;
}

std::string ReadBasePositionFile(const std::string& path, double out[3], bool* read)
{
    *read = false;
    if (std::string problem = OptionFileAccessProblem(path); !problem.empty()) return problem;
    if (plat::KindOf(path) == plat::PathKind::kNone) return {};
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A failed open sets the fail bit without the end-of-file bit, which tells it from a file that
    // is merely empty; that one is refused below for its count.
    if (!in && !in.eof()) return "the option file '" + path + "' cannot be read";
    const std::string_view all(text);
    int count = 0;
    for (std::size_t at = SkipSpace(all, 0); at < all.size(); at = SkipSpace(all, at)) {
        std::size_t end = at;
        while (end < all.size() && !IsSpace(all[end])) ++end;
        const std::string_view token = all.substr(at, end - at);
        at = end;
        double v = 0.0;
        // The count is tested before the token is parsed, so a fourth token is refused whether or
        // not it is a number, and nothing is written past out[2]. "10 abc 30" is refused at number
        // 2.
        if (count == 3 || !ReadFiniteNumber(token, &v))
            return OptionFileText(path, count == 3 ? "more than the three numbers X Y Z (metres) of a base position"
                                                   : UnreadableOptionText("number " + std::to_string(count + 1) +
                                                                              " of the base position",
                                                                          token, "a number", nullptr));
        // Numbers are stored as they come, so out may be partly or wholly filled when the file is
        // refused later; only *read tells that it can be used.
        out[count++] = v;
    }
    if (count < 3)
        return OptionFileText(path, "it holds " + std::to_string(count) +
                                        " numbers, not the three X Y Z (metres) of a base position");
    *read = true;
    return {};
}
