#pragma once

// The option values the PPP filter wrapper takes: the engine's settings
// block itself.

#include "models/solver_settings.h"
#include "ppp/rtk_filter_ppp.h"

inline const PppFilterOptions& PppFilterOptionsOf(const SolverSettings& s) { return s; }
