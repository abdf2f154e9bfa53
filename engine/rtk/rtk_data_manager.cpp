#include "rtk/rtk_data_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/constants.h"

namespace {

constexpr double kCarrierPresent = 1e-8;
constexpr double kBaseRangeSigma = 20.0;  // m
constexpr uint8_t kBandMarker = 128;
constexpr uint8_t kLossOfLockBit = 0x80;
constexpr uint8_t kSlipBit = 0x40;
constexpr uint8_t kVirtualBit = 0x04;
// Ephemeris source of satellites whose virtual-station data are always trusted.
constexpr int kTrustedKind = 5;

// User range accuracy of a GPS URA index, m.
double UserRangeAccuracy(int index)
{
    static constexpr double kUra[15] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                                        96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};
    if (index < 0 || index >= 15) return 6144.0;
    return kUra[index];
}

// Code lists by choice: 0 C/A, 1 L1 P family, 2 L2 P family, 3 L2 civil.
const ObsValue* FindByChoice(const SatObs& sat, int choice)
{
    static constexpr const char* kL1Ca[] = {"1C", "1 "};
    static constexpr const char* kL1P[] = {"1P", "1W", "1N", "1Y", "1M"};
    static constexpr const char* kL2P[] = {"2P", "2W", "2 ", "2N", "2Y", "2M", "2D"};
    static constexpr const char* kL2Civil[] = {"2C", "2S", "2L", "2X"};
    auto first = [&sat](const auto& codes) -> const ObsValue* {
        for (const char* c : codes) {
            if (const ObsValue* v = sat.FindObs(c)) return v;
        }
        return nullptr;
    };
    switch (choice) {
    case 0: return first(kL1Ca);
    case 1: return first(kL1P);
    case 2: return first(kL2P);
    case 3: return first(kL2Civil);
    default: return nullptr;
    }
}

bool StartsWithNoCase(const char* text, const char* prefix, std::size_t n)
{
    if (text == nullptr) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char a = text[i];
        const char b = prefix[i];
        if (a == '\0') return false;
        const char la = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        const char lb = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
        if (la != lb) return false;
    }
    return true;
}

bool IsFamily500(const char* type)
{
    return StartsWithNoCase(type, "CORVANE500", 10) || StartsWithNoCase(type, "TALVERO500", 10) ||
           StartsWithNoCase(type, "KD500", 5);
}

// Characters 7 and 8 of a firmware text compared case-blind with limit.
bool FirmwareAbove(const char* version, const char* limit)
{
    if (version == nullptr || std::strlen(version) < 8) return false;
    for (int i = 0; i < 2; ++i) {
        char c = version[6 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != limit[i]) return c > limit[i];
    }
    return false;
}

uint8_t GroupFlags(uint8_t flags)
{
    return static_cast<uint8_t>(((flags & 0xFC) << 3) | ((flags >> 1) & 0x10));
}

double Norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

} // namespace

RtkDataManager::RtkDataManager(ActiveSatList& activeSats) : ObsInputManager(2), activeSats_(activeSats)
{
    baseEpoch.Clear();
    roverEpoch.Clear();
    activeSats_.Clear();
}

RtkDataManager::~RtkDataManager() = default;

bool RtkDataManager::InCurrentAs(int band, int slot, const GpsTime& t)
{
    AsSpan& span = currentAs[band][slot];
    auto inside = [&span, &t] { return span.start.IsValid() && span.end.IsValid() && span.end > t && span.start < t; };
    if (inside()) return true;
    // The span follows the list segment that covers the epoch.
    const int i = FindAsSegment({slot, band, t});
    if (i < 0) return false;
    span = {asSegments[static_cast<std::size_t>(i)].start, asSegments[static_cast<std::size_t>(i)].end};
    return inside();
}

uint8_t RtkDataManager::SlipCounter(int receiver, int band, int bit, int slot) const
{
    if (receiver < 0 || receiver > 1 || band < 0 || band > 1 || (bit != 7 && bit != 6) || slot < 0 ||
        slot >= kSlots)
        return 0;
    return slipCounters_[receiver][band][bit == 7 ? 0 : 1][slot];
}

int RtkDataManager::AssembleEpoch(const ObsEpoch& epoch, EpochBlock* block, bool isBase, int mode)
{
    using gnss::kSpeedOfLight;
    const int rx = isBase ? kBase : kRover;
    const bool receiverVirtual = isBase ? baseVirtual : roverVirtual;

    block->receiver = rx;
    // A damaged time gives no time rather than an undefined conversion.
    const double ms = epoch.time.GetSecOfWeek() * 1000.0;
    block->timeMs = (ms > -2147483648.0 && ms < 2147483648.0) ? static_cast<int32_t>(ms) : -1;
    block->code1Set.Clear();
    block->carrier1Set.Clear();
    block->code2Set.Clear();
    block->carrier2Set.Clear();
    block->rowCount = 0;
    block->orderCount = 0;
    block->positionPresent = 0;
    block->positionFromFirst = 0;
    block->centreDistance = 0.0;
    // The epoch records carry one receiver position: the plain one.
    if (epoch.hasPosition) {
        block->centreDistance = Norm(epoch.position);
        for (int i = 0; i < 3; ++i) block->position[i] = epoch.position[i];
        block->positionFromFirst = block->centreDistance != 0.0 ? 1 : 0;
    }

    bool noBaseCa = false;
    if (isBase && static_cast<int>(slots.size()) > kBase && slots[kBase].file) noBaseCa = !slots[kBase].file->HasCode(0);

    int rowOfSlot[kSlots];
    for (int& r : rowOfSlot) r = -1;

    const int count = epoch.UsedSatellites();
    for (int i = 0; i < count && block->rowCount < EpochBlock::kMaxRows; ++i) {
        const SatObs& sat = epoch.sats[i];
        const SatNumber number = SatNumber::FromNumber(sat.satellite);
        if (sat.satellite <= 0 || sat.satellite >= 96) continue;
        if (number.IsGlonass() && !settings.useGlonass) continue;
        if (number.IsSbas() && !settings.useSbas) continue;
        const int slot = SvSlotOf(number);
        const auto uslot = static_cast<uint16_t>(slot);

        EpochSatRow& row = block->rows[block->rowCount];
        row = EpochSatRow();
        row.slot = slot;

        double lambda1 = kSpeedOfLight / gnss::kFreqL1;
        double lambda2 = kSpeedOfLight / gnss::kFreqL2;
        if (number.IsGlonass()) {
            const int k = ephemeris.GetGloChannel(sat.satellite);
            lambda1 = kSpeedOfLight / (gnss::kGloL1Base + k * gnss::kGloL1Step);
            lambda2 = lambda1 * 9.0 / 7.0;
        }
        const double offset = sat.satClock * kSpeedOfLight;

        // A code range of the window (SBAS ranges may lie above it), minus
        // the receiver's smoothing correction when it is used.
        auto codeRange = [&](const ObsValue& v, double* out, int32_t* smoothCount) {
            const double range = (v.codeTime - std::trunc(v.codeTime)) * kSpeedOfLight;
            if (range < gnss::kMinPseudorange) return false;
            if (!number.IsSbas() && range > gnss::kMaxPseudorange) return false;
            *out = range + offset - (settings.codeSmoothing ? v.codeCorrection : 0.0);
            *smoothCount = v.correctionCount;
            return true;
        };
        // Counts bits 7 and 6 and gives the band's group bytes.
        auto bandFlags = [&](const ObsValue& v, int band, uint8_t group[4]) {
            uint8_t flags = v.flags;
            if (asInUse && InCurrentAs(band, slot, epoch.time)) flags &= static_cast<uint8_t>(~kSlipBit);
            uint8_t* lossCount = &slipCounters_[rx][band][0][slot];
            uint8_t* slipCount = &slipCounters_[rx][band][1][slot];
            if (flags & kLossOfLockBit) *lossCount = static_cast<uint8_t>(*lossCount + 1);
            if (flags & kSlipBit) *slipCount = static_cast<uint8_t>(*slipCount + 1);
            if (anyVirtual) {
                const bool far = receiverVirtual && sat.positionSource != kTrustedKind &&
                                 equivalentBaseline > settings.maxEquivalentBaseline;
                if (far)
                    flags |= kVirtualBit;
                else
                    flags &= static_cast<uint8_t>(~kVirtualBit);
            }
            group[kGroupLossOfLockCount] = *lossCount;
            group[kGroupSlipCount] = *slipCount;
            group[kGroupFlags] = GroupFlags(flags);
            group[kGroupMarker] = kBandMarker;
        };

        const ObsValue* l1 = FindByChoice(sat, l1CodeChoice);
        if (l1 == nullptr && l1CodeChoice == 0 && noBaseCa) l1 = FindByChoice(sat, 1);
        if (l1 != nullptr) {
            if (codeRange(*l1, &row.code1, &row.code1Count)) block->code1Set.Set(uslot);
            if (std::fabs(l1->phase) >= kCarrierPresent) {
                row.carrier1 = l1->phase + offset / lambda1;
                block->carrier1Set.Set(uslot);
            }
            row.snr = l1->snr;
            bandFlags(*l1, 0, row.l1Group);
        }

        const ObsValue* l2 = FindByChoice(sat, l2CodeChoice);
        if (l2 != nullptr) {
            if (codeRange(*l2, &row.code2, &row.code2Count)) block->code2Set.Set(uslot);
            if (std::fabs(l2->phase) >= kCarrierPresent) {
                row.carrier2 = l2->phase + offset / lambda2;
                if (number.IsGlonass() && mode == 2) row.carrier2 *= 2.0;
                block->carrier2Set.Set(uslot);
            }
            bandFlags(*l2, 1, row.l2Group);
        }

        const bool fixedSigma = sat.positionSource != 0;
        row.extraSigma = fixedSigma ? kBaseRangeSigma : kBaseRangeSigma + UserRangeAccuracy(sat.accuracy);
        row.satClass = sat.positionSource;
        // 0 says the receiver gave no strength: it stays unknown rather than
        // becoming the weakest signal the model knows.
        if (row.snr != 0) row.snr = std::clamp<std::uint8_t>(row.snr, 15, 55);
        for (int k = 0; k < 3; ++k) {
            row.satPosition[k] = sat.satPosition[k];
            row.satVelocity[k] = sat.satVelocity[k];
            row.geoCorrection[k] = sat.geoCorrection[k];
        }
        row.azimuth = sat.azimuth * gnss::kDegToRad;
        row.elevation = sat.elevation * gnss::kDegToRad;

        activeSats_.Insert(slot);
        rowOfSlot[slot] = block->rowCount;
        ++block->rowCount;
    }

    for (int i = 0; i < activeSats_.count; ++i) {
        const int row = rowOfSlot[activeSats_.slots[i]];
        if (row >= 0) block->order[block->orderCount++] = row;
    }
    return block->orderCount;
}

void RtkDataManager::TakeReference(const ObsEpoch& rover)
{
    // The rover epoch's reference position travels in its navigation block.
    reference.valid = rover.hasNavBlock != 0;
    if (!reference.valid) return;
    reference.value = rover.navBlockValue;
    for (int i = 0; i < 3; ++i) {
        reference.vector[i] = rover.navBlockA[i];
        reference.sigma[i] = rover.navBlockB[i];
    }
}

void RtkDataManager::ResetReferences()
{
    std::memset(slipCounters_, 0, sizeof slipCounters_);
    reference = KnownBaselineRecord();
    // The run's code signals outlive a filter reset: falling back to the P
    // family would drop the L2 code of civil-only receivers for the rest of
    // the run.
    l1CodeChoice = sessionL1Group;
    l2CodeChoice = sessionL2Group;
}

const char* RtkDataManager::ReceiverType(int receiver)
{
    if (static_cast<int>(slots.size()) <= receiver || !slots[receiver].file) return "";
    const char* t = slots[receiver].file->GetReceiverType();
    return t != nullptr ? t : "";
}

const char* RtkDataManager::ReceiverVersion(int receiver)
{
    if (static_cast<int>(slots.size()) <= receiver || !slots[receiver].file) return "";
    const char* v = slots[receiver].file->GetReceiverVersion();
    return v != nullptr ? v : "";
}

void RtkDataManager::UpdateVirtualStations()
{
    baseVirtual = StartsWithNoCase(ReceiverType(kBase), "TETHER_VBS", 10);
    roverVirtual = StartsWithNoCase(ReceiverType(kRover), "TETHER_VBS", 10);
    anyVirtual = baseVirtual || roverVirtual;
}

bool RtkDataManager::IsSameFamilyPair()
{
    const char* base = ReceiverType(kBase);
    const char* rover = ReceiverType(kRover);
    if (IsFamily500(base) && IsFamily500(rover)) return true;
    return StartsWithNoCase(base, "CORVANE5", 8) && StartsWithNoCase(rover, "CORVANE5", 8);
}

bool RtkDataManager::CheckModelPairFirmware()
{
    if (!StartsWithNoCase(ReceiverType(kBase), "CORVANE500", 10) ||
        !StartsWithNoCase(ReceiverType(kRover), "CORVANE500", 10))
        return true;
    return FirmwareAbove(ReceiverVersion(kBase), "12") && FirmwareAbove(ReceiverVersion(kRover), "12");
}

bool RtkDataManager::CheckModelPairFirmware2()
{
    if (!StartsWithNoCase(ReceiverType(kBase), "CORVANE500", 10) ||
        !StartsWithNoCase(ReceiverType(kRover), "CORVANE500", 10))
        return true;
    return FirmwareAbove(ReceiverVersion(kBase), "11") && FirmwareAbove(ReceiverVersion(kRover), "11");
}
