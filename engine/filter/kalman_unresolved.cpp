/*
 * Hands the basis, per frequency, the union of float and fixed satellites, as either kind has an
 * ambiguity.
 */
#include "filter/kalman_filter.h"

void KalmanFilter::GetUnresolved(const SvSet* skipL1, const SvSet* skipL2, SvSet* onlyResolved,
                                 SvSet* halfResolved, SvSet* unresolved) const
{
    SvSet l1, l2;
    SvSet::Union(&l1, &n1Set, &fixedL1);
    SvSet::Union(&l2, &n2Set, &fixedL2);
    basis.GetUnresolved(skipL1, skipL2, &l1, &l2, onlyResolved, halfResolved, unresolved);
}
