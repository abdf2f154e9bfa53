// Postfit residuals of every processed base against the state after the
// epoch's updates: the carrier tracks always, the ".pfr" lines only while the
// debug files are on.

#include "vrs/vrs_core.h"
#include "vrs/vrs_postfit.h"

// Opens the epoch's record with week and seconds, then visits the bases in record order, passing
// over empty records and those not processed. It has to follow the epoch's last filter update.
void VrsCore::WritePostfitResiduals()
{
    VrsWritePostfitEpoch(currentTime.GetWeek(), currentTime.GetSecOfWeek());
    for (int r = 0; r < kVrsMaxBases; ++r)
        if (bases[r].id != -1 && bases[r].processed) PostfitResidualsForBase(r);
}

int VrsCore::PostfitResidualsForBase(int base)
{
    // L1 code runs for any letter but 'N', the other three only for 'Y'. The result is the count
    // of the last enabled signal, not a sum.
    if (!VrsValidBase(base)) return 0;
    const VrsOptions& o = vrsOptions;
    int n = 0;
    if (o.useL1Code != 'N') n = PostfitCodeForBase(base, 0);
    if (o.useL1Carr == 'Y') n = PostfitCarrierForBase(base, 0);
    if (o.useL2Code == 'Y') n = PostfitCodeForBase(base, 1);
    if (o.useL2Carr == 'Y') n = PostfitCarrierForBase(base, 1);
    return n;
}

int VrsCore::PostfitCodeForBase(int base, int signal)
{
    VrsBatchRows r;
    // Rows are rebuilt from the stored epoch, without the smoother predictions that
    // ProcessBaseCode uses for a stale base.
    const int n = bases[base].BuildCodeObservations(StateSats(base), vrsOptions, r.sats, r.rows,
                                                    VrsSignalGroup(vrsOptions, signal), false);
    if (n == 0) return 0;
    // Warnings play no part after the update, hence the empty set.
    const VrsBaseBatch b = r.Batch(VrsSatSet(), false);
    return filt.PostfitCode(b.obs, b.values, b.tropoMap, b.orbitPartials, b.posPartials, b.ionoCoeffs, base,
                            vrsOptions.modelIonoInCode == 'Y', signal);
}

int VrsCore::PostfitCarrierForBase(int base, int signal)
{
    const VrsStateSpace& space = filt.space;
    // The ambiguity sets are read anew, so they are those left by the update.
    const VrsSatSet amb = VrsSatSetUnion(space.FloatSets(signal)[base], space.FixedSets(signal)[base]);
    VrsBatchRows r;
    const int n = bases[base].BuildCarrierObservations(StateSats(base), amb, vrsOptions, r.sats, r.rows,
                                                       VrsSignalGroup(vrsOptions, signal), false);
    if (n == 0) return 0;
    const VrsBaseBatch b = r.Batch(VrsSatSet(), true);
    return signal == 0
               ? filt.PostfitL1Carrier(b.obs, b.values, b.tropoMap, b.orbitPartials, b.posPartials, b.ionoCoeffs, base)
               : filt.PostfitL2Carrier(b.obs, b.values, b.tropoMap, b.orbitPartials, b.posPartials, b.ionoCoeffs,
                                       base);
}
