#pragma once

// Everything the PPP filter keeps between calls, one instance per engine:
// the filter workspace it shares its numerics with (arena, satellite tables,
// model tables, trace sink), the per-satellite reset counters of the three
// ambiguity lists, the redundancies of the six measurement blocks and the
// engine's five work filters.  The engine binds its workspace to the thread
// that runs it, as the RTK engine binds its FilterWorkspace.

#include <cstdint>
#include <memory>

#include "filter/filter_workspace.h"
#include "records/epoch_solution_ppp.h"

class KalmanFilterPpp;

inline constexpr int kPppWorkFilters = 5;

class PppWorkspace {
public:
    // The work filters are built at the bottom of the arena and released in
    // reverse.
    PppWorkspace();
    ~PppWorkspace();
    PppWorkspace(const PppWorkspace&) = delete;
    PppWorkspace& operator=(const PppWorkspace&) = delete;

    FilterWorkspace filter;

    // How often each slot's N1, N2 or iono-free ambiguity was removed or
    // loosened, modulo 256.
    std::uint8_t n1ResetCount[96] = {};
    std::uint8_t n2ResetCount[96] = {};
    std::uint8_t ifResetCount[96] = {};
    // Redundancy of each block's last update, by PppBlock.
    std::int32_t blockRedundancy[kPppBlockCount] = {};

    KalmanFilterPpp& Work(int i) { return *work_[i]; }

private:
    std::unique_ptr<KalmanFilterPpp> work_[kPppWorkFilters];
};

// The PPP workspace bound to the calling thread, or null.
PppWorkspace* BoundPppWorkspace();

// Binds a PPP workspace (and its filter workspace) to the calling thread
// for the binding's lifetime.
class PppWorkspaceBinding {
public:
    explicit PppWorkspaceBinding(PppWorkspace& workspace);
    ~PppWorkspaceBinding();
    PppWorkspaceBinding(const PppWorkspaceBinding&) = delete;
    PppWorkspaceBinding& operator=(const PppWorkspaceBinding&) = delete;

private:
    WorkspaceBinding filter_;
    PppWorkspace* previous_;
};

// A PPP trace line: to the sink of the bound PPP workspace, else dropped.
void TraceLogPpp(const char* text);
