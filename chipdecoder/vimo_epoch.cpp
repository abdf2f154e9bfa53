// Clock status, channel measurements and navigation solutions, collected per
// second of GPS time into one epoch record with continuous carrier phases.

#include <cmath>
#include <cstring>

#include "vimo_parser.h"
#include "vimo_wire.h"

namespace vimo {

namespace {

constexpr double kSpeedOfLight = 299792458.0;
constexpr double kMetresPerNs = 0.299792458;
constexpr double kSecondsPerMetre = 3.3356409519815204e-9;
constexpr double kL1Wavelength = 0.19029367279836487;
constexpr double kCyclesPerMetre = 5.2550354685707275;
constexpr double kL1Period = 6.347513678891978e-10;
constexpr double kMinTravelTime = 0.06;
constexpr double kMaxTravelTime = 0.095;
constexpr double kMaxFraction = 0.3;
constexpr double kMaxNavFraction = 0.30000001192092896;   // 0.3 as a float
constexpr double kPhaseGapLimit = 10.0;
constexpr int32_t kClockHistoryLimit = 128;
constexpr int32_t kSecondsPerWeek = 604800;

// Each minimum is one past the last byte its decoder reads: 16 + 4 = 20 for the clock, 55 + 1 = 56
// for a measurement, 72 + 4 = 76 for a solution. Offsets count the message id as byte 0, and a
// longer payload is accepted with its tail ignored.
constexpr uint32_t kClockStatusLength = 20;
constexpr uint32_t kMeasurementLength = 56;
constexpr uint32_t kNavSolutionLength = 76;

constexpr uint8_t kHasClock = 1;
constexpr uint8_t kHasMeasurement = 2;
constexpr uint8_t kHasNav = 4;

double Frac(double x) { return x - std::trunc(x); }
// Rounds to nearest only for x >= 0, because trunc goes toward zero: 2.6 gives 3. The callers pass
// biases read as unsigned integers, which cannot be negative.
double Near(double x) { return std::trunc(x + 0.5); }

}  // namespace

void VimoParser::DecodeClockStatus(const uint8_t* p, uint32_t length)
{
    if (length < kClockStatusLength) return;
    ClockStatus c;
    c.week = GetU16(p + 1);
    c.tow = GetU32(p + 3) * 0.01;
    c.satsUsed = p[7];
    c.drift = GetU32(p + 8);
    c.bias = GetU32(p + 12);
    c.gpsTimeMs = GetU32(p + 16);
    // Week 0 means no reference yet, so a zero never replaces a known week. The update comes
    // before the time check in OnClockStatus and holds even if that refuses the message.
    if (c.week != 0) referenceWeek = c.week;
    OnClockStatus(c);
}

void VimoParser::DecodeMeasurement(const uint8_t* p, uint32_t length)
{
    if (length < kMeasurementLength) return;
    Measurement m;
    m.channel = p[1];
    m.timeTag = GetU32(p + 2);
    m.sat = p[6];
    m.time = GetF64(p + 7);
    m.pseudorange = GetF64(p + 15);
    m.carrierRate = GetF32(p + 23);
    m.carrierPhase = GetF64(p + 27);
    m.timeInTrack = GetU16(p + 35);
    m.syncFlags = p[37];
    std::memcpy(m.cn0, p + 38, sizeof m.cn0);
    m.deltaRangeInterval = GetU16(p + 48);
    m.meanDeltaRangeTime = GetU16(p + 50);
    m.extrapolationTime = GetU16(p + 52);
    m.phaseErrorCount = p[54];
    m.lowPowerCount = p[55];
    OnMeasurement(m);
}

void VimoParser::DecodeNavSolution(const uint8_t* p, uint32_t length)
{
    if (length < kNavSolutionLength) return;
    NavSolution n;
    n.validity = GetU16(p + 1);
    n.type = GetU16(p + 3);
    n.week = GetU16(p + 5);
    n.tow = GetU32(p + 7) * 0.001;
    n.latitude = GetS32(p + 23) * 1e-7;
    n.longitude = GetS32(p + 27) * 1e-7;
    n.heightEllipsoid = static_cast<float>(GetS32(p + 31) * 0.01);
    n.heightMsl = static_cast<float>(GetS32(p + 35) * 0.01);
    n.mapDatum = p[39];
    n.speed = GetS16(p + 40) * 0.01;
    n.course = GetS16(p + 42) * 0.01;
    n.climbRate = GetS16(p + 46) * 0.01;
    n.bias = GetU32(p + 64) * 0.01 * kSecondsPerMetre * 1e9;
    n.drift = GetU32(p + 72) * 0.01 * kCyclesPerMetre;
    OnNavSolution(n);
}

// Whole seconds of a message time; a negative, huge or undefined time is
// refused before it could wrap into an unsigned second.
bool VimoParser::AcceptTime(double seconds, uint32_t* t)
{
    // Written as a negated range test because comparisons with NaN are false. The extra second
    // lets 604800.5 through as second 604800.
    if (!(seconds >= 0.0 && seconds < kSecondsPerWeek + 1.0)) return false;
    *t = static_cast<uint32_t>(seconds);
    // With no second set, the message's own second becomes epochTow, so the caller's comparison
    // that follows sees no change and builds nothing.
    if (!epochTowSet) {
        epochTow = *t;
        epochTowSet = true;
    }
    return true;
}

void VimoParser::OnClockStatus(const ClockStatus& c)
{
    uint32_t t = 0;
    if (!AcceptTime(c.tow, &t)) return;
    // A message of another second closes the collected one. This has to come before the store
    // below, because BuildEpoch ends by clearing the collection.
    if (t != epochTow) BuildEpoch();
    clock = c;
    presence |= kHasClock;
}

void VimoParser::OnNavSolution(const NavSolution& n)
{
    uint32_t t = 0;
    if (!AcceptTime(n.tow, &t)) return;
    if (t != epochTow) BuildEpoch();
    nav = n;
    presence |= kHasNav;
}

void VimoParser::OnMeasurement(const Measurement& m)
{
    // The satellite number indexes the phase arrays, which have kMaxSat + 1 entries, so larger
    // numbers must stop here.
    if (m.sat > kMaxSat) return;
    uint32_t t = 0;
    if (!AcceptTime(m.time, &t)) return;
    // The measurements of one epoch must share exactly the same time. If 100.0 is followed by
    // 100.5, the whole second is equal but the earlier collection, clock and solution included, is
    // discarded without being built.
    if (t != epochTow) BuildEpoch();
    else if (measurementCount > 0 && measurements[0].time != m.time) ClearCollection();
    if (measurementCount < kVimoMaxChannels) {
        measurements[measurementCount++] = m;
        presence |= kHasMeasurement;
    }
}

bool VimoParser::Finish()
{
    // Has to be read before ClearFrame, which resets both values.
    const bool cut = inFrame || previous == 0xA0;   // a start byte last may begin a frame
    ClearFrame();
    // A cut inside a frame may have taken the second's later measurements
    // with it; only its closing navigation solution shows that it did not.
    if (presence != 0 && (!cut || (presence & kHasNav) != 0)) BuildEpoch();
    ClearCollection();
    return cut;
}

void VimoParser::ClearCollection()
{
    // Only the current second is dropped. The phases, previousClock and clockCorrection stay,
    // since they link one epoch to the next.
    measurementCount = 0;
    clock = ClockStatus{};
    nav = NavSolution{};
    epochTow = 0;
    epochTowSet = false;
    presence = 0;
}

void VimoParser::RestartPhases()
{
    // Zeroing phaseTime marks a satellite as having no state, so FillChannel seeds its phase again
    // from the pseudorange. The accumulated correction belongs to the old phases and goes with
    // them. Restart counts are 8 bits wide and wrap from 255 to 0.
    clockCorrection = 0;
    for (int s = 0; s <= kMaxSat; ++s) {
        phase[s] = 0;
        phaseTime[s] = 0;
        ++restartCount[s];
    }
    for (int i = 0; i < measurementCount; ++i) measurements[i].restartFlags |= kPhaseRestarted;
}

bool VimoParser::EpochTimeTest()
{
    // Needs at least four satellites and a time at most 0.3 s past the whole second: 100.25
    // passes, 100.35 does not. A failure also restarts the phases, so they never continue across a
    // rejected epoch.
    bool pass = clock.satsUsed >= 4 && Frac(clock.tow) <= kMaxFraction;
    if (pass && (presence & kHasNav))
        pass = !(nav.validity & 0x0001) && (nav.type & 0x0200) && Frac(nav.tow) <= kMaxNavFraction;
    if (!pass) RestartPhases();
    return pass;
}

void VimoParser::CheckClockJump(double* bias, double* jump, uint8_t* restart)
{
    const ClockStatus& c = clock;
    const ClockStatus& p = previousClock;
    *bias = c.bias;
    *jump = 0;
    *restart = 0;
    int32_t dt = static_cast<int32_t>(std::trunc(c.tow - p.tow));
    // Across the week end, 604799 to 0 gives -604799, which becomes 1 s.
    if (dt < 0) dt += kSecondsPerWeek;
    // previousClock has week 0 until a first epoch is built. Without a usable predecessor the
    // phases restart, but the restart output stays 0.
    if (dt > kClockHistoryLimit || p.week == 0 || p.satsUsed == 0) {
        RestartPhases();
        return;
    }
    // Drift in Hz times the carrier period is seconds per second. A drift of 157542 Hz gives 0.1
    // ms per s, so one second apart the window below is (1 + 2) * 0.1 = 0.3 ms.
    const double tolerance = c.drift * 1000.0 * kL1Period;   // ms per s
    const double pMs = p.bias * 1e-6;
    const double cMs = c.bias * 1e-6;
    const double d = cMs - pMs;
    const double window = (dt + 2) * tolerance;
    if (-window <= d && d <= window) return;
    // Whole milliseconds the receiver stepped its clock, either way.
    const double steps = Near(pMs) - Near(cMs);
    clockCorrection += steps * 0.001;
    *jump = steps * 1e6;
    // The step counts as genuine if the old bias was about to cross a whole millisecond, the new
    // one lies just past one, and they differ by 5 ms or more. With a tolerance of 0.1, going from
    // 12.9 to 3.05 ms qualifies: steps is 13 - 3 = 10, so the jump is 1e7 ns and the correction
    // grows by 0.01 s.
    const bool stands = std::trunc(pMs) < std::trunc(pMs + 3 * tolerance) && Frac(cMs) <= 3 * tolerance &&
                        std::fabs(d) >= 5.0;
    if (!stands) {
        // This also zeroes clockCorrection, undoing the addition made above.
        RestartPhases();
        *bias = c.bias;
        *jump = 0;
        *restart = 1;
    }
}

void VimoParser::FillChannel(Measurement& m, double bias, double jump, VimoChannelEntry* out)
{
    const double jumpSeconds = jump * 1e-9;
    const double correction = clockCorrection;
    // clockCorrection already contains this epoch's jump, so the difference leaves only the
    // earlier corrections. After the subtraction in e.phase, a freshly seeded phase equals the
    // travel time in carrier cycles: 0.07 s gives about 110279400.
    const double rangePhase = (m.pseudorange - (jumpSeconds - correction) * kSpeedOfLight) * kCyclesPerMetre;
    const int s = m.sat;   // <= kMaxSat, checked on arrival
    bool continued = false;
    if (phaseTime[s] != 0) {
        const double gap = m.time - phaseTime[s];
        if (m.deltaRangeInterval != 0 && gap <= kPhaseGapLimit) {
            // The phase is advanced by integrating the carrier rate: 100 m/s over 1 s adds about
            // 525.5 cycles.
            phase[s] += m.carrierRate * gap * kCyclesPerMetre;
            phaseTime[s] = m.time - jumpSeconds;
            continued = true;
        } else {
            // continued stays false here, so the block below seeds the phase again. The flags
            // become 0x80, or 0x94 when the delta range interval is zero.
            phase[s] = 0;
            ++restartCount[s];
            m.restartFlags |= kPhaseRestarted;
            if (m.deltaRangeInterval == 0) m.restartFlags |= kRestartedWithoutDeltaRange;
        }
    }
    if (!continued) {
        phase[s] = rangePhase;
        phaseTime[s] = m.time - jumpSeconds;
    }

    double power = 0;
    // Averages the ten values as linear power, not in dB: five of 40 and five of 30 give 5500,
    // reported as 37. Each term is at least 0.1, so the logarithm never sees zero.
    for (uint8_t v : m.cn0) power += std::pow(10.0, 0.1 * v) * 0.1;

    VimoChannelEntry e{};
    e.sat = m.sat;
    e.travelTime = m.pseudorange * kSecondsPerMetre - (bias + jump) * 1e-9;
    e.phase = phase[s] - (bias * 1e-9 + correction) * kSpeedOfLight * kCyclesPerMetre;
    e.one = 1;
    e.restartCount = restartCount[s];
    e.doppler = m.carrierRate * kCyclesPerMetre - clock.drift;
    e.cn0 = static_cast<uint8_t>(std::trunc(10.0 * std::log10(power) + 0.5));
    e.channel = m.channel;
    e.restartCount16 = restartCount[s];
    e.phaseFlags = static_cast<uint8_t>(m.restartFlags | (m.phaseErrorCount != 0 ? 0x40 : 0));
    uint8_t signal = 0;
    if (m.lowPowerCount != 0) signal |= 0x01;
    if (!(m.syncFlags & 0x02) || !(m.syncFlags & 0x04)) signal |= 0x02;
    if ((m.syncFlags & 0x08) && !(m.syncFlags & 0x10)) signal |= 0x04;
    e.signalFlags = signal;
    *out = e;
}

void VimoParser::BuildEpoch()
{
    std::memset(&epoch, 0, sizeof epoch);
    // EpochTimeTest comes last because it restarts the phases on failure; a second lacking clock
    // or measurements leaves them alone.
    if ((presence & kHasClock) && (presence & kHasMeasurement) && EpochTimeTest()) {
        double bias = 0, jump = 0;
        uint8_t restart = 0;
        CheckClockJump(&bias, &jump, &restart);
        const bool hasNav = (presence & kHasNav) != 0;
        epoch.week = clock.week;
        epoch.tow = epochTow;
        epoch.navValidity = hasNav ? nav.validity : 2;
        epoch.navType = hasNav ? nav.type : 0;
        if (hasNav) {
            epoch.latitude = nav.latitude;
            epoch.longitude = nav.longitude;
            epoch.heightEllipsoid = nav.heightEllipsoid;
            epoch.heightMsl = nav.heightMsl;
            epoch.mapDatum = nav.mapDatum;
            epoch.speed = nav.speed;
            epoch.course = nav.course;
            epoch.climbRate = nav.climbRate;
        }
        epoch.clockBias = bias * kMetresPerNs;
        epoch.clockDrift = clock.drift * kL1Wavelength;
        epoch.positionQuality = 0;
        epoch.clockRestart = restart;
        uint32_t kept = 0;
        for (int i = 0; i < measurementCount; ++i) {
            VimoChannelEntry entry;
            // Runs for every measurement, even one refused below, so its phase state keeps
            // advancing. A refused entry does not move kept, and the next one overwrites it.
            FillChannel(measurements[i], bias, jump, &entry);
            epoch.channels[kept] = entry;
            if (entry.travelTime >= kMinTravelTime && entry.travelTime <= kMaxTravelTime && entry.sat <= kMaxSat)
                ++kept;
        }
        epoch.count = kept;
        // Updated only when an epoch passes the time test, even if no channel is kept, so the next
        // jump check measures from that epoch.
        previousClock = clock;
        if (kept > 0) pending = kVimoEpoch;
    }
    ClearCollection();
}

}  // namespace vimo
