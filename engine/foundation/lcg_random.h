#pragma once

#include <cstdint>

// The engines' pseudo-random source: a linear congruential generator giving
// 0 ... 32767.  Each engine keeps its own state and seeds it at the start of
// a run, so a run repeats.
struct LcgRandom {
    std::uint32_t state = 1;
    void Seed(std::uint32_t seed) { state = seed; }
    int Next()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }
};
