#pragma once

// The normal equations of a session's network: the registry that gives every
// parameter (station coordinates, phase-arc ambiguities) its place, the
// lower-triangle normal matrix over the active parameters, and the records of
// parameters eliminated from it.  One per job; the static adjustment resets it
// at the start of every network stage.

#include <cstdint>
#include <memory>
#include <vector>

namespace session {

// Parameter keys: code sat + 192 * signal (pairs observations, never
// registered), phase ambiguity sat + 96 + 192 * signal, and the coordinate
// triple of a station occupation.
inline constexpr int32_t kCoordinateKey = 384;
inline constexpr int32_t kKeyTableSize = 384;

inline int32_t CodeKey(int32_t sat, int32_t signal) { return sat + 192 * signal; }
inline int32_t PhaseKey(int32_t sat, int32_t signal) { return sat + 96 + 192 * signal; }
inline bool IsAmbiguityKey(int32_t key) { return key < kCoordinateKey && (key / 96 == 1 || key / 96 == 3); }

} // namespace session

struct ParameterRecord {
    // One entry per registration under the record: the slot of its
    // EliminatedParameter once eliminated, -1 before.
    std::vector<int32_t> members;
    int32_t shareCount = 0;       // registrations after the first
    int32_t key = 0;
    bool active = true;
    // An arc that shared the parameter has ended: the single differences of
    // its file now need another ambiguity, so the owner starts a new one.
    bool sharerEnded = false;
    // A later file's own ambiguity beside a parameter that another file
    // already shares: never shared itself, -1 for a shareable record.
    int32_t privateFile = -1;
    // Unit to which a shared arc's offset is rounded (m): the carrier
    // wavelength of the GPS phase keys, 1 for every other key.
    double cycleLength = 1.0;
};

struct ReferenceGroup {
    std::vector<int32_t> members;   // global parameter indices
    int32_t count = 0;
    int32_t groupKey = 0;
    int32_t highestMember = 0;      // index into members
    int32_t highestElevation = 0;   // whole degrees
    bool active = true;
};

// A normal system as the elimination sees it: lower-triangle rows by active
// row, a right-hand side by parameter index, and the maps between the two.
struct NormalSystemView {
    std::vector<std::vector<double>>& rows;
    std::vector<double>& rightHandSide;
    std::vector<int32_t>& parameterOfRow;
    std::vector<int32_t>& rowOfParameter;   // -1 once eliminated
    int32_t& dimension;                     // active rows
    int32_t registered;                     // parameters the right-hand side holds
};

// One parameter k reduced out of a normal system, kept so that it can be
// reapplied, solved back and put back.
class EliminatedParameter {
public:
    // Sized for `others` further parameters.
    explicit EliminatedParameter(int32_t others);

    // Reduces parameter p out of the system (networkStage).  Outside the
    // network stage only a stored positive diagonal is reapplied to the
    // right-hand side.
    void Eliminate(int32_t p, int32_t value, NormalSystemView system, bool networkStage);
    // x_k from the solution of the others; stores it in x[p].
    void BackSubstitute(std::vector<double>& x) const;
    // Puts the parameter's rows back into a full matrix of dimension d
    // (row-major) and vector, addressed through rowOf.
    void RestoreNormals(double* matrix, double* vector, const std::vector<int32_t>& rowOf, int32_t d) const;

    int32_t parameter = -1;
    int32_t others = 0;
    int32_t value = 0;
    double diagonal = 0.0;          // N_kk
    double inverse = 0.0;           // 1 / N_kk, 0 when N_kk is 0
    std::vector<int32_t> indices;   // others + 1; -1 ends the list early
    std::vector<double> coefficients;   // N_ik / N_kk; the last holds b_k
};

// The first file's side of a single difference, written by the epoch's first
// file and read by the others.
struct FirstObservation {
    int32_t key = -1;
    double partials[3] = {};        // line of sight of the first file
    int32_t clock = -1;             // its epoch clock, -1: the datum
    int32_t ambiguityPosition = -1; // touched-list position; -1 code, -2 no parameter
    int32_t coordinatePosition = -1;
    double residual = 0.0;
    int32_t file = -1;              // kinematic passes: the still file that wrote it
};

struct NetworkEquations {
    std::vector<ParameterRecord> records;
    int32_t total = 0;              // registered parameters
    int32_t activeDimension = 0;
    // By global index.
    std::vector<int32_t> tableIndexOf;
    std::vector<int32_t> memberPositionOf;
    std::vector<int32_t> activeRowOf;   // -1 once eliminated
    std::vector<int32_t> fileOf;
    // By active row.
    std::vector<int32_t> parameterOfRow;
    std::vector<std::vector<double>> normalRows;   // row r holds r + 1 values
    std::vector<double> rightHandSide;  // by global index; a solve leaves its solution here
    std::vector<double> timeWeights;    // by global index: observation time of each ambiguity
    std::vector<ReferenceGroup> groups;
    bool stationsSolved = false;
    std::vector<std::unique_ptr<EliminatedParameter>> eliminated;
    std::vector<int32_t> epochBoundaries;   // elimination counts at epoch ends
    bool networkConverged = false;
    // Station held where the single-point positions put it: single differences
    // fix only the vectors, so one station carries the network, -1 none yet.
    int32_t datumStation = -1;
    // First observations of the current epoch; valid below firstCount.
    std::vector<FirstObservation> firstObservations;
    int32_t firstCount = 0;

    // Table index of the newest active shareable record with key, -1 when none.
    int32_t FindParameter(int32_t key) const;
    // Registers key for file (elevation in whole degrees, for the reference
    // groups).  Returns the first new global index (a coordinate key makes
    // three, always new: each occupation has its own), or -2 when an active
    // record of the key exists and is shared; tableIndex is the record's.
    int32_t Register(int32_t key, int32_t fileNumber, int32_t elevation, int32_t& tableIndex,
                     bool privateParameter = false);
    // Group key of an ambiguity record of fileNumber.
    static int32_t GroupKey(int32_t key, int32_t fileNumber);
    // The newest active group of groupKey, -1 when none.
    int32_t FindGroup(int32_t groupKey) const;
    // Everything emptied; nothing registered, nothing eliminated.
    void Reset();
    // The network's normal system for the elimination.
    NormalSystemView System();
    // The newest valid first observation of key in keyTable, null when none.
    const FirstObservation* FindFirst(const int32_t* keyTable, int32_t key) const;

private:
    // The ambiguity's registration counted in its file's reference group;
    // a new parameter (newParameter >= 0) becomes a member.
    void JoinGroup(int32_t key, int32_t fileNumber, int32_t elevation, int32_t newParameter);
    void AppendParameter(int32_t table, int32_t fileNumber);
};
