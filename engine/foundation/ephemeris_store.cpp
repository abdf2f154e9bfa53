/*
 * Stores broadcast ephemerides per satellite and answers position and clock queries from them,
 * replacing the result with precise products where these serve and agree with the broadcast
 * values. A record passes from the store to the set of its system and on to its satellite's list,
 * kept in order of reference time. A query takes the same path, picks a record by time or issue
 * and evaluates its orbit. Walks merge the lists, then the systems, by transmission time. Each
 * list has a single walk index, so two walks must not be interleaved on one store.
 */
#include "foundation/ephemeris_store.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "foundation/constants.h"
#include "foundation/ephemeris_lists.h"

namespace {

// Growth step of a satellite's list: a day holds about a dozen records.
constexpr int32_t kListCapacity = 16;
constexpr double kCursorTolerance = 0.03;       // queries closer than this keep the cursor
constexpr double kOutputWindow = 14400.0;       // records this far outside [start, end] still go out
constexpr double kSbasCorrectionHalfSpan = 360.0;
constexpr double kSbasCorrectionGap = 720.0;
constexpr int kSbasDoNotUse = 15;
constexpr double kMaxPreciseClock = 0.01;        // s
constexpr double kClockLogStep = 20.0;            // s: under a 30 s epoch step
constexpr double kSpanSlack = 0.5;                // s, as the interpolation's
constexpr double kMaxPreciseClockDiff = 0.0001;  // s against the broadcast clock
constexpr double kMaxPreciseOffset2 = 10000.0;   // m², precise against broadcast position
constexpr int kClockRejected = 6;

// Values from an edge window count as precise: the manager delivers them
// only where the window's polynomial keeps the samples' accuracy.
bool Served(int status) { return status == kPreciseOk || status == kPreciseNearStart || status == kPreciseNearEnd; }

// Periodic relativistic clock term, -2 r.v / c^2 (s); r.v is the same in the
// earth-fixed and the inertial frame.
double PeriodicRelativisticTerm(const Xyz& position, const Xyz& velocity)
{
    // For r.v = 1e9 m²/s the term is -2e9 / 8.99e16 = -2.2e-8 s, about 6.7 m of range.
    return -2.0 * Dot(position, velocity) * gnss::kInvSpeedOfLight * gnss::kInvSpeedOfLight;
}

template <class Traits>
constexpr bool kIsSbas = Traits::kSystem == kSystemSbas;
template <class Traits>
constexpr bool kIsGps = Traits::kSystem == kSystemGps;

} // namespace

// ---------------------------------------------------------------- lists

template <class Traits>
EphemerisList<Traits>::EphemerisList()
    // Storage comes with the first record: a store has 96 lists and is made
    // afresh for every file set, while most lists stay empty.
    : records(0, kListCapacity),
      nearestIndex(-1),
      selectedIndex(-1),
      walkIndex(0),
      corrections(0, kListCapacity),
      usable(0, kListCapacity),
      correctionsStale(true)
{
}

// An appended record only has to be later than the last one; the spacing applies to insertions.
// With GPS records at 0 and 7200 s, one at 7202 is appended, one at 7198 is refused for lying 2 s
// before its successor, and one at 3600 goes in at index 1.
template <class Traits>
bool EphemerisList<Traits>::Add(const EphemerisRecord& r)
{
    if (!Traits::IsValid(r)) return false;
    const GpsTime t = Traits::RefTime(r);
    const int32_t n = Count();
    int32_t at = n;
    // Records mostly arrive in time order: a later one is appended at once.
    const bool later = n == 0 || t - RefTime(n - 1) > 0.0;
    for (int32_t i = 0; i < n && !later; ++i) {
        const double d = RefTime(i) - t;
        if (d == 0.0) return false;
        if (d > 0.0) {
            if (d < Traits::kSpacing) return false;
            if (i > 0 && t - RefTime(i - 1) < Traits::kSpacing) return false;
            at = i;
            break;
        }
    }
    if (!records.InsertAt(at, r)) return false;
    // The cursors stay on their records.
    if (at < n) {
        // With at = 2, cursors on records 2 and 3 move to 3 and 4. walkIndex names the next record
        // to hand out, so it moves only when already past the insertion point; at walkIndex 2 the
        // new record is delivered next.
        if (nearestIndex >= at) ++nearestIndex;
        if (selectedIndex >= at) ++selectedIndex;
        if (walkIndex > at) ++walkIndex;
    }
    correctionsStale = true;
    return true;
}

// Moves the cursor from where the last query left it, in the direction time has moved, while the
// neighbour is no farther from t. Reference times increase strictly, so the first farther
// neighbour ends the search. A tie takes the step: with records at 0 and 7200 s and t = 3600, a
// forward search ends on 7200, a backward one on 0.
template <class Traits>
void EphemerisList<Traits>::SelectNearest(const GpsTime& t)
{
    const int32_t n = Count();
    if (nearestIndex < 0) {
        if (n == 0) return;
        nearestIndex = 0;
        lastQueryTime = RefTime(0);
    }
    // Taken before the cursor moves, so after a step it still names the previous record, which the
    // next SelectByIssue tries first.
    selectedIndex = nearestIndex;
    const double d = t - lastQueryTime;
    if (d > kCursorTolerance) {
        double best = std::fabs(t - RefTime(nearestIndex));
        while (nearestIndex + 1 < n) {
            const double dj = std::fabs(t - RefTime(nearestIndex + 1));
            if (dj > best) break;
            ++nearestIndex;
            best = dj;
        }
        lastQueryTime = t;
    } else if (d < -kCursorTolerance) {
        double best = std::fabs(t - RefTime(nearestIndex));
        while (nearestIndex > 0) {
            const double dj = std::fabs(t - RefTime(nearestIndex - 1));
            if (dj > best) break;
            --nearestIndex;
            best = dj;
        }
        lastQueryTime = t;
    }
}

// Searches for the key outward from the record nearest to t, one step back and one step forward
// per round. When neither side has it, selectedIndex stays -1 and ComputePosition fails rather
// than use another issue.
template <class Traits>
void EphemerisList<Traits>::SelectByIssue(const GpsTime& t, int key)
{
    const int32_t n = Count();
    if (selectedIndex < 0) {
        if (n == 0) return;
        selectedIndex = 0;
    }
    if (Traits::Key(records[selectedIndex]) == key && std::fabs(t - RefTime(selectedIndex)) <= Traits::kAgeLimit)
        return;
    // Always re-seek: a cursor left far from t would otherwise pin the
    // search to a stale record.
    SelectNearest(t);
    if (nearestIndex < 0) {
        selectedIndex = -1;
        return;
    }
    if (Traits::Key(records[nearestIndex]) == key) {
        selectedIndex = nearestIndex;
        return;
    }

    selectedIndex = -1;
    int32_t b = nearestIndex;
    int32_t f = nearestIndex;
    bool backOpen = true;
    bool forwardOpen = true;
    while (backOpen || forwardOpen) {
        if (backOpen) {
            if (b > 0) {
                --b;
                const double age = t - RefTime(b);
                if (Traits::Key(records[b]) == key) {
                    // For GPS a match behind t ends the search only if the list starts less than
                    // 14400 s before t. Otherwise this side closes while the forward side may go
                    // on, and a second match replaces the first only if strictly nearer to t.
                    if constexpr (kIsGps<Traits>) {
                        if (selectedIndex < 0 || age < std::fabs(t - RefTime(selectedIndex))) selectedIndex = b;
                        if (t - RefTime(0) < Traits::kWalkLimit) return;
                        backOpen = false;
                    } else {
                        selectedIndex = b;
                        return;
                    }
                } else if (age > Traits::kWalkLimit) {
                    // Only a record with another key closes the side, so a match may itself lie
                    // beyond kWalkLimit; ComputePosition still tests its age.
                    backOpen = false;
                }
            } else {
                backOpen = false;
            }
        }
        if (forwardOpen) {
            if (f < n - 1) {
                ++f;
                const double ahead = RefTime(f) - t;
                if (Traits::Key(records[f]) == key) {
                    if constexpr (kIsGps<Traits>) {
                        if (selectedIndex < 0 || ahead < std::fabs(t - RefTime(selectedIndex))) selectedIndex = f;
                        if (RefTime(n - 1) - t < Traits::kWalkLimit) return;
                        forwardOpen = false;
                    } else {
                        selectedIndex = f;
                        return;
                    }
                } else if (ahead > Traits::kWalkLimit) {
                    forwardOpen = false;
                }
            } else {
                forwardOpen = false;
            }
        }
    }
}

template <class Traits>
void EphemerisList<Traits>::EnsureCorrections()
{
    if constexpr (kIsSbas<Traits>) {
        if (correctionsStale && Count() > 0) BuildCorrections();
    }
}

// Gives an SBAS record the difference between its successor's orbit and its own, both evaluated
// midway between their reference times. With records at 0, 240 and 480 s, entries 0 and 1 are
// taken at 120 and 360 s; entry 2 has no successor and takes entry 1 with its sign reversed. A
// record that fits neither case gets a zero correction and is usable when its ura is below 15.
template <class Traits>
void EphemerisList<Traits>::BuildCorrections()
{
    const int32_t n = Count();
    corrections.Clear();
    usable.Clear();
    for (int32_t i = 0; i < n; ++i) {
        Xyz c{};
        uint8_t ok = 0;
        const bool hasNext = i < n - 1;
        const double half = hasNext ? (RefTime(i + 1) - RefTime(i)) / 2.0 : 0.0;
        if (hasNext && half < kSbasCorrectionHalfSpan) {
            const GpsTime mid = RefTime(i) + half;
            Xyz next, here;
            Traits::Orbit(records[i + 1], mid, &next, nullptr, nullptr, nullptr);
            Traits::Orbit(records[i], mid, &here, nullptr, nullptr, nullptr);
            c = next - here;
            ok = 1;
        } else if (i > 0 && usable[i - 1] && RefTime(i) - RefTime(i - 1) <= kSbasCorrectionGap) {
            c = -corrections[i - 1];
            ok = 1;
        } else {
            ok = records[i].geo.ura < kSbasDoNotUse ? 1 : 0;
        }
        if (!corrections.Add(c) || !usable.Add(ok)) {
            // Out of memory: no entries, nothing usable.
            corrections.Clear();
            usable.Clear();
            // correctionsStale is still true here, so the next query tries the build again.
            return;
        }
    }
    correctionsStale = false;
}

// Outputs are written only after the index, age and usability tests, so a false return leaves the
// caller's values as they were.
template <class Traits>
bool EphemerisList<Traits>::ComputePosition(const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                                            double* groupDelay, int* issue, bool useIssue, int16_t* accuracy,
                                            Xyz* geoCorrection)
{
    EnsureCorrections();
    // kPreciseIssue marks a precise result. A caller that hands it back from an earlier query gets
    // the nearest record, and *issue becomes that record's key.
    const bool byIssue = useIssue && issue != nullptr && *issue < kPreciseIssue;
    int32_t index;
    if (byIssue) {
        SelectByIssue(t, *issue);
        index = selectedIndex;
    } else {
        SelectNearest(t);
        index = nearestIndex;
    }
    if (index < 0 || index >= Count()) return false;
    if (std::fabs(t - RefTime(index)) > Traits::kAgeLimit) return false;
    if constexpr (kIsSbas<Traits>) {
        if (index >= usable.Count() || !usable[index]) return false;
    }
    const EphemerisRecord& r = records[index];
    Traits::Orbit(r, t, position, velocity, clock, groupDelay);
    if (!byIssue && issue) *issue = Traits::Key(r);
    if constexpr (kIsGps<Traits>) {
        if (accuracy) *accuracy = r.gps.accuracy;
    }
    if constexpr (kIsSbas<Traits>) {
        if (accuracy) *accuracy = r.geo.ura;
        if (geoCorrection) *geoCorrection = corrections[index];
    }
    return true;
}

// ---------------------------------------------------------------- sets

template <class Traits>
bool EphemerisSetOf<Traits>::Add(const EphemerisRecord* record)
{
    if (!record) return true;
    const int i = record->sat - Traits::kBase;
    if (i < 0 || i >= 32) return true;
    // The list's answer is dropped: true from here does not mean that the record was kept.
    lists[i].Add(*record);
    return true;
}

template <class Traits>
bool EphemerisSetOf<Traits>::ComputePosition(int sat, const GpsTime& t, Xyz* position, Xyz* velocity,
                                             double* clock, double* groupDelay, int* issue, bool useIssue,
                                             int16_t* accuracy, Xyz* geoCorrection)
{
    const int i = sat - Traits::kBase;
    if (i < 0 || i >= 32) return false;
    if constexpr (kIsGps<Traits>) geoCorrection = nullptr;
    return lists[i].ComputePosition(t, position, velocity, clock, groupDelay, issue, useIssue, accuracy,
                                    geoCorrection);
}

template <class Traits>
const EphemerisRecord* EphemerisSetOf<Traits>::First()
{
    for (auto& list : lists) list.walkIndex = 0;
    return Next();
}

// Merges the 32 lists by delivering the earliest transmission time among the records at each
// walkIndex; on equal times the lower satellite number wins. Lists are ordered by reference time
// and only their heads are compared, so the output is in transmission order as far as the two
// orders agree within each satellite.
template <class Traits>
const EphemerisRecord* EphemerisSetOf<Traits>::Next()
{
    int best = -1;
    GpsTime bestTime;
    for (int i = 0; i < 32; ++i) {
        const EphemerisList<Traits>& list = lists[i];
        if (list.walkIndex < 0 || list.walkIndex >= list.Count()) continue;
        const GpsTime tt = TransmissionTime(list.At(list.walkIndex));
        if (best < 0 || tt - bestTime < 0.0) {
            best = i;
            bestTime = tt;
        }
    }
    if (best < 0) return nullptr;
    EphemerisList<Traits>& list = lists[best];
    // A copy, so a list that reallocates cannot invalidate the returned pointer; the next First or
    // Next on this set overwrites it.
    output = list.At(list.walkIndex);
    output.sat = best + Traits::kBase;
    ++list.walkIndex;
    return &output;
}

// These match the extern declarations in the lists header. A new traits type needs its lines in
// both places, because the member functions are defined only here.
template class EphemerisList<GpsListTraits>;
template class EphemerisList<GloListTraits>;
template class EphemerisList<SbasListTraits>;
template class EphemerisSetOf<GpsListTraits>;
template class EphemerisSetOf<GloListTraits>;
template class EphemerisSetOf<SbasListTraits>;

// ---------------------------------------------------------------- store

EphemerisStore::EphemerisStore()
    : gloChannel{},
      preciseKind(kPreciseNone),
      events(64, 64),
      eventIndex(0),
      services(nullptr),
      iterRecord{},
      iterHas{},
      iterOut{}
{
    ResetSets();
    for (int i = 0; i < 97; ++i) {
        clockLogged[i] = GpsTime();
        orbitNotReported[i] = true;
    }
}

EphemerisStore::~EphemerisStore() = default;

// Pointers to records held by the old sets end here. Clearing iterHas ends a running iteration:
// NextEphemeris gives null until BeginIteration is called again.
void EphemerisStore::ResetSets()
{
    sets[kSystemGps] = std::make_unique<GpsEphemerisSet>();
    sets[kSystemGlonass] = std::make_unique<GloEphemerisSet>();
    sets[kSystemSbas] = std::make_unique<SbasEphemerisSet>();
    for (bool& has : iterHas) has = false;
}

bool EphemerisStore::AddEphemeris(const EphemerisRecord* record)
{
    if (!record) return false;
    const int system = SatNumber::FromNumber(record->sat).system();
    if (system < 0) return false;
    sets[system]->Add(record);
    if (system == kSystemGlonass) gloChannel[record->sat - 33] = record->glo.channel;
    return true;
}

int EphemerisStore::GetGloChannel(int sat)
{
    return SatNumber::FromNumber(sat).system() == kSystemGlonass ? gloChannel[sat - 33] : 0;
}

void EphemerisStore::LogEvent(int code, int sat, const GpsTime& time)
{
    ProductEvent e;
    e.code = code;
    e.sat = sat;
    e.time = time;
    events.Add(e);
}

// Delivers the broadcast result first and overwrites it only when the precise products pass their
// tests. Every exit after that returns true, so a failed precise lookup still leaves a complete
// broadcast answer.
bool EphemerisStore::GetSatPosition(int sat, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                                    double* groupDelay, int* source, int* issue, bool useIssue, int16_t* accuracy,
                                    Xyz* geoCorrection)
{
    // *clock is an input too and must be set by the caller: its nearest whole second is added to t
    // for the precise products, while the broadcast query uses t alone. 17.9998 gives k = 18,
    // 0.0003 gives 0.
    double k = clock ? std::floor(*clock + 0.5) : 0.0;
    if (!std::isfinite(k)) k = 0.0;
    const int system = SatNumber::FromNumber(sat).system();
    if (system < 0) return false;

    Xyz bPos, bVel;
    double bClock = 0.0, bGroupDelay = 0.0;
    int localIssue = kPreciseIssue;
    int* issueOut = issue ? issue : &localIssue;
    const bool ok = sets[system]->ComputePosition(sat, t, &bPos, &bVel, &bClock, &bGroupDelay, issueOut, useIssue,
                                                  accuracy, geoCorrection);
    if (source) *source = kSourceBroadcast;
    if (!ok) return false;
    if (position) *position = bPos;
    if (velocity) *velocity = bVel;
    if (clock) *clock = bClock;
    if (groupDelay) *groupDelay = bGroupDelay;
    if (system == kSystemSbas || preciseKind == kPreciseNone) return true;

    // Precise clock first: it fixes the orbit time.
    int clockStatus = 0;
    double c = 0.0;
    if (preciseKind == kPreciseSp3Clock) {
        const GpsTime tc = t + k;
        if (clockProvider) clockStatus = clockProvider->GetClock(sat, tc, &c);
        if (!Served(clockStatus) && system == kSystemGlonass && clockProviderOther)
            clockStatus = clockProviderOther->GetClock(sat, tc, &c);
        // With a broadcast clock of 0.0002 s, a precise 0.00035 s differs by 0.00015 s and is
        // rejected, which leaves the broadcast clock in force.
        if (Served(clockStatus) &&
            (std::fabs(c) > kMaxPreciseClock || std::fabs(c - bClock) > kMaxPreciseClockDiff))
            clockStatus = kClockRejected;
        // Often enough that each pass's first and last epochs without
        // a clock are logged, so the spans can be told; seldom enough
        // that a day of 1 s epochs stays small.
        if (!Served(clockStatus) &&
            (!clockLogged[sat].IsValid() || std::fabs(tc - clockLogged[sat]) >= kClockLogStep)) {
            LogEvent(kEventNoPreciseClock, sat, tc);
            clockLogged[sat] = tc;
        }
    }

    // The satellite clock offset is taken off first: 0.5 ms at 3.9 km/s is nearly 2 m along the
    // orbit. c still lacks its relativistic term, which needs the position and velocity fetched
    // below.
    const GpsTime orbitTime = t - (Served(clockStatus) ? c : bClock) + k;
    Xyz pPos, pVel;
    int posStatus = 0, velStatus = 0;
    PreciseProvider* served = nullptr;
    if (orbitProvider) {
        posStatus = orbitProvider->GetPosition(sat, orbitTime, &pPos);
        velStatus = orbitProvider->GetVelocity(sat, orbitTime, &pVel);
        served = orbitProvider.get();
    }
    if (!Served(posStatus) && system == kSystemGlonass && orbitProviderOther) {
        posStatus = orbitProviderOther->GetPosition(sat, orbitTime, &pPos);
        velStatus = orbitProviderOther->GetVelocity(sat, orbitTime, &pVel);
        served = orbitProviderOther.get();
    }
    if (!Served(posStatus)) {
        // One event per satellite until LoadPreciseProducts sets the flag again.
        if (orbitNotReported[sat]) {
            LogEvent(posStatus, sat, t);
            orbitNotReported[sat] = false;
        }
        // The query's time in GPS time (k carries a GLONASS query's whole
        // seconds); the products serve a transmission time this close beyond
        // their ends.
        const GpsTime asked = t + k;
        if (orbitProvider && (orbitProvider->GetSpanStart() - asked > kSpanSlack ||
                              asked - orbitProvider->GetSpanEnd() > kSpanSlack))
            LogEvent(kEventOutsideSpan, -1, asked);
        return true;
    }

    // Product clocks leave the periodic relativistic term to the user;
    // broadcast clocks carry it, so it is added here and nowhere else.
    if (Served(clockStatus))
        c += PeriodicRelativisticTerm(pPos, Served(velStatus) ? pVel : bVel);
    if (preciseKind == kPreciseSp3 || preciseKind == kPreciseSp3Clock) ApplySatelliteAntenna(sat, t, &pPos);

    const Xyz diff = pPos - bPos;
    // The limit is 100 m: a difference of (60, 80, 0) gives 3600 + 6400 = 10000 and is refused.
    // Nothing precise has been written yet, so position, clock and source stay broadcast together.
    if (Dot(diff, diff) >= kMaxPreciseOffset2) {
        LogEvent(kEventOrbitProblem, sat, t);
        return true;
    }
    const bool apc = served && served->CurrentFileIsApc();
    if (position) *position = pPos;
    if (velocity && Served(velStatus)) *velocity = pVel;
    int src;
    // Without a served precise clock the precise orbit goes out with the broadcast clock, and the
    // source tells the two cases apart.
    if (Served(clockStatus)) {
        if (clock) *clock = c;
        src = apc ? kSourcePreciseOrbitClockApc : kSourcePreciseOrbitClock;
    } else if (preciseKind == kPreciseBinary) {
        src = kSourceBinaryOrbit;
    } else {
        src = apc ? kSourceSp3OrbitApc : kSourceSp3Orbit;
    }
    if (source) *source = src;
    if (issue) *issue = kPreciseIssue;
    return true;
}

// Drops records, products and events together; LoadPreciseProducts keeps the broadcast records.
void EphemerisStore::Clear()
{
    ResetSets();
    orbitProvider.reset();
    orbitProviderOther.reset();
    clockProvider.reset();
    clockProviderOther.reset();
    preciseKind = kPreciseNone;
    events.Clear();
    eventIndex = 0;
}

// The old providers go first, so even an unknown kind leaves none of them in use. kind is
// unsigned: a negative argument arrives as a huge number and ends as kPreciseNone. Every path
// returns true, which says nothing about what was loaded.
bool EphemerisStore::LoadPreciseProducts(const char* folder, unsigned kind)
{
    orbitProvider.reset();
    orbitProviderOther.reset();
    clockProvider.reset();
    clockProviderOther.reset();
    for (int i = 0; i < 97; ++i) {
        clockLogged[i] = GpsTime();
        orbitNotReported[i] = true;
    }
    if (kind > kPreciseSp3Clock) {
        preciseKind = kPreciseNone;
        return true;
    }
    preciseKind = static_cast<int32_t>(kind);
    if (preciseKind == kPreciseNone) return true;
    LoadPreciseFolder(folder ? folder : "");
    return true;
}

void EphemerisStore::AttachPreciseProviders(int kind, std::unique_ptr<PreciseProvider> orbit,
                                            std::unique_ptr<PreciseProvider> orbitOther,
                                            std::unique_ptr<PreciseProvider> clock,
                                            std::unique_ptr<PreciseProvider> clockOther)
{
    // With kPreciseNone, GetSatPosition returns before it looks at the providers, though they are
    // still stored.
    preciseKind = (kind >= kPreciseNone && kind <= kPreciseSp3Clock) ? kind : kPreciseNone;
    orbitProvider = std::move(orbit);
    orbitProviderOther = std::move(orbitOther);
    clockProvider = std::move(clock);
    clockProviderOther = std::move(clockOther);
}

bool EphemerisStore::GetFirstEvent(ProductEvent* out)
{
    if (events.Count() == 0) return false;
    eventIndex = 0;
    if (out) *out = events[0];
    return true;
}

// Advances, then reads, so GetFirstEvent has to start the walk: with two events it gives event 0,
// then this gives event 1 and after that false.
bool EphemerisStore::GetNextEvent(ProductEvent* out)
{
    if (eventIndex < events.Count()) ++eventIndex;
    if (eventIndex >= events.Count()) return false;
    if (out) *out = events[eventIndex];
    return true;
}

// ---------------------------------------------------------------- walks and E-files

const EphemerisRecord* EphemerisStore::WalkFirst(int system, const GpsTime& start, const GpsTime& end)
{
    // The window is widened by 14400 s on both sides: with start at 36000 s of the week, records
    // sent from 21600 s on qualify. An invalid start or end leaves its side open.
    const EphemerisRecord* r = sets[system]->First();
    while (r && start.IsValid() && start - TransmissionTime(*r) > kOutputWindow) r = sets[system]->Next();
    if (r && end.IsValid() && TransmissionTime(*r) - end > kOutputWindow) return nullptr;
    return r;
}

const EphemerisRecord* EphemerisStore::WalkNext(int system, const GpsTime& end)
{
    const EphemerisRecord* r = sets[system]->Next();
    if (r && end.IsValid() && TransmissionTime(*r) - end > kOutputWindow) return nullptr;
    return r;
}

void EphemerisStore::RestartWalks()
{
    // First rewinds but also hands out a record, so a Next after this would give the second one; a
    // new walk has to begin with First.
    for (auto& set : sets) set->First();
}

const EphemerisRecord* EphemerisStore::FirstInWindow(int system, const GpsTime& start, const GpsTime& end)
{
    if (system < 0 || system > 2) return nullptr;
    const EphemerisRecord* r = WalkFirst(system, start, end);
    RestartWalks();
    return r;
}

bool EphemerisStore::VisitWindow(const GpsTime& start, const GpsTime& end, const bool wanted[3],
                                 const std::function<bool(int, const EphemerisRecord&)>& visit)
{
    // Each pointer refers to its own set's output record, so advancing one system leaves the other
    // heads intact. The record given to visit is overwritten by the WalkNext after it, so a
    // visitor that keeps it must copy it.
    const EphemerisRecord* current[3] = {};
    for (int s = 0; s < 3; ++s)
        if (wanted[s]) current[s] = WalkFirst(s, start, end);

    bool stopped = false;
    while (!stopped && (current[0] || current[1] || current[2])) {
        int best = -1;
        GpsTime bestTime;
        for (int s = 0; s < 3; ++s) {
            if (!current[s]) continue;
            const GpsTime tt = TransmissionTime(*current[s]);
            if (best < 0 || tt - bestTime < 0.0) {
                best = s;
                bestTime = tt;
            }
        }
        // Systems that share the earliest time are visited in one round, in system order. If GPS
        // has two records sent at 7200 s and GLONASS one, the order is GPS, GLONASS, GPS.
        for (int s = 0; s < 3 && !stopped; ++s) {
            if (!current[s] || TransmissionTime(*current[s]) - bestTime != 0.0) continue;
            if (!visit(s, *current[s])) stopped = true;
            else current[s] = WalkNext(s, end);
        }
    }
    RestartWalks();
    return !stopped;
}

const EphemerisRecord* EphemerisStore::BeginIteration(bool gps, bool glonass, bool sbas)
{
    // Must follow the order of the system numbers, since s also indexes sets.
    const bool wanted[3] = {gps, glonass, sbas};
    for (int s = 0; s < 3; ++s) {
        iterHas[s] = false;
        if (!wanted[s]) continue;
        if (const EphemerisRecord* r = sets[s]->First()) {
            iterRecord[s] = *r;
            iterTime[s] = TransmissionTime(*r);
            iterHas[s] = true;
        }
    }
    return NextEphemeris();
}

// Hands out the earliest of the three stored heads and refills it from its set before returning;
// on equal times the lower system number goes first. The pointer is to iterOut and holds until the
// next call. A VisitWindow in between rewinds the sets, and the refills would start over.
const EphemerisRecord* EphemerisStore::NextEphemeris()
{
    int best = -1;
    for (int s = 0; s < 3; ++s) {
        if (!iterHas[s]) continue;
        if (best < 0 || iterTime[s] - iterTime[best] < 0.0) best = s;
    }
    if (best < 0) return nullptr;
    iterOut = iterRecord[best];
    if (const EphemerisRecord* r = sets[best]->Next()) {
        iterRecord[best] = *r;
        iterTime[best] = TransmissionTime(*r);
    } else {
        iterHas[best] = false;
    }
    return &iterOut;
}
