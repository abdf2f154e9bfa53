/*
 * A scalar Kalman update that gives a new value more weight the longer ago the last one came.
 */
#include "vrs/vrs_weight_smoother.h"

double VrsUpdateWeightSmoother(VrsWeightSmoother& s, double x, const GpsTime& t)
{
    const double dt = t - s.lastTime;
    if (!s.lastTime.IsValid() || dt > s.timeScale) {
        s.value = x;
        s.variance = s.measurementVariance;
    } else if (dt > 0.0) {
        const double q = s.measurementVariance;
        // With q = 1, variance 1 and dt half of timeScale, predicted is 1.25 and the gain 1.25 /
        // 2.25 = 0.56.
        const double predicted = s.variance + dt * dt * q / (s.timeScale * s.timeScale);
        const double gain = predicted / (q + predicted);
        s.value += gain * (x - s.value);
        s.variance = predicted * (1.0 - gain);
    }
    s.lastTime = t;
    return s.value;
}
