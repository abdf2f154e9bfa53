#pragma once

// The last-in first-out store that every filter vector and matrix takes its
// storage from.  Each engine owns one (inside its FilterWorkspace); objects
// give their storage back by resetting the tops, so they must be destroyed in
// the reverse order of their construction.

#include <cstdint>
#include <memory>

class LifoArena {
public:
    static constexpr std::uint32_t kDataCapacity = 1039000;
    static constexpr std::uint32_t kRowCapacity = 110000;

    LifoArena();
    LifoArena(const LifoArena&) = delete;
    LifoArena& operator=(const LifoArena&) = delete;

    // Both stop the process with a diagnostic when the request would pass
    // the end of its store: a silent overflow would corrupt the filter.
    double* AllocDoubles(std::uint16_t count);
    double** AllocRows(std::uint16_t count);

    std::unique_ptr<double[]> dataStore;
    std::unique_ptr<double*[]> rowStore;
    double* dataTop = nullptr;
    double* dataEnd = nullptr;
    double** rowTop = nullptr;
    double** rowEnd = nullptr;
};

// The arena of the workspace bound to the calling thread; stops with a
// diagnostic when no workspace is bound.
LifoArena* DefaultArena();

// Ends the process after writing "filter numerics: <what>" to stderr.  Used
// for misuse that would otherwise write past the arena or wrap a count.
[[noreturn]] void ArenaStop(const char* what);
