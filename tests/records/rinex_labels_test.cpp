/*
 * Checks the translation between RINEX header labels and numeric ids for six kinds of file, each
 * with its own table. Tables() pairs the two conversion functions of a kind with the labels
 * written out here, and one loop runs the same round trip over them all. A second test covers
 * input the round trip cannot produce, such as cut, unpadded, unknown or null labels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/rinex_labels.h"

namespace records_rinex_labels_tests {

namespace {

// The position of a label in labels is its expected id, so inserting or reordering entries changes
// what the test demands. The function pointers let one loop serve each kind of file.
struct Table {
    const char* name;
    int (*toId)(const char*);
    const char* (*toLabel)(int);
    std::vector<std::string> labels;   // the label tables as the format defines them
};

// Matching ignores text after a label, so a label that was the beginning of another in the same
// table could be mistaken for it. None of these is, and a new entry should keep it so.
std::vector<Table> Tables()
{
    return {
        {"obs", ObsLabelToId, ObsIdToLabel,
         {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "MARKER NAME", "MARKER NUMBER", "MARKER TYPE",
          "OBSERVER / AGENCY", "REC # / TYPE / VERS", "ANT # / TYPE", "APPROX POSITION XYZ",
          "ANTENNA: DELTA H/E/N", "ANTENNA: DELTA X/Y/Z", "ANTENNA: PHASECENTER", "ANTENNA: B.SIGHT XYZ",
          "ANTENNA: ZERODIR AZI", "ANTENNA: ZERODIR XYZ", "CENTER OF MASS: XYZ", "WAVELENGTH FACT L1/2",
          "# / TYPES OF OBSERV", "SYS / # / OBS TYPES", "SIGNAL STRENGTH UNIT", "INTERVAL", "TIME OF FIRST OBS",
          "TIME OF LAST OBS", "RCV CLOCK OFFS APPL", "SYS / DCBS APPLIED", "SYS / PCVS APPLIED",
          "SYS / SCALE FACTOR", "LEAP SECONDS", "# OF SATELLITES", "PRN / # OF OBS", "END OF HEADER"}},
        {"nav", NavLabelToId, NavIdToLabel,
         {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "ION ALPHA", "ION BETA", "DELTA-UTC: A0,A1,T,W",
          "IONOSPHERIC CORR", "TIME SYSTEM CORR", "LEAP SECONDS", "END OF HEADER"}},
        {"glonav", GloNavLabelToId, GloNavIdToLabel,
         {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "CORR TO SYSTEM TIME", "LEAP SECONDS",
          "END OF HEADER"}},
        {"geonav", GeoNavLabelToId, GeoNavIdToLabel,
         {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "LEAP SECONDS", "END OF HEADER"}},
        {"sbas", SbasLabelToId, SbasIdToLabel,
         {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "REC INDEX/TYPE/VERS", "END OF HEADER"}},
        {"met", MetLabelToId, MetIdToLabel,
         {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "MARKER NAME", "MARKER NUMBER",
          "# / TYPES OF OBSERV", "SENSOR MOD/TYPE/ACC", "SENSOR POS XYZ/H", "END OF HEADER"}},
    };
}

} // namespace

TEST(RinexLabels, EveryIdMapsToItsLabelAndBack)
{
    for (const Table& t : Tables()) {
        SCOPED_TRACE(t.name);
        const int n = static_cast<int>(t.labels.size());
        for (int id = 0; id < n; ++id) {
            const char* label = t.toLabel(id);
            // ASSERT is needed because strlen and the std::string built below must not be given a
            // null pointer.
            ASSERT_NE(label, nullptr) << id;
            // The right side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(label, t.labels[static_cast<size_t>(id)]);
            EXPECT_LE(std::strlen(label), static_cast<size_t>(kRinexLabelWidth));
            // As a reader sees it: the label padded to 20 columns.
            std::string columns = label;
            // resize pads short labels with blanks, but it would also cut a long one, which is why
            // the length is checked first.
            columns.resize(kRinexLabelWidth, ' ');
            EXPECT_EQ(t.toId(columns.c_str()), id) << label;
        }
        // Valid ids run from 0 to n - 1; the first id past the end and -1 must both give null.
        EXPECT_EQ(t.toLabel(n), nullptr);
        EXPECT_EQ(t.toLabel(-1), nullptr);
    }
}

TEST(RinexLabels, PrefixMatchAndUnknownLabels)
{
    // Ids belong to one kind of file: LEAP SECONDS is 28, 8, 4 or 3 depending on the table, and -1
    // for SBAS, which lacks it. An id must therefore go back through the table it came from.
    const struct {
        int (*toId)(const char*);
        const char* text;
        int id;
    } cases[] = {
        {ObsLabelToId, "COMMENT             ", 2},
        {NavLabelToId, "COMMENT             ", 2},
        {GloNavLabelToId, "COMMENT             ", 2},
        {GeoNavLabelToId, "COMMENT             ", 2},
        {SbasLabelToId, "COMMENT             ", 2},
        {MetLabelToId, "COMMENT             ", 2},
        {ObsLabelToId, "COMMENTARY", 2},          // anything after the label is ignored
        {NavLabelToId, "LEAP SECONDS", 8},
        {GloNavLabelToId, "LEAP SECONDS", 4},
        {GeoNavLabelToId, "LEAP SECONDS", 3},
        {ObsLabelToId, "LEAP SECONDS", 28},
        {SbasLabelToId, "LEAP SECONDS", -1},
        {ObsLabelToId, "", -1},
        {ObsLabelToId, nullptr, -1},
        {ObsLabelToId, "comment", -1},            // case-sensitive
        {ObsLabelToId, "COMMEN", -1},             // a cut label does not match
        {ObsLabelToId, " COMMENT", -1},           // the label starts in column 61
        {NavLabelToId, "MARKER NAME", -1},
        {MetLabelToId, "MARKER NAME         ", 3},
        {ObsLabelToId, "SYS / # / OBS TYPES ", 19},
    };
    for (const auto& c : cases) {
        // The null row needs a substitute in the message, since streaming a null char pointer is
        // undefined.
        EXPECT_EQ(c.toId(c.text), c.id) << (c.text ? c.text : "(null)");
    }
    // The observation table has 32 labels, so 31 is its last id and 32 the first invalid one.
    EXPECT_EQ(ObsIdToLabel(32), nullptr);
    EXPECT_EQ(ObsIdToLabel(-1), nullptr);
    EXPECT_EQ(GeoNavIdToLabel(5), nullptr);
    // The named constants must agree with the table positions: kObsEndOfHeader is 31 and
    // kMetSensorPosXyzH is 7.
    EXPECT_STREQ(ObsIdToLabel(kObsEndOfHeader), "END OF HEADER");
    EXPECT_STREQ(MetIdToLabel(kMetSensorPosXyzH), "SENSOR POS XYZ/H");
}

}  // namespace records_rinex_labels_tests
