/*
 * Gives RTK tests reference values: code and phase taken from RINEX epochs, and ranges modelled
 * from satellite positions. GeometricRange joins the geometry: it iterates the light time on
 * positions from the given store, then adds Troposphere, which gets latitude and height from
 * LatitudeHeight.
 */
#include "support/rtk_sim_truth.h"

#include <cmath>
#include <memory>

#include "foundation/ephemeris_store.h"
#include "foundation/xyz.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "support/test_support.h"

namespace testsupport::rtksim {

std::vector<ObsEpoch> ReadEpochs(const std::string& name, int count) {
    std::vector<ObsEpoch> out;
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, testsupport::DataFile(name).c_str());
    if (!f.Open()) return out;
    auto e = std::make_unique<ObsEpoch>();
    for (f.Rewind(false); f.HasEpoch() && static_cast<int>(out.size()) < count; f.NextEpoch(false)) {
        // The same object is filled each time, so push_back has to copy it.
        f.ReadEpoch(e.get(), nullptr);
        out.push_back(*e);
    }
    return out;
}

// Band 1 comes from code 1C and band 2 from 2X only; other codes count as missing, and so does a
// phase of zero. The code time is scaled by the speed of light: 0.07 s gives about 20985472 m,
// less the correction.
bool Measure(const ObsEpoch& ep, int sat, Measured* m) {
    for (int i = 0; i < ep.satCount; ++i) {
        const SatObs& so = ep.sats[i];
        if (so.satellite != sat) continue;
        const ObsValue *c1 = nullptr, *c2 = nullptr, *l1 = nullptr, *l2 = nullptr;
        for (int k = 0; k < so.UsedValues(); ++k) {
            const ObsValue& v = so.obs[k];
            if (v.IsCode("1C")) c1 = l1 = &v;
            if (v.IsCode("2X")) c2 = l2 = &v;
        }
        if (!c1 || !c2 || !c1->HasCodeMeasurement() || !c2->HasCodeMeasurement() || l1->phase == 0 ||
            l2->phase == 0)
            return false;
        *m = {c1->codeTime * kC - c1->codeCorrection, c2->codeTime * kC - c2->codeCorrection, l1->phase, l2->phase};
        return true;
    }
    return false;
}

// Starts from the latitude for height zero and runs ten fixed rounds. The division by cos(phi)
// rules out points at the poles.
void LatitudeHeight(const double r[3], double* lat, double* height) {
    const double a = 6378137.0, e2 = 6.69437999014e-3;
    const double p = std::hypot(r[0], r[1]);
    double phi = std::atan2(r[2], p * (1 - e2)), h = 0;
    for (int i = 0; i < 10; ++i) {
        const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
        h = p / std::cos(phi) - n;
        phi = std::atan2(r[2], p * (1 - e2 * n / (n + h)));
    }
    *lat = phi;
    *height = h;
}

double Troposphere(const double r[3], const double los[3], double* sinElevation) {
    double lat = 0, h = 0;
    LatitudeHeight(r, &lat, &h);
    const double lon = std::atan2(r[1], r[0]);
    const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    // los must be a unit vector; its product with the local vertical is the sine of the elevation.
    // At 30 degrees that is 0.5, which doubles the zenith delay.
    const double cosZ = los[0] * up[0] + los[1] * up[1] + los[2] * up[2];
    *sinElevation = cosZ;
    const double pressure = 1013.25 * std::pow(1 - 2.2557e-5 * h, 5.2568);
    const double temp = 15.0 - 6.5e-3 * h + 273.16;
    // At height zero temp is 288.16 K and the vapour pressure about 12 hPa, giving roughly 2.3 m
    // dry and 0.12 m wet delay at the zenith.
    const double vapour = 6.108 * 0.7 * std::exp((17.15 * temp - 4684.0) / (temp - 38.45));
    const double dry = 0.0022768 * pressure / (1 - 0.00266 * std::cos(2 * lat) - 0.00028 * h / 1e3);
    const double wet = 0.002277 * (1255.0 / temp + 0.05) * vapour;
    return (dry + wet) / cosZ;
}

bool GeometricRange(EphemerisStore& store, int sat, const GpsTime& t, const double r[3], Range* out) {
    double tau = 0.075;
    for (int it = 0; it < 4; ++it) {
        Xyz p, v, geo;
        double clock = 0, groupDelay = 0;
        int source = 0, issue = 0;
        std::int16_t accuracy = 0;
        if (!store.GetSatPosition(sat, t - tau, &p, &v, &clock, &groupDelay, &source, &issue, false, &accuracy, &geo))
            return false;
        // In 0.075 s the Earth turns about 5.5e-6 rad, some 145 m at 26600 km from the axis.
        const double a = kOmegaEarth * tau;
        const double s[3] = {p.x * std::cos(a) + p.y * std::sin(a), -p.x * std::sin(a) + p.y * std::cos(a), p.z};
        const double d[3] = {s[0] - r[0], s[1] - r[1], s[2] - r[2]};
        out->rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int c = 0; c < 3; ++c) out->los[c] = d[c] / out->rho;
        out->clock = clock;
        tau = out->rho / kC;
    }
    // Added after the loop, so the light time rests on geometry alone. The satellite clock is
    // returned but not applied to rho.
    out->rho += Troposphere(r, out->los, &out->sinElevation);
    return true;
}

} // namespace testsupport::rtksim
