#include "vrs/vrs_state_space.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vrs/vrs_correlation.h"
#include "vrs/vrs_log.h"

namespace {

const char* const kEventNames[] = {"N1",    "N2",           "Iono",      "Orbit", "Troposphere scaling factor",
                                   "Clock", "Pos Residual", "Code Bias", "ALL"};

const char* EventName(unsigned type) { return kEventNames[type]; }

// Index of id in a block of `width` states per member; -1 for a non-member.
int BlockIndex(int start, const VrsSatSet& set, int id, int width)
{
    if (!set.Contains(id)) return -1;
    return start + width * set.Ordinal(id);
}

}  // namespace

VrsStateSpace::VrsStateSpace()
{
    Reset(255, -1);
    secondOrderIono = false;
    orbitFourStates = false;
    tropoOn = false;
    codeBiasOn = false;
    posResOn = false;
    fixReferenceAmbigs = false;
}

void VrsStateSpace::PrintEvent(char sign, unsigned type, int id, int base, double covar)
{
    char line[128];
    if (type <= kVrsEventN2)
        std::snprintf(line, sizeof line, "\n[%c%s : %2d (%2d)] covar = %g", sign, EventName(type), id, base, covar);
    else if (type == kVrsEventIono)
        std::snprintf(line, sizeof line, "\n[%c%s : %2d (%2d)]", sign, EventName(type), id, base);
    else if (type == kVrsEventOrbit)
        std::snprintf(line, sizeof line, "\n[%c%s : %2d]", sign, EventName(type), id);
    else if (type < kVrsEventAll)
        std::snprintf(line, sizeof line, "\n[%c%s : %2d]", sign, EventName(type), base);
    else if (type == kVrsEventAll && base == -1)
        std::snprintf(line, sizeof line, "\n[%c%s]", sign, EventName(type));
    else if (type == kVrsEventAll)
        std::snprintf(line, sizeof line, "\n[%c%s : %2d]", sign, EventName(type), base);
    else
        std::snprintf(line, sizeof line, "\n[Empty message]");
    VrsLogMessage(line, true);
}

// ------------------------------------------------------------ bookkeeping

void VrsStateSpace::UpdateStarts()
{
    int k = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        n1Start[b] = k;
        k += n1Sets[b].Count();
    }
    for (int b = 0; b < kVrsMaxBases; ++b) {
        n2Start[b] = k;
        k += n2Sets[b].Count();
    }
    satL1Start = k;
    for (int s = 0; s < kVrsSatCount; ++s) k += totalFixedL1[s] > 0;
    satL2Start = k;
    for (int s = 0; s < kVrsSatCount; ++s) k += totalFixedL2[s] > 0;
    recL1Start = k;
    for (int b = 0; b < kVrsMaxBases; ++b) k += HasRecTerm(0, b, kVrsHalfGps) + HasRecTerm(0, b, kVrsHalfGlo);
    recL2Start = k;
    for (int b = 0; b < kVrsMaxBases; ++b) k += HasRecTerm(1, b, kVrsHalfGps) + HasRecTerm(1, b, kVrsHalfGlo);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        ionoStart[b] = k;
        k += ionoSats[b].Count();
    }
    for (int b = 0; b < kVrsMaxBases; ++b) {
        iono2Start[b] = k;
        if (secondOrderIono) k += ionoSats[b].Count();
    }
    orbitStart = k;
    k += orbitSats.Count() * (orbitFourStates ? 4 : 1);
    tropoStart = k;
    k += tropoBases.Count();
    clockStart = k;
    k += clockBases.Count();
    posResStart = k;
    k += 3 * posResBases.Count();
    codeBiasStart = k;
    k += codeBiasBases.Count();
    VRS_CHECK(k == static_cast<int>(P.dim()) && P.dim() == x.dim(), "block sizes == dim()", kVrsStateSpaceUnit, 1);
}

bool VrsStateSpace::InsertState(int index, double variance, double value)
{
    if (!HasRoom(1)) return false;
    P.InsertRowColumn(index, &variance);
    x.InsertAt(index, &value);
    return true;
}

void VrsStateSpace::RemoveState(int index)
{
    P.RemoveRowColumn(static_cast<unsigned>(index));
    x.RemoveAt(static_cast<unsigned>(index));
}

void VrsStateSpace::LogFull(const char* what, int id) const
{
    char line[128];
    std::snprintf(line, sizeof line, "\nState space full (%d states): %s %2d not opened", kVrsMaxStates, what, id);
    VrsLogMessage(line, true);
}

int& VrsStateSpace::RefBase(int signal, int half) { return VrsRefOf(refBase, signal, half); }

int VrsStateSpace::RefBase(int signal, int half) const { return VrsRefOf(refBase, signal, half); }

double& VrsStateSpace::Shift(int signal, int half)
{
    if (signal == 0) return half == kVrsHalfGps ? shift.l1Gps : shift.l1Glo;
    return half == kVrsHalfGps ? shift.l2Gps : shift.l2Glo;
}

double VrsStateSpace::Shift(int signal, int half) const
{
    return const_cast<VrsStateSpace*>(this)->Shift(signal, half);
}

// ------------------------------------------------------------ index rule

int VrsStateSpace::N1Index(int base, int svId) const
{
    if (!VrsValidBase(base)) return -1;
    return BlockIndex(n1Start[base], n1Sets[base], svId, 1);
}
int VrsStateSpace::N2Index(int base, int svId) const
{
    if (!VrsValidBase(base)) return -1;
    return BlockIndex(n2Start[base], n2Sets[base], svId, 1);
}
int VrsStateSpace::IonoIndex(int base, int svId) const
{
    if (!VrsValidBase(base)) return -1;
    return BlockIndex(ionoStart[base], ionoSats[base], svId, 1);
}
int VrsStateSpace::Iono2Index(int base, int svId) const
{
    if (!VrsValidBase(base)) return -1;
    return secondOrderIono ? BlockIndex(iono2Start[base], ionoSats[base], svId, 1) : -1;
}
int VrsStateSpace::OrbitIndex(int svId) const
{
    return BlockIndex(orbitStart, orbitSats, svId, orbitFourStates ? 4 : 1);
}
int VrsStateSpace::TropoIndex(int base) const { return BlockIndex(tropoStart, tropoBases, base, 1); }
int VrsStateSpace::ClockIndex(int base) const { return BlockIndex(clockStart, clockBases, base, 1); }
int VrsStateSpace::PosResIndex(int base) const { return BlockIndex(posResStart, posResBases, base, 3); }
int VrsStateSpace::CodeBiasIndex(int base) const { return BlockIndex(codeBiasStart, codeBiasBases, base, 1); }

int VrsStateSpace::SatTermIndex(int signal, int svId) const
{
    const int* total = TotalFixed(signal);
    if (svId < 0 || svId >= kVrsSatCount || total[svId] <= 0) return -1;
    int index = signal == 0 ? satL1Start : satL2Start;
    for (int s = 0; s < svId; ++s) index += total[s] > 0;
    return index;
}

bool VrsStateSpace::HasRecTerm(int signal, int base, int half) const
{
    if (!VrsValidBase(base)) return false;
    return !VrsHalfSet(FixedSets(signal)[base], half).Empty() && RefBase(signal, half) != base;
}

int VrsStateSpace::RecTermIndex(int signal, int base, int half) const
{
    if (!HasRecTerm(signal, base, half)) return -1;
    int index = signal == 0 ? recL1Start : recL2Start;
    for (int b = 0; b < base; ++b) index += HasRecTerm(signal, b, kVrsHalfGps) + HasRecTerm(signal, b, kVrsHalfGlo);
    if (half == kVrsHalfGlo) index += HasRecTerm(signal, base, kVrsHalfGps);
    return index;
}

// ------------------------------------------------------------ elementary removal

int VrsStateSpace::RemoveFromBlock(int svId, VrsSatSet& set, int start)
{
    if (!set.Contains(svId)) return 0;
    const int r = set.Ordinal(svId);
    set.Remove(svId);
    RemoveState(start + r);
    return 1;
}

int VrsStateSpace::RemoveFromBlockPair(int svId, VrsSatSet& set, int offset1, int offset2)
{
    if (!set.Contains(svId)) return 0;
    offset1 = std::min(offset1, offset2);
    VRS_CHECK(offset1 != offset2, "offset1 != offset2", kVrsStateSpaceUnit, 82);
    const int r = set.Ordinal(svId);
    set.Remove(svId);
    RemoveState(offset1 + r);
    RemoveState(offset2 - 1 + r);
    return 1;
}

void VrsStateSpace::RemoveOrbitOf(int svId)
{
    if (!orbitSats.Contains(svId)) return;
    const int index = OrbitIndex(svId);
    for (int k = orbitFourStates ? 4 : 1; k > 0; --k) RemoveState(index);
    orbitSats.Remove(svId);
    UpdateStarts();
    PrintEvent('-', kVrsEventOrbit, svId, -1, 0.0);
}

// One state per base (width 3 for position residuals) of the block at start.
void VrsStateSpace::RemoveBaseBlock(VrsSatSet& bases, int start, int base, int width, unsigned event)
{
    if (!bases.Contains(base)) return;
    const int index = BlockIndex(start, bases, base, width);
    for (int k = 0; k < width; ++k) RemoveState(index);
    bases.Remove(base);
    UpdateStarts();
    PrintEvent('-', event, -1, base, 0.0);
}

// ------------------------------------------------------------ switches

void VrsStateSpace::SetSecondOrderIono(bool on, const double (*baseLonLatDeg)[2], double a, double b, double /*c*/,
                                       double /*d*/, double e)
{
    if (on == secondOrderIono) return;
    if (on) {
        if (EnableSecondOrderIono(e, a, b, baseLonLatDeg)) secondOrderIono = true;
        UpdateStarts();
        return;
    }
    int total = 0;
    for (const VrsSatSet& set : ionoSats) total += set.Count();
    for (int k = 0; k < total; ++k) RemoveState(iono2Start[0]);
    secondOrderIono = false;
    UpdateStarts();
}

bool VrsStateSpace::EnableSecondOrderIono(double sigma, double xLen, double yLen, const double (*lonLat)[2])
{
    int total = 0;
    for (const VrsSatSet& set : ionoSats) total += set.Count();
    if (!HasRoom(total)) {
        LogFull("Iono", total);
        return false;
    }
    const int first = ionoStart[0] + total;
    int i = first;
    for (int j = 0; j < kVrsMaxBases; ++j) {
        for (int k = 0; k < kVrsSatCount; ++k) {
            if (!ionoSats[j].Contains(k)) continue;
            InsertState(i, sigma * sigma, 0.0);
            // A base of unknown position is correlated with nothing, either way.
            const bool placed = lonLat != nullptr && VrsHasPosition(lonLat[j]);
            for (int l = 0; placed && l < j; ++l) {
                if (!ionoSats[l].Contains(k) || !VrsHasPosition(lonLat[l])) continue;
                const double dist = VrsIonoDistance(lonLat[j], lonLat[l], xLen, yLen);
                int rate = first + ionoSats[l].Ordinal(k);
                for (int m = 0; m < l; ++m) rate += ionoSats[m].Count();
                P(i, rate) = sigma * sigma * VrsRho(dist);
            }
            ++i;
        }
    }
    return true;
}

void VrsStateSpace::SetOrbitFourStates(bool on)
{
    if (on == orbitFourStates) return;
    for (int s = 0; s < kVrsSatCount; ++s) RemoveOrbitOf(s);
    orbitFourStates = on;
    UpdateStarts();
}

void VrsStateSpace::SetPositionResiduals(bool on)
{
    if (on == posResOn) return;
    for (int b = 0; b < kVrsMaxBases; ++b) RemoveBaseBlock(posResBases, posResStart, b, 3, kVrsEventPosRes);
    posResOn = on;
}

void VrsStateSpace::SetTroposphere(bool on)
{
    if (on == tropoOn) return;
    for (int b = 0; tropoOn && b < kVrsMaxBases; ++b) RemoveBaseBlock(tropoBases, tropoStart, b, 1, kVrsEventTropo);
    tropoOn = on;
}

void VrsStateSpace::SetCodeBias(bool on)
{
    if (on == codeBiasOn) return;
    for (int b = 0; b < kVrsMaxBases; ++b) RemoveBaseBlock(codeBiasBases, codeBiasStart, b, 1, kVrsEventCodeBias);
    codeBiasOn = on;
}

// ------------------------------------------------------------ reset and removal

void VrsStateSpace::Reset(int flags, int base)
{
    if (flags == 8) {
        if (base != -1) RemoveOrbitOf(base);
        for (int s = 0; base == -1 && s < kVrsSatCount; ++s) RemoveOrbitOf(s);
        return;
    }
    if (flags == 255 && base == -1) {
        PrintEvent('-', kVrsEventAll, -1, -1, 0.0);
        for (int b = 0; b < kVrsMaxBases; ++b) n1Sets[b] = n2Sets[b] = fixedL1[b] = fixedL2[b] = ionoSats[b] = {};
        for (int s = 0; s < kVrsSatCount; ++s) totalFixedL1[s] = totalFixedL2[s] = 0;
        orbitSats = tropoBases = clockBases = posResBases = codeBiasBases = {};
        refBase = {};
        shift = {};
        P.Resize(0);
        x.Resize(0);
        UpdateStarts();
        return;
    }
    if (flags == 256) {
        InflateBase(base);
        InflatePosResidual(base, 1.0);
        return;
    }
    if (!VrsValidBase(base)) return;
    for (int s = 0; (flags & 2) && s < kVrsSatCount; ++s) RemoveN2(s, base);
    for (int s = 0; (flags & 1) && s < kVrsSatCount; ++s) RemoveN1(s, base);
    for (int s = 0; (flags & 4) && s < kVrsSatCount; ++s) RemoveIono(s, base);
    if ((flags & 0x10) && tropoOn) RemoveBaseBlock(tropoBases, tropoStart, base, 1, kVrsEventTropo);
    if (flags & 0x20) RemoveBaseBlock(clockBases, clockStart, base, 1, kVrsEventClock);
    if (flags & 0x40) RemovePosResidual(base);
    if (flags & 0x80) RemoveCodeBias(base);
    if (flags & 3) RestoreBlock(4.0);
}

void VrsStateSpace::RemoveSatellite(int svId)
{
    RemoveOrbitOf(svId);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        RemoveN1(svId, b);
        RemoveN2(svId, b);
        RemoveIono(svId, b);
    }
}

// ------------------------------------------------------------ inflation

void VrsStateSpace::InflateAmbiguities(int base)
{
    if (!VrsValidBase(base)) return;
    for (int signal = 0; signal < 2; ++signal) {
        const int start = signal == 0 ? n1Start[base] : n2Start[base];
        const int count = FloatSets(signal)[base].Count();
        for (int i = start; i < start + count; ++i) P(i, i) += 4.0;
    }
}

void VrsStateSpace::InflateBase(int base)
{
    if (base == -1) {
        for (int i = 0; i < TotNumOfAmbiguity(); ++i) P(i, i) += 4.0;
        return;
    }
    if (!VrsValidBase(base)) return;
    InflateAmbiguities(base);
    for (int signal = 0; signal < 2; ++signal) {
        for (int half = kVrsHalfGps; half <= kVrsHalfGlo; ++half) {
            const int index = RecTermIndex(signal, base, half);
            if (index >= 0) P(index, index) += 4.0;
        }
    }
}

void VrsStateSpace::InflateFloatAll()
{
    for (int i = 0; i < satL1Start; ++i) P(i, i) += 4.0;
}

void VrsStateSpace::InflatePosResidual(int base, double add)
{
    if (base == -1) {
        for (int b = 0; b < kVrsMaxBases; ++b) InflatePosResidual(b, add);
        return;
    }
    const int index = posResOn ? PosResIndex(base) : -1;
    for (int k = 0; index >= 0 && k < 3; ++k) P(index + k, index + k) += add;
}

void VrsStateSpace::ZeroPositionResiduals(int base)
{
    const int index = posResOn ? PosResIndex(base) : -1;
    for (int k = 0; index >= 0 && k < 3; ++k) x[index + k] = 0.0;
}

void VrsStateSpace::RegularizeDiagonal()
{
    for (unsigned i = 0; i < P.dim(); ++i) P(i, i) += 1e-10;
    for (unsigned i = static_cast<unsigned>(ionoStart[0]); i < P.dim(); ++i) P(i, i) += 1e-6;
}
