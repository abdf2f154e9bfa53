#pragma once

// The state of the PPP float filter at one epoch: which satellites carry an
// N1, N2 or iono-free (IF) ambiguity state, the covariance, the state vector
// with a scale per state, the optional velocity blocks and the corrections
// applied since the last prediction.  Everything is in L1 cycles.
//
// State order: N1 (n1Count), N2 (n2Count), IF (ifCount), then the five
// Pos/Clock states (common, x, y, z, clock), then three Pos velocity states
// when posVelocity, then the Clock Velocity state when clockVelocity.  The
// common state is the one every row multiplies by a per-satellite factor.

#include <cstdint>
#include <cstdio>

#include "filter/arena_matrix.h"
#include "filter/kf_state.h"
#include "filter/sv_set.h"

// Block numbers of the add/remove operations and their log lines.
enum class PppBlockKind : int {
    N1 = 0,
    N2 = 1,
    IF = 2,
    PosClock = 4,
    PosVelocity = 5,
    ClockVelocity = 6,
    All = 7,
};

inline constexpr int kPppPosClockStates = 5;

class KfStatePpp {
public:
    // P of order 5, x, scales and epochCorrection of size 5 from the arena
    // (null: the bound workspace's), all 0 (scales 1).
    explicit KfStatePpp(LifoArena* arena = nullptr);
    KfStatePpp(const KfStatePpp&) = delete;
    KfStatePpp& operator=(const KfStatePpp&) = delete;

    // Lists, sets, P (resized), x, scales, epochCorrection and flags.
    KfStatePpp& CopyFrom(const KfStatePpp& source);

    int AmbiguityCount() const { return n1Count + n2Count + ifCount; }
    // Ambiguity list l (0 N1, 1 N2, 2 IF): its slots, count, set and first
    // state index.
    std::uint8_t* List(int l) { return l == 0 ? n1Slots : l == 1 ? n2Slots : ifSlots; }
    const std::uint8_t* List(int l) const { return l == 0 ? n1Slots : l == 1 ? n2Slots : ifSlots; }
    std::uint8_t& ListCount(int l) { return l == 0 ? n1Count : l == 1 ? n2Count : ifCount; }
    int ListCount(int l) const { return l == 0 ? n1Count : l == 1 ? n2Count : ifCount; }
    SvSet& ListSet(int l) { return l == 0 ? n1Set : l == 1 ? n2Set : ifSet; }
    const SvSet& ListSet(int l) const { return l == 0 ? n1Set : l == 1 ? n2Set : ifSet; }
    int ListOffset(int l) const { return l == 0 ? 0 : l == 1 ? n1Count : n1Count + n2Count; }
    // Index of x (the Pos/Clock block starts one below).
    int PosIndex() const { return P.n - 3 * posVelocity - clockVelocity - 4; }
    int CommonIndex() const { return PosIndex() - 1; }
    int ClockIndex() const { return PosIndex() + 3; }

    // Scale of the slot's state of that list; 1.0 when it has none.
    double GetN1Scale(int slot) const;
    double GetN2Scale(int slot) const;
    double GetIfScale(int slot) const;
    // The same by list (0 N1, 1 N2, 2 IF).
    double ScaleOf(int list, int slot) const;
    // State index of the slot in list 0 (N1), 1 (N2) or 2 (IF); −1 if none.
    int StateIndexOf(int list, int slot) const;

    // One trace line for an added ('+') or removed ('-') block.
    void LogBlock(char sign, PppBlockKind block, int slot) const;

    void RemoveState(int i);
    void InsertState(int i, double variance, double value, double scale);
    // Removes state stateIndex and the slot from the list; returns the
    // slot's former state index, −1 when it was not listed.
    int RemoveListEntry(int stateIndex, int slot, int list);

    // Metres and m²; the common and clock variances are 1e4 m².
    void SetPosClock(double x, double y, double z, double varX, double varY, double varZ, double clock,
                     double common);
    // cov3 in cycles², copied unchanged; nothing is logged.
    void SetPosClockCov(double x, double y, double z, double clock, double common, const ArenaSymMatrix& cov3);
    // 1 when the block was added, 0 when it was present and restarted.
    int AddPosVelocity(const double var[3]);
    int AddPosVelocityCov(const ArenaSymMatrix& cov3);
    int AddClockVelocity(double variance, double value);
    int RemovePosVelocity();
    int RemoveClockVelocity();
    void AddClockJump(double cycles);
    // x, y, z and the clock in metres.
    void GetPosClock(double out[4]) const;
    // √(Pxx + Pyy + Pzz) in metres; 0 without position states.
    double GetPositionSigma() const;
    void ReverseVelocity();
    // Keeps x, y, z with their covariance; the common state, the clock and
    // the velocity states restart at 0 with variance 1e6; lists cleared.
    void KeepPositionOnly();

    bool Write(std::FILE* f) const;
    // A record that is short or breaks a capacity or an invariant returns
    // false and leaves the state as it was.  epochCorrection restarts at 0.
    bool Read(std::FILE* f);

    std::uint8_t n1Slots[kMaxListedSatellites] = {};
    std::uint8_t n2Slots[kMaxListedSatellites] = {};
    std::uint8_t ifSlots[kMaxListedSatellites] = {};
    std::uint8_t n1Count = 0;
    std::uint8_t n2Count = 0;
    std::uint8_t ifCount = 0;
    SvSet n1Set{};
    SvSet n2Set{};
    SvSet ifSet{};
    ArenaSymMatrix P;
    ArenaVector x;
    ArenaVector scales;
    std::int32_t posVelocity = 0;
    std::int32_t clockVelocity = 0;
    ArenaVector epochCorrection;
};
