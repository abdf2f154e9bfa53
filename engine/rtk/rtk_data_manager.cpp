/*
 * Turns the observation epochs of a base and a rover into blocks for the engine and answers
 * questions about the two receivers. AssembleEpoch adjusts the observation flags by two shared
 * states: the ambiguity structure's current spans, which InCurrentAs refreshes on demand, and the
 * virtual-station flags, which UpdateVirtualStations must have set from the open files beforehand.
 * The receiver-model rules compare the files' type and firmware texts by prefix and character, and
 * a missing file reads as an empty text.
 */
#include "rtk/rtk_data_manager.h"

#include <cstring>

#include "models/epoch_assembly.h"

namespace {

constexpr uint8_t kSlipBit = 0x40;
constexpr uint8_t kVirtualBit = 0x04;
// Ephemeris source of satellites whose virtual-station data are always trusted.
constexpr int kTrustedKind = 5;

// Folds ASCII letters only. A text shorter than n fails at its terminator and is not read further,
// while prefix must hold at least n characters.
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
    // A missing or short version counts as not above the limit.
    if (version == nullptr || std::strlen(version) < 8) return false;
    for (int i = 0; i < 2; ++i) {
        char c = version[6 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // The first differing character decides. Against "12", a "13" passes on its second
        // character, an equal "12" falls through to false, and a letter passes because it sorts
        // after the digits.
        if (c != limit[i]) return c > limit[i];
    }
    return false;
}

} // namespace

// The list is held by reference, so the engine's object must outlive this one.
RtkDataManager::RtkDataManager(ActiveSatList& activeSats) : PassInputManager(2), activeSats_(activeSats)
{
    baseEpoch.Clear();
    roverEpoch.Clear();
    activeSats_.Clear();
}

RtkDataManager::~RtkDataManager() = default;

bool RtkDataManager::InCurrentAs(int band, int slot, const GpsTime& t)
{
    // A reference into the cache, so assigning span below also updates currentAs. Both borders are
    // exclusive: an epoch exactly at a segment's start or end is not inside, and its slip flag
    // still counts.
    AsSpan& span = currentAs[band][slot];
    auto inside = [&span, &t] { return span.start.IsValid() && span.end.IsValid() && span.end > t && span.start < t; };
    if (inside()) return true;
    // The span follows the list segment that covers the epoch.
    const int i = FindAsSegment({slot, band, t});
    // When no segment covers the epoch the cached span keeps its old value, which is harmless
    // because inside() tests the time on each call.
    if (i < 0) return false;
    span = {asSegments[static_cast<std::size_t>(i)].start, asSegments[static_cast<std::size_t>(i)].end};
    return inside();
}

// Arguments out of range give 0, which a caller cannot tell from a counter that stands at zero.
// Bit 7 is kept under index 0 and bit 6 under index 1.
uint8_t RtkDataManager::SlipCounter(int receiver, int band, int bit, int slot) const
{
    if (receiver < 0 || receiver > 1 || band < 0 || band > 1 || (bit != 7 && bit != 6) || slot < 0 ||
        slot >= kSlots)
        return 0;
    return slipCounters_[receiver][band][bit == 7 ? 0 : 1][slot];
}

int RtkDataManager::AssembleEpoch(const ObsEpoch& epoch, EpochBlock* block, bool isBase, int mode)
{
    const int rx = isBase ? kBase : kRover;
    const bool receiverVirtual = isBase ? baseVirtual : roverVirtual;
    // A base file without C/A codes gives its L1 code from the P family.
    bool noBaseCa = false;
    if (isBase && static_cast<int>(slots.size()) > kBase && slots[kBase].file)
        noBaseCa = !slots[kBase].file->HasCode(kGroupL1CA);

    // Inside the ambiguity structure's current segment a slip flag does not
    // count; a virtual station's satellite is marked while the equivalent
    // baseline is too long for its data to be trusted.
    auto adjust = [&](int band, int slot, const SatObs& sat, uint8_t flags) {
        // Clears the slip bit alone: flags 0x44 become 0x04. This comes before the virtual-station
        // rule, so it also applies when no station is virtual.
        if (asInUse && InCurrentAs(band, slot, epoch.time)) flags &= static_cast<uint8_t>(~kSlipBit);
        if (!anyVirtual) return flags;
        const bool far = receiverVirtual && sat.positionSource != kTrustedKind &&
                         equivalentBaseline > settings.maxEquivalentBaseline;
        // Once either station is virtual this bit is both set and cleared here, so whatever the
        // incoming flags held in it is lost: 0x40 becomes 0x44 when far, and 0x44 becomes 0x40
        // when not.
        return far ? static_cast<uint8_t>(flags | kVirtualBit) : static_cast<uint8_t>(flags & ~kVirtualBit);
    };
    const EpochAssemblyOptions options{.run = settings,
                                       .receiver = rx,
                                       .l1Code = l1CodeChoice,
                                       .l2Code = l2CodeChoice,
                                       .l1CodeFromP = noBaseCa,
                                       .doubleGlonassL2 = mode == 2,
                                       .adjustFlags = adjust};
    return AssembleEpochBlock(epoch, options, {ephemeris, slipCounters_[rx], activeSats_}, block);
}

void RtkDataManager::TakeReference(const ObsEpoch& rover)
{
    // The rover epoch's reference position travels in its navigation block.
    reference.valid = rover.hasNavBlock != 0;
    // Only the valid flag changes when the epoch has no block. The value, vector and sigmas of an
    // earlier epoch remain, so readers must test valid first.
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

// Gives an empty text for an absent slot, an unopened file or a null type, so the prefix tests
// need no null check and simply fail.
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

// Models of the 500 family may be mixed, such as KD500 with TALVERO500. Otherwise both types must
// begin with CORVANE5, so CORVANE530 pairs with CORVANE500 but not with TALVERO500.
bool RtkDataManager::IsSameFamilyPair()
{
    const char* base = ReceiverType(kBase);
    const char* rover = ReceiverType(kRover);
    if (IsFamily500(base) && IsFamily500(rover)) return true;
    return StartsWithNoCase(base, "CORVANE5", 8) && StartsWithNoCase(rover, "CORVANE5", 8);
}

// The rule binds only when both receivers are CORVANE500; other pairs pass unchecked. For a bound
// pair both firmwares must be strictly above "12".
bool RtkDataManager::CheckModelPairFirmware()
{
    if (!StartsWithNoCase(ReceiverType(kBase), "CORVANE500", 10) ||
        !StartsWithNoCase(ReceiverType(kRover), "CORVANE500", 10))
        return true;
    return FirmwareAbove(ReceiverVersion(kBase), "12") && FirmwareAbove(ReceiverVersion(kRover), "12");
}

// The same rule with a lower limit: firmware characters "12" on both receivers pass here but fail
// in CheckModelPairFirmware.
bool RtkDataManager::CheckModelPairFirmware2()
{
    if (!StartsWithNoCase(ReceiverType(kBase), "CORVANE500", 10) ||
        !StartsWithNoCase(ReceiverType(kRover), "CORVANE500", 10))
        return true;
    return FirmwareAbove(ReceiverVersion(kBase), "11") && FirmwareAbove(ReceiverVersion(kRover), "11");
}
