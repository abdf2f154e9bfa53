#pragma once

// Carrying fixed double-difference ambiguities from one filter state into
// another of the same epoch (the forward and backward states of a smoothing
// pass).  Both run on the search workspace of the bound filter workspace and
// take every temporary from its arena.

#include "filter/ambiguity_basis.h"
#include "filter/kf_state.h"
#include "filter/sv_set.h"

// On target: brings the reference satellites of target and other into
// agreement group by group; where target cannot use other's references,
// other's fixed double differences become integer rows of fixedAS (a copy of
// other's basis).  Float ambiguities of target within threshold (state
// units) of the values other's fixes imply are held there, the others lose
// their state; then the rows of fixedAS are imposed.  flag is not used.
void InitializeAmbiguities(KfState& target, KfState* other, int* flag, double sigma, double threshold,
                           AmbiguityBasis* fixedAS);

// Imposes the integer rows of fixedAS on target in its current search
// system.  1 when the rows were imposed or nothing was left to impose; 0 when
// the search system cannot be built, no row survives the transform, the
// search matrix stays singular or the position jump is refused.
int reinitAmbiguityStructure(KfState& target, const SvSet* prefer, const SvSet* excludeL1, const SvSet* excludeL2,
                             double sigma, AmbiguityBasis* fixedAS);
