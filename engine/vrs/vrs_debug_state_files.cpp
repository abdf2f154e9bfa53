// The debugging host's dumps of a published network state: estimates,
// ambiguities and the filter's bias states.

#include <algorithm>
#include <cmath>

#include "vrs/vrs_debug.h"

namespace {

// The position in this table is the file number, which Write also uses to index files. The order
// therefore has to match the kVrsEst constants that WriteOne, SetOf and ValueOf switch on.
constexpr const char* kEstimateNames[kVrsEstimateFileCount] = {
    "vrs.est",     "vrsDer.est",      "klob.est",          "waas.est",
    "ionex.est",   "tropo_model.est", "tropo_mapping.est", "tropo.est",
    "waasOrb.est", "orb.est",         "flambL1.est",       "flambL2.est",
    "fixedDDL1.est", "fixedDDL2.est", "flambL1_alg2.est", "flambL2_alg2.est"};

// The count is compared as unsigned and capped, so a caller's count above kVrsMaxBases cannot
// drive the base loops past the block arrays.
int BaseLimit(unsigned count) { return static_cast<int>(std::min<unsigned>(count, kVrsMaxBases)); }

// A baseId of -1 marks an empty slot. The writers skip such slots but keep the slot number of the
// others, so the printed base numbers may have gaps.
bool InUse(const VrsState& state, int b) { return state.baseBlocks[b].baseId != -1; }

void EstimateHeader(std::FILE* f, const GpsTime& t)
{
    std::fprintf(f, "\n##NewEstimate: %d %.1lf\n", t.GetWeek(), t.GetSecOfWeek());
}

// Differs from EstimateHeader in the time format: %g keeps six significant digits, so second
// 345601.2 appears as 345601 here and as 345601.2 there.
void BlockHeader(std::FILE* f, const GpsTime& t)
{
    std::fprintf(f, "\n##NewEstimate: %d %g\n", t.GetWeek(), t.GetSecOfWeek());
}

// The satellites each per-base file lists.
const VrsSatSet& SetOf(int which, const VrsStateBaseBlock& b)
{
    // The Klobuchar and the three troposphere files have no set of their own and fall to the
    // default, the observed satellites.
    switch (which) {
    case kVrsEstIono:
    case kVrsEstIono2: return b.ionoStateSet;
    case kVrsEstSbas: return b.sbasGridSet;
    case kVrsEstIonex: return b.ionexSet;
    case kVrsEstSbasOrbit: return b.sbasLongTermSet;
    default: return b.observedSet;
    }
}

// Gives the number printed for a satellite that SetOf has already admitted. The total troposphere
// is formed here rather than stored: a scale of 2.4 and a mapping of 1.5 print 3.6. The default is
// the SBAS orbit file, the last one WriteOne sends this way, and its sign is turned.
double ValueOf(int which, const VrsStateBaseBlock& b, int s)
{
    switch (which) {
    case kVrsEstIono: return b.ionoEstimate[s];
    case kVrsEstIono2: return b.ionoEstimate2[s];
    case kVrsEstKlobuchar: return b.ionoBroadcast[s];
    case kVrsEstSbas: return b.ionoSbas[s];
    case kVrsEstIonex: return b.ionoMap[s];
    case kVrsEstTropoModel: return b.tropoModel[s];
    case kVrsEstTropoMapping: return b.tropoMapping[s];
    case kVrsEstTropo: return b.tropoScale * b.tropoMapping[s];
    default: return -b.sbasLongTerm[s];
    }
}

void WriteBaseValues(std::FILE* f, int which, const VrsState& state, int limit)
{
    EstimateHeader(f, state.time);
    // The troposphere files carry the label Iono too, so a reader has to tell them apart by file
    // name.
    const char* label = which == kVrsEstSbasOrbit ? "Orbt" : "Iono";
    for (int b = 0; b < limit; ++b) {
        if (!InUse(state, b)) continue;
        const VrsStateBaseBlock& block = state.baseBlocks[b];
        // The FIXED mark comes from the correction block's L2 mask, not from the ambiguity sets,
        // so a satellite of a base has the same mark in each of these files.
        const VrsSatSet& fixed = state.correctionBlocks[b].l2Mask;
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!SetOf(which, block).Contains(s)) continue;
            std::fprintf(f, "Base: %2d Sat: %2d %s: %.12le %s\n", b, s, label, ValueOf(which, block, s),
                         fixed.Contains(s) ? "FIXED" : "--");
        }
    }
}

// Writes one of two layouts. With a single orbit state per satellite the epoch is one headerless
// row, the second of week followed by kVrsSatCount columns. With four states it is a header and
// three lines per satellite, one for each axis.
void WriteOrbit(std::FILE* f, const VrsState& state)
{
    if (!state.orbitFourStates) {
        std::fprintf(f, "%.1lf ", state.time.GetSecOfWeek());
        for (int s = 0; s < kVrsSatCount; ++s) {
            // Absent satellites still take up a column, so that satellite s stays in the same
            // column from epoch to epoch.
            if (state.orbitSet.Contains(s))
                std::fprintf(f, "%.12le ", state.orbitState[s]);
            else
                std::fputs("0.0 ", f);
        }
        std::fputc('\n', f);
        return;
    }
    EstimateHeader(f, state.time);
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (!state.orbitSet.Contains(s)) continue;
        // The field labelled Base holds the axis number 0 to 2 here, since an orbit state belongs
        // to no base.
        for (int k = 0; k < 3; ++k) std::fprintf(f, "Base: %2d Sat: %2d Orbt: %.12le\n", k, s, state.orbitAxes[s][k]);
    }
}

// A view of one signal's ambiguity sets and values. It holds references and a pointer into the
// state, so it must not outlive the state it was made from.
struct Signal {
    const VrsSatSet& fixed;
    const VrsSatSet& datum;
    const VrsSatSet& free;
    const double* values;
};

Signal SignalOf(const VrsAmbiguityBlock& a, int signal)
{
    // Signal 0 is L1 and any other value is L2.
    if (signal == 0) return {a.ambFixedL1, a.ambDatumL1, a.ambFreeL1, a.ambL1};
    return {a.ambFixedL2, a.ambDatumL2, a.ambFreeL2, a.ambL2};
}

// A value is meaningful for printing only if its satellite is in at least one of the three sets;
// the writers use this test before reading values.
bool HasAmbiguity(const Signal& g, int s) { return g.fixed.Contains(s) || g.datum.Contains(s) || g.free.Contains(s); }

// Writes one row per base without the base number, so a reader has to rely on the ascending order
// of the bases in use. A satellite that is only in the fixed set shows 0.0, like one with no
// ambiguity.
void WriteFloatLine(std::FILE* f, const VrsState& state, int b, int signal)
{
    const Signal g = SignalOf(state.filterBlocks[b].ambiguities, signal);
    std::fprintf(f, "%.1lf ", state.time.GetSecOfWeek());
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (g.datum.Contains(s) || g.free.Contains(s))
            std::fprintf(f, "% 1.15le ", g.values[s]);
        else
            std::fputs("0.0 ", f);
    }
    std::fputc('\n', f);
}

void WriteFixedDD(std::FILE* f, const VrsState& state, int limit, int signal)
{
    EstimateHeader(f, state.time);
    for (int b = 0; b < limit; ++b) {
        if (!InUse(state, b)) continue;
        const Signal g = SignalOf(state.filterBlocks[b].ambiguities, signal);
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!HasAmbiguity(g, s)) continue;
            // The fixed set is tested first, so a satellite that is in both the fixed and the
            // datum set is marked FIXED.
            const char* mark = g.fixed.Contains(s) ? " FIXED\n" : g.datum.Contains(s) ? " frz.\n" : " --\n";
            std::fprintf(f, "Base: %2d Sat: %2d AmDD: % .12le%s", b, s, g.values[s], mark);
        }
    }
}

void WriteAlg2(std::FILE* f, const VrsState& state, int limit, int signal)
{
    EstimateHeader(f, state.time);
    for (int b = 0; b < limit; ++b) {
        if (!InUse(state, b)) continue;
        const VrsStateFilterBlock& fb = state.filterBlocks[b];
        // These offsets have their own satellite set per signal; the fixed, datum and free sets
        // play no part.
        const VrsSatSet& set = signal == 0 ? fb.alg2SetL1 : fb.alg2SetL2;
        const double* offsets = signal == 0 ? fb.alg2OffsetL1 : fb.alg2OffsetL2;
        for (int s = 0; s < kVrsSatCount; ++s)
            if (set.Contains(s)) std::fprintf(f, "Base: %2d Sat: %2d AmDD: % .12le\n", b, s, offsets[s]);
    }
}

// Relies on the order of the constants: everything up to kVrsEstSbasOrbit is a per-base value
// file, and each L2 constant must directly follow its L1 partner, because the difference from the
// L1 constant (0 or 1) is passed on as the signal.
void WriteOne(std::FILE* f, int which, const VrsState& state, int limit)
{
    if (which <= kVrsEstSbasOrbit) return WriteBaseValues(f, which, state, limit);
    switch (which) {
    case kVrsEstOrbit: return WriteOrbit(f, state);
    case kVrsEstFloatL1:
    case kVrsEstFloatL2:
        for (int b = 0; b < limit; ++b)
            if (InUse(state, b)) WriteFloatLine(f, state, b, which - kVrsEstFloatL1);
        return;
    case kVrsEstFixedDDL1:
    case kVrsEstFixedDDL2: return WriteFixedDD(f, state, limit, which - kVrsEstFixedDDL1);
    default: return WriteAlg2(f, state, limit, which - kVrsEstAlg2L1);
    }
}

// The receiver term of the GPS half less its integer part at its first
// appearance; 1e-100 marks the reference base, NaN no term.
double ReceiverTerm(const VrsStateSpace& space, int signal, int b, VrsBiasFiles& files)
{
    if (space.RefBase(signal, kVrsHalfGps) == b) return 1e-100;
    const int rec = space.RecTermIndex(signal, b, kVrsHalfGps);
    if (rec < 0) return NAN;
    const double value = space.x[static_cast<unsigned>(rec)];
    // The integer part is taken once and then kept, so later values stay continuous: a first value
    // of 1234.56 prints 0.56, and a later 1236.06 prints 2.06. Truncation is towards zero, so a
    // first value of -3.4 prints -0.4.
    if (!files.seen[signal].Contains(b)) {
        files.seen[signal].Insert(b);
        files.integerPart[signal][b] = std::trunc(value);
    }
    return value - files.integerPart[signal][b];
}

// Writes a row of fixed width: the time, one column for each base slot whether in use or not, then
// zero filler up to kVrsSatCount columns. A NaN from ReceiverTerm becomes 0.0, while the reference
// base keeps its tiny nonzero mark and so stays distinguishable.
void WriteRefRec(std::FILE* f, const VrsState& state, const VrsStateSpace& space, int signal, VrsBiasFiles& files)
{
    std::fprintf(f, "%g ", state.time.GetSecOfWeek());
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const double term = InUse(state, b) ? ReceiverTerm(space, signal, b, files) : NAN;
        if (std::isnan(term))
            std::fputs(" 0.0 ", f);
        else
            std::fprintf(f, " %1.15le ", term);
    }
    for (int k = 0; k < kVrsSatCount - kVrsMaxBases; ++k) std::fputs(" 0.0 ", f);
    std::fputs(" \n", f);
}

void WriteCodeBias(std::FILE* f, const VrsState& state, const VrsStateSpace& space)
{
    BlockHeader(f, state.time);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const int index = space.CodeBiasIndex(b);
        if (index < 0) continue;
        // The bias belongs to the base as a whole, so the satellite field is a constant 0.
        std::fprintf(f, "Base: %2d Sat: %2d Bias: % 1.15le  \n", b, 0, space.x[static_cast<unsigned>(index)]);
    }
}

}  // namespace

void VrsEstimateFiles::Write(const VrsState& state, unsigned count)
{
    const int limit = BaseLimit(count);
    for (int which = 0; which < kVrsEstimateFileCount; ++which) {
        // Each file is opened on its own, so one that cannot be opened does not hold back the
        // others.
        std::FILE* f = VrsOpenDebugFile(files[which], kEstimateNames[which]);
        if (f != nullptr) WriteOne(f, which, state, limit);
    }
}

// Lists the ambiguities with the satellite term of the signal added back, under the time coreTime
// rather than the state's own. A value of 5.25 with a satellite term of 2.5 prints 7.75. Datum and
// free satellites share the same unfixed mark.
void VrsAmbFile::Write(const VrsState& state, const GpsTime& coreTime, unsigned count)
{
    char name[16];
    std::snprintf(name, sizeof name, "ambL%d.est", number);
    std::FILE* f = VrsOpenDebugFile(file, name);
    if (f == nullptr) return;
    BlockHeader(f, coreTime);
    const int signal = number == 1 ? 0 : 1;
    const double* satTerm = signal == 0 ? state.satTermL1 : state.satTermL2;
    const int limit = BaseLimit(count);
    for (int b = 0; b < limit; ++b) {
        if (!InUse(state, b)) continue;
        const Signal g = SignalOf(state.filterBlocks[b].ambiguities, signal);
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!HasAmbiguity(g, s)) continue;
            std::fprintf(f, "Base: %2d Sat: %2d Amb : % 1.15le  %s", b, s, g.values[s] + satTerm[s],
                         g.fixed.Contains(s) ? "FIXED\n" : "--   \n");
        }
    }
}

// The bias values are read from the filter's state space, while the time and the bases in use come
// from the published state, so the two should belong to the same epoch.
void VrsBiasFiles::Write(const VrsState& state, const VrsFilt& filt)
{
    const VrsStateSpace& space = filt.Space();
    if (std::FILE* f = VrsOpenDebugFile(codeBias, "codebias.est")) WriteCodeBias(f, state, space);
    if (std::FILE* f = VrsOpenDebugFile(refRec[0], "refrecL1")) WriteRefRec(f, state, space, 0, *this);
    if (std::FILE* f = VrsOpenDebugFile(refRec[1], "refrecL2")) WriteRefRec(f, state, space, 1, *this);
}
