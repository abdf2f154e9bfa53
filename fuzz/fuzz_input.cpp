#include "fuzz_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/diagnostics.h"

namespace fuzz {

namespace {

std::string MakeScratchFolder()
{
    namespace fs = std::filesystem;
    fs::path base = "/dev/shm";
    if (const char* tmp = std::getenv("NEP_FUZZ_SCRATCH")) base = tmp;
    std::error_code ec;
    if (!fs::is_directory(base, ec)) base = fs::temp_directory_path();
    const fs::path folder = base / ("nep-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(folder, ec);
    return folder.string();
}

void RemoveScratchFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(ScratchFolder(), ec);
}

// Readers report bad lines; thousands of them a second only slow the run.
void Quiet(std::string_view, DiagStream) {}

} // namespace

const std::string& ScratchFolder()
{
    // Never destroyed: the exit handler that removes the folder still needs it.
    static const std::string* folder = [] {
        auto* f = new std::string(MakeScratchFolder());
        std::atexit(RemoveScratchFolder);
        SetDiagnosticSink(Quiet);
        return f;
    }();
    return *folder;
}

std::string WriteScratch(const std::string& name, const uint8_t* data, std::size_t size)
{
    const std::string path = ScratchFolder() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

std::string WriteScratch(const std::string& name, const std::string& bytes)
{
    return WriteScratch(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckProgress(std::size_t steps, std::size_t limit, const char* what)
{
    if (steps <= limit) return;
    std::fprintf(stderr, "%s: %zu steps over an input that holds at most %zu\n", what, steps, limit);
    std::abort();
}

std::vector<std::string> SplitParts(const uint8_t* data, std::size_t size, std::size_t most)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (parts.size() + 1 < most) {
        const std::size_t at = text.find("#==\n", from);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(from, at - from));
        from = at + 4;
    }
    parts.push_back(text.substr(from));
    return parts;
}

} // namespace fuzz

// Every input allocates a few stream and folder buffers; with the default
// 256 MB quarantine each of them lands on fresh pages, and page faults took
// half of a run.  16 MB still holds far more than one input frees, so a use
// after free within a run is caught as before.  ASAN_OPTIONS overrides it.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}
