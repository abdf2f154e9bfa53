/*
 * Checks the reading of labelled options from text files, and of the base position file. SampleSet
 * ties one option of each kind to its own members; the table tests write a text to a scratch
 * folder, read it through a new set and compare both the members and the error text. That table
 * runs a second time under a locale with a decimal comma, because numbers must be read and listed
 * with a point whatever the locale. The remaining tests cover listing, key matching, missing and
 * unreadable files, ranges, capacity and the number scanners underneath.
 */
#include "models/option_file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace models_option_file_tests {

namespace {

using testsupport::DiagCapture;
using testsupport::ScratchDir;

// One option of each kind, with labels of the engine's files.
struct SampleSet : OptionFile {
    // The Add calls store the addresses of this object's members, so a copy of the set would still
    // write into the original. They also write the defaults, which works because the member
    // initialisers have run by the time the constructor body starts. Heading and options take six
    // of the eight places.
    explicit SampleSet(const std::string& path) : OptionFile(8, path)
    {
        AddComment("#   Some heading", "\n\n%s\n");
        AddInt("Latency, seconds ( 0 - 30 )", &latency, 0);
        AddYesNo("Enable Fast Rtk", &fast, 'N');
        AddSvList("Form AS", &list);
        AddDouble("Guard threshold", &threshold, 30.0);
        AddString("Base  b-file", &name, "bbase.000");
    }
    // The starting values differ from the defaults given above, so a default that was not written
    // shows up in a test.
    int latency = -1;
    char fast = '?';
    SvBits list;
    double threshold = -1.0;
    std::string name;
};

// Binary mode keeps carriage returns and zero bytes as given. The temporary stream closes at the
// end of the statement, so the text is on disk before a test reads it.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One file text and what the set must hold after reading it. The values are checked for refused
// files too.
struct FileCase {
    const char* what;
    std::string text;
    int latency;
    char fast;
    const char* list; // as listed
    double threshold;
    std::string name;
    // Empty: the file is read; else the reason the read stops (the lines
    // before it are taken).
    std::string error = "";
};

// Rows without an error text must be read to the end. An error given here is a fragment that the
// message has to contain, not the whole message. The row of raw bytes passes its length of 7,
// since the zero byte inside would otherwise end the string early.
std::vector<FileCase> FileCases()
{
    // Long enough to go past a line buffer of fixed size.
    const std::string longName(10000, 'a');
    // Keys match after blanks, punctuation and case are dropped. A Y/N value goes by whichever of
    // n and y comes first, so "only" is N, while "1" has neither and is refused. Satellite lists
    // drop numbers outside 1..128 without an error and add up over repeated lines; for other kinds
    // the later line wins. A string ends at its first blank. An empty value leaves the option as
    // it was. A # opens a comment just in the first column: after blanks, the line still sets the
    // threshold to 5.
    return {
        {"capitals", "LATENCY, SECONDS ( 0 - 30 ): 7\n", 7, 'N', "", 30.0, "bbase.000"},
        {"no blanks", "Latency,seconds(0-30):7\n", 7, 'N', "", 30.0, "bbase.000"},
        {"blank before colon", "Latency, seconds ( 0 - 30 ) : 7\n", 7, 'N', "", 30.0, "bbase.000"},
        {"listed form", "< Latency, seconds ( 0 - 30 ) >\t:\t7\n", 7, 'N', "", 30.0, "bbase.000"},
        {"yes", "Enable Fast Rtk: yes\n", 0, 'Y', "", 30.0, "bbase.000"},
        {"No after yes", "Enable Fast Rtk: yes\nEnable Fast Rtk: No\n", 0, 'N', "", 30.0, "bbase.000"},
        {"only: n before y", "Enable Fast Rtk: Y\nEnable Fast Rtk: only\n", 0, 'N', "", 30.0, "bbase.000"},
        {"1 is no Y/N", "Enable Fast Rtk: Y\nEnable Fast Rtk: 1\n", 0, 'Y', "", 30.0, "bbase.000",
         "option '< Enable Fast Rtk >' has the value '1', which is not Y or N"},
        {"list", "Form AS: 2,4 7\n", 0, 'N', "2 4 7 ", 30.0, "bbase.000"},
        {"list outside 1..128", "Form AS: 0 129 3 99999999999999999999\n", 0, 'N', "3 ", 30.0, "bbase.000"},
        {"list bounds", "Form AS: 128;1\n", 0, 'N', "1 128 ", 30.0, "bbase.000"},
        {"lists accumulate", "Form AS: 1\nForm AS: 3\n", 0, 'N', "1 3 ", 30.0, "bbase.000"},
        {"two-word string", "Base  b-file:    site one\n", 0, 'N', "", 30.0, "site"},
        {"later line wins", "Guard threshold: 1\nGuard threshold: 2\n", 0, 'N', "", 2.0, "bbase.000"},
        {"empty values", "Guard threshold:   \nBase  b-file:\t\nLatency, seconds ( 0 - 30 ):\n", 0, 'N', "", 30.0,
         "bbase.000"},
        {"colon last of file", "Enable Fast Rtk: N\nGuard threshold:", 0, 'N', "", 30.0, "bbase.000"},
        {"comment", "# Guard threshold: 5\nEnable Fast Rtk: N\n", 0, 'N', "", 30.0, "bbase.000"},
        {"blanks then #", "   # Guard threshold: 5\n", 0, 'N', "", 5.0, "bbase.000"},
        {"no colon", "Guard threshold 5\nEnable Fast Rtk: N\n", 0, 'N', "", 30.0, "bbase.000"},
        {"unknown key", "Guard thresholds: 5\nEnable Fast Rtk: N\n", 0, 'N', "", 30.0, "bbase.000"},
        {"CRLF lines", "Guard threshold: 2.5\r\nBase  b-file: x.000\r\nEnable Fast Rtk: Y\r\n", 0, 'Y', "", 2.5,
         "x.000"},
        {"10000-character value", "Base  b-file: " + longName + "\nGuard threshold: 4\n", 0, 'N', "", 4.0,
         longName},
        // Read in pieces, the tail of this comment would become a line of its own.
        {"long comment stays one line", "#" + std::string(300, '-') + "Guard threshold: 9\nEnable Fast Rtk: N\n", 0, 'N', "", 30.0,
         "bbase.000"},
        // A value that cannot be read whole stops the read, naming the option.
        {"int too large", "Latency, seconds ( 0 - 30 ): 99999999999\n", 0, 'N', "", 30.0, "bbase.000",
         "'99999999999', which is not a whole number"},
        {"nan", "Guard threshold: nan\n", 0, 'N', "", 30.0, "bbase.000", "'nan', which is not a number"},
        {"inf", "Guard threshold: -inf\n", 0, 'N', "", 30.0, "bbase.000", "'-inf', which is not a number"},
        {"double overflow", "Guard threshold: 1e999\n", 0, 'N', "", 30.0, "bbase.000", "which is not a number"},
        {"prefix of int", "Latency, seconds ( 0 - 30 ): +12abc\n", 0, 'N', "", 30.0, "bbase.000",
         "'+12abc', which is not a whole number"},
        {"fraction for an int", "Latency, seconds ( 0 - 30 ): 45.5\n", 0, 'N', "", 30.0, "bbase.000",
         "'45.5', which is not a whole number"},
        {"exponent for an int", "Latency, seconds ( 0 - 30 ): 1e10\n", 0, 'N', "", 30.0, "bbase.000",
         "'1e10', which is not a whole number"},
        {"prefix of double", "Guard threshold: -.5e1x\n", 0, 'N', "", 30.0, "bbase.000", "which is not a number"},
        {"dangling exponent", "Guard threshold: 3e+\n", 0, 'N', "", 30.0, "bbase.000", "which is not a number"},
        {"decimal comma", "Guard threshold: 2,5\n", 0, 'N', "", 30.0, "bbase.000", "'2,5', which is not a number"},
        {"lines before a refused one", "Guard threshold: 4\nLatency, seconds ( 0 - 30 ): x\nGuard threshold: 5\n", 0,
         'N', "", 4.0, "bbase.000", "option '< Latency, seconds ( 0 - 30 ) >' has the value 'x'"},
        // A file that names none of the set's options is no file of the set,
        // not one that leaves every default.
        {"empty file", "", 0, 'N', "", 30.0, "bbase.000", "not a sample.ini file"},
        {"text of no option", "hello world\n", 0, 'N', "", 30.0, "bbase.000", "not a sample.ini file"},
        {"unknown keys only", "Guard thresholds: 5\n# Latency: 3\n", 0, 'N', "", 30.0, "bbase.000",
         "not a sample.ini file"},
        {"bytes", std::string("\x01\xff:\x80\0\n\xfe", 7), 0, 'N', "", 30.0, "bbase.000", "not a sample.ini file"},
        {"signed whole numbers", "Latency, seconds ( 0 - 30 ): +12 \t\nGuard threshold: -.5e1\n", 12, 'N', "", -5.0,
         "bbase.000"},
    };
}

// Shared by the two tests below, so that both locales face the same texts. The one path is
// rewritten for each case.
void RunFileCases()
{
    ScratchDir dir;
    const std::string path = dir.File("sample.ini");
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.text);
        // A new set for each case, because values, lists above all, would carry over from the case
        // before.
        SampleSet set(path);
        std::string error;
        EXPECT_EQ(set.Read(&error), c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
        } else {
            // The message must name the file first and then the cause; the two parts are looked
            // for separately.
            EXPECT_NE(error.find("the option file '" + path + "': "), std::string::npos) << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        // Checked after a refusal as well. Lines before the refused one stay in force and later
        // ones are not taken: with threshold 4, a bad latency, then threshold 5, the threshold
        // ends at 4.
        EXPECT_EQ(set.latency, c.latency);
        EXPECT_EQ(set.fast, c.fast);
        // The list is compared as text: ascending numbers, each followed by a blank, so 128;1
        // becomes "1 128 ".
        EXPECT_EQ(SvListValue(&set.list).Format(), c.list);
        EXPECT_EQ(set.threshold, c.threshold);
        EXPECT_EQ(set.name, c.name);
    }
}

TEST(OptionFile, ReadsLinesAsTheFilesWriteThem)
{
    RunFileCases();
}

TEST(OptionFile, ReadsTheSameUnderADecimalCommaLocale)
{
    // Copied into a string because the next setlocale call may overwrite the buffer the pointer
    // refers to.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale changes nothing, so skipping here needs no restoring.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    RunFileCases();
    SampleSet set("x");
    set.threshold = 2.5;
    const std::string listing = set.Listing();
    // The locale belongs to the whole process. It is put back before the last check so that later
    // tests do not inherit the comma.
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_NE(listing.find("< Guard threshold >\t:\t2.5\n"), std::string::npos);
}

TEST(OptionFile, ListsEveryOptionButNoComment)
{
    SampleSet set("/ini/sample.ini");
    // Bit n stands for satellite n + 1: bits 1, 3 and 6 are listed as 2 4 7.
    set.list.set(1).set(3).set(6);
    // The heading counts as an entry, though the listing below shows just the five options.
    EXPECT_EQ(set.Count(), 6);
    EXPECT_EQ(set.Listing(), "\n# FILE /ini/sample.ini\n"
                             "< Latency, seconds ( 0 - 30 ) >\t:\t0\n"
                             "< Enable Fast Rtk >\t:\tN\n"
                             "< Form AS >\t:\t2 4 7 \n"
                             "< Guard threshold >\t:\t30\n"
                             "< Base  b-file >\t:\tbbase.000\n");
}

TEST(OptionFile, KeysAndValuesAsReRunsParseThem)
{
    // Angle brackets, blanks and punctuation go, letters become lower case and digits stay. That
    // is why the listed form of a line can be read back as input.
    EXPECT_EQ(OptionFile::NormalizeKey("< Latency, seconds ( 0 - 30 ) >"), "latencyseconds030");
    EXPECT_EQ(OptionFile::NormalizeKey("Max Block Age( msec)"), "maxblockagemsec");
    // Blanks, tabs and line ends are cut at both ends, while the blank inside the value stays.
    EXPECT_EQ(OptionFile::TrimValue(" \t 12 x \r\n"), "12 x");
    // Letters only, the k-th into byte (k + 1) mod 4, written out here.
    const std::uint32_t ab1c = (std::uint32_t('a') << 8) | (std::uint32_t('b') << 16) | (std::uint32_t('c') << 24);
    // The digit is skipped and takes no position: a goes to byte 1, b to byte 2 and c to byte 3,
    // which makes 0x63626100.
    EXPECT_EQ(OptionFile::KeyHash("ab1c"), ab1c);

    SampleSet set("x");
    // ParseValue expects a key that is already normalised. It returns false both for a value it
    // can't read and for an unknown key, and a refused value leaves the option unchanged.
    EXPECT_TRUE(set.ParseValue("guardthreshold", "12.5"));
    EXPECT_EQ(set.threshold, 12.5);
    EXPECT_FALSE(set.ParseValue("guardthreshold", "abc"));
    EXPECT_EQ(set.threshold, 12.5);
    EXPECT_FALSE(set.ParseValue("nosuchkey", "1"));
}

TEST(OptionFile, MissingFileKeepsValuesAndSaysSo)
{
    ScratchDir dir;
    const std::string path = dir.File("absent.ini");
    SampleSet set(path);
    // Neither the default 30 nor the initial -1, so the check below shows that a missing file
    // resets nothing.
    set.threshold = 7.0;
    DiagCapture diag;
    std::string error;
    // A missing file counts as success: true, no error text, and one diagnostic message as the
    // sole trace.
    EXPECT_TRUE(set.Read(&error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(set.threshold, 7.0);
    // Fatal on failure, because the next line indexes the first message.
    ASSERT_EQ(diag.texts.size(), 1u);
    EXPECT_EQ(diag.texts[0], "\ncan't open file " + path + " for reading, so exit...\n");
}

// A file that is there and cannot be read would leave a run on settings
// nobody chose.
TEST(OptionFile, FolderOrUnreadableFileIsAnError)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("folder.ini"));
    SampleSet folder(dir.File("folder.ini"));
    std::string error;
    // A folder can exist under the name without being a file to read. It is refused, unlike a
    // missing file.
    EXPECT_FALSE(folder.Read(&error));
    EXPECT_EQ(error, "the option file '" + dir.File("folder.ini") + "' is a folder");

    WriteFile(dir.File("locked.ini"), "Guard threshold: 4\n");
    std::filesystem::permissions(dir.File("locked.ini"), std::filesystem::perms::none);
    // A privileged user can open the file in spite of its permissions, so the case can't be set up
    // there and is skipped.
    if (std::ifstream(dir.File("locked.ini"))) GTEST_SKIP() << "a privileged user reads the file all the same";
    SampleSet locked(dir.File("locked.ini"));
    error.clear();
    DiagCapture diag;
    EXPECT_FALSE(locked.Read(&error));
    EXPECT_EQ(error, "the option file '" + dir.File("locked.ini") + "' cannot be read");
    // The file says 4; the default 30 shows that nothing was taken from it.
    EXPECT_EQ(locked.threshold, 30.0);
}

// Ranges are checked on a value read and on one left at its default.
TEST(OptionFile, ValuesOutsideTheirRangeAreNamed)
{
    ScratchDir dir;
    const std::string path = dir.File("ranged.ini");
    // Both bounds belong to the range: 30 and 0.5 are accepted, 31 and -1 refused. The message
    // repeats the value as written in the file, so 1e300 is not spelled out. For an option with a
    // range, the message for an unreadable number names the range too.
    struct Case {
        const char* text;
        std::string error;  // after "the option file 'PATH': "
    } cases[] = {
        {"Latency, seconds ( 0 - 30 ): 30\nGuard threshold: 0.5\n", ""},
        {"Latency, seconds ( 0 - 30 ): 31\n",
         "option '< Latency, seconds ( 0 - 30 ) >' has the value '31', outside its range from 0 to 30"},
        {"Latency, seconds ( 0 - 30 ): -1\n",
         "option '< Latency, seconds ( 0 - 30 ) >' has the value '-1', outside its range from 0 to 30"},
        {"Guard threshold: 1e300\n", "option '< Guard threshold >' has the value '1e300', outside its range from 0.5 to 100"},
        {"Guard threshold: x\n", "option '< Guard threshold >' has the value 'x', which is not a number from 0.5 to 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(path, c.text);
        SampleSet set(path);
        // Ranges are attached by label after the options have been added. A label that no option
        // carries returns false.
        ASSERT_TRUE(set.SetRange("Latency, seconds ( 0 - 30 )", {0.0, 30.0}));
        ASSERT_TRUE(set.SetRange("Guard threshold", {0.5, 100.0}));
        EXPECT_FALSE(set.SetRange("No such option", {0.0, 1.0}));
        std::string error;
        EXPECT_EQ(set.Read(&error), c.error.empty());
        EXPECT_EQ(error, c.error.empty() ? "" : "the option file '" + path + "': " + c.error);
        // Empty even after a refused read, because the value outside the range was not stored and
        // the default still holds.
        EXPECT_EQ(set.RangeProblem(), "");
    }
    // A default outside the range (as a missing line leaves it) is named too.
    SampleSet set(path);
    // Nothing is read into this set. Its latency is the default 0, which a range starting at 1
    // shuts out, so RangeProblem has to find it by itself.
    ASSERT_TRUE(set.SetRange("Latency, seconds ( 0 - 30 )", {1.0, 30.0}));
    EXPECT_EQ(set.RangeProblem(), "option '< Latency, seconds ( 0 - 30 ) >' is 0, outside its range from 1 to 30");
}

TEST(OptionFile, NeverGrowsBeyondItsCapacity)
{
    int a = 0, b = 0;
    // Room for two entries. The comment takes one of them, so the second AddInt is refused and the
    // count stays at 2.
    OptionFile set(2, "x");
    EXPECT_TRUE(set.AddComment("c", "#\t%s"));
    EXPECT_TRUE(set.AddInt("A", &a, 1));
    EXPECT_FALSE(set.AddInt("B", &b, 2));
    EXPECT_EQ(set.Count(), 2);
    EXPECT_EQ(a, 1);
}

// The C library's scanner in the C locale is the independent truth for
// the prefix rule: what it reads and how far it gets.
TEST(OptionFile, NumberScanMatchesTheCScanner)
{
    // (A dangling exponent letter, "3e", is left unread here while the C
    // library swallows it; the value read is the same.)
    const char* texts[] = {"  12", "-7x", "+3 4", "0012", "1.5", "  -.25e2", "5.", "1e5", "2E-3,", "\t\n9", ".e1", "-", "+.", "abc", "", "  ", "1.2.3", "-0"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        double want = -1234.0;
        int used = 0;
        // %n stores how many characters were used but is not counted in the result, so 1 means
        // that a number was read.
        const bool cRead = std::sscanf(t, "%lf%n", &want, &used) == 1;
        std::string_view rest(t);
        double got = -1234.0;
        // The scanner moves the start of rest past what it has read. The length left is therefore
        // compared with the C count below.
        const ScanResult r = ScanDouble(rest, &got);
        EXPECT_EQ(r == ScanResult::Read, cRead);
        // Where the C library reads nothing, just the failure itself is compared, not the values
        // or the text left.
        if (cRead) {
            EXPECT_EQ(got, want);
            EXPECT_EQ(rest.size(), std::string_view(t).size() - static_cast<std::size_t>(used));
        }
        int wantInt = -1234, usedInt = 0;
        // The same texts again as whole numbers. Here a prefix is enough: "1.5" gives 1 and leaves
        // ".5". Refusing such leftovers, as with 45.5 in the file cases, happens above this
        // scanner.
        const bool cReadInt = std::sscanf(t, "%d%n", &wantInt, &usedInt) == 1;
        std::string_view restInt(t);
        int gotInt = -1234;
        EXPECT_EQ(ScanInt(restInt, &gotInt) == ScanResult::Read, cReadInt);
        if (cReadInt) {
            EXPECT_EQ(gotInt, wantInt);
            EXPECT_EQ(restInt.size(), std::string_view(t).size() - static_cast<std::size_t>(usedInt));
        }
    }
    // Numbers that are well formed but don't fit: one past either end of a 32-bit int, and a
    // double beyond about 1.8e308.
    struct Unfit { const char* text; bool isInt; };
    for (Unfit u : {Unfit{"2147483648", true}, Unfit{"-2147483649", true}, Unfit{"1e400", false}}) {
        std::string_view rest(u.text);
        int i = 5;
        double d = 5.0;
        // Unfit is a result of its own, apart from text that holds no number. The target keeps its
        // 5, yet the digits count as used, so a caller can't take the rest of them for another
        // number.
        EXPECT_EQ(u.isInt ? ScanInt(rest, &i) : ScanDouble(rest, &d), ScanResult::Unfit) << u.text;
        EXPECT_EQ(i, 5);
        EXPECT_EQ(d, 5.0);
        EXPECT_TRUE(rest.empty()) << u.text;
    }
}

// base.coo: three numbers and nothing else.  A file that is there and is
// anything else is refused with its cause, never taken in part or as none.
TEST(BasePositionFile, ThreeNumbersOrACause)
{
    ScratchDir dir;
    const std::string path = dir.File("base.coo");
    // Any mix of blanks, tabs and line ends may separate the numbers. Causes name a number by its
    // place counted from 1, and quote the whole word: "3x" is refused as a word, not read as 3.
    const struct {
        const char* what;
        std::string text;
        const char* cause;  // empty: read
    } cases[] = {
        {"three numbers", "4157177.06580187 671230.476590636\n4774767.03105544\n", ""},
        {"signs and exponents", " -1.5e6\t+2 3E+2 ", ""},
        {"empty", "", "it holds 0 numbers, not the three X Y Z (metres)"},
        {"blanks", " \n\t", "it holds 0 numbers"},
        {"two numbers", "4157177.06 671230.47\n", "it holds 2 numbers"},
        {"four numbers", "1 2 3 4\n", "more than the three numbers X Y Z"},
        {"nan", "nan 1 2\n", "number 1 of the base position has the value 'nan', which is not a number"},
        {"decimal commas", "4157177,06 671230,47 4774767,03\n", "the value '4157177,06', which is not a number"},
        {"a comment line", "# base\n1 2 3\n", "number 1 of the base position has the value '#'"},
        {"1e400", "1 2 1e400\n", "number 3 of the base position has the value '1e400'"},
        {"a trailing word", "1 2 3x\n", "number 3 of the base position has the value '3x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.text);
        double xyz[3] = {-7, -7, -7};
        // Starts as true so that a refusal has to clear it.
        bool read = true;
        const std::string problem = ReadBasePositionFile(path, xyz, &read);
        EXPECT_EQ(read, std::string(c.cause).empty());
        if (read) {
            EXPECT_EQ(problem, "");
        } else {
            // Searching from position 0 and expecting 0 asks whether the message begins with this
            // prefix.
            EXPECT_EQ(problem.rfind("the option file '" + path + "': ", 0), 0u) << problem;
            EXPECT_NE(problem.find(c.cause), std::string::npos) << problem;
        }
    }
    double xyz[3] = {-7, -7, -7};
    bool read = true;
    // No line end after the last number; the end of the file closes it too.
    WriteFile(path, "4157177.06580187 671230.476590636 4774767.03105544");
    EXPECT_EQ(ReadBasePositionFile(path, xyz, &read), "");
    // Compared exactly: the text must give the same double as the literal in the code, without
    // loss in the last digits.
    EXPECT_EQ(xyz[0], 4157177.06580187);
    EXPECT_EQ(xyz[1], 671230.476590636);
    EXPECT_EQ(xyz[2], 4774767.03105544);
    // Not there: no base position, and no cause.
    EXPECT_EQ(ReadBasePositionFile(dir.File("none.coo"), xyz, &read), "");
    // The read before succeeded and left this true, so a missing file must set it to false. That
    // flag alone tells a missing file from a good one, as both return an empty text.
    EXPECT_FALSE(read);
    // A folder (which would throw from a stream's read) and a FIFO (which
    // would block the open) are named, not opened.
    std::filesystem::create_directory(dir.File("folder.coo"));
    EXPECT_EQ(ReadBasePositionFile(dir.File("folder.coo"), xyz, &read),
              "the option file '" + dir.File("folder.coo") + "' is a folder");
    // Fatal on failure: without the FIFO the next call would meet a missing file and test
    // something else.
    ASSERT_EQ(::mkfifo(dir.File("fifo.coo").c_str(), 0600), 0);
    EXPECT_EQ(ReadBasePositionFile(dir.File("fifo.coo"), xyz, &read),
              "the option file '" + dir.File("fifo.coo") + "' is not a regular file (a FIFO, a device or a socket)");
    EXPECT_FALSE(read);
}

} // namespace

}  // namespace models_option_file_tests
