#include "vrs/vrs_core.h"

#include "foundation/constants.h"
#include "vrs/vrs_check.h"

VrsCore::VrsCore()
{
    for (int i = 0; i < kVrsMaxBases; ++i) {
        baseLonLatDeg[i][0] = baseLonLatDeg[i][1] = 3600.0;
        bases[i].gloChannels = &gloChannels;
        smoothers[i].SetBaseIndex(i);
    }
    filt.SetParameters(vrsOptions, fltOptions);
}

void VrsCore::SetOptions(const VrsOptions& vrs, const FltOptions& flt)
{
    vrsOptions = vrs;
    fltOptions = flt;
    filt.SetParameters(vrs, flt);
    for (BaseSmoothers& b : smoothers)
        for (int s = 0; s < kSmootherSlots; ++s) {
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

VrsBaseGeometry VrsCore::Geometry() const { return VrsBaseGeometry{baseLonLatDeg, baseXyz, baseHeight, baseElevation}; }

void VrsCore::PlaceBase(int i)
{
    if (!VrsValidBase(i)) return;
    const VrsBase& b = bases[i];
    baseLonLatDeg[i][0] = b.geodetic[1] * gnss::kRadToDeg;
    baseLonLatDeg[i][1] = b.geodetic[0] * gnss::kRadToDeg;
    baseXyz[i] = b.position;
    baseHeight[i] = b.geodetic[2];
    for (int s = 0; s < kVrsSatCount; ++s) baseElevation[i][s] = b.elevation[s];
}

bool VrsCore::IsStale(int iBase) const { return bases[iBase].epoch.time < currentTime; }

VrsSatSet VrsCore::StateSats(int iBase) const
{
    const VrsStateSpace& sp = filt.space;
    VrsSatSet have = VrsSatSetUnion(sp.n1Sets[iBase], sp.n2Sets[iBase]);
    have |= sp.fixedL1[iBase];
    have |= sp.fixedL2[iBase];
    have |= sp.ionoSats[iBase];
    return have;
}

VrsBase* VrsCore::ProcessBase(int, EphemerisSource*, AuxDataServerBase&) { return nullptr; }
void VrsCore::checkIOD(int, EphemerisSource*, AuxDataServerBase&) {}
void VrsCore::UpdateSmoothers(int, VrsStepSets&) {}
void VrsCore::DropFromSmoothers(int, const VrsStepSets&) {}
int VrsCore::ProcessBaseCode(int, const VrsSatSet&, int) { return 0; }
void VrsCore::PredictBaseCarrier(int, int) {}
int VrsCore::ProcessBaseCarrier(int, VrsSatSet&, const VrsSatSet&, VrsSatSet&, const VrsSatSet&, int) { return 0; }
void VrsCore::ShiftSmoothers(int, double, double, double) {}
void VrsCore::WriteSmoothers() {}
void VrsCore::ComputePiercePoints(int, const VrsBase&) {}
