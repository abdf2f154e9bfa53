// Epoch and header steps of the conversion job.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert/format_converter_job.h"
#include "foundation/sat_number.h"
#include "foundation/text.h"

// Removes in place by moving the last satellite into the gap, so satellite order is not kept.
// Satellites that belong to none of the three systems stay.
void FormatConverterJob::DropUnusedSystems(ObsEpoch* epoch) const
{
    if (useGps_ && useGlonass_ && useSbas_) return;
    int i = 0;
    while (i < epoch->UsedSatellites()) {
        const int sat = epoch->sats[i].satellite;
        const SatNumber s = SatNumber::FromNumber(sat);
        const bool drop = (s.IsGps() && !useGps_) || (s.IsGlonass() && !useGlonass_) || (s.IsSbas() && !useSbas_);
        if (!drop) {
            ++i;
            continue;
        }
        // The last satellite takes the place, which is examined again.
        const int last = epoch->UsedSatellites() - 1;
        // With GLONASS off, a list of G5, R3, G7 becomes G5, G7 with a count of 2.
        if (i != last) epoch->sats[i] = epoch->sats[last];
        epoch->satCount = last;
    }
}

// The values stay in their lists with a phase of zero, so the counts and the code measurements are
// unaffected.
void FormatConverterJob::ClearPhases(ObsEpoch* epoch)
{
    for (int i = 0; i < epoch->UsedSatellites(); ++i) {
        SatObs& s = epoch->sats[i];
        for (int k = 0; k < s.UsedValues(); ++k) s.obs[k].phase = 0.0;
    }
}

void FormatConverterJob::DropPhaseTypes(ObsHeader* h)
{
    // Single list with its count column of the first 32 satellite rows.
    int n = std::clamp(h->typeCount, 0, ObsHeader::kMaxTypes);
    // The index stays put after a removal because the moved entry is still unchecked. Letters C,
    // L, L, D become C, D: D fills the first gap, then the second L is last and simply falls off.
    for (int t = 0; t < n;) {
        if (h->typeLetter[t] != 'L') {
            ++t;
            continue;
        }
        const int last = n - 1;
        h->typeLetter[t] = h->typeLetter[last];
        h->typeBand[t] = h->typeBand[last];
        for (int sat = 1; sat <= 32; ++sat) h->obsCountSingle[sat][t] = h->obsCountSingle[sat][last];
        n = last;
    }
    h->typeCount = n;
    // Without per-system lists the single list was all there was to filter.
    if (h->systemCount <= 0) return;
    int m = std::clamp(h->systemTypeCount[0], 0, ObsHeader::kMaxTypes);
    for (int t = 0; t < m;) {
        if (h->systemTypeLetter[0][t] != 'L') {
            ++t;
            continue;
        }
        const int last = m - 1;
        h->systemTypeLetter[0][t] = h->systemTypeLetter[0][last];
        h->systemTypeBand[0][t] = h->systemTypeBand[0][last];
        h->systemTypeAttribute[0][t] = h->systemTypeAttribute[0][last];
        for (int sat = 0; sat <= ObsHeader::kMaxSatNumber; ++sat) h->obsCountSystem[sat][t] = h->obsCountSystem[sat][last];
        m = last;
    }
    h->systemTypeCount[0] = m;
}

namespace {


// Satellite rows of one system in the count tables.
void ClearSystemRows(ObsHeader* h, char system)
{
    // The empty range 0 to -1 means an unknown letter clears nothing.
    int first = 0, last = -1;
    if (system == 'G') first = 1, last = 32;
    if (system == 'R') first = 33, last = 64;
    if (system == 'S') first = 65, last = 96;
    for (int sat = first; sat <= last; ++sat) {
        std::memset(h->obsCountSingle[sat], 0, sizeof h->obsCountSingle[sat]);
        std::memset(h->obsCountSystem[sat], 0, sizeof h->obsCountSystem[sat]);
    }
}

// Letter, type count and the three type tables move together, so each slot keeps describing one
// system. Taking G out of G, R, S leaves S, R.
void RemoveSystemList(ObsHeader* h, char system)
{
    int n = std::clamp(h->systemCount, 0, ObsHeader::kMaxSystems);
    for (int k = 0; k < n;) {
        if (h->systemLetter[k] != system) {
            ++k;
            continue;
        }
        const int last = n - 1;
        h->systemLetter[k] = h->systemLetter[last];
        h->systemTypeCount[k] = h->systemTypeCount[last];
        std::memcpy(h->systemTypeLetter[k], h->systemTypeLetter[last], ObsHeader::kMaxTypes);
        std::memcpy(h->systemTypeBand[k], h->systemTypeBand[last], ObsHeader::kMaxTypes);
        std::memcpy(h->systemTypeAttribute[k], h->systemTypeAttribute[last], ObsHeader::kMaxTypes);
        n = last;
    }
    h->systemCount = n;
}

} // namespace

// Folds one input header into the job's header, group by group as the flags announce them. Some
// groups keep the first value seen, such as marker, antenna and observer; others, such as the time
// system, counts and type lists, follow the latest header. The input header is itself edited when
// a system is switched off.
void FormatConverterJob::MergeHeader(ObsHeader* job, ObsHeader* in) const
{
    // The flags are read once on entry and the new ones added at the end, so every group is judged
    // by what the job held before this header.
    const uint32_t have = job->flags;
    const uint32_t f = in->flags;
    uint32_t got = 0;
    if ((f & ObsHeader::kFirstEpoch) && !(have & ObsHeader::kFirstEpoch)) {
        job->firstEpochSeconds = in->firstEpochSeconds;
        job->firstEpochWeek = in->firstEpochWeek;
        got |= ObsHeader::kFirstEpoch;
    }
    if ((f & ObsHeader::kMarker) && !(have & ObsHeader::kMarker)) {
        CopyField(job->markerName, in->markerName);
        CopyField(job->markerNumber, in->markerNumber);
        job->markerKind = in->markerKind;
        // The interval comes along with the marker, but kInterval is not raised for it, so a later
        // header that states an interval can still set it.
        job->interval = in->interval;
        got |= ObsHeader::kMarker;
    }
    if ((f & ObsHeader::kInterval) && !(have & ObsHeader::kInterval)) {
        job->interval = in->interval;
        got |= ObsHeader::kInterval;
    }
    if ((f & ObsHeader::kApproxPosition) && !(have & ObsHeader::kApproxPosition)) {
        std::memcpy(job->approxPosition, in->approxPosition, sizeof job->approxPosition);
        // The exact mark is taken only together with the coordinates, so it always describes the
        // position that was copied.
        got |= ObsHeader::kApproxPosition | (f & ObsHeader::kExactPosition);
    }
    if ((f & ObsHeader::kAntenna) && !(have & ObsHeader::kAntenna)) {
        job->slantHeight = in->slantHeight;
        job->antennaRadius = in->antennaRadius;
        job->verticalHeight = in->verticalHeight;
        job->eccentricity = in->eccentricity;
        job->eccentricityAzimuth = in->eccentricityAzimuth;
        got |= ObsHeader::kAntenna;
    }
    if (f & ObsHeader::kReceiver) {
        // The receiver number stays with the first header, while type, version and options below
        // follow each new one.
        if (!(have & ObsHeader::kReceiver)) CopyField(job->receiverNumber, in->receiverNumber);
        CopyField(job->receiverType, in->receiverType);
        CopyField(job->receiverVersion, in->receiverVersion);
        CopyField(job->receiverOptions, in->receiverOptions);
        got |= ObsHeader::kReceiver;
    }
    if ((f & ObsHeader::kAntennaId) && !(have & ObsHeader::kAntennaId)) {
        CopyField(job->antennaType, in->antennaType);
        CopyField(job->antennaNumber, in->antennaNumber);
        got |= ObsHeader::kAntennaId;
    }
    if ((f & ObsHeader::kObserver) && !(have & ObsHeader::kObserver)) {
        CopyField(job->observer, in->observer);
        CopyField(job->agency, in->agency);
        got |= ObsHeader::kObserver;
    }
    if ((f & ObsHeader::kRunBy) && !(have & ObsHeader::kRunBy)) {
        CopyField(job->runBy, in->runBy);
        got |= ObsHeader::kRunBy;
    }
    if (f & ObsHeader::kWavelengthLine) {
        job->wavelengthFactorL1 = in->wavelengthFactorL1;
        job->wavelengthFactorL2 = in->wavelengthFactorL2;
        got |= ObsHeader::kWavelengthLine;
    }
    if (f & ObsHeader::kTimeSystem) {
        job->timeSystem = in->timeSystem;
        job->leapSeconds = in->leapSeconds;
        got |= ObsHeader::kTimeSystem;
    }
    if (f & ObsHeader::kObsCounts) {
        const struct {
            bool use;
            char letter;
        } systems[] = {{useGps_, 'G'}, {useGlonass_, 'R'}, {useSbas_, 'S'}};
        // Systems that are off are taken out of the input before anything is copied. The type
        // lists further down read the same input, so when both groups are present they lose those
        // systems too.
        for (const auto& s : systems) {
            if (s.use) continue;
            RemoveSystemList(in, s.letter);
            ClearSystemRows(in, s.letter);
        }
        std::memcpy(job->obsCountSingle, in->obsCountSingle, sizeof job->obsCountSingle);
        std::memcpy(job->obsCountSystem, in->obsCountSystem, sizeof job->obsCountSystem);
        got |= ObsHeader::kObsCounts;
    }
    if (f & ObsHeader::kTypeLists) {
        // The counts come from the input and serve as loop bounds over fixed tables, so they are
        // clamped before being stored.
        job->systemCount = std::clamp(in->systemCount, 0, ObsHeader::kMaxSystems);
        std::memcpy(job->systemLetter, in->systemLetter, sizeof job->systemLetter);
        std::memcpy(job->systemTypeCount, in->systemTypeCount, sizeof job->systemTypeCount);
        std::memcpy(job->systemTypeLetter, in->systemTypeLetter, sizeof job->systemTypeLetter);
        std::memcpy(job->systemTypeBand, in->systemTypeBand, sizeof job->systemTypeBand);
        std::memcpy(job->systemTypeAttribute, in->systemTypeAttribute, sizeof job->systemTypeAttribute);
        job->typeCount = std::clamp(in->typeCount, 0, ObsHeader::kMaxTypes);
        std::memcpy(job->typeLetter, in->typeLetter, sizeof job->typeLetter);
        std::memcpy(job->typeBand, in->typeBand, sizeof job->typeBand);
        job->epochDataCount = std::clamp(in->epochDataCount, 0, ObsHeader::kTextSize - 1);
        std::memcpy(job->epochDataKinds, in->epochDataKinds, sizeof job->epochDataKinds);
        got |= ObsHeader::kTypeLists;
    }
    job->flags |= got;
}

// ---------------------------------------------------------------------------
// Approximate position of an epoch from the single-point solver.

#include "foundation/constants.h"
#include "foundation/ephemeris_store.h"
#include "foundation/geometry.h"
#include "input/spp_solver.h"

namespace {

// Prefers the "1C" entry and falls back to "1 ". The result can be null or hold a zero codeTime,
// so callers test for both.
const ObsValue* L1Code(const SatObs& s)
{
    const ObsValue* v = s.FindObs("1C");
    if (v == nullptr) v = s.FindObs("1 ");
    return v;
}

// Tries the codes in order of preference and passes over entries without a time: an empty 2P next
// to a measured 2W yields the 2W.
const ObsValue* L2Code(const SatObs& s)
{
    static const char* const codes[] = {"2P", "2W", "2 ", "2N", "2Y", "2M", "2D"};
    for (const char* c : codes) {
        const ObsValue* v = s.FindObs(c);
        if (v != nullptr && v->codeTime != 0.0) return v;
    }
    return nullptr;
}

constexpr double kEarthRadius = wgs84::kA;
// Quality figures below this mark a position a RINEX header accepts.
constexpr uint16_t kStoredQualityLimit = 2000;

// Accepts distances from the Earth's centre within ten percent of the equatorial radius, roughly
// 5740 to 7016 km. An all-zero position fails, which keeps unset coordinates from passing as real
// ones.
bool PlausibleRadius(const double p[3])
{
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return r > 0.9 * kEarthRadius && r < 1.1 * kEarthRadius;
}

} // namespace

// Rebuilds the solver's input from one epoch. With computePositions set, satellite positions are
// looked up and stored in the epoch; without it, those left by an earlier pass are reused, so such
// a pass must come first or the epoch must already hold them. Returns whether an SBAS satellite
// with a usable L1 code was met, even if it was left out.
bool FormatConverterJob::FillSolverTable(ObsEpoch* epoch, bool computePositions, bool includeSbas, bool weighting)
{
    SppSolver& sv = *solver_;
    sv.Reset();
    SppInput& in = sv.input;
    in.count = 0;
    in.systemCount[0] = in.systemCount[1] = 0;
    for (auto& o : in.obs) o = SppObsRecord{};
    sv.nFreq = 1;
    bool sbasSeen = false;
    // Read after Reset, so this relies on Reset leaving the stored solution alone. Only a solved
    // position counts; one marked kSppHeaderPosition gives no elevations here.
    const bool seeded = sv.stored.marker == kSppSolvedPosition;
    for (int i = 0; i < epoch->UsedSatellites(); ++i) {
        SatObs& s = epoch->sats[i];
        const int n = s.satellite;
        // The number indexes the solver's satellite table, so anything outside it is skipped.
        if (n < 1 || n > kSppMaxSatellite) continue;
        const ObsValue* l1 = L1Code(s);
        if (l1 == nullptr || l1->codeTime == 0.0) continue;
        const bool sbas = SatNumber::FromNumber(n).IsSbas();
        if (sbas) {
            // Noted before the satellite may be skipped, because ApproximatePosition picks its
            // retry by this result.
            sbasSeen = true;
            if (!includeSbas) continue;
        }
        SppSatRecord& e = in.sat[n];
        // GLONASS gets index 1 and everything else, SBAS included, shares index 0.
        e.system = SatNumber::FromNumber(n).IsGlonass() ? 1 : 0;
        e.number = n;
        e.status = kSppNotUsable;
        if (computePositions) {
            // codeTime is the signal's travel time in seconds, so subtracting it gives the time of
            // transmission, the moment for which the satellite's place is needed. A travel time of
            // 0.07 s matches a range of about 20985 km.
            GpsTime t = epoch->time - l1->codeTime;
            Xyz pos, vel;
            double clock = 0.0, tgd = 0.0;
            int source = 0, issue = 0;
            // Works on a copy, so a failed lookup leaves the satellite's own accuracy as it was.
            int16_t accuracy = s.accuracy;
            if (!ephemeris_->GetSatPosition(n, t, &pos, &vel, &clock, &tgd, &source, &issue, false, &accuracy,
                                            nullptr)) {
                // The mark outlasts this pass: a later pass that reuses positions skips the
                // satellite, and its angles are set to zero.
                s.positionSource = kSourceNoEphemeris;
                continue;
            }
            s.satPosition[0] = pos.x;
            s.satPosition[1] = pos.y;
            s.satPosition[2] = pos.z;
            s.satVelocity[0] = vel.x;
            s.satVelocity[1] = vel.y;
            s.satVelocity[2] = vel.z;
            s.satClock = clock;
            s.groupDelay = tgd;
            s.issue = issue;
            s.positionSource = source;
            s.accuracy = accuracy;
        } else if (s.positionSource == kSourceNoEphemeris) {
            continue;
        }
        e.x = s.satPosition[0];
        e.y = s.satPosition[1];
        e.z = s.satPosition[2];
        e.vx = s.satVelocity[0];
        e.vy = s.satVelocity[1];
        e.vz = s.satVelocity[2];
        e.clock = s.satClock;
        e.groupDelay = s.groupDelay;
        if (seeded) {
            const SppPosition& p = sv.stored.lastPos;
            const double el = ComputeElevation(p.X, p.Y, p.Z, e.x, e.y, e.z) * gnss::kRadToDeg;
            e.elevation = static_cast<float>(el);
            e.azimuth = static_cast<float>(ComputeAzimuth(p.X, p.Y, p.Z, e.x, e.y, e.z));
            // Elevation is known only when a solved position seeds the pass, so without one no
            // satellite is marked as below the mask. SBAS satellites are exempt.
            if (!sbas && el <= 0.0) e.status |= kSppBelowMask;
        }
        if (!in.AddId(n)) continue;
        in.systemCount[e.system] += 1;
        SppObsRecord* o1 = in.Obs(n);
        // Adding the satellite clock offset before scaling removes it from the range: an offset of
        // 0.0001 s lengthens it by about 29979 m.
        o1->pseudorange = (s.satClock + l1->codeTime) * gnss::kSpeedOfLight;
        if (weighting) {
            // Flag 0x10 outranks 0x08 when both are set. Strengths from 1 to 30 add more the
            // weaker they are: strength 20 with flag 0x08 gives 25 + 300 = 325, while strength 30
            // adds nothing.
            double variance = (l1->flags & 0x10) ? 400.0 : (l1->flags & 0x08) ? 25.0 : 0.0;
            // An unknown strength (0) is weighted as an ordinary signal.
            if (l1->snr != 0 && l1->snr <= 30) variance += 30.0 * (30.0 - l1->snr);
            o1->SetExtraVariance(variance);
        }
        if (const ObsValue* l2 = L2Code(s)) {
            // The second frequency is entered as a separate observation under a shifted number.
            // One satellite with it is enough to set the solver to two frequencies.
            if (in.AddId(n + kSppSecondFrequency)) {
                in.Obs(n + kSppSecondFrequency)->pseudorange = (s.satClock + l2->codeTime) * gnss::kSpeedOfLight;
                sv.nFreq = 2;
            }
        }
    }
    return sbasSeen;
}

// Fills in whichever of position, clock, velocity and quality the epoch lacks; values whose
// has-flag is set are kept. It solves from the codes, retries with a reduced table, then tries the
// epoch's own coordinates as a start, and last falls back to a stored position. The solver's
// stored solution and previousEpochTime_ carry over from call to call, so epochs should come in
// time order.
void FormatConverterJob::ApproximatePosition(ObsEpoch* epoch, bool chipInput)
{
    if (epoch->hasClock && epoch->hasPosition && epoch->hasVelocity && epoch->hasQuality) return;
    SppSolver& sv = *solver_;
    // A raw-set epoch carries the position stored with it; when no solution
    // comes, that position stays rather than a zero or an older one.
    const bool carried = !epoch->hasPosition && epoch->hasQuality &&
                         epoch->positionQuality < kStoredQualityLimit && PlausibleRadius(epoch->position);
    // Saved now because the seeding below may overwrite the epoch's position and clock.
    const double carriedPos[3] = {epoch->position[0], epoch->position[1], epoch->position[2]};
    const double carriedClock = epoch->clockOffset;
    bool seeded = false;
    // Until the solver succeeds, the epoch holds the last stored position and clock. They double
    // as the earlier point from which velocity and clock drift are formed.
    if (previousEpochTime_.IsValid() && sv.stored.marker != kSppNoPosition) {
        if (!epoch->hasPosition) {
            epoch->position[0] = sv.stored.lastPos.X;
            epoch->position[1] = sv.stored.lastPos.Y;
            epoch->position[2] = sv.stored.lastPos.Z;
        }
        if (!epoch->hasClock) epoch->clockOffset = sv.stored.lastPos.clockBias;
        seeded = true;
    }
    if (!previousEpochTime_.IsValid()) previousEpochTime_ = epoch->time;

    // The first pass looks up satellite positions and admits SBAS; the retries directly below
    // reuse those positions.
    const bool sbasSeen = FillSolverTable(epoch, true, true, chipInput);
    sv.Solve(false);
    if (!sv.ok) {
        // The retry drops what may have spoiled the solution: SBAS satellites if there were some,
        // otherwise the extra variances of chip input. With neither there is nothing to change, so
        // no retry is made.
        if (sbasSeen) {
            FillSolverTable(epoch, false, false, chipInput);
            sv.Solve(false);
        } else if (chipInput) {
            FillSolverTable(epoch, false, false, false);
            sv.Solve(false);
        }
    }
    // Last attempt, for when no earlier solution exists: plausible coordinates in the epoch are
    // posed as a solved position, which lets FillSolverTable compute elevations and mark
    // satellites below the horizon.
    if (!sv.ok && sv.stored.marker == kSppNoPosition) {
        const double r = std::sqrt(epoch->position[0] * epoch->position[0] + epoch->position[1] * epoch->position[1] +
                                   epoch->position[2] * epoch->position[2]);
        if (r > 0.9 * kEarthRadius && r < 1.1 * kEarthRadius) {
            // Kept so that a failed attempt does not leave the assumed position behind as if it
            // had been solved.
            const SppStoredSolution saved = sv.stored;
            sv.stored = SppStoredSolution{};
            sv.stored.marker = kSppSolvedPosition;
            sv.stored.count = 1;
            SppPosition& p = sv.stored.lastPos;
            p.X = epoch->position[0];
            p.Y = epoch->position[1];
            p.Z = epoch->position[2];
            // This is the geocentric latitude, taken straight from the coordinates without the
            // ellipsoid's flattening.
            p.lat = std::atan2(p.Z, std::sqrt(p.X * p.X + p.Y * p.Y));
            p.lon = std::atan2(p.Y, p.X);
            if (sbasSeen)
                FillSolverTable(epoch, false, false, chipInput);
            else if (chipInput)
                FillSolverTable(epoch, false, false, false);
            else
                FillSolverTable(epoch, true, true, false);
            sv.Solve(false);
            if (!sv.ok) {
                sv.stored = saved;
                sv.stored.marker = kSppNoPosition;
            }
        }
    }

    // Placing the carried position in the stored solution sends this epoch through the
    // stored-position branch below and also gives the next epoch its starting point. It replaces
    // an older stored position.
    if (!sv.ok && carried) {
        SppPosition& p = sv.stored.lastPos;
        sv.stored.marker = kSppHeaderPosition;
        p.X = carriedPos[0];
        p.Y = carriedPos[1];
        p.Z = carriedPos[2];
        p.lat = std::atan2(p.Z, std::sqrt(p.X * p.X + p.Y * p.Y));
        p.lon = std::atan2(p.Y, p.X);
        p.clockBias = carriedClock;
    }

    // Must run after the epoch's position is final, since the angles are seen from there. The
    // conversion to integers drops the fraction, so an elevation of 45.9 degrees is kept as 45.
    auto setAngles = [&](bool markRejected) {
        int rejected[kSppMaxSatellite];
        int nRejected = markRejected ? sv.RejectedSatellites(rejected, kSppMaxSatellite) : 0;
        for (int i = 0; i < epoch->UsedSatellites(); ++i) {
            SatObs& s = epoch->sats[i];
            const ObsValue* l1 = L1Code(s);
            if (l1 != nullptr && l1->codeTime != 0.0 && s.positionSource != kSourceNoEphemeris) {
                const double* r = epoch->position;
                s.elevation = static_cast<int32_t>(
                    ComputeElevation(r[0], r[1], r[2], s.satPosition[0], s.satPosition[1], s.satPosition[2]) *
                    gnss::kRadToDeg);
                s.azimuth = static_cast<int32_t>(
                    ComputeAzimuth(r[0], r[1], r[2], s.satPosition[0], s.satPosition[1], s.satPosition[2]));
            } else {
                s.elevation = 0;
                s.azimuth = 0;
            }
            if (chipInput && l1 != nullptr) {
                for (int k = 0; k < nRejected; ++k) {
                    // The cast is sound because L1Code returned a pointer into the epoch's own
                    // satellites, which are not const. The flag is the one FillSolverTable turns
                    // into a variance of 25.
                    if (rejected[k] == s.satellite) const_cast<ObsValue*>(l1)->flags |= 0x08;
                }
            }
        }
    };

    if (sv.ok) {
        if (seeded) {
            const double dt = epoch->time - previousEpochTime_;
            if (dt != 0.0) {
                if (!epoch->hasVelocity) {
                    // Has to come before the position is replaced further down, as it still holds
                    // the earlier point here. A move of 10 m over 5 s gives 2 m/s.
                    epoch->velocity[0] = (sv.pos.X - epoch->position[0]) / dt;
                    epoch->velocity[1] = (sv.pos.Y - epoch->position[1]) / dt;
                    epoch->velocity[2] = (sv.pos.Z - epoch->position[2]) / dt;
                    epoch->hasVelocity = 1;
                }
                // Clock drift follows the same pattern and needs the old offset, so it too
                // precedes the assignment of the new one.
                if (!epoch->hasClock) epoch->clockDrift = (sv.pos.clockBias - epoch->clockOffset) / dt;
            } else {
                // A repeated time would mean dividing by zero, so the rates are set to zero
                // instead.
                if (!epoch->hasVelocity) epoch->velocity[0] = epoch->velocity[1] = epoch->velocity[2] = 0.0;
                if (!epoch->hasClock) epoch->clockDrift = 0.0;
            }
        } else {
            if (!epoch->hasVelocity) epoch->velocity[0] = epoch->velocity[1] = epoch->velocity[2] = 0.0;
            if (!epoch->hasClock) epoch->clockDrift = 0.0;
        }
        if (!epoch->hasQuality) {
            const double q = sv.QualityFigure() * 100.0;
            // Clamped before the cast because the field has 16 bits: a figure of 3.25 is stored as
            // 325, and one of 700 would be 70000 and is stored as 65535.
            epoch->positionQuality = static_cast<uint16_t>(q > 65535.0 ? 65535.0 : q < 0.0 ? 0.0 : q);
            epoch->hasQuality = 1;
        }
        if (!epoch->hasPosition) {
            epoch->position[0] = sv.pos.X;
            epoch->position[1] = sv.pos.Y;
            epoch->position[2] = sv.pos.Z;
            epoch->hasPosition = 1;
        }
        if (!epoch->hasClock) {
            epoch->clockOffset = sv.pos.clockBias;
            epoch->hasClock = 1;
        }
        setAngles(chipInput);
    } else if (sv.stored.marker != kSppNoPosition) {
        // The values are filled in, but the has-flags stay unset, which separates a borrowed
        // position from one solved for this epoch.
        if (!epoch->hasPosition) {
            epoch->position[0] = sv.stored.lastPos.X;
            epoch->position[1] = sv.stored.lastPos.Y;
            epoch->position[2] = sv.stored.lastPos.Z;
        }
        if (!epoch->hasClock) {
            epoch->clockOffset = sv.stored.lastPos.clockBias;
            epoch->clockDrift = 0.0;
        }
        if (!epoch->hasVelocity) epoch->velocity[0] = epoch->velocity[1] = epoch->velocity[2] = 0.0;
        if (!epoch->hasQuality) epoch->positionQuality = ObsEpoch::kQualityNoFix;
        // No rejected satellites are marked here, because no solution of this epoch stands behind
        // the position.
        setAngles(false);
    } else {
        // With neither a solution nor a stored position, missing values become zero and the angles
        // are cleared, so nothing left in the epoch's buffer is taken for a result.
        if (!epoch->hasPosition) epoch->position[0] = epoch->position[1] = epoch->position[2] = 0.0;
        if (!epoch->hasClock) epoch->clockOffset = epoch->clockDrift = 0.0;
        if (!epoch->hasVelocity) epoch->velocity[0] = epoch->velocity[1] = epoch->velocity[2] = 0.0;
        if (!epoch->hasQuality) epoch->positionQuality = ObsEpoch::kQualityNoFix;
        for (int i = 0; i < epoch->UsedSatellites(); ++i) epoch->sats[i].elevation = epoch->sats[i].azimuth = 0;
    }
    // Updated whether or not the epoch was solved; only the early return at the top leaves it
    // unchanged.
    previousEpochTime_ = epoch->time;
}
