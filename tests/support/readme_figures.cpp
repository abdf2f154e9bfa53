/*
 * Checks that numbers quoted in a text agree with measured ones. A pattern becomes a regular
 * expression with one capture per placeholder, QuotedFigures returns the captured strings, and
 * TextQuotes writes each measured value with the decimals of its quoted string and compares the
 * two as text. ReadmeQuotes does this on the README, which is read afresh at each call.
 */
#include "support/readme_figures.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace testsupport {

namespace {

std::string ReadmePatternRegex(const std::string& pattern)
{
    std::string r;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        const char c = pattern[k];
        if (c == '{' && k + 1 < pattern.size() && pattern[k + 1] == '}') {
            // The group of the decimals is non-capturing, so capture k belongs to the k-th {} of
            // the pattern.
            r += "(-?[0-9]+(?:\\.[0-9]+)?)";
            ++k;
        } else if (c == ' ' || c == '\n' || c == '\t') {
            while (k + 1 < pattern.size() && (pattern[k + 1] == ' ' || pattern[k + 1] == '\n')) ++k;
            r += "\\s+";
        } else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            // Escaped so that punctuation stands for itself; a { without its } comes here too.
            r += '\\';
            r += c;
        } else {
            r += c;
        }
    }
    return r;
}

// value written with the decimals of `quoted`.
std::string ReadmeAsQuoted(double value, const std::string& quoted)
{
    const std::size_t dot = quoted.find('.');
    // For "0.25" this is 4 - 1 - 1 = 2; a figure without a point is compared as a whole number.
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(quoted.size() - dot - 1);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

std::vector<std::string> QuotedFigures(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(ReadmePatternRegex(pattern)))) return {};
    std::vector<std::string> figures;
    // Capture 0 is the whole match, so the figures start at 1. A pattern needs at least one {},
    // since without one the list is empty as if nothing had matched.
    for (std::size_t k = 1; k < m.size(); ++k) figures.push_back(m[k].str());
    return figures;
}

std::string ReadmeText()
{
    std::ifstream in(std::filesystem::path(NEP_SAMPLES_DIR).parent_path() / "README.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

::testing::AssertionResult TextQuotes(const std::string& text, const std::string& pattern,
                                      const std::vector<double>& measured)
{
    const std::vector<std::string> quoted = QuotedFigures(text, pattern);
    if (quoted.empty()) return ::testing::AssertionFailure() << "not found: \"" << pattern << "\"";
    if (quoted.size() != measured.size())
        return ::testing::AssertionFailure() << quoted.size() << " figures in \"" << pattern << "\", "
                                             << measured.size() << " measured";
    for (std::size_t k = 0; k < quoted.size(); ++k)
        if (!std::isfinite(measured[k]) || ReadmeAsQuoted(measured[k], quoted[k]) != quoted[k])
            return ::testing::AssertionFailure() << "\"" << pattern << "\" quotes " << quoted[k] << ", measured "
                                                 << measured[k];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReadmeQuotes(const std::string& pattern, const std::vector<double>& measured)
{
    return TextQuotes(ReadmeText(), pattern, measured);
}

}  // namespace testsupport
