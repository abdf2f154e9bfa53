#pragma once

// Always-on capacity and shape checks of the VRS numerics.  A failed check is a
// programming error: it reports the expression, the unit and the line on the
// error stream and aborts; nothing goes on past it, also in release builds.

#include <cstdio>
#include <cstdlib>

#include "foundation/diagnostics.h"

[[noreturn]] inline void VrsCheckFailed(const char* expression, const char* unit, int line)
{
    char text[512];
    std::snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %d", expression, unit, line);
    Diagnostic(text, DiagStream::Err);
    std::fflush(stderr);
    std::abort();
}

#define VRS_CHECK(condition, text, unit, line)                              \
    do {                                                                    \
        if (!(condition)) ::VrsCheckFailed((text), (unit), (line));         \
    } while (false)
