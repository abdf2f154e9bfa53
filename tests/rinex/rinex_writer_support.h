#pragma once

// Small helpers shared by the RINEX writer tests: a scratch folder, whole-file
// reads and the records built by hand.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nep/obs_records.h"
#include "support/test_support.h"

namespace rnxtest {

inline constexpr double kC = 299792458.0;

using testsupport::ScratchDir;

inline std::string ReadAll(const std::string& path) { return testsupport::ReadWhole(path); }

// Lines of a file whose every line must end with CR LF; a bare LF or a last
// line without its end fails the test.
inline std::vector<std::string> CrlfLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        if (lf == std::string::npos) {
            ADD_FAILURE() << "last line has no line end";
            break;
        }
        if (lf == start || bytes[lf - 1] != '\r') {
            ADD_FAILURE() << "bare LF at byte " << lf;
            lines.push_back(bytes.substr(start, lf - start));
        } else {
            lines.push_back(bytes.substr(start, lf - 1 - start));
        }
        start = lf + 1;
    }
    return lines;
}

// A header line from its 60 content columns (written out in full by the
// test) and its label.
inline std::string Hdr(const std::string& content, const std::string& label)
{
    EXPECT_EQ(content.size(), 60u) << "bad expected content: [" << content << "]";
    std::string l = content + label;
    l.resize(80, ' ');
    return l;
}

inline std::string Blank(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

inline std::unique_ptr<ObsHeader> NewHeader() { return std::make_unique<ObsHeader>(); }

inline void SetText(char* dst, const char* s) { std::snprintf(dst, ObsHeader::kTextSize, "%s", s); }

// Appends a zeroed value with this code to a satellite.
inline ObsValue* AddValue(SatObs* s, const char* code)
{
    ObsValue* v = s->AddObs(code);
    EXPECT_NE(v, nullptr);
    return v;
}

} // namespace rnxtest
