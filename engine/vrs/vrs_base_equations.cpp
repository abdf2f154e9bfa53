// Satellite selection, prefit rows, smoother inputs and per-channel
// corrections of one reference station's stored epoch.  A satellite takes
// part only when its index is 0-63 and its models were computed for the
// epoch; a GLONASS satellite also needs a known frequency channel wherever a
// carrier is turned into cycles.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundation/constants.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_design.h"
#include "vrs/vrs_options.h"

namespace {

constexpr int kMaxRows = VrsObsRows::kMaxRows;
// The satellite's L2 group delay scales with (77/60)^2 for every system.
constexpr double kGroupDelayRatioL2 = gnss::kGammaGps;
// sin 10 degrees: the elevation at which the multipath variance is not scaled.
constexpr double kMultipathReferenceSin = 0.17364817;
constexpr int kIonoMinElevationDeg = 14;
constexpr double kIonoMinDelay = -20.0;  // m
constexpr double kIonoMaxDelay = 120.0;  // m
constexpr int kIonoMinCount = 1;
constexpr int kIonoMaxCount = 200;
constexpr double kIonoWeightPerCount = 0.005;
constexpr std::uint8_t kCycleSlip = 0x40;

int BandOf(int group) { return group == kGroupL2P || group == kGroupL2Civil ? 1 : 0; }
bool IsGlonass(int s) { return s >= kVrsFirstGloIndex; }
double Square(double x) { return x * x; }

// ------------------------------------------------------------ model terms

// Terms that need no option: geometry, satellite clock, antenna variation.
struct SatModel {
    double range;
    double sagnac;
    double clock;  // c (dt - g), on L2 with the scaled group delay
    double pcv;
};

SatModel ModelOf(const VrsBase& base, const SatObs& channel, int band)
{
    const int s = channel.satellite;
    const bool l2 = band == 1;
    const double groupDelay = l2 ? kGroupDelayRatioL2 * channel.groupDelay : channel.groupDelay;
    return {l2 ? base.rangeL2[s] : base.rangeL1[s], base.sagnac[s],
            gnss::kSpeedOfLight * (channel.satClock - groupDelay), l2 ? base.pcvL2[s] : base.pcvL1[s]};
}

// What the carrier of a satellite is compared with by the smoothers.
double CarrierModel(const SatModel& m, double codeOffset) { return m.range + m.sagnac + codeOffset + m.pcv - m.clock; }

struct Atmosphere {
    double iono;  // the chosen model on the band, code sign
    double tropo;
    double waas;  // SBAS long-term correction
};

double IonoModelL1(const VrsBase& base, int s, char model)
{
    switch (model) {
    case 'Y': return base.ionoKlob[s];
    case 'W': return base.sbasIonoSet.Contains(s) ? base.sbasIono[s] : base.ionoKlob[s];
    case 'G': return base.ionexSet.Contains(s) ? base.ionexIono[s] : base.ionoKlob[s];
    default: return 0.0;
    }
}

Atmosphere AtmosphereOf(const VrsBase& base, int s, int band, const VrsOptions& opts)
{
    const double l2Scale = IsGlonass(s) ? gnss::kGammaGlo : gnss::kGammaGps;
    const double iono = IonoModelL1(base, s, opts.klobucharIonoEstimation) * (band == 1 ? l2Scale : 1.0);
    const double wet = opts.wetTropoCompensation == 'Y' ? base.tropoWet[s] : 0.0;
    const double waas = opts.useWaasLongCorrections == 'Y' ? base.sbasLong[s] : 0.0;
    return {iono, base.tropoDry[s] + wet, waas};
}

bool SmoothingOn(const VrsOptions& opts) { return opts.useCodeSmoothingCorrections != 'N'; }

double SmoothingCorrection(const ObsValue* entry, const VrsOptions& opts)
{
    return entry && SmoothingOn(opts) ? entry->codeCorrection : 0.0;
}

// The count belongs to the receiver's smoothing correction.  A code that
// carries none is raw, whatever count came with it: the RINEX reader gives
// every signal with a carrier the full count, which would let unsmoothed
// codes outweigh the carriers' integers.
int SmoothingCount(const ObsValue& entry)
{
    return entry.codeCorrection != 0.0 ? entry.correctionCount : 0;
}

// ------------------------------------------------------------ selection

struct SelectionRule {
    int elevationCutOff;
    bool useGlonass;
    bool needCarrier;                        // else a code measurement is needed
    const VrsSatSet* withoutCode = nullptr;  // carrier builds: code needed unless a member
};

SelectionRule RuleOf(const VrsOptions& opts, bool needCarrier, const VrsSatSet* withoutCode = nullptr)
{
    return {opts.elevationCutOffAngle, opts.useGlonass == 'Y', needCarrier, withoutCode};
}

bool HasWavelength(const VrsBase& base, int s, int band)
{
    double inverse = 0.0;
    return base.InverseWavelength(s, band, &inverse);
}

bool Accepts(const VrsBase& base, const SatObs& channel, int group, const SelectionRule& rule)
{
    const int s = channel.satellite;
    // Only the first channel of a satellite counts, so every later lookup by
    // index finds the channel that was selected.
    if (!base.modelSet.Contains(s) || base.ChannelOf(s) != &channel) return false;
    if (channel.elevation <= rule.elevationCutOff || (IsGlonass(s) && !rule.useGlonass)) return false;
    const ObsValue* entry = channel.FindPreferredObs(group);
    if (!entry) return false;
    if (!rule.needCarrier) return entry->codeTime != 0.0;
    if (entry->phase == 0.0 || !HasWavelength(base, s, BandOf(group))) return false;
    return !rule.withoutCode || entry->codeTime != 0.0 || rule.withoutCode->Contains(s);
}

VrsSatSet Collect(const VrsBase& base, int group, const SelectionRule& rule)
{
    VrsSatSet out;
    const int n = base.epoch.UsedSatellites();
    for (int i = 0; i < n; ++i)
        if (Accepts(base, base.epoch.sats[i], group, rule)) out.Insert(base.epoch.sats[i].satellite);
    return out;
}

// The network takes at most 24 satellites of a base: the lowest indexes that
// the keep set does not hold go first.
void CapSelection(VrsSatSet& out, const VrsSatSet& keep)
{
    int excess = VrsSatSetUnion(out, keep).Count() - kMaxRows;
    for (int s = 0; s < kVrsSatCount && excess > 0; ++s) {
        if (out.Contains(s) && !keep.Contains(s)) {
            out.Remove(s);
            --excess;
        }
    }
}

int Select(const VrsBase& base, const VrsSatSet& keep, int group, const SelectionRule& rule, VrsSatSet& out)
{
    out = Collect(base, group, rule);
    CapSelection(out, keep);
    return out.Count();
}

// ------------------------------------------------------------ rows

struct Row {
    int s;
    int u;  // position in the output set
    const SatObs* channel;
    const ObsValue* entry;
};

// The members of out that have a modelled channel with the group's entry, at
// their position in out.  A member whose position lies past the rows (only
// possible with a caller's post-fit set) gets no row.
int RowsOf(const VrsBase& base, const VrsSatSet& out, int group, std::array<Row, kMaxRows>& rows)
{
    int n = 0;
    int u = 0;
    for (int s = 0; s < kVrsSatCount && u < kMaxRows; ++s) {
        if (!out.Contains(s)) continue;
        const SatObs* channel = base.ChannelOf(s);
        const ObsValue* entry = channel ? channel->FindPreferredObs(group) : nullptr;
        if (entry && base.modelSet.Contains(s)) rows[n++] = {s, u, channel, entry};
        ++u;
    }
    return n;
}

// Slant factor of a vertical delay in the thin shell when only TEC is estimated.
double IonoMapping(double elevationRad, const VrsOptions& opts)
{
    if (opts.estimateOnlyTec != 'Y') return 1.0;
    return VrsShellSlantFactor(elevationRad);
}

void WritePartials(const VrsBase& base, int s, const VrsOptions& opts, VrsObsRows& rows, int u)
{
    rows.tropoPartial[u] = base.tropoMap[s];
    std::copy(base.frameProj[s].begin(), base.frameProj[s].end(), rows.frameProj[u]);
    rows.direction[u] = -base.los[s];
    rows.mapping[u] = IonoMapping(base.elevation[s], opts);
}

// ------------------------------------------------------------ variances

double SnrFactor(const ObsValue& entry, const VrsOptions& opts)
{
    if (opts.applySNRInformation != 'Y') return 1.0;
    return std::pow(10.0, 0.1 * (static_cast<double>(opts.snr0) - static_cast<double>(entry.snr)));
}

double ElevationFactor(const VrsBase& base, int s, const VrsOptions& opts)
{
    return opts.weightingMultipathByElevation == 'Y' ? kMultipathReferenceSin / base.elevSin[s] : 1.0;
}

double SmoothingFactor(const ObsValue& entry, double tau, const VrsOptions& opts)
{
    return SmoothingOn(opts) ? 1.0 / (SmoothingCount(entry) / tau + 1.0) : 1.0;
}

double CodeVariance(const VrsBase& base, const Row& row, int band, const VrsOptions& opts, double prior)
{
    const bool l2 = band == 1;
    const double noise = Square(l2 ? opts.sigmaCodeL2Noise : opts.sigmaCodeL1Noise) * SnrFactor(*row.entry, opts) *
                         SmoothingFactor(*row.entry, l2 ? opts.tauNoiseL2 : opts.tauNoiseL1, opts);
    const double multipath = Square(l2 ? opts.codeL2Sigma : opts.codeL1Sigma) * ElevationFactor(base, row.s, opts) *
                             SmoothingFactor(*row.entry, l2 ? opts.tauMultipathL2 : opts.tauMultipathL1, opts);
    const double glonass = IsGlonass(row.s) ? Square(opts.glnCodeBiasRms) : 0.0;
    return noise + multipath + prior + glonass;
}

double CarrierVariance(const VrsBase& base, const Row& row, int band, const VrsOptions& opts, double prior)
{
    const bool l2 = band == 1;
    const double noise = Square(l2 ? opts.sigmaCarrL2Noise : opts.sigmaCarrL1Noise) * SnrFactor(*row.entry, opts);
    const double multipath = Square(l2 ? opts.carrL2Sigma : opts.carrL1Sigma) * ElevationFactor(base, row.s, opts);
    const bool slip =
        opts.useWarnings == 'Y' && (row.entry->flags & kCycleSlip) != 0 && opts.processCycleSlipWarning == 2;
    const double glonass = IsGlonass(row.s) ? Square(opts.glnCodeCarrRms) : 0.0;
    return noise + multipath + prior + (slip ? opts.rSlip : 0.0) + glonass;
}

// ------------------------------------------------------------ ionosphere rows

// The L1 ionosphere delay from the code pair of a GPS channel, with the
// weight of the row; false when the pair is missing, low or implausible.
bool CodePairDelay(const SatObs& channel, const VrsOptions& opts, double* delay, double* weight)
{
    const ObsValue* p1 = channel.FindPreferredObs(opts.useL1Code == 'P' ? kGroupL1P : kGroupL1CA);
    const ObsValue* p2 = channel.FindPreferredObs(opts.useL2Code == 'S' ? kGroupL2Civil : kGroupL2P);
    if (!p1 || !p2 || p1->codeTime == 0.0 || p2->codeTime == 0.0) return false;
    const double d = (p1->codeTime - p2->codeTime) / (1.0 - gnss::kGammaGps);
    if (channel.elevation <= kIonoMinElevationDeg || d < kIonoMinDelay || d > kIonoMaxDelay) return false;
    const int count = std::clamp<int>(std::min(SmoothingCount(*p1), SmoothingCount(*p2)), kIonoMinCount, kIonoMaxCount);
    *delay = d;
    *weight = Square(kIonoWeightPerCount * count);
    return true;
}

}  // namespace

// ------------------------------------------------------------ shared terms

const SatObs* VrsBase::ChannelOf(int s) const
{
    if (s < 0 || s >= kSatCount) return nullptr;
    const int n = epoch.UsedSatellites();
    for (int i = 0; i < n; ++i)
        if (epoch.sats[i].satellite == s) return &epoch.sats[i];
    return nullptr;
}

bool VrsBase::InverseWavelength(int s, int band, double* inverse) const
{
    if (band < 0 || band > 1 || !inverse) return false;
    return VrsCyclesPerMetre(s, band, gloChannels, inverse);
}

// ------------------------------------------------------------ selection

int VrsBase::SelectCodeSatellites(const VrsSatSet& keep, const VrsOptions& opts, VrsSatSet& out, int group) const
{
    return Select(*this, keep, group, RuleOf(opts, false), out);
}

int VrsBase::SelectCarrierSatellites(const VrsSatSet& keep, const VrsOptions& opts, VrsSatSet& out, int group) const
{
    return Select(*this, keep, group, RuleOf(opts, true), out);
}

// ------------------------------------------------------------ prefit rows

int VrsBase::BuildCodeObservations(const VrsSatSet& keep, const VrsOptions& opts, VrsSatSet& out, VrsObsRows& rows,
                                   int group, bool stale)
{
    if (!stale) Select(*this, keep, group, RuleOf(opts, false), out);
    const int band = BandOf(group);
    std::array<Row, kMaxRows> used;
    const int n = RowsOf(*this, out, group, used);
    for (int i = 0; i < n; ++i) {
        const Row& r = used[i];
        const Atmosphere a = AtmosphereOf(*this, r.s, band, opts);
        double value = rows.value[r.u];
        if (!stale) {
            const SatModel m = ModelOf(*this, *r.channel, band);
            value = r.entry->codeTime - m.range - m.sagnac - (band == 1 ? codeBias : 0.0) + m.clock -
                    SmoothingCorrection(r.entry, opts);
        }
        rows.value[r.u] = value - a.tropo - a.iono + a.waas;
        WritePartials(*this, r.s, opts, rows, r.u);
        rows.variance[r.u] = CodeVariance(*this, r, band, opts, stale ? rows.variance[r.u] : 0.0);
    }
    if (!carrierCodeOffsetSet && n > 0) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += rows.value[used[i].u];
        carrierCodeOffset = sum / n;
        carrierCodeOffsetSet = true;
    }
    for (int i = 0; i < n; ++i) rows.value[used[i].u] -= carrierCodeOffset;
    return n;
}

int VrsBase::BuildCarrierObservations(const VrsSatSet& keep, const VrsSatSet& withoutCode, const VrsOptions& opts,
                                      VrsSatSet& out, VrsObsRows& rows, int group, bool stale) const
{
    // Carrier rows are referred to the code offset of the epoch: none before it exists.
    if (!carrierCodeOffsetSet) return 0;
    if (!stale) Select(*this, keep, group, RuleOf(opts, true, &withoutCode), out);
    const int band = BandOf(group);
    std::array<Row, kMaxRows> used;
    const int candidates = RowsOf(*this, out, group, used);
    int n = 0;
    for (int i = 0; i < candidates; ++i) {
        const Row& r = used[i];
        double inverse = 0.0;
        if (!InverseWavelength(r.s, band, &inverse)) continue;
        const Atmosphere a = AtmosphereOf(*this, r.s, band, opts);
        double model = 0.0;
        if (!stale) {
            const SatModel m = ModelOf(*this, *r.channel, band);
            rows.code[r.u] = r.entry->codeTime - SmoothingCorrection(r.entry, opts);
            rows.value[r.u] = r.entry->phase;
            model = m.range + m.sagnac + m.pcv - m.clock;
        }
        model += a.tropo - a.iono - a.waas + carrierCodeOffset;
        rows.code[r.u] -= model;
        // The code sees the ionosphere with the opposite sign of the carrier.
        if (opts.klobucharIonoEstimation != 'N') rows.code[r.u] -= 2.0 * a.iono;
        rows.value[r.u] -= model * inverse;
        rows.code[r.u] *= inverse;
        WritePartials(*this, r.s, opts, rows, r.u);
        rows.variance[r.u] = CarrierVariance(*this, r, band, opts, stale ? rows.variance[r.u] : 0.0);
        ++n;
    }
    return n;
}

// ------------------------------------------------------------ smoother inputs

void VrsBase::AddCodeSmootherInput(VrsSatSet& out, double values[kSatCount], int elevationCutOff, bool useGlonass,
                                   int group, const VrsOptions& opts) const
{
    out = Collect(*this, group, {elevationCutOff, useGlonass, false});
    const int band = BandOf(group);
    for (int s = 0; s < kSatCount; ++s) {
        if (!out.Contains(s)) continue;
        const SatObs& channel = *ChannelOf(s);
        const ObsValue& entry = *channel.FindPreferredObs(group);
        const SatModel m = ModelOf(*this, channel, band);
        const double model = m.range + m.sagnac + carrierCodeOffset + (band == 1 ? codeBias : 0.0) - m.clock;
        values[s] += entry.codeTime - SmoothingCorrection(&entry, opts) - model;
    }
}

void VrsBase::AddCarrierSmootherInput(VrsSatSet& out, double values[kSatCount], int elevationCutOff, bool useGlonass,
                                      int group) const
{
    out = Collect(*this, group, {elevationCutOff, useGlonass, true});
    for (int s = 0; s < kSatCount; ++s)
        if (out.Contains(s)) values[s] += CarrierResidual(s, group);
}

double VrsBase::CarrierResidual(int s, int group) const
{
    const SatObs* channel = ChannelOf(s);
    if (!channel || !modelSet.Contains(s)) return 0.0;
    const ObsValue* entry = channel->FindPreferredObs(group);
    double inverse = 0.0;
    if (!entry || entry->phase == 0.0 || !InverseWavelength(s, BandOf(group), &inverse)) return 0.0;
    return entry->phase - CarrierModel(ModelOf(*this, *channel, BandOf(group)), carrierCodeOffset) * inverse;
}

// ------------------------------------------------------------ corrections

bool VrsBase::GetObsCorrections(int channel, const VrsOptions& opts, double* code1, double* code2, double* carr1,
                                double* carr2) const
{
    if (channel < 0 || channel >= epoch.UsedSatellites() || !code1 || !code2 || !carr1 || !carr2) return false;
    const SatObs& obs = epoch.sats[channel];
    const int s = obs.satellite;
    double inverse1 = 0.0, inverse2 = 0.0;
    if (!modelSet.Contains(s) || !InverseWavelength(s, 0, &inverse1) || !InverseWavelength(s, 1, &inverse2))
        return false;
    const ObsValue* e1 = obs.FindPreferredObs(opts.useL1Code == 'P' ? kGroupL1P : kGroupL1CA);
    const ObsValue* e2 = obs.FindPreferredObs(opts.useL2Code == 'S' ? kGroupL2Civil : kGroupL2P);
    const SatModel m1 = ModelOf(*this, obs, 0), m2 = ModelOf(*this, obs, 1);
    const Atmosphere a1 = AtmosphereOf(*this, s, 0, opts), a2 = AtmosphereOf(*this, s, 1, opts);
    *code1 = -m1.range - m1.sagnac + m1.clock - a1.tropo - a1.iono + a1.waas - SmoothingCorrection(e1, opts);
    *code2 = -m2.range - m2.sagnac - codeBias + m2.clock - a2.tropo - a2.iono + a2.waas -
             SmoothingCorrection(e2, opts);
    *carr1 = (-m1.range - m1.sagnac - m1.pcv + m1.clock - a1.tropo + a1.iono + a1.waas) * inverse1;
    *carr2 = (-m2.range - m2.sagnac - m2.pcv + m2.clock - a2.tropo + a2.iono + a2.waas) * inverse2;
    if (e1 && e1->codeTime != 0.0) *code1 += e1->codeTime;
    if (e2 && e2->codeTime != 0.0) *code2 += e2->codeTime;
    if (e1 && e1->phase != 0.0) *carr1 += e1->phase;
    if (e2 && e2->phase != 0.0) *carr2 += e2->phase;
    return true;
}

// ------------------------------------------------------------ ionosphere rows

int VrsBase::AddIonoCodeEquations(int column, VrsIonoNormals& n, VrsIonoRhs& b, const VrsOptions& opts) const
{
    VRS_CHECK((column + 2) >= 0 && static_cast<size_t>(column + 2) < n.dim(),
              "(id+2)>=0 && (size_t)(id+2) < mat.dim()", "VrsBase", 1645);
    if (skipFlag || !hasEpoch) return 0;
    const unsigned dim = n.dim();
    int added = 0;
    const int channels = epoch.UsedSatellites();
    for (int i = 0; i < channels; ++i) {
        const SatObs& channel = epoch.sats[i];
        const int s = channel.satellite;
        double delay = 0.0, weight = 0.0;
        if (IsGlonass(s) || !modelSet.Contains(s) || ChannelOf(s) != &channel) continue;
        if (!CodePairDelay(channel, opts, &delay, &weight)) continue;
        std::array<double, kVrsIonoColumns> h{};
        h[0] = ionoKlobDelay[s] * ionoKlobObliquity[s];
        h[1] = ionoKlobObliquity[s];
        h[column + 2] = 1.0;
        for (unsigned r = 0; r < dim; ++r) {
            for (unsigned c = 0; c <= r; ++c) n[r][c] += weight * h[r] * h[c];
            b[r] += weight * h[r] * delay;
        }
        ++added;
    }
    return added;
}
