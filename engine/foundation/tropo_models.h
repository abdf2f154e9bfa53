#pragma once

// Troposphere models of the services facade.  The station list (one MetStore
// per station index) lives here because the station-bound slant delays read
// each station's current meteorological record; the models themselves are
// added with the troposphere and geoid functions.

#include <cstdint>

#include "foundation/met.h"

class TropoModels {
public:
    TropoModels() = default;

    // The station's store, or null for an index the list does not hold.
    MetStore* Station(int station) { return (station >= 0 && station < stations.Count()) ? stations.At(station) : nullptr; }
    const MetStore* Station(int station) const
    {
        return (station >= 0 && station < stations.Count()) ? stations.At(station) : nullptr;
    }

    MetStoreArray stations{64, 64};
};
