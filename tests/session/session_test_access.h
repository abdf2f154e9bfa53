#pragma once

// Reaches into a session job for tests: files built by hand are pushed into
// it and the session steps are driven one by one.

#include <algorithm>
#include <memory>
#include <vector>

#include "session/dgps_preprocessor.h"

struct PreProcJobTestAccess {
    // Appends a hand-built file; input stands for the raw file it was read
    // from (the occupation update asks it for the receiver's sites).
    static void AddFile(PreProcJob& job, std::unique_ptr<PreProcFile> file, std::unique_ptr<FormatFile> input)
    {
        const int index = job.input_.receiverCount;
        if (static_cast<int>(job.input_.slots.size()) <= index) job.input_.slots.emplace_back();
        job.input_.slots[static_cast<std::size_t>(index)].file = std::move(input);
        ++job.input_.receiverCount;
        job.highestSession_ = std::max(job.highestSession_, file->SessionNumber());
        job.files_.push_back(std::move(file));
    }
    static PreProcFile& File(PreProcJob& job, int i) { return *job.files_[static_cast<std::size_t>(i)]; }
    static StationTable& Stations(PreProcJob& job) { return job.stations_; }

    // ---- sessions ----
    static bool NextSession(PreProcJob& job) { return job.NextSession(); }
    static int SessionCounter(const PreProcJob& job) { return job.sessionCounter_; }
    static void ProcessSession(PreProcJob& job) { job.ProcessSession(); }
    static SessionStage& Stage(PreProcJob& job) { return job.stage_; }

    // ---- common epochs ----
    static int CollectCommonEpoch(PreProcJob& job) { return job.CollectCommonEpoch(); }
    static int AdvanceToCommonEpoch(PreProcJob& job) { return job.AdvanceToCommonEpoch(); }
    static GpsTime CurrentTime(const PreProcJob& job) { return job.currentTime_; }
    static std::vector<int32_t> EpochFiles(const PreProcJob& job)
    {
        return {job.epochFiles_.begin(), job.epochFiles_.begin() + job.epochFileCount_};
    }
    static std::vector<int32_t> Candidates(const PreProcJob& job)
    {
        return {job.sessionCandidates_.begin(), job.sessionCandidates_.begin() + job.candidateCount_};
    }
    static NetworkEquations& Network(PreProcJob& job) { return job.network_; }
};
