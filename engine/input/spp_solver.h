#pragma once

// Single-epoch position, receiver clock and velocity of one receiver from
// pseudoranges and range rates: weighted least squares with a per-system
// clock model, millisecond-jump repair against the previous solution, fault
// detection and exclusion, plausibility checks and a memory of the last good
// solution.
//
// Numbering: satellites 1-32 GPS, 33-64 GLONASS, 65-96 SBAS.  An observation
// id is the satellite number for the first-frequency code, number + 96 for the
// second frequency.
//
// Each solver keeps all of its state in its own record: solvers on different
// threads are independent; one solver is used by one thread at a time.

#include <bitset>
#include <cstdint>

struct EpochBlock;

inline constexpr int kSppMaxSatellite = 96;
inline constexpr int kSppSecondFrequency = 96;              // id offset of the second frequency
inline constexpr int kSppMaxId = 2 * kSppMaxSatellite;      // ids 1..192
inline constexpr int kSppTableIds = 97;                      // capacity of SppInput::ids
inline constexpr int kSppMaxUsed = 96;                       // observations in one solution

// SppSatRecord::status bits.
inline constexpr uint32_t kSppNotUsable = 0x20000;           // not (yet) usable
inline constexpr uint32_t kSppExclusionBits = 0xFFFF;        // any set bit excludes the satellite
inline constexpr uint32_t kSppBelowMask = 0x1;               // set by callers
inline constexpr uint32_t kSppInconsistent = 0x2000A;        // range inconsistent with the previous solution
inline constexpr uint32_t kSppRejectedFirst = 0x2000B;       // first-frequency code excluded by screening
inline constexpr uint32_t kSppRejectedSecond = 0xC;          // second-frequency code excluded by screening
inline constexpr uint32_t kSppRejectedBits = 0xB;            // what callers test for "rejected"

// SppStoredSolution::marker values.
inline constexpr int kSppNoPosition = 0;
inline constexpr int kSppHeaderPosition = 0x2222;            // written by callers: a-priori from a file header
inline constexpr int kSppSolvedPosition = 0x5555;

// SppSolver::flags bits.
inline constexpr uint32_t kSppFailPdop = 0x02;
inline constexpr uint32_t kSppFailResidual = 0x80;
inline constexpr uint32_t kSppFailHeight = 0x200;
inline constexpr uint32_t kSppFailIteration = 0x8000;
inline constexpr uint32_t kSppFailFactorWeighted = 0x8004;
inline constexpr uint32_t kSppFailFactorUnweighted = 0x8008;
inline constexpr uint32_t kSppFailAngles = 0x8010;
inline constexpr uint32_t kSppFailDivergence = 0x8020;
inline constexpr uint32_t kSppFailConvergence = 0x8040;

// Screening outcome (SppSolver::screenStatus).
inline constexpr int kSppScreenClean = 0;
inline constexpr int kSppScreenExcluded = 1;
inline constexpr int kSppScreenUnavailable = 3;
inline constexpr int kSppScreenUnavailableAfterExclusion = 4;

struct SppSatRecord {
    int system;          // 0 GPS or SBAS, 1 GLONASS
    int number;          // informational
    uint32_t status;
    double x, y, z;      // m, ECEF, at transmission
    double vx, vy, vz;   // m/s
    // Clock terms of the ephemeris answer, kept for the caller; the solver
    // expects pseudoranges already corrected for them.
    double clock;        // s
    double groupDelay;   // s
    float elevation;     // degrees, 0 = unknown
    float azimuth;       // degrees
};

struct SppObsRecord {
    double phase;        // m; kept for callers, the solver does not read it
    double pseudorange;  // m, 0 = no observation
    double rangeRate;    // m/s
    double extraSigma;   // m, 0 = none; added in quadrature

    // Callers that carry an extra variance (m²) enter it here.
    void SetExtraVariance(double variance);
};

// Index of an observation id in SppInput::obs: 2 * number + frequency.
// -1 for ids outside 1..192.
int SppObsIndex(int id);

struct SppInput {
    int count;                 // ids in use (at most kSppTableIds)
    int systemCount[2];        // informational, per system
    int ids[kSppTableIds];     // caller's order; a second-frequency id follows its first
    SppObsRecord obs[2 * (kSppMaxSatellite + 1)];
    SppSatRecord sat[kSppMaxSatellite + 1];   // by number; entry 0 holds no satellite

    // Observation record of an id; null for ids outside 1..192.
    SppObsRecord* Obs(int id);
    const SppObsRecord* Obs(int id) const;
    // Appends an id; false (nothing added) when the list is full or the id is
    // outside 1..192.
    bool AddId(int id);
};

struct SppPosition {
    double X, Y, Z;            // m, ECEF
    double lat, lon;           // rad
    double h;                  // m above the WGS-84 ellipsoid
    double clockBias;          // m
    double clockDrift;         // m/s
    double glonassOffset;      // m, GLONASS minus GPS clock
    double vX, vY, vZ;         // m/s, ECEF
    double vN, vE, vU;         // m/s, local
    double speed;              // m/s
};
static_assert(sizeof(SppPosition) == 16 * sizeof(double), "SppPosition is 16 doubles");

// The a-priori position record: marker 0 none, 0x2222 from a file header (set
// by callers), 0x5555 a solution (or a caller's seed); count = solutions since
// the last seeding from a satellite direction.
struct SppStoredSolution {
    int marker;
    int count;
    SppPosition lastPos;
};

// Callers fill and read the record directly: per epoch Reset, input.count = 0,
// then per satellite input.sat[number] (status kSppNotUsable plus their own
// exclusion bits) and input.Obs(id), AddId(id), nFreq; Solve; then ok, pos,
// the figures below and the satellites' status.  The a-priori position that
// callers keep or seed is `stored` (marker, count, lastPos); a seeded lastPos
// needs X, Y, Z as well as lat, lon, h.
class SppSolver {
public:
    SppSolver();
    ~SppSolver();
    SppSolver(const SppSolver&) = delete;
    SppSolver& operator=(const SppSolver&) = delete;

    // Clears this epoch's results; leaves the table, the position (but its
    // clock) and the stored solution.
    void Reset();
    // Always 0; the outcome is in ok, flags, pos and the figures below.
    int Solve(bool precise);
    // Ranges, line-of-sight vectors and design rows of the used observations
    // for the current pos (lat, lon, h).  False when a
    // range is degenerate (position at a satellite).
    bool ComputeGeometry();

    // Table fillers from the engines' assembled epochs (defined with the
    // models layer, which owns EpochBlock).  LoadEpoch: one receiver's own
    // pseudoranges; *sbasPresent tells whether the epoch had SBAS code even
    // when includeSbas leaves it out.  LoadDiffEpoch: rover pseudoranges
    // corrected by the base's range errors against basePos (ECEF m), and the
    // stored solution forgotten.  Both return 0.
    int LoadEpoch(const EpochBlock& epoch, bool* sbasPresent, bool includeSbas);
    int LoadDiffEpoch(const EpochBlock& base, const EpochBlock& rover, const double basePos[3]);

    // What the conversion job reads: its quality figure is the PDOP, its list
    // of rejected satellites the satellites of the screening's exclusions.
    double QualityFigure() const { return pdop; }
    // Numbers (1-96, each once) of the satellites the screening excluded in the
    // latest Solve; returns how many, writing at most capacity of them.
    int RejectedSatellites(int* numbers, int capacity) const;

    int ok{};
    uint32_t flags{};
    int redundancy{};
    SppInput* table{};
    int usedCount{};
    int systemCount[2]{};
    int systemsUsed{};
    int usedIds[kSppMaxUsed]{};
    SppPosition pos{};
    double edop{}, ndop{}, vdop{}, tdop{}, glonassTdop{}, hdop{}, pdop{}, gdop{};
    double residual[kSppMaxId + 1]{};
    double residualNorm{};
    double cov[5][5]{};
    double sigmaN{}, sigmaE{}, sigmaU{}, sigmaH{};
    int screenStatus{};
    // Bit i: usedIds[i] (as at the screening) was excluded.
    std::bitset<kSppMaxUsed> rejectMask;
    SppInput input{};
    SppStoredSolution stored{};
    int nFreq{};
    double rawResidual[kSppMaxId + 1]{};
    int nUnknowns{};
    bool precise{};
    int pdopLimit{};
    double sqrtWeight[kSppMaxId + 1]{};
    double weight[kSppMaxId + 1]{};
    double clockSeed[2]{};
    double dx[5]{};
    double sigma0{}, sigma0Sq{};

    // Geometry of the latest pass, by id: geometric range (with the Earth
    // rotation term), unit vector from the satellite to the receiver (ECEF)
    // and design row (north, east, up, clock, GLONASS clock).
    double geoRange[kSppMaxId + 1]{};
    double lineOfSight[kSppMaxId + 1][3]{};
    double design[kSppMaxId + 1][5]{};
    double latFactor{};        // rad per metre north
    double lonFactor{};        // rad per metre east
    double weightedFactor[5][5]{};    // upper Cholesky factor of A'WA
    double unweightedFactor[5][5]{};  // upper Cholesky factor of A'A
    double lastStep{};         // m, position change of the last pass

    int rejectedCount{};
    int rejectedSats[kSppMaxSatellite]{};
};

// Receiver velocity and clock drift from the range rates of the used
// observations, after a Solve of the same epoch of that solver.  False when
// there is no solver or the geometry cannot be solved.
bool SppSolveVelocity(SppSolver* solver);
