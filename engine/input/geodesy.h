#pragma once

// The WGS-84 conversions live with the models in the foundation layer; the
// engines keep reaching them under this name.
#include "foundation/geodesy.h"
