/*
 * Turns kinematic and clock model rows into what one prediction step needs. NoiseOf squares the
 * position limits and scales them to L1 cycles; BuildMotionBlock then rotates them out of the
 * local frame and writes the transition together with the matching block of Q. VelocityChanges
 * decides separately which velocity states the rows call for, and nv and nc tell BuildMotionBlock
 * which of them are present. Scratch matrices come from the arena of the matrix passed in.
 */
#include "filter/motion_noise.h"

#include <cmath>
#include <cstdint>

#include "foundation/constants.h"

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// R·diag(d)·Rᵀ for the rotation given as plain rows.
void RotatePlain(const double R[3][3], const double d[3], ArenaSymMatrix& out)
{
    ArenaMatrix rm(3, 3, 3, 3, out.arena);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rm.rows[i][j] = R[i][j];
    RotateDiagCov(rm, d, out);
}

// Position, cross and velocity factors of a first-order Gauss–Markov
// velocity over dt, per unit of the velocity's steady-state variance, and
// the transition terms.
struct GaussMarkovTerms {
    double qpp;
    double qpv;
    double qvv;
    double posFromVel;
    double velDecay;
};

// Both beta and dt enter mainly through x = beta·dt, and beta must be positive because the terms
// divide by it. With dt = 0 the noise factors and posFromVel are zero and velDecay is 1, so
// nothing moves.
GaussMarkovTerms GaussMarkov(double beta, double dt)
{
    const double x = beta * dt;
    const double y = -std::expm1(-x); // 1 − e^{−x} without cancellation
    GaussMarkovTerms t{};
    t.velDecay = std::exp(-x);
    t.posFromVel = y / beta;
    t.qvv = -std::expm1(-2.0 * x);
    if (x < 0.1) {
        // 2x − 3 + 4e^{−x} − e^{−2x} cancels to its third-order term; sum the
        // remaining series Σₙ≥₃ (−1)ⁿ⁺¹(2ⁿ − 4)xⁿ/n! instead.
        double power = x * x * x / 6.0; // xⁿ/n!
        double two = 8.0;               // 2ⁿ
        double sum = 0.0;
        for (int n = 3; n < 60; ++n) {
            // The first term, n = 3, is (8 − 4)·x³/6 = 2x³/3. For x = 0 it is zero and the loop
            // ends at once.
            const double term = (two - 4.0) * power;
            sum += (n % 2 == 1) ? term : -term;
            if (term <= 1e-18 * std::fabs(sum)) break;
            power *= x / (n + 1);
            two *= 2.0;
        }
        t.qpp = sum / (beta * beta);
        // This is the closed form below rewritten: 2(1 − e) − (1 − e²) = (1 − e)² = y², free of
        // cancellation.
        t.qpv = y * y / beta;
    } else {
        const double e = t.velDecay;
        t.qpp = (2.0 * x - 3.0 + 4.0 * e - e * e) / (beta * beta);
        t.qpv = (2.0 * (1.0 - e) - (1.0 - e * e)) / beta;
    }
    return t;
}

} // namespace

void RotateDiagCov(const ArenaMatrix& R, const double d[3], ArenaSymMatrix& out)
{
    ArenaMatrix m(3, 3, 3, 3, R.arena);
    // Scaling column j of R by d[j] gives R·diag(d), so one product with Rᵀ completes the
    // covariance.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.rows[i][j] = R.rows[i][j] * d[j];
    out.SetProductNT(m, R);
}

void RotateLocal(const double R[3][3], double h, double v, ArenaSymMatrix& out)
{
    const double d[3] = {h, h, v};
    RotatePlain(R, d, out);
}

void BuildMotionBlock(const double R[3][3], const MotionNoise& k, int nv, int nc, double dt, double (*dense)[8],
                      ArenaSymMatrix& Q, int p)
{
    // At most 4 + 3 + 1 = 8, the column count of dense. nv must be 0 or 3 and nc 0 or 1, since the
    // velocity branches below write three states.
    const int d = 4 + nv + nc;
    auto q = [&Q](int i, int j) -> double& { return *Q.At(U(i), U(j)); };
    // Returns before dense is touched as well, so the caller's transition keeps its earlier
    // content.
    if (p < 0 || p + d > Q.n) return;

    // Clears old noise first, because the steps below assign just the coupled entries. One
    // triangle is enough for the symmetric block.
    for (int i = 0; i < d; ++i)
        for (int j = 0; j <= i; ++j) q(p + i, p + j) = 0.0;
    for (int i = 0; i < d; ++i)
        for (int j = 0; j < d; ++j) dense[i][j] = i == j ? 1.0 : 0.0;

    ArenaSymMatrix mv(3, 3, Q.arena);
    RotatePlain(R, k.vel, mv);

    // The Gauss–Markov form divides by maxHorVel and by β; the table
    // readers refuse such rows, and a row without them falls back to white
    // acceleration rather than dividing by zero.
    const bool gaussMarkov = k.order >= 2 && nv == 3 && k.maxHorVel > 0.0 && k.maxHorAcc > 0.0;
    if (!gaussMarkov) {
        for (int i = 0; i < nv; ++i) dense[i][4 + i] = dt;
        // Without velocity states the position itself wanders: its variance grows by the squared
        // velocity limit times dt².
        if (nv == 0) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j <= i; ++j) q(p + i, p + j) = dt * dt * mv.Get(U(i), U(j));
        } else {
            ArenaSymMatrix ma(3, 3, Q.arena);
            RotatePlain(R, k.acc, ma);
            const double dt2 = dt * dt, dt3 = dt2 * dt, dt4 = dt3 * dt;
            // The velocity-position block lies wholly below the diagonal, so all nine entries are
            // written, while the two diagonal blocks need j ≤ i. For dt = 2 the factors on a are
            // 16/3, 4 and 4.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const double a = ma.Get(U(i), U(j));
                    if (j <= i) {
                        q(p + i, p + j) = dt4 / 3.0 * a;
                        q(p + 4 + i, p + 4 + j) = dt2 * a;
                    }
                    q(p + 4 + i, p + j) = dt3 / 2.0 * a;
                }
        }
    } else {
        // Limits of 20 m/s and 1 m/s² give beta = 0.025 per second; dt = 10 then makes x = 0.25,
        // which takes the closed form.
        const double beta = 0.5 * k.maxHorAcc / k.maxHorVel;
        const GaussMarkovTerms t = GaussMarkov(beta, dt);
        for (int i = 0; i < 3; ++i) {
            dense[4 + i][4 + i] = t.velDecay;
            dense[i][4 + i] = t.posFromVel;
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // The noise scales with the velocity variance, not the acceleration variance, and
                // qvv stays below 1, so long intervals cannot push the added velocity noise past
                // that variance.
                const double m = mv.Get(U(i), U(j));
                if (j <= i) {
                    q(p + i, p + j) = t.qpp * m;
                    q(p + 4 + i, p + 4 + j) = t.qvv * m;
                }
                q(p + 4 + i, p + j) = t.qpv * m;
            }
    }

    const double cv = k.clockVel, ca = k.clockAcc;
    // With a drift state the noise comes from clockAcc alone; without one, from clockVel alone.
    // The drift follows any velocity states, at offset 4 or 7.
    if (nc) {
        const int drift = 4 + nv;
        dense[3][drift] = dt;
        const double dt2 = dt * dt;
        q(p + 3, p + 3) = dt2 * dt2 / 3.0 * ca * ca;
        q(p + drift, p + 3) = dt2 * dt / 2.0 * ca * ca;
        q(p + drift, p + drift) = dt2 * ca * ca;
    } else {
        // A steered clock keeps its offset bounded whatever the interval.
        q(p + 3, p + 3) = k.steering ? cv * cv : dt * dt * cv * cv;
    }
}

MotionNoise NoiseOf(const KinModel& k, const ClockModel& c, bool steering)
{
    const double il = gnss::kInvLambdaL1;
    const double h = (k.maxHorVel * il) * (k.maxHorVel * il), v = (k.maxVertVel * il) * (k.maxVertVel * il);
    const double ha = (k.maxHorAcc * il) * (k.maxHorAcc * il), va = (k.maxVerAcc * il) * (k.maxVerAcc * il);
    // maxHorVel and maxHorAcc stay in table units: they are used just for a ratio and for sign
    // tests, which the cycle scaling would not change.
    return {{h, h, v}, {ha, ha, va}, k.order, k.maxHorVel, k.maxHorAcc, c.maxClockVel * il, c.maxClockAcc * il, steering};
}

VelocityBlockChange VelocityChanges(const KinModel& k, const ClockModel& c, bool posOn, bool clockOn,
                                    const double R[3][3], ArenaSymMatrix& cov)
{
    const double il = gnss::kInvLambdaL1;
    VelocityBlockChange change;
    // cov is written in this branch alone, so it holds a new covariance only when pos is 1.
    // clockVariance is filled in whatever the clock decision.
    if (k.order != 0 && !posOn) {
        const double vh = k.maxHorVel * il, vv = k.maxVertVel * il;
        RotateLocal(R, vh * vh, vv * vv, cov);
        change.pos = 1;
    } else if (k.order == 0 && posOn) {
        change.pos = -1;
    }
    const double cv = c.maxClockVel * il;
    change.clockVariance = cv * cv;
    change.clock = c.order != 0 && !clockOn ? 1 : c.order == 0 && clockOn ? -1 : 0;
    return change;
}
