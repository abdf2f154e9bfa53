#pragma once

// Where the core publishes its network snapshots and readers take them.  A
// holder owns its states (allocated once, on the heap); the writer takes a
// writable state, fills it and publishes it; a reader acquires the state for
// a time, reads it and releases it.
//
// A published state is complete only together with the core's base records
// of the same epoch (the correction masks were built from them), so a reader
// on another thread sees a state whose base-record side may have moved on.

#include <array>
#include <memory>
#include <mutex>

#include "nep/gps_time.h"
#include "vrs/vrs_state.h"

class VrsStateHolder {
public:
    VrsStateHolder() = default;
    VrsStateHolder(const VrsStateHolder&) = delete;
    VrsStateHolder& operator=(const VrsStateHolder&) = delete;
    virtual ~VrsStateHolder() = default;

    // Null does nothing.
    virtual void Release(const VrsState* state) = 0;
    // The state for time t, or null when none has been published.
    virtual const VrsState* Acquire(const GpsTime& t) = 0;
    // Null does nothing.
    virtual void Publish(VrsState* state) = 0;
    virtual VrsState* GetWritable() = 0;
};

// One state, no lock: writer and readers share one thread.
class VrsStateSingle final : public VrsStateHolder {
public:
    void Release(const VrsState*) override {}
    const VrsState* Acquire(const GpsTime&) override { return state_.get(); }
    void Publish(VrsState*) override {}
    VrsState* GetWritable() override { return state_.get(); }

private:
    std::unique_ptr<VrsState> state_ = std::make_unique<VrsState>();
};

// Four states for readers on other threads.  The writer never overwrites a
// state a reader holds: it waits until the slot it takes is released.
class VrsStateRing final : public VrsStateHolder {
public:
    static constexpr int VRS_STATE_NUM = 4;

    void Release(const VrsState* state) override;
    // The current state when it is not later than t, else the valid state
    // nearest to t among the current one and up to three before it (ties
    // keep the more recent).
    const VrsState* Acquire(const GpsTime& t) override;
    void Publish(VrsState* state) override;
    // Marks the next two slots not valid, so that no reader's search reaches
    // the slot being written, then waits (1 ms steps, without the lock) until
    // no reader holds the next slot.
    VrsState* GetWritable() override;

private:
    // The slot of a state of this ring; -1 for any other pointer.
    int SlotOf(const VrsState* state) const;
    static int Wrap(int i) { return (i + VRS_STATE_NUM) % VRS_STATE_NUM; }

    std::unique_ptr<std::array<VrsState, VRS_STATE_NUM>> states_ =
        std::make_unique<std::array<VrsState, VRS_STATE_NUM>>();
    std::array<bool, VRS_STATE_NUM> valid_{};
    std::array<int, VRS_STATE_NUM> useCount_{};
    int current_ = 0;
    std::mutex lock_;
};

// Holds an acquired state and releases it on every way out of the scope.
class VrsAcquiredState {
public:
    VrsAcquiredState(VrsStateHolder& holder, const GpsTime& t) : holder_(holder), state_(holder.Acquire(t)) {}
    ~VrsAcquiredState() { holder_.Release(state_); }
    VrsAcquiredState(const VrsAcquiredState&) = delete;
    VrsAcquiredState& operator=(const VrsAcquiredState&) = delete;

    const VrsState* get() const { return state_; }
    const VrsState& operator*() const { return *state_; }
    const VrsState* operator->() const { return state_; }
    explicit operator bool() const { return state_ != nullptr; }

private:
    VrsStateHolder& holder_;
    const VrsState* state_;
};
