/*
 * Writes the records of a met store as a RINEX 2.10 file with three fixed types: pressure, dry
 * temperature and relative humidity. One lambda sends out the lines and remembers the first
 * failure, so the header lines need no checks of their own and the final status comes from that
 * one flag.
 */
#include "rinex/rinex_met_writer.h"

#include <string>

#include "foundation/calendar.h"
#include "foundation/met.h"
#include "foundation/text.h"
#include "nep/obs_records.h"
#include "nep/status.h"
#include "records/program_name.h"
#include "records/rinex_labels.h"

namespace {


const ObsHeader& EmptyHeader()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const ObsHeader header;
    return header;
}

} // namespace

int WriteRinexMetFile(const MetStore& store, const char* path, const ObsHeader* header)
{
    if (store.Count() == 0) return kStatusOk;
    const ObsHeader& h = header ? *header : EmptyHeader();

    const plat::FileHandle out = path ? plat::CreateNew(path) : plat::kInvalidHandle;
    if (out == plat::kInvalidHandle) return kStatusMetFileOpen;

    bool ok = true;
    auto line = [&](const std::string& s) {
        if (!ok) return;
        if (plat::Write(out, s.data(), static_cast<int64_t>(s.size())) != static_cast<int64_t>(s.size())) ok = false;
    };
    auto label = [](int id) { return text::Left(MetIdToLabel(id), kRinexLabelWidth) + "\n"; };

    line(text::Fixed(2.10, 9, 2) + std::string(11, ' ') + text::Left(kRinexMeteorologicalData, 20) +
         std::string(20, ' ') + label(kMetVersionType));
    line(text::Right(kProgramName, 20) + text::Left(h.agency, 20) + RinexRunDateText() + ' ' +
         label(kMetPgmRunByDate));
    line(text::Left(h.comments[2], 60) + label(kMetComment));
    line(text::Left(h.markerName, 60) + label(kMetMarkerName));
    // 6 + 18 + 36 characters fill the 60 columns before the label. The codes must keep the order
    // in which the loop below writes the values.
    line(text::Int(3, 6) + "    PR    TD    HR" + std::string(4 + 32, ' ') + label(kMetTypesOfObserv));
    line(std::string(60, ' ') + label(kMetEndOfHeader));

    for (int32_t i = 0; i < store.Count(); ++i) {
        const MetRecord& r = *store.At(i);
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        double second = 0.0;
        GpsTimeToDateRounded(r.time.GetWeek(), r.time.GetSecOfWeek(), 0.001, &year, &month, &day, &hour, &minute,
                             &second);
        std::string s = " " + TwoDigitYear(year);
        s += text::Int(month, 3);
        s += text::Int(day, 3);
        s += text::Int(hour, 3);
        s += text::Int(minute, 3);
        // The addend keeps a second held just below a whole number from being cut down: 29.999999
        // gives 30, not 29.
        s += text::Int(static_cast<long long>(second + 0.00001), 3);
        s += text::Fixed(r.pressure, 7, 1);
        s += text::Fixed(r.temperature, 7, 1);
        s += text::Fixed(r.humidity, 7, 1);
        // Pads the 18 columns of time and 21 of values to 80.
        s += std::string(41, ' ');
        s += '\n';
        line(s);
        if (!ok) break;
    }

    plat::Close(out);
    return ok ? kStatusOk : kStatusWriteError;
}

int MetStore::WriteRinexMet(const char* path, const ObsHeader* header) const
{
    return WriteRinexMetFile(*this, path, header);
}
