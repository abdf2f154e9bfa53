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

// The antenna position (ECEF, m) lowered by `height` along the WGS-84
// ellipsoid's up direction at that position.
void MarkBelowAntenna(const double antenna[3], double height, double mark[3]);
