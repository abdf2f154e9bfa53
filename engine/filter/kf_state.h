#pragma once

// The complete state of the RTK baseline filter at one epoch: which
// satellites carry ambiguity and ionosphere states, the covariance, the
// state vector with a scale per state, the optional state blocks, the
// ambiguity basis with the fixed double-difference values and the four
// reference satellites.
//
// State order (n = size of P = size of x = size of scale): N1 (|n1Set|),
// N2 (|n2Set|), Iono (|ionoSet|), Code Drift, Phase Center Offset,
// Troposphere, Pos/Clock (4), Pos velocity (3), Clock Velocity.  A state
// holds its physical value times its scale; positions are in units of λ1.
// The lists hold float and fixed satellites alike (n1Slots = n1Set ∪
// fixedL1); ddValue/ddScale hold one entry per fixed satellite, L1 first,
// GPS/SBAS before GLONASS within a frequency.

#include <cstdint>
#include <cstdio>
#include <functional>

#include "filter/ambiguity_basis.h"
#include "filter/arena_matrix.h"
#include "filter/sv_set.h"

struct AmbiguityFixSettings;
class ContrastRatioFilter;
struct SearchFilterLink;

inline constexpr int kMaxListedSatellites = 29;
inline constexpr int kMaxFilterStates = 98;

// Baseline position (m) and its sigmas (m).
struct PosState {
    double position[3];
    double sigma[3];
};

// Turns the velocity states round for a pass in the other direction: the
// three position velocities (before the clock velocity) and the clock
// velocity (the last state), with their covariance rows and columns.
void ReverseVelocityStates(ArenaSymMatrix& P, ArenaVector& x, int posVel, int clkVel);
// Kernels over the Pos/Clock block that starts at state p (x, y, z, clock).
// √(Pxx + Pyy + Pzz)·λ1 in metres; 0 without the three position states.
double PositionSigma(const ArenaSymMatrix& P, int p);
// x, y, z and the clock in metres; 0 without the block.
void PosClockMetres(const ArenaVector& x, int p, double out[4]);
// Adds v to state i and to its correction since the prediction (a clock
// jump); nothing for an index outside them.
void AddToState(ArenaVector& x, ArenaVector& correction, int i, double v);
// Zeroes the rows and columns of states [from, from + count) and sets their
// diagonal to var.
void IsolateStates(ArenaSymMatrix& P, int from, int count, const double* var);
// State i inserted with the variance, no correlation, the value (also into
// the correction since the prediction, when given) and the scale.
void InsertStateAt(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector* correction, int i,
                   double variance, double value, double stateScale);
// States [from, from + count) removed; nothing when they are not all there.
void RemoveStates(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector* correction, int from,
                  int count);
// The three position velocity states from v at 0 with the covariance cov3
// (cycles²/s²): 1 when inserted, 0 when present and restarted in place, −1
// when absent and the vector has no room.
int PutVelocityStates(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector* correction, bool present,
                      int v, const ArenaSymMatrix& cov3);
// States [p, p + count) take the values (m) with the variances (m²), both
// turned into cycles, and no correlation.
void PlaceStates(ArenaSymMatrix& P, ArenaVector& x, int p, int count, const double* metres, const double* varM2);
// The covariance of the three position states from p becomes cov3.
void PutPositionCov(ArenaSymMatrix& P, int p, const ArenaSymMatrix& cov3);
// The clock velocity, the last state, at value with the variance: 1 when
// inserted, 0 when present and restarted in place (its correction then
// becomes restartCorrection), −1 when absent and the vector has no room.
int PutClockVelocity(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector& correction, bool present,
                     double variance, double value, double restartCorrection);
// Reduces P and x to order n: the three position states from p keep their
// values and covariance and move to keepAt; every other state restarts at 0
// with variance 1e6.  Scales are the caller's.
void KeepPositionStates(ArenaSymMatrix& P, ArenaVector& x, int p, int n, int keepAt);
// Restarts a state at order n: P and x at 0, every scale 1 and the
// correction since the prediction, when given, at 0.
void RestartStates(ArenaSymMatrix& P, ArenaVector& x, ArenaVector& scale, ArenaVector* correction, int n);
// Puts slot into an ascending satellite list; its position in the list.
int InsertListSlot(std::uint8_t* entries, std::uint8_t& count, int slot);
// Takes slot out of a satellite list; its former position in the list, −1
// when it was not listed.
int RemoveListSlot(std::uint8_t* entries, std::uint8_t& count, int slot);

// The per-ambiguity bookkeeping restarted: the epochs since each state began
// (all epochsValue) and the reject counts (0) of count ambiguities, the idle
// times (0) of idleCount entries.
void RestartAmbiguityInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& idle, int count, int idleCount,
                          double epochsValue);
// The bookkeeping entry of one ambiguity inserted at at (all 0), or erased.
void InsertAmbiguityInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& idle, int at);
void EraseAmbiguityInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& idle, int at);
// The whole bookkeeping copied, for an epoch that is processed again.
void CopyAmbiguityInfo(ArenaVector& epochs, ArenaVector& rejects, ArenaVector& idle, const ArenaVector& fromEpochs,
                       const ArenaVector& fromRejects, const ArenaVector& fromIdle);
// Per-ambiguity bookkeeping of one satellite list (entries, count) whose
// values start at offset of the vector.  A reject count falls to 0 for an
// accepted satellite and grows, up to 255, for one offered but refused.
void CountListRejects(ArenaVector& rejects, const std::uint8_t* list, int count, int offset, const SvSet& offered,
                      const SvSet& accepted);
SvSet ListNonZero(const ArenaVector& v, const std::uint8_t* list, int count, int offset);
SvSet ListZero(const ArenaVector& v, const std::uint8_t* list, int count, int offset);
void ClearListEntries(ArenaVector& v, const std::uint8_t* list, int count, int offset, const SvSet& used);
// Adds to out the listed satellites whose idle time or reject count is not 0.
void AddStaleEntries(SvSet& out, const ArenaVector& idle, const ArenaVector& rejects, const std::uint8_t* list,
                     int count, int offset);

// When an ambiguity of a list is taken out for its age or its rejects, and
// what the two engines do differently on the way.
struct AmbiguityAgeing {
    double maxIdle = 0.0;  // an entry idle longer is old
    int maxRejects = 0;    // one rejected more often is wrong
    // Old and wrong each get their line; else one line, old before wrong.
    bool lineEach = true;
    // The entry that moves into a removed one's place is tested in the same
    // walk; else it waits for the next one.
    bool testMoved = true;
    void (*trace)(const char* text) = nullptr;
};
// Walks the list (entries, a live count) whose bookkeeping starts at offset
// of idle and rejects, and calls remove(slot) for every old or wrong entry;
// listed (may be null) limits the test to its members.  name goes into the
// trace lines.
void AgeOutList(const std::uint8_t* entries, const std::uint8_t& count, int offset, const ArenaVector& idle,
                const ArenaVector& rejects, const SvSet* listed, const char* name, const AmbiguityAgeing& rule,
                const std::function<void(int slot)>& remove);

class KfState {
public:
    // Takes P (98 states, order 4), x and scale (size 4), ddValue and
    // ddScale (empty) from the arena in that order; P and x start at 0 and
    // every scale at 1.
    explicit KfState(LifoArena* arena = nullptr);
    KfState(const KfState&) = delete;
    KfState& operator=(const KfState&) = delete;

    KfState& CopyFrom(const KfState& source);
    int CopyTo(KfState* dst) const;

    // Appends the state record; false when a write failed.
    bool Write(std::FILE* f) const;
    // Reads one state record at the file's position.  A short read or a
    // record outside the capacities and invariants returns false and leaves
    // the state as it was.
    bool Read(std::FILE* f);

    void RemoveState(int i);
    void InsertState(int i, double variance, double value, double scale);
    // list: 0 n1Slots, 1 n2Slots, 2 ionoSlots.  Returns the satellite's entry
    // index before the removal, or −1 when the slot is not listed (the state
    // is removed in any case).
    int RemoveListedState(int state, int slot, char list);
    void ReverseVelocity();
    void GetPosition(PosState* out) const;

    // Turns the transformed ambiguities index[0..count) that the last search
    // fixed to fixedValue[index[f]] into basis rows, normalises the basis
    // and takes P and x from the search workspace of the bound workspace.
    void AddFixedRows(int count, const int* index, const ArenaVector* fixedValue);

    // Integer ambiguity resolution through the search workspace of the bound
    // workspace.  The hold pipeline: BuildSearchSystem → fixed values →
    // ConditionOnFixed → RestoreStateSpace → CheckPositionJump →
    // UpdateBasisFromSearch → ApplyFixedAmbiguities → CheckBasisRows.
    bool BuildSearchSystem(const SvSet* prefer, const SvSet* excludeL1, const SvSet* excludeL2,
                           ArenaVector* companion);
    void MoveSearchState(int from, int to, ArenaVector* companion);
    void ConditionOnFixed(const double* diff, double variance);
    void RestoreStateSpace();
    bool HoldAmbiguities(const SvSet* prefer, const SvSet* excludeL1, const SvSet* excludeL2, double sigma,
                         ArenaVector* targets);
    bool CheckPositionJump(bool enforce);
    void UpdateBasisFromSearch();
    void ApplyFixedAmbiguities(ArenaVector* companion);
    bool CheckBasisRows(double sigma);
    double FixAmbiguitiesPartial(int level, double* ratio, double* dimension, double sigma, double partialThreshold,
                                 int candidates, bool* partial, double* fullRatioNorm, double* ratioNorm, int* fixInt,
                                 double* frac, ArenaVector* companion, const ArenaMatrix* axes,
                                 const AmbiguityFixSettings* settings);
    double SearchAndFixAmbiguities(const AmbiguityFixSettings* settings, const SvSet* prefer, const SvSet* excludeL1,
                                   const SvSet* excludeL2, const ArenaMatrix* axes, std::uint32_t elapsedMs,
                                   double gst, double* ratio, double* dimension, double sigma,
                                   ContrastRatioFilter* ratioFilter, bool glonass, KfState* tentative,
                                   const SearchFilterLink& link);
    double TryFixAmbiguities(const AmbiguityFixSettings* settings, const SvSet* prefer, int minCount, int level,
                             double* ratio, double* dimension, double sigma, double threshold, int candidates,
                             int minPartial, int* newL1, int* newL2, int* searched, bool glonass);
    void GetFixedSets(SvSet* l1, SvSet* l2) const;
    // Removes the L1 ambiguities of dropL1 and the L2 ambiguities of dropL2;
    // returns how many of the removed list entries were GPS/SBAS slots.
    int RemoveSvs(const SvSet* dropL1, const SvSet* dropL2);

    // First index of the Pos/Clock block.
    int PositionIndex() const { return P.n - 3 * posVelOn - clkVelOn - 4; }
    // √(Pxx + Pyy + Pzz)·λ1 over the three position states, m.
    double PositionSigma3d() const;

    // Ambiguity-state operations.  Each keeps the lists, the float sets, the
    // fixed structure (one anchored reference per fixed group), ddValue,
    // ddScale and the basis consistent.  A companion, when given, is a
    // vector with one entry per state that moves with every inserted or
    // removed state.
    double GetFixedL1(std::uint16_t slot) const;
    double GetFixedL2(std::uint16_t slot) const;
    double GetN1Scale(std::uint16_t slot) const;
    double GetN2Scale(std::uint16_t slot) const;
    // Raw value of the satellite's N2 state; 0 when it has none.
    double GetN2Value(std::uint16_t slot) const;
    void UnfixN1(int slot, ArenaVector* companion);
    void UnfixN2(int slot, ArenaVector* companion);
    void SetRefN1(int slot, ArenaVector* companion);
    void SetRefN2(int slot, ArenaVector* companion);
    // Removes the satellite's ambiguity completely.  Returns the index of
    // the removed float state or −1; *entry receives the satellite's entry
    // index in the concatenated lists, or −1.
    int RemoveN1(int slot, int* entry, ArenaVector* companion);
    int RemoveN2(int slot, int* entry, ArenaVector* companion);
    void SyncBasisRefs();
    // Reduces the state to Pos/Clock and the velocity blocks; the clock and
    // the velocities restart at 0 with variance 1e6.
    void KeepPositionOnly();
    // The layout and fixed-structure invariants that the index arithmetic
    // relies on (checked after every ambiguity operation in debug builds).
    bool InvariantsHold() const;

    std::uint8_t n1Slots[kMaxListedSatellites] = {};
    std::uint8_t n2Slots[kMaxListedSatellites] = {};
    std::uint8_t ionoSlots[kMaxListedSatellites] = {};
    std::uint8_t n1Count = 0;
    std::uint8_t n2Count = 0;
    std::uint8_t ionoCount = 0;
    SvSet n1Set{};
    SvSet n2Set{};
    SvSet ionoSet{};
    ArenaSymMatrix P;
    ArenaVector x;
    ArenaVector scale;
    std::uint8_t codeDriftOn = 0;
    std::int32_t pcoOn = 0;
    std::int32_t tropoOn = 0;
    std::int32_t posVelOn = 0;
    std::int32_t clkVelOn = 0;
    AmbiguityBasis basis;
    ArenaVector ddValue;
    ArenaVector ddScale;
    SvSet fixedL1{};
    SvSet fixedL2{};
    std::int32_t refGlnL1 = -1;
    std::int32_t refGpsL1 = -1;
    std::int32_t refGlnL2 = -1;
    std::int32_t refGpsL2 = -1;
};
