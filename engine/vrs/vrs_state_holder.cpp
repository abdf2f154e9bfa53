#include "vrs/vrs_state_holder.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "vrs/vrs_check.h"
#include "vrs/vrs_core.h"

int VrsStateRing::SlotOf(const VrsState* state) const
{
    for (int i = 0; i < VRS_STATE_NUM; ++i)
        if (state == &(*states_)[i]) return i;
    return -1;
}

void VrsStateRing::Release(const VrsState* state)
{
    if (state == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    const int pos = SlotOf(state);
    VRS_CHECK(pos >= 0 && pos < VRS_STATE_NUM, "pos >= 0 && pos < VRS_STATE_NUM", kVrsCoreUnit, 93);
    --useCount_[pos];
}

const VrsState* VrsStateRing::Acquire(const GpsTime& t)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!valid_[current_]) return nullptr;
    int best = current_;
    const GpsTime& newest = (*states_)[current_].time;
    if (newest > t) {
        double bestGap = std::fabs(newest - t);
        for (int back = 1; back < VRS_STATE_NUM; ++back) {
            const int i = Wrap(current_ - back);
            if (!valid_[i]) break;
            const double gap = std::fabs((*states_)[i].time - t);
            if (gap < bestGap) {
                best = i;
                bestGap = gap;
            }
        }
    }
    ++useCount_[best];
    return &(*states_)[best];
}

void VrsStateRing::Publish(VrsState* state)
{
    if (state == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    const int pos = SlotOf(state);
    VRS_CHECK(pos >= 0 && pos < VRS_STATE_NUM, "pos >= 0 && pos < VRS_STATE_NUM", kVrsCoreUnit, 124);
    useCount_[pos] = 0;
    valid_[pos] = true;
    current_ = pos;
}

VrsState* VrsStateRing::GetWritable()
{
    int w = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        w = Wrap(current_ + 1);
        valid_[w] = false;
        valid_[Wrap(current_ + 2)] = false;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (useCount_[w] == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return &(*states_)[w];
}
