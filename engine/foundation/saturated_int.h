#pragma once

// Counts and limits the filters compute in floating point, as whole numbers.
// A value read from a file or made of one can be anything a double holds; the
// conversion to int must then still be defined.

#include <cmath>
#include <climits>

// v rounded toward zero; `otherwise` when v is not a number, the nearest end
// of int's range beyond it.
inline int SaturatedInt(double v, int otherwise)
{
    if (std::isnan(v)) return otherwise;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}
