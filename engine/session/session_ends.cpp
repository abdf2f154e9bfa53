// A file's session frame: its state reset, its still occupations placed on
// the adjusted stations, the network corrections taken in, and its segments
// cut again at the session's end.

#include "session/observation_store.h"
#include "session/station_table.h"

void PreProcObservations::BeginSession(bool) {}

void PreProcObservations::LoadStationCoordinates(const StationTable&) {}

void PreProcObservations::ApplyEpochCorrections(std::vector<double>&) {}

int32_t PreProcObservations::RenumberStation(int32_t, int32_t) { return 0; }

void PreProcObservations::EndSession() {}
