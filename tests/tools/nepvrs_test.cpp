// The VRS command-line host: usage errors, its help, the job codes' meanings,
// the epoch lines read back from a virtual B-file, and the refusals and
// failures a run reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "formats/tav_file_set.h"
#include "vrs/vrs_net_msg_file.h"
#include "foundation/ion_utc.h"
#include "nep/nep.h"
#include "nep/vrs_processor.h"
#include "nepvrs_text.h"
#include "support/raw_set_builder.h"
#include "support/vrs_core_run.h"
#include "support/test_support.h"

namespace tools_nepvrs_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// Runs the program with its own path put in front as the first argument, its two output streams
// sent to files, and returns the exit status. The argument list is taken by value, so callers can
// use one list for several runs. The tests below expect 0 for a finished run, 1 for a run that was
// refused or failed, and 2 for a bad command line.
int Nepvrs(std::vector<std::string> args, const std::string& out, const std::string& err)
{
    args.insert(args.begin(), NEP_NEPVRS_PATH);
    return testsupport::RunProgram(args, out, err);
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the next program starts. Binary mode keeps line ends as given, which the comparisons of
// whole files rely on.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Six decimals, so a coordinate reaches the program to the micrometre: 3924687.702 becomes
// "3924687.702000". The decimal sign follows the C locale of this process, so a test that changes
// the locale must set it back before it builds arguments.
std::string XyzArg(double v) { return std::to_string(v); }

// ---- usage ----

struct UsageCase {
    const char* what;
    std::vector<std::string> args;  // "@base" stands for an existing file
    const char* message;            // a part of the first stderr line
};

// Each case must end with status 2, one message line and the fixed hint line on stderr, nothing on
// stdout and no virtual file. So the command line is checked before the job creates its output.
TEST(NepvrsUsage, BadCommandLinesAreUsageErrorsNamingTheValue)
{
    ScratchDir dir;
    // The file exists but is no raw set. A message about the arguments instead of this content
    // shows that the usage checks come before a base is opened.
    const std::string base = dir.File("Bbase");
    WriteText(base, "not read before the run");
    const std::string missing = dir.File("Bmissing");
    const std::vector<std::string> vrs = {"--vrs", "1", "2", "3", dir.File("Bvrs")};
    const std::vector<std::string> oneBase = {"--base", "@base", "1", "2", "3"};
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // One base more than the 16 allowed. All seventeen name the same file, so the message on the
    // number of bases must also come ahead of the one on equal files.
    std::vector<std::string> seventeen = vrs;
    for (int k = 0; k < 17; ++k) seventeen = join(seventeen, oneBase);
    // A number must fill its whole argument and be finite: "3m" has a rest behind the digits, and
    // "inf" parses but is no position. In the message column BMISSING stands for a path that is
    // known only when the test runs.
    const UsageCase cases[] = {
        {"missing base file", join(vrs, {"--base", missing, "1", "2", "3"}), "'BMISSING' does not exist"},
        {"--master alone", join(join(vrs, oneBase), {"--master", dir.File("Bm")}), "--master and --nfile"},
        {"--nfile alone", join(join(vrs, oneBase), {"--nfile", dir.File("n")}), "--master and --nfile"},
        {"position no number", join({"--vrs", "1", "x2", "3", dir.File("Bvrs")}, oneBase), "'x2' is no number"},
        {"base position no number", join(vrs, {"--base", "@base", "1", "2", "3m"}), "'3m' is no number"},
        {"position not finite", join({"--vrs", "1", "2", "inf", dir.File("Bvrs")}, oneBase), "'inf' is no number"},
        {"second --vrs", join(join(vrs, oneBase), vrs), "--vrs is taken once"},
        {"no --vrs", oneBase, "--vrs X Y Z BFILE is needed"},
        {"no --base", vrs, "--base BFILE X Y Z is needed"},
        {"seventeen bases", seventeen, "at most 16 bases"},
        {"--vrs cut short", {"--vrs", "1", "2", "3"}, "--vrs needs X Y Z BFILE"},
        {"an option of no use to the job", join(join(vrs, oneBase), {"--mask", "10"}), "unknown option '--mask'"},
        {"a stray operand", join(join(vrs, oneBase), {"extra"}), "'extra' belongs to no option"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "@base") a = base;
        }
        const std::string err = dir.File("err");
        EXPECT_EQ(Nepvrs(args, dir.File("out"), err), 2);
        std::string expected = c.message;
        // Puts the scratch path in place of the 8 characters of BMISSING, so that the message must
        // quote the whole path as it was given and not just the file's name.
        if (const auto at = expected.find("BMISSING"); at != std::string::npos) expected.replace(at, 8, missing);
        const std::string text = testsupport::ReadWhole(err);
        // A search backwards from position 0 can match only at the start, so this tests the prefix
        // without reading the rest of the text.
        EXPECT_EQ(text.rfind("nepvrs: ", 0), 0u) << text;
        EXPECT_NE(text.substr(0, text.find('\n')).find(expected), std::string::npos) << text;
        // All that follows the first line must be the hint, so a second complaint fails here. If
        // there is no line end at all, npos + 1 wraps to 0 and the whole text is compared, which
        // cannot be equal either.
        EXPECT_EQ(text.substr(text.find('\n') + 1), "Try 'nepvrs --help' for the options.\n") << text;
        EXPECT_TRUE(testsupport::ReadWhole(dir.File("out")).empty());
        EXPECT_FALSE(fs::exists(dir.File("Bvrs")));
    }
}

// Help is a successful run: status 0, with the text on stdout, whereas usage errors write to
// stderr and leave stdout empty.
TEST(NepvrsUsage, HelpNamesTheConversionAndTheNetworkMessageFile)
{
    ScratchDir dir;
    EXPECT_EQ(Nepvrs({"--help"}, dir.File("out"), dir.File("err")), 0);
    const std::string text = testsupport::ReadWhole(dir.File("out"));
    for (const char* part : {"usage: nepvrs", "nepconv --to tavrune", "network message file", "--master FILE",
                             "--nfile FILE", "--start WEEK TOW", "--end WEEK TOW", "--ini DIR", "--work-dir DIR",
                             "--format text|csv", "no antenna height", "grade5", "ION file"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // The help must not speak of RTCM or of streams. The search is for part of a word and minds
    // case, so "streams" or "upstream" in a new help text would fail as well.
    EXPECT_EQ(text.find("RTCM"), std::string::npos);
    EXPECT_EQ(text.find("stream"), std::string::npos);
}

// ---- texts ----

TEST(NepvrsText, EveryJobCodeHasItsOwnMeaning)
{
    // The job's codes and a word each meaning must carry.
    const std::pair<int, const char*> codes[] = {
        {0, "completed"}, {1, "stopped"},        {2, "no virtual station"}, {3, "4510023.2 m"},
        {4, "already exists"}, {5, "could not be created or written"}, {6, "ephemeris file"},
        {7, "not available"}, {8, "all zero"},  {9, "no base takes part"}, {10, "ION file is missing"},
        {11, "option file"},
    };
    // Collects the texts so far, so each new one is compared with all before it. A code added with
    // a copied text fails here even if the text holds its expected word.
    std::vector<std::string> seen;
    for (const auto& [code, word] : codes) {
        const std::string text = NepvrsCodeText(code);
        EXPECT_NE(text.find(word), std::string::npos) << code << ": " << text;
        for (const std::string& other : seen) EXPECT_NE(text, other) << code;
        seen.push_back(text);
    }
    // The codes run from 0 to 11. The values next to both ends and one far outside must give the
    // fallback text and not read past a table. A new job code 12 needs a row above and another
    // value here.
    for (int code : {-1, 12, 255}) EXPECT_EQ(NepvrsCodeText(code), "unknown code") << code;
}

struct WrittenSat {
    int sat;
    std::uint8_t grade;  // phase status of its L1 entry
    // When false, WriteVirtualSet stores a code time of 0, which the reader takes as no code,
    // while the phase and its grade are still there. Such a satellite counts as a channel but not
    // as corrected.
    bool code = true;    // with a code value
};

struct WrittenEpoch {
    double tow;
    const char* site;
    std::vector<WrittenSat> sats;
};

// A virtual set as the job writes one: header site "___1" with its D-file,
// each epoch's site id the master index given as a marker change.
void WriteVirtualSet(const std::string& bFile, const std::vector<WrittenEpoch>& epochs)
{
    auto header = std::make_unique<ObsHeader>();
    header->Clear();
    header->firstEpochWeek = testsupport::kSampleWeek;
    // The first epoch's time goes into the header, so the list of epochs must not be empty.
    header->firstEpochSeconds = epochs.front().tow;
    std::strcpy(header->markerName, "___1");
    std::strcpy(header->receiverType, "TETHER_VBS");
    std::strcpy(header->receiverVersion, "1");
    header->typeCount = 2;
    header->typeLetter[0] = 'L';
    header->typeBand[0] = '1';
    header->typeLetter[1] = 'C';
    header->typeBand[1] = '1';
    // The flags tell which groups of header fields hold values. A group filled in above without
    // its flag here would not be marked as present, so fields and flags must be changed together.
    header->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kTypeLists | ObsHeader::kReceiver;
    TavFileSet writer;
    writer.SetFileName(NEP_FILE_B, bFile.c_str());
    // A failed ASSERT leaves only this helper, which is why it returns nothing; the calling test
    // goes on and then fails on the status or the number of rows it reads.
    ASSERT_TRUE(writer.Create(header.get())) << writer.GetLastError();
    auto change = std::make_unique<ObsHeader>();
    auto epoch = std::make_unique<ObsEpoch>();
    for (const WrittenEpoch& w : epochs) {
        epoch->Clear();
        epoch->time = GpsTime(testsupport::kSampleWeek, w.tow);
        for (const WrittenSat& s : w.sats) {
            // One entry per satellite, on channel 1C, with a phase that is never zero. Only the
            // code time and the grade differ between satellites, and these are what the count of
            // corrected rows depends on.
            ObsValue* v = epoch->AddSat(s.sat)->AddObs("1C");
            v->codeTime = s.code ? 0.07 : 0.0;
            v->phase = 1.1e8;
            v->phaseStatus = s.grade;
        }
        // The header is cleared and refilled for each epoch with the marker as its one flagged
        // group. The site id is thus given again even when it is the same as before, as in the
        // first two epochs of the test below.
        change->Clear();
        std::strcpy(change->markerName, w.site);
        change->flags = ObsHeader::kMarker;
        ASSERT_TRUE(writer.WriteEpoch(epoch.get(), change.get()));
    }
    // The file is closed before the error is asked for, so a failure while the last data is
    // written out is seen too.
    writer.Close();
    ASSERT_EQ(writer.GetLastError(), 0);
    ASSERT_TRUE(fs::exists(writer.GetFileName(NEP_FILE_D)));
}

TEST(NepvrsText, VirtualEpochsReadBackAsLines)
{
    ScratchDir dir;
    const std::string b = dir.File("Bvirt.001");
    // Grade 5 counts only on GPS rows with a code: GLONASS (40) gets no
    // network correction, a row without code (11) was not moved.
    WriteVirtualSet(b, {{345600.0, "0002", {{5, 5}, {7, 1}, {9, 5}, {40, 5}}},
                        {345601.0, "0002", {{5, 5}, {11, 5, false}}},
                        {345602.5, "0001", {{5, 5}, {7, 5}, {9, 5}, {12, 0}}}});
    const NepvrsVirtualSet set = NepvrsReadVirtualSet(b);
    ASSERT_EQ(set.openStatus, 0);
    EXPECT_EQ(set.readStatus, 0);
    // The loop below indexes the rows by number, so a wrong count has to end the test here.
    ASSERT_EQ(set.rows.size(), 3u);
    // What was written: site ids per epoch, channels, and grade-5 L1 entries.
    const char* const csv[] = {"1590,345600.000,0002,4,2,,", "1590,345601.000,0002,2,1,,",
                               "1590,345602.500,0001,4,3,,"};
    const char* const text[] = {"week=1590 tow=345600.000 master=0002 sats= 4 grade5= 2",
                                "week=1590 tow=345601.000 master=0002 sats= 2 grade5= 1",
                                "week=1590 tow=345602.500 master=0001 sats= 4 grade5= 3"};
    // In the first epoch satellites 5, 7, 9 and 40 make 4 channels; 7 has grade 1 and 40 is
    // GLONASS, so 2 count. In the second 11 has no code, leaving 1 of 2. In the third only 12,
    // with grade 0, drops out: 3 of 4. Without offsets the CSV line keeps both last commas, so the
    // number of columns stays the same.
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(NepvrsCsvLine(set.rows[k]), csv[k]);
        EXPECT_EQ(NepvrsTextLine(set.rows[k]), text[k]);
    }
    EXPECT_EQ(std::string(kNepvrsCsvHeader), "week,tow,master,sats,grade5,dist_km,dheight_km");
    // Sums over the three rows: 4 + 2 + 4 = 10 satellites and 2 + 1 + 3 = 6 corrected ones. An
    // epoch counts as corrected as soon as one of its satellites is, so all three do.
    const NepvrsNetworkWork w = NepvrsNetworkWorkOf(set.rows);
    EXPECT_EQ(w.epochs, 3);
    EXPECT_EQ(w.correctedEpochs, 3);
    EXPECT_EQ(w.sats, 10);
    EXPECT_EQ(w.correctedSats, 6);

    // A decimal comma in the process's locale changes nothing.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
        EXPECT_EQ(NepvrsCsvLine(set.rows[2]), csv[2]);
        EXPECT_EQ(NepvrsTextLine(set.rows[2]), text[2]);
        // Later tests in this process turn coordinates into text with the C locale. Left in German
        // they would pass "3924687,702000" to the program. If the locale is not installed,
        // setlocale returns null and this block is passed over.
        std::setlocale(LC_ALL, "C");
    }
}

TEST(NepvrsText, OffsetsFillTheLastFieldsWhenGiven)
{
    NepvrsEpochRow row;
    row.week = 2000;
    row.tow = 7.0;
    row.master = "0003";
    row.sats = 12;
    row.grade5 = 10;
    row.haveOffsets = true;
    // Three decimals are printed, so 23.4564 becomes 23.456. The text form pads its numbers to
    // fixed widths, ten characters for the time and eight for each offset, to keep the columns in
    // line.
    row.distKm = 23.4564;
    // Rounds to zero from below, where plain formatting would print "-0.000". The expected lines
    // ask for "0.000" without the sign.
    row.dheightKm = -0.0004;
    EXPECT_EQ(NepvrsCsvLine(row), "2000,7.000,0003,12,10,23.456,0.000");
    EXPECT_EQ(NepvrsTextLine(row),
              "week=2000 tow=     7.000 master=0003 sats=12 grade5=10 dist_km=  23.456 dheight_km=   0.000");
}

// A site id is the index of a base in the run's order, nearest first; one
// that names no base gives no offsets.
TEST(NepvrsText, SiteIdsNameBasesNearestFirst)
{
    // The bases are listed out of order, 3, 1 and 2 km from the virtual station. After sorting,
    // "0000" means the second one listed, "0001" the third and "0002" the first, so an index into
    // the list as given would return wrong distances.
    NepvrsStations st;
    st.vrs = {4e6, 1e6, 4.8e6};
    st.bases = {{4e6 + 3000, 1e6, 4.8e6}, {4e6, 1e6 + 1000, 4.8e6}, {4e6, 1e6, 4.8e6 - 2000}};
    const struct {
        const char* site;
        bool named;
        double distKm;
    } cases[] = {{"0000", true, 1.0}, {"0001", true, 2.0}, {"0002", true, 3.0}, {"0003", false, 0},
                 {"-001", false, 0},  {"", false, 0},      {"00x1", false, 0},  {"00001", false, 0}};
    // An id must be exactly four digits and below the number of bases. Refused here are 3 with
    // three bases, a minus sign, an empty id, a letter among the digits, and "00001", which has
    // the right value but five characters.
    for (const auto& c : cases) {
        // Neither result can be negative, so the start value -1 shows up in the checks below if
        // the function says yes without setting them.
        double distKm = -1, dheightKm = -1;
        EXPECT_EQ(NepvrsMasterOffsetKm(c.site, st, &distKm, &dheightKm), c.named) << c.site;
        if (!c.named) continue;
        EXPECT_NEAR(distKm, c.distKm, 1e-9) << c.site;
        EXPECT_GE(dheightKm, 0.0) << c.site;
        // The height difference of two points cannot be greater than the distance between them.
        // The small allowance is for rounding when both are equal.
        EXPECT_LE(dheightKm, distKm + 1e-9) << c.site;
    }
}

TEST(NepvrsText, AMissingOrForeignFileReadsAsNoEpoch)
{
    ScratchDir dir;
    // A reader that cannot open the set reports it by a status that is not zero. Callers must look
    // at openStatus first, since a set without rows could also be a valid file without epochs.
    EXPECT_NE(NepvrsReadVirtualSet(dir.File("Bnone")).openStatus, 0);
    // Long enough that the file is not refused merely for being empty, but with no header in it.
    // The rows must stay empty as well as the status being set.
    WriteText(dir.File("Bjunk"), std::string(300, 'x'));
    const NepvrsVirtualSet junk = NepvrsReadVirtualSet(dir.File("Bjunk"));
    EXPECT_NE(junk.openStatus, 0);
    EXPECT_TRUE(junk.rows.empty());
}

// ---- runs ----

TEST(NepvrsRun, RandomBytesAsABaseAreRefusedByName)
{
    ScratchDir dir;
    // A fixed seed, and a generator whose sequence is laid down by the C++ standard, give the same
    // 4096 bytes on each run, so a failure can be repeated. Each call supplies one byte, its
    // lowest.
    std::mt19937 random(7);
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string base = dir.File("Brandom");
    WriteText(base, bytes);
    const std::string vrs = dir.File("Bvrs");
    const std::string err = dir.File("err");
    // Both positions are near the earth's surface and about 880 m apart, so the bytes are the one
    // thing to refuse. The status is 1 and not 2: the command line is well formed, and the fault
    // shows only when the file is opened.
    EXPECT_EQ(Nepvrs({"--vrs", "-3978000", "3382000", "3650000", vrs, "--base", base, "-3978241.958", "3382840.234",
                      "3649900.853"},
                     dir.File("out"), err),
              1);
    const std::string text = testsupport::ReadWhole(err);
    EXPECT_NE(text.find("cannot open the base file '" + base + "'"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(vrs));
    EXPECT_TRUE(testsupport::ReadWhole(dir.File("out")).empty());
}

// A base raw set (B, E) of 30 epochs at the test station, of at most
// maxSats satellites above 10 degrees, with its ION file when asked.
std::string MakeBase(const ScratchDir& dir, const std::string& name, bool withIon, std::size_t maxSats = 12)
{
    const testsupport::RawSet set = testsupport::MakeRawSet(dir.Path(), name, 30, 1.0, 10.0, maxSats);
    if (withIon) {
        // The ION file is found by its name, which is derived from the B-file's. Asking the same
        // class for it keeps this helper in step with the naming rule of raw sets.
        TavFileSet names;
        names.SetFileName(NEP_FILE_B, set.b.c_str());
        IonUtcStore ion;
        // The braces set the fields that are not filled in below to zero.
        IonUtcRecord rec{};
        const float alpha[4] = {1.1176e-08f, 7.4506e-09f, -5.9605e-08f, -5.9605e-08f};
        const float beta[4] = {9.0112e+04f, 4.9152e+04f, -1.3107e+05f, -3.2768e+05f};
        std::copy(alpha, alpha + 4, rec.alpha);
        std::copy(beta, beta + 4, rec.beta);
        // The leap seconds now and after the next change are equal, so the record announces no
        // change. 15 s is the difference between GPS time and UTC in the sample week.
        rec.dtLs = rec.dtLsf = 15;
        rec.week = testsupport::kSampleWeek;
        rec.secondsOfWeek = static_cast<uint32_t>(testsupport::kSampleStartSow);
        ion.Add(rec);
        // EXPECT and not ASSERT, because ASSERT leaves by a plain return and this function has to
        // return a name.
        EXPECT_TRUE(ion.WriteIonFile(names.GetFileName(NEP_FILE_ION)));
    }
    return set.b;
}

struct FailureCase {
    const char* what;
    // ECEF metres, X Y Z, as they are handed to --vrs.
    double vrs[3];
    bool outputExists;
    bool withIon;
    // In these parts "@vrs" stands for the path of the output file, which is known only once the
    // scratch folder exists.
    const char* lines[2];  // parts of stderr
};

// The three cases fail at different points: a position that cannot be a station, an output that
// exists, and a missing ION file. All end with status 1 and no lines on stdout. The existing
// output is refused by name and without a job code.
TEST(NepvrsRun, FailedRunsNameTheCodeAndTheFile)
{
    const double* st = testsupport::kStation;
    const FailureCase cases[] = {
        {"virtual station at the earth's centre", {0, 0, 0}, false, true,
         {"failed with code 3 (", "0.000 0.000 0.000"}},
        {"existing output", {st[0] + 300, st[1], st[2]}, true, true,
         {"the output file '@vrs' (of --vrs) exists", "never overwritten"}},
        {"no ION file", {st[0] + 300, st[1], st[2]}, false, false,
         {"failed with code 10 (", "the ION file is missing"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string base = MakeBase(dir, "base0001.001", c.withIon);
        // The name is as long as a normal raw set's, with a three-character extension, so that
        // names of the other files can be derived from it.
        const std::string vrs = dir.File("Bvrs00001.001");
        if (c.outputExists) WriteText(vrs, "kept");
        const std::string err = dir.File("err");
        EXPECT_EQ(Nepvrs({"--vrs", XyzArg(c.vrs[0]), XyzArg(c.vrs[1]), XyzArg(c.vrs[2]), vrs, "--base", base,
                          XyzArg(st[0]), XyzArg(st[1]), XyzArg(st[2]), "--work-dir", dir.Path()},
                         dir.File("out"), err),
                  1);
        const std::string text = testsupport::ReadWhole(err);
        // The part is copied into a string so that the path can be put in for "@vrs"; the table
        // itself holds only literals.
        for (std::string part : c.lines) {
            if (const auto at = part.find("@vrs"); at != std::string::npos) part.replace(at, 4, vrs);
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        }
        // An output that was there stays as it was; none is left otherwise.
        if (c.outputExists) {
            EXPECT_EQ(testsupport::ReadWhole(vrs), "kept");
        } else {
            EXPECT_FALSE(fs::exists(vrs));
        }
        EXPECT_TRUE(testsupport::ReadWhole(dir.File("out")).empty());
    }
}

// A master needs more than 5 satellites above 10 degrees; a base of 4 gives
// the job nothing to write, which is no success.
TEST(NepvrsRun, ARunWithoutVirtualEpochNamesTheLikelyCauses)
{
    ScratchDir dir;
    const double* st = testsupport::kStation;
    // Four satellites are too few for a master. The ION file is written all the same, since
    // without it the run would end with code 10 before it got to choosing one.
    const std::string base = MakeBase(dir, "base0001.001", true, 4);
    const std::string vrs = dir.File("Bvrs00001.001");
    const std::string err = dir.File("err");
    EXPECT_EQ(Nepvrs({"--vrs", XyzArg(st[0] + 300), XyzArg(st[1]), XyzArg(st[2]), vrs, "--base", base, XyzArg(st[0]),
                      XyzArg(st[1]), XyzArg(st[2]), "--work-dir", dir.Path()},
                     dir.File("out"), err),
              1);
    const std::string text = testsupport::ReadWhole(err);
    // The job itself ends without an error code here, so the program has to notice that nothing
    // was written. Its message must offer both causes a user can check: the number of satellites
    // and the time window.
    for (const char* part : {"wrote no virtual epoch", "more than 5 satellites above 10 degrees", "time window"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_TRUE(testsupport::ReadWhole(dir.File("out")).empty());
}

// WGS 84 ellipsoidal height by Heikkinen's closed form (J. Zhu, IEEE AES
// 30(3), 1994).
double EllipsoidalHeight(const double p[3])
{
    // Only the semi-major axis and the flattening are given; the squared eccentricity and the
    // semi-minor axis follow from them. The calculation shares no code with the program, so an
    // error there cannot hide behind the same error here.
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f), b = a * (1.0 - f);
    const double r = std::hypot(p[0], p[1]), z = p[2];
    const double bigF = 54.0 * b * b * z * z;
    // Used as a divisor below. It is positive for points near the surface and reaches zero only
    // some 43 km from the earth's centre, so this function is for stations and not for arbitrary
    // points.
    const double g = r * r + (1.0 - e2) * z * z - e2 * (a * a - b * b);
    const double c = e2 * e2 * bigF * r * r / (g * g * g);
    const double s = std::cbrt(1.0 + c + std::sqrt(c * c + 2.0 * c));
    const double pp = bigF / (3.0 * (s + 1.0 / s + 1.0) * (s + 1.0 / s + 1.0) * g * g);
    const double q = std::sqrt(1.0 + 2.0 * e2 * e2 * pp);
    const double r0 = -(pp * e2 * r) / (1.0 + q) +
                      std::sqrt(a * a / 2.0 * (1.0 + 1.0 / q) - pp * (1.0 - e2) * z * z / (q * (1.0 + q)) -
                                pp * r * r / 2.0);
    const double u = std::hypot(r - e2 * r0, z);
    const double v = std::sqrt((r - e2 * r0) * (r - e2 * r0) + (1.0 - e2) * z * z);
    // Checked by hand on the equator, 900 m down: z = 0 makes bigF, c and pp zero, so s and q are
    // 1 and r0 is the semi-major axis a. Then u and v are both r - e2 * a, and the height comes
    // out as r - a = -900 m. Below the ellipsoid the result is negative.
    return u * (1.0 - b * b / (a * v));
}

// The bases nearest the virtual station first, equal distances by X, Y, Z.
std::vector<int> NearestFirst(const std::vector<const double*>& bases, const double* v)
{
    // Returns indices, not positions: entry k is the base that site id k stands for. The simulated
    // network test uses it to find the master from the id printed.
    std::vector<int> order(bases.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    const auto key = [&](int k) {
        const double* p = bases[k];
        const double d2 = (p[0] - v[0]) * (p[0] - v[0]) + (p[1] - v[1]) * (p[1] - v[1]) + (p[2] - v[2]) * (p[2] - v[2]);
        // Tuples compare from the left, so the coordinates matter only when the squared distances
        // are equal. The order then does not depend on how the bases were given. No square root is
        // needed, as it would not change the order.
        return std::make_tuple(d2, p[0], p[1], p[2]);
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    return order;
}

// The files of a virtual raw set with the receiver number's clock seconds
// (the run's own time, which differs between runs) blanked out after
// checking they lie within [from, to].
std::string VirtualSetBytes(const std::string& bFile, long long from, long long to)
{
    // The names of the D- and E-files are derived from the B-file's, so one argument is enough to
    // gather all three.
    TavFileSet names;
    names.SetFileName(NEP_FILE_B, bFile.c_str());
    std::string all;
    for (int type : {NEP_FILE_B, NEP_FILE_D, NEP_FILE_E}) {
        const std::string path = names.GetFileName(type);
        EXPECT_TRUE(fs::exists(path)) << path;
        std::string bytes = testsupport::ReadWhole(path);
        // Only the B-file must hold the receiver number. The other two are searched as well, and
        // blanked if it turns up there.
        if (type == NEP_FILE_B) {
            EXPECT_NE(bytes.find("TAV_VBS0"), std::string::npos) << "the receiver number";
        }
        // The eight characters of the tag are followed by the seconds. At most 12 digits are
        // taken, so that digits which happen to follow in the binary data cannot run on without
        // end.
        for (std::size_t at = bytes.find("TAV_VBS0"); at != std::string::npos; at = bytes.find("TAV_VBS0", at + 1)) {
            std::size_t end = at + 8;
            while (end < bytes.size() && end < at + 20 && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
            // With no digits behind the tag this gives 0, which is below the start time and so
            // fails the check.
            const long long seconds = std::atoll(bytes.substr(at + 8, end - at - 8).c_str());
            EXPECT_GE(seconds, from) << path;
            EXPECT_LE(seconds, to) << path;
            // As many signs go in as digits come out. The length and all later positions stay the
            // same, so the two runs can still be compared byte by byte.
            bytes.replace(at + 8, end - at - 8, end - at - 8, '#');
        }
        // The last ten characters are the file's name without its folder, as in "BVIRT0.182". They
        // mark where each file starts in the joined text.
        all += path.substr(path.size() - 10) + ":" + bytes + "\n";
    }
    return all;
}

// A simulated network of three bases and the held-out receiver as the
// virtual station: every epoch read back has the master's site id, its
// distance and height difference, more than five satellites and, once the
// network is fixed, grade-5 rows.  Two runs and a third under a German
// locale print the same lines and write the same files.
TEST(NepvrsRun, VirtualStationOfASimulatedNetwork)
{
    // The held-out receiver comes after the three bases, at index spec.stations. It supplies the
    // position of the virtual station but is never given to the program as a base.
    testsupport::NetworkSpec spec;
    spec.stations = 3;
    spec.epochs = 20;
    spec.heldOut = true;
    const auto sim = testsupport::MakeNetwork(spec);
    ScratchDir dir;
    std::vector<std::string> args = {"--format", "csv", "--ini", NEP_REFERENCE_INI_DIR, "--work-dir", dir.Path()};
    std::vector<const double*> truth;
    for (int r = 0; r < spec.stations; ++r) {
        const std::string name = "NETWORK" + std::to_string(r) + ".182";
        ASSERT_TRUE(sim->WriteRawSet(r, dir.Path(), name));
        const double* p = sim->Truth(r, 0).position;
        truth.push_back(p);
        args.insert(args.end(), {"--base", dir.File("B" + name), XyzArg(p[0]), XyzArg(p[1]), XyzArg(p[2])});
    }
    const double* v = sim->Truth(spec.stations, 0).position;
    // Called with null, setlocale only reports. The answer is copied because the next call may
    // overwrite the text behind the pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Only tries whether the locale is installed. The next line sets the old one back at once,
    // since the coordinates below must be written with a decimal point.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    std::setlocale(LC_ALL, previous.c_str());
    const char* lcAll = std::getenv("LC_ALL");
    // The value is copied because setting the variable later may invalidate the pointer. After
    // that the pointer serves only to tell an unset variable from an empty one.
    const std::string savedLcAll = lcAll != nullptr ? lcAll : "";
    std::string outputs[3], files[3];
    const int runs = german ? 3 : 2;
    for (int run = 0; run < runs; ++run) {
        // A new name per run, because the program refuses to write over an existing output.
        const std::string vrs = dir.File("BVIRT" + std::to_string(run) + ".182");
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--vrs", XyzArg(v[0]), XyzArg(v[1]), XyzArg(v[2]), vrs});
        // The program inherits the environment, and this is how the German locale reaches it; a
        // setlocale call here would act on the test process only.
        if (run == 2) ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        // Taken just before and just after the run, so the clock seconds in the receiver number
        // must lie between the two.
        const long long from = std::time(nullptr);
        const int status = Nepvrs(a, dir.File("out"), dir.File("err"));
        const long long to = std::time(nullptr);
        // Set back before the status is asserted. A failed ASSERT leaves the test at once, and the
        // tests after it would then run their programs under the German locale.
        if (run == 2) lcAll != nullptr ? ::setenv("LC_ALL", savedLcAll.c_str(), 1) : ::unsetenv("LC_ALL");
        ASSERT_EQ(status, 0) << testsupport::ReadWhole(dir.File("err"));
        outputs[run] = testsupport::ReadWhole(dir.File("out"));
        files[run] = VirtualSetBytes(vrs, from, to);
    }
    if (!german) std::fprintf(stderr, "de_DE.UTF-8 is not installed: the run under it is left out\n");
    for (int run = 1; run < runs; ++run) {
        EXPECT_EQ(outputs[run], outputs[0]) << run;
        // The same bytes apart from the files' names (5 characters in).
        std::string named = files[0];
        // Turns the names of run 0 into those of this run, "VIRT0" into "VIRT1" or "VIRT2", both
        // in the markers between the files and wherever a file holds its own name.
        for (std::size_t at = named.find("VIRT0"); at != std::string::npos; at = named.find("VIRT0", at + 1))
            named[at + 4] = static_cast<char>('0' + run);
        // Compared as a condition, so that a difference reports the run and does not print the
        // binary text of both sets.
        EXPECT_TRUE(files[run] == named) << run;
    }
    std::istringstream lines(outputs[0]);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "week,tow,master,sats,grade5,dist_km,dheight_km");
    // The site ids count the bases by distance and not in the order of the arguments, so the
    // master has to be looked up through this order.
    const std::vector<int> order = NearestFirst(truth, v);
    int epochs = 0, graded = 0;
    while (std::getline(lines, line)) {
        int week = 0, master = -1, sats = 0, grade5 = 0;
        double tow = 0.0, distKm = -1.0, dheightKm = -1.0;
        // All seven fields must be there, so a line with empty offsets fails. The conversion reads
        // decimal whatever the leading zeros, so "0002" gives 2.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%d,%d,%d,%lf,%lf", &week, &tow, &master, &sats, &grade5, &distKm,
                              &dheightKm),
                  7)
            << line;
        ASSERT_GE(master, 0) << line;
        ASSERT_LT(master, spec.stations) << line;
        const double* m = truth[order[master]];
        const double dist = std::sqrt((m[0] - v[0]) * (m[0] - v[0]) + (m[1] - v[1]) * (m[1] - v[1]) +
                                      (m[2] - v[2]) * (m[2] - v[2])) * 0.001;
        const double dheight = std::fabs(EllipsoidalHeight(m) - EllipsoidalHeight(v)) * 0.001;
        // Printed to the metre.
        EXPECT_NEAR(distKm, dist, 0.0005 + 1e-9) << line;
        // Half of the last printed digit, 0.0005 km, plus a little for the binary form of the
        // decimal value.
        EXPECT_NEAR(dheightKm, dheight, 0.0005 + 1e-9) << line;
        EXPECT_GT(sats, 5) << line;
        EXPECT_LE(grade5, sats) << line;
        graded += grade5 > 0;
        ++epochs;
    }
    // More than 10 of the 20 epochs are asked for, not all, and one graded epoch is enough.
    // Without these two checks an output with only a header line would pass, as the loop would
    // have nothing to test.
    EXPECT_GT(epochs, spec.epochs / 2);
    EXPECT_GT(graded, 0);
}

// A base cut inside an epoch record: the run goes on with the epochs up to
// the cut and says so by the file's name; after the cut the virtual station
// comes from the bases left, to the end of their data, and the warning says
// where the cut base ends.  Cut inside its first epoch the base is refused
// with nothing written.  Never a crash.
TEST(NepvrsRun, ABaseCutMidEpoch)
{
    testsupport::NetworkSpec spec;
    spec.stations = 3;
    spec.epochs = 20;
    spec.heldOut = true;
    // The network is computed once, but its files are written anew for each case, because cutting
    // a base spoils the file for the next one.
    const auto sim = testsupport::MakeNetwork(spec);
    const struct {
        double cutAt;  // share of the B-file's size
        int status;
        const char* message;
    } cases[] = {
        {0.5, 0, "was read only in part: it breaks off after the epoch at week 2111 second "},
        {0.7, 0, "was read only in part: it breaks off after the epoch at week 2111 second "},
        {0.02, 1, "holds no complete epoch"},
    };
    // Cuts at a half and at 0.7 of the file leave whole epochs in front, so the run succeeds with
    // a warning. At 0.02 not even the first epoch is complete, and the base is refused with status
    // 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cutAt);
        ScratchDir dir;
        std::vector<std::string> args = {"--format", "csv", "--ini", NEP_REFERENCE_INI_DIR, "--work-dir", dir.Path()};
        for (int r = 0; r < spec.stations; ++r) {
            const std::string name = "NETWORK" + std::to_string(r) + ".182";
            ASSERT_TRUE(sim->WriteRawSet(r, dir.Path(), name));
            const double* p = sim->Truth(r, 0).position;
            args.insert(args.end(), {"--base", dir.File("B" + name), XyzArg(p[0]), XyzArg(p[1]), XyzArg(p[2])});
        }
        const std::string cut = dir.File("BNETWORK0.182");
        // The share is of bytes, rounded down, so where the cut falls depends on the sizes of the
        // records. A change to the network's size or length may move it onto a boundary between
        // epochs.
        fs::resize_file(cut, static_cast<std::uintmax_t>(c.cutAt * static_cast<double>(fs::file_size(cut))));
        const double* v = sim->Truth(spec.stations, 0).position;
        const std::string vrs = dir.File("BVIRT.182");
        args.insert(args.end(), {"--vrs", XyzArg(v[0]), XyzArg(v[1]), XyzArg(v[2]), vrs});
        EXPECT_EQ(Nepvrs(args, dir.File("out"), dir.File("err")), c.status);
        const std::string err = testsupport::ReadWhole(dir.File("err"));
        EXPECT_NE(err.find("the base file '" + cut + "'"), std::string::npos) << err;
        // The place is kept because the second of the last complete epoch follows directly behind
        // the message and is read from there.
        const std::size_t said = err.find(c.message);
        ASSERT_NE(said, std::string::npos) << err;
        const std::string out = testsupport::ReadWhole(dir.File("out"));
        if (c.status != 0) {
            EXPECT_TRUE(out.empty()) << out;
            for (const char* name : {"BVIRT.182", "DVIRT.182", "EVIRT.182"}) EXPECT_FALSE(fs::exists(dir.File(name)));
            continue;
        }
        // The cut base is named where it ends; the virtual set goes on.
        const double lastRead = std::atof(err.c_str() + said + std::strlen(c.message));
        char ends[96];
        // Six significant digits are enough for any whole second of a week, which goes up to
        // 604799. The second warning must therefore name the same epoch as the first.
        std::snprintf(ends, sizeof ends, "the base file '%s' ends at week 2111 second %g", cut.c_str(), lastRead);
        EXPECT_NE(err.find(ends), std::string::npos) << ends << "\n" << err;
        std::istringstream lines(out);
        std::string line, last;
        // Starts at -1 so that the header line brings it to 0 and each later line counts one
        // epoch.
        int epochs = -1;  // the header line
        while (std::getline(lines, line)) {
            last = line;
            ++epochs;
        }
        // All 20 epochs are expected although one base ends early: the two that are left must
        // carry the virtual station to the end.
        EXPECT_EQ(epochs, spec.epochs);
        int week = 0;
        double tow = 0.0;
        ASSERT_EQ(std::sscanf(last.c_str(), "%d,%lf", &week, &tow), 2) << last;
        // Compared exactly. The time is printed with three decimals and the epochs must fall on
        // values which that form keeps.
        EXPECT_EQ(tow, sim->Truth(0, spec.epochs - 1).tag.GetSecOfWeek()) << last;
        EXPECT_GT(tow, lastRead) << last;
    }
}


// The host's height, which bounds the virtual station, against Heikkinen's
// closed form; the share of fixed ambiguities as printed.
TEST(NepvrsText, HeightsAndFixShare)
{
    // The second point is the first one pulled 0.09 % towards the earth's centre, about 5.7 km
    // down. The others are the test station, a point close to the polar axis and one on the
    // equator 900 m below the surface, where closed formulas and iterations tend to go wrong.
    const double points[][3] = {{3924687.702, 301132.766, 5001910.775},    // DELF
                                {3924687.702 * 0.9991, 301132.766 * 0.9991, 5001910.775 * 0.9991},
                                {-3978241.958, 3382840.234, 3649900.853},
                                {1000.0, 2000.0, 6356752.3 + 8000.0},    // at the pole
                                {6378137.0 - 900.0, 0.0, 0.0}};
    for (const auto& p : points) EXPECT_NEAR(NepvrsEllipsoidalHeight(p), EllipsoidalHeight(p), 1e-3) << p[0];
    // 3 of 8 is 37.5 %. With nothing to fix there is no share to compute, so a text of its own
    // takes the place of a division by zero.
    EXPECT_EQ(NepvrsFixShareText(3, 8), "network ambiguities fixed 37.5 % (3 of 8)");
    EXPECT_EQ(NepvrsFixShareText(0, 0),
              "network ambiguities fixed: none to fix (no correction differences between bases)");
}

// DELF and ZEGV, 35 km apart, with the broadcast file of their day: raw sets
// made once per process by the conversion program, one folder each.
struct RealPair {
    // Owns the folder the four paths point into. The one object is static, so the files last until
    // the process ends.
    ScratchDir dir;
    std::string delf, zegv;            // B-files
    std::string delfNoNav, zegvNoNav;  // the same sets without their E-files
};

// Header positions of the two RINEX files (ECEF m).
constexpr double kDelf[3] = {3924687.7020, 301132.7660, 5001910.7750};
constexpr double kZegv[3] = {3908910.3663, 330932.7742, 5012262.5786};

// Takes the first name that starts with b or B, in whatever order the folder is listed, so the
// folder must hold just one such file. Returns an empty text if there is none, which the tests
// check for.
std::string BFileIn(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == 'B' || name[0] == 'b') return entry.path().string();
    }
    return "";
}

// The pair is built first and the second static then fills it, once, on the first call. Later
// calls only return it, so tests must treat the files as read-only.
const RealPair& Real()
{
    static RealPair pair;
    static const bool made = [](RealPair* p) {
        const std::string& root = p->dir.Path();
        // For each station the place for the full set's path and the place for the one without
        // ephemerides, so that one loop can make all four.
        std::string* sets[2][2] = {{&p->delf, &p->delfNoNav}, {&p->zegv, &p->zegvNoNav}};
        const char* stations[2] = {"delf", "zegv"};
        for (int k = 0; k < 2; ++k) {
            const std::string folder = root + "/" + stations[k];
            fs::create_directories(folder);
            const std::string obs = folder + "/" + stations[k] + "0010.21o";
            fs::copy_file(testsupport::DataFile(std::string(stations[k]) + "0010.21o"), obs);
            // Copied under the station's name, which puts it beside the observations as their own
            // navigation file. Under the name brdc... it would start with b, and BFileIn could
            // take it for the B-file.
            fs::copy_file(testsupport::DataFile("brdc0010.21n"), folder + "/" + stations[k] + "0010.21n");
            if (testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", obs},
                                        root + "/nepconv.txt") != 0)
                return false;
            *sets[k][0] = BFileIn(folder);
            // The second folder gets everything but the E-file and the two RINEX inputs. The ION
            // file goes along, so the set lacks nothing but its ephemerides.
            const std::string bare = folder + "_nonav";
            fs::create_directories(bare);
            for (const auto& entry : fs::directory_iterator(folder)) {
                const char first = static_cast<char>(std::toupper(entry.path().filename().string()[0]));
                if (first != 'E' && entry.path().extension() != ".21o" && entry.path().extension() != ".21n")
                    fs::copy_file(entry.path(), bare / entry.path().filename());
            }
            *sets[k][1] = BFileIn(bare);
        }
        return true;
    }(&pair);
    // Checked on every call, so each test that uses the pair reports a failed conversion and not
    // only the one that ran first.
    EXPECT_TRUE(made);
    return pair;
}

// The shift is along X only, so dx is also the distance in metres by which the base is given
// wrong.
std::vector<std::string> BaseArgs(const std::string& b, const double* p, double dx = 0.0)
{
    return {"--base", b, XyzArg(p[0] + dx), XyzArg(p[1]), XyzArg(p[2])};
}

// Every check before the run, and a run's summary, on the real pair.
TEST(NepvrsReal, ChecksAndSummary)
{
    const RealPair& r = Real();
    ASSERT_NE(r.delf, "");
    // This path is the last one filled in. If the conversion stopped anywhere on the way it is
    // still empty, and the cases would run with empty file names.
    ASSERT_NE(r.zegvNoNav, "");
    // 300 m east of DELF; 1008 km away; 5.7 km below the ellipsoid.
    const double near[3] = {kDelf[0] - 23.0, kDelf[1] + 299.1, kDelf[2]};
    const double turn = 0.255;  // about the earth's axis: a chord of 1003 km at DELF's latitude
    // A turn about the Z axis keeps the latitude and the ellipsoidal height. Only the distance
    // grows, so the height limit cannot be what refuses the station.
    const double far[3] = {kDelf[0] * std::cos(turn) - kDelf[1] * std::sin(turn),
                           kDelf[0] * std::sin(turn) + kDelf[1] * std::cos(turn), kDelf[2]};
    const double below[3] = {kDelf[0] * 0.9991, kDelf[1] * 0.9991, kDelf[2] * 0.9991};
    // The first angle scaled by distance: 0.255 * 150 / 1003 is about 0.038 rad, which on DELF's
    // circle of some 3936 km is 150 km. That is beyond the 100 km limit yet close enough to be
    // forced.
    const double turn150 = turn * 150.0 / 1003.0;
    const double out150[3] = {kDelf[0] * std::cos(turn150) - kDelf[1] * std::sin(turn150),
                              kDelf[0] * std::sin(turn150) + kDelf[1] * std::cos(turn150), kDelf[2]};
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> both = join(BaseArgs(r.delf, kDelf), BaseArgs(r.zegv, kZegv));
    // "@vrs" and the other words with @ are filled in per case, because each case has a scratch
    // folder of its own.
    const std::vector<std::string> vrsNear = {"--vrs", XyzArg(near[0]), XyzArg(near[1]), XyzArg(near[2]), "@vrs"};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> phrases;  // on stderr; "@x" stands for a path
    };
    // Conflicts visible in the arguments alone, such as a repeated file or option, end with 2;
    // those that need the files or the positions end with 1. The two force options are separate:
    // --force lets a distant virtual station through but not a base given 130 m off, which needs
    // --force-base. An offset of 5 cm passes without either.
    const Case cases[] = {
        {"a base 130 m off", join(join(vrsNear, BaseArgs(r.delf, kDelf, 130.0)), BaseArgs(r.zegv, kZegv)), 1,
         {"the position of base '@delf' ", "m from the base data's own position", "--force"}},
        {"a base 130 m off, forced",
         join(join(vrsNear, BaseArgs(r.delf, kDelf, 130.0)), join(BaseArgs(r.zegv, kZegv), {"--force-base"})), 0,
         {"warning: the position of base '@delf' ", "running anyway (--force-base)"}},
        {"a base 130 m off, with --force alone",
         join(join(vrsNear, BaseArgs(r.delf, kDelf, 130.0)), join(BaseArgs(r.zegv, kZegv), {"--force"})), 1,
         {"the position of base '@delf' ", "--force-base"}},
        {"a base 50 m off", join(join(vrsNear, BaseArgs(r.delf, kDelf, 50.0)), BaseArgs(r.zegv, kZegv)), 1,
         {"the position of base '@delf' ", "m from the base data's own position", "--force-base"}},
        {"a base 5 cm off", join(join(vrsNear, BaseArgs(r.delf, kDelf, 0.05)), BaseArgs(r.zegv, kZegv)), 0, {}},
        {"bases at one place",
         join(join(vrsNear, BaseArgs(r.delf, kDelf)), join(BaseArgs(r.delfNoNav, kDelf, 1.0), BaseArgs(r.zegv, kZegv))),
         1, {"the bases '@delf' and '@bare' stand 1.00 m apart, at one place"}},
        {"a missing output folder",
         join({"--vrs", XyzArg(near[0]), XyzArg(near[1]), XyzArg(near[2]), "@gone"}, both), 1,
         {"the folder '@dir/gone' of the output file '@gone' (of --vrs) does not exist"}},
        {"a virtual station 150 km off, forced",
         join(join({"--vrs", XyzArg(out150[0]), XyzArg(out150[1]), XyzArg(out150[2]), "@vrs"}, both), {"--force"}), 0,
         {"km from the nearest base, beyond 100 km", "running anyway (--force): the job applies its corrections"}},
        {"a base at the origin", join(join(vrsNear, {"--base", r.delf, "0", "0", "0"}), BaseArgs(r.zegv, kZegv)), 1,
         {"the position of base '@delf' 0.000 0.000 0.000 is not near the earth's surface"}},
        {"the same base twice", join(join(vrsNear, BaseArgs(r.delf, kDelf)), BaseArgs(r.delf, kDelf)), 2,
         {"are the same file"}},
        {"one base", join(vrsNear, BaseArgs(r.delf, kDelf)), 0,
         {"warning: one base only: no network correction is possible"}},
        {"an existing ephemeris output", join(vrsNear, both), 1, {"the output file '@vrsE' (of --vrs) exists"}},
        {"--nfile naming a base's E-file", join(join(vrsNear, both), {"--master", "@master", "--nfile", "@delfE"}), 1,
         {"the output file '@delfE' (of --nfile) exists"}},
        {"--master equal to --nfile", join(join(vrsNear, both), {"--master", "@master", "--nfile", "@master"}), 2,
         {"name the same file"}},
        {"no ephemerides", join(join(vrsNear, BaseArgs(r.delfNoNav, kDelf)), BaseArgs(r.zegvNoNav, kZegv)), 1,
         {"no navigation data: none of the bases' raw sets has an E-file"}},
        {"a virtual station 1000 km off",
         join({"--vrs", XyzArg(far[0]), XyzArg(far[1]), XyzArg(far[2]), "@vrs"}, both), 1,
         {"km from the nearest base, beyond 100 km"}},
        {"a virtual station below the ellipsoid",
         join({"--vrs", XyzArg(below[0]), XyzArg(below[1]), XyzArg(below[2]), "@vrs"}, both), 1,
         {"m above the WGS 84 ellipsoid, outside -1000 to 10000 m"}},
        {"--start twice", join(join(vrsNear, both), {"--start", "2138", "432000", "--start", "2138", "432030"}), 2,
         {"--start is taken once"}},
        {"a week no receiver holds", join(join(vrsNear, both), {"--start", "2147483647", "0"}), 2,
         {"a week from 0 to 9999"}},
        {"a window outside the data", join(join(vrsNear, both), {"--start", "2138", "500000"}), 1,
         {"no epoch of every base lies in the time window"}},
        {"both bases", join(vrsNear, both), 0,
         {"warning: no epoch received a network correction: the virtual station is the master station moved",
          "warning: the base file '@zegv' ends at week 2138 ", "(2021-01-01 00:09:00",
          "after it the virtual station comes from the bases left"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case keeps the output of one from being found as an existing file by
        // the next. The converted bases stay outside it and are shared.
        ScratchDir dir;
        const std::string vrs = dir.File("BVRS0010.21O");
        const std::string gone = dir.File("gone/BVRS0010.21O");
        TavFileSet names;
        names.SetFileName(NEP_FILE_B, vrs.c_str());
        const std::string vrsE = names.GetFileName(NEP_FILE_E);
        TavFileSet delfNames;
        delfNames.SetFileName(NEP_FILE_B, r.delf.c_str());
        const std::string delfE = delfNames.GetFileName(NEP_FILE_E);
        // The bytes are kept from before the run and compared after it, because one case names
        // this very file as an output.
        const std::string delfBytes = testsupport::ReadWhole(delfE);
        // Picked by the case's label, so the text here and the one in the table must be changed
        // together. Otherwise the file is not made and the case fails for want of an error.
        if (std::string(c.what) == "an existing ephemeris output") WriteText(vrsE, "kept");
        const auto expand = [&](std::string a) {
            // The longer keys come before their own beginnings, "@vrsE" before "@vrs" and "@delfE"
            // before "@delf". The other way round "@vrsE" would turn into the B-file's path with
            // an E behind it.
            const std::pair<const char*, std::string> names[] = {
                {"@vrsE", vrsE},     {"@vrs", vrs},     {"@delfE", delfE},
                {"@delf", r.delf},   {"@zegv", r.zegv}, {"@bare", r.delfNoNav},
                {"@gone", gone},     {"@dir", dir.Path()}, {"@master", dir.File("Bmaster.21o")}};
            for (const auto& [key, value] : names) {
                // The search goes on behind the text just put in, so a path that happens to
                // contain a key is not replaced again and the loop ends.
                for (auto at = a.find(key); at != std::string::npos; at = a.find(key, at + value.size()))
                    a.replace(at, std::strlen(key), value);
            }
            return a;
        };
        std::vector<std::string> args = {"--work-dir", dir.Path()};
        for (const std::string& a : c.args) args.push_back(expand(a));
        const std::string out = dir.File("out"), err = dir.File("err");
        EXPECT_EQ(Nepvrs(args, out, err), c.exit);
        const std::string message = testsupport::ReadWhole(err);
        for (const std::string& phrase : c.phrases)
            EXPECT_NE(message.find(expand(phrase)), std::string::npos) << expand(phrase) << "\n" << message;
        EXPECT_EQ(testsupport::ReadWhole(delfE), delfBytes);  // a base's file is never touched
        const std::string printed = testsupport::ReadWhole(out);
        // The checks below read a summary, which only a finished run prints. A refused run must
        // leave stdout empty and no B-file.
        if (c.exit != 0) {
            EXPECT_TRUE(printed.empty()) << printed;
            EXPECT_FALSE(fs::exists(vrs));
            continue;
        }
        // The summary says what the network did: nothing, with 35 km and
        // 9 minutes in common.
        for (const char* part : {"job code 0 (run completed)", "\nepochs with network corrections 0 of ",
                                 "\nsatellites with network corrections 0 of ", "\nnetwork ambiguities fixed"})
            EXPECT_NE(printed.find(part), std::string::npos) << part << "\n" << printed;
        // The scratch network files are gone from the work folder.
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().filename().string().find("nepvrs"), std::string::npos) << entry.path();
    }
}


// The receivers' files give every carrier the phase status 5 as read; with
// displacement only no network correction reaches any entry, and the
// virtual set the job writes must say so on every one (grade 1).
TEST(NepvrsReal, DisplacementOnlyGradesNoEntryAsCorrected)
{
    const RealPair& r = Real();
    ASSERT_NE(r.delf, "");
    ScratchDir dir;
    const std::string ini = dir.File("ini");
    fs::create_directories(ini);
    // The whole reference folder is copied, because --ini replaces it as a whole and one option is
    // to be changed without touching the original.
    for (const auto& entry : fs::directory_iterator(NEP_REFERENCE_INI_DIR))
        fs::copy_file(entry.path(), ini / entry.path().filename());
    std::string options;
    bool switched = false;
    // Changes only the line of this one option, and only if it ends in N. All other lines are
    // passed on as they are.
    for (std::string line : testsupport::ReadLines(ini + "/vrs.ini")) {
        if (line.rfind("<displaceOnly>", 0) == 0 && !line.empty() && line.back() == 'N') {
            line.back() = 'Y';
            switched = true;
        }
        options += line + "\n";
    }
    // If the option were renamed or already set to Y, the run below would no longer show what
    // switching it does, so the test stops here.
    ASSERT_TRUE(switched);
    WriteText(ini + "/vrs.ini", options);

    const double v[3] = {kDelf[0] - 23.0, kDelf[1] + 299.1, kDelf[2]};
    const std::string vrs = dir.File("BVRS0010.21O");
    std::vector<std::string> args = {"--ini", ini, "--work-dir", dir.Path(), "--vrs", XyzArg(v[0]), XyzArg(v[1]),
                                     XyzArg(v[2]), vrs};
    for (const auto& b : {BaseArgs(r.delf, kDelf), BaseArgs(r.zegv, kZegv)}) args.insert(args.end(), b.begin(), b.end());
    ASSERT_EQ(Nepvrs(args, dir.File("out"), dir.File("err")), 0) << testsupport::ReadWhole(dir.File("err"));

    TavFileSet file;
    file.SetFileName(NEP_FILE_B, vrs.c_str());
    ASSERT_TRUE(file.Open());
    const auto epoch = std::make_unique<ObsEpoch>();
    // Counts the entries by phase status, with one place for each value a byte can take, so an
    // unexpected status is counted and not written outside the array.
    long entries = 0, graded[256] = {};
    for (file.Rewind(false); file.HasEpoch(); file.NextEpoch(false)) {
        file.ReadEpoch(epoch.get(), nullptr);
        for (int i = 0; i < epoch->UsedSatellites(); ++i) {
            const SatObs& so = epoch->sats[i];
            for (int k = 0; k < so.obsCount; ++k) {
                // A phase of zero means that the entry has no carrier, so its status says nothing
                // and is left out of both counts.
                if (so.obs[k].phase == 0.0) continue;
                ++entries;
                ++graded[so.obs[k].phaseStatus];
            }
        }
    }
    file.Close();
    // Without a lower bound an empty file would pass, since zero entries of grade 1 would equal
    // zero entries in all.
    EXPECT_GT(entries, 100);
    EXPECT_EQ(graded[1], entries) << graded[5] << " of " << entries << " read grade 5";
}

// The virtual station's raw set stores the exact virtual position in every
// epoch: converted to RINEX, its header carries that position, where a
// receiver's solution would put it metres off.  A real base's set keeps the
// header rule (its own epoch solutions).
TEST(NepvrsReal, VirtualHeaderPositionIsTheVirtualPosition)
{
    const RealPair& r = Real();
    ASSERT_NE(r.delf, "");
    ScratchDir dir;
    const double v[3] = {kDelf[0] - 23.0, kDelf[1] + 299.1, kDelf[2]};
    const std::string vrs = dir.File("BVRS0010.21O");
    std::vector<std::string> args = {"--work-dir", dir.Path(), "--vrs", XyzArg(v[0]), XyzArg(v[1]), XyzArg(v[2]), vrs};
    for (const auto& b : {BaseArgs(r.delf, kDelf), BaseArgs(r.zegv, kZegv)}) args.insert(args.end(), b.begin(), b.end());
    ASSERT_EQ(Nepvrs(args, dir.File("out"), dir.File("err")), 0) << testsupport::ReadWhole(dir.File("err"));
    const struct {
        std::string b;
        bool exact;
    } sets[] = {{vrs, true}, {r.delf, false}};
    for (const auto& set : sets) {
        SCOPED_TRACE(set.b);
        TavFileSet file;
        file.SetFileName(NEP_FILE_B, set.b.c_str());
        ASSERT_TRUE(file.Open());
        file.ScanFile(true);
        const ObsHeader* h = file.GetHeader();
        ASSERT_NE(h, nullptr);
        // The flag in the set's header marks a position as exact. It must be on for the virtual
        // station and off for DELF, and the position in the RINEX header checked below must fit
        // it.
        EXPECT_EQ((h->flags & ObsHeader::kExactPosition) != 0, set.exact);
        file.Close();
        // Each set is converted into a folder of its own, so the search below cannot pick up the
        // header of the other.
        const std::string rinex = dir.File(set.exact ? "rinex_vrs" : "rinex_delf");
        fs::create_directories(rinex);
        ASSERT_EQ(testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "tavrune", "--to", "rinex", "--outputs", "obs",
                                           "--out-dir", rinex, set.b},
                                          dir.File("conv")),
                  0)
            << testsupport::ReadWhole(dir.File("conv"));
        double xyz[3] = {0, 0, 0};
        bool found = false;
        for (const auto& entry : fs::directory_iterator(rinex)) {
            for (const std::string& line : testsupport::ReadLines(entry.path().string())) {
                if (line.find("APPROX POSITION XYZ") != std::string::npos) {
                    // Counts as found only if all three numbers are read. The search of a file
                    // stops at its first line with this label, as the label belongs to the header.
                    found = std::sscanf(line.c_str(), "%lf %lf %lf", &xyz[0], &xyz[1], &xyz[2]) == 3;
                    break;
                }
            }
        }
        ASSERT_TRUE(found);
        const double* truth = set.exact ? v : kDelf;
        const double off = std::hypot(xyz[0] - truth[0], xyz[1] - truth[1], xyz[2] - truth[2]);
        if (set.exact) {
            EXPECT_LT(off, 1.0);
        } else {
            // A code solution: near the station, not on its header position.
            EXPECT_LT(off, 30.0);
            // The lower bound shows that the position was computed from the data. A value copied
            // from the station's RINEX header would be off by nothing.
            EXPECT_GT(off, 0.01);
        }
    }
}

// A RINEX 2 observation file without the epoch at hh:mm:ss (its header line
// and every line up to the next epoch's).
std::string WithoutEpoch(const std::string& text, int hh, int mm, int ss)
{
    std::istringstream in(text);
    std::string out, line;
    bool header = true, dropping = false;
    while (std::getline(in, line)) {
        // In RINEX 2 an epoch line has the decimal point of its seconds at index 18 and the epoch
        // flag at index 28. Observation lines have their points elsewhere, and lines that continue
        // a satellite list are blank there, so neither is taken for a new epoch.
        const bool epochLine = !header && line.size() > 28 && line[18] == '.' &&
                               std::isdigit(static_cast<unsigned char>(line[28])) != 0;
        // The decision is made only at an epoch line and holds until the next one, so the
        // satellite list and observations go with their epoch. Hour, minute and seconds are at
        // fixed columns; the seconds are rounded, so 30.0000000 matches 30.
        if (epochLine)
            dropping = std::atoi(line.substr(10, 2).c_str()) == hh && std::atoi(line.substr(13, 2).c_str()) == mm &&
                       std::lround(std::atof(line.substr(15, 11).c_str())) == ss;
        if (!dropping) out += line + "\n";
        // Tested after the line has been written, so the closing line of the header stays in the
        // output and epochs are looked for only from the next line on.
        if (line.find("END OF HEADER") != std::string::npos) header = false;
    }
    return out;
}

// Per epoch (second of week) the fixed entries and all entries of the
// network messages 1017.
std::map<long, std::pair<long, long>> FixesPerEpoch(const std::string& nfile)
{
    std::map<long, std::pair<long, long>> per;
    NetworkMsgFile file;
    // A file that cannot be opened gives an empty map, which the test catches by asking for 19
    // epochs.
    if (!file.Open(nfile.c_str())) return per;
    // A peek does not consume the message, so each round must read it or skip it for the loop to
    // get on. A number of zero or less ends it, as does a failed read, with the counts up to then
    // kept.
    for (std::int16_t next = file.PeekMsgNumber(); next > 0; next = file.PeekMsgNumber()) {
        if (next != 1017) {
            if (!file.SkipMsg()) break;
            continue;
        }
        NetMsg1017 m;
        if (!file.ReadMsg1017(&m)) break;
        // Several messages can belong to one epoch. The map starts a new second with both counts
        // at zero, and each message adds to them. Rounding to whole seconds gives a key that can
        // be looked up exactly.
        auto& [fixed, entries] = per[std::lround(m.header.tow)];
        for (int k = 0; k < m.header.satCount; ++k) fixed += m.sats[k].ambiguityStatus == kNetMsgAmbiguityFixed;
        entries += m.header.satCount;
    }
    return per;
}

// One 30 s epoch missing at either of the two real bases (00:04:30) costs
// the network the fixes of that epoch at most: at every other epoch as many
// entries are fixed as without the gap, and the virtual epoch of the gap is
// written from the base that has it.
TEST(NepvrsReal, OneEpochMissingAtOneBaseCostsAtMostThatEpoch)
{
    // The day starts five days into week 2138, at 5 * 86400 = 432000; 4 minutes 30 seconds later
    // is 432270.
    constexpr long kGapTow = 432270;  // 2021-01-01 00:04:30
    const char* const stations[2] = {"delf", "zegv"};
    const double* const positions[2] = {kDelf, kZegv};
    const double v[3] = {3916799.0, 316032.8, 5007086.7};  // between the two
    // Runs the pair with the epoch cut from station `cut` (-1: none); the
    // fixes per epoch, and the seconds of week of the virtual epochs.
    const auto run = [&](int cut, std::vector<long>* written) {
        ScratchDir dir;
        // The window ends at 00:09:00, where the data of ZEGV end, so both bases are there to the
        // last epoch and a difference between the runs can come only from the cut.
        std::vector<std::string> args = {"--work-dir", dir.Path(), "--format", "csv",
                                         "--end", "2138", "432540", "--master", dir.File("Bmaster.21o"),
                                         "--nfile", dir.File("net.nfl"), "--vrs", XyzArg(v[0]), XyzArg(v[1]),
                                         XyzArg(v[2]), dir.File("BVRS0010.21O")};
        for (int k = 0; k < 2; ++k) {
            const std::string folder = dir.File(stations[k]);
            fs::create_directories(folder);
            const std::string obs = folder + "/" + stations[k] + "0010.21o";
            const std::string text = testsupport::ReadWhole(testsupport::DataFile(std::string(stations[k]) + "0010.21o"));
            // The shared sets are of no use here because the observations are changed before the
            // conversion. Both stations are converted afresh in each run, so the runs differ in
            // the one epoch alone.
            WriteText(obs, k == cut ? WithoutEpoch(text, 0, 4, 30) : text);
            fs::copy_file(testsupport::DataFile("brdc0010.21n"), folder + "/" + stations[k] + "0010.21n");
            EXPECT_EQ(testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", obs},
                                              dir.File("nepconv.txt")),
                      0);
            const auto base = BaseArgs(BFileIn(folder), positions[k]);
            args.insert(args.end(), base.begin(), base.end());
        }
        EXPECT_EQ(Nepvrs(args, dir.File("out"), dir.File("err")), 0) << testsupport::ReadWhole(dir.File("err"));
        // Data lines start with the week, a digit, and the header line does not. The time is the
        // field behind the first comma: "2138,432270.000,..." gives 432270.
        for (const std::string& line : testsupport::ReadLines(dir.File("out")))
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                written->push_back(std::lround(std::atof(line.substr(line.find(',') + 1).c_str())));
        return FixesPerEpoch(dir.File("net.nfl"));
    };
    std::vector<long> plainWritten;
    const auto plain = run(-1, &plainWritten);
    // From 432000 to 432540 in steps of 30 s there are 540 / 30 + 1 = 19 epochs. The network
    // messages must cover all of them before the comparison means anything.
    ASSERT_EQ(plain.size(), 19u);
    for (int cut = 0; cut < 2; ++cut) {
        SCOPED_TRACE(stations[cut]);
        std::vector<long> written;
        const auto gap = run(cut, &written);
        // The full lists are compared, so the epoch at the gap must be among them, and no other
        // may be lost or doubled.
        EXPECT_EQ(written, plainWritten);
        // Each array holds the fixed entries first and all entries second. The sums are for the
        // printed line and the last check; the comparison itself is made epoch by epoch.
        long before[2] = {}, after[2] = {}, gapBefore[2] = {}, gapAfter[2] = {};
        for (const auto& [tow, counts] : plain) {
            const auto at = gap.find(tow);
            ASSERT_NE(at, gap.end()) << tow;
            long* p = tow < kGapTow ? before : after;
            long* g = tow < kGapTow ? gapBefore : gapAfter;
            p[0] += counts.first;
            p[1] += counts.second;
            g[0] += at->second.first;
            g[1] += at->second.second;
            // The gap's own epoch is left out, since with one base missing there it may lose its
            // fixes. At the others a count above the one without the gap is accepted, but not one
            // below.
            if (tow != kGapTow) {
                EXPECT_GE(at->second.first, counts.first) << "fixed entries at " << tow;
            }
        }
        std::printf("%s without 00:04:30: fixed before the gap %ld of %ld (without the gap %ld of %ld), from the "
                    "gap on %ld of %ld (without the gap %ld of %ld)\n",
                    stations[cut], gapBefore[0], gapBefore[1], before[0], before[1], gapAfter[0], gapAfter[1],
                    after[0], after[1]);
        // If the network fixed nothing before the gap in the complete data, no fix could be lost
        // there and the comparison would pass without testing anything.
        EXPECT_GT(before[0], 0) << "nothing fixed: the case shows nothing";
    }
}

} // namespace

}  // namespace tools_nepvrs_tests
