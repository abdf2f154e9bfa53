/*
 * Builds the search objects in the workspace's own arena and keeps one thread-local pointer to the
 * workspace in use. A binding saves the pointer it replaces, so nested bindings must end in
 * reverse order.
 */
#include "filter/filter_workspace.h"

namespace {

thread_local FilterWorkspace* boundWorkspace = nullptr;

ZTransform IdentityTransform() {
    ZTransform t;
    t.n = kMaxSearchAmbiguities;
    t.rowBytes = kMaxSearchAmbiguities * sizeof(std::int32_t);
    t.SetIdentity();
    return t;
}

}  // namespace

FilterWorkspace::FilterWorkspace()
    : basisTransform(IdentityTransform()),
      decorrelationTransform(IdentityTransform()),
      fixGain(97, 54, 0, 0, &arena),
      searchInfo(54, 0, &arena),
      workCov(98, 0, &arena),
      workState(98, 0, &arena) {}

FilterWorkspace* BoundWorkspace() { return boundWorkspace; }

// Needs a live binding on the calling thread; without one it ends in ArenaStop.
LifoArena* DefaultArena() {
    if (!boundWorkspace) ArenaStop("no filter workspace bound to this thread");
    return &boundWorkspace->arena;
}

WorkspaceBinding::WorkspaceBinding(FilterWorkspace& workspace) : previous_(boundWorkspace) {
    boundWorkspace = &workspace;
}

WorkspaceBinding::~WorkspaceBinding() { boundWorkspace = previous_; }
