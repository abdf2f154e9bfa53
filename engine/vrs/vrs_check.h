#pragma once

// Always-on capacity and shape checks of the VRS numerics.  A failed check is a
// programming error: it reports the expression, the unit and the line and
// aborts; nothing goes on past it, also in release builds.

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void VrsCheckFailed(const char* expression, const char* unit, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, unit, line);
    std::fflush(stderr);
    std::abort();
}

#define VRS_CHECK(condition, text, unit, line)                              \
    do {                                                                    \
        if (!(condition)) ::VrsCheckFailed((text), (unit), (line));         \
    } while (false)
