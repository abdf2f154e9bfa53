// A file's single differences at one common epoch of the static adjustment.

#include "session/epoch_equations.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "foundation/constants.h"
#include "foundation/geodesy.h"
#include "foundation/sat_number.h"
#include "services/aux_data_server.h"
#include "session/observation_store.h"
#include "session/session_range.h"
#include "session/single_difference.h"

namespace {

using session::kKeyTableSize;

constexpr double kHalfMillisecondRange = 149896.229;   // m
constexpr double kTwoMillisecondRange = 599584.916;
// A single difference this far (m) from the first file's is a slip or a
// blunder: it gets no weight and its phase is dropped.
constexpr double kMaxPhaseDifference = 60.0;
// Weight scales: code sigma 6 m, phase sigma 3 cm, for one second of data.
// The observation time of an arc counts in units of 480 s; the weights
// count in seconds, the same relative weights at a scale that stays clear
// of the dense solver's fixed pivot floors (in 480-s units a 1-s epoch
// weighs about 1e-7, and the network solve was floored to no correction).
constexpr double kCodeWeightScale = 1.0 / 6.0;
constexpr double kPhaseWeightScale = 33.333333333333336;
constexpr double kWeightInterval = 480.0;   // s
// Fixed atmosphere of the troposphere model.
constexpr double kPressure = 1010.0;      // hPa
constexpr double kTemperature = 20.0;     // deg C, the model's unit
constexpr float kHumidity = 50.0f;        // %
constexpr double kMaxTropoHeight = 15000.0;   // m
constexpr double kSemiMajorAxis = wgs84::kA;
constexpr double kPolarScale = 1.0 / wgs84::kOneMinusE2;
// Growth of the touched-parameter storage.
constexpr int32_t kTouchedStep = 16;
// A held occupation's coordinate index, as a shared one's: no triple of its own.
constexpr int32_t kNoOwnCoordinates = -2;
// Pairing value when the epoch's first file has no record of a key.
constexpr int32_t kNoFirst = -3;

bool ValidIndex(int64_t i, std::size_t size) { return i >= 0 && static_cast<std::size_t>(i) < size; }

// Whole degrees of a stored elevation; an unreadable one counts as 0.
int32_t WholeDegrees(float elevation)
{
    return std::isfinite(elevation) ? static_cast<int32_t>(std::clamp(elevation, -90.0f, 90.0f)) : 0;
}

// The file's side of one epoch, fixed before its observations are read.
struct FileEpoch {
    double position[3] = {};
    double latitude = 0.0;          // rad, of position
    double longitude = 0.0;
    double secondOfWeek = 0.0;      // GPS time of the epoch
    double clock = 0.0;             // receiver clock term, m
    double interval = 0.0;          // s, from the epoch before
    double w0 = 0.0;                // observation time of the epoch's interval
    int32_t ownClock = -1;
    int32_t coordinatePosition = -1;   // touched-list position of x, -1 none
};

// One single difference: coefficients on epoch clocks and on touched-list
// positions, its residual and weight.
struct Equation {
    double residual = 0.0;
    double weight = 0.0;
    int32_t clocks[2] = {};
    double clockCoefficients[2] = {};
    int32_t clockCount = 0;
    int32_t positions[8] = {};
    double coefficients[8] = {};
    int32_t parameterCount = 0;

    void AddClock(int32_t clock, double a, int32_t clockLimit)
    {
        if (clock < 0 || clock >= clockLimit) return;
        clocks[clockCount] = clock;
        clockCoefficients[clockCount++] = a;
    }
    void AddParameter(int32_t position, double a, int32_t limit)
    {
        if (position < 0 || position >= limit) return;
        positions[parameterCount] = position;
        coefficients[parameterCount++] = a;
    }
    void AddCoordinates(int32_t position, const double e[3], double sign, int32_t limit)
    {
        if (position < 0 || position + 2 >= limit) return;
        for (int i = 0; i < 3; ++i) AddParameter(position + i, sign * e[i], limit);
    }
};

// Storage for at least count touched parameters; new entries are zero.
void ReserveTouched(StaticEpochBlock& block, int32_t count)
{
    if (ValidIndex(count - 1, block.touched.size()) && ValidIndex(count - 1, block.residuals.size()) &&
        ValidIndex(count - 1, block.weights.size()) &&
        block.coupling.size() >= static_cast<std::size_t>(count) * static_cast<std::size_t>(block.clocks))
        return;
    const auto size = static_cast<std::size_t>(count + kTouchedStep);
    block.touched.resize(std::max(block.touched.size(), size), -1);
    block.residuals.resize(std::max(block.residuals.size(), size), 0.0);
    block.weights.resize(std::max(block.weights.size(), size), 0.0);
    block.coupling.resize(std::max(block.coupling.size(), size * static_cast<std::size_t>(block.clocks)), 0.0);
}

// Appends a global index to the touched list; its position.
int32_t AppendTouched(StaticEpochBlock& block, int32_t global)
{
    block.touchedCount = std::max(block.touchedCount, 0);
    ReserveTouched(block, block.touchedCount + 1);
    block.touched[static_cast<std::size_t>(block.touchedCount)] = global;
    return block.touchedCount++;
}

// The interval (s) from the previous epoch record to the cursor's, from the
// first to the second at the first epoch; 0 without a second epoch.
double EpochInterval(const PreProcObservations& store)
{
    const auto count = static_cast<int32_t>(store.epochs.size());
    if (count < 2) return 0.0;
    const int32_t later = std::clamp(store.epochCursor, 1, count - 1);
    const auto k = static_cast<std::size_t>(later);
    return store.epochs[k]->time - store.epochs[k - 1]->time;
}

// The clock-block products of an equation.
void AccumulateClocks(const Equation& eq, StaticEpochBlock& block)
{
    const double wd = eq.weight * eq.residual;
    const auto m = static_cast<std::size_t>(block.clocks);
    if (block.clockNormals.size() < m * m || block.clockRhs.size() < m) return;
    for (int32_t i = 0; i < eq.clockCount; ++i) {
        const auto ci = static_cast<std::size_t>(eq.clocks[i]);
        block.clockRhs[ci] += wd * eq.clockCoefficients[i];
        for (int32_t j = 0; j < eq.clockCount; ++j)
            block.clockNormals[ci * m + static_cast<std::size_t>(eq.clocks[j])] +=
                eq.weight * eq.clockCoefficients[i] * eq.clockCoefficients[j];
        for (int32_t p = 0; p < eq.parameterCount; ++p) {
            const std::size_t cell = static_cast<std::size_t>(eq.positions[p]) * m + ci;
            if (cell < block.coupling.size())
                block.coupling[cell] += eq.weight * eq.coefficients[p] * eq.clockCoefficients[i];
        }
    }
}

// The network products of an equation: right-hand side by global index,
// lower triangle by active row.
void AccumulateNetwork(const Equation& eq, const StaticEpochBlock& block, NetworkEquations& network)
{
    const double wd = eq.weight * eq.residual;
    for (int32_t i = 0; i < eq.parameterCount; ++i) {
        const int32_t gi = block.touched[static_cast<std::size_t>(eq.positions[i])];
        if (!ValidIndex(gi, network.rightHandSide.size())) continue;
        network.rightHandSide[static_cast<std::size_t>(gi)] += wd * eq.coefficients[i];
        if (!ValidIndex(gi, network.activeRowOf.size())) continue;
        const int32_t ri = network.activeRowOf[static_cast<std::size_t>(gi)];
        if (!ValidIndex(ri, network.normalRows.size())) continue;
        std::vector<double>& row = network.normalRows[static_cast<std::size_t>(ri)];
        for (int32_t j = 0; j < eq.parameterCount; ++j) {
            const int32_t gj = block.touched[static_cast<std::size_t>(eq.positions[j])];
            if (!ValidIndex(gj, network.activeRowOf.size())) continue;
            const int32_t rj = network.activeRowOf[static_cast<std::size_t>(gj)];
            // Every ordered pair once: a pair of distinct parameters on one
            // row counts twice, as the full product would.
            if (rj < 0 || rj > ri || !ValidIndex(rj, row.size())) continue;
            row[static_cast<std::size_t>(rj)] += eq.weight * eq.coefficients[i] * eq.coefficients[j];
        }
    }
}

void AddTimeWeight(NetworkEquations& network, int32_t global, double w0)
{
    if (ValidIndex(global, network.timeWeights.size())) network.timeWeights[static_cast<std::size_t>(global)] += w0;
}

// The newest valid first observation of key; null when none.
const FirstObservation* FirstOf(const EquationContext& context, int32_t key)
{
    if (context.keyTable == nullptr || key < 0 || key >= kKeyTableSize) return nullptr;
    return context.network.FindFirst(context.keyTable, key);
}

// The first file's parameter of key in this epoch: its global index, -2
// when its arc has none of its own, kNoFirst without a first record.
int32_t FirstParameter(const EquationContext& context, const StaticEpochBlock& block, int32_t key)
{
    const FirstObservation* first = FirstOf(context, key);
    if (first == nullptr) return kNoFirst;
    const int32_t p = first->ambiguityPosition;
    return ValidIndex(p, block.touched.size()) ? block.touched[static_cast<std::size_t>(p)] : -2;
}

// Touched-list positions an equation may address.
int32_t TouchedLimit(const StaticEpochBlock& block)
{
    return static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(std::max(block.touchedCount, 0)),
                                                      std::min(block.touched.size(), block.residuals.size())));
}

// The terms common to code and phase: clocks and coordinates of both files.
Equation Difference(const FileEpoch& file, const double e[3], const FirstObservation& first,
                    const StaticEpochBlock& block, double residual, double weight)
{
    Equation eq;
    eq.residual = residual;
    eq.weight = weight;
    eq.AddClock(file.ownClock, 1.0, block.clocks);
    eq.AddClock(first.clock, -1.0, block.clocks);
    eq.AddCoordinates(file.coordinatePosition, e, 1.0, TouchedLimit(block));
    eq.AddCoordinates(first.coordinatePosition, first.partials, -1.0, TouchedLimit(block));
    return eq;
}

void Accumulate(const Equation& eq, StaticEpochBlock& block, NetworkEquations& network)
{
    AccumulateClocks(eq, block);
    AccumulateNetwork(eq, block, network);
}

// Code single difference of one signal, or the first file's record of it.
// The stored code already had the reading's troposphere model taken off;
// taking the delay off again would leave metres in every residual.
void AddCode(EpochSatObs& obs, int signal, const SatGeometry& g, double ionosphere, const FileEpoch& file,
             StaticEpochBlock& block, EquationContext& context)
{
    const double code = obs.Code(signal);
    if (code == 0.0) return;
    const double v = code - g.range - file.clock - ionosphere;
    const int32_t key = session::CodeKey(obs.satIndex, signal);
    if (const FirstObservation* first = FirstOf(context, key)) {
        const double w = file.interval * g.factor * kCodeWeightScale;
        Accumulate(Difference(file, g.partials, *first, block, v - first->residual, w * w), block, context.network);
    } else if (file.ownClock < 0) {
        FirstObservation record;
        record.key = key;
        std::copy(g.partials, g.partials + 3, record.partials);
        record.clock = file.ownClock;
        record.ambiguityPosition = -1;
        record.coordinatePosition = file.coordinatePosition;
        record.residual = v;
        WriteFirst(context, record);
    }
}

// Phase minus range, arc offset, clock and troposphere, with whole
// milliseconds of range moved into the file's adjustment.  False when the
// phase is dropped.
bool PhaseResidual(PreProcObservations& store, EpochSatObs& obs, int signal, double base, double& v)
{
    if (store.millisecondAdjustment != 0.0) obs.SubtractPhase(signal, store.millisecondAdjustment);
    v = obs.Phase(signal) - base;
    if (std::fabs(v) >= kTwoMillisecondRange) {
        obs.ClearPhase(signal);
        return false;
    }
    while (std::fabs(v) > kHalfMillisecondRange) {
        const double step = v > 0.0 ? gnss::kMillisecondRange : -gnss::kMillisecondRange;
        v -= step;
        obs.SubtractPhase(signal, step);
        store.millisecondAdjustment += step;
    }
    return true;
}

void EliminateArc(PreProcObservations& store, PhaseArc& arc, NetworkEquations& network, const SessionStage& stage);
void ReleaseArcRecord(const PreProcObservations& store, const PhaseArc& arc, NetworkEquations& network);

// The parameter of an arc is closed so that a new one can be registered.
void RestartArc(PreProcObservations& store, PhaseArc& arc, NetworkEquations& network, const SessionStage& stage)
{
    --store.registeredParameters;
    ReleaseArcRecord(store, arc, network);
    EliminateArc(store, arc, network, stage);
    arc.globalParameter = -1;
}

// The owner's parameter also holds the ambiguity of the file that shares
// it; once a sharing arc has ended, the next sharing arc's single
// differences carry another one, so the owner's parameter is closed here
// and a new one is registered below.
void RestartIfSharerEnded(PreProcObservations& store, PhaseArc& arc, EquationContext& context)
{
    NetworkEquations& network = context.network;
    if (!context.stage.networkStage || arc.globalParameter < 0 || !ValidIndex(arc.tableIndex, network.records.size()) ||
        !network.records[static_cast<std::size_t>(arc.tableIndex)].sharerEnded)
        return;
    RestartArc(store, arc, network, context.stage);
}

// An arc of a later file holds the single-difference ambiguity against the
// first file's parameter it was formed with; when the first file has moved
// on to another parameter, the arc joins again: shared arcs register anew,
// an own parameter is closed first.
void RejoinIfFirstChanged(PreProcObservations& store, PhaseArc& arc, int32_t firstParameter, EquationContext& context)
{
    NetworkEquations& network = context.network;
    if (!context.stage.networkStage || arc.globalParameter == -1 || arc.pairedWith == firstParameter) return;
    if (arc.globalParameter == -2) {
        arc.globalParameter = -1;
        return;
    }
    if (ValidIndex(arc.tableIndex, network.records.size()) &&
        network.records[static_cast<std::size_t>(arc.tableIndex)].privateFile >= 0)
        RestartArc(store, arc, network, context.stage);
}

// Only one later file shares the first file's parameter: a second one would
// have to fit it with a fraction of its own, so it gets its own parameter.
bool NeedsOwnParameter(const NetworkEquations& network, int32_t key, bool firstFile)
{
    const int32_t shared = network.FindParameter(key);
    return !firstFile && shared >= 0 && network.records[static_cast<std::size_t>(shared)].shareCount > 0;
}

// The arc's global parameter, registered when it has none and the key can
// be paired; a shared arc's offset is rounded to whole cycles of the record
// and v follows it.  firstParameter: the first file's parameter of the key
// in this epoch (kNoFirst when the first file has no record of it).
int32_t ArcParameter(PreProcObservations& store, PhaseArc& arc, int32_t key, int32_t elevation, bool firstFile,
                     int32_t firstParameter, double& v, EquationContext& context)
{
    if (arc.fixed == 1) return -2;
    RestartIfSharerEnded(store, arc, context);
    if (!firstFile && firstParameter != kNoFirst) RejoinIfFirstChanged(store, arc, firstParameter, context);
    if (arc.globalParameter != -1) return arc.globalParameter;
    NetworkEquations& network = context.network;
    if (!firstFile && network.FindParameter(key) < 0 && FirstOf(context, key) == nullptr) return -1;
    int32_t tableIndex = -1;
    arc.globalParameter =
        store.RegisterParameter(network, key, tableIndex, elevation, NeedsOwnParameter(network, key, firstFile));
    arc.tableIndex = tableIndex;
    arc.pairedWith = firstFile ? -1 : firstParameter;
    network.stationsSolved = false;
    if (arc.globalParameter == -2 && ValidIndex(tableIndex, network.records.size())) {
        const double cycle = network.records[static_cast<std::size_t>(tableIndex)].cycleLength;
        if (cycle > 0.0) {
            const double rounded = std::round(arc.meanOffset / cycle) * cycle;
            v += arc.meanOffset - rounded;
            arc.meanOffset = rounded;
        }
    }
    return arc.globalParameter;
}

// The phase single difference of one signal against the first file, or the
// first file's record of it.
void PhaseEquation(EpochSatObs& obs, int signal, const SatGeometry& g, double v, int32_t ownPosition,
                   const FileEpoch& file, StaticEpochBlock& block, EquationContext& context)
{
    const int32_t key = session::PhaseKey(obs.satIndex, signal);
    const FirstObservation* first = FirstOf(context, key);
    if (first == nullptr) {
        if (file.ownClock >= 0) return;
        FirstObservation record;
        record.key = key;
        std::copy(g.partials, g.partials + 3, record.partials);
        record.clock = file.ownClock;
        record.ambiguityPosition = ownPosition >= 0 ? ownPosition : -2;
        record.coordinatePosition = file.coordinatePosition;
        record.residual = v;
        WriteFirst(context, record);
        return;
    }
    const double d = v - first->residual;
    const double scale = file.interval * kPhaseWeightScale * g.factor;
    double w = scale * scale;
    if (std::fabs(d) > kMaxPhaseDifference) {
        w = 0.0;
        obs.ClearPhase(signal);
    }
    Equation eq = Difference(file, g.partials, *first, block, d, w);
    eq.AddParameter(ownPosition, 1.0, TouchedLimit(block));
    eq.AddParameter(first->ambiguityPosition, -1.0, TouchedLimit(block));
    Accumulate(eq, block, context.network);
    if (ownPosition >= 0) {
        block.residuals[static_cast<std::size_t>(ownPosition)] = d;
        block.weights[static_cast<std::size_t>(ownPosition)] = w;
    }
    // A rejected difference is no observation time of its arcs.
    if (w == 0.0) return;
    if (ownPosition >= 0) AddTimeWeight(context.network, block.touched[static_cast<std::size_t>(ownPosition)], file.w0);
    if (first->ambiguityPosition >= 0 && first->ambiguityPosition < TouchedLimit(block))
        AddTimeWeight(context.network, block.touched[static_cast<std::size_t>(first->ambiguityPosition)], file.w0);
}

// Carrier phase of one signal: residual against the arc, the arc's
// parameter, then its single difference.  delay: the carrier's modelled
// delay (troposphere less the ionosphere's advance).
void AddPhase(PreProcObservations& store, EpochSatObs& obs, int signal, const SatGeometry& g, double delay,
              const FileEpoch& file, StaticEpochBlock& block, EquationContext& context)
{
    if (obs.Phase(signal) == 0.0) return;
    const int32_t h = store.sessionHistoryIndex[obs.satIndex];
    if (!ValidIndex(h, store.histories.size()) || !store.histories[static_cast<std::size_t>(h)]) return;
    PhaseArcList& list = store.histories[static_cast<std::size_t>(h)]->arcs[signal];
    const double offset = ArcOffsetAt(list, store.epochCursor);
    if (offset == 0.0 || !ValidIndex(list.current, list.arcs.size())) return;
    double v = 0.0;
    if (!PhaseResidual(store, obs, signal, g.range + offset + file.clock + delay, v)) return;
    PhaseArc& arc = list.arcs[static_cast<std::size_t>(list.current)];
    const int32_t key = session::PhaseKey(obs.satIndex, signal);
    const int32_t own = ArcParameter(store, arc, key, WholeDegrees(obs.elevation), file.ownClock < 0,
                                     FirstParameter(context, block, key), v, context);
    const int32_t ownPosition = own >= 0 ? AppendTouched(block, own) : -1;
    PhaseEquation(obs, signal, g, v, ownPosition, file, block, context);
}

int32_t TouchCoordinates(const OccupationSegment& segment, StaticEpochBlock& block)
{
    if (segment.coordinateParameter < 0) return -1;
    const int32_t x = AppendTouched(block, segment.coordinateParameter);
    AppendTouched(block, segment.coordinateParameter + 1);
    AppendTouched(block, segment.coordinateParameter + 2);
    return x;
}

// A later occupation of a station takes the triple of its first one; the
// record counts one user more, so it stays open until the last ends.
void SharedCoordinates(OccupationSegment& segment, const PreProcStation& station, NetworkEquations& network)
{
    PlaceOnStation(segment, station);
    segment.coordinateParameter = station.parameterIndices.front();
    segment.coordinateTable = -1;
    if (!ValidIndex(segment.coordinateParameter, network.tableIndexOf.size())) return;
    segment.coordinateTable = network.tableIndexOf[static_cast<std::size_t>(segment.coordinateParameter)];
    if (ValidIndex(segment.coordinateTable, network.records.size()))
        ++network.records[static_cast<std::size_t>(segment.coordinateTable)].shareCount;
}

// The still segment's coordinates: registered at its first epoch, then on
// the touched list.  Returns the touched-list position of x, -1 none.
int32_t SegmentCoordinates(PreProcObservations& store, OccupationSegment& segment, StaticEpochBlock& block,
                           EquationContext& context)
{
    PreProcStation& station = context.stations[segment.stationIndex];
    if (segment.coordinateParameter == -1) {
        NetworkEquations& network = context.network;
        if (network.datumStation < 0) network.datumStation = segment.stationIndex;
        int32_t tableIndex = -1;
        if (segment.stationIndex == network.datumStation) {
            segment.coordinateParameter = kNoOwnCoordinates;
        } else if (!station.parameterIndices.empty()) {
            // Another occupation of the mark (a logger restarted into a new
            // file) holds its triple already: one point, one triple, so the
            // pieces cannot drift apart or pull the network between them.
            SharedCoordinates(segment, station, network);
            return TouchCoordinates(segment, block);
        } else {
            segment.coordinateParameter = store.RegisterParameter(network, session::kCoordinateKey, tableIndex, 0);
            // A station that joins a held network has not been solved yet.
            network.networkConverged = false;
        }
        segment.coordinateTable = tableIndex;
        station.parameterIndices.push_back(segment.coordinateParameter);
        station.occupations.push_back(segment.coordinateParameter);
        context.network.stationsSolved = false;
        PlaceOnStation(segment, station);
    }
    return TouchCoordinates(segment, block);
}

// Elimination (or, outside the network stage, its reapplication) of an arc
// parameter that no later observation reaches.
void EliminateArc(PreProcObservations& store, PhaseArc& arc, NetworkEquations& network, const SessionStage& stage)
{
    const int32_t global = arc.globalParameter;
    if (!stage.networkStage) {
        if (ValidIndex(arc.eliminatedSlot, network.eliminated.size()) &&
            network.eliminated[static_cast<std::size_t>(arc.eliminatedSlot)])
            network.eliminated[static_cast<std::size_t>(arc.eliminatedSlot)]->Eliminate(global, store.fileNumber,
                                                                                       network.System(), false);
        return;
    }
    auto record = std::make_unique<EliminatedParameter>(std::max(network.activeDimension - 1, 0));
    EliminatedParameter& eliminated = *record;
    network.eliminated.push_back(std::move(record));
    arc.eliminatedSlot = static_cast<int32_t>(network.eliminated.size()) - 1;
    if (ValidIndex(arc.tableIndex, network.records.size()) && ValidIndex(global, network.memberPositionOf.size())) {
        std::vector<int32_t>& members = network.records[static_cast<std::size_t>(arc.tableIndex)].members;
        const int32_t position = network.memberPositionOf[static_cast<std::size_t>(global)];
        if (ValidIndex(position, members.size())) members[static_cast<std::size_t>(position)] = arc.eliminatedSlot;
    }
    eliminated.Eliminate(global, store.fileNumber, network.System(), true);
}

// The arc's record and reference group lose one user; a group is closed at
// exactly 0.  The record is closed whatever its count: its parameter leaves
// the normals now, and a later arc sharing it would have no ambiguity.
void ReleaseArcRecord(const PreProcObservations& store, const PhaseArc& arc, NetworkEquations& network)
{
    if (!ValidIndex(arc.tableIndex, network.records.size())) return;
    ParameterRecord& record = network.records[static_cast<std::size_t>(arc.tableIndex)];
    const int32_t group = network.FindGroup(NetworkEquations::GroupKey(record.key, store.fileNumber));
    if (ValidIndex(group, network.groups.size())) {
        ReferenceGroup& g = network.groups[static_cast<std::size_t>(group)];
        if (--g.count == 0) g.active = false;
    }
    --record.shareCount;
    record.active = false;
}

// The owner may have moved on to a newer arc since the sharing arc joined:
// the record to close is the key's newest active one, not the one joined.
void MarkSharerEnded(const PhaseArc& arc, NetworkEquations& network)
{
    if (!ValidIndex(arc.tableIndex, network.records.size())) return;
    const int32_t key = network.records[static_cast<std::size_t>(arc.tableIndex)].key;
    const int32_t newest = network.FindParameter(key);
    ParameterRecord& record = network.records[static_cast<std::size_t>(newest >= 0 ? newest : arc.tableIndex)];
    record.sharerEnded = true;
    record.active = false;
}

void CloseArcs(PreProcObservations& store, NetworkEquations& network, const SessionStage& stage)
{
    for (auto& history : store.histories) {
        if (!history) continue;
        for (PhaseArcList& list : history->arcs) {
            if (!list.active || !ValidIndex(list.current, list.arcs.size())) continue;
            PhaseArc& arc = list.arcs[static_cast<std::size_t>(list.current)];
            if (arc.lastEpoch >= store.epochCursor || arc.fixed == 1) continue;
            if (arc.globalParameter == -2) {
                if (stage.networkStage) MarkSharerEnded(arc, network);
                continue;
            }
            if (arc.globalParameter < 0) continue;
            --store.registeredParameters;
            list.active = false;
            if (stage.networkStage) ReleaseArcRecord(store, arc, network);
            EliminateArc(store, arc, network, stage);
        }
    }
}

// The coordinate record of a still segment that ended loses one user.
void CloseSegment(PreProcObservations& store, NetworkEquations& network, const SessionStage& stage)
{
    const auto count = static_cast<int32_t>(store.segments.size());
    if (!ValidIndex(store.segmentCursor, store.segments.size()) ||
        !store.segments[static_cast<std::size_t>(store.segmentCursor)])
        return;
    const bool last = store.segmentCursor == count - 1;
    if (last && store.epochCursor < static_cast<int32_t>(store.epochs.size())) return;
    const OccupationSegment& segment = *store.segments[static_cast<std::size_t>(store.segmentCursor)];
    if (segment.lastEpoch >= store.epochCursor || segment.type != 0 || segment.coordinateParameter == -1 ||
        !stage.networkStage || !ValidIndex(segment.coordinateTable, network.records.size()))
        return;
    ParameterRecord& record = network.records[static_cast<std::size_t>(segment.coordinateTable)];
    // Each occupation has its own triple: with its segment it has no user left.
    if (--record.shareCount < 0) record.active = false;
}

} // namespace

// ---- shared with the kinematic passes ----

SatGeometry GeometryOf(const EpochSatObs& obs, const double r[3])
{
    SatGeometry g;
    const double* s = obs.satPosition;
    g.range = SessionRange(s, r);
    if (!(g.range > 0.0)) return g;
    const double k = gnss::kRotationOverC;
    g.partials[0] = (r[0] - s[0]) / g.range - s[1] * k;
    g.partials[1] = (r[1] - s[1]) / g.range + s[0] * k;
    g.partials[2] = (r[2] - s[2]) / g.range;
    g.factor = ElevationFactor(obs.elevation);
    return g;
}

void WriteFirst(EquationContext& context, const FirstObservation& record)
{
    if (context.keyTable == nullptr || record.key < 0 || record.key >= kKeyTableSize) return;
    NetworkEquations& network = context.network;
    network.firstCount = std::max(network.firstCount, 0);
    const auto slot = static_cast<std::size_t>(network.firstCount);
    if (network.firstObservations.size() <= slot) network.firstObservations.resize(slot + kTouchedStep);
    network.firstObservations[slot] = record;
    context.keyTable[record.key] = network.firstCount++;
}

OccupationSegment* StillSegment(PreProcObservations& store, const StationTable& stations)
{
    if (!ValidIndex(store.segmentCursor, store.segments.size())) return nullptr;
    OccupationSegment* segment = store.segments[static_cast<std::size_t>(store.segmentCursor)].get();
    if (segment == nullptr || segment->type != 0) return nullptr;
    if (segment->stationIndex < 0 || segment->stationIndex >= stations.Count()) return nullptr;
    return segment;
}

void PlaceOnStation(OccupationSegment& segment, const PreProcStation& station)
{
    const double* up = station.toEcef;   // third column: the local vertical
    for (int i = 0; i < 3; ++i) {
        segment.position[i] = station.position[i];
        segment.antennaPosition[i] = station.position[i] + segment.verticalAntennaHeight * up[3 * i + 2];
    }
}

void PreProcObservations::AddEpochEquations(StaticEpochBlock& block, int32_t ownClock, EquationContext& context)
{
    if (!ValidIndex(epochCursor, epochs.size()) || !epochs[static_cast<std::size_t>(epochCursor)]) return;
    if (ownClock >= block.clocks) return;
    OccupationSegment* segment = StillSegment(*this, context.stations);
    if (segment == nullptr) return;
    PreProcEpoch& epoch = *epochs[static_cast<std::size_t>(epochCursor)];

    FileEpoch file;
    file.ownClock = ownClock < 0 ? -1 : ownClock;
    file.coordinatePosition = SegmentCoordinates(*this, *segment, block, context);
    std::copy(segment->antennaPosition, segment->antennaPosition + 3, epoch.solution);
    solver.nUnknowns = 1;
    epoch.code = session::kSessionSolution;
    std::copy(epoch.solution, epoch.solution + 3, file.position);
    double llh[3];
    EcefToGeodeticWgs84(file.position, llh);
    file.latitude = llh[0], file.longitude = llh[1];
    file.secondOfWeek = epoch.time.GetSecOfWeek();
    file.clock = epoch.solution[6];
    file.interval = EpochInterval(*this);
    file.w0 = file.interval / kWeightInterval;

    const int signalCount = std::clamp(signals, 1, session::kSignals);
    for (auto& entry : epoch.satellites) {
        if (!entry || !entry->HasCode() || entry->satIndex < 0 || entry->satIndex >= session::kSatellites) continue;
        EpochSatObs& obs = *entry;
        const SatGeometry g = GeometryOf(obs, file.position);
        if (!(g.range > 0.0)) continue;
        const double tropo = TroposphereDelay(context.services, obs, file.position);
        const double ionosphere =
            BroadcastIonosphere(*this, obs, file.position, file.latitude, file.longitude, file.secondOfWeek);
        for (int signal = 0; signal < signalCount; ++signal) {
            const double delay = ionosphere * IonosphereFactor(obs.satIndex, signal);
            // The ionosphere delays the code and advances the carrier.
            AddCode(obs, signal, g, delay, file, block, context);
            AddPhase(*this, obs, signal, g, tropo - delay, file, block, context);
        }
    }
}

void PreProcObservations::CloseEpoch(NetworkEquations& network, const SessionStage& stage)
{
    CloseSegment(*this, network, stage);
    const auto count = static_cast<int32_t>(segments.size());
    segmentCursor = std::max(segmentCursor, 0);
    while (segmentCursor + 1 < count && (!segments[static_cast<std::size_t>(segmentCursor)] ||
                                         segments[static_cast<std::size_t>(segmentCursor)]->lastEpoch < epochCursor))
        ++segmentCursor;
    CloseArcs(*this, network, stage);
}

double TroposphereDelay(AuxDataServer& services, const EpochSatObs& obs, const double position[3])
{
    const double* r = position;
    const double* s = obs.satPosition;
    const double radius = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double rho = SessionRange(s, r);
    if (!(radius > 0.0) || !(rho > 0.0)) return 0.0;
    const double height =
        radius * (1.0 - kSemiMajorAxis / std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] * kPolarScale));
    double sine = 0.0;
    for (int i = 0; i < 3; ++i) sine += r[i] / radius * (s[i] - r[i]) / rho;
    if (!(std::fabs(height) <= kMaxTropoHeight) || !(sine > 0.0)) return 0.0;
    return services.HopfieldModDelay(sine, height, kPressure, kTemperature, kHumidity);
}

double BroadcastIonosphere(const PreProcObservations& store, const EpochSatObs& obs, const double position[3],
                           double latitude, double longitude, double secondOfWeek)
{
    if (!store.hasIonosphere) return 0.0;
    // The model's angles are the user's: against the ellipsoid's horizon.
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = obs.satPosition[i] - position[i];
    const double sl = std::sin(latitude), cl = std::cos(latitude);
    const double so = std::sin(longitude), co = std::cos(longitude);
    const double east = -so * d[0] + co * d[1];
    const double north = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
    const double up = cl * co * d[0] + cl * so * d[1] + sl * d[2];
    const double elevation = std::atan2(up, std::hypot(east, north));
    if (!(elevation > 0.0)) return 0.0;
    double azimuth = std::atan2(east, north);
    if (azimuth < 0.0) azimuth += gnss::kTwoPi;
    const double vertical = KlobucharVerticalDelay(store.ionosphereAlpha, store.ionosphereBeta, secondOfWeek, latitude,
                                                   longitude, elevation, azimuth, false, nullptr, nullptr);
    return std::isfinite(vertical) ? vertical * KlobucharObliquity(elevation) : 0.0;
}

double IonosphereFactor(int32_t satIndex, int signal)
{
    if (satIndex < 0 || satIndex >= session::kSatellites || signal < 0 || signal > 1) return 0.0;
    const SatNumber number = SatNumber::FromNumber(satIndex + 1);
    // A GLONASS channel moves its band by under half a percent: the delay's
    // share of that is far below the model's own error.
    const double f = number.IsGlonass() ? (signal == 0 ? gnss::kGloL1Base : gnss::kGloL1Base * gnss::kGloL2OverL1)
                                        : (signal == 0 ? gnss::kFreqL1 : gnss::kFreqL2);
    const double ratio = gnss::kFreqL1 / f;
    return ratio * ratio;
}

double ElevationFactor(double elevationDeg)
{
    if (elevationDeg >= 30.0) return 1.0;
    if (elevationDeg >= 20.0) return std::sin(elevationDeg * gnss::kDegToRad) / std::sin(30.0 * gnss::kDegToRad);
    return 0.01;
}
