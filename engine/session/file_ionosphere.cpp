// Each file's broadcast ionosphere: the record of its own time.  Files of
// different days may share a run; a record of another day would put that
// day's delays into the file's equations.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/ion_utc.h"
#include "nep/nep.h"
#include "session/dgps_preprocessor.h"

namespace {

constexpr double kWeekSeconds = 604800.0;
// The record's time is the broadcast's UTC reference time, which lies days
// from the data it came with, and its week may be the broadcast's 8-bit count.
constexpr int kBroadcastWeeks = 256;
constexpr double kOwnTimeSpan = kWeekSeconds;

// Seconds from t to the record's time, weeks compared modulo the broadcast
// count; NaN when the record carries no time.
double SecondsTo(const GpsTime& t, const IonUtcRecord& r)
{
    const int week = r.week;
    const double seconds = r.secondsOfWeek;
    if (week <= 0 && seconds == 0.0) return std::numeric_limits<double>::quiet_NaN();
    int weeks = (week - t.GetWeek()) % kBroadcastWeeks;
    if (weeks < 0) weeks += kBroadcastWeeks;
    if (weeks >= kBroadcastWeeks / 2) weeks -= kBroadcastWeeks;
    return weeks * kWeekSeconds + seconds - t.GetSecOfWeek();
}

// The record of the store nearest t within the span; a record without a time
// only when `timeless` (it then comes from the file's own ION file).
const IonUtcRecord* RecordOfTime(const IonUtcStore& store, const GpsTime& t, bool timeless)
{
    const IonUtcRecord* best = nullptr;
    double bestDistance = kOwnTimeSpan;
    for (int32_t i = 0; i < store.Count(); ++i) {
        const IonUtcRecord* r = store.At(i);
        const double d = std::fabs(SecondsTo(t, *r));
        if (std::isnan(d) && timeless && best == nullptr) best = r;
        if (d < bestDistance) {
            best = r;
            bestDistance = d;
        }
    }
    return best;
}

std::string Named(const char* path) { return "'" + std::string(path != nullptr ? path : "") + "'"; }

} // namespace

void PreProcJob::ChooseIonospheres()
{
    for (int j = 0; j < FileCount(); ++j) {
        FormatFile* file = InputFile(j);
        PreProcObservations& store = Store(j);
        store.hasIonosphere = false;
        const GpsTime first = file->GetStartTime();
        const char* ionPath = file->GetFileName(NEP_FILE_ION);
        IonUtcStore own;
        if (ionPath != nullptr && *ionPath != '\0') own.ReadIonFile(ionPath);
        const bool hasOwn = own.Count() > 0;
        const IonUtcRecord* r = nullptr;
        if (first.IsValid())
            r = hasOwn ? RecordOfTime(own, first, true) : RecordOfTime(input_.services.IonUtc(), first, false);
        if (r != nullptr) {
            for (int k = 0; k < 4; ++k) {
                store.ionosphereAlpha[k] = r->alpha[k];
                store.ionosphereBeta[k] = r->beta[k];
            }
            store.hasIonosphere = true;
        } else if (hasOwn) {
            Diagnostic("the ION file " + Named(ionPath) + " of " + Named(file->GetPath()) +
                       " is of another time (week " + std::to_string(own.At(0)->week) +
                       "): not used; the file is taken without an ionosphere model");
        } else {
            Diagnostic("no broadcast ionosphere of the time of " + Named(file->GetPath()) +
                       ": the file is taken without an ionosphere model");
        }
    }
}
