#pragma once

// Reaches the session job's private state so that tests can build stores by
// hand and drive the session steps one by one.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "session/dgps_preprocessor.h"

struct PreProcJobTestAccess {
    using NetworkMark = PreProcJob::NetworkMark;

    static NetworkEquations& Network(PreProcJob& j) { return j.network_; }
    static StationTable& Stations(PreProcJob& j) { return j.stations_; }
    static SessionStage& Stage(PreProcJob& j) { return j.stage_; }
    static StaticEpochBlock& EpochBlock(PreProcJob& j) { return j.epochBlock_; }
    static SolutionSums& Sums(PreProcJob& j) { return j.sums_; }
    static std::array<int32_t, 384>& EpochWork(PreProcJob& j) { return j.epochWork_; }
    static const std::vector<double>& SolutionCopy(const PreProcJob& j) { return j.solutionCopy_; }
    static int32_t ConvergedAtEpoch(const PreProcJob& j) { return j.convergedAtEpoch_; }

    // A file with an empty store; its index is the job's file count before.
    static PreProcObservations& AddStore(PreProcJob& j)
    {
        j.files_.push_back(std::make_unique<PreProcFile>(&j.stations_));
        return j.files_.back()->observations;
    }
    static PreProcObservations& Store(PreProcJob& j, int i) { return j.Store(i); }
    static void SetEpochList(PreProcJob& j, std::vector<int32_t> files)
    {
        j.epochFileCount_ = static_cast<int>(files.size());
        j.epochFiles_ = std::move(files);
    }
    static std::vector<int32_t> EpochList(const PreProcJob& j)
    {
        return {j.epochFiles_.begin(), j.epochFiles_.begin() + j.epochFileCount_};
    }

    static void AdjustStaticNetwork(PreProcJob& j) { j.AdjustStaticNetwork(); }
    static int DropMovingFromEpoch(PreProcJob& j) { return j.DropMovingFromEpoch(); }
    static void AddStaticEpoch(PreProcJob& j) { j.AddStaticEpoch(); }
    static NetworkMark SaveNetwork(PreProcJob& j) { return j.SaveNetwork(); }
    static void FoldEpoch(PreProcJob& j, NetworkMark mark) { j.FoldEpoch(mark); }
    static bool UpdateStations(PreProcJob& j) { return j.UpdateStations(); }
};
