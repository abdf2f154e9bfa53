#pragma once

// The figures the README quotes, for the tests that measure them: a test
// that prints a figure also checks that the README says that figure, so the
// README cannot drift from what the tree measures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// The numbers written where "{}" stands in `pattern`, found in `text`: the
// pattern is text as the README has it, a run of blanks matching any run of
// white space (line breaks included).  Empty when the text is not there.
std::vector<std::string> QuotedFigures(const std::string& text, const std::string& pattern);

// The README of the source tree, whole.
std::string ReadmeText();

// Success when the README holds `pattern` and each of its figures is the
// measured value rounded as the README writes it (as many decimals).
::testing::AssertionResult ReadmeQuotes(const std::string& pattern, const std::vector<double>& measured);
::testing::AssertionResult TextQuotes(const std::string& text, const std::string& pattern,
                                      const std::vector<double>& measured);

}  // namespace testsupport
