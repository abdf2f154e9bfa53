// The virtual station's epoch and the master's own epoch as a host asks for
// them between network epochs.

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "foundation/constants.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_ids.h"
#include "vrs/vrs_synth_channel.h"

namespace {

// The master of the last master epoch handed out: one for the whole process
// and never reset, so a new core flags its first master only when it differs
// from the last one any core handed out.
std::atomic<std::int32_t> previousMaster{-1};

constexpr std::uint8_t kMasterChangeFlag = ObsValue::kLossOfLock;

// Buffered codes are metres; a host reads travel times.
void HandOut(ObsValue* v, bool masterChanged)
{
    if (v == nullptr) return;
    v->codeTime *= gnss::kInvSpeedOfLight;
    if (masterChanged) v->flags |= kMasterChangeFlag;
}

void HandOutChannel(SatObs& so, bool masterChanged)
{
    // An emptied channel (no VRS index) becomes "no satellite", never G01.
    so.satellite = VrsHostSatNumber(so.satellite);
    ObsValue* l1 = so.FindObs("1C");
    HandOut(l1 != nullptr ? l1 : so.FindObs("1 "), masterChanged);
    for (const int group : {kGroupL1P, kGroupL2P, kGroupL2Civil}) HandOut(so.FindPreferredObs(group), masterChanged);
}

} // namespace

ObsEpoch* VrsCore::BuildVrsEpoch(const GpsTime& t, const Xyz& position, ObsEpoch* out, EphemerisSource* eph,
                                 AuxDataServerBase& services, int* masterOut)
{
    if (masterOut != nullptr) *masterOut = -1;
    if (!stateHolder) return out;
    const VrsAcquiredState state(*stateHolder, t);
    // Nothing published yet (a ring before the first network epoch).
    if (!state) return out;
    generator.SelectMaster(currentTime, position, bases.data());
    // Without a master the epoch is left as it was.
    generator.CreateVrsEpoch(&t, &position, out, &vrsOptions, &virtualModel, state.get(), eph, &services,
                             bases.data());
    if (masterOut != nullptr) *masterOut = generator.master;
    return out;
}

ObsEpoch* VrsCore::ComputeVrsEpochForBase(const GpsTime& t, int /*id*/, const double /*meteo*/[4], ObsEpoch* out,
                                          EphemerisSource* eph, AuxDataServerBase& services, int* masterOut,
                                          const char* /*switches*/)
{
    return BuildVrsEpoch(t, Xyz{0.0, 0.0, 0.0}, out, eph, services, masterOut);
}

ObsEpoch* VrsCore::ComputeVrsEpochInto(const GpsTime& t, const double position[3], const double /*meteo*/[4],
                                       ObsEpoch* out, EphemerisSource* eph, AuxDataServerBase& services,
                                       int* masterOut, const char* /*switches*/)
{
    if (position == nullptr) {
        if (masterOut != nullptr) *masterOut = -1;
        return out;
    }
    return BuildVrsEpoch(t, Xyz{position[0], position[1], position[2]}, out, eph, services, masterOut);
}

ObsEpoch* VrsCore::ComputeVrsEpoch(const GpsTime& t, const double position[3], const double meteo[4],
                                   EphemerisSource* eph, AuxDataServerBase& services, int* masterOut,
                                   const char* switches)
{
    return ComputeVrsEpochInto(t, position, meteo, &virtualEpoch, eph, services, masterOut, switches);
}

ObsEpoch* VrsCore::GetMasterEpoch(int* masterOut)
{
    const int master = generator.master;
    if (masterOut != nullptr) *masterOut = master;
    if (master < 0 || master >= kVrsMaxBases) return nullptr;
    const VrsBase& m = bases[static_cast<std::size_t>(master)];
    virtualEpoch = m.epoch;
    if (virtualEpoch.time != currentTime) return nullptr;
    VrsCopyXyz(m.position, virtualEpoch.position);
    const bool changed = previousMaster.exchange(master) != master;
    const int rows = std::min(virtualEpoch.satCount, ObsEpoch::kMaxSatellites);
    for (int r = 0; r < rows; ++r) HandOutChannel(virtualEpoch.sats[r], changed);
    return &virtualEpoch;
}
