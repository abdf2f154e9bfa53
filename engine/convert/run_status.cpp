/*
 * Turns facts about an opened input into run statuses. Three helpers pass on or filter what a
 * reader or an earlier step reports, and ObservationDateStatus compares the observation times with
 * the navigation data. Inputs that lack a feature, or lack the times to compare, count as fine.
 */
#include "convert/run_status.h"

#include "formats/bfile.h"
#include "foundation/ephemeris_records.h"
#include "foundation/ephemeris_store.h"
#include "nep/format_file.h"
#include "nep/status.h"
#include "nep/input_cut.h"
#include "rinex/rinex_file.h"

int InputCompanionStatus(FormatFile* input)
{
    if (const auto* rinex = dynamic_cast<const RinexFile*>(input)) return rinex->GetCompanionStatus();
    return kStatusOk;
}

int SbasSourceStatus(int stepResult)
{
    // Only these two codes pass; other results are dropped as kStatusOk.
    return stepResult == kStatusInvalidSbasFile || stepResult == kStatusInvalidWFile ? stepResult : kStatusOk;
}

bool InputCutOf(FormatFile* input, InputCut* cut)
{
    const auto* source = dynamic_cast<const InputCutSource*>(input);
    return source != nullptr && source->GetInputCut(cut);
}

int ObservationDateStatus(FormatFile* input, EphemerisStore* navigation)
{
    if (input == nullptr || navigation == nullptr || !input->HasEpoch()) return kStatusOk;
    const GpsTime start = input->GetStartTime();
    // Dates before the first GPS week, or past the weeks a B-file holds,
    // would be written as weeks no reader takes back.  A week before the
    // first is a date the reader made, not the unset time.
    const auto beyondWeeks = [](const GpsTime& t) {
        return (t.GetWeek() < 0 && t != GpsTime()) || t.GetWeek() > bfile::kMaxWeek;
    };
    if (beyondWeeks(start) || beyondWeeks(input->GetEndTime())) return kStatusInvalidWeek;
    if (!start.IsValid()) return kStatusOk;
    GpsTime first, last;
    // Finds the earliest and latest valid transmission time without relying on the store's order.
    for (const EphemerisRecord* r = navigation->BeginIteration(true, true, true); r != nullptr;
         r = navigation->NextEphemeris()) {
        const GpsTime t = TransmissionTime(*r);
        if (!t.IsValid()) continue;
        if (!first.IsValid() || t < first) first = t;
        if (!last.IsValid() || t > last) last = t;
    }
    if (!first.IsValid()) return kStatusOk;
    const GpsTime end = input->GetEndTime();
    const double span = end.IsValid() && end > start ? end - start : 0.0;
    const double gap = start < first ? first - start : start > last ? start - last : 0.0;
    // The allowed gap is a week plus the length of the observations: for one day of data that is
    // 691200 s, so a start nine days (777600 s) after the last record is a mismatch.
    return gap > GpsTime::kSecondsPerWeek + span ? kStatusDateMismatch : kStatusOk;
}
