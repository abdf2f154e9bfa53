#include "support/vrs_network_truth.h"

namespace testsupport {

DdCheck CheckFixedAgainstTruth(const sim::ReceiverSimulator& sim, const VrsStateSpace& space, int stations, int epoch)
{
    DdCheck out;
    for (int signal = 0; signal < 2; ++signal) {
        const VrsSatSet* fixed = space.FixedSets(signal);
        const auto ints = space.FixedInts(signal);
        for (int r = 0; r < stations && r < kVrsMaxBases; ++r)
            for (int b = r + 1; b < stations && b < kVrsMaxBases; ++b)
                for (int s = 0; s < kVrsSatCount; ++s)
                    for (int t = s < kVrsFirstGloIndex ? 0 : kVrsFirstGloIndex; t < s; ++t) {
                        if (!fixed[b].Contains(s) || !fixed[b].Contains(t) || !fixed[r].Contains(s) ||
                            !fixed[r].Contains(t))
                            continue;
                        const auto dd = sim::DdAmbiguity(sim, b, r, s + 1, t + 1, signal + 1, epoch);
                        if (!dd) continue;
                        const long rebuilt = static_cast<long>(ints[b][s]) - ints[b][t] - ints[r][s] + ints[r][t];
                        ++out.checked;
                        out.wrong += rebuilt != *dd;
                    }
    }
    return out;
}

double IonoModelL1(const VrsCore& core, int base, int s)
{
    return core.vrsOptions.klobucharIonoEstimation == 'Y' ? core.bases[base].ionoKlob[s] : 0.0;
}

double TropoModel(const VrsCore& core, int base, int s)
{
    const VrsBase& b = core.bases[base];
    return b.tropoDry[s] + (core.vrsOptions.wetTropoCompensation == 'Y' ? b.tropoWet[s] : 0.0);
}

double IonoL1(const VrsCore& core, const VrsState& state, int base, int s)
{
    return IonoModelL1(core, base, s) + state.baseBlocks[base].ionoEstimate[s];
}

double SlantTropo(const VrsCore& core, const VrsState& state, int base, int s)
{
    return TropoModel(core, base, s) + state.baseBlocks[base].tropoScale * core.bases[base].tropoMap[s];
}

} // namespace testsupport
