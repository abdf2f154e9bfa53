#pragma once

// Undifferenced design rows of one base and one observable: one row per
// observed satellite (ascending index), one column per state of the state
// space.  Carrier rows are in cycles of the signal, code rows in metres.

#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_state_space.h"
#include "vrs/vrs_tmatrix.h"

inline constexpr const char* kVrsDesignUnit = "VrsDesign";
inline constexpr int kVrsMaxRows = 24;

// Cycles per metre of a carrier (signal 0 L1, otherwise L2).  False for a
// GLONASS satellite without a table or with a channel outside -7..13: such a
// satellite has no wavelength, and no factor may be made up for it.
bool VrsCyclesPerMetre(int svId, int signal, const VrsGloChannels* channels, double* factor);
// Ionosphere delay of the signal relative to L1: 1 on L1, (f1/f2)^2 on L2.
double VrsIonoSignalFactor(int svId, int signal);
// Slant factor of a vertical delay in a thin ionosphere shell 350 km over a
// sphere of 6378137 m, at the satellite's elevation (rad).
double VrsShellSlantFactor(double elevationRad);

// The per-row model inputs of a batch, one value per row (three for the
// partials), in ascending satellite order.
struct VrsRowModel {
    const double* tropoMap;
    const double* orbitPartials;
    const double* posPartials;
    const double* ionoCoeffs;
};

class VrsDesign {
public:
    VrsDesign() = default;
    VrsDesign(const VrsDesign&) = delete;
    VrsDesign& operator=(const VrsDesign&) = delete;

    // obs become the rows: H gets the shape rows x states, all zero, and
    // residuals one entry per row taken from values.
    void Prepare(const VrsSatSet& obs, int states, const double* values);

    // Every satellite of obs must have a wavelength (the drivers hand in none
    // without); a GLONASS satellite without one stops the process.  A column
    // index below 0 names a state that does not exist and gets no entry.
    void BuildCarrierRows(const VrsSatSet& obs, const VrsSatSet& floatSet, int floatStart, const VrsSatSet& ionoSet,
                          int ionoStart, bool orbitFour, const VrsSatSet& orbitSats, int orbitStart, bool hasPosRes,
                          int posResIndex, bool tropoOn, int tropoIndex, int clockIndex, const double* tropoMap,
                          const double* orbitPartials, const double* posPartials, const double* ionoCoeffs,
                          const VrsSatSet& fixedSet, int recIndexGps, int recIndexGlo, const int totalFixed[64],
                          int satStart, int signal);
    void BuildCodeRows(const VrsSatSet& obs, const VrsSatSet& ionoSet, int ionoStart, bool orbitFour,
                       const VrsSatSet& orbitSats, int orbitStart, bool hasPosRes, int posResIndex, bool tropoOn,
                       int tropoIndex, int clockIndex, bool codeBiasOn, int codeBiasIndex, const double* tropoMap,
                       const double* orbitPartials, const double* posPartials, const double* ionoCoeffs,
                       bool withIono, int signal);

    // The rows of rowSats at a base, with every column index taken from the
    // state space (after Prepare).
    void BuildCarrierRowsAt(const VrsStateSpace& space, int base, int signal, const VrsRowModel& model);
    void BuildCodeRowsAt(const VrsStateSpace& space, int base, int signal, bool withIono, const VrsRowModel& model);

    // out[i] = a[i] - b[i] over the dimension the caller gave out.
    template <unsigned n, class S>
    static void Difference(Tvector<n, S>& out, const double* a, const double* b)
    {
        for (unsigned i = 0; i < out.dim(); ++i) out[i] = a[i] - b[i];
    }

    VrsSatSet rowSats;
    Tmatrix<kVrsMaxRows, kVrsMaxStates> H{0, 0};
    Tvector<kVrsMaxRows> residuals;
    // The engine core's channel table; GLONASS carriers need it.
    const VrsGloChannels* gloChannels = nullptr;

private:
    // The columns carrier and code rows share, scaled by factor[row]
    // (cycles per metre for carriers, 1 for codes).
    void SharedColumns(const VrsSatSet& obs, bool orbitFour, const VrsSatSet& orbitSats, int orbitStart,
                       bool hasPosRes, int posResIndex, bool tropoOn, int tropoIndex, int clockIndex,
                       const double* tropoMap, const double* orbitPartials, const double* posPartials,
                       const double* factor);
    void Set(int row, int column, double value);
};
