#include "formats/cut_epoch.h"

#include "foundation/calendar.h"

InputCut InputCutAfter(const GpsTime& last)
{
    InputCut cut;
    if (!last.IsValid()) return cut;
    // To the millisecond, as the readers date their epochs.
    GpsTimeToDateRounded(last.GetWeek(), last.GetSecOfWeek(), 0.001, &cut.year, &cut.month, &cut.day, &cut.hour,
                         &cut.minute, &cut.seconds);
    return cut;
}
