/*
 * Gives each new parameter a table record, a global index and a row of the lower-triangle normal
 * matrix, and sizes the per-epoch work arrays. Register looks for a shareable record, adds one if
 * it finds none, counts ambiguities into their file's reference group and then appends storage for
 * new parameters. Global indices follow total and rows follow activeDimension, so the two
 * numberings part once a parameter is eliminated; activeRowOf and parameterOfRow translate between
 * them.
 */
#include "session/network_equations.h"

#include <algorithm>

#include "foundation/constants.h"
#include "session/epoch_equations.h"
#include "session/observation_store.h"

namespace {

// Work storage grows by whole steps so that an epoch a little larger than
// the last does not reallocate.
constexpr int32_t kGrowthStep = 16;

// 17 becomes 32, 16 stays 16, and zero or a negative count gives 0.
int32_t RoundUp(int32_t n) { return (std::max(n, 0) + kGrowthStep - 1) / kGrowthStep * kGrowthStep; }

// A shared arc's offset is rounded to whole cycles of its carrier, so GPS
// phase keys carry their wavelength; the others keep metres.
double CycleLengthOf(int32_t key)
{
    if (key >= 96 && key <= 127) return gnss::kLambdaL1;
    if (key >= 288 && key <= 319) return gnss::kLambdaL2;
    return 1.0;
}

template <typename T> void GrowTo(std::vector<T>& v, std::size_t n)
{
    if (v.size() < n) v.resize(n);
}

} // namespace

int32_t NetworkEquations::FindParameter(int32_t key) const
{
    for (auto i = static_cast<int32_t>(records.size()) - 1; i >= 0; --i) {
        const ParameterRecord& r = records[static_cast<std::size_t>(i)];
        if (r.active && r.key == key && r.privateFile < 0) return i;
    }
    return -1;
}

int32_t NetworkEquations::GroupKey(int32_t key, int32_t fileNumber)
{
    // For file 2, key 101 gives 1 + 0 + 8 = 9 and key 136 (satellite 40) gives 1 + 1 + 8 = 10.
    // Ambiguity keys have key / 96 equal to 1 or 3, so file f uses 4f + 1 to 4f + 4 and never
    // meets the next file's values.
    const int32_t sat = key % 96;
    return key / 96 + (sat > 31 ? 1 : 0) + 4 * fileNumber;
}

int32_t NetworkEquations::FindGroup(int32_t groupKey) const
{
    for (auto i = static_cast<int32_t>(groups.size()) - 1; i >= 0; --i) {
        const ReferenceGroup& g = groups[static_cast<std::size_t>(i)];
        if (g.active && g.groupKey == groupKey) return i;
    }
    return -1;
}

int32_t NetworkEquations::Register(int32_t key, int32_t fileNumber, int32_t elevation, int32_t& tableIndex,
                                   bool privateParameter)
{
    const bool coordinates = key == session::kCoordinateKey;
    // Occupations sharing one triple would leave all but the first on their
    // single-point positions.
    int32_t i = coordinates || privateParameter ? -1 : FindParameter(key);
    const bool isNew = i < 0;
    const int32_t parts = coordinates ? 3 : 1;
    if (isNew) {
        i = static_cast<int32_t>(records.size());
        for (int32_t c = 0; c < parts; ++c) {
            ParameterRecord r;
            r.key = key + c;
            r.cycleLength = CycleLengthOf(key);
            r.privateFile = privateParameter ? fileNumber : -1;
            records.push_back(std::move(r));
        }
    }
    tableIndex = i;
    const int32_t first = total;
    // The group is joined before the append because it stores total, the index AppendParameter is
    // about to give. A shared record passes -1 and is only counted.
    if (session::IsAmbiguityKey(key)) JoinGroup(key, fileNumber, elevation, isNew ? first : -1);
    if (!isNew) {
        ParameterRecord& r = records[static_cast<std::size_t>(i)];
        // A sharer gets no global index or row; its entry keeps members one longer than
        // shareCount.
        r.members.push_back(-1);
        ++r.shareCount;
        return -2;
    }
    for (int32_t c = 0; c < parts; ++c) AppendParameter(i + c, fileNumber);
    return first;
}

void NetworkEquations::JoinGroup(int32_t key, int32_t fileNumber, int32_t elevation, int32_t newParameter)
{
    const int32_t groupKey = GroupKey(key, fileNumber);
    int32_t g = FindGroup(groupKey);
    if (g < 0) {
        g = static_cast<int32_t>(groups.size());
        ReferenceGroup group;
        group.groupKey = groupKey;
        groups.push_back(std::move(group));
    }
    // Taken after the push_back, which may move the groups.
    ReferenceGroup& group = groups[static_cast<std::size_t>(g)];
    ++group.count;
    if (newParameter < 0) return;
    group.members.push_back(newParameter);
    // Strictly greater, so the earlier of two equal elevations stays; with none above 0
    // highestMember remains 0, the first member.
    if (elevation > group.highestElevation) {
        group.highestElevation = elevation;
        group.highestMember = static_cast<int32_t>(group.members.size()) - 1;
    }
}

void NetworkEquations::AppendParameter(int32_t table, int32_t fileNumber)
{
    ParameterRecord& r = records[static_cast<std::size_t>(table)];
    r.members.push_back(-1);
    tableIndexOf.push_back(table);
    memberPositionOf.push_back(static_cast<int32_t>(r.members.size()) - 1);
    activeRowOf.push_back(activeDimension);
    fileOf.push_back(fileNumber);
    GrowTo(parameterOfRow, static_cast<std::size_t>(activeDimension) + 1);
    parameterOfRow[static_cast<std::size_t>(activeDimension)] = total;
    GrowTo(normalRows, static_cast<std::size_t>(activeDimension) + 1);
    // A slot past the active rows may still hold an earlier row, so it is zeroed as well as sized.
    // With total 7 and activeDimension 4, parameter 7 gets row 4 with 5 zeros.
    normalRows[static_cast<std::size_t>(activeDimension)].assign(static_cast<std::size_t>(activeDimension) + 1, 0.0);
    rightHandSide.push_back(0.0);
    timeWeights.push_back(0.0);
    ++total;
    ++activeDimension;
}

void NetworkEquations::Reset()
{
    records.clear();
    total = 0;
    activeDimension = 0;
    tableIndexOf.clear();
    memberPositionOf.clear();
    activeRowOf.clear();
    fileOf.clear();
    parameterOfRow.clear();
    normalRows.clear();
    rightHandSide.clear();
    timeWeights.clear();
    groups.clear();
    eliminated.clear();
    epochBoundaries.clear();
    firstCount = 0;
    datumStation = -1;
}

NormalSystemView NetworkEquations::System()
{
    // The view refers to the live arrays and activeDimension, but total is copied, so a view taken
    // before a registration carries the old count.
    return NormalSystemView{normalRows, rightHandSide, parameterOfRow, activeRowOf, activeDimension, total};
}

const FirstObservation* NetworkEquations::FindFirst(const int32_t* keyTable, int32_t key) const
{
    if (keyTable == nullptr || key < 0 || key >= session::kKeyTableSize) return nullptr;
    const int32_t i = keyTable[key];
    if (i < 0 || i >= firstCount || i >= static_cast<int32_t>(firstObservations.size())) return nullptr;
    const FirstObservation& f = firstObservations[static_cast<std::size_t>(i)];
    // The table may hold an index from an earlier filling; comparing keys rejects an entry since
    // written for another key.
    return f.key == key ? &f : nullptr;
}

// Sharing an existing ambiguity counts as well, although it creates no global index; only
// coordinate registrations are left out.
int32_t PreProcObservations::RegisterParameter(NetworkEquations& network, int32_t key, int32_t& tableIndex,
                                               int32_t elevation, bool privateParameter)
{
    const int32_t result = network.Register(key, fileNumber, elevation, tableIndex, privateParameter);
    // A coordinate triple is the occupation's, not a parameter of the file.
    if (result == -2 || key != session::kCoordinateKey) ++registeredParameters;
    return result;
}

void StaticEpochBlock::Prepare(int32_t files, int32_t boundParameters)
{
    clocks = std::max(files - 1, 0);
    const auto c = static_cast<std::size_t>(RoundUp(clocks));
    const auto p = static_cast<std::size_t>(RoundUp(boundParameters));
    GrowTo(clockNormals, c * c);
    GrowTo(clockRhs, c);
    // With 3 files and 20 bound parameters c is 16 and p is 32, so 512 values are needed; with one
    // file c is 0 and p values are still kept.
    GrowTo(coupling, p * std::max<std::size_t>(c, 1));
    GrowTo(residuals, p);
    GrowTo(weights, p);
    GrowTo(touched, p);
    // The arrays are cleared whole, since GrowTo never shrinks them and leaves the previous
    // epoch's sums in place.
    std::fill(clockNormals.begin(), clockNormals.end(), 0.0);
    std::fill(clockRhs.begin(), clockRhs.end(), 0.0);
    std::fill(coupling.begin(), coupling.end(), 0.0);
    std::fill(residuals.begin(), residuals.end(), 0.0);
    std::fill(weights.begin(), weights.end(), 0.0);
    std::fill(touched.begin(), touched.end(), -1);
    touchedCount = 0;
}
