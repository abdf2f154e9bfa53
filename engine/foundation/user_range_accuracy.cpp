#include "foundation/user_range_accuracy.h"

double UserRangeAccuracy(int index)
{
    static constexpr double kUra[15] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                                        96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};
    if (index < 0 || index >= 15) return kUra[14];
    return kUra[index];
}
