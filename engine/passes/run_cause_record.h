#pragma once

// Why a run of an engine gave no complete result, as its host reads it: the
// first cause met while the run goes on, with the file it concerns.  What
// goes wrong after the run (a delivery that reads its files again) leaves
// the run's cause as it was.

#include <string>

#include "nep/gps_processor.h"

class RunCauseRecord {
public:
    // Causes are recorded while the value Start returns lives.
    class Recording {
    public:
        explicit Recording(RunCauseRecord& o) : owner_(o) { owner_.recording_ = true; }
        ~Recording() { owner_.recording_ = false; }
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

    private:
        RunCauseRecord& owner_;
    };

    // Forgets the last run's cause.
    [[nodiscard]] Recording Start()
    {
        cause_ = RunCause::kNone;
        file_.clear();
        return Recording(*this);
    }

    // Keeps the cause unless the run has one already; 0, the result of a
    // run that could not go on.
    int Fail(RunCause cause, const std::string& file = {})
    {
        if (recording_ && cause_ == RunCause::kNone) {
            cause_ = cause;
            file_ = file;
        }
        return 0;
    }

    RunCause Read(const char** file) const
    {
        if (file != nullptr) *file = file_.c_str();
        return cause_;
    }

private:
    RunCause cause_ = RunCause::kNone;
    std::string file_;
    bool recording_ = false;
};
