#include "support/vrs_network_truth.h"

namespace testsupport {

DdCheck CheckDdAgainstTruth(const sim::ReceiverSimulator& sim, const VrsSatSet sets[kVrsMaxBases],
                            const std::function<double(int, int)>& value, int stations, int band, int epoch)
{
    DdCheck out;
    const auto in = [&](int base, int s, int t) { return sets[base].Contains(s) && sets[base].Contains(t); };
    for (int r = 0; r < stations && r < kVrsMaxBases; ++r)
        for (int b = r + 1; b < stations && b < kVrsMaxBases; ++b)
            for (int s = 0; s < kVrsSatCount; ++s)
                for (int t = s < kVrsFirstGloIndex ? 0 : kVrsFirstGloIndex; t < s; ++t) {
                    if (!in(b, s, t) || !in(r, s, t)) continue;
                    const auto dd = sim::DdAmbiguity(sim, b, r, s + 1, t + 1, band, epoch);
                    if (!dd) continue;
                    const double rebuilt = value(b, s) - value(b, t) - value(r, s) + value(r, t);
                    ++out.checked;
                    out.wrong += rebuilt != static_cast<double>(*dd);
                }
    return out;
}

DdCheck CheckFixedAgainstTruth(const sim::ReceiverSimulator& sim, const VrsStateSpace& space, int stations, int epoch)
{
    DdCheck out;
    for (int signal = 0; signal < 2; ++signal) {
        const auto ints = space.FixedInts(signal);
        const DdCheck c = CheckDdAgainstTruth(
            sim, space.FixedSets(signal), [&](int b, int s) { return static_cast<double>(ints[b][s]); }, stations,
            signal + 1, epoch);
        out.checked += c.checked;
        out.wrong += c.wrong;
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
