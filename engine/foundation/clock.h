#pragma once

// The one source of "now" for dates printed in outputs (PGM / RUN BY / DATE
// lines, raw-file name templates).  Tests fix it.

struct UtcDateTime {
    int year = 1980, month = 1, day = 6, hour = 0, minute = 0, second = 0;
};

UtcDateTime CurrentUtc();
// Fixes the clock to the given value until ReleaseClock is called.
void FixClock(const UtcDateTime& when);
void ReleaseClock();
