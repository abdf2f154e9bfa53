#pragma once

// A test case's VRS log in a scratch folder of its own (without a core's work
// folder the error file and "stack.out" land in the current folder), with the
// console captured; the log, the sink and the folder are restored when it goes.

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/diagnostics.h"
#include "support/test_support.h"
#include "vrs/vrs_dump_switch.h"
#include "vrs/vrs_log.h"

namespace testsupport {

class VrsLogScratch {
public:
    VrsLogScratch()
    {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(scratch_.Path().c_str()) != 0) {
            ADD_FAILURE() << "cannot enter a scratch folder";
            return;
        }
        cwd_ = cwd;
        VrsResetLog();
        previousSink_ = SetDiagnosticSink(
            [this](std::string_view text, DiagStream stream) { console.emplace_back(std::string(text), stream); });
    }
    ~VrsLogScratch()
    {
        // A switch left on would send later tests' dumps into whatever folder
        // they run in.
        VrsSetMatrixDump(false);
        VrsSetDebugFiles(false);
        VrsResetLog();
        SetDiagnosticSink(previousSink_);
        if (!cwd_.empty()) {
            EXPECT_EQ(::chdir(cwd_.c_str()), 0);
        }
    }
    VrsLogScratch(const VrsLogScratch&) = delete;
    VrsLogScratch& operator=(const VrsLogScratch&) = delete;

    // The console texts so far, all expected on the output stream.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& [text, stream] : console) {
            EXPECT_EQ(stream, DiagStream::Out);
            texts.push_back(text);
        }
        return texts;
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> texts = Texts();
        console.clear();
        return texts;
    }
    const std::string& Path() const { return scratch_.Path(); }

    std::vector<std::pair<std::string, DiagStream>> console;

private:
    ScratchDir scratch_;
    std::string cwd_;
    DiagnosticSink previousSink_;
};

}  // namespace testsupport
