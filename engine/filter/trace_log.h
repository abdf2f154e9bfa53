#pragma once

// Diagnostic lines of the filter and the ambiguity resolution.  They go to
// the sink of the workspace bound to the calling thread (the engine points
// it at its trace file when debug output is on); without a bound workspace
// or a sink they are dropped.

using TraceSink = void (*)(void* context, const char* text);

void TraceLog(const char* text);
