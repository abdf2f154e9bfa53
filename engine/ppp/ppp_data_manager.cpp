/*
 * Reads the single receiver's current epoch and turns it into an EpochBlock, handing the assembly
 * the run settings, ephemeris, slip counters and the engine's shared satellite list.
 * ResetReferences zeroes those counters along with the reference bookkeeping.
 */
#include "ppp/ppp_data_manager.h"

#include <cstring>

PppDataManager::PppDataManager(ActiveSatList& activeSats) : PassInputManager(1), activeSats_(activeSats)
{
    SetElevationMask(0);
    SetMinReceiversPerEpoch(1);
    epoch.Clear();
    activeSats_.Clear();
}

PppDataManager::~PppDataManager() = default;

bool PppDataManager::GetEpoch(EpochBlock* block)
{
    const bool read = GetReceiverEpoch(kReceiver, &epoch, 0);
    // Cleared so that the assembly below works on an empty epoch, not on leftovers.
    if (!read) epoch.Clear();
    epochTime = read ? epoch.time : GpsTime();
    AssembleEpoch(epoch, block);
    // Set after the assembly, which fills the block and could overwrite it.
    if (!read) block->timeMs = -1;
    return read;
}

int PppDataManager::AssembleEpoch(const ObsEpoch& e, EpochBlock* block)
{
    // Undifferenced codes: each is freed of its satellite's group delay.
    const EpochAssemblyOptions options{.run = settings,
                                       .receiver = kReceiver,
                                       .l1Code = sessionL1Group,
                                       .l2Code = sessionL2Group,
                                       .groupDelays = true};
    return AssembleEpochBlock(e, options, {ephemeris, slipCounters, activeSats_}, block);
}

void PppDataManager::ResetReferences()
{
    std::memset(slipCounters, 0, sizeof slipCounters);
    referenceCount = 0;
    limitRange = kNoLimit;
    referenceMode = kReferenceMode;
}
