#pragma once

// The SBAS messages a services facade holds, as both SBAS file writers take
// them: the W-file header made from the job's header, and one walk over the
// messages that can become W-file records.

#include <cstdint>
#include <functional>

#include "foundation/sbas_records.h"

class AuxDataServer;
struct ObsHeader;
struct SbasRecord;

// False when the header holds no first epoch (there is no week to give the
// file).  The receiver number is written only when withReceiverNumber is set.
bool BuildFacadeWFileHeader(const ObsHeader* header, bool withReceiverNumber, uint8_t out[wfile::kHeaderSize]);

// Visits the facade's messages in order with their GEO (65-96) and time of
// week in ms, keeping *percent up to date; messages whose GEO or time cannot
// be a W-file record are counted in *refused (may be null) and passed over.
// visit returns false to stop the walk; false when it was stopped.
bool ForEachFacadeSbasMessage(AuxDataServer& source, float* percent, int32_t* refused,
                              const std::function<bool(const SbasRecord& message, int geo, int64_t ms)>& visit);
