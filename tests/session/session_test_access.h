/*
 * Gives tests direct handles on the state and the single steps of a PreProcJob. A test first fills
 * the job, with AddFile for files that have an input behind them or with AddStore for bare stores,
 * then drives the steps singly and reads the results back. Functions that return a non-const
 * reference let the test change the job in place, and such a reference must not outlive the job.
 * The epoch and candidate lists come back as copies, so a later step does not alter a list a test
 * has already taken.
 */
#pragma once

// Reaches into a session job for tests: files built by hand are pushed into
// it and the session steps are driven one by one.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "session/dgps_preprocessor.h"

// Has no data of its own: whatever a call changes lives in the job passed to it, so a test can run
// several jobs side by side.
struct PreProcJobTestAccess {
    // Appends a hand-built file; input stands for the raw file it was read
    // from (the occupation update asks it for the receiver's sites).
    static void AddFile(PreProcJob& job, std::unique_ptr<PreProcFile> file, std::unique_ptr<FormatFile> input)
    {
        // The count before the increment is the new file's slot number. The first file goes to
        // slot 0 and leaves the count at 1.
        const int index = job.input_.receiverCount;
        // The slot list may already be longer than the receiver count, and then the existing slot
        // is reused. One new slot is enough as long as the list is never shorter than the count.
        if (static_cast<int>(job.input_.slots.size()) <= index) job.input_.slots.emplace_back();
        job.input_.slots[static_cast<std::size_t>(index)].file = std::move(input);
        ++job.input_.receiverCount;
        // Must come before the push below, because moving the file out leaves the pointer null.
        job.highestSession_ = std::max(job.highestSession_, file->SessionNumber());
        job.files_.push_back(std::move(file));
    }
    // The index is not checked. It has to name a file already added, and a negative one would turn
    // into a huge unsigned value in the cast.
    static PreProcFile& File(PreProcJob& job, int i) { return *job.files_[static_cast<std::size_t>(i)]; }
    static DFileRecordList* SiteRecordsOfFile(PreProcJob& job, int i) { return job.SiteRecordsOfFile(i); }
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
        // The stored vector can be longer than the count, so the copy stops at the count and
        // leaves out entries beyond it.
        return {job.epochFiles_.begin(), job.epochFiles_.begin() + job.epochFileCount_};
    }
    static std::vector<int32_t> Candidates(const PreProcJob& job)
    {
        return {job.sessionCandidates_.begin(), job.sessionCandidates_.begin() + job.candidateCount_};
    }
    static NetworkEquations& Network(PreProcJob& job) { return job.network_; }

    // ---- static network adjustment ----
    using NetworkMark = PreProcJob::NetworkMark;
    // A file with an empty store and no input behind it.
    static PreProcObservations& AddStore(PreProcJob& job)
    {
        // Neither an input slot nor the receiver count is touched here. After one AddStore, a
        // following AddFile puts its file at index 1 but its input in slot 0, so mixing the two
        // shifts the numbering.
        job.files_.push_back(std::make_unique<PreProcFile>(&job.stations_));
        return job.files_.back()->observations;
    }
    static PreProcObservations& Store(PreProcJob& job, int i) { return job.Store(i); }
    static void SetEpochList(PreProcJob& job, std::vector<int32_t> files)
    {
        // The size is read before the move, which may leave the argument empty. Count and list are
        // set together because EpochFiles reads the list up to this count.
        job.epochFileCount_ = static_cast<int>(files.size());
        job.epochFiles_ = std::move(files);
    }
    static StaticEpochBlock& EpochBlock(PreProcJob& job) { return job.epochBlock_; }
    static SolutionSums& Sums(PreProcJob& job) { return job.sums_; }
    static std::array<int32_t, 384>& EpochWork(PreProcJob& job) { return job.epochWork_; }
    static const std::vector<double>& SolutionCopy(const PreProcJob& job) { return job.solutionCopy_; }
    static int32_t ConvergedAtEpoch(const PreProcJob& job) { return job.convergedAtEpoch_; }
    static void AdjustStaticNetwork(PreProcJob& job) { job.AdjustStaticNetwork(); }
    static int DropMovingFromEpoch(PreProcJob& job) { return job.DropMovingFromEpoch(); }
    static void AddStaticEpoch(PreProcJob& job) { job.AddStaticEpoch(); }
    // The mark returned here is what FoldEpoch takes, so a test calls this first and passes the
    // mark on with the same job.
    static NetworkMark SaveNetwork(PreProcJob& job) { return job.SaveNetwork(); }
    static void FoldEpoch(PreProcJob& job, NetworkMark mark) { job.FoldEpoch(mark); }
    static bool UpdateStations(PreProcJob& job) { return job.UpdateStations(); }

    // ---- kinematic passes ----
    static void CountSessionFiles(PreProcJob& job) { job.sessionCounts_ = job.CountSessionFiles(); }
    static void RunKinematicPasses(PreProcJob& job) { job.RunKinematicPasses(); }
    static void RunKinematicPass(PreProcJob& job) { job.RunKinematicPass(); }
    static int FirstKinematicEpoch(PreProcJob& job) { return job.FirstKinematicEpoch(); }
    static int NextKinematicEpoch(PreProcJob& job) { return job.NextKinematicEpoch(); }
    static void AddKinematicEpoch(PreProcJob& job) { job.AddKinematicEpoch(); }
    static bool IsReferenceCandidate(PreProcJob& job, int i) { return job.IsReferenceCandidate(i); }
    static std::vector<int32_t> EpochReferences(PreProcJob& job) { return job.EpochReferences(); }
    static std::vector<int32_t> EpochMovingFiles(PreProcJob& job) { return job.EpochMovingFiles(); }
    static int32_t& ReferenceFile(PreProcJob& job) { return job.referenceFile_; }

    // ---- network ambiguity fixing ----
    using AmbiguityFixingStats = PreProcJob::AmbiguityFixingStats;
    static void FixAmbiguities(PreProcJob& job) { job.FixAmbiguities(); }
    static const AmbiguityFixingStats& FixingStats(const PreProcJob& job) { return job.fixingStats_; }
};
