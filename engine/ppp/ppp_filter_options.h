#pragma once

// The option values the PPP filter wrapper takes, read from the engine's
// settings block.

#include "models/solver_settings.h"
#include "ppp/rtk_filter_ppp.h"

PppFilterOptions PppFilterOptionsOf(const SolverSettings& s);
