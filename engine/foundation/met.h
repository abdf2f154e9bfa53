#pragma once

// Surface meteorological records of a station (temperature, humidity,
// pressure), the per-station store that follows the processing epoch, and its
// two text outputs: the RINEX 2 meteorological file and the raw set's
// "SITE INFORMATION" S-file.  Also the RINEX "D" number formatter that the
// navigation writer shares.

#include <cstdint>
#include <string>

#include "foundation/dyn_array.h"
#include "nep/gps_time.h"
#include "platform/platform.h"

struct ObsHeader;

// One surface meteorological sample.
struct MetRecord {
    GpsTime time;
    double temperature = 0.0;   // dry temperature, deg C
    double humidity = 0.0;      // relative humidity, %
    double pressure = 0.0;      // hPa
};
static_assert(sizeof(MetRecord) == 40, "MetRecord is 40 bytes in memory");

using MetRecordArray = DynArray<MetRecord>;

// The records of one station in strictly increasing time order, with a
// current record that follows the processing epoch and the water-vapour
// pressure of that record.  Records handed out are views into the store,
// valid until the next Add or Clear.
class MetStore {
public:
    // Inserted records keep this distance from both neighbours; appends after
    // the last record only have to be later.
    static constexpr double kMinSpacing = 600.0;

    MetStore();

    // Drops implausible times, duplicates and records too close to a
    // neighbour, silently.
    void Add(MetRecord record);
    // Moves the current record to the one nearest t (only when t differs from
    // the last query by more than 0.03 s).
    void SelectNearest(const GpsTime& t);
    const MetRecord* GetFirst();
    const MetRecord* GetNext();
    const MetRecord* GetCurrent() const;
    bool HasData() const { return records.Count() > 0; }
    // Empties the store (storage back to its initial capacity).
    void Clear();

    // Partial water-vapour pressure of the current record, hPa (0 at or
    // below 0 deg C).
    double VapourPressure() const { return vapourPressure; }
    int32_t Count() const { return records.Count(); }
    const MetRecord* At(int32_t i) const { return (i >= 0 && i < records.Count()) ? records.At(i) : nullptr; }

    // Writers kept on the store for its callers; each forwards to its
    // format's writer (rinex/rinex_met_writer.h, formats/tav_site_file.h).
    int WriteRinexMet(const char* path, const ObsHeader* header) const;
    int WriteSiteFile(const char* path, const ObsHeader* header) const;

private:
    void MakeCurrent(int32_t index);
    void UpdateVapourPressure();

    GpsTime currentTime;
    bool hasCurrent;
    int32_t currentIndex;
    MetRecordArray records;
    double vapourPressure;
};

// One store per station index 0, 1, ...
using MetStoreArray = DynArray<MetStore>;

// Saturation water-vapour pressure (Goff-Gratch): the temperature in deg C is
// replaced by the pressure in hPa.
void SatVapourPressure(double* temperature);

// The RINEX "D" form of x in a field of the given width: the value printed as
// "%width.precision e" of 10 x with the point moved one place left, so the
// mantissa starts with the point (".150000000000D+01" for 1.5 at 19.11).  A
// zero never carries a minus sign.  Locale-independent.
std::string FormatRinexDouble(double x, int width, int precision);

// "DD - MON - YY HH:MM" of the current UTC date and time for the date column
// of "PGM / RUN BY / DATE" lines (the fixable clock of clock.h).
std::string RinexRunDateText();
// Last two digits of a year, zero-padded ("07").
std::string TwoDigitYear(int year);
