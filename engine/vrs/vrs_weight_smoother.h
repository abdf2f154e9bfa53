#pragma once

// A scalar random-walk smoother whose process noise grows with the squared
// time since its last update; a gap beyond timeScale restarts it.

#include "nep/gps_time.h"

struct VrsWeightSmoother {
    double value = 0.0;
    double variance = 0.0;
    GpsTime lastTime;  // unset until the first update
    double timeScale = 1800.0;           // s
    double measurementVariance = 1.0;
};

// Takes x at t; returns the new value.
double VrsUpdateWeightSmoother(VrsWeightSmoother& s, double x, const GpsTime& t);
