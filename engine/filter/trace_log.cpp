/*
 * Passes text unchanged to the bound workspace's sink, with its context.
 */
#include "filter/trace_log.h"

#include "filter/filter_workspace.h"

void TraceLog(const char* text) {
    const FilterWorkspace* w = BoundWorkspace();
    if (w && w->traceSink) w->traceSink(w->traceContext, text);
}
