// Transition and process noise of every state block for one time step.

#include <algorithm>
#include <cmath>

#include "vrs/vrs_correlation.h"
#include "vrs/vrs_design.h"
#include "vrs/vrs_filt.h"
#include "foundation/constants.h"

namespace {

// Fills the transition factors and the process noise that carry the filter's states over dt
// seconds. BuildProcessModel sizes and clears the outputs, then passes one shared context to
// helpers that each fill their own state blocks. Ionosphere, orbit and troposphere states decay
// towards zero and receive noise that balances the decay, while ambiguities, clocks, position
// residuals and code biases keep a factor of 1 and only gain variance. In second-order mode each
// ionosphere delay is coupled to a rate state, and that coupling travels in the separate pair
// vectors instead of the transition vector. The block boundaries and satellite sets come from the
// state space, which is only read here.
constexpr double kHalfPi = gnss::kHalfPi;

// The second-order ionosphere model: a damped oscillator of the delay and its
// rate, or an integrated random walk with the letter 'R'.
struct SecondOrderModel {
    // Row 1 is the delay and row 2 its rate: phi12 carries the old rate into the new delay, phi21
    // the old delay into the new rate.
    double phi11, phi12, phi21, phi22;
    double q11, q12, q22;
};

SecondOrderModel SecondOrder(const VrsFiltParams& p, double dt)
{
    const double sx = p.sigmaIonoX;
    const double sv = p.sigmaIonoV;
    if (p.ionoSecondOrderModel == 'R')
        return {1.0, dt, 0.0, 1.0, sv * sv * dt * dt / 3.0, sv * sv * dt / 2.0, sv * sv};
    // A setting strictly between 0 and 1 is itself the damping ratio. Otherwise the ratio comes
    // from m, held at least 0.01 above sx / sv so that zeta stays below 1 and wd real and
    // non-zero. With sx = 10, sv = 0.001 and a setting of 20000, zeta is 10 / (20000 * 0.001) =
    // 0.5.
    const double m = std::max(p.tauIonoForSecondOrder, sx / sv + 0.01);
    const double w0 = sv / sx;
    const double zeta = (p.tauIonoForSecondOrder > 0.0 && p.tauIonoForSecondOrder < 1.0) ? p.tauIonoForSecondOrder
                                                                                         : sx / (m * sv);
    const double wd = w0 * std::sqrt(1.0 - zeta * zeta);
    const double e = std::exp(-zeta * w0 * dt);
    SecondOrderModel model{};
    model.phi11 = e * (std::cos(wd * dt) + zeta * w0 / wd * std::sin(wd * dt));
    model.phi12 = e * std::sin(wd * dt) / wd;
    model.phi21 = -w0 * w0 * model.phi12;
    model.phi22 = e * (std::cos(wd * dt) - zeta * w0 / wd * std::sin(wd * dt));
    // The noise is what keeps the steady variances at sx squared and sv squared. At dt = 0, a is 1
    // - zeta * zeta, b is 0 and ratio is the inverse of a, so q11 and q22 vanish; for a long step
    // e2 fades and they reach the full variances while q12 returns to zero.
    const double e2 = std::exp(-2.0 * zeta * w0 * dt);
    const double a = 1.0 - zeta * zeta * std::cos(2.0 * wd * dt);
    const double b = zeta * (wd / w0) * std::sin(2.0 * wd * dt);
    const double ratio = (w0 / wd) * (w0 / wd);
    model.q11 = sx * sx * (1.0 - e2 * (a + b) * ratio);
    model.q12 = zeta * (sv * sv * sv / sx) * e2 * (1.0 - std::cos(2.0 * wd * dt)) / (wd * wd);
    model.q22 = sv * sv * (1.0 - e2 * (a - b) * ratio);
    return model;
}

// The elevation rule shared by the sigma factor and the correlation time.
// Elevations at or below the geocentric horizon (or not yet computed) count
// as the smallest one the elevation routine gives, so that neither a zero
// correlation time nor an infinite sigma reaches the noise.
double AngleSine(double angleDeg, double elevation)
{
    // The line below maps elevations from 0 to 90 degrees linearly onto angleDeg to 90 before
    // taking the sine. With angleDeg = 10, an elevation of 45 degrees becomes 10 + 45 * 80 / 90 =
    // 50, giving about 0.77; the zenith gives 1.
    elevation = std::max(elevation, 1e-9);
    const double a0 = angleDeg * gnss::kPi / 180.0;
    return std::sin(a0 + elevation * (kHalfPi - a0) / kHalfPi);
}

// Holds references only, so it must not outlive the BuildProcessModel call that creates it.
struct ProcessContext {
    const VrsStateSpace& space;
    const VrsFiltParams& p;
    const VrsBaseGeometry& geometry;
    double dt;
};

void IonoTransition(const ProcessContext& c, VrsTransition& transition, VrsIonoPairs& phi21, VrsIonoPairs& phi12,
                    VrsIonoDiagonal& diag2)
{
    const VrsStateSpace& s = c.space;
    const unsigned o = phi21.dim();
    if (s.secondOrderIono) {
        const SecondOrderModel m = SecondOrder(c.p, c.dt);
        // The pair terms do the whole propagation of delays and rates, so their factors here must
        // stay neutral.
        for (int i = s.ionoStart[0]; i < s.orbitStart; ++i) transition[i] = 1.0;
        for (unsigned k = 0; k < o; ++k) {
            // diag2 holds the delay factors in its first o entries and the rate factors in the
            // next o. Every pair gets the same values, as this model does not depend on elevation.
            diag2[k] = m.phi11;
            phi12[k] = m.phi12;
            phi21[k] = m.phi21;
            diag2[o + k] = m.phi22;
        }
        return;
    }
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int sv = 0; sv < kVrsSatCount; ++sv)
            if (s.ionoSats[b].Contains(sv))
                transition[s.IonoIndex(b, sv)] = std::exp(-c.dt / VrsIonoTau(c.p, c.geometry.elevation[b][sv]));
}

void Transition(const ProcessContext& c, VrsTransition& transition, VrsIonoPairs& phi21, VrsIonoPairs& phi12,
                VrsIonoDiagonal& diag2)
{
    const VrsStateSpace& s = c.space;
    transition.Fill(1.0);
    IonoTransition(c, transition, phi21, phi12, diag2);
    const double fXyz = std::exp(-c.dt / c.p.tauOrbitXYZ);
    const double fT = std::exp(-c.dt / c.p.tauOrbitT);
    const double fBias = std::exp(-c.dt / c.p.tauSatBias);
    for (int i = s.orbitStart; i < s.tropoStart; ++i) {
        // Four-state satellites lie back to back: offset 7 is 7 % 4 = 3, the fourth state of the
        // second satellite, which takes the T correlation time.
        const int k = (i - s.orbitStart) % 4;
        transition[i] = !s.orbitFourStates ? fBias : (k == 3 ? fT : fXyz);
    }
    for (int i = s.tropoStart; i < s.clockStart; ++i) transition[i] = std::exp(-c.dt / c.p.tauTropo);
}

// First-order ionosphere: Gauss-Markov noise of each base, correlated between
// bases carrying the same satellite.
void FirstOrderIonoNoise(const ProcessContext& c, VrsProcessNoise& q)
{
    const VrsStateSpace& s = c.space;
    auto sigmaR = [&](int b, int sv) {
        const double e = c.geometry.elevation[b][sv];
        // This must be the same decay factor as in IonoTransition: f * f of the old variance plus
        // 1 - f * f of the steady one leaves the steady variance unchanged.
        const double f = std::exp(-c.dt / VrsIonoTau(c.p, e));
        return c.p.sigmaIono * VrsIonoSigmaFactor(c.p, e) * std::sqrt(1.0 - f * f);
    };
    for (int j = 0; j < kVrsMaxBases; ++j)
        for (int sv = 0; sv < kVrsSatCount; ++sv)
            for (int k = 0; s.ionoSats[j].Contains(sv) && k <= j; ++k) {
                if (!s.ionoSats[k].Contains(sv)) continue;
                const double d = VrsIonoDistance(c.geometry.lonLatDeg[j], c.geometry.lonLatDeg[k], c.p.xIono, c.p.yIono);
                q(s.IonoIndex(j, sv), s.IonoIndex(k, sv)) = VrsRho(d) * sigmaR(j, sv) * sigmaR(k, sv);
            }
}

// Second-order ionosphere: the delay and rate noise apart, then the rate
// states take v times their delay state, which gives each pair its cross term.
void SecondOrderIonoNoise(const ProcessContext& c, VrsProcessNoise& q)
{
    const VrsStateSpace& s = c.space;
    const SecondOrderModel m = SecondOrder(c.p, c.dt);
    // Splits the 2x2 noise into independent parts: v * q11 restores q12, and v * v * q11 plus the
    // reduced rate noise restores q22. For the letter 'R', v is 1.5 / dt and rateShare is 1 - 3/4
    // = 1/4 whatever the step. dt must be positive, since q11 is zero at dt = 0 and is a divisor
    // here.
    const double v = m.q12 / m.q11;
    const double rateShare = 1.0 - m.q12 * m.q12 / (m.q11 * m.q22);
    const double derCorr = c.p.ionoDerCorrelation;
    for (int j = 0; j < kVrsMaxBases; ++j)
        for (int sv = 0; sv < kVrsSatCount; ++sv)
            for (int k = 0; s.ionoSats[j].Contains(sv) && k <= j; ++k) {
                if (!s.ionoSats[k].Contains(sv)) continue;
                const double ff = VrsIonoSigmaFactor(c.p, c.geometry.elevation[j][sv]) *
                                  VrsIonoSigmaFactor(c.p, c.geometry.elevation[k][sv]);
                const double d = VrsIonoDistance(c.geometry.lonLatDeg[j], c.geometry.lonLatDeg[k], c.p.xIono, c.p.yIono);
                q(s.IonoIndex(j, sv), s.IonoIndex(k, sv)) = VrsRho(d) * ff * m.q11;
                // ionoDerCorrelation scales the distance for the rates: 2 treats the bases as half
                // as far apart. At zero or below, this independent part is not shared between
                // bases, though the rates still inherit correlation through their delays.
                if (derCorr > 0.0) q(s.Iono2Index(j, sv), s.Iono2Index(k, sv)) = VrsRho(d / derCorr) * ff * rateShare * m.q22;
                else if (k == j) q(s.Iono2Index(j, sv), s.Iono2Index(k, sv)) = ff * rateShare * m.q22;
            }
    // This needs a pass of its own after the loops above, because each rate takes over its delay's
    // covariances with the other bases, which must all be in place.
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int sv = 0; sv < kVrsSatCount; ++sv)
            if (s.ionoSats[b].Contains(sv)) q.CombineRowColumn(s.Iono2Index(b, sv), s.IonoIndex(b, sv), v);
}

void OrbitNoise(const ProcessContext& c, VrsProcessNoise& q)
{
    const VrsStateSpace& s = c.space;
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        const int i = s.OrbitIndex(sv);
        if (i < 0) continue;
        // Satellites in epochOrbitSats use small fixed variances instead of the configured sigmas,
        // such as 0.0025, a sigma of 0.05. Their correlation times stay the same.
        const bool fresh = s.epochOrbitSats.Contains(sv);
        if (!s.orbitFourStates) {
            const double f = std::exp(-c.dt / c.p.tauSatBias);
            q(i, i) = (fresh ? 0.0036 : c.p.sigmaSatBias * c.p.sigmaSatBias) * (1.0 - f * f);
            continue;
        }
        const double f = std::exp(-c.dt / c.p.tauOrbitXYZ);
        const double fT = std::exp(-c.dt / c.p.tauOrbitT);
        const double xyz = c.p.sigmaOrbitXYZ * c.p.sigmaOrbitXYZ * (1.0 - f * f);
        // Outside that set the first component gets 16 times the variance of the other two, four
        // times their sigma: a setting of 3 acts as 12.
        q(i, i) = fresh ? 0.0025 * (1.0 - f * f) : 16.0 * xyz;
        q(i + 1, i + 1) = fresh ? 0.0025 * (1.0 - f * f) : xyz;
        q(i + 2, i + 2) = fresh ? 0.0025 * (1.0 - f * f) : xyz;
        q(i + 3, i + 3) = (fresh ? 0.0009 : c.p.sigmaOrbitT * c.p.sigmaOrbitT) * (1.0 - fT * fT);
    }
}

void TropoNoise(const ProcessContext& c, VrsProcessNoise& q)
{
    const VrsStateSpace& s = c.space;
    if (!s.tropoOn || s.tropoBases.Empty()) return;
    const double n = std::exp(-c.dt / c.p.tauTropo);
    // With sigma 0.1, a correlation time of 600 s and a 1 s step, this is 0.01 * (1 - exp(-2 /
    // 600)), about 3.3e-5.
    const double var = c.p.sigmaTropo * c.p.sigmaTropo * (1.0 - n * n);
    for (int l = 0; l < kVrsMaxBases; ++l) {
        for (int m = 0; s.tropoBases.Contains(l) && m <= l; ++m) {
            // Without correlation only the diagonal is written, so the bases' troposphere states
            // stay independent.
            if (!s.tropoBases.Contains(m) || (!c.p.useCorrelatedTropo && m != l)) continue;
            const double d = VrsTropoDistance(c.geometry.ecef[l], c.geometry.ecef[m], c.geometry.height[l],
                                              c.geometry.height[m], c.p.tropoDistCorr, c.p.tropoHeightCorr);
            q(s.TropoIndex(l), s.TropoIndex(m)) = c.p.useCorrelatedTropo ? var * VrsRho(d) : var;
        }
    }
}

void DriftNoise(const ProcessContext& c, VrsProcessNoise& q)
{
    const VrsStateSpace& s = c.space;
    // Everything before the first ionosphere state is an ambiguity. Variance here grows linearly
    // with time, so ten steps of 1 s add as much as one of 10 s.
    for (int i = 0; i < s.ionoStart[0]; ++i) q(i, i) = c.dt * c.p.independentAmbigDrift;
    for (int i = s.clockStart; i < s.posResStart; ++i) q(i, i) = c.dt * c.p.clockDrift;
    for (int i = s.posResStart; i < s.codeBiasStart; ++i) q(i, i) = c.dt * c.p.independentPosDrift;
    for (int i = s.codeBiasStart; i < static_cast<int>(q.dim()); ++i) q(i, i) = c.dt * c.p.codeBiasDrift;
}

}  // namespace

double VrsIonoSigmaFactor(const VrsFiltParams& params, double elevation)
{
    const double angle = params.initialSigmaIonoAngle;
    // A non-negative angle raises sigma at low elevations: 30 degrees gives 1 / 0.5 = 2 at the
    // horizon and 1 at the zenith. Exactly -2 selects the shell slant factor, and other negative
    // values leave sigma unscaled.
    if (angle >= 0.0) return 1.0 / AngleSine(angle, elevation);
    if (angle == -2.0) return VrsShellSlantFactor(elevation);
    return 1.0;
}

double VrsIonoTau(const VrsFiltParams& params, double elevation)
{
    const double angle = params.initialTauIonoAngle;
    // The sine multiplies here instead of dividing, so low satellites decorrelate faster; a
    // negative angle keeps one time for all elevations.
    return angle >= 0.0 ? params.tauIono * AngleSine(angle, elevation) : params.tauIono;
}

void VrsFilt::BuildProcessModel(double dt, VrsTransition& transition, VrsProcessNoise& q, VrsIonoPairs& phi21,
                                VrsIonoPairs& phi12, VrsIonoDiagonal& diag2, const VrsBaseGeometry& geometry) const
{
    VRS_CHECK(geometry.lonLatDeg != nullptr && geometry.ecef != nullptr && geometry.height != nullptr &&
                  geometry.elevation != nullptr,
              "geometry tables given", kVrsFiltUnit, 1);
    const unsigned n = space.P.dim();
    int o = 0;
    for (const VrsSatSet& set : space.ionoSats) o += set.Count();
    transition.Resize(n);
    q.Resize(n);
    // The helpers write only the entries they own, so all other covariances must start at zero.
    // The matrix is symmetric and stored as one triangle of n * (n + 1) / 2 values.
    std::fill(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n) * (n + 1) / 2, 0.0);
    // The pairs are read only by the second-order propagation.
    const std::size_t pairs = space.secondOrderIono ? static_cast<std::size_t>(o) : 0u;
    // Must come before Transition, which takes the number of pairs from the size of phi21.
    phi21.Resize(pairs);
    phi12.Resize(pairs);
    diag2.Resize(2 * pairs);
    const ProcessContext c{space, params, geometry, dt};
    Transition(c, transition, phi21, phi12, diag2);
    DriftNoise(c, q);
    if (space.secondOrderIono) SecondOrderIonoNoise(c, q);
    else FirstOrderIonoNoise(c, q);
    OrbitNoise(c, q);
    TropoNoise(c, q);
}
