/*
 * Holds one constant table of header labels per RINEX family and finds labels or ids in it by
 * linear search. The exported functions bind a family's table to the two shared templates, so the
 * matching rules are kept in one place. Nothing here changes at run time, so calls need no set-up
 * or order. An id has a meaning only with its own table: 8 is "ANT # / TYPE" for observation files
 * but "LEAP SECONDS" for GPS navigation files.
 */
#include "records/rinex_labels.h"

#include <cstring>

// Rows follow the order of RinexObsLabelId, by which callers name them: kObsInterval counts up to
// 21, the id of the "INTERVAL" row. An enumerator added without its row would leave a zero-filled
// last entry, whose null label LabelToId would pass to strlen.
const RinexLabel RinexObsLabels[kObsLabelCount] = {
    {0, "RINEX VERSION / TYPE"},
    {1, "PGM / RUN BY / DATE"},
    {2, "COMMENT"},
    {3, "MARKER NAME"},
    {4, "MARKER NUMBER"},
    {5, "MARKER TYPE"},
    {6, "OBSERVER / AGENCY"},
    {7, "REC # / TYPE / VERS"},
    {8, "ANT # / TYPE"},
    {9, "APPROX POSITION XYZ"},
    {10, "ANTENNA: DELTA H/E/N"},
    {11, "ANTENNA: DELTA X/Y/Z"},
    {12, "ANTENNA: PHASECENTER"},
    {13, "ANTENNA: B.SIGHT XYZ"},
    {14, "ANTENNA: ZERODIR AZI"},
    {15, "ANTENNA: ZERODIR XYZ"},
    {16, "CENTER OF MASS: XYZ"},
    {17, "WAVELENGTH FACT L1/2"},
    {18, "# / TYPES OF OBSERV"},
    {19, "SYS / # / OBS TYPES"},
    {20, "SIGNAL STRENGTH UNIT"},
    {21, "INTERVAL"},
    {22, "TIME OF FIRST OBS"},
    {23, "TIME OF LAST OBS"},
    {24, "RCV CLOCK OFFS APPL"},
    {25, "SYS / DCBS APPLIED"},
    {26, "SYS / PCVS APPLIED"},
    {27, "SYS / SCALE FACTOR"},
    {28, "LEAP SECONDS"},
    {29, "# OF SATELLITES"},
    {30, "PRN / # OF OBS"},
    {31, "END OF HEADER"},
};

// The correction labels of RINEX 2 (ids 3 to 5) and of RINEX 3 (ids 6 and 7) share this table.
const RinexLabel RinexNavLabels[kNavLabelCount] = {
    {0, "RINEX VERSION / TYPE"},
    {1, "PGM / RUN BY / DATE"},
    {2, "COMMENT"},
    {3, "ION ALPHA"},
    {4, "ION BETA"},
    {5, "DELTA-UTC: A0,A1,T,W"},
    {6, "IONOSPHERIC CORR"},
    {7, "TIME SYSTEM CORR"},
    {8, "LEAP SECONDS"},
    {9, "END OF HEADER"},
};

const RinexLabel RinexGloNavLabels[kGloNavLabelCount] = {
    {0, "RINEX VERSION / TYPE"},
    {1, "PGM / RUN BY / DATE"},
    {2, "COMMENT"},
    {3, "CORR TO SYSTEM TIME"},
    {4, "LEAP SECONDS"},
    {5, "END OF HEADER"},
};

const RinexLabel RinexGeoNavLabels[kGeoNavLabelCount] = {
    {0, "RINEX VERSION / TYPE"},
    {1, "PGM / RUN BY / DATE"},
    {2, "COMMENT"},
    {3, "LEAP SECONDS"},
    {4, "END OF HEADER"},
};

const RinexLabel RinexSbasLabels[kSbasLabelCount] = {
    {0, "RINEX VERSION / TYPE"},
    {1, "PGM / RUN BY / DATE"},
    {2, "COMMENT"},
    {3, "REC INDEX/TYPE/VERS"},
    {4, "END OF HEADER"},
};

const RinexLabel RinexMetLabels[kMetLabelCount] = {
    {0, "RINEX VERSION / TYPE"},
    {1, "PGM / RUN BY / DATE"},
    {2, "COMMENT"},
    {3, "MARKER NAME"},
    {4, "MARKER NUMBER"},
    {5, "# / TYPES OF OBSERV"},
    {6, "SENSOR MOD/TYPE/ACC"},
    {7, "SENSOR POS XYZ/H"},
    {8, "END OF HEADER"},
};

namespace {

// N is deduced from the array, so the loop covers exactly the table that the wrapper names.
template <int N>
int LabelToId(const RinexLabel (&table)[N], const char* text)
{
    if (text == nullptr) return -1;
    // No label begins another one of its table, so row order does not decide a match now. A label
    // that did so would have to stand after the longer one.
    for (const RinexLabel& e : table) {
        // strncmp stops at the end of a shorter text, so a cut label never matches.
        if (std::strncmp(text, e.label, std::strlen(e.label)) == 0) return e.id;
    }
    return -1;
}

template <int N>
const char* IdToLabel(const RinexLabel (&table)[N], int id)
{
    // The stored id is compared rather than used as an index, so a negative or too large id simply
    // finds nothing.
    for (const RinexLabel& e : table) {
        if (e.id == id) return e.label;
    }
    return nullptr;
}

} // namespace

int ObsLabelToId(const char* text) { return LabelToId(RinexObsLabels, text); }
const char* ObsIdToLabel(int id) { return IdToLabel(RinexObsLabels, id); }
int NavLabelToId(const char* text) { return LabelToId(RinexNavLabels, text); }
const char* NavIdToLabel(int id) { return IdToLabel(RinexNavLabels, id); }
int GloNavLabelToId(const char* text) { return LabelToId(RinexGloNavLabels, text); }
const char* GloNavIdToLabel(int id) { return IdToLabel(RinexGloNavLabels, id); }
int GeoNavLabelToId(const char* text) { return LabelToId(RinexGeoNavLabels, text); }
const char* GeoNavIdToLabel(int id) { return IdToLabel(RinexGeoNavLabels, id); }
int SbasLabelToId(const char* text) { return LabelToId(RinexSbasLabels, text); }
const char* SbasIdToLabel(int id) { return IdToLabel(RinexSbasLabels, id); }
int MetLabelToId(const char* text) { return LabelToId(RinexMetLabels, text); }
const char* MetIdToLabel(int id) { return IdToLabel(RinexMetLabels, id); }
