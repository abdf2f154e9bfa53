#pragma once

// Geometric range (m) from a receiver at r to a satellite at s, both ECEF
// metres, s taken at transmission in the frame of that instant: the
// straight distance plus the Earth's turn during the signal's flight,
// (s_x r_y - s_y r_x) * omega / c, the sign of the single-point solver.
// Every range the session engine forms goes through here.
double SessionRange(const double s[3], const double r[3]);
