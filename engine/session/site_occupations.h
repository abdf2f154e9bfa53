#pragma once

// Helpers of the site occupations of a session-engine file: the weather a
// file's raw sites are given and the names of sites that have none.

#include "formats/dfile.h"
#include "foundation/met.h"
#include "nep/obs_records.h"

// Naming mode in which static stretches without a site get generated names.
inline constexpr int kGeneratedSiteNames = 2;

// Weather of a file's raw sites; all 0 when there is none.
struct MeteoDefaults {
    double temperature = 0.0;   // deg C
    double humidity = 0.0;      // relative, %
    double pressure = 0.0;      // hPa
};

MeteoDefaults MeteoDefaultsFrom(const MetRecord& record);

// Static stretches or sites and moving ones after them; a static one after
// that is stop and go.
struct PatternCount {
    int statics = 0;
    int movingAfterStatic = 0;
    bool stopAndGo = false;
    void Add(bool isStatic)
    {
        if (isStatic) {
            if (movingAfterStatic > 0) stopAndGo = true;
            ++statics;
        } else if (statics > 0) {
            ++movingAfterStatic;
        }
    }
};

class FormatFile;

// One site a raw file reports; its id and description are ended.
struct RawSite {
    SiteOccupation occupation;
    char id[kSiteIdBufferSize] = {};
    char description[kSiteDescriptionBufferSize] = {};
};

// The first (first) or next site of file into site; false, site untouched,
// when there is none or file is null.
bool ReadRawSite(FormatFile* file, bool first, RawSite& site);

// Magnus dew point (deg C) of a temperature (deg C) and relative humidity
// (%); the temperature itself at or below 0 deg C or without a humidity.
double DewPoint(double temperature, double humidity);

// The static site record of a raw site occupation that ends at end, with
// the file's vertical antenna height.  id and description may be null.
DFileRecord RecordFromRawSite(const SiteOccupation& site, const char* id, const char* description,
                              const GpsTime& end, const MeteoDefaults* meteo);

// The name, description, antenna height and weather of a raw site, as
// RecordFromRawSite gives them, written into r.
void FillRawSiteRecord(DFileRecord& r, double antennaHeight, const char* id, const char* description,
                       const MeteoDefaults* meteo);

// Name of an unnamed static stretch: a letter from the file index (23
// letters, then again from A) and three digits from the segment index
// (segment 0 gives 001, 999 gives 000).
void GeneratedSiteName(int fileIndex, int segmentIndex, char name[5]);
