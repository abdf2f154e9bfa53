// The core's answers between network epochs: the correction switches, the
// correction differences of a base against the master (network message 1017),
// the geodetic offset from the master (1014), coordinates and code biases.
// They read the published state and the base records, never the filter's
// running estimates apart from the code-bias states.

#include <cmath>

#include "vrs/vrs_core.h"
#include "vrs/vrs_ids.h"
#include "foundation/constants.h"

namespace {

constexpr int kMaxDifferences = 16;
constexpr std::uint8_t kStatusFixed = kNetMsgAmbiguityFixed;
constexpr std::uint8_t kStatusNotFixed = kNetMsgAmbiguityNotFixed;

bool InAnyL1(const VrsAmbiguityBlock& a, int sv)
{
    return a.ambFixedL1.Contains(sv) || a.ambDatumL1.Contains(sv) || a.ambFreeL1.Contains(sv);
}

bool InAnyL2(const VrsAmbiguityBlock& a, int sv)
{
    return a.ambFixedL2.Contains(sv) || a.ambDatumL2.Contains(sv) || a.ambFreeL2.Contains(sv);
}

bool FixedOnBoth(const VrsAmbiguityBlock& a, int sv) { return a.ambFixedL1.Contains(sv) && a.ambFixedL2.Contains(sv); }

// The satellite has ambiguities on both signals and network corrections at
// record r; with activeOnly the base's epoch must also be the state's and
// observe it.
bool UsableAt(const VrsState& s, int r, int sv, bool activeOnly)
{
    const VrsStateBaseBlock& base = s.baseBlocks[r];
    const VrsAmbiguityBlock& amb = s.filterBlocks[r].ambiguities;
    if (base.baseId == -1 || !InAnyL1(amb, sv) || !InAnyL2(amb, sv)) return false;
    if (!s.correctionBlocks[r].l1Mask.Contains(sv)) return false;
    return !activeOnly || (base.epochTime == s.time && base.observedSet.Contains(sv));
}

// Base i less master m for one satellite; the differences are taken in
// double before they are narrowed.
NetMsgSat Difference(const VrsState& s, int i, int m, int sv)
{
    const VrsStateCorrectionBlock& ci = s.correctionBlocks[i];
    const VrsStateCorrectionBlock& cm = s.correctionBlocks[m];
    const bool fixed =
        FixedOnBoth(s.filterBlocks[i].ambiguities, sv) && FixedOnBoth(s.filterBlocks[m].ambiguities, sv);
    NetMsgSat entry;
    entry.id = static_cast<std::uint8_t>(VrsHostSatNumber(sv));
    entry.ambiguityStatus = fixed ? kStatusFixed : kStatusNotFixed;
    entry.nonSyncCount = 0;
    entry.ionoDiff = static_cast<float>(ci.ionoCorrection[sv] - cm.ionoCorrection[sv]);
    const double orbit = ci.orbitCorrection[sv] - cm.orbitCorrection[sv];
    const double tropo = ci.tropoCorrection[sv] - cm.tropoCorrection[sv];
    entry.geoDiff = static_cast<float>(orbit + tropo);
    entry.iod = s.satIod[sv];
    return entry;
}

// Into (-pi, pi]: across the antimeridian the short way round.
double WrapAngle(double a)
{
    constexpr double kTwoPi = gnss::kTwoPi;
    a = std::remainder(a, kTwoPi);
    return a <= -gnss::kPi ? a + kTwoPi : a;
}

bool IsOrigin(const Xyz& p) { return p.x == 0.0 && p.y == 0.0 && p.z == 0.0; }

}  // namespace

void VrsCore::SetCorrectionOptions(const char switches[kCorrectionSwitchCount])
{
    // Only the correction side reads these letters; the filter is untouched.
    ApplyCorrectionOptions(&vrsOptions.displaceOnly, switches);
}

char* VrsCore::GetCorrectionOptions(char* buffer) const
{
    if (buffer == nullptr) return nullptr;
    const char* switches = &vrsOptions.displaceOnly;
    for (int k = 0; k < kCorrectionSwitchCount; ++k) buffer[k] = switches[k];
    return buffer;
}

bool VrsCore::GetCorrectionDifferences(int id, std::uint8_t* count, NetMsgSat entries[16])
{
    if (count == nullptr || entries == nullptr) return false;
    const int m = generator.master;
    const int i = RecordOf(id);
    if (!VrsValidBase(m) || i == -1 || i == m) return false;
    *count = 0;
    if (!stateHolder) return false;
    const VrsAcquiredState state(*stateHolder, currentTime);
    if (!state) return false;
    const bool activeOnly = vrsOptions.useOnlyActiveMeasInCorrections == 'Y';
    // GPS only: the message carries GPS satellites.
    for (int sv = 0; sv < kVrsFirstGloIndex && *count < kMaxDifferences; ++sv) {
        if (!UsableAt(*state, i, sv, activeOnly) || !UsableAt(*state, m, sv, activeOnly)) continue;
        entries[(*count)++] = Difference(*state, i, m, sv);
    }
    return *count != 0;
}

bool VrsCore::GetBaseOffset(int id, double* dLat, double* dLon, double* dHeight) const
{
    if (dLat == nullptr || dLon == nullptr || dHeight == nullptr) return false;
    const int m = generator.master;
    if (!VrsValidBase(m) || IsOrigin(bases[m].position)) return false;
    const int r = RecordOf(id);
    if (r == -1 || IsOrigin(bases[r].position)) return false;
    const double* g = bases[r].geodetic;
    const double* gm = bases[m].geodetic;
    *dLat = g[0] - gm[0];
    *dLon = WrapAngle(g[1] - gm[1]);
    *dHeight = g[2] - gm[2];
    return true;
}

bool VrsCore::IsPositionModelled() const { return vrsOptions.modelPositionResiduals == 'Y'; }

bool VrsCore::IsCodeBiasEstimated() const { return vrsOptions.codeBiasEstimation == 'Y'; }

void VrsCore::GetBaseCoord(int id, double xyz[3]) const
{
    if (xyz == nullptr) return;
    xyz[0] = xyz[1] = xyz[2] = 0.0;
    const int r = RecordOf(id);
    if (r == -1) return;
    xyz[0] = bases[r].position.x;
    xyz[1] = bases[r].position.y;
    xyz[2] = bases[r].position.z;
}

double VrsCore::GetCodeBias(int id) const
{
    const int r = RecordOf(id);
    if (r == -1) return 0.0;
    const VrsStateSpace& space = filt.space;
    // The state's index counts the members of codeBiasBases below the record.
    const int index = space.codeBiasOn ? space.CodeBiasIndex(r) : -1;
    const bool held = index >= 0 && index < static_cast<int>(space.x.dim());
    return bases[r].codeBias + (held ? space.x[index] : 0.0);
}
