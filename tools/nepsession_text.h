#pragma once

// What nepsession prints: its usage text and one row per static occupation or
// moving position of the session engine, as comma-separated values or
// labelled text.  Numbers read the same under every locale.  Also the mark
// under an antenna, by the rule the engine places its stations with.

#include <string>

// The first line of the comma-separated output.
extern const char* const kNepsessionCsvHeader;

std::string NepsessionUsage();

// One output row.  A station row carries its span, the mark, the antenna
// height and the epochs averaged; a moving row only its time and position.
struct SessionRow {
    bool station = true;
    std::string file, site;
    int week = 0;
    double tow = 0.0;
    int endWeek = 0;
    double endTow = 0.0;
    double xyz[3] = {0, 0, 0};
    double sigma[3] = {0, 0, 0};
    double antennaHeight = 0.0;
    int epochs = 0;
    // Placed by a session's adjustment or passes; false for a file's own
    // single-point positions.
    bool adjusted = false;
};

std::string SessionCsvLine(const SessionRow& row);
std::string SessionTextLine(const SessionRow& row);

// The vertical antenna height of a site record's values: the vertical part
// of the slant height measured to the antenna's edge at the radius, or the
// vertical height when no slant height is given; a slant height shorter than
// the radius gives the vertical height when there is one, else the slant
// height.  A value that is no number counts as not given.
double SiteVerticalHeight(double slant, double radius, double vertical);

// No survey antenna stands higher over its mark, nor is wider.
inline constexpr double kSiteMaxAntennaHeight = 100.0;  // m
inline constexpr double kSiteMaxAntennaRadius = 1.0;    // m

// Why a site record's antenna values cannot place a mark: the first of slant
// height, radius and vertical height that is not a number or lies outside 0
// to its limit, named with its value ("an antenna slant height of -1000000 m,
// outside 0 to 100 m"); empty when all can.  A value is never taken as its
// magnitude or as 0.
std::string SiteAntennaProblem(double slant, double radius, double vertical);

// The antenna position (ECEF, m) lowered by `height` along the WGS-84
// ellipsoid's up direction at that position.
void MarkBelowAntenna(const double antenna[3], double height, double mark[3]);
