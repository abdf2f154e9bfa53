// The core's base records and the small operations that frame a run: pass,
// reset and the diagnostics switches.

#include <cmath>

#include "foundation/ephemeris_store.h"
#include "platform/platform.h"
#include "services/aux_data_server.h"
#include "vrs/vrs_core.h"
#include "foundation/geodesy.h"
#include "vrs/vrs_log.h"

namespace {

constexpr int kLongSmootherSlots = 96;
constexpr int kFirstGlonassSlot = 32;
constexpr int kGlonassSmootherMode = 1;
constexpr double kUnsetDegrees = 3600.0;

void LogQuiet(const char* text) { VrsLogMessage(text, false); }

// Only a finite, positive antenna height lifts the station.
double UsableHeight(double h) { return std::isfinite(h) && h > 0.0 ? h : 0.0; }

int FreeRecord(const std::array<VrsBase, kVrsMaxBases>& bases)
{
    for (int r = 0; r < kVrsMaxBases; ++r)
        if (bases[r].id == -1) return r;
    return -1;
}

bool FinitePosition(const Xyz& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

void ClearCounters(BaseSmoothers& smoothers)
{
    for (SlotSmoother& slot : smoothers.slots) {
        slot.initCount.fill(0);
        slot.updateCount.fill(0);
    }
}

// The record no longer holds a usable epoch or code offset.
void DropEpochState(VrsBase& b)
{
    b.hasEpoch = false;
    b.modelSet = VrsSatSet();
    b.carrierCodeOffset = 0.0;
    b.carrierCodeOffsetSet = false;
    b.processedBefore = false;
}

}  // namespace

void VrsLongSmootherDeleter::operator()(LongCodeSmootherBase* smoother) const
{
    DeleteSmoother(kSmootherKindLongCode, smoother);
}

VrsLongSmootherPtr VrsMakeLongCodeSmoother()
{
    SmootherObject* object = CreateSmoother(kSmootherKindLongCode);
    auto* smoother = dynamic_cast<LongCodeSmootherBase*>(object);
    if (smoother == nullptr) {
        DeleteSmoother(kSmootherKindLongCode, object);
        LogQuiet("\nUnable to create long code smoother.");
        return nullptr;
    }
    VrsLongSmootherPtr owned(smoother);
    if (!owned->Create(kLongSmootherSlots)) {
        LogQuiet("\nUnable to initialize long code smoother.");
        return owned;
    }
    for (int i = kFirstGlonassSlot; i < kLongSmootherSlots; ++i) owned->SetMode(i, kGlonassSmootherMode);
    return owned;
}

int VrsCore::RecordOf(int id) const
{
    if (id == -1) return -1;
    for (int r = 0; r < kVrsMaxBases; ++r)
        if (bases[r].id == id) return r;
    return -1;
}

void VrsCore::RestartRecord(int r)
{
    filt.Reset(255, r);
    ClearCounters(smoothers[r]);
    health[r] = VrsBaseHealth();
}

int VrsCore::SetBaseCoord(int id, const Xyz& position, int flag, AuxDataServerBase& services)
{
    // -1 marks a free record, so it cannot name a base.
    if (id == -1 || !FinitePosition(position)) return -1;
    int r = RecordOf(id);
    const bool known = r != -1;
    if (!known) r = FreeRecord(bases);
    if (r == -1) {
        LogQuiet(VrsFormat("\n[iBase: %2d][] NoPlaceForNewBase", id));
        return -1;
    }
    VrsBase& b = bases[r];
    b.position = position;
    EcefToGeodetic(b.position, b.geodetic);
    services.SetStationPosition(id, position.x, position.y, position.z);
    if (!known) {
        b.id = id;
        b.siteInfo = SiteInfo();
        b.codeBias = 0.0;
    }
    b.appliedAntennaHeight = 0.0;
    DropEpochState(b);
    PlaceBase(r);
    baseFlag[r] = static_cast<std::uint8_t>(flag);
    RestartRecord(r);
    if (known)
        LogQuiet(VrsFormat("\n[iBase: %2d][recNum: %2d] BaseCoordChanged", id, r));
    else
        LogQuiet(VrsFormat("\n[iBase: %2d][recNum: %2d] SetBaseCoord", id, r));
    return known ? 1 : 0;
}

int VrsCore::RemoveBase(int id)
{
    const int r = RecordOf(id);
    if (r == -1) return -1;
    VrsBase& b = bases[r];
    b.id = -1;
    b.hasEpoch = false;
    b.modelSet = VrsSatSet();
    b.processedBefore = false;
    RestartRecord(r);
    baseLonLatDeg[r][0] = baseLonLatDeg[r][1] = kUnsetDegrees;
    baseHeight[r] = 0.0;
    baseXyz[r] = Xyz();
    return 0;
}

void VrsCore::SetCodeBias(int id, double bias)
{
    const int r = RecordOf(id);
    if (r != -1) bases[r].codeBias = bias;
}

void VrsCore::SetSiteInfo(int id, const SiteInfo& info, AuxDataServerBase&)
{
    const int r = RecordOf(id);
    if (r == -1) return;
    VrsBase& b = bases[r];
    b.siteInfo = info;
    const double height = UsableHeight(info.dAntHeight);
    if (height == b.appliedAntennaHeight) return;
    b.geodetic[2] += height - b.appliedAntennaHeight;
    b.appliedAntennaHeight = height;
    GeodeticToEcefWgs84(b.geodetic, b.position);
}

void VrsCore::SetPass(int pass, bool adjustFixing)
{
    firstRunFiles.SetPass(pass, workFolder);
    passState = pass == kVrsWriteRun || pass == kVrsReadRun ? pass : 0;
    firstRun = pass == kVrsWriteRun ? &firstRunFiles : nullptr;
    if (!adjustFixing) return;
    // The elevation is read at every fixing step; the ratio interval only
    // reaches the filter when options are next pushed into it.
    if (pass == kVrsWriteRun) {
        vrsOptions.minElevationToFix = 15;
        vrsOptions.ambigRatioSmoothInterval = 5;
    } else if (pass == kVrsReadRun) {
        vrsOptions.minElevationToFix = 10;
        vrsOptions.ambigRatioSmoothInterval = 1;
    }
}

void VrsCore::Reset(int flags)
{
    if (flags == 0) return;
    if (flags == 8 || flags == 255 || flags == 256)
        filt.Reset(flags, -1);
    else
        for (int r = 0; r < kVrsMaxBases; ++r) filt.Reset(flags, r);
    health.fill(VrsBaseHealth());
    if (flags != 255) return;
    for (VrsBase& b : bases) {
        b.epoch = ObsEpoch();
        b.previousTime = GpsTime();
        b.modelSet = VrsSatSet();
    }
}

void VrsCore::SetDebugLog(bool on)
{
    if (on) VrsOpenLog(plat::JoinPath(workFolder, "pc_test.log").c_str());
    VrsSetFileLog(on);
    if (on) VrsLogMessage("\n-------------------------------------------\n", false);
}

void VrsCore::SetDebugFlag(bool on) { VrsSetDebugFiles(on); }

void VrsCore::LoadGlonassChannels(EphemerisSource& eph)
{
    for (int i = 0; i < static_cast<int>(gloChannels.size()); ++i) gloChannels[i] = eph.GetGloChannel(33 + i);
}
