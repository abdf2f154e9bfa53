// The per-base step's smoother update and its code and carrier updates of
// the network filter.  A base whose epoch is older than the network's takes
// part through its smoothers' predictions, and only with satellites they
// still follow.

#include <array>

#include "vrs/vrs_core.h"
#include "vrs/vrs_debug_files.h"
#include "vrs/vrs_design.h"
#include "vrs/vrs_dump_switch.h"
#include "vrs/vrs_log.h"

namespace {

// Signal 0 selects the L1 slot and any other value the L2 slot. The signal index in the rest of
// this code follows the same rule, so callers pass 0 or 1.
int CodeSlot(int signal) { return signal == 0 ? kSmootherCodeL1 : kSmootherCodeL2; }
int CarrierSlot(int signal) { return signal == 0 ? kSmootherCarrL1 : kSmootherCarrL2; }

// Only the letter 'P' selects the P group. Any other letter, 'N' included, falls to C/A, so the L1
// carrier still has a group when L1 code is switched off.
int L1Group(const VrsOptions& o) { return o.useL1Code == 'P' ? kGroupL1P : kGroupL1CA; }

void LogQuiet(const char* text) { VrsLogMessage(text, false); }

int CarrierFilterUpdate(VrsFilt& filt, const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlated,
                        bool noPosRes, int base, int signal)
{
    return signal == 0 ? filt.ProcessL1Carrier(batch, geometry, correlated, noPosRes, base)
                       : filt.ProcessL2Carrier(batch, geometry, correlated, noPosRes, base);
}

// The state vector as a 1 x n record and the covariance, while matrix dumps are on.
void DumpState(const VrsStateSpace& space)
{
    if (!VrsIsMatrixDump()) return;
    const auto n = static_cast<std::int32_t>(space.x.dim());
    const std::int32_t head[3] = {1, n, n};
    VrsAppendMatrixRecord(VrsFilePath("st_X.mat").c_str(), head, 3, space.x.begin(), static_cast<std::size_t>(n), n);
    WriteSymMatrix(space.P, VrsFilePath("st_P.mat").c_str());
}

} // namespace

int VrsSignalGroup(const VrsOptions& o, int signal) { return signal == 0 ? L1Group(o) : kGroupL2P; }

// Flattens the per-satellite rows into arrays with three partials each: row 2 fills elements 6, 7
// and 8 of orbit and pos. Row u belongs to the u-th member of sats. The predicted pointer refers
// to this object's own rows, so the object must outlive the batch it returns.
VrsBaseBatch VrsBatchRows::Batch(const VrsSatSet& warned, bool carrier)
{
    for (int u = 0; u < sats.Count() && u < VrsObsRows::kMaxRows; ++u) {
        const Xyz& d = rows.direction[u];
        const double dir[3] = {d.x, d.y, d.z};
        for (int i = 0; i < 3; ++i) {
            orbit[3 * u + i] = rows.frameProj[u][i];
            pos[3 * u + i] = dir[i];
        }
    }
    VrsBaseBatch b;
    b.obs = sats;
    // Warnings are cut to the satellites that have rows, so a flag for an unobserved satellite
    // does not reach the filter.
    b.warned = VrsSatSetBoth(warned, sats);
    b.values = rows.value;
    b.tropoMap = rows.tropoPartial;
    b.orbitPartials = orbit;
    b.posPartials = pos;
    b.ionoCoeffs = rows.mapping;
    // Only a carrier batch brings code values along; for a code batch the pointer is null.
    b.predicted = carrier ? rows.code : nullptr;
    b.variances = rows.variance;
    return b;
}

// Ends the tracking of flagged satellites by taking them out of each slot's active set; their
// entries stay as they are. A carrier slot loses the union of slips, extra flags and lost locks,
// while a code slot loses only its own code set. L1 flags leave the L2 slots alone, and the
// reverse.
void VrsCore::DropFromSmoothers(int iBase, const VrsStepSets& sets)
{
    if (!VrsValidBase(iBase)) return;
    auto& slots = smoothers[iBase].slots;
    VrsSatSet carr1 = VrsSatSetUnion(sets.slip1, sets.extra1);
    carr1 |= sets.lock1;
    VrsSatSet carr2 = VrsSatSetUnion(sets.slip2, sets.extra2);
    carr2 |= sets.lock2;
    slots[kSmootherCodeL1].active = VrsSatSetMinus(slots[kSmootherCodeL1].active, sets.code1);
    slots[kSmootherCodeL2].active = VrsSatSetMinus(slots[kSmootherCodeL2].active, sets.code2);
    slots[kSmootherCarrL1].active = VrsSatSetMinus(slots[kSmootherCarrL1].active, carr1);
    slots[kSmootherCarrL2].active = VrsSatSetMinus(slots[kSmootherCarrL2].active, carr2);
}

// Observed less modelled values of the stored epoch (code metres, carrier
// cycles) into the four slots; the guard's findings join the step's sets.
void VrsCore::UpdateSmoothers(int iBase, VrsStepSets& sets)
{
    // Works in three steps: gather the inputs of all four slots, hand them to the smoothers in one
    // call, then merge the reports into sets. Merging is by union, so flags raised earlier in the
    // step survive.
    if (!VrsValidBase(iBase)) return;
    LogQuiet(VrsFormat("\nUpdate smoother %2d: ", iBase));
    const VrsBase& b = bases[iBase];
    const VrsOptions& o = vrsOptions;
    const bool glonass = o.useGlonass == 'Y';
    std::array<VrsSatSet, kSmootherSlots> measured;
    std::array<std::array<double, kVrsSatCount>, kSmootherSlots> values{};
    b.AddCodeSmootherInput(measured[kSmootherCodeL1], values[kSmootherCodeL1].data(), o.elevationCutOffAngle,
                           glonass, L1Group(o), o);
    b.AddCodeSmootherInput(measured[kSmootherCodeL2], values[kSmootherCodeL2].data(), o.elevationCutOffAngle,
                           glonass, kGroupL2P, o);
    b.AddCarrierSmootherInput(measured[kSmootherCarrL1], values[kSmootherCarrL1].data(), o.elevationCutOffAngle,
                              glonass, L1Group(o));
    b.AddCarrierSmootherInput(measured[kSmootherCarrL2], values[kSmootherCarrL2].data(), o.elevationCutOffAngle,
                              glonass, kGroupL2P);
    // These pointers refer to the local values arrays, which therefore have to stay in place until
    // UpdateSlots returns.
    std::array<const double*, kSmootherSlots> z;
    for (int s = 0; s < kSmootherSlots; ++s) z[s] = values[s].data();
    std::array<SmootherSlotReport, kSmootherSlots> reports;
    smoothers[iBase].UpdateSlots(b.epoch.time, measured, z, &gloChannels, &reports);
    // For code, an outlier and a reset have the same consequence, so both join one set.
    for (const int s : {kSmootherCodeL1, kSmootherCodeL2}) {
        VrsSatSet& code = s == kSmootherCodeL1 ? sets.code1 : sets.code2;
        code |= reports[s].outliers;
        code |= reports[s].resets;
    }
    // For carriers the two findings stay apart, because DropFlaggedAmbiguities treats them
    // differently: a lost lock always removes the ambiguity, a slip only when
    // processCycleSlipWarning is 1.
    sets.slip1 |= reports[kSmootherCarrL1].outliers;
    sets.lock1 |= reports[kSmootherCarrL1].resets;
    sets.slip2 |= reports[kSmootherCarrL2].outliers;
    sets.lock2 |= reports[kSmootherCarrL2].resets;
}

// Predictions of a slot at the network epoch for the members of sats, by
// their position in sats; carrier slots in cycles.
int VrsCore::SlotPredictions(int iBase, int slot, const VrsSatSet& sats, double* values, double* variances) const
{
    // Results are packed in ascending satellite order: members 3, 7 and 12 land in elements 0, 1
    // and 2. Callers must walk the same set in the same order to match them up. The return value
    // is the number written, at most kMaxRows.
    const SlotSmoother& sm = smoothers[iBase].slots[slot];
    const bool carrier = slot == kSmootherCarrL1 || slot == kSmootherCarrL2;
    const int signal = slot == kSmootherCodeL1 || slot == kSmootherCarrL1 ? 0 : 1;
    const char* form = carrier ? (signal == 0 ? "\nPredictedCarr1(%2d) " : "\nPredictedCarr2(%2d) ")
                               : (signal == 0 ? "\nPredictedCode1(%2d) " : "\nPredictedCode2(%2d) ");
    int u = 0;
    for (int sv = 0; sv < kVrsSatCount && u < VrsObsRows::kMaxRows; ++sv) {
        if (!sats.Contains(sv)) continue;
        VrsFormat(form, sv);
        double var = 0.0;
        // The prediction spans the gap from the slot's own time to the network epoch, not to the
        // base's stored epoch.
        const double metres = sm.Predict(sv, currentTime - sm.time, &var);
        double factor = 1.0;
        if (carrier) VrsCyclesPerMetre(sv, signal, &gloChannels, &factor);
        values[u] = metres * factor;
        // The variance scales with the square of the factor. With 5 cycles per metre, 2 m and a
        // variance of 0.01 become 10 cycles and 0.25.
        variances[u] = var * factor * factor;
        ++u;
    }
    return u;
}

// Returns the number of satellites the filter kept, or 0 for an invalid base or when no rows could
// be built. A stale base gets its rows from smoother predictions, a current one from its stored
// observations.
int VrsCore::ProcessBaseCode(int iBase, const VrsSatSet& codeFlags, int signal)
{
    if (!VrsValidBase(iBase)) return 0;
    VrsBase& b = bases[iBase];
    const int group = VrsSignalGroup(vrsOptions, signal);
    const VrsSatSet have = StateSats(iBase);
    VrsBatchRows r;
    // Building the rows can set the base's offset for the first time. The flag is read beforehand
    // so that the smoothers are shifted only on that change, and not again at later epochs.
    const bool hadOffset = b.carrierCodeOffsetSet;
    const int n = IsStale(iBase) ? StaleCodeRows(iBase, signal, have, r.sats, r.rows)
                                 : b.BuildCodeObservations(have, vrsOptions, r.sats, r.rows, group, false);
    if (!hadOffset && b.carrierCodeOffsetSet) ReferSmoothersToOffset(iBase);
    WriteEquationDebug(signal == 0 ? kVrsL1CodeFile : kVrsL2CodeFile, iBase, r.sats, r.rows.value);
    int kept = 0;
    if (n > 0)
        kept = filt.ProcessCode(r.Batch(codeFlags, false), Geometry(), fltOptions.useCorrelatedPos == 'Y',
                                baseFlag[iBase] != 0, iBase, vrsOptions.modelIonoInCode == 'Y', signal);
    DumpState(filt.space);
    return kept;
}

// Derives the base's offset when the code step has not set one. It averages, over satellites fresh
// in both the code and carrier slots, the carrier residual in metres plus predicted code less
// predicted carrier.
void VrsCore::PredictBaseCarrier(int iBase, int signal)
{
    if (!VrsValidBase(iBase)) return;
    VrsBase& b = bases[iBase];
    if (b.carrierCodeOffsetSet) return;
    const int group = VrsSignalGroup(vrsOptions, signal);
    const SlotSmoother& code = smoothers[iBase].slots[CodeSlot(signal)];
    const SlotSmoother& carr = smoothers[iBase].slots[CarrierSlot(signal)];
    VrsSatSet sats;
    b.SelectCarrierSatellites(VrsSatSet(), vrsOptions, sats, group);
    sats &= code.FreshSats(b.epoch.time);
    sats &= carr.FreshSats(b.epoch.time);
    double sum = 0.0;
    int count = 0;
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        double perMetre = 0.0, var = 0.0;
        // A satellite with no cycles-per-metre factor cannot be brought to metres, so it counts in
        // neither the sum nor the mean.
        if (!sats.Contains(sv) || !VrsCyclesPerMetre(sv, signal, &gloChannels, &perMetre)) continue;
        VrsFormat(signal == 0 ? "\nPredictedCode1(%2d) " : "\nPredictedCode2(%2d) ", sv);
        const double predCode = code.Predict(sv, b.epoch.time - code.time, &var);
        VrsFormat(signal == 0 ? "\nPredictedCarr1(%2d) " : "\nPredictedCarr2(%2d) ", sv);
        const double predCarr = carr.Predict(sv, b.epoch.time - carr.time, &var);
        // A residual of 50 cycles at 5 cycles per metre is 10 m; with predicted code 3 m and
        // predicted carrier 1 m it contributes 12 m. A second satellite at 14 m would make the
        // offset 13 m.
        sum += b.CarrierResidual(sv, group) / perMetre + predCode - predCarr;
        ++count;
    }
    // With no usable satellite the offset stays unset, and ProcessBaseCarrier then returns before
    // building rows.
    if (count == 0) return;
    b.carrierCodeOffset = sum / count;
    b.carrierCodeOffsetSet = true;
    ReferSmoothersToOffset(iBase);
}

// The smoothers took the base's first epoch before its code offset existed;
// every later input is referred to it.  Their values follow at once, so the
// offset is no common step to them (which, without clock coping, would make
// every satellite an outlier).
void VrsCore::ReferSmoothersToOffset(int iBase)
{
    // Must run once for each newly set offset, since a second call would subtract it again. With
    // an offset of 13 m, a value of 15 m becomes 2 m; satellites outside the active set are not
    // touched.
    const double offset = bases[iBase].carrierCodeOffset;
    for (SlotSmoother& slot : smoothers[iBase].slots)
        for (int sv = 0; sv < kVrsSatCount; ++sv)
            if (slot.active.Contains(sv)) slot.entries[sv].x.x0 -= offset;
}

// Flagged ambiguities of the base leave the state before the update.
void VrsCore::DropFlaggedAmbiguities(int iBase, VrsSatSet& slips, VrsSatSet& locks, const VrsSatSet& polarity,
                                     int signal)
{
    // Lost lock and unknown polarity always remove the ambiguity; a slip alone does so only under
    // this option. An ignored slip stays in slips and reaches the filter as a warning.
    const bool slipsCount = vrsOptions.processCycleSlipWarning == 1;
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        const bool lost = locks.Contains(sv), unknown = polarity.Contains(sv), slip = slips.Contains(sv);
        if (!lost && !unknown && !(slip && slipsCount)) continue;
        VrsLogMessage(VrsFormat("\n[Flags: lossOfLock: %d unknowsPolarity: %d cycleSlip: %d (%s on %d rec: %d )]",
                                lost ? 1 : 0, unknown ? 1 : 0, slip ? 1 : 0, signal == 0 ? "L1" : "L2", sv, iBase),
                      true);
        filt.ambContinuity[signal][iBase].time[sv] = 0;
        if (signal == 0)
            filt.space.RemoveN1(sv, iBase);
        else
            filt.space.RemoveN2(sv, iBase);
        if (firstRun != nullptr) firstRun->WriteEvent(sv, iBase, signal + 1);
        // The handled flags are cleared in the caller's sets, so ProcessBaseCarrier does not also
        // warn about them. The polarity set is constant and keeps its members.
        locks.Remove(sv);
        slips.Remove(sv);
    }
    // Runs even when nothing was removed, and has to come before the caller reads the float and
    // fixed sets.
    filt.space.RestoreBlock(filt.params.qAfc);
    filt.UpdateAmbiguitySets();
}

int VrsCore::ProcessBaseCarrier(int iBase, VrsSatSet& slips, const VrsSatSet& extra, VrsSatSet& locks,
                                const VrsSatSet& polarity, int signal)
{
    if (!VrsValidBase(iBase)) return 0;
    VrsBase& b = bases[iBase];
    (signal == 0 ? fixMaskL1 : fixMaskL2)[iBase] = extra;
    // The flagged ambiguities go first, so that the ambiguity union read below already reflects
    // the removal.
    DropFlaggedAmbiguities(iBase, slips, locks, polarity, signal);
    const VrsSatSet have = StateSats(iBase);
    const VrsSatSet amb = VrsSatSetUnion(filt.space.FloatSets(signal)[iBase], filt.space.FixedSets(signal)[iBase]);
    if (!b.carrierCodeOffsetSet) PredictBaseCarrier(iBase, signal);
    // Carrier rows need the offset; without it the base contributes no carrier update at this
    // epoch, although the flagged ambiguities are already gone.
    if (!b.carrierCodeOffsetSet) return 0;
    const int group = VrsSignalGroup(vrsOptions, signal);
    VrsBatchRows r;
    const int n = IsStale(iBase) ? StaleCarrierRows(iBase, signal, have, amb, r.sats, r.rows)
                                 : b.BuildCarrierObservations(have, amb, vrsOptions, r.sats, r.rows, group, false);
    WriteEquationDebug(signal == 0 ? kVrsL1CarrFile : kVrsL2CarrFile, iBase, r.sats, r.rows.value);
    VrsSatSet flagged = VrsSatSetUnion(slips, extra);
    flagged |= locks;
    flagged |= polarity;
    int kept = 0;
    if (n > 0)
        kept = CarrierFilterUpdate(filt, r.Batch(flagged, true), Geometry(), fltOptions.useCorrelatedPos == 'Y',
                                   baseFlag[iBase] != 0, iBase, signal);
    DumpState(filt.space);
    return kept;
}

// Code rows of a stale base from the code smoother.
int VrsCore::StaleCodeRows(int iBase, int signal, const VrsSatSet& have, VrsSatSet& sats, VrsObsRows& rows)
{
    VrsBase& b = bases[iBase];
    const int group = VrsSignalGroup(vrsOptions, signal);
    b.SelectCodeSatellites(have, vrsOptions, sats, group);
    // Freshness is judged at the network epoch, because that is the time the predictions are made
    // for.
    sats &= smoothers[iBase].slots[CodeSlot(signal)].FreshSats(currentTime);
    const int m = SlotPredictions(iBase, CodeSlot(signal), sats, rows.value, rows.variance);
    // The predictions are free of the base's offset, which the build takes off.
    if (b.carrierCodeOffsetSet)
        for (int u = 0; u < m; ++u) rows.value[u] += b.carrierCodeOffset;
    // A prediction of 2 m with an offset of 13 m enters as 15 m and comes out of the build as 2 m
    // again. The final true marks sats and rows as already filled.
    return b.BuildCodeObservations(have, vrsOptions, sats, rows, group, true);
}

// Carrier rows of a stale base from the carrier smoother (cycles, carrying
// the epoch's offset that the build takes off); the code rows that would start
// a new ambiguity come from the code smoother where it still runs.
int VrsCore::StaleCarrierRows(int iBase, int signal, const VrsSatSet& have, const VrsSatSet& amb, VrsSatSet& sats,
                              VrsObsRows& rows)
{
    VrsBase& b = bases[iBase];
    b.SelectCarrierSatellites(have, vrsOptions, sats, VrsSignalGroup(vrsOptions, signal));
    sats &= smoothers[iBase].slots[CarrierSlot(signal)].FreshSats(currentTime);
    // Only satellites with a float or fixed ambiguity in the state get a row from predictions.
    sats &= amb;
    const int m = SlotPredictions(iBase, CarrierSlot(signal), sats, rows.value, rows.variance);
    double codeVar[VrsObsRows::kMaxRows];
    // Code is predicted for the same set as the carrier, so that element u means the same
    // satellite in both arrays. The code variances are not used further.
    SlotPredictions(iBase, CodeSlot(signal), sats, rows.code, codeVar);
    const SlotSmoother& code = smoothers[iBase].slots[CodeSlot(signal)];
    int u = 0;
    for (int sv = 0; sv < kVrsSatCount && u < m; ++sv) {
        if (!sats.Contains(sv)) continue;
        double perMetre = 1.0;
        VrsCyclesPerMetre(sv, signal, &gloChannels, &perMetre);
        // Kept before the offset is added, so that the fallback below does not count the offset
        // twice.
        const double carrierCycles = rows.value[u];
        rows.value[u] = carrierCycles + b.carrierCodeOffset * perMetre;
        // Without a code prediction the carrier's own stands in.
        const double codeMetres = code.active.Contains(sv) ? rows.code[u] : carrierCycles / perMetre;
        // With 10 cycles, 5 cycles per metre and an offset of 13 m, the carrier row becomes 75
        // cycles. Without a code prediction the code row becomes 10 / 5 + 13 = 15 m, which agrees
        // with it.
        rows.code[u] = codeMetres + b.carrierCodeOffset;
        ++u;
    }
    return b.BuildCarrierObservations(have, amb, vrsOptions, sats, rows, VrsSignalGroup(vrsOptions, signal), true);
}
