/*
 * Sets up the network engine's core, passes option records to the filter and the smoothers, and
 * runs one reference station's stored epoch through its processing steps. ProcessBase drives that
 * run: a VrsStepSets collects slips, losses of lock and code flags, and each stage reads or
 * changes it before the next one does, so the order of the calls matters. Base records, smoothers
 * and filter are shared members, with currentTime as the common epoch.
 */
#include "vrs/vrs_core.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "foundation/constants.h"
#include "platform/platform.h"
#include "vrs/vrs_check.h"
#include "vrs/vrs_debug_files.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_option_files.h"

namespace {

// Ratio filters log their start: one line for the filter's own, two for each
// of the second algorithm's 64 (built, then set to their gain).
void LogRatioFilterConstruction()
{
    // With 64 satellites this writes 1 + 2 * 64 = 129 lines.
    for (int i = 0; i < 1 + 2 * kVrsSatCount; ++i) VrsLogMessage(ContrastRatioFilter::kResetTrace, false);
}

}  // namespace

VrsCore::VrsCore(bool stateRing, std::string folder) : workFolder(std::move(folder))
{
    // Comes before the first log line below, because the log belongs in this folder.
    VrsSetFileFolder(workFolder);
    filt.Reset(255, -1);
    LogRatioFilterConstruction();
    if (stateRing) stateHolder = std::make_unique<VrsStateRing>();
    for (int i = 0; i < kVrsMaxBases; ++i) {
        // 3600 degrees is no possible longitude or latitude, so an entry that PlaceBase has not
        // filled cannot pass for a real position.
        baseLonLatDeg[i][0] = baseLonLatDeg[i][1] = 3600.0;
        // The records point into this object, so a channel change reaches them all at once, and
        // the core must stay at its address while they are in use.
        bases[i].gloChannels = &gloChannels;
        smoothers[i].SetBaseIndex(i);
    }
    // The filter's carrier rows need the same channel numbers as the records.
    filt.design.gloChannels = &gloChannels;
    virtualModel.gloChannels = &gloChannels;
    ReadOptionFiles(nullptr, nullptr);
}

void VrsCore::SetOptions(const VrsOptions& vrs, const FltOptions& flt)
{
    vrsOptions = vrs;
    fltOptions = flt;
    filt.SetParameters(vrs, flt);
    for (BaseSmoothers& b : smoothers)
        for (int s = 0; s < kSmootherSlots; ++s) {
            // Code and carrier slots differ only in these three settings. Sigma and ratio are
            // squared on their way in, so a sigma of 0.5 becomes a variance of 0.25, while the
            // kill parameter is passed on unsquared.
            const bool code = s == kSmootherCodeL1 || s == kSmootherCodeL2;
            const double sigma = code ? vrs.smootherSigmaCode : vrs.smootherSigmaCarr;
            const double ratio = code ? vrs.smootherSigmaRatioCode : vrs.smootherSigmaRatioCarr;
            const double kill = code ? vrs.smootherCodeIntegratedRWKillParameter
                                     : vrs.smootherCarrIntegratedRWKillParameter;
            SlotSmoother& slot = b.slots[s];
            slot.variance = sigma * sigma;
            slot.maxAge = vrs.smootherMaxAge;
            slot.maxSkipCount = vrs.smootherMaxSkipCount;
            slot.ratioThresh = vrs.smootherRatioThresh;
            slot.clockCoping = vrs.smootherPerformClockCoping == 'Y' ? 1 : 0;
            for (SmootherEntry& e : slot.entries) e.model.SetParams(ratio * ratio, sigma * sigma, kill);
        }
}

std::string VrsCore::ReadOptionFiles(const char* vrsIni, const char* fltIni)
{
    VrsOptions vrs = vrsOptions;
    FltOptions flt = fltOptions;
    std::string error;
    // A refused file leaves its record as it was; after a refused vrs.ini,
    // flt.ini is not read.
    ReadVrsIniFile(vrsIni, vrs, &error);
    if (error.empty()) ReadFltIniFile(fltIni, flt, &error);
    SetOptions(vrs, flt);
    return error;
}

void VrsCore::ReadSwitches(const char* path)
{
    ReadSwitchFile(path, vrsOptions);
    // The switches are now in vrsOptions, so the next SetOptions call made from these records, as
    // in ReadOptionFiles, carries them to the smoothers too.
    filt.SetParameters(vrsOptions, fltOptions);
}

bool VrsCore::WriteOptionFile(const char* path) const
{
    if (path == nullptr) return false;
    const plat::FileHandle file = plat::OpenWrite(path, false);
    if (file == plat::kInvalidHandle) return false;
    const std::string text = VrsOptionDumpText(vrsOptions, fltOptions);
    // A short write counts as failure, and the file is closed either way.
    const bool written = plat::Write(file, text.data(), static_cast<std::int64_t>(text.size())) ==
                         static_cast<std::int64_t>(text.size());
    plat::Close(file);
    return written;
}

VrsBaseGeometry VrsCore::Geometry() const { return VrsBaseGeometry{baseLonLatDeg, baseXyz, baseHeight, baseElevation}; }

void VrsCore::PlaceBase(int i)
{
    if (!VrsValidBase(i)) return;
    const VrsBase& b = bases[i];
    // The record holds latitude first, in radians; the table holds longitude first, in degrees. A
    // geodetic pair of 0.5, 0.1 becomes about 5.73, 28.65.
    baseLonLatDeg[i][0] = b.geodetic[1] * gnss::kRadToDeg;
    baseLonLatDeg[i][1] = b.geodetic[0] * gnss::kRadToDeg;
    baseXyz[i] = b.position;
    baseHeight[i] = b.geodetic[2];
    for (int s = 0; s < kVrsSatCount; ++s) baseElevation[i][s] = b.elevation[s];
}

bool VrsCore::IsStale(int iBase) const
{
    // Strictly earlier: an epoch at currentTime itself is not stale, nor is a record without one.
    return VrsValidBase(iBase) && bases[iBase].hasEpoch && bases[iBase].epoch.time < currentTime;
}

VrsSatSet VrsCore::StateSats(int iBase) const
{
    if (!VrsValidBase(iBase)) return VrsSatSet();
    const VrsStateSpace& sp = filt.space;
    VrsSatSet have = VrsSatSetUnion(sp.n1Sets[iBase], sp.n2Sets[iBase]);
    have |= sp.fixedL1[iBase];
    have |= sp.fixedL2[iBase];
    have |= sp.ionoSats[iBase];
    return have;
}

// One base's epoch through flags, ephemeris check, smoothers, the filter's
// slip hand-over and the measurement steps the options switch on.
VrsBase* VrsCore::ProcessBase(int iBase, EphemerisSource* eph, AuxDataServerBase& services)
{
    if (!VrsValidBase(iBase) || bases[iBase].id == -1 || !bases[iBase].hasEpoch) return nullptr;
    VrsBase& b = bases[iBase];
    VrsStepSets sets;
    // Flags are fetched once per epoch; a repeated run starts with empty slip and lock sets.
    if (!b.flagsHandedOver)
        b.GetSlipFlags(sets.slip1, sets.slip2, sets.lock1, sets.lock2, vrsOptions.useL1Code == 'P', true);
    b.flagsHandedOver = true;
    DropFromSmoothers(iBase, sets);
    checkIOD(iBase, eph, services);
    // Must precede HandOverFlags, which merges the two frequencies' slips and may clear them; the
    // smoothers need the sets as they were.
    UpdateSmoothers(iBase, sets);
    HandOverFlags(iBase, sets);
    for (int i = 0; i < kVrsMaxBases; ++i)
        if (bases[i].id != -1) ComputePiercePoints(i, b.epoch);
    RunMeasurementSteps(iBase, sets);
    // Set only now because HandOverFlags measures the gap from the old value; set earlier, the gap
    // would be 0.
    b.previousTime = currentTime;
    b.processed = true;
    b.processedBefore = true;
    return &b;
}

void VrsCore::HandOverFlags(int iBase, VrsStepSets& sets)
{
    VrsBase& b = bases[iBase];
    // A slip on either frequency counts on both: slips {5} and {9} become {5, 9} twice. Losses of
    // lock pass only from L2 to L1, so {3} and {7} become {3, 7} and {7}.
    sets.slip1 = sets.slip2 = VrsSatSetUnion(sets.slip1, sets.slip2);
    sets.lock1 |= sets.lock2;
    // Clears slips only; losses of lock still reach the history and the filter. The carrier steps
    // see the cleared sets too.
    if (vrsOptions.processCycleSlipWarning == 0) sets.slip1 = sets.slip2 = VrsSatSet();
    const double dt = b.processedBefore ? std::fabs(currentTime - b.previousTime) : 0.0;
    const VrsSatSet lost1 = VrsSatSetUnion(sets.slip1, sets.lock1);
    const VrsSatSet lost2 = VrsSatSetUnion(sets.slip2, sets.lock2);
    for (AsfHistoryEntry& entry : filt.asfHistory.entries) entry.DropSatellites(iBase, lost1, lost2);
    filt.HandleBaseSlips(dt, iBase, sets.slip1, sets.slip2, sets.extra1, sets.extra2);
    filt.MarkBaseEvents(iBase, sets.lock1, sets.lock2);
}

void VrsCore::RunMeasurementSteps(int iBase, VrsStepSets& sets)
{
    // Any letter but 'N' switches L1 code on, including the 'P' tested in ProcessBase; the other
    // three observables need exactly 'Y'.
    if (vrsOptions.useL1Code != 'N') ProcessBaseCode(iBase, sets.code1, 0);
    if (vrsOptions.useL1Carr == 'Y')
        ProcessBaseCarrier(iBase, sets.slip1, sets.extra1, sets.lock1, sets.polarity1, 0);
    if (vrsOptions.useL2Code == 'Y') ProcessBaseCode(iBase, sets.code2, 1);
    if (vrsOptions.useL2Carr == 'Y')
        ProcessBaseCarrier(iBase, sets.slip2, sets.extra2, sets.lock2, sets.polarity2, 1);
}

void VrsCore::WriteSmoothers() { VrsWriteSmootherFiles(currentTime, smoothers, &gloChannels); }

void VrsCore::WriteEquationDebug(VrsEquationFile file, int iBase, const VrsSatSet& sats, const double* values) const
{
    VrsWriteEquationFile(file, currentTime, iBase, sats, values);
}
VrsCore::~VrsCore() = default;

