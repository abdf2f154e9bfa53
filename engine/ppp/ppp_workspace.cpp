/*
 * Holds a thread-local pointer to the running engine's PPP workspace, through which TraceLogPpp
 * finds its sink without being handed an engine.
 */
#include "ppp/ppp_workspace.h"

#include "ppp/kalman_filter_ppp.h"

namespace {

thread_local PppWorkspace* boundPpp = nullptr;

}  // namespace

PppWorkspace::PppWorkspace() {
    for (auto& w : work_) w = std::make_unique<KalmanFilterPpp>(this);
}

PppWorkspace::~PppWorkspace() {
    for (int i = kPppWorkFilters - 1; i >= 0; --i) work_[i].reset();
}

PppWorkspace* BoundPppWorkspace() { return boundPpp; }

PppWorkspaceBinding::PppWorkspaceBinding(PppWorkspace& workspace)
    : filter_(workspace.filter), previous_(boundPpp) {
    boundPpp = &workspace;
}

// Restoring the earlier pointer lets bindings nest, provided they end in reverse order.
PppWorkspaceBinding::~PppWorkspaceBinding() { boundPpp = previous_; }

void TraceLogPpp(const char* text) {
    const PppWorkspace* w = boundPpp;
    if (w && w->filter.traceSink) w->filter.traceSink(w->filter.traceContext, text);
}
