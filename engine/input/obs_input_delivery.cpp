// Delivery of one receiver's synchronised epoch: screening, satellite
// positions and clocks at transmission time with optional SBAS long-term
// corrections, loss-of-lock flags of epochs not delivered, clock-jump repair;
// and the session engine's in-place variant with its counters.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/constants.h"
#include "foundation/geometry.h"
#include "input/obs_input_manager.h"

namespace {

constexpr uint8_t kLossOfLockBits = 0xC0;
constexpr uint8_t kOtherBits = 0x3F;
constexpr uint8_t kQualityBit = 0x04;
constexpr int kLastSbasCorrectedSatellite = 64;  // GPS and GLONASS
constexpr int16_t kNoIssue = -1;                 // 0xFFFF as 16 bits

// A record the delivered epoch keeps in place but nobody may use.
void Drop(SatObs& so)
{
    so.satellite = 0;
    so.elevation = 0;
    so.azimuth = 0;
    so.obsCount = 0;
}

// The code group of the transmission time: C/A when the file has it, else P.
int CodeGroupOf(FormatFile& f) { return f.HasCode(kGroupL1CA) ? kGroupL1CA : kGroupL1P; }

constexpr double kEarthRadius = wgs84::kA;
constexpr int kPositionIterations = 10;
constexpr double kPositionConverged = 1.0;      // m

// n x = b for a 4 x 4 system by elimination with row pivoting; x in b.
bool Solve4(double n[4][4], double b[4])
{
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(n[r][c]) > std::fabs(n[p][c])) p = r;
        if (std::fabs(n[p][c]) < 1e-9) return false;
        std::swap(n[p], n[c]);
        std::swap(b[p], b[c]);
        for (int r = c + 1; r < 4; ++r) {
            const double f = n[r][c] / n[c][c];
            for (int k = c; k < 4; ++k) n[r][k] -= f * n[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = 3; c >= 0; --c) {
        for (int k = c + 1; k < 4; ++k) b[c] -= n[c][k] * b[k];
        b[c] /= n[c][c];
    }
    return true;
}

// The code range of a kept satellite with its satellite clock removed (m);
// 0 when it has none inside the pseudorange window.
double ClockFreeRange(const SatObs& so, int codeGroup)
{
    const ObsValue* code = so.FindPreferredObs(codeGroup);
    if (so.satellite == 0 || code == nullptr) return 0.0;
    const double range = code->codeTime * gnss::kSpeedOfLight;
    if (range < gnss::kMinPseudorange || range > gnss::kMaxPseudorange) return 0.0;
    return range + so.satClock * gnss::kSpeedOfLight;
}

// One least-squares step of position and clock x from the kept satellites'
// code ranges, and how far it moved the position; false with fewer than four
// ranges or a singular geometry.
bool CodeStep(const ObsEpoch& ep, int codeGroup, double x[4], double* moved)
{
    double n[4][4] = {}, b[4] = {};
    int used = 0;
    for (int i = 0; i < ep.UsedSatellites(); ++i) {
        const SatObs& so = ep.sats[i];
        const double range = ClockFreeRange(so, codeGroup);
        if (range == 0.0) continue;
        const double* s = so.satPosition;
        const double d[3] = {x[0] - s[0], x[1] - s[1], x[2] - s[2]};
        const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (rho <= 0.0) continue;
        const double a[4] = {d[0] / rho, d[1] / rho, d[2] / rho, 1.0};
        const double v = range - (rho + (s[0] * x[1] - x[0] * s[1]) * gnss::kRotationOverC + x[3]);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) n[r][c] += a[r] * a[c];
            b[r] += a[r] * v;
        }
        ++used;
    }
    if (used < 4 || !Solve4(n, b)) return false;
    for (int k = 0; k < 4; ++k) x[k] += b[k];
    *moved = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    return true;
}

// Where the epoch's code puts the receiver, from the Earth's centre on:
// unweighted and unscreened, good to some metres, which is all a satellite's
// direction needs.  False with fewer than four ranges, without convergence
// or away from the Earth's surface.
bool CodePosition(const ObsEpoch& ep, int codeGroup, double r[3])
{
    double x[4] = {0, 0, 0, 0};
    for (int k = 0; k < kPositionIterations; ++k) {
        double moved = 0.0;
        if (!CodeStep(ep, codeGroup, x, &moved)) return false;
        if (moved >= kPositionConverged) continue;
        const double radius = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        if (radius < 0.9 * kEarthRadius || radius > 1.1 * kEarthRadius) return false;
        std::copy(x, x + 3, r);
        return true;
    }
    return false;
}

// An elevation of 0 is one the file does not hold: sets made without
// navigation data, and containers, store none.
bool LacksDirection(const SatObs& so) { return so.satellite != 0 && so.elevation == 0; }

} // namespace

ObsInputManager::SatResult ObsInputManager::CompleteSatellite(const GpsTime& epochTime, int codeGroup, SatObs& so,
                                                               int mode)
{
    const ObsValue* code = so.FindPreferredObs(codeGroup);
    // Raw sets keep an entry per group, so a phase-only satellite has one with
    // no code: placing it at reception time would put it hundreds of metres off.
    if (code == nullptr || !code->HasCodeMeasurement()) return SatResult::kNoCode;
    const double travel = code->codeTime;
    const GpsTime tx = epochTime - travel;

    Xyz position, velocity;
    double clock = travel, groupDelay = 0.0;
    int source = 0, issue = 0;
    int16_t accuracy = 0;
    Xyz geoCorrection;
    if (!ephemeris.GetSatPosition(so.satellite, tx, &position, &velocity, &clock, &groupDelay, &source, &issue,
                                  mode != 0, &accuracy, &geoCorrection))
        return SatResult::kNoPosition;

    if (source == kSourceBroadcast && so.satellite <= kLastSbasCorrectedSatellite && services.IsSbasLoaded()) {
        double dxyz[3] = {0, 0, 0}, rates[3] = {0, 0, 0};
        double daf0 = 0, daf1 = 0, age = 0, sigma = 0, rateSigma = 0;
        int16_t sbasIssue = kNoIssue;
        bool corrected = services.GetSbasLongTermCorrection(so.satellite, tx, issue & 0xFFFF, dxyz, rates, &daf0,
                                                            &daf1, &age, &sbasIssue, &sigma, &rateSigma);
        if (!corrected && sbasIssue != kNoIssue) {
            // The corrections are for another ephemeris: take that one.
            Xyz p2, v2;
            double clock2 = travel, groupDelay2 = 0.0;
            int source2 = 0, issue2 = sbasIssue;
            int16_t accuracy2 = accuracy;
            if (ephemeris.GetSatPosition(so.satellite, tx, &p2, &v2, &clock2, &groupDelay2, &source2, &issue2, true,
                                         &accuracy2, nullptr)) {
                clock = clock2;
                issue = issue2;
                corrected = services.GetSbasLongTermCorrection(so.satellite, tx, issue & 0xFFFF, dxyz, rates, &daf0,
                                                               &daf1, &age, &sbasIssue, &sigma, &rateSigma);
                if (applySbasCorrections) {
                    position = p2;
                    velocity = v2;
                    groupDelay = groupDelay2;
                }
            }
        }
        if (corrected && applySbasCorrections) {
            clock += daf0;
            position.x += dxyz[0];
            position.y += dxyz[1];
            position.z += dxyz[2];
            source = kSourceSbasCorrected;
        }
    }

    so.satPosition[0] = position.x;
    so.satPosition[1] = position.y;
    so.satPosition[2] = position.z;
    so.satVelocity[0] = velocity.x;
    so.satVelocity[1] = velocity.y;
    so.satVelocity[2] = velocity.z;
    so.geoCorrection[0] = geoCorrection.x;
    so.geoCorrection[1] = geoCorrection.y;
    so.geoCorrection[2] = geoCorrection.z;
    so.satClock = clock;
    so.groupDelay = groupDelay;
    so.positionSource = source;
    so.issue = issue;
    so.accuracy = accuracy;
    return SatResult::kKept;
}

void ObsInputManager::MergeSlipFlags(ReceiverSlot& slot, SatObs& so)
{
    const int s = so.satellite - 1;
    for (int g = 0; g < kInputGroups; ++g) {
        ObsValue* v = so.FindPreferredObs(g);
        if (v == nullptr) continue;
        const uint8_t a = slot.slipAccumulator[s][g];
        if (forward) {
            v->flags |= a;
        } else {
            // Backwards a break reported at t lies between t and the earlier
            // epoch, which is delivered next.
            const uint8_t before = v->flags;
            v->flags = static_cast<uint8_t>(a | slot.slipCarry[s][g] | (before & kOtherBits));
            slot.slipCarry[s][g] = before & kLossOfLockBits;
        }
    }
}

bool ObsInputManager::GetReceiverEpoch(int receiver, ObsEpoch* out, int mode)
{
    if (out == nullptr || receiver < 0 || receiver >= receiverCount || !slots[receiver].file) return false;
    ReceiverSlot& slot = slots[receiver];
    const int codeGroup = CodeGroupOf(*slot.file);
    if (!slot.delivered) return false;
    const bool interpolated = baseInterpolated && receiver == 0;
    *out = interpolated ? interpolatedBase : slot.epoch;

    const int n = out->UsedSatellites();
    for (int i = 0; i < n; ++i) {
        SatObs& so = out->sats[i];
        // A direction the file lacks is masked once the satellite is placed.
        const bool masked = !LacksDirection(so) && so.elevation < elevationMaskDeg;
        if (masked || IsExcluded(so.satellite, currentTime) ||
            CompleteSatellite(out->time, codeGroup, so, mode) != SatResult::kKept)
            Drop(so);
    }
    CompleteDirections(*out, codeGroup);
    for (int i = 0; i < n; ++i) {
        if (!interpolated && out->sats[i].satellite != 0) MergeSlipFlags(slot, out->sats[i]);
    }
    if (!interpolated) slot.clockRepair.Apply(*out, ephemeris);
    return true;
}

void ObsInputManager::CompleteDirections(ObsEpoch& ep, int codeGroup)
{
    const int n = ep.UsedSatellites();
    if (std::none_of(ep.sats, ep.sats + n, LacksDirection)) return;
    double r[3];
    const bool placed = CodePosition(ep, codeGroup, r);
    for (int i = 0; i < n; ++i) {
        SatObs& so = ep.sats[i];
        if (!LacksDirection(so)) continue;
        // Unplaced, the satellite can be neither masked nor modelled.
        if (!placed) {
            Drop(so);
            continue;
        }
        const double* s = so.satPosition;
        so.elevation = static_cast<int32_t>(ComputeElevation(r[0], r[1], r[2], s[0], s[1], s[2]) * gnss::kRadToDeg);
        so.azimuth = static_cast<int32_t>(ComputeAzimuth(r[0], r[1], r[2], s[0], s[1], s[2]));
        if (so.elevation < elevationMaskDeg) Drop(so);
    }
}

void ObsInputManager::PrepareSessionEpoch(int receiver)
{
    if (receiver < 0 || receiver >= receiverCount || !slots[receiver].file) return;
    ReceiverSlot& slot = slots[receiver];
    FormatFile& f = *slot.file;
    const int codeGroup = CodeGroupOf(f);
    if (!slot.delivered) return;
    SessionStats& st = slot.sessionStats;
    ObsEpoch& ep = slot.epoch;
    const int n = ep.UsedSatellites();
    st.satObsTotal += ep.satCount;
    const bool dual = f.IsDualFrequency();

    for (int i = 0; i < n; ++i) {
        SatObs& so = ep.sats[i];
        const int s = so.satellite;
        if (s < 1 || s > kInputSatellites) {
            Drop(so);
            continue;
        }
        if (!slot.satelliteSeen[s - 1]) {
            slot.satelliteSeen[s - 1] = true;
            if (st.satCount < kInputSatellites) st.satList[st.satCount++] = s;
        }
        if (so.elevation == 0) ++st.zeroElevation;
        const SatResult result = CompleteSatellite(ep.time, codeGroup, so, 0);
        if (result != SatResult::kKept) {
            ++(result == SatResult::kNoCode ? st.noCode : st.noEphemeris);
            Drop(so);
            continue;
        }
        MergeSlipFlags(slot, so);
        if (const ObsValue* v = so.FindPreferredObs(sessionL1Group)) {
            if (v->phase == 0.0) ++st.l1NoPhase;
            if (v->flags & 0x40) ++st.l1Flag40;
            if (v->flags & 0x80) ++st.l1Flag80;
            if (v->flags & kQualityBit) ++st.l1Flag04;
        }
        if (dual) {
            if (const ObsValue* v = so.FindPreferredObs(sessionL2Group)) {
                if (v->codeTime == 0.0) ++st.l2NoCode;
                if (v->phase == 0.0) ++st.l2NoPhase;
                if (v->flags & 0x40) ++st.l2Flag40;
                if (v->flags & 0x80) ++st.l2Flag80;
                if (v->flags & kQualityBit) ++st.l2Flag04;
            }
        }
    }
    slot.clockRepair.Apply(ep, ephemeris);
}
