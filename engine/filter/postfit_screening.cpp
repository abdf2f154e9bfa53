/*
 * Finds a satellite's residual by its rank in a set, compares it with the previous epoch and
 * counts flagged satellites, with 0.0 standing for no value throughout.
 */
#include "filter/postfit_screening.h"

double SectionResidual(const PostfitSection& section, int s)
{
    const int k = section.sats.IndexOf(static_cast<std::uint16_t>(s));
    return k >= 0 && k < kMaxListedSatellites ? section.value[k] : 0.0;
}

double ChangeSincePrevious(PreviousResiduals& previous, int s, double r, double** stored)
{
    *stored = nullptr;
    const auto u = static_cast<std::uint16_t>(s);
    // A zero residual on either side counts as missing, so no change is reported and *stored stays
    // null.
    if (r == 0.0 || !previous.sats.Test(u) || previous.excluded.Test(u)) return 0.0;
    const int k = previous.sats.IndexOf(u);
    // Ranks beyond the 24 stored residuals have no previous value.
    if (k < 0 || k >= 24) return 0.0;
    if (previous.residuals[k] == 0.0) return 0.0;
    *stored = &previous.residuals[k];
    return r - previous.residuals[k];
}

void IncrementSatCounter(std::uint8_t counters[96], int slot, bool flag)
{
    if (!flag || slot < 0 || slot >= 96) return;
    counters[slot] = static_cast<std::uint8_t>(counters[slot] + 1);
}
