// The position sigma of a filter state and the estimate files of the
// Kalman filter (pos.cov, vel.cov, clock.est, vel.est, tropo.est,
// antoff.est).  Numbers are written without the process locale.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "filter/kalman_filter.h"
#include "foundation/constants.h"
#include "foundation/text.h"

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

std::string F(double v, int precision) { return text::Fixed(v, 0, precision); }

// A null stream stands for an estimate file that is not open; the text is then dropped, so callers
// need no test of their own.
void Put(std::FILE* f, const std::string& s)
{
    if (f) std::fwrite(s.data(), 1, s.size(), f);
}

// Sigmas (m) along the local axes (columns of R) of the 3 × 3 covariance
// block of P at first (cycles²): √diag(Rᵀ·P·R)·λ1.
void LocalSigmas(const ArenaMatrix& R, const ArenaSymMatrix& P, int first, double out[3])
{
    for (int a = 0; a < 3; ++a) {
        double m = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m += R.At(U(i), U(a)) * P.Get(U(first + i), U(first + j)) * R.At(U(j), U(a));
        // Rounding can leave a tiny negative sum, and fabs keeps sqrt from returning NaN for it.
        // One factor of λ1 is enough because the root has already turned cycles² into cycles.
        out[a] = std::sqrt(std::fabs(m)) * gnss::kLambdaL1;
    }
}

double Sigma(const ArenaSymMatrix& P, int i) { return std::sqrt(std::fabs(P.Get(U(i), U(i)))) * gnss::kLambdaL1; }

} // namespace

double KfState::PositionSigma3d() const { return PositionSigma(P, PositionIndex()); }

void KalmanFilter::WriteEstimateLogs(const ArenaMatrix& R, double timeS)
{
    const int p = PositionIndex();
    // Position and clock occupy p to p + 3, so the covariance must reach that far before the
    // indices below are used.
    if (p < 0 || p + 3 >= P.n) return;
    const int clock = p + 3;
    const int posVel = p + 4;
    // The flag counts as 0 or 1: with p = 10 the clock velocity is state 14 without velocity
    // states and 17 with them.
    const int clkVel = p + 4 + 3 * posVelOn;
    const int tropo = p - 1;
    // Valid only while pcoOn is set, as tropo is under tropoOn. With p = 10 this gives 8 when a
    // troposphere state lies between, otherwise 9.
    const int pco = p - 1 - tropoOn;
    std::FILE** f = logFiles.file;
    const std::string t = F(timeS, 2);
    double s[3];

    LocalSigmas(R, P, p, s);
    Put(f[KfLogFiles::PosCov],
        t + " " + F(s[0], 4) + " " + F(s[1], 4) + " " + F(s[2], 4) + " " + F(Sigma(P, clock), 4) + "\n");

    if (posVelOn || clkVelOn) {
        std::string line = t;
        if (posVelOn) {
            // s can be reused here because the position sigmas have already been written.
            LocalSigmas(R, P, posVel, s);
            line += " " + F(s[0], 4) + " " + F(s[1], 4) + " " + F(s[2], 4);
        }
        if (clkVelOn) line += " " + F(Sigma(P, clkVel), 4);
        Put(f[KfLogFiles::VelCov], line + "\n");
    }
    if (posVelOn) {
        double v[3];
        for (int a = 0; a < 3; ++a) {
            v[a] = 0.0;
            // Column a of R is a local axis, so this dot product is the velocity component along
            // it (Rᵀ·v), still in cycles per second.
            for (int i = 0; i < 3; ++i) v[a] += R.At(U(i), U(a)) * x[U(posVel + i)];
            v[a] *= gnss::kLambdaL1;
        }
        Put(f[KfLogFiles::VelEst], t + " " + F(v[0], 4) + " " + F(v[1], 4) + " " + F(v[2], 4) + "\n");
    }
    {
        std::string line = " " + t + " " + F(x[U(clock)] * gnss::kLambdaL1, 2) + " ";
        if (clkVelOn) line += " " + F(x[U(clkVel)] * gnss::kLambdaL1, 4);
        Put(f[KfLogFiles::ClockEst], line + "\n");
    }
    if (tropoOn)
        Put(f[KfLogFiles::TropoEst],
            t + " " + F(x[U(tropo)] * gnss::kLambdaL1, 4) + " " + F(Sigma(P, tropo), 4) + "\n");
    if (pcoOn)
        Put(f[KfLogFiles::AntOffEst], t + " " + F(x[U(pco)] * gnss::kLambdaL1, 4) + " " + F(Sigma(P, pco), 4) + "\n");
}
