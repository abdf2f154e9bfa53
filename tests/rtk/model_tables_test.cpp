/*
 * Exercises the readers of the kinematic, clock and GST parameter files by writing small texts to
 * a scratch folder, reading them into fresh structures and comparing values, error text, log and
 * diagnostics. The two table readers return false both for a missing file and for a refused one,
 * and the error string tells them apart: empty for missing, filled for refused. In both cases the
 * built-in rows stay in force. The GST reader differs: it creates a missing file with default
 * values, and when it cannot do so it reports a diagnostic and keeps the caller's values.
 */
#include "rtk/model_tables.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace rtk_model_tables_tests {

namespace {

using testsupport::DiagCapture;
using testsupport::ScratchDir;

// Replaces what the path held before, so a loop can reuse one path for its cases. Failure to open
// or write is not reported here; it would show up only in the checks that follow.
void WriteFile(const std::string& path, const std::string& text)
{
    // Binary mode keeps "\r\n" and "\n" exactly as given. The temporary stream closes at the end
    // of the statement, so the text is on disk before the reader opens the path.
    std::ofstream(path, std::ios::binary) << text;
}

// Expected values in the column order of kintable.par: order, horizontal and vertical velocity
// limit, horizontal and vertical acceleration limit.
struct KinRow { int order; double hv, vv, ha, va; };

// The built-in kinematic rows as the table lists them.
const KinRow kBuiltIn[kKinModelRows] = {
    {0, 0.0, 0.0, 0.0, 0.0},        {0, 0.1, 0.02, 0.1, 0.02},      {1, 2.0, 0.5, 1.0, 0.5},
    {1, 20.0, 1.0, 1.0, 0.5},       {1, 50.0, 3.0, 10.0, 1.0},      {1, 1000.0, 1000.0, 100.0, 100.0},
    {1, 1000.0, 1000.0, 100.0, 100.0}, {1, 1000.0, 1000.0, 100.0, 100.0},
};

// Compares doubles exactly, which works because the expected literals and the values in the table
// are the same decimal numbers, with no arithmetic in between.
void ExpectRow(const KinModel& row, const KinRow& want)
{
    EXPECT_EQ(row.order, want.order);
    EXPECT_EQ(row.maxHorVel, want.hv);
    EXPECT_EQ(row.maxVertVel, want.vv);
    EXPECT_EQ(row.maxHorAcc, want.ha);
    EXPECT_EQ(row.maxVerAcc, want.va);
}

// A file may hold fewer rows than the table, and may even stop inside a row. Values are assigned
// in reading order, and whatever the file does not reach keeps its built-in value.
TEST(ModelTables, KinematicRowsAreTakenInOrderUpToTheFilesEnd)
{
    ScratchDir dir;
    const std::string path = dir.File("kintable.par");
    struct Case {
        const char* what;
        const char* text;
        int changedRow; // -1: none
        KinRow changed;
        bool refused = false;  // a file of no row is no table: refused, the built-in rows kept
    };
    // In the last case row 1 supplies only order 1 and horizontal velocity 3, so its other limits
    // stay at the built-in 0.02, 0.1 and 0.02. A file with no number at all is refused, whether it
    // is empty or holds only blanks.
    const Case cases[] = {
        {"five numbers", "2 5 1 2 1", 0, {2, 5.0, 1.0, 2.0, 1.0}},
        {"empty file", "", -1, {}, true},
        {"blanks only", " \n\t\n", -1, {}, true},
        {"a row cut short", "2 5 1 2 1\n1 3", 1, {1, 3.0, 0.02, 0.1, 0.02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.text);
        // A new table for each case, so rows changed by one text cannot pass for built-in rows in
        // the next.
        ModelTables tables;
        std::string error;
        EXPECT_EQ(ReadKinModelTable(tables.kin, path, nullptr, &error), !c.refused) << error;
        EXPECT_EQ(error, c.refused ? "the option file '" + path + "': not a kintable.par file: it holds no row" : "");
        for (int r = 0; r < kKinModelRows; ++r) {
            SCOPED_TRACE(r);
            // Rows from 8 on are all zero in the built-in table.
            const KinRow builtIn = r < 8 ? kBuiltIn[r] : KinRow{0, 0.0, 0.0, 0.0, 0.0};
            // The cut-short file also fills row 0 completely, which the single changedRow field
            // cannot express, so that row is checked separately.
            if (r == 0 && c.changedRow == 1) {
                ExpectRow(tables.kin[r], {2, 5.0, 1.0, 2.0, 1.0});
            } else {
                ExpectRow(tables.kin[r], r == c.changedRow ? c.changed : builtIn);
            }
        }
    }
}

// Every number must be one of its field, inside the field's range; a
// Gauss-Markov row needs the positive limits its noise divides by.  A file
// that breaks a rule changes no row, even those before the fault.
TEST(ModelTables, RefusedValuesAreNamedAndLeaveTheTable)
{
    ScratchDir dir;
    struct Case {
        const char* file;
        const char* text;
        const char* why;
    };
    const std::string rows01 = "1 1 1 1 1\n2 2 2 2 2\n";
    // Two messages are told apart. Text that does not parse as the field's kind is "not a number"
    // or "not a whole number": 'x', 'nan', '1e400' (too large for a double), and '2.5' or '1e1'
    // for an order. A value that parses but lies beyond the limits, such as '-1' or '2e6', is
    // "outside its range". Row numbers count from 0.
    const Case cases[] = {
        {"kintable.par", "9 8.5 x 7 7\n", "max vert vel of row 0 has the value 'x', which is not a number from 0 to 1000000"},
        {"kintable.par", "1 1 1 1 1\n2.5 1 1 1 1\n",
         "order of row 1 has the value '2.5', which is not a whole number from 0 to 2147483647"},
        {"kintable.par", "1e1 1 1 1 1\n", "order of row 0 has the value '1e1', which is not a whole number from 0 to 2147483647"},
        {"kintable.par", "-1 0 0 0 0\n", "order of row 0 has the value '-1', outside its range from 0 to 2147483647"},
        {"kintable.par", "1 nan 0 0 0\n", "max hor vel of row 0 has the value 'nan', which is not a number from 0 to 1000000"},
        {"kintable.par", "1 1e400 0 0 0\n", "max hor vel of row 0 has the value '1e400', which is not a number from 0 to 1000000"},
        {"kintable.par", "1 1 1 -0.5 1\n", "max hor acc of row 0 has the value '-0.5', outside its range from 0 to 1000000"},
        {"kintable.par", "1 1 1 1 2e6\n", "max ver acc of row 0 has the value '2e6', outside its range from 0 to 1000000"},
        {"kintable.par", "0 0 0 0 0\n0 0.1 0.02 0.1 0.02\n2 0 1 1 1\n",
         "row 2 of order 2 needs a positive max hor vel and max hor acc"},
        {"kintable.par", "0 0 0 0 0\n0 0.1 0.02 0.1 0.02\n1 1 1 1 1\n3 5 1 0 1\n",
         "row 3 of order 3 needs a positive max hor vel and max hor acc"},
        {"clctable.par", "1 10 0.01\n0 x 1\n", "max clock vel of row 1 has the value 'x', which is not a number from 0 to 1000000"},
        {"clctable.par", "1 10 -1\n", "max clock acc of row 0 has the value '-1', outside its range from 0 to 1000000"},
        {"clctable.par", "one 10 0.01\n", "order of row 0 has the value 'one', which is not a whole number from 0 to 2147483647"},
    };
    // Reference copy that is not passed to a reader, used to show that a refused read changed
    // nothing.
    const ModelTables builtIn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir.File(c.file);
        WriteFile(path, c.text);
        ModelTables tables;
        std::string error, log;
        const bool kin = std::string(c.file) == "kintable.par";
        EXPECT_FALSE(kin ? ReadKinModelTable(tables.kin, path, &log, &error)
                         : ReadClockModelTable(tables.clock, path, &log, &error));
        EXPECT_EQ(error, "the option file '" + path + "': " + c.why);
        // Both tables are compared as text, so a changed row is noticed wherever it is, and so is
        // a reader that touched the other table.
        EXPECT_EQ(KinModelTableText(tables.kin), KinModelTableText(builtIn.kin));
        EXPECT_EQ(ClockModelTableText(tables.clock), ClockModelTableText(builtIn.clock));
        // The log lists the rows in force: the built-in ones.
        EXPECT_NE(log.find(kin ? "type: 0: static      ; order: 0;" : "type: 0: stable unadjusted ; order: 1;"),
                  std::string::npos)
            << log;
    }
    // A folder at the path is an error with its own text, unlike a missing file, which leaves the
    // error empty.
    const std::string folder = dir.File("folder.par");
    std::filesystem::create_directory(folder);
    ModelTables tables;
    std::string error;
    EXPECT_FALSE(ReadKinModelTable(tables.kin, folder, nullptr, &error));
    EXPECT_EQ(error, "the option file '" + folder + "' is a folder");
    EXPECT_FALSE(ReadClockModelTable(tables.clock, folder, nullptr, &error));
    EXPECT_EQ(error, "the option file '" + folder + "' is a folder");
}

// The rows belong to the ModelTables object: reading into one must alter neither an existing
// second object nor one constructed afterwards.
TEST(ModelTables, EachEngineCopyChangesAlone)
{
    ScratchDir dir;
    const std::string path = dir.File("clctable.par");
    // Two rows without a final newline: the last number, 4, must still be taken, and row 2 keeps
    // its built-in 2000.
    WriteFile(path, "0 1 2\n1 3 4");
    ModelTables read;
    ModelTables other;
    std::string error;
    EXPECT_TRUE(ReadClockModelTable(read.clock, path, nullptr, &error)) << error;
    EXPECT_EQ(read.clock[0].order, 0);
    EXPECT_EQ(read.clock[0].maxClockVel, 1.0);
    EXPECT_EQ(read.clock[1].maxClockAcc, 4.0);
    EXPECT_EQ(read.clock[2].maxClockVel, 2000.0);
    EXPECT_EQ(other.clock[0].order, 1);
    EXPECT_EQ(other.clock[0].maxClockVel, 10.0);
    EXPECT_EQ(ModelTables().clock[1].maxClockAcc, 0.01);
}

TEST(ModelTables, LogListsEveryRow)
{
    ScratchDir dir;
    const std::string missing = dir.File("clctable.par");
    ModelTables tables;
    std::string log, error;
    EXPECT_FALSE(ReadClockModelTable(tables.clock, missing, &log, &error));
    // A missing file is not an error, although the call returns false.
    EXPECT_EQ(error, "");
    EXPECT_EQ(log, "\ncan't open file " + missing + ", default built-in table used...\n"
                   "type: 0: stable unadjusted ; order: 1; max clock vel: 10.00; max clock acc: 0.01\n"
                   "type: 1: stable adjusted   ; order: 0; max clock vel: 10.00; max clock acc: 0.01\n"
                   "type: 2: typical unadjusted; order: 1; max clock vel: 2000.00; max clock acc: 0.50\n"
                   "type: 3: typical           ; order: 0; max clock vel: 100.00; max clock acc: 0.50\n"
                   "type: 4: steering          ; order: 0; max clock vel: 300.00; max clock acc: 0.00\n");

    // A refused file logs the rows kept.
    const std::string empty = dir.File("kintable.par");
    // An empty file exists but holds no row, so the log has the table rows without the "can't open
    // file" notice; lines[1] is therefore type 1.
    WriteFile(empty, "");
    log.clear();
    EXPECT_FALSE(ReadKinModelTable(tables.kin, empty, &log, &error));
    const auto lines = testsupport::SplitLines(log);
    // Must stop the test on a mismatch, because the lines are indexed up to 17 below.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[1], "type: 1: quasi-static; order: 0; max hor vel: 0.10; max vert vel: 0.02; max hor acc: 0.10; "
                        "max ver acc: 0.02");
    EXPECT_EQ(lines[5], "type: 5: air         ; order: 1; max hor vel: 1000.00; max vert vel: 1000.00; max hor acc: "
                        "100.00; max ver acc: 100.00");
    EXPECT_EQ(lines[17], "type: ; order: 0; max hor vel: 0.00; max vert vel: 0.00; max hor acc: 0.00; max ver acc: 0.00");

    // Without a log a missing file says nothing.
    DiagCapture diag;
    EXPECT_FALSE(ReadKinModelTable(tables.kin, dir.File("absent.par"), nullptr, &error));
    // The refused read above used the same string, so an empty one here shows that the reader
    // clears old error text.
    EXPECT_EQ(error, "");
    EXPECT_TRUE(diag.texts.empty());
}

// The exact bytes of the created file, tabs and leading blank lines included.
const char kDefaultGstFile[] = "\n\n# Parameters for GST estimation procedure:\t\n\n"
                               "< Tune Constant( see (10.10) ) >\t:\t1\n"
                               "< Factor Base b ( see (10.5) ) >\t:\t0.5\n"
                               "< Correlation Time Tau ( see (10.6) ) >\t:\t100\n"
                               "< Gamma ( see (10.9) ) >\t:\t0.035\n"
                               "< kMax ( see (10.7) ) >\t:\t10\n"
                               "< Max Block Age( msec) >\t:\t30000\n";

void ExpectDefaults(const GstParams& p)
{
    EXPECT_EQ(p.tuneConstant, 1.0);
    EXPECT_EQ(p.factorBase, 0.5);
    EXPECT_EQ(p.tau, 100.0);
    EXPECT_EQ(p.gamma, 0.035);
    EXPECT_EQ(p.kMax, 10);
    EXPECT_EQ(p.maxBlockAgeMs, 30000);
}

TEST(GstParams, MissingFileIsCreatedAndReadBack)
{
    ScratchDir dir;
    const std::string path = dir.File("gstparam.par");
    GstParams params;
    ReadGstParams(path, &params);
    ExpectDefaults(params);
    EXPECT_EQ(testsupport::ReadWhole(path), kDefaultGstFile);

    // Nines differ from the defaults in each field, so the check fails for a field that is not
    // read back from the created file.
    GstParams reread{9.0, 9.0, 9.0, 9.0, 9, 9};
    ReadGstParams(path, &reread);
    ExpectDefaults(reread);
    // Writing the defaults over an existing file also succeeds.
    EXPECT_TRUE(WriteDefaultGstParams(path));
}

TEST(GstParams, KeysInAnyCaseAndSpacing)
{
    ScratchDir dir;
    const std::string path = dir.File("gstparam.par");
    // Keys match without the angle brackets, in another case and with different blanks, and a
    // carriage return after a value is harmless. The line starting with '#' is skipped, so the
    // tune constant stays 1 and not 7.
    WriteFile(path, "kmax : 12\r\nGAMMA(see(10.9)):0.5\n# Tune Constant( see (10.10) ) : 7\n");
    GstParams params;
    ReadGstParams(path, &params);
    EXPECT_EQ(params.kMax, 12);
    EXPECT_EQ(params.gamma, 0.5);
    EXPECT_EQ(params.tuneConstant, 1.0);
    EXPECT_EQ(params.maxBlockAgeMs, 30000);
}

TEST(GstParams, FileThatCannotBeWrittenLeavesDefaultsAndNoFile)
{
    ScratchDir dir;
    // A plain file used as a parent folder makes the first path impossible to create.
    WriteFile(dir.File("plainfile"), "x");
    const std::string readOnly = dir.File("ro");
    ::mkdir(readOnly.c_str(), 0555);
    struct Case { const char* what; std::string path; bool limitSize; };
    const Case cases[] = {
        {"folder is a file", dir.File("plainfile/gstparam.par"), false},
        {"no such folder", dir.File("none/gstparam.par"), false},
        {"read-only folder", readOnly + "/gstparam.par", false},
        {"disk full", dir.File("gstparam.par"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A privileged user writes into a read-only folder all the same.
        if (std::string(c.what) == "read-only folder" && ::access(readOnly.c_str(), W_OK) == 0) continue;
        DiagCapture diag;
        // Twos differ from the defaults, so finding 2 afterwards shows that the caller's values
        // were kept.
        GstParams params{2.0, 2.0, 2.0, 2.0, 2, 2};
        {
            std::unique_ptr<testsupport::FileSizeLimit> limit;
            // The heading line of the default text alone is longer than 40 bytes, so this write
            // breaks off partway. The inner block ends the limit before the checks run.
            if (c.limitSize) limit = std::make_unique<testsupport::FileSizeLimit>(40);
            ReadGstParams(c.path, &params);
        }
        EXPECT_EQ(params.kMax, 2);
        EXPECT_EQ(params.tau, 2.0);
        ASSERT_EQ(diag.texts.size(), 1u);
        EXPECT_EQ(diag.texts[0], "\ncan't open file " + c.path + " for writing, so exit...\n");
        // Matters most for the size-limited case, where a partial file could otherwise remain and
        // be read as parameters by the next run.
        EXPECT_FALSE(testsupport::Exists(c.path));
    }
}

} // namespace

}  // namespace rtk_model_tables_tests
