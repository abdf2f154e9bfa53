/*
 * Predicts a slot's next value from a least-squares line through up to four stored values and
 * reports a value that lies too far off. Jumped first saves or restores the history, clears it
 * where the line no longer applies, then asks Predict and appends the finite value. That value is
 * appended even after a jump, where it becomes the first point of the new line.
 */
#include "filter/geometry_free_watch.h"

#include <cmath>
#include <cstdlib>

void GeometryFreeWatch::Forget(int slot)
{
    if (Valid(slot)) slots_[slot] = Slot{};
}

void GeometryFreeWatch::Append(Entry& e, std::int32_t ms, double gf)
{
    if (e.count == kDepth) {
        for (int i = 1; i < kDepth; ++i) {
            e.ms[i - 1] = e.ms[i];
            e.value[i - 1] = e.value[i];
        }
        --e.count;
    }
    e.ms[e.count] = ms;
    e.value[e.count] = gf;
    ++e.count;
}

bool GeometryFreeWatch::Predict(int slot, std::int32_t ms, double* value) const
{
    if (!Valid(slot) || slots_[slot].now.count < 2) return false;
    const Entry& e = slots_[slot].now;
    const int n = e.count;
    // Least-squares line through the values, times in seconds from the newest.
    double st = 0.0, sv = 0.0;
    for (int i = 0; i < n; ++i) {
        st += 0.001 * (e.ms[i] - e.ms[n - 1]);
        sv += e.value[i];
    }
    const double tm = st / n, vm = sv / n;
    double stt = 0.0, stv = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = 0.001 * (e.ms[i] - e.ms[n - 1]) - tm;
        stt += t * t;
        stv += t * (e.value[i] - vm);
    }
    // With all times equal stt is 0, and the prediction falls back to the mean.
    const double rate = stt > 0.0 ? stv / stt : 0.0;
    *value = vm + rate * (0.001 * (ms - e.ms[n - 1]) - tm);
    return true;
}

bool GeometryFreeWatch::Jumped(int slot, std::int32_t ms, double gf, double limit, double* jump)
{
    if (jump != nullptr) *jump = 0.0;
    if (!Valid(slot)) return false;
    Slot& s = slots_[slot];
    // A repeat starts again from before, so the epoch is not stored twice and is not compared with
    // its own first value.
    if (s.seen && s.latestMs == ms)
        s.now = s.before;
    else
        s.before = s.now;
    s.seen = true;
    s.latestMs = ms;
    Entry& e = s.now;
    if (!std::isfinite(gf)) {
        e.count = 0;
        return false;
    }
    if (e.count > 0) {
        const std::int32_t step = ms - e.ms[e.count - 1];
        const bool turned = e.count > 1 && (step > 0) != (e.ms[e.count - 1] > e.ms[e.count - 2]);
        // A line drawn over a few epochs says nothing of the ionosphere
        // several epochs away: a missed epoch or more starts it anew.
        const std::int32_t interval =
            e.count > 1 ? std::abs(e.ms[e.count - 1] - e.ms[0]) / (e.count - 1) : std::abs(step);
        // With values 1000 ms apart, a step of 1500 ms still extends the line and 2000 ms restarts
        // it. With one stored value interval equals the step, so this test cannot fire.
        const bool skipped = std::abs(step) > kMaxStepsAhead * interval;
        if (std::abs(step) > kMaxGapMs || turned || skipped) e.count = 0;
    }
    double predicted = 0.0;
    if (!Predict(slot, ms, &predicted)) predicted = gf;
    if (jump != nullptr) *jump = gf - predicted;
    const bool jumped = std::fabs(gf - predicted) > limit;
    if (jumped) e.count = 0;
    Append(e, ms, gf);
    return jumped;
}
