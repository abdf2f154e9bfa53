#pragma once

#include <functional>
#include <string_view>

// Texts that readers print for bad lines and writers for refused records.
// They go to stdout (or stderr for the stream named) unless a sink is set.
enum class DiagStream { Out, Err };

void Diagnostic(std::string_view text, DiagStream stream = DiagStream::Out);
using DiagnosticSink = std::function<void(std::string_view text, DiagStream stream)>;
// Replaces the sink; an empty function restores the standard streams.
// Returns the previous sink.
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);
