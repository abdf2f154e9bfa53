/*
 * Turns what a services facade holds into W-file input: a file header built from the job's header
 * data, and a walk that hands the usable messages to a callback until it declines one. GEO and
 * time of week are checked before the callback runs, so it receives values that fit a record.
 */
#include "convert/sbas_facade_messages.h"

#include "foundation/sbas_decode.h"
#include "foundation/sbas_store.h"
#include "nep/obs_records.h"
#include "services/aux_data_server.h"

bool BuildFacadeWFileHeader(const ObsHeader* header, bool withReceiverNumber, uint8_t out[wfile::kHeaderSize])
{
    if (header == nullptr || (header->flags & ObsHeader::kFirstEpoch) == 0) return false;
    const bool receiver = (header->flags & ObsHeader::kReceiver) != 0;
    wfile::BuildHeader(out, header->firstEpochWeek, receiver ? header->receiverType : nullptr,
                       receiver ? header->receiverVersion : nullptr,
                       receiver && withReceiverNumber ? header->receiverNumber : nullptr);
    return true;
}

bool ForEachFacadeSbasMessage(AuxDataServer& source, float* percent, int32_t* refused,
                              const std::function<bool(const SbasRecord&, int, int64_t)>& visit)
{
    const int count = source.GetSbasMessageCount();
    int done = 0;
    SbasRecord m;
    for (bool more = source.GetFirstSbasMessage(&m); more; more = source.GetNextSbasMessage(&m)) {
        ++done;
        // Refused messages count as done too, so the third of four messages gives 75 even if one
        // was passed over.
        if (percent != nullptr && count > 0) *percent = static_cast<float>(100.0 * done / count);
        const int geo = SbasMessageDecoder::MapGeo(m.geo);
        // The product is formed in 64 bits, so that an out-of-range time reaches the check below
        // instead of wrapping in 32.
        const int64_t ms = static_cast<int64_t>(m.timeOfWeek) * 1000;
        if (geo < 0 || ms < 0 || ms >= wfile::kWeekMs) {
            if (refused != nullptr) ++*refused;
            continue;
        }
        if (!visit(m, geo, ms)) return false;
    }
    return true;
}
