#pragma once

// The RINEX header data kept for each item of the pages that write RINEX:
// observation, navigation and meteorological parts, and the text line by
// which a meteorological record is shown and edited.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fmconv {

// One meteorological record.  Its time is seconds since 1970 in the 32-bit
// value the conversion job takes.
struct dataMetCurrent {
    float pressure = 1010.0f;        // millibar
    float dryTemperature = 20.0f;    // degrees Celsius
    float relativeHumidity = 50.0f;  // percent
    float zwet = 0.0f;               // wet zenith delay, millimetres
    std::int32_t time = 0;

    // Stamped with the current time.
    dataMetCurrent();
    explicit dataMetCurrent(std::int32_t stamp) : time(stamp) {}
};

struct dataObs {
    int allOptionalHeaders = 1;
    std::string agencyCreating;
    std::string agencyObserving;
    std::string antennaSerial;
    std::string antennaType;
    std::string comments;
    float deltaVertical = 0;
    std::string observer;
    float offsetEast = 0;
    float offsetNorth = 0;
    float radius = 0;
    std::string receiverSerial;
    float slantDistance = 0;
    std::string stationName;
    std::string stationNumber;
};

struct dataNav {
    std::string comments;
    std::string agencyCreating;
};

struct dataMet {
    std::string stationName;
    std::string comments;
    std::string agencyCreating;
    std::vector<dataMetCurrent> records{dataMetCurrent()};
};

// A new item's header data: one meteorological record made now.
struct dataObsNavMet {
    dataObs obs;
    dataNav nav;
    dataMet met;
};

// The ten values of a meteorological line, as the editor changes them; the
// date and time are local wall-clock values.
struct MetFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    float pressure = 0, dryTemperature = 0, relativeHumidity = 0, zwet = 0;
};

// The line of a record: its time in the local time zone and its four values,
// filled into format (the met-line text of the string table).  Nothing when
// the time cannot be shown in local time.
std::optional<std::string> FormatMetLine(const dataMetCurrent& record, std::string_view format);
std::string FormatMetFields(const MetFields& fields, std::string_view format);
// The ten values of a line: colons read as blanks, then six integers and four
// numbers.  Nothing when the line does not hold them.
std::optional<MetFields> ParseMetLine(std::string_view line);
// The record of ten values: the local date and time (daylight saving as the
// zone has it on that date) made into the 32-bit time.  Nothing for a time
// that local time or the 32-bit value cannot hold.
std::optional<dataMetCurrent> MetRecordFromFields(const MetFields& fields);

} // namespace fmconv
