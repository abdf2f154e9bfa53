/*
 * Builds one input file's epoch list and later steps through it for the session passes. While
 * storing, SetEpoch opens a pending record, LoadEpoch runs the single-point solver and
 * ProcessEpoch fills, screens and appends the record, so the three must be called in that order
 * for each epoch. Throughout storing, the cursor is the index of the last stored epoch and the
 * record being processed is not yet in the list, which the helper methods rely on. The screening
 * codes cut the list into segments, while phases and satellite velocities kept from one epoch give
 * the range rates of the next. Session passes reuse the same cursor, reset by SyncEpoch and moved
 * by NextRecord.
 */
#include "session/observation_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/constants.h"
#include "foundation/geometry.h"

bool EpochSatObs::HasPhaseAndCode(int) const { return code != 0.0 && phase != 0.0; }
bool EpochSatObs::IsUsable() const { return HasPhaseAndCode(0); }
bool EpochSatObs::HasCode() const { return code != 0.0; }
double EpochSatObs::Phase(int) const { return phase; }
double EpochSatObs::Code(int) const { return code; }

int EpochSatObs::ClearCode(int)
{
    code = 0.0;
    return 0;
}

int EpochSatObs::ClearPhase(int)
{
    phase = 0.0;
    return 0;
}

// An absent phase is shifted too: 0 less 5 m becomes -5 and then counts as present, so callers
// must test for a phase first.
void EpochSatObs::SubtractPhase(int, double metres) { phase -= metres; }

bool DualEpochSatObs::HasPhaseAndCode(int signal) const
{
    // The qualified call tests the inherited pair; unqualified, it would come back to this
    // override and recurse without end.
    return signal == 0 ? EpochSatObs::HasPhaseAndCode(0) : (code2 != 0.0 && phase2 != 0.0);
}

// One complete signal is enough, but code on one signal and phase on the other is not.
bool DualEpochSatObs::IsUsable() const { return HasPhaseAndCode(0) || HasPhaseAndCode(1); }
bool DualEpochSatObs::HasCode() const { return code != 0.0 || code2 != 0.0; }
double DualEpochSatObs::Phase(int signal) const { return signal == 0 ? phase : phase2; }
double DualEpochSatObs::Code(int signal) const { return signal == 0 ? code : code2; }

int DualEpochSatObs::ClearCode(int signal)
{
    (signal == 0 ? code : code2) = 0.0;
    return 0;
}

int DualEpochSatObs::ClearPhase(int signal)
{
    (signal == 0 ? phase : phase2) = 0.0;
    return 0;
}

void DualEpochSatObs::SubtractPhase(int signal, double metres) { (signal == 0 ? phase : phase2) -= metres; }

PreProcObservations::PreProcObservations()
{
    // Index 0 is a valid history, so "none" has to be -1, and these arrays have no initializer of
    // their own.
    std::fill(std::begin(sessionHistoryIndex), std::end(sessionHistoryIndex), -1);
    std::fill(std::begin(historyIndex), std::end(historyIndex), -1);
}

// ---- storing ----

namespace {

// The epoch's position agrees with the input's when closer than this on
// every axis.
constexpr double kAgreement = 100.0;   // m
// Interval changes beyond this are gaps, never a new rate.
constexpr int32_t kLongestIntervalMs = 900000;
// Epochs closer than this to the screened one are not screened.
constexpr double kShortestScreenedStep = 1.0;   // s
// A neighbour this close makes an epoch usable.
constexpr double kUsableNeighbour = 5.0;   // s

// Positions are copied whole by memcpy in LoadEpoch and ProcessEpoch; this guards the size, not
// the order of the fields.
static_assert(sizeof(SppPosition) == sizeof(PreProcEpoch::solution), "epoch records keep the solver's layout");

} // namespace

void PreProcObservations::SetEpoch(const GpsTime& t)
{
    current = std::make_unique<PreProcEpoch>();
    current->time = t;
    time = t;
}

int PreProcObservations::LoadEpoch()
{
    // The record holds this a-priori position only until ProcessEpoch overwrites it with the
    // solution. Both assignments replace what was there, so a repeated call for the same epoch
    // leaves nothing of the first in the record.
    if (current) {
        std::memcpy(current->solution, &solver.stored.lastPos, sizeof current->solution);
        current->code = solver.stored.marker;
    }
    solver.Solve(false);
    return solver.ok;
}

void PreProcObservations::ProcessEpoch(double x, double y, double z)
{
    processing = true;
    if (!current) return;
    if (!solver.ok) {
        // A failed epoch never enters the list and the cursor stays put, so record indices have no
        // holes. The solver goes back to its stored position, with the geometry recomputed to
        // match.
        ++droppedEpochs;
        solver.pos = solver.stored.lastPos;
        solver.ComputeGeometry();
        current.reset();
        return;
    }
    PreProcEpoch& epoch = *current;
    // Has to run before the record is appended, because the interval is measured from the last
    // stored epoch.
    StoreInterval(epoch.time);
    solver.redundancy = solver.usedCount - solver.nUnknowns;
    AddObservations(epoch);
    std::memcpy(epoch.solution, &solver.pos, sizeof epoch.solution);
    epoch.code = session::kSinglePointSolution;
    epoch.x = x, epoch.y = y, epoch.z = z;
    // The limit holds per axis, not for the distance: offsets of 99 m on all three axes, about 171
    // m in space, still agree, while 100 m on one axis does not.
    epoch.agrees = std::fabs(x - epoch.solution[0]) < kAgreement && std::fabs(y - epoch.solution[1]) < kAgreement &&
                   std::fabs(z - epoch.solution[2]) < kAgreement;

    if (secondPrevious && DistanceFromReference(epoch) > session::kReseedDistance)
        ScreenAgain(secondPrevious, previous);
    const bool screened = !previous || epoch.time - previous->time >= kShortestScreenedStep;
    // An epoch under 1 s from the last screened one takes the current segment's type. With 0.25 s
    // data, three epochs in a row inherit it and the fourth is screened. Without a segment there
    // is no type to inherit, so the epoch is screened regardless.
    const int code = screened || currentSegment < 0 ? ScreenEpoch(epoch)
                                                    : segments[static_cast<std::size_t>(currentSegment)]->type;
    UpdateSegments(code);
    // StoreInterval raised this flag after screening stored epochs at the new spacing. The pair is
    // now the last stored epoch and this one, and its codes are discarded because the segments are
    // already updated.
    if (intervalChanged && !epochs.empty()) {
        ScreenAgain(epochs.back().get(), &epoch);
        intervalChanged = false;
    }
    // Must come before KeepLastPhases, which overwrites the previous epoch's phases and satellite
    // velocities needed here, and before the append, since the time step is taken from the last
    // stored epoch.
    UpdateRangeRates(epoch);
    KeepLastPhases(epoch);
    // Only the pointer moves; the record stays at its address, so pointers to it remain valid here
    // and when the list grows.
    epochs.push_back(std::move(current));
    ++epochCursor;
}

void PreProcObservations::StoreInterval(const GpsTime& t)
{
    if (epochs.empty()) return;
    const double seconds = t - epochs.back()->time;
    // Written as a negated comparison so that NaN returns as well. The bound of 2e9 ms, about 23
    // days, keeps the conversion inside 32 bits.
    if (!(std::fabs(seconds) * 1000.0 < 2e9)) return;   // no interval of an unreadable time
    const auto ms = static_cast<int32_t>(std::lround(seconds * 1000.0));
    const int32_t last = static_cast<int32_t>(epochs.size()) - 1;
    const auto stored = [this](int32_t i) { return epochs[static_cast<std::size_t>(i)].get(); };
    // The screening goes on at the new spacing: stored epochs that far
    // apart are screened again first.
    // Doubled in 64 bits: a stored interval may span weeks of milliseconds.
    const int64_t step = ms, previousStep = intervalMs;
    if (ms != intervalMs && ms <= kLongestIntervalMs) {
        if (step == 2 * previousStep && last >= 2 && secondPrevious) {
            // Going from 15 s to 30 s, the records last - 2 and last are 30 s apart, matching the
            // step to the new epoch. A single lost epoch in 15 s data looks the same and also
            // comes here.
            ScreenAgain(stored(last - 2), stored(last));
            intervalChanged = true;
        } else if (2 * step == previousStep && last >= 4 && secondPrevious) {
            ScreenAgain(stored(last - 4), stored(last - 1));
            intervalChanged = true;
        }
    }
    intervalMs = ms;
    // The first segment is opened before any interval is known, so it receives its interval with
    // the second epoch; StartSegment copies it on to later segments.
    if (epochs.size() == 1 && !segments.empty()) segments.front()->intervalMs = ms;
}

// Stored epochs screened again from a fresh start, as if they were
// consecutive; segments and arcs stay as they are.
void PreProcObservations::ScreenAgain(PreProcEpoch* first, PreProcEpoch* second)
{
    processing = false;
    // The arguments are copies, so callers may pass previous and secondPrevious although the
    // members are cleared here.
    ClearPrevious();
    if (first) ScreenEpoch(*first);
    if (second) ScreenEpoch(*second);
    processing = true;
}

void PreProcObservations::AddObservations(PreProcEpoch& epoch)
{
    for (int i = 0; i < solver.usedCount && i < kSppMaxUsed; ++i) {
        const int id = solver.usedIds[i];
        // Second-signal entries come with their first; number 96 has no
        // room in the per-satellite tables.
        if (id < 1 || id >= kSppMaxSatellite) continue;
        SppSatRecord& sat = solver.table->sat[id];
        // Exactly 0 is taken as not yet computed. The result is written back to the solver's
        // table, not just to this record.
        if (sat.elevation == 0.0f)
            sat.elevation = static_cast<float>(
                ComputeElevation(solver.pos.X, solver.pos.Y, solver.pos.Z, sat.x, sat.y, sat.z) * gnss::kRadToDeg);
        std::unique_ptr<EpochSatObs> obs;
        if (signals == 2) {
            auto dual = std::make_unique<DualEpochSatObs>();
            dual->code2 = solver.table->Obs(id + kSppSecondFrequency)->pseudorange;
            dual->phase2 = solver.table->Obs(id + kSppSecondFrequency)->phase;
            obs = std::move(dual);
        } else {
            obs = std::make_unique<EpochSatObs>();
        }
        obs->satIndex = id - 1;
        obs->code = solver.table->Obs(id)->pseudorange;
        obs->phase = solver.table->Obs(id)->phase;
        obs->satPosition[0] = sat.x, obs->satPosition[1] = sat.y, obs->satPosition[2] = sat.z;
        obs->elevation = sat.elevation;
        epoch.satellites.push_back(std::move(obs));
    }
}

void PreProcObservations::StartSegment(int32_t first, int type)
{
    auto segment = std::make_unique<OccupationSegment>();
    segment->firstEpoch = first;
    segment->lastEpoch = first;
    segment->type = type;
    if (!segments.empty()) segment->intervalMs = segments.back()->intervalMs;
    segments.push_back(std::move(segment));
    currentSegment = static_cast<int32_t>(segments.size()) - 1;
}

void PreProcObservations::UpdateSegments(int code)
{
    if (epochCursor < 0 || currentSegment < 0) {
        StartSegment(0, code);
        return;
    }
    const int32_t n = epochCursor + 1;
    OccupationSegment& segment = *segments[static_cast<std::size_t>(currentSegment)];
    // A start or a single slow epoch followed by a still one was still.
    const bool stillAfterStart =
        code == 0 && segment.firstEpoch == n - 1 && (segment.type == -3 || segment.type == 1);
    // If epoch 0 got -3 and epoch 1 gets 0, the segment starting at 0 is relabelled still instead
    // of being closed after one epoch.
    if (code == segment.type || stillAfterStart) {
        segment.type = code;
        segment.lastEpoch = n;
        return;
    }
    // Neighbours share the boundary index: codes 0, 0, 4 for epochs 0 to 2 give a segment 0 to 2
    // and a new one starting at 2.
    segment.lastEpoch = n;
    StartSegment(n, code);
}

void PreProcObservations::KeepLastPhases(const PreProcEpoch& epoch)
{
    // Clearing first makes a satellite missing from this epoch read as discontinuous at the next.
    // Its old velocity stays in the table but is not used while its phase is 0.
    std::memset(lastPhase, 0, sizeof lastPhase);
    for (const auto& obs : epoch.satellites) {
        const int sat = obs->satIndex;
        if (sat < 0 || sat >= session::kSatellites) continue;
        const SppSatRecord& record = solver.table->sat[sat + 1];
        previousSatVelocity[sat][0] = record.vx;
        previousSatVelocity[sat][1] = record.vy;
        previousSatVelocity[sat][2] = record.vz;
        const int h = historyIndex[sat];
        if (h < 0 || !obs->IsUsable()) continue;
        // Bounded by signals because a one-signal record ignores the argument and would return its
        // first phase as the second.
        for (int s = 0; s < signals && s < session::kSignals; ++s) {
            const ScreeningRecord& r = screening[h][s];
            if (r.phaseMinusRange != 0.0 && r.firstDifference != 0.0) lastPhase[sat][s] = obs->Phase(s);
        }
    }
}

void PreProcObservations::UpdateRangeRates(const PreProcEpoch& epoch)
{
    if (epochs.empty()) return;
    const double dt = epoch.time - epochs.back()->time;
    if (!(dt > 0.0)) return;
    // Entries without a continuous phase take no part in the velocity.
    double savedWeight[kSppMaxId + 1];
    // Weights are zeroed below for this velocity solve only and must be restored after it.
    std::memcpy(savedWeight, solver.weight, sizeof savedWeight);
    for (int i = 0; i < solver.usedCount && i < kSppMaxUsed; ++i) {
        const int id = solver.usedIds[i];
        // Entry kSppSecondFrequency + 7 is satellite 7 on signal 1; plain 7 is the same satellite
        // on signal 0.
        const int number = id > kSppSecondFrequency ? id - kSppSecondFrequency : id;
        const int signal = id > kSppSecondFrequency ? 1 : 0;
        SppObsRecord* obs = solver.table->Obs(id);
        const int sat = number - 1;
        // An index outside the tables gives -1, which stops the condition below before it reads
        // lastPhase or screening.
        const int h = sat >= 0 && sat < session::kSatellites ? historyIndex[sat] : -1;
        const bool continuous = obs && h >= 0 && signal < signals && lastPhase[sat][signal] != 0.0 &&
                                screening[h][signal].phaseMinusRange != 0.0 &&
                                screening[h][signal].firstDifference != 0.0;
        if (!continuous) {
            if (id >= 1 && id <= kSppMaxId) solver.weight[id] = 0.0;
            continue;
        }
        const SppSatRecord& s = solver.table->sat[number];
        const double v[3] = {s.vx, s.vy, s.vz};
        const double* vPrev = previousSatVelocity[sat];
        const double* e = solver.lineOfSight[id];
        const double rho = solver.geoRange[id];
        // With e of unit length, v2 - ev * ev is the squared speed across the line of sight;
        // divided by rho, it is the part of the range's acceleration that exists even at constant
        // velocity. For dt = 1 s, a phase change of 500 m and a bracket of -0.1 m/s², the rate is
        // 500.05 m/s.
        double eDv = 0.0, v2 = 0.0, ev = 0.0;
        for (int k = 0; k < 3; ++k) {
            eDv += e[k] * (v[k] - vPrev[k]);
            v2 += v[k] * v[k];
            ev += e[k] * v[k];
        }
        // The phase change gives the mean rate over the interval; the
        // satellite's acceleration along the line of sight carries it to
        // the epoch.
        obs->rangeRate = (obs->phase - lastPhase[sat][signal]) / dt - 0.5 * dt * (eDv / dt - v2 / rho + ev * ev / rho);
    }
    SppSolveVelocity(&solver);
    std::memcpy(solver.weight, savedWeight, sizeof savedWeight);
}

SatelliteHistory& PreProcObservations::HistoryOf(int satIndex)
{
    int32_t& h = historyIndex[satIndex];
    if (h < 0) {
        h = static_cast<int32_t>(histories.size());
        auto history = std::make_unique<SatelliteHistory>();
        history->satIndex = satIndex;
        histories.push_back(std::move(history));
        // Screening slots are numbered by history, not by satellite, unlike lastPhase and
        // previousSatVelocity, so go through historyIndex to reach them. satIndex is not checked
        // here and must lie within the table.
        for (ScreeningRecord& r : screening[h]) r = ScreeningRecord();
    }
    return *histories[static_cast<std::size_t>(h)];
}

// ---- session passes ----

int PreProcObservations::SyncEpoch(bool networkStage)
{
    epochCursor = 0;
    segmentCursor = 0;
    millisecondAdjustment = 0.0;
    clockCorrection = 0.0;
    for (auto& history : histories)
        for (PhaseArcList& list : history->arcs) {
            list.cursor = 0;
            list.current = list.arcs.empty() ? -1 : 0;
            list.active = !list.arcs.empty();
            // Other stages keep the parameter indices that the network stage assigned.
            if (networkStage)
                for (PhaseArc& arc : list.arcs) arc.globalParameter = -1;
        }
    if (networkStage)
        for (auto& segment : segments) segment->coordinateParameter = -1;
    return 0;
}

bool PreProcObservations::NextRecord(bool staticStage)
{
    const auto count = static_cast<int32_t>(epochs.size());
    epochCursor = std::max(epochCursor + 1, 0);
    // When no positioned record is left, the cursor ends at the record count, where CurrentRecord
    // returns null.
    while (epochCursor < count && epochs[static_cast<std::size_t>(epochCursor)]->code == session::kNoPosition)
        ++epochCursor;
    if (epochCursor >= count) return false;
    if (!staticStage) {
        const auto segmentCount = static_cast<int32_t>(segments.size());
        // The cursor moves on only once the epoch is past lastEpoch: with segments 0 to 10 and 10
        // to 20, epoch 10 still belongs to the first and epoch 11 to the second. It never leaves
        // the last segment.
        segmentCursor = std::max(segmentCursor, 0);
        while (segmentCursor + 1 < segmentCount &&
               segments[static_cast<std::size_t>(segmentCursor)]->lastEpoch < epochCursor)
            ++segmentCursor;
    }
    return true;
}

bool PreProcObservations::IsEpochUsable() const
{
    const auto count = static_cast<int32_t>(epochs.size());
    if (epochCursor < 0 || epochCursor >= count) return false;
    const GpsTime& t = epochs[static_cast<std::size_t>(epochCursor)]->time;
    // Only time counts, so a neighbour without a position also qualifies. Exactly 5 s is enough;
    // in 30 s data no epoch passes.
    const auto near = [&](int32_t i) {
        return i >= 0 && i < count && std::fabs(epochs[static_cast<std::size_t>(i)]->time - t) <= kUsableNeighbour;
    };
    const bool before = near(epochCursor - 1);
    const bool after = near(epochCursor + 1);
    return before || after;
}

PreProcEpoch* PreProcObservations::CurrentRecord()
{
    if (epochCursor < 0 || static_cast<std::size_t>(epochCursor) >= epochs.size()) return nullptr;
    return epochs[static_cast<std::size_t>(epochCursor)].get();
}

const PreProcEpoch* PreProcObservations::CurrentRecord() const
{
    // Dropping const is sound because the other overload changes nothing, and the result is const
    // again for the caller.
    return const_cast<PreProcObservations*>(this)->CurrentRecord();
}

bool PreProcObservations::InStillSegment() const
{
    // The sign is tested first, since a negative cursor would turn into a huge index in the cast.
    if (segmentCursor < 0 || static_cast<std::size_t>(segmentCursor) >= segments.size()) return false;
    const OccupationSegment* s = segments[static_cast<std::size_t>(segmentCursor)].get();
    return s != nullptr && s->type == 0;
}
