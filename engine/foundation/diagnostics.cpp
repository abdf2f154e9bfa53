#include "foundation/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex g_diagMutex;
DiagnosticSink g_sink;
} // namespace

void Diagnostic(std::string_view text, DiagStream stream)
{
    std::lock_guard<std::mutex> lock(g_diagMutex);
    if (g_sink) {
        g_sink(text, stream);
        return;
    }
    std::FILE* f = stream == DiagStream::Err ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
}

DiagnosticSink SetDiagnosticSink(DiagnosticSink sink)
{
    std::lock_guard<std::mutex> lock(g_diagMutex);
    return std::exchange(g_sink, std::move(sink));
}
