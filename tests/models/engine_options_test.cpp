/*
 * Pins down the text and defaults of five option files and the way two of them are read back.
 * Expected label and value pairs are kept in tables, one per file, and a helper turns a table into
 * the exact listing an untouched option object should produce. One test compares those listings
 * and the entry counts, another looks at default-constructed settings records, and the last writes
 * small files to a scratch directory and reads them. Labels act as lookup keys as well as printed
 * text, so a change of spelling or spacing in a label affects both the listing and the reading of
 * files.
 */
#include "models/engine_options.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace models_engine_options_tests {

namespace {

using Rows = std::vector<std::pair<const char*, const char*>>;

// The listing as the option tables give it: labels, order and defaults.
std::string Golden(const std::string& path, const Rows& rows)
{
    // The listing opens with an empty line and a "# FILE" header carrying the path. Each row then
    // becomes a line such as "< Clock model >\t:\t3", with a tab on both sides of the colon. An
    // empty value still gets both tabs, so "< Form AS >\t:\t" ends in a tab. The comparison is on
    // the whole string, so row order and each blank count.
    std::string out = "\n# FILE " + path + "\n";
    for (const auto& [label, value] : rows) out += std::string("< ") + label + " >\t:\t" + value + "\n";
    return out;
}

// Odd spacing is part of the labels here: two spaces after "Base", and two leading spaces before
// 'PP.tst'. Tidying them would make the listing comparison fail.
const Rows kDataIn = {
    {"Base  b-file", "bbase.000"},
    {"Rover b-file", "brover.000"},
    {"Rover e-file", "erover.000"},
    {"Process start time, sec", "-1"},
    {"Process end time, sec", "-1"},
    {"Epoch interval, sec", "0"},
    {"Forbidden SV's, example 1,30,48", ""},
    {"Static Base", "Y"},
    {"Use P1 slot", "N"},
    {"Use P2 slot", "Y"},
    {"Change dynamic if site name changed", "Y"},
    {"Reset if site name changed", "N"},
    {"Allow Debug Output", "Y"},
    {"Use supplementary data", "N"},
    {"Ionosphere params file name", "iono.par"},
    {"'Main.ini' file name", "main.ini"},
    {"'Supp.ini' file name", "supp.ini"},
    {"  'PP.tst' file name", "pp.tst"},
    {"Base coord. file name", "base.coo"},
    {"Base Line coord. file name", "baseline.in"},
    {"Arrow initialization file name", "arrow.in"},
};

// These values have to agree with the defaults of MainSettings, which a later test checks directly
// for some fields. Changing the elevation cut-off of 5, for example, means editing both this row
// and that check.
const Rows kMainIni = {
    {"Enable Fast Rtk", "N"},
    {"Latency, seconds ( 0 - 30 )", "0"},
    {"Decimation, unitless", "0"},
    {"USE GLONASS", "Y"},
    {"USE WAAS", "Y"},
    {"L1 code", "Y"},
    {"L1 carrier", "Y"},
    {"L2 code", "Y"},
    {"L2 carrier", "Y"},
    {"Elevation cut-off angle, degrees", "5"},
    {"Ambiguities fixing cut-off angle, degrees", "10"},
    {"Kinematics model", "3"},
    {"Clock model", "3"},
    {"Ionosphere estimation", "Y"},
    {"Troposphere estimation", "N"},
    {"Wet Troposphere compensation", "N"},
    {"Inter-band code bias estimation", "Y"},
    {"L2-L1 antenna phase center vertical offset estimation", "N"},
    {"KPI initialisation", "N"},
    {"ARROW operation", "N"},
    {"Ambiguity fixing strategy", "1"},
    {"Ambiguity fixing reliability", "2"},
};

// Numbers are written as the listing prints them, not as source code might spell them: a drift of
// 0.00001 appears as 1e-05, and whole-valued sigmas as 1 rather than 1.0. A change in number
// formatting would therefore show up here even if the defaults stayed the same.
const Rows kSuppIni = {
    {"Apply code smoothing corrections", "Y"},
    {"Apply SNR information", "Y"},
    {"Process phase questionable warning", "Y"},
    {"Process cycle slip warning", "0"},
    {"GPS code1 sigma, meter", "1"},
    {"GPS carr1 sigma, cycle L1", "0.02"},
    {"GPS code2 sigma, meter", "1"},
    {"GPS carr2 sigma, cycle L2", "0.02"},
    {"Weighting multipath by elevation", "Y"},
    {"Noise correlation interval, seconds", "100"},
    {"Multipath correlation interval, seconds", "100"},
    {"Primary band", "1"},
    {"Codes combination", "2"},
    {"Carriers combination", "4"},
    {"Do not search ambiguity with DD less than", "6"},
    {"Do not search ambiguity with GST higher than, meters", "2"},
    {"Ambiguity ratio smoothing interval, epochs", "30"},
    {"Ambiguity stability interval, epochs", "30"},
    {"Number of integers searched", "4"},
    {"Minimum number of DD to start partial fixing", "8"},
    {"Maximum number of ambiguities to deselect", "2"},
    {"Minimum time to start partial fixing, seconds", "300"},
    {"Maximum GST to start partial fixing, meters", "0.5"},
    {"Inflating thresholds for partial fixing", "1.5"},
    {"Ionosphere ppm factor", "1.5"},
    {"ppm weighting by elevation", "Y"},
    {"Ionosphere correlation interval, seconds", "200"},
    {"Do not model ionosphere for baselines shorter, km", "5"},
    {"Model ionosphere for code measurements", "Y"},
    {"Ionosphere vrs factor", "0.5"},
    {"Troposphere scale factor sigma, unitless", "1"},
    {"Troposphere correlation interval, seconds", "600"},
    {"Do not model troposphere for baselines shorter", "15"},
    {"Do not model troposphere for delta altitude less", "100"},
    {"Model troposphere for code measurements", "Y"},
    {"L2-L1 antenna phase center vertical offset RMS, meter", "0.03"},
    {"Maximum antenna phase center DRIFT, meter/sec", "1e-05"},
    {"Maximum antenna phase center AGE, sec", "1800"},
    {"Inter-band code bias RMS, meter", "1"},
    {"Maximum inter-band code bias drift, meter/sec", "0.001"},
    {"Maximum common carrier ambiguity drift, cycle/sec", "0.001"},
    {"Maximum independent carrier ambiguity drift, cycle/sec", "1e-05"},
    {"Min number of Sats to OTF initialise baseline", "5"},
    {"Max data hole, seconds", "60"},
    {"Max RMS, meters", "100"},
    {"Max position degradation, meters", "1"},
    {"Max primary band carrier residuals norm, meters", "0.1"},
    {"Maximum ambiguity age, second", "120"},
    {"Maximum ionosphere age, second", "120"},
    {"Maximum L1-L2 code bias age, second", "1000"},
    {"Maximum carrier skip count, epochs", "5"},
    {"Max number of cycle slips to isolate", "3"},
    {"Threshold inflating for cycle slips detection", "2"},
    {"Tolerance to fix cycle slips, cycle", "0.05"},
    {"Max number of outliers to isolate", "3"},
    {"Threshold inflating for outliers detection", "2"},
    {"Apply GLONASS code biases calibration {1/2/0}", "1"},
    {"Maximum clb_count for GLN code bias calibration", "1000"},
    {"Weighting GLN codes by calibration count", "Y"},
    {"Apply GLONASS carrier biases compensation", "N"},
    {"Search GPS-GLN reference combinations", "N"},
    {"GPS-GLN carrier bias tolerance, cycle", "0.1"},
    {"Inter-channel GLN code bias RMS, meter", "3"},
    {"Inter-channel GLN carrier bias RMS, cycle", "0.01"},
    {"Maximum common GLN-GPS carrier ambiguity drift, cycle/sec", "1e-05"},
    {"USING Joseph update method for Kalman Filter", "Y"},
    {"USING Joseph update method for arrow update", "Y"},
    {"USING LSM detection method for Kalman Filter", "Y"},
    {"WAAS code bias sigma", "5"},
    {"WAAS code correl time", "100"},
    {"GLN code bias sigma", "5"},
    {"GLN code correl time", "1000"},
};

// The value 2147483647 is the largest signed 32-bit integer, about 68 years when counted in
// seconds. The label "Decimation of code data epochs " ends in a space that belongs to it, while
// the L2 label above it has none.
const Rows kPpTst = {
    {"Backward Processing", "N"},
    {"Auto reset mode", "0"},
    {"Time out interval, seconds", "600"},
    {"Never fix ambiguity before, seconds", "0"},
    {"Always fix ambiguity after, seconds", "2147483647"},
    {"Decimation of L2 data epochs", "1"},
    {"Decimation of code data epochs ", "1"},
    {"Simulate Code Outliers", "N"},
    {"Simulate Carrier Cycle Slips", "N"},
};

// Some labels also occur in other tables with different defaults, so rows can't be shared or
// copied across. "Allow Debug Output" is N here but Y in kDataIn, "Use supplementary data" is Y
// here but N there, and "Ambiguity fixing reliability" is 1 here but 2 in kMainIni. Misspelled
// labels such as "Maximal eqiiuvalent baseline length" are the real keys and must stay as they
// are.
const Rows kNepIni = {
    {"Output Guard information", "Y"},
    {"Guard threshold", "30"},
    {"Guard max number of iterrations", "100"},
    {"USE Ambiguity initialization", "Y"},
    {"USE Ambiguity initialization once per ambiguity", "Y"},
    {"Residuals threshold", "0.5"},
    {"Minimal ambiguity span", "6"},
    {"Maximal eqiiuvalent baseline length", "50"},
    {"Ambiguity fixing reliability", "1"},
    {"Ambiguity ratio smoothing interval, epochs", "30"},
    {"Ambiguity ratio threshold for initialization", "3"},
    {"Whole Number of Runs", "0"},
    {"Use AS for RawData", ""},
    {"Form AS", ""},
    {"Init from AS", ""},
    {"Threshold for AS initialization", "10"},
    {"Smooth Solution by FP", ""},
    {"Ambiguity ratio threshold for smooth solution", "1.28"},
    {"Convert for FP in Position only", ""},
    {"Save Projected State", ""},
    {"Save Updated State", ""},
    {"Clear AS", ""},
    {"Clear FP", ""},
    {"Reset RTK", ""},
    {"Form Segment", "N"},
    {"USE Segment ", "N"},
    {"Segment Stability Time", "30"},
    {"Init from whole KF State", "Y"},
    {"Use Joseph Update For FP", "Y"},
    {"Postfit phase handling mode", "2"},
    {"Can't isolate exception handling mode", "2"},
    {"Postfit phase residuals threshold", "0.1"},
    {"Use P1 slot", "N"},
    {"Use P2 slot", "Y"},
    {"Allow Debug Output", "N"},
    {"Use supplementary data", "Y"},
    {"Use clock steering", "Y"},
    {"Use adaptive Dynamic", "N"},
    {"Estimate Dynamic", "N"},
    {"Use New Covariation", "N"},
    {"Use New SNR for Z mode", "N"},
    {"Use New SNR for Z mode P2", "N"},
    {"Decrease Ratio Threshold", "N"},
    {"Use adaptive static detection", "Y"},
    {"Write P-file", "Y"},
    {"Estimate Glonass Biases", "N"},
    {"Fix Glonass", "N"},
    {"GPS code1 sigma noise, meter", "2"},
    {"GPS carr1 sigma noise, cycle L1", "0.05"},
    {"GPS code2 sigma noise, meter", "2"},
    {"GPS carr2 sigma noise, cycle L2", "0.05"},
};

// None of the objects is read from disk before the comparison, so the listings show pure defaults.
// The /ini paths only need to reappear in the headers.
TEST(RtkOptions, ListingsMatchTheTables)
{
    // The set is held through a base-class pointer so that one loop serves all five types. The
    // comments number covers entries that take up room in a set but produce no line in its
    // listing.
    struct Case { const OptionFile* set; const Rows* rows; int capacity; int comments; };
    DataInOptions dataIn;
    MainIniOptions mainIni("/ini/main.ini");
    SuppIniOptions suppIni("/ini/supp.ini");
    PpTstOptions ppTst("/ini/pp.tst");
    NepIniOptions nepIni("/ini/nep.ini");
    // The counts work out as rows plus comments: 21 + 5 = 26 of 30 for dataIn, 22 + 9 = 31 of 35
    // for mainIni, 72 + 39 = 111 of 120 for suppIni, 9 + 9 = 18 of 20 for ppTst and 51 + 9 = 60 of
    // 60 for nepIni. A new option needs a row in its table, and one in nep.ini also needs a larger
    // capacity.
    const Case cases[] = {
        {&dataIn, &kDataIn, 30, 5},  {&mainIni, &kMainIni, 35, 9}, {&suppIni, &kSuppIni, 120, 39},
        {&ppTst, &kPpTst, 20, 9}, {&nepIni, &kNepIni, 60, 9},
    };
    for (const Case& c : cases) {
        // Puts the path into each failure message, since the expectations below are shared by all
        // the sets and would not otherwise tell which one failed.
        SCOPED_TRACE(c.set->Path());
        EXPECT_EQ(c.set->Listing(), Golden(c.set->Path(), *c.rows));
        EXPECT_EQ(c.set->Capacity(), c.capacity);
        EXPECT_EQ(c.set->Count(), static_cast<int>(c.rows->size()) + c.comments);
    }
    // nep.ini fills its capacity exactly.
    EXPECT_EQ(nepIni.Count(), 60);
}

TEST(RtkOptions, SettingsRecordsHoldTheFileDefaultsBeforeAnyRead)
{
    // The records are created on their own, without an option file object, so the defaults must
    // come from the types themselves.
    const MainSettings m;
    EXPECT_EQ(m.fastRtk, 'N');
    EXPECT_EQ(m.elevationMask, 5);
    EXPECT_EQ(m.fixingCutoffAngle, 10);
    EXPECT_EQ(m.kinematicsModel, 3);
    EXPECT_EQ(m.fixingReliability, 2);
    const SuppSettings s;
    EXPECT_EQ(s.carriersCombination, 4);
    EXPECT_EQ(s.antennaMaxDrift, 0.00001);
    EXPECT_EQ(s.glnCodeCorrelation, 1000.0);
    // The coordinates start at zero but the sigma does not: it begins at 0.01.
    const VectorWithSigma v;
    EXPECT_EQ(v.x, 0.0);
    EXPECT_EQ(v.sz, 0.01);
}

TEST(RtkOptions, FilesSetTheirFieldsAndOnlyTheirSpelling)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.File("nep.ini");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before Read opens it. The text mixes a comment line, known keys and one key that is in
    // no table.
    std::ofstream(path) << "#   Run parameters\n"
                           "Whole Number of Runs : 3\n"
                           "Form AS : 1,3\n"
                           "Maximal equivalent baseline length : 10\n"
                           "Guard max number of iterrations : 7\n"
                           "USE Segment : Y\n"
                           "Allow Debug Output : Y\n"
                           "GPS carr2 sigma noise, cycle L2 : 0.5\n";
    NepIniOptions nep(path);
    std::string error;
    // An unknown key does not make Read fail. ASSERT stops the test here on a real failure, with
    // the reader's message, instead of letting the checks below report misleading defaults.
    ASSERT_TRUE(nep.Read(&error)) << error;
    EXPECT_EQ(nep.numberOfRuns, 3);
    // The list in the file counts from one and the bits from zero, so "1,3" sets bits 0 and 2. The
    // count of 2 rules out stray bits elsewhere.
    EXPECT_TRUE(nep.formAs.test(0));
    EXPECT_FALSE(nep.formAs.test(1));
    EXPECT_TRUE(nep.formAs.test(2));
    EXPECT_EQ(nep.formAs.count(), 2u);
    // The correctly spelled label is another key.
    EXPECT_EQ(nep.maxEquivalentBaseline, 50.0);
    EXPECT_EQ(nep.guardMaxIterations, 7);
    // The table's label is "USE Segment " with a trailing space, and the file's line has to reach
    // it all the same.
    EXPECT_EQ(nep.useSegment, 'Y');
    EXPECT_EQ(nep.allowDebugOutput, 'Y');
    EXPECT_EQ(nep.carr2Noise, 0.5);

    const std::string mainPath = dir.File("main.ini");
    // No space precedes the colon here, unlike in the nep.ini text, and both forms must be
    // accepted. The three values differ from their defaults of 3, 2 and Y, so each check proves
    // that the line was applied.
    std::ofstream(mainPath) << "Kinematics model: 0\nAmbiguity fixing reliability: 4\nUSE WAAS: N\n";
    MainIniOptions mainIni(mainPath);
    ASSERT_TRUE(mainIni.Read(&error)) << error;
    EXPECT_EQ(mainIni.values.kinematicsModel, 0);
    EXPECT_EQ(mainIni.values.fixingReliability, 4);
    EXPECT_EQ(mainIni.values.useWaas, 'N');
    // The clock model is not mentioned in the file, so it keeps its default of 3: reading changes
    // just the options a file names.
    EXPECT_EQ(mainIni.values.clockModel, 3);
}

} // namespace

}  // namespace models_engine_options_tests
