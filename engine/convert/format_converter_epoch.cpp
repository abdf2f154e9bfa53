// Epoch and header steps of the conversion job.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert/format_converter_job.h"
#include "foundation/text.h"

void FormatConverterJob::DropUnusedSystems(ObsEpoch* epoch) const
{
    if (useGps_ && useGlonass_ && useSbas_) return;
    int i = 0;
    while (i < epoch->UsedSatellites()) {
        const int sat = epoch->sats[i].satellite;
        const bool drop = (sat >= 1 && sat <= 32 && !useGps_) || (sat >= 33 && sat <= 64 && !useGlonass_) ||
                          (sat >= 65 && sat <= 96 && !useSbas_);
        if (!drop) {
            ++i;
            continue;
        }
        // The last satellite takes the place, which is examined again.
        const int last = epoch->UsedSatellites() - 1;
        if (i != last) epoch->sats[i] = epoch->sats[last];
        epoch->satCount = last;
    }
}

void FormatConverterJob::ClearPhases(ObsEpoch* epoch)
{
    for (int i = 0; i < epoch->UsedSatellites(); ++i) {
        SatObs& s = epoch->sats[i];
        for (int k = 0; k < s.UsedValues(); ++k) s.obs[k].phase = 0.0;
    }
}

void FormatConverterJob::DropPhaseTypes(ObsHeader* h)
{
    // Single list with its count column of the first 32 satellite rows.
    int n = std::clamp(h->typeCount, 0, ObsHeader::kMaxTypes);
    for (int t = 0; t < n;) {
        if (h->typeLetter[t] != 'L') {
            ++t;
            continue;
        }
        const int last = n - 1;
        h->typeLetter[t] = h->typeLetter[last];
        h->typeBand[t] = h->typeBand[last];
        for (int sat = 1; sat <= 32; ++sat) h->obsCountSingle[sat][t] = h->obsCountSingle[sat][last];
        n = last;
    }
    h->typeCount = n;
    if (h->systemCount <= 0) return;
    int m = std::clamp(h->systemTypeCount[0], 0, ObsHeader::kMaxTypes);
    for (int t = 0; t < m;) {
        if (h->systemTypeLetter[0][t] != 'L') {
            ++t;
            continue;
        }
        const int last = m - 1;
        h->systemTypeLetter[0][t] = h->systemTypeLetter[0][last];
        h->systemTypeBand[0][t] = h->systemTypeBand[0][last];
        h->systemTypeAttribute[0][t] = h->systemTypeAttribute[0][last];
        for (int sat = 0; sat <= ObsHeader::kMaxSatNumber; ++sat) h->obsCountSystem[sat][t] = h->obsCountSystem[sat][last];
        m = last;
    }
    h->systemTypeCount[0] = m;
}

namespace {

void CopyText(char* dst, const char* src) { StrCopyN(dst, src, ObsHeader::kTextSize); }

// Satellite rows of one system in the count tables.
void ClearSystemRows(ObsHeader* h, char system)
{
    int first = 0, last = -1;
    if (system == 'G') first = 1, last = 32;
    if (system == 'R') first = 33, last = 64;
    if (system == 'S') first = 65, last = 96;
    for (int sat = first; sat <= last; ++sat) {
        std::memset(h->obsCountSingle[sat], 0, sizeof h->obsCountSingle[sat]);
        std::memset(h->obsCountSystem[sat], 0, sizeof h->obsCountSystem[sat]);
    }
}

void RemoveSystemList(ObsHeader* h, char system)
{
    int n = std::clamp(h->systemCount, 0, ObsHeader::kMaxSystems);
    for (int k = 0; k < n;) {
        if (h->systemLetter[k] != system) {
            ++k;
            continue;
        }
        const int last = n - 1;
        h->systemLetter[k] = h->systemLetter[last];
        h->systemTypeCount[k] = h->systemTypeCount[last];
        std::memcpy(h->systemTypeLetter[k], h->systemTypeLetter[last], ObsHeader::kMaxTypes);
        std::memcpy(h->systemTypeBand[k], h->systemTypeBand[last], ObsHeader::kMaxTypes);
        std::memcpy(h->systemTypeAttribute[k], h->systemTypeAttribute[last], ObsHeader::kMaxTypes);
        n = last;
    }
    h->systemCount = n;
}

} // namespace

void FormatConverterJob::MergeHeader(ObsHeader* job, ObsHeader* in) const
{
    const uint32_t have = job->flags;
    const uint32_t f = in->flags;
    uint32_t got = 0;
    if ((f & ObsHeader::kFirstEpoch) && !(have & ObsHeader::kFirstEpoch)) {
        job->firstEpochSeconds = in->firstEpochSeconds;
        job->firstEpochWeek = in->firstEpochWeek;
        got |= ObsHeader::kFirstEpoch;
    }
    if ((f & ObsHeader::kMarker) && !(have & ObsHeader::kMarker)) {
        CopyText(job->markerName, in->markerName);
        CopyText(job->markerNumber, in->markerNumber);
        job->markerKind = in->markerKind;
        job->interval = in->interval;
        got |= ObsHeader::kMarker;
    }
    if ((f & ObsHeader::kInterval) && !(have & ObsHeader::kInterval)) {
        job->interval = in->interval;
        got |= ObsHeader::kInterval;
    }
    if ((f & ObsHeader::kApproxPosition) && !(have & ObsHeader::kApproxPosition)) {
        std::memcpy(job->approxPosition, in->approxPosition, sizeof job->approxPosition);
        got |= ObsHeader::kApproxPosition;
    }
    if ((f & ObsHeader::kAntenna) && !(have & ObsHeader::kAntenna)) {
        job->slantHeight = in->slantHeight;
        job->antennaRadius = in->antennaRadius;
        job->verticalHeight = in->verticalHeight;
        job->eccentricity = in->eccentricity;
        job->eccentricityAzimuth = in->eccentricityAzimuth;
        got |= ObsHeader::kAntenna;
    }
    if (f & ObsHeader::kReceiver) {
        if (!(have & ObsHeader::kReceiver)) CopyText(job->receiverNumber, in->receiverNumber);
        CopyText(job->receiverType, in->receiverType);
        CopyText(job->receiverVersion, in->receiverVersion);
        CopyText(job->receiverOptions, in->receiverOptions);
        got |= ObsHeader::kReceiver;
    }
    if ((f & ObsHeader::kAntennaId) && !(have & ObsHeader::kAntennaId)) {
        CopyText(job->antennaType, in->antennaType);
        CopyText(job->antennaNumber, in->antennaNumber);
        got |= ObsHeader::kAntennaId;
    }
    if ((f & ObsHeader::kObserver) && !(have & ObsHeader::kObserver)) {
        CopyText(job->observer, in->observer);
        CopyText(job->agency, in->agency);
        got |= ObsHeader::kObserver;
    }
    if ((f & ObsHeader::kRunBy) && !(have & ObsHeader::kRunBy)) {
        CopyText(job->runBy, in->runBy);
        got |= ObsHeader::kRunBy;
    }
    if (f & ObsHeader::kWavelengthLine) {
        job->wavelengthFactorL1 = in->wavelengthFactorL1;
        job->wavelengthFactorL2 = in->wavelengthFactorL2;
        got |= ObsHeader::kWavelengthLine;
    }
    if (f & ObsHeader::kTimeSystem) {
        job->timeSystem = in->timeSystem;
        job->leapSeconds = in->leapSeconds;
        got |= ObsHeader::kTimeSystem;
    }
    if (f & ObsHeader::kObsCounts) {
        const struct {
            bool use;
            char letter;
        } systems[] = {{useGps_, 'G'}, {useGlonass_, 'R'}, {useSbas_, 'S'}};
        for (const auto& s : systems) {
            if (s.use) continue;
            RemoveSystemList(in, s.letter);
            ClearSystemRows(in, s.letter);
        }
        std::memcpy(job->obsCountSingle, in->obsCountSingle, sizeof job->obsCountSingle);
        std::memcpy(job->obsCountSystem, in->obsCountSystem, sizeof job->obsCountSystem);
        got |= ObsHeader::kObsCounts;
    }
    if (f & ObsHeader::kTypeLists) {
        job->systemCount = std::clamp(in->systemCount, 0, ObsHeader::kMaxSystems);
        std::memcpy(job->systemLetter, in->systemLetter, sizeof job->systemLetter);
        std::memcpy(job->systemTypeCount, in->systemTypeCount, sizeof job->systemTypeCount);
        std::memcpy(job->systemTypeLetter, in->systemTypeLetter, sizeof job->systemTypeLetter);
        std::memcpy(job->systemTypeBand, in->systemTypeBand, sizeof job->systemTypeBand);
        std::memcpy(job->systemTypeAttribute, in->systemTypeAttribute, sizeof job->systemTypeAttribute);
        job->typeCount = std::clamp(in->typeCount, 0, ObsHeader::kMaxTypes);
        std::memcpy(job->typeLetter, in->typeLetter, sizeof job->typeLetter);
        std::memcpy(job->typeBand, in->typeBand, sizeof job->typeBand);
        job->epochDataCount = std::clamp(in->epochDataCount, 0, ObsHeader::kTextSize - 1);
        std::memcpy(job->epochDataKinds, in->epochDataKinds, sizeof job->epochDataKinds);
        got |= ObsHeader::kTypeLists;
    }
    job->flags |= got;
}
