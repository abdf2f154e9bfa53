#pragma once

// Observation models of one station, run on the rows of its epoch that
// belong to a set of usable satellites; every engine runs them per station.

#include "filter/sv_set.h"
#include "input/station_position.h"
#include "models/epoch_block.h"

class AuxDataServerBase;

// The Earth's turn during the signal's flight (Sagnac term): each row's
// modelled range grows by (x_sat y_sta - y_sat x_sta) * omega / c.
void ApplySagnac(EpochBlock& block, const StationPosition& station, const SvSet& usable);

// Zenith delays (m) of the station's models: the standard-atmosphere dry
// delay at the height above the geoid, and the Hopfield wet delay for 293 K,
// 10 hPa and a 12000 m wet layer.
double DryZenithDelay(AuxDataServerBase& services, const StationPosition& station);
double WetZenithDelay(AuxDataServerBase& services, const StationPosition& station);

// Maps the zenith delays to each row (Chao): the dry part goes into the
// modelled range, the wet part into the row's wet delay and, with
// wetCompensation, into the range as well.
void ApplyTroposphere(EpochBlock& block, const StationPosition& station, const SvSet& usable, double dryZenith,
                      double wetZenith, bool wetCompensation, AuxDataServerBase& services);
