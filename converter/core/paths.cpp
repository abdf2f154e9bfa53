/*
 * Splits paths into folder and name and matches file names against filter patterns. MatchFileName
 * upper-cases both texts, replaces each "(D)" by a one-character mark and compares the parts
 * before and after the last dot separately through PartFits. The path helpers accept both slashes
 * as separators but append only '/'.
 */
#include "converter/core/paths.h"

#include "converter/core/text.h"

#include <cctype>

namespace fmconv {

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::size_t LastSeparator(std::string_view path)
{
    return path.find_last_of("/\\");
}

std::string Upper(std::string_view text)
{
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Marks a decimal digit in an upper-cased pattern; a pattern with a double
// quote of its own is refused before the mark is put in.
constexpr char kDigitMark = '"';

bool CharFits(char p, char c)
{
    if (p == '?') return true;
    if (p == kDigitMark) return c >= '0' && c <= '9';
    return p == c;
}

bool FixedFits(std::string_view pattern, std::string_view text)
{
    if (pattern.size() != text.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (!CharFits(pattern[i], text[i])) return false;
    return true;
}

// The head must open the text and the tail must close it. The tail ends at a second '*', so
// "A*B*C" is matched as "A*B".
bool PartFits(std::string_view pattern, std::string_view text)
{
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) return FixedFits(pattern, text);
    std::string_view tail = pattern.substr(star + 1);
    if (const std::size_t second = tail.find('*'); second != std::string_view::npos) tail = tail.substr(0, second);
    const std::string_view head = pattern.substr(0, star);
    // Keeps head and tail from overlapping, so "AB*BC" refuses "ABC" (3 characters against 4), and
    // keeps the substr positions below within the text.
    if (text.size() < head.size() + tail.size()) return false;
    return FixedFits(head, text.substr(0, head.size())) && FixedFits(tail, text.substr(text.size() - tail.size()));
}

void SplitAtLastDot(std::string_view text, std::string_view* base, std::string_view* ext)
{
    // Without a dot the extension is empty, which a '*' still fits: "*.*" therefore matches
    // "README".
    const std::size_t dot = text.rfind('.');
    *base = dot == std::string_view::npos ? text : text.substr(0, dot);
    *ext = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
}

} // namespace

bool IsAbsolutePath(std::string_view path)
{
    return !path.empty() && path[0] == '/';
}

void AppendSlash(std::string& path)
{
    if (!path.empty() && !IsSeparator(path.back())) path += '/';
}

std::string WithSlash(std::string path)
{
    AppendSlash(path);
    return path;
}

std::string GetDirectoryPart(std::string_view path)
{
    const std::size_t sep = LastSeparator(path);
    return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep + 1));
}

std::string GetFileNamePart(std::string_view path)
{
    const std::size_t sep = LastSeparator(path);
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string StripParentheses(std::string_view text)
{
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    // Needs a character in between, so "()" falls through and is returned whole.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1)
        return Trim(text.substr(open + 1, close - open - 1));
    return Trim(text);
}

bool MatchFileName(std::string_view name, std::string_view pattern)
{
    if (pattern.find('"') != std::string_view::npos) return false;
    const std::string n = Upper(Trim(name));
    std::string p = Upper(Trim(pattern));
    // Runs after upper-casing, so "(d)" counts too. Three characters shrink to one, which lets
    // FixedFits compare position by position: "*.(D)(D)O" fits "site.05o".
    for (std::size_t at = p.find("(D)"); at != std::string::npos; at = p.find("(D)", at + 1))
        p.replace(at, 3, 1, kDigitMark);
    // These views point into p and n, which must not be changed from here on.
    std::string_view pBase, pExt, nBase, nExt;
    SplitAtLastDot(p, &pBase, &pExt);
    SplitAtLastDot(n, &nBase, &nExt);
    return PartFits(pBase, nBase) && PartFits(pExt, nExt);
}

} // namespace fmconv
