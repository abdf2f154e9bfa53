// The engine hosts on damaged inputs and careless option edits: each case
// gives its exit status and named message, and no row that is NaN or
// "fixed" away from the simulator's truth.  The inputs are the simulated
// two-minute pair (121 epochs at 1 s), converted by nepconv.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/bad_input_edits.h"
#include "support/test_support.h"

namespace tools_engine_hosts_bad_input_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// Earth-centred X, Y, Z in metres of the simulated base and static rover. CheckedRows uses their
// difference, (-319.946, 1978.552, 0), a baseline of about 2 km. The tests also pass the base's
// digits to the programs as text, so a change here must be made in those strings too.
constexpr double kSimBase[3] = {4157177.06580187, 671230.476590636, 4774767.03105544};
constexpr double kSimRover[3] = {4156857.1195929, 673209.028774142, 4774767.03105544};
// Both ends count: two minutes at 1 s run from second 36000 to second 36120 of the week, which is
// 120 steps and 121 epochs.
constexpr std::size_t kSimEpochs = 121;
// A block of a satellite record: the code travel time (s) at byte 0, the
// carrier phase (cycles) at byte 23, both little-endian doubles.
constexpr std::size_t kSatHead = 4, kBlock = 31, kCodeAt = 0, kPhaseAt = 23;

// The stream is a temporary, so the bytes are flushed and the file closed before this returns, and
// a program started next reads the whole text. An existing file is truncated first. Binary mode
// keeps line ends and zero bytes as given.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Takes the first entry whose name starts with B in either case. Directory order is unspecified,
// so a folder should hold one such file. An empty string means that there is none.
std::string BFileIn(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == 'B' || name[0] == 'b') return entry.path().string();
    }
    return "";
}

// The simulated base and static rover as raw sets, each in a folder of its
// own, and the reference ini set.
struct SimSets {
    // The folder that holds the paths below. It stands first because the strings are filled from
    // it, and it stays with them as one object so that the paths do not outlast their folder.
    ScratchDir dir;
    std::string ini, base, rover;
};

// The sets are converted once, on the first call, and shared by the tests. Nothing may edit them
// in place: damaged rovers come from CopiedSet and changed options from EditedIni. The check on
// the result runs at every call, so a failed conversion shows in each test that asks for the sets.
const SimSets& Sets()
{
    // Declared before the flag because the flag's initialiser writes through its address, and
    // function statics are initialised in the order in which they are met.
    static SimSets s;
    static const bool made = [](SimSets* p) {
        p->ini = p->dir.File("ini");
        fs::create_directories(p->ini);
        for (const auto& entry : fs::directory_iterator(NEP_REFERENCE_INI_DIR))
            fs::copy_file(entry.path(), fs::path(p->ini) / entry.path().filename());
        // Each row pairs a source observation file with the stem of its copy and the member that
        // receives the B-file's path. The stem simb, for instance, gives simb0080.23o with
        // simb0080.23n beside it, both in a folder simb.
        const struct {
            const char* obs;
            const char* stem;
            std::string* bFile;
        } sets[] = {{"rtk_sim_base_10h00.obs", "simb", &p->base}, {"rtk_sim_rover_static_10h00.obs", "simr", &p->rover}};
        for (const auto& set : sets) {
            const std::string folder = p->dir.File(set.stem);
            fs::create_directories(folder);
            const std::string obs = folder + "/" + set.stem + "0080.23o";
            fs::copy_file(testsupport::DataFile(set.obs), obs);
            fs::copy_file(testsupport::DataFile("rtk_sim_nav.23n"), folder + "/" + set.stem + "0080.23n");
            // No output folder is given, so the B-file is looked for beside the observation file.
            // A non-zero exit ends the set-up at once and leaves the remaining paths empty.
            if (testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune", obs},
                                        p->dir.File("nepconv.txt")) != 0)
                return false;
            *set.bFile = BFileIn(folder);
        }
        return true;
    }(&s);
    // Not fatal: the caller still gets the object, with empty paths where the conversion did not
    // get that far.
    EXPECT_TRUE(made);
    return s;
}

// A copy of the set of `bFile` (every file of its folder) in `folder`; the new B-file.
std::string CopiedSet(const std::string& bFile, const std::string& folder)
{
    // The two RINEX sources are left out, so the copy holds what nepconv wrote. The target folder
    // must not yet hold these names, because copy_file throws on an existing file. The B-file
    // keeps its name, which ties it to the other files of its set.
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(fs::path(bFile).parent_path()))
        if (entry.path().extension() != ".23o" && entry.path().extension() != ".23n")
            fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename());
    return (fs::path(folder) / fs::path(bFile).filename()).string();
}

// Overwrites eight bytes in place, so the length and every later offset stay as they were as long
// as eight bytes exist from that place on. The copy goes through memcpy because the fields are not
// aligned: the first satellite's first phase lies at 67 + 4 + 23 = 94.
void PutDouble(std::string* bytes, std::size_t at, double v)
{
    char b[8];
    std::memcpy(b, &v, 8);  // little-endian hosts only, as the tests run
    bytes->replace(at, 8, b, 8);
}

// The counterpart of PutDouble. The caller must make sure that eight bytes follow the offset,
// since no bound is checked here.
double GetDouble(const std::string& bytes, std::size_t at)
{
    double v = 0.0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

// Every measured code and phase of one epoch set to the given values; how
// many were set.
int SpoilEpoch(const std::string& bFile, std::size_t epoch, double codeTime, double phase)
{
    // Splits the file, changes values inside one epoch and joins it again. No byte is added or
    // removed, so the structure stays readable and just the values are absurd. The count returned
    // is what the tests expect the programs to name in their warnings.
    testsupport::BFileParts parts;
    EXPECT_TRUE(testsupport::SplitBFile(testsupport::ReadWhole(bFile), &parts));
    EXPECT_EQ(parts.epochs.size(), kSimEpochs);
    // Header byte 47 gives the number of blocks in each satellite record. The unsigned cast keeps
    // a count above 127 from turning negative and then into a huge size.
    const std::size_t blocks = static_cast<unsigned char>(parts.header[47]);
    std::string& e = parts.epochs[epoch];
    const std::size_t satSize = kSatHead + kBlock * blocks;
    int spoiled = 0;
    // Satellite records start at byte 67 of an epoch. With two blocks a record takes 4 + 2 * 31 =
    // 66 bytes, so they start at 67, 133, 199 and so on. The bound admits whole records, so
    // trailing bytes shorter than a record are left alone.
    for (std::size_t sat = 67; sat + satSize <= e.size(); sat += satSize) {
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t at = sat + kSatHead + b * kBlock;
            // Zero stands for a value that was not measured. It is left at zero and not counted,
            // since filling it would invent an observation and make the expected count too high.
            if (GetDouble(e, at + kCodeAt) != 0.0) {
                PutDouble(&e, at + kCodeAt, codeTime);
                ++spoiled;
            }
            // Tested apart from the code, so a block with both values adds two to the count and a
            // block with one of them adds one.
            if (GetDouble(e, at + kPhaseAt) != 0.0) {
                PutDouble(&e, at + kPhaseAt, phase);
                ++spoiled;
            }
        }
    }
    WriteText(bFile, parts.Join());
    return spoiled;
}

// The file cut inside the epoch after its first `kept` epochs.
void CutAfter(const std::string& bFile, std::size_t kept)
{
    // With 36 kept, epochs 0 to 35 stay whole and the first half of epoch 36 follows, so the last
    // readable epoch is at second 36035. The ragged end matters: a cut between two epochs would
    // look like a shorter but complete file.
    testsupport::BFileParts parts;
    ASSERT_TRUE(testsupport::SplitBFile(testsupport::ReadWhole(bFile), &parts));
    // Strictly greater, because the epoch at index kept is the one that is halved and so must
    // exist.
    ASSERT_GT(parts.epochs.size(), kept);
    parts.epochs[kept].resize(parts.epochs[kept].size() / 2);
    // Done after the halving. The extra one keeps the half epoch as the last element and drops
    // everything behind it.
    parts.epochs.resize(kept + 1);
    WriteText(bFile, parts.Join());
}

// Sets (or adds) the option line `label` of an option file.
void SetOption(const std::string& path, const std::string& label, const std::string& value)
{
    // The whole text is gathered before it is written, because source and target are the same path
    // and opening it for writing truncates it.
    std::string text;
    bool found = false;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // The label must open the line and be closed by its bracket, so a longer label with the
        // same beginning does not match. Every matching line is rewritten, not just the first.
        const bool match = line.rfind("< " + label + " >", 0) == 0;
        text += (match ? "< " + label + " >\t:\t" + value : line) + "\n";
        found = found || match;
    }
    // An option that is not found in the bracketed form is appended in the plain form, with
    // neither brackets nor tabs.
    if (!found) text += label + " : " + value + "\n";
    WriteText(path, text);
}

// A plain cut at commas without any quoting. Empty fields inside a line are kept, so indices stay
// aligned with the columns, but an empty field at the very end is dropped: "a,b," gives two
// fields.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    return fields;
}

// Rows of a CSV output: none is NaN, none "fixed" more than 5 cm from the
// exact baseline.  The number of rows.
int CheckedRows(const std::string& csv, bool rtk)
{
    // The first line is taken as the header, so counting starts at the second. An empty output, as
    // a failed run leaves, gives zero rows and no check.
    const std::vector<std::string> lines = testsupport::ReadLines(csv);
    int rows = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ++rows;
        const std::vector<std::string> f = Split(lines[i]);
        // Taken by value because the field is lowered for the search, while the failure message
        // still shows the row as written. In lower case "nan" also finds "-NaN", and "inf" also
        // finds "Infinity".
        for (std::string field : f) {
            for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Paths may hold anything; numbers never NaN or infinity.
            const bool path = field.find('/') != std::string::npos;
            EXPECT_TRUE(path || (field.find("nan") == std::string::npos && field.find("inf") == std::string::npos))
                << lines[i];
        }
        if (!rtk) continue;
        // Column 3 is "1" in a fixed row, and columns 5 to 7 hold the baseline's X, Y and Z. Other
        // rows may lie further off, so they are left out of the comparison with the truth.
        if (f.size() < 8 || f[3] != "1") continue;
        double miss = 0.0;
        for (int k = 0; k < 3; ++k) {
            // Column 5 is compared with -319.946, column 6 with 1978.552 and column 7 with 0. The
            // limit applies to the length of the difference vector: 3 cm off on each axis gives
            // 5.2 cm and fails.
            const double d = std::stod(f[static_cast<std::size_t>(5 + k)]) - (kSimRover[k] - kSimBase[k]);
            miss += d * d;
        }
        EXPECT_LT(std::sqrt(miss), 0.05) << "a fixed row off the truth: " << lines[i];
    }
    return rows;
}

// One run of a program with what it must answer. The members with defaults come last, so most
// cases list just the first four.
struct Case {
    std::string name;
    std::vector<std::string> args;  // after --ini/--work-dir/--format csv, which a case may replace
    // Zero also demands at least one output row, and any other value demands an empty standard
    // output. In the cases here 2 goes with arguments or inputs refused at the command line and 1
    // with a run that fails.
    int exit;
    std::vector<std::string> phrases;  // on stderr
    // Not used for nepsession, which RunCases starts without an ini folder.
    std::string ini = "";               // the ini folder; empty: the reference set
    // Refused before the engine ran: the work folder holds only what was there.
    bool workUntouched = false;
};

// Runs the cases one after another, each in fresh folders, and checks exit status, messages, rows
// and, where asked, the untouched work folder. The checks are not fatal, so one bad case does not
// hide the ones after it; the trace names the case that a failure belongs to.
void RunCases(const char* program, const std::vector<Case>& cases, bool rtk)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(program) + ": " + c.name);
        // Output and messages go to a folder of their own. In the work folder they would show up
        // in the listing that the untouched check compares.
        ScratchDir work, outDir;
        const std::string out = outDir.File("out.csv"), err = outDir.File("err.txt");
        std::vector<std::string> args = {program, "--format", "csv", "--work-dir", work.Path()};
        // Compared as a string: two equal literals need not share an address, so comparing the
        // pointers could go either way.
        if (std::string(program) != NEP_NEPSESSION_PATH)
            args.insert(args.end(), {"--ini", c.ini.empty() ? Sets().ini : c.ini});
        // An earlier run's pass files in the work folder: this run's rows replace them.
        WriteText(work.File("pFILEBw.sol"), "an earlier run");
        // The case's arguments come after the defaults, since they end with the positional files
        // and may repeat an option given above.
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(testsupport::RunProgram(args, out, err), c.exit);
        const std::string message = testsupport::ReadWhole(err);
        for (const std::string& phrase : c.phrases)
            EXPECT_NE(message.find(phrase), std::string::npos) << phrase << "\n" << message;
        // Done for failing runs as well, so a row printed before the failure is still checked for
        // NaN.
        const int rows = CheckedRows(out, rtk);
        // The work folder must hold exactly the file planted above, with its old content. This
        // shows that the refusal came before the program created or replaced anything there.
        if (c.workUntouched) {
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(work.Path())) left.push_back(entry.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{"pFILEBw.sol"});
            EXPECT_EQ(testsupport::ReadWhole(work.File("pFILEBw.sol")), "an earlier run");
        }
        if (c.exit == 0) {
            EXPECT_GE(rows, 1);
        } else {
            EXPECT_EQ(testsupport::ReadWhole(out), "");
        }
    }
}

// Damaged copies of the simulated rover, made once.
struct DamagedRovers {
    // Each path is a B-file in a subfolder of its own, so every damaged rover keeps its companion
    // files under their usual names.
    ScratchDir dir;
    std::string absurd, infinite, cut1, cut30, cut60, swapped, late, noIon, garbageIon, nanIon, hugeIon, halfWeekAhead,
        weekEnd;
    // How many codes and phases SpoilEpoch changed. The expected warnings are built from these, so
    // they follow the simulated data and not a fixed number.
    int absurdValues = 0, infiniteValues = 0;
};

// Made once like the sets and built from their rover, so the tests must treat the files as
// read-only. An early false leaves the later paths empty and is reported at every call.
const DamagedRovers& Rovers()
{
    static DamagedRovers d;
    static const bool made = [](DamagedRovers* p) {
        const std::string& rover = Sets().rover;
        p->absurd = CopiedSet(rover, p->dir.File("absurd"));
        // Epoch 60 is the middle one, at second 36060, so good epochs lie on both sides and the
        // run can be expected to go on with exit 0.
        p->absurdValues = SpoilEpoch(p->absurd, 60, 1e20, 1e20);
        p->infinite = CopiedSet(rover, p->dir.File("infinite"));
        // Codes become NaN and phases infinite, since the two slip through different tests: a NaN
        // answers false to every ordered comparison, while an infinity behaves like a very large
        // number.
        p->infiniteValues = SpoilEpoch(p->infinite, 60, std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity());
        // 1 %, 30 % and 60 % of the 121 epochs, the next one cut in half.
        const std::pair<std::string*, std::size_t> cuts[] = {{&p->cut1, 1}, {&p->cut30, 36}, {&p->cut60, 73}};
        // Half of 121 epochs is 60.5. The cuts with 1 and 36 whole epochs fall below it and are
        // expected to be refused, while 73 lies above it and is expected to give a warning and a
        // run.
        for (const auto& [path, kept] : cuts) {
            *path = CopiedSet(rover, p->dir.File("cut" + std::to_string(kept)));
            CutAfter(*path, kept);
        }
        // Epochs 10 and 11 swapped: the read stops at 10, dated before 11.
        p->swapped = CopiedSet(rover, p->dir.File("swapped"));
        testsupport::BFileParts parts;
        if (!testsupport::SplitBFile(testsupport::ReadWhole(p->swapped), &parts)) return false;
        // The seconds then read 36009, 36011, 36010, 36012. Eleven epochs come before the step
        // back, far fewer than half of the 121.
        std::swap(parts.epochs[10], parts.epochs[11]);
        WriteText(p->swapped, parts.Join());
        // The rover from its 31st epoch on: a file cut before that shares nothing of its span.
        p->late = CopiedSet(rover, p->dir.File("late"));
        if (!testsupport::SplitBFile(testsupport::ReadWhole(p->late), &parts)) return false;
        // Thirty epochs go and 91 remain, starting at second 36030. The copy cut after its first
        // epoch ends at second 36000, so the two have no second in common.
        parts.epochs.erase(parts.epochs.begin(), parts.epochs.begin() + 30);
        WriteText(p->late, parts.Join());
        // Epoch 90 dated half a week ahead, or at the week's end (604800 s):
        // no later epoch lies in the next week.
        const std::pair<std::string*, double> misdated[] = {{&p->halfWeekAhead, -1.0}, {&p->weekEnd, 604800.0}};
        for (const auto& [path, at] : misdated) {
            *path = CopiedSet(rover, p->dir.File(at < 0.0 ? "halfweek" : "weekend"));
            if (!testsupport::SplitBFile(testsupport::ReadWhole(*path), &parts)) return false;
            std::string& e = parts.epochs[90];
            // The epoch's second of the week is a double at byte 4. For epoch 90 the computed time
            // is 36090 + 302400 + 600 = 339090. The 600 s carry it clearly past half a week, so
            // the case does not hang on how an exact half is rounded.
            PutDouble(&e, 4, at < 0.0 ? testsupport::BEpochTime(e) + 302400.0 + 600.0 : at);
            WriteText(*path, parts.Join());
        }
        // Four copies of the same set that will differ in the ION file alone, so a different
        // outcome can be put down to that file.
        p->noIon = CopiedSet(rover, p->dir.File("noion"));
        p->garbageIon = CopiedSet(rover, p->dir.File("garbageion"));
        p->nanIon = CopiedSet(rover, p->dir.File("nanion"));
        p->hugeIon = CopiedSet(rover, p->dir.File("hugeion"));
        // Stays false when the set holds no ION file. Without this the four copies would be plain
        // rovers and the ionosphere cases would test nothing.
        bool hadIon = false;
        for (const auto& entry : fs::directory_iterator(p->dir.File("noion"))) {
            const std::string name = entry.path().filename().string();
            // The name is found in one copy and used for all four, which works because CopiedSet
            // keeps file names.
            if (name.find("ION") == std::string::npos && name.find("ion") == std::string::npos) continue;
            fs::remove(entry.path());
            WriteText(p->dir.File("garbageion/" + name), "not an ionosphere record");
            // Every record's eight Klobuchar coefficients (floats at its start)
            // NaN, or 1e30.
            for (const auto& [folder, value] : {std::pair{"nanion/", std::numeric_limits<float>::quiet_NaN()},
                                                std::pair{"hugeion/", 1e30f}}) {
                std::string bytes = testsupport::ReadWhole(p->dir.File(folder + name));
                // Records are 74 bytes long and the eight floats fill bytes 0 to 31 of each, the
                // last one starting at 28. Every whole record is changed, so no good one is left
                // to fall back on. The rest of the record and the file's length stay as they were.
                for (std::size_t at = 0; at + 74 <= bytes.size(); at += 74)
                    for (std::size_t k = 0; k < 8; ++k) std::memcpy(&bytes[at + 4 * k], &value, 4);
                WriteText(p->dir.File(folder + name), bytes);
            }
            hadIon = true;
        }
        return hadIon;
    }(&d);
    EXPECT_TRUE(made) << "the converted rover set has no ION file";
    return d;
}

// The ini set with one option file edited (or replaced) by `edit`.
std::string EditedIni(const std::string& name, const std::function<void(const std::string&)>& edit)
{
    // Static, because the cases hold the returned path and use it long after this call. The
    // counter keeps folders apart when a name is asked for again, as "ini1", "ini2" and so on; the
    // copies would otherwise meet existing files and throw.
    static ScratchDir dirs;
    static int made = 0;
    const std::string folder = dirs.File(name + std::to_string(++made));
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(Sets().ini))
        fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename());
    // Called after the copying, so the edit finds a complete set and may change, remove or replace
    // a file. It runs before this function returns, which is why the callers' lambdas may capture
    // loop variables by reference.
    edit(folder);
    return folder;
}

// For a fault in a single value: the rest of the set stays valid, so the refusal must come from
// this one option.
std::string WithOption(const std::string& file, const std::string& label, const std::string& value)
{
    return EditedIni("ini", [&](const std::string& folder) { SetOption(folder + "/" + file, label, value); });
}

// Inputs that are no regular file, refused before anything reads them; the
// case's args hold the input alone.
std::vector<Case> NonRegularInputs(const std::string& role)
{
    // The four odd inputs are made once and shared by the engines' tests. Only the role in the
    // texts changes between calls.
    static ScratchDir dir;
    static const bool made = [] {
        // Over 2 GiB by one byte, sparse: it takes no room.
        WriteText(dir.File("B2gib.008"), "");
        // 2147483648 is one more than the largest signed 32-bit number, the limit that the
        // expected message quotes. It is the smallest size that must be refused.
        fs::resize_file(dir.File("B2gib.008"), 2147483648u);
        // The comma discards create_symlink, which returns nothing, so the result is that of
        // create_directory. If the FIFO cannot be made, the other two are not tried.
        return ::mkfifo(dir.File("fifo").c_str(), 0600) == 0 &&
               (fs::create_symlink("/dev/zero", dir.File("zero")), fs::create_directory(dir.File("folder")));
    }();
    EXPECT_TRUE(made);
    // The head of the message shared by the cases below. Nepvrs words it differently and takes the
    // reason in brackets out of the phrase, so the form "' (reason)" has to stay.
    const std::string open = "cannot open the " + role + " file '";
    const std::string big = dir.File("B2gib.008");
    return {{role + " a FIFO", {dir.File("fifo")}, 1, {open + dir.File("fifo") + "' (it is a FIFO, not a regular file)"}, "", true},
            {role + " /dev/zero", {dir.File("zero")}, 1, {open + dir.File("zero") + "' (it is a device, not a regular file)"}, "", true},
            {role + " a folder", {dir.File("folder")}, 1, {open + dir.File("folder") + "' (it is a folder)"}, "", true},
            {role + " over 2 GiB", {big}, 1,
             {open + big + "' (it holds 2147483648 bytes, over the 2 GiB (2147483647 bytes) a file read here can hold)"},
             "", true}};
}

// The option faults both engines share, with the text each is named by.
std::vector<Case> OptionCases()
{
    // The labels as they stand in the option files. They serve both to find the line to edit and
    // to check the message, so they must match the files exactly.
    const std::string mask = "Elevation cut-off angle, degrees";
    const std::string tropo = "Troposphere scale factor sigma, unitless";
    const std::string runs = "Whole Number of Runs";
    struct Fault {
        const char* file;
        std::string label;
        const char* value;
        std::string why;
    };
    // Each kind of fault gets its own wording. 1e10, 45.5 and text are no whole numbers by their
    // form, while -1 and 60 are read well and lie just outside 0 to 59. A check of the range
    // alone, or of the form alone, would miss one of the two groups.
    const Fault faults[] = {
        {"main.ini", mask, "1e10", "which is not a whole number from 0 to 59"},
        {"main.ini", mask, "45.5", "which is not a whole number from 0 to 59"},
        {"main.ini", mask, "text", "which is not a whole number from 0 to 59"},
        {"main.ini", mask, "-1", "outside its range from 0 to 59"},
        {"main.ini", mask, "60", "outside its range from 0 to 59"},
        {"supp.ini", tropo, "nan", "which is not a number from 0 to 10"},
        {"supp.ini", tropo, "1e300", "outside its range from 0 to 10"},
        {"main.ini", "USE GLONASS", "1", "which is not Y or N"},
        {"nep.ini", runs, "0", "outside its range from 1 to 2147483647"},
    };
    std::vector<Case> cases;
    for (const Fault& f : faults) {
        // The message is checked in pieces, because the path between them belongs to a scratch
        // folder. The arguments hold the rover alone, which suits nepppp; the neprtk test puts its
        // own list in their place.
        cases.push_back({std::string(f.file) + " " + f.label + " " + f.value, {Sets().rover}, 1,
                         {"the run failed: the option file '", std::string(f.file) + "'", "< " + f.label + " >",
                          "'" + std::string(f.value) + "'", f.why},
                         WithOption(f.file, f.label, f.value)});
    }
    // A file of none of its options, an empty one too, is no such file.
    const struct {
        const char* file;
        // A string rather than a pointer, because one of the texts holds a zero byte, at which a C
        // string would end. That text is built with its length of 8 for the same reason.
        std::string text;
        const char* why;
    } foreign[] = {
        {"nep.ini", "", "not a nep.ini file: it holds none of its options"},
        {"main.ini", "", "not a main.ini file: it holds none of its options"},
        {"main.ini", "hello world\n", "not a main.ini file"},
        {"main.ini", std::string("\x01\xfe:\x80\0\x7f\n\xff", 8), "not a main.ini file"},
        {"supp.ini", "hello world\n", "not a supp.ini file"},
        {"pp.tst", "# Auto reset mode : 1\nAuto reset modes : 1\n", "not a pp.tst file"},
        {"kintable.par", "", "not a kintable.par file: it holds no row"},
    };
    for (const auto& f : foreign) {
        // The first five characters tell the cases apart in the trace; substr accepts the empty
        // text too.
        cases.push_back({std::string(f.file) + " of no option: '" + f.text.substr(0, 5) + "'", {Sets().rover}, 1,
                         {"the run failed: the option file '", std::string(f.file) + "': " + f.why},
                         EditedIni("foreign", [&f](const std::string& d) { WriteText(d + "/" + f.file, f.text); })});
    }
    // Neither a FIFO (the open would wait for a writer) nor a device (the
    // read would never end) is opened.
    for (const auto& [what, make] :
         {std::pair<const char*, std::function<void(const std::string&)>>{
              "a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
          {"/dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }}}) {
        cases.push_back({std::string("main.ini ") + what, {Sets().rover}, 1,
                         {"main.ini' is not a regular file (a FIFO, a device or a socket)"},
                         EditedIni("nonregular", [&make](const std::string& d) {
                             // The copied file must go first: mkfifo fails on a name that exists,
                             // and create_symlink throws.
                             fs::remove(d + "/main.ini");
                             make(d + "/main.ini");
                         })});
    }
    cases.push_back({"nep.ini a folder", {Sets().rover}, 1, {"nep.ini' is a folder"}, EditedIni("foldernep", [](const std::string& d) {
                         fs::remove(d + "/nep.ini");
                         fs::create_directory(d + "/nep.ini");
                     })});
    // The model tables: a number of no field's kind or outside its range, a
    // Gauss-Markov row without the limits its noise divides by, a folder.
    const struct {
        // The messages count rows from 0 and name the column, so these texts pin both. In "2 0 1 1
        // 1" each number is valid on its own, and it is the zero together with order 2 that is
        // refused. "-1 0 0 0 0" must be stopped at its order, before the zeros are weighed.
        const char* file;
        const char* text;
        const char* why;
    } tables[] = {
        {"kintable.par", "2 5 1 x 1\n", "max hor acc of row 0 has the value 'x', which is not a number from 0 to 1000000"},
        {"kintable.par", "-1 0 0 0 0\n", "order of row 0 has the value '-1', outside its range from 0 to 2147483647"},
        {"kintable.par", "2 0 1 1 1\n", "row 0 of order 2 needs a positive max hor vel and max hor acc"},
        {"clctable.par", "1 nan 0.01\n", "max clock vel of row 0 has the value 'nan', which is not a number"},
        {"clctable.par", "1.5 10 0.01\n", "order of row 0 has the value '1.5', which is not a whole number"},
    };
    for (const auto& t : tables) {
        cases.push_back({std::string(t.file) + " " + t.text, {Sets().rover}, 1,
                         {"the run failed: the option file '", std::string(t.file) + "': " + t.why},
                         EditedIni("table", [&t](const std::string& d) { WriteText(d + "/" + t.file, t.text); })});
    }
    cases.push_back({"kintable.par a folder", {Sets().rover}, 1, {"kintable.par' is a folder"},
                     EditedIni("foldertable", [](const std::string& d) {
                         fs::remove(d + "/kintable.par");
                         fs::create_directory(d + "/kintable.par");
                     })});
    // A privileged user reads a file without permissions all the same.
    const std::string locked = EditedIni("locked", [](const std::string& d) { ::chmod((d + "/main.ini").c_str(), 0); });
    // Asks the system for the actual right to read instead of trusting the mode just set. Where
    // the read is allowed all the same, the case is left out, as the run would then succeed.
    if (::access((locked + "/main.ini").c_str(), R_OK) != 0)
        cases.push_back({"main.ini unreadable", {Sets().rover}, 1, {"main.ini' cannot be read"}, locked});
    return cases;
}

// Gathers damaged rovers, damaged bases, bad arguments, bad option files and odd inputs into one
// list and runs it at the end. The rows are checked against the true baseline, so a damaged epoch
// that leads to a wrong fixed position fails even when exit status and message are right.
TEST(EngineHostsBadInput, Neprtk)
{
    const SimSets& s = Sets();
    const DamagedRovers& r = Rovers();
    const std::vector<std::string> base = {"--base-xyz", "4157177.06580187", "671230.476590636", "4774767.03105544",
                                           s.base};
    // The base file goes before the rover file. The program takes the first positional file as the
    // base, so changing the order would change which role the messages name.
    auto with = [&](const std::string& rover) {
        std::vector<std::string> a = base;
        a.push_back(rover);
        return a;
    };
    // The seconds follow from the cuts: n whole epochs end at 36000 + n - 1, so 36 give 36035 and
    // 73 give 36072. For a damaged base the files trade places and a cut copy of the rover stands
    // in the base's position. The expected number of epochs then comes from the other file: 121
    // for the whole one, 91 for the late one.
    std::vector<Case> cases = {
        {"whole pair", with(s.rover), 0, {}},
        {"absurd codes and phases in one epoch", with(r.absurd), 0,
         {"warning: the rover file '" + r.absurd + "' holds " + std::to_string(r.absurdValues) +
          " codes or phases that no receiver measures"}},
        {"NaN codes and infinite phases in one epoch", with(r.infinite), 0,
         {"warning: the rover file '" + r.infinite + "' holds " + std::to_string(r.infiniteValues) + " codes or phases"}},
        {"rover cut at 1 %", with(r.cut1), 1,
         {"the rover file '" + r.cut1 + "' breaks off after the epoch at week 2244 second 36000 (",
          "(by the base file's span) could be read, under half of them; no run on that"}},
        {"rover cut at 30 %", with(r.cut30), 1,
         {"breaks off after the epoch at week 2244 second 36035 (", "only 36 of about 121 epochs (by the base file's span)"}},
        {"rover cut at 60 %", with(r.cut60), 0,
         {"warning: the rover file '" + r.cut60 + "' was read only in part", "week 2244 second 36072 ("}},
        {"rover epochs swapped", with(r.swapped), 1,
         {"the rover file '" + r.swapped + "' has an epoch out of time order after the epoch at week 2244 second 36011 ("}},
        {"base cut at 30 %", {"--base-xyz", "4157177.06580187", "671230.476590636", "4774767.03105544", r.cut30, s.base},
         1, {"the base file '" + r.cut30 + "' breaks off", "(by the rover file's span)"}},
        {"base cut before the rover starts",
         {"--base-xyz", "4157177.06580187", "671230.476590636", "4774767.03105544", r.cut1, r.late}, 1,
         {"the base file '" + r.cut1 + "' breaks off after the epoch at week 2244 second 36000 (",
          "only 0 of about 91 epochs (by the rover file's span)"}},
        {"start week beyond a receiver's", with(s.rover), 2, {"--start needs WEEK TOW: a week from 0 to 9999"}},
    };
    // Applies to whatever case is last in the list above, which must remain the one about the
    // start week. The value fits a 32-bit integer, so it is the limit of 9999 that has to refuse
    // it and not the number's form.
    cases.back().args.insert(cases.back().args.begin(), {"--start", "2147483647", "0"});
    // A misdated epoch ends the read there; no later epoch moves a week on.
    for (const std::string& misdated : {r.halfWeekAhead, r.weekEnd})
        cases.push_back({"rover epoch misdated " + misdated, with(misdated), 0,
                         {"warning: the rover file '" + misdated + "' was read only in part",
                          "has an epoch out of time order after the epoch at week 2244 second 36089 ("}});
    // One value is far too large, and its square overflows a double. The other leaves the point
    // about 4820 km from the earth's centre, well below the surface. Both must be refused although
    // --force is given.
    for (const char* far : {"1e308", "0"}) {
        cases.push_back({std::string("--base-xyz ") + far + " with --force",
                         {"--force", "--base-xyz", far, "671230.476590636", "4774767.03105544", s.base, s.rover}, 2,
                         {"--base-xyz " + std::string(far) + " 671230.476590636 4774767.03105544 is not on the earth's surface"}, "", true});
    }
    // Taken by value because the arguments are replaced: this program needs the base's position
    // and file in front of the rover.
    for (Case c : OptionCases()) {
        c.args = with(s.rover);
        cases.push_back(c);
    }
    // base.coo (no --base-xyz): three numbers, else refused with the cause.
    const struct {
        // Each text breaks the rule of three numbers differently: too few, not a number, a comma
        // where the point belongs, a comment where a number is due, or 1e400, which is beyond the
        // largest double of about 1.8e308.
        const char* what;
        const char* text;  // null: a folder of that name
        const char* why;
    } coo[] = {
        {"a folder", nullptr, "base.coo' is a folder"},
        {"empty", "", "it holds 0 numbers, not the three X Y Z (metres) of a base position"},
        {"nan", "nan 671230.476590636 4774767.03105544\n", "number 1 of the base position has the value 'nan'"},
        {"two numbers", "4157177.06580187 671230.476590636\n", "it holds 2 numbers"},
        {"decimal commas", "4157177,06580187 671230,476590636 4774767,03105544\n", "the value '4157177,06580187'"},
        {"a comment line", "# base\n4157177.06580187 671230.476590636 4774767.03105544\n", "the value '#'"},
        {"1e400", "4157177.06580187 671230.476590636 1e400\n", "number 3 of the base position has the value '1e400'"},
    };
    for (const auto& c : coo) {
        // No --base-xyz here, so the position has to come from base.coo in the edited ini folder.
        // The work folder must stay untouched, as the position is needed before the engine starts.
        cases.push_back({std::string("base.coo ") + c.what, {s.base, s.rover}, 1,
                         {"neprtk: the option file '", c.why},
                         EditedIni("coo", [&c](const std::string& d) {
                             if (c.text == nullptr)
                                 fs::create_directory(d + "/base.coo");
                             else
                                 WriteText(d + "/base.coo", c.text);
                         }),
                         true});
    }
    // The counterpart to the refusals: the same position read from the file must give a run whose
    // fixed rows meet the same true baseline.
    cases.push_back({"base.coo of the base's position", {s.base, s.rover}, 0, {},
                     EditedIni("coo", [](const std::string& d) {
                         WriteText(d + "/base.coo", "4157177.06580187 671230.476590636 4774767.03105544\n");
                     })});
    for (Case c : NonRegularInputs("rover")) {
        c.args = with(c.args[0]);
        cases.push_back(c);
    }
    cases.push_back({"gstparam.par of no option", with(s.rover), 1,
                     {"gstparam.par': not a gstparam.par file: it holds none of its options"},
                     EditedIni("gst", [](const std::string& d) { WriteText(d + "/gstparam.par", "hello world\n"); })});
    cases.push_back({"gstparam.par kMax not a number", with(s.rover), 1,
                     {"gstparam.par': option '< kMax ( see (10.7) ) >' has the value 'x', which is not a whole number"},
                     WithOption("gstparam.par", "kMax ( see (10.7) )", "x")});
    // The last argument turns on the comparison of fixed rows with the simulated baseline; the
    // other programs' tests pass false.
    RunCases(NEP_NEPRTK_PATH, cases, true);
}

// A products folder whose SP3 file is /dev/zero beside a clock file.
std::string ZeroProducts()
{
    // Static because the case keeps just the path and the files must still be there when the list
    // is run. The SP3 name is a link to a device that can be read without end, so a program that
    // did not check the file's kind would hang.
    static ScratchDir dir;
    static const bool made = [] {
        fs::create_symlink("/dev/zero", dir.File("igs22440.sp3"));
        WriteText(dir.File("igs22440.clk"),
                  "     3.00           C                                       RINEX VERSION / TYPE\n");
        return true;
    }();
    EXPECT_TRUE(made);
    return dir.Path();
}

// This program takes one receiver, so there is no base to damage and no baseline to compare with;
// the rows are checked for NaN and infinity. The ionosphere cases belong here: a file without
// records counts as absent, while one with unusable coefficients must also be reported as being
// there.
TEST(EngineHostsBadInput, Nepppp)
{
    const SimSets& s = Sets();
    const DamagedRovers& r = Rovers();
    std::vector<Case> cases = {
        {"whole rover", {s.rover}, 0, {}},
        {"absurd codes and phases in one epoch", {r.absurd}, 0,
         {"warning: the rover file '" + r.absurd + "' holds " + std::to_string(r.absurdValues) + " codes or phases"}},
        {"NaN codes and infinite phases in one epoch", {r.infinite}, 0,
         {"warning: the rover file '" + r.infinite + "' holds " + std::to_string(r.infiniteValues) + " codes or phases"}},
        {"rover cut at 60 %", {r.cut60}, 0, {"warning: the rover file '" + r.cut60 + "' was read only in part"}},
        {"rover epochs swapped", {r.swapped}, 1, {"has an epoch out of time order after the epoch at week 2244"}},
        {"no ION file", {r.noIon}, 1, {"the ION file is missing: the rover raw set gave no ionosphere parameters"}},
        {"an ION file of no records", {r.garbageIon}, 1, {"the ION file is missing"}},
        {"an ION file of NaN coefficients", {r.nanIon}, 1,
         {"the ION file is missing", "it is there, but none of its records holds coefficients that are numbers in "
                                     "the broadcast's range"}, "", true},
        {"an ION file of 1e30 coefficients", {r.hugeIon}, 1, {"the ION file is missing", "it is there"}, "", true},
        {"/dev/zero as an SP3 file of --products", {"--products", ZeroProducts(), s.rover}, 1,
         {"of --products cannot be read: it is a device, not a regular file"}, "", true},
        {"end week beyond a receiver's", {"--end", "10000", "0", s.rover}, 2, {"--end needs WEEK TOW"}},
        {"rover epoch half a week ahead", {r.halfWeekAhead}, 0,
         {"warning: the rover file '" + r.halfWeekAhead + "' was read only in part",
          "has an epoch out of time order after the epoch at week 2244 second 36089 ("}},
    };
    // Used as they come, since the rover file is the one input that this program needs.
    for (Case c : OptionCases()) cases.push_back(c);
    for (const Case& c : NonRegularInputs("rover")) cases.push_back(c);
    RunCases(NEP_NEPPPP_PATH, cases, false);
}

// Both receivers are plain inputs here, so the messages speak of a receiver file, not of a base or
// rover. No ini folder is passed, and so the option faults are not part of this list.
TEST(EngineHostsBadInput, Nepsession)
{
    const SimSets& s = Sets();
    const DamagedRovers& r = Rovers();
    std::vector<Case> cases = {
        {"absurd codes and phases in one epoch", {s.base, r.absurd}, 0,
         {"warning: the receiver file '" + r.absurd + "' holds " + std::to_string(r.absurdValues) + " codes or phases"}},
        {"NaN codes and infinite phases in one epoch", {s.base, r.infinite}, 0,
         {"warning: the receiver file '" + r.infinite + "' holds " + std::to_string(r.infiniteValues) +
          " codes or phases"}},
    };
    // The rover's site file with antenna values no antenna has: refused,
    // naming the file, the site and the value, never taken as its magnitude
    // or as 0.
    static ScratchDir sites;
    // The first three %ANT values are slant height, radius and vertical height, as the messages
    // show. Signs, sizes and words are tried in different places. 1e300 is expected to be reported
    // as inf and abc as nan, so neither may pass as an ordinary height.
    const struct {
        const char* ant;
        const char* why;
    } heights[] = {
        {"-1.5,0,0", "an antenna slant height of -1.5 m, outside 0 to 100 m"},
        {"0,0,-1.2", "a vertical antenna height of -1.2 m, outside 0 to 100 m"},
        {"-1000000,0,0", "an antenna slant height of -1000000 m, outside 0 to 100 m"},
        {"1e300,0,0", "an antenna slant height that is not a number (inf), not one from 0 to 100 m"},
        {"nan,0,0", "an antenna slant height that is not a number (nan), not one from 0 to 100 m"},
        {"1.5,abc,0", "an antenna radius that is not a number (nan), not one from 0 to 1 m"},
        {"1.5,2,0", "an antenna radius of 2 m, outside 0 to 1 m"},
        {"0,0,150", "a vertical antenna height of 150 m, outside 0 to 100 m"},
    };
    int made = 0;
    for (const auto& h : heights) {
        // A fresh copy for each value, because the site file is edited in place and the cases are
        // run later, after the whole list is built.
        const std::string rover = CopiedSet(s.rover, sites.File("site" + std::to_string(++made)));
        std::string dFile;
        for (const auto& entry : fs::directory_iterator(fs::path(rover).parent_path()))
            if (entry.path().filename().string()[0] == 'D') dFile = entry.path().string();
        // Fatal, because without a site file there is nothing to edit and the case would run a
        // sound rover and blame the program.
        ASSERT_FALSE(dFile.empty());
        std::string text;
        // Only the %ANT line changes. Two zeros are added behind the case's three values to fill
        // the line, and every other line is copied as it is.
        for (const std::string& line : testsupport::ReadLines(dFile))
            text += (line.rfind("%ANT=", 0) == 0 ? std::string("%ANT=") + h.ant + ",0,0" : line) + "\n";
        WriteText(dFile, text);
        cases.push_back({std::string("site file %ANT=") + h.ant, {s.base, rover}, 1,
                         {"nepsession: the site file '" + dFile + "' of '" + rover + "' gives site '' (from week 2244 "
                          "second 36000", h.why}});
    }
    // A sound height places the mark below the antenna.
    cases.push_back({"site file %ANT=1.5,0.132,0", {s.base, [&] {
                         const std::string rover = CopiedSet(s.rover, sites.File("sound"));
                         for (const auto& entry : fs::directory_iterator(sites.File("sound")))
                             if (entry.path().filename().string()[0] == 'D') {
                                 std::string text;
                                 for (const std::string& line : testsupport::ReadLines(entry.path().string()))
                                     text += (line.rfind("%ANT=", 0) == 0 ? "%ANT=1.5,0.132,0,0,0" : line) + "\n";
                                 WriteText(entry.path().string(), text);
                             }
                         return rover;
                     }()}, 0, {}});
    // The good base goes first, so the odd input is the second of the two receivers.
    for (Case c : NonRegularInputs("receiver")) {
        c.args.insert(c.args.begin(), s.base);
        cases.push_back(c);
    }
    RunCases(NEP_NEPSESSION_PATH, cases, false);
}

// Two runs at once in one work folder (a script over several baselines):
// each gives the rows it gives alone.  The folder's own files named like a
// run's scratch files are neither read, written through nor removed; with
// debug output, which keeps them, none is replaced: each run keeps its own in
// its folder and says so.
TEST(EngineHostsBadInput, TwoRunsAtOnceInOneWorkFolder)
{
    // Three runs are made for each program, one alone and then two together, all in the same work
    // folder. The lone run gives the reference output, and the folder's own files are compared
    // with what was planted before the first run.
    const SimSets& s = Sets();
    ScratchDir debugIni;
    // Rebuilds every file of the ini set with debug output switched on where that option occurs;
    // files without it are copied line by line.
    for (const auto& entry : fs::directory_iterator(s.ini)) {
        std::string text;
        for (const std::string& line : testsupport::ReadLines(entry.path().string()))
            text += (line.find("< Allow Debug Output >") == 0 ? "< Allow Debug Output >\t:\tY" : line) + "\n";
        WriteText(debugIni.File(entry.path().filename().string()), text);
    }
    const struct {
        const char* program;
        std::vector<std::string> inputs;
        bool rtk;
    } programs[] = {
        {NEP_NEPRTK_PATH,
         {"--base-xyz", "4157177.06580187", "671230.476590636", "4774767.03105544", s.base, s.rover},
         true},
        {NEP_NEPPPP_PATH, {s.rover}, false},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        ScratchDir work, out, elsewhere;
        // Two kinds of obstacle bear names that a run uses for its scratch files: ordinary files,
        // which must keep their content, and links to a file in another folder. Writing through a
        // link would change that target, and replacing the link would turn it into an ordinary
        // file; both are looked for below.
        WriteText(work.File("compare.bin"), "a file of the user's");
        WriteText(work.File("pFILEFw.sol"), "a file of the user's");
        WriteText(elsewhere.File("target"), "kept");
        for (const char* link : {"pFILEBw.sol", "pFILEstateBw.LOG"})
            fs::create_symlink(elsewhere.File("target"), work.File(link));
        std::vector<std::string> args = {p.program, "--format", "csv", "--work-dir", work.Path(), "--ini", debugIni.Path()};
        args.insert(args.end(), p.inputs.begin(), p.inputs.end());
        // Fatal, because the two later runs are judged by this output and would have nothing to be
        // compared with.
        ASSERT_EQ(testsupport::RunProgram(args, out.File("alone.csv"), out.File("alone.txt")), 0)
            << testsupport::ReadWhole(out.File("alone.txt"));
        EXPECT_GE(CheckedRows(out.File("alone.csv"), p.rtk), 1);
        // Starts at -1, so an entry that was not filled cannot pass for success. Each thread
        // writes its own element and the values are read after the joins, so no lock is needed.
        int exits[2] = {-1, -1};
        std::vector<std::thread> runs;
        // The counter is captured by value: the loop changes it while the threads are already
        // running, and by reference both could end up using the same file names.
        for (int k = 0; k < 2; ++k)
            runs.emplace_back([&, k] {
                const std::string n = std::to_string(k);
                exits[k] = testsupport::RunProgram(args, out.File(n + ".csv"), out.File(n + ".txt"));
            });
        for (std::thread& t : runs) t.join();
        for (int k = 0; k < 2; ++k) {
            const std::string n = std::to_string(k);
            EXPECT_EQ(exits[k], 0) << testsupport::ReadWhole(out.File(n + ".txt"));
            // Compared byte for byte, so a single row mixed in from the other run, or one lost to
            // it, is found.
            EXPECT_EQ(testsupport::ReadWhole(out.File(n + ".csv")), testsupport::ReadWhole(out.File("alone.csv")));
        }
        EXPECT_EQ(testsupport::ReadWhole(work.File("compare.bin")), "a file of the user's");
        EXPECT_EQ(testsupport::ReadWhole(work.File("pFILEFw.sol")), "a file of the user's");
        EXPECT_EQ(testsupport::ReadWhole(elsewhere.File("target")), "kept");
        for (const char* link : {"pFILEBw.sol", "pFILEstateBw.LOG"}) EXPECT_TRUE(fs::is_symlink(work.File(link)));
        // Each run's folder stays with the files whose names were taken.
        int kept = 0;
        for (const auto& entry : fs::directory_iterator(work.Path())) {
            // Other entries are the planted files and links. A run's folder is recognised by the
            // start of its name, since the rest differs from run to run.
            if (entry.path().filename().string().rfind(".nep-run-", 0) != 0) continue;
            ++kept;
            // Both names were taken in the work folder, one by a file and one by a link, so the
            // run's own version must be an ordinary file in its folder.
            for (const char* name : {"compare.bin", "pFILEBw.sol"})
                EXPECT_TRUE(fs::is_regular_file(entry.path() / name)) << entry.path() << " " << name;
        }
        // One folder for the lone run and one for each of the two together. Fewer would mean that
        // runs shared a folder or removed one that debug output keeps.
        EXPECT_EQ(kept, 3);
        for (const char* n : {"alone", "0", "1"})
            EXPECT_NE(testsupport::ReadWhole(out.File(std::string(n) + ".txt")).find("compare.bin"), std::string::npos)
                << n << ": the file kept in the run's folder is named";
    }
}

// nepconv on what destroys or misdates data: each case with its exit status,
// what it prints, and what is left on disk (the inputs as they were, no
// output reported as written that is not whole).
namespace conv {

// The simulated rover's observation file with its epochs in year `year`
// (first epoch and every epoch line), alone in a folder of its own.
std::string RoverInYear(const std::string& folder, const std::string& year)
{
    // Changes the year in the epoch lines and in the header's first-observation line but not in
    // the file name, so name and content disagree on purpose. No navigation file is put beside it.
    fs::create_directories(folder);
    std::string text = testsupport::ReadWhole(testsupport::DataFile("rtk_sim_rover_static_10h00.obs"));
    // The year must have four characters, to keep the columns in place, and must differ from 2023:
    // the search goes on from the place just changed and would otherwise find the same text again
    // without end.
    for (std::size_t at = 0; (at = text.find("2023 01 08", at)) != std::string::npos;) text.replace(at, 4, year);
    // The header writes the date with wide blanks, so the loop above does not match it. The year
    // begins two characters into the text found.
    const std::size_t first = text.find("  2023     1     8");
    if (first != std::string::npos) text.replace(first + 2, 4, year);
    const std::string path = folder + "/simr0080.23o";
    WriteText(path, text);
    return path;
}

// The rover's observation file (with its navigation file) whose 31st epoch
// has its first satellite's code and phase at 1e20 m and cycles.
std::string RoverWithAbsurdValues(const std::string& folder)
{
    // The values are changed in the text file, before any conversion, to see what nepconv does
    // with them; SpoilEpoch damages a file that is already converted.
    fs::create_directories(folder);
    std::string text = testsupport::ReadWhole(testsupport::DataFile("rtk_sim_rover_static_10h00.obs"));
    const std::size_t epoch = text.find("> 2023 01 08 10 00 30.0000000");
    // The epoch line starts with ">" and the satellites follow, so the character after its line
    // end begins the first satellite's line.
    const std::size_t line = text.find('\n', epoch) + 1;
    // C1C and L1C: the first two 16-character fields after the satellite.
    text.replace(line + 3, 14, "1.00000000e+20");
    // The phase field starts 16 characters after the code's. The text is exactly 14 characters
    // long, the width of the number without its two flag characters, so the columns behind it do
    // not move.
    text.replace(line + 3 + 16, 14, "1.00000000e+20");
    const std::string path = folder + "/simr0080.23o";
    WriteText(path, text);
    fs::copy_file(testsupport::DataFile("rtk_sim_nav.23n"), folder + "/simr0080.23n");
    return path;
}

// Maps each ordinary file's name to its bytes. Comparing two such maps shows in one step whether a
// file was added, removed or changed.
std::map<std::string, std::string> FilesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = testsupport::ReadWhole(entry.path());
    return files;
}

} // namespace conv

// Each case checks the converter's exit status, its printed lines and, where given, the names left
// in the output folder. The checks after the loop look at the inputs and the earlier piece once
// more, so a case that harms another's files is found even if its own output looked right.
TEST(EngineHostsBadInput, Nepconv)
{
    const DamagedRovers& r = Rovers();
    ScratchDir dir;
    // The base and rover as Kelo files of one folder: two receivers of one day.
    const std::string kelo = dir.File("kelo");
    fs::create_directories(kelo);
    for (const std::string& b : {Sets().base, Sets().rover})
        ASSERT_EQ(testsupport::RunProgram({NEP_NEPCONV_PATH, "--from", "tavrune", "--to", "kelo", "--out-dir", kelo, b},
                                          dir.File("made.txt")),
                  0)
            << testsupport::ReadWhole(dir.File("made.txt"));
    const std::map<std::string, std::string> receivers = conv::FilesIn(kelo);
    // Two entries prove that the receivers got different names; with the same name the second
    // conversion would have met the first one's file.
    ASSERT_EQ(receivers.size(), 2u);
    std::vector<std::string> keloFiles;
    for (const auto& [name, bytes] : receivers) keloFiles.push_back(kelo + "/" + name);
    const std::string stuck = dir.File("stuck");
    fs::create_directories(stuck);
    // Builds the name of the second piece by putting "_0001" between stem and extension. Planted
    // there, it stands in the way after the first piece, so the run meets the obstacle midway.
    const std::string firstPiece = stuck + "/" + receivers.begin()->first.substr(0, receivers.begin()->first.find('.')) +
                                   "_0001" + receivers.begin()->first.substr(receivers.begin()->first.find('.'));
    WriteText(firstPiece, "an earlier piece");
    // GPS weeks count from January 1980, so a date in 1979 lies before the first week.
    const std::string y1979 = conv::RoverInYear(dir.File("y1979"), "1979");
    const std::string y2200 = conv::RoverInYear(dir.File("y2200"), "2200");
    const std::string absurd = conv::RoverWithAbsurdValues(dir.File("absurd"));

    // Hides the outer Case inside this test. Here the phrases are looked for on standard output,
    // where nepconv reports on each file.
    struct Case {
        std::string name;
        std::vector<std::string> args;  // after the program
        int exit;
        std::vector<std::string> phrases;  // on stdout
        std::string outDir;                // its files after the run, when given
        // An empty set skips the comparison, so a case that names a folder but no outputs is not
        // checked here.
        std::set<std::string> outputs;     // exactly these names there
    };
    const std::string split = dir.File("split");
    // At 1 s the 121 epochs fill more than three pieces of 40 s. In the second case --overwrite is
    // absent, so the planted piece must stop the run and even the piece before it must not remain.
    // In the third no output folder is given, so the first piece would bear the input's own name,
    // which --overwrite must not allow.
    std::vector<Case> cases = {
        {"two receivers split into one folder", {"--from", "kelo", "--to", "kelo", "--overwrite", "--split", "40",
                                                 "--out-dir", split, keloFiles[0], keloFiles[1]},
         0, {keloFiles[0] + ": status 0: converted", keloFiles[1] + ": status 0: converted"}, split, {}},
        {"a piece that exists", {"--from", "kelo", "--to", "kelo", "--split", "40", "--out-dir", stuck, keloFiles[0]}, 1,
         {keloFiles[0] + ": status 31: output file exists: " + firstPiece}, stuck, {fs::path(firstPiece).filename().string()}},
        {"a piece over the input itself", {"--from", "kelo", "--to", "kelo", "--overwrite", "--split", "40", keloFiles[0]},
         1, {keloFiles[0] + ": not converted: its output " + keloFiles[0] + " is the input itself"}, kelo, {}},
        {"a B-file epoch half a week ahead", {"--from", "tavrune", "--to", "rinex", "--out-dir", dir.File("half"),
                                              r.halfWeekAhead},
         1, {r.halfWeekAhead + ": status 44: "}, "", {}},
        {"a B-file epoch at the week's end", {"--from", "tavrune", "--to", "rinex", "--out-dir", dir.File("end"),
                                              r.weekEnd},
         1, {r.weekEnd + ": status 44: "}, "", {}},
        {"epochs of 1979", {"--from", "rinex", "--to", "tavrune", y1979}, 1, {y1979 + ": status 44: "},
         dir.File("y1979"), {"simr0080.23o"}},
        {"epochs of 2200 without navigation", {"--from", "rinex", "--to", "tavrune", y2200}, 1,
         {y2200 + ": status 44: "}, dir.File("y2200"), {"simr0080.23o"}},
        {"a code and a phase of 1e20", {"--from", "rinex", "--to", "tavrune", "--out-dir", dir.File("absurdout"), absurd},
         0, {absurd + ": status 0: converted", absurd + ": 2 codes or phases that no receiver measures written as missing"},
         "", {}},
    };
    fs::create_directories(dir.File("half"));
    fs::create_directories(dir.File("end"));
    fs::create_directories(dir.File("absurdout"));
    // Taken after the set-up and before the first run, as one of the cases works inside this very
    // folder.
    const auto inputsBefore = conv::FilesIn(kelo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {NEP_NEPCONV_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(testsupport::RunProgram(args, dir.File("out.txt"), dir.File("err.txt")), c.exit);
        const std::string said = testsupport::ReadWhole(dir.File("out.txt"));
        for (const std::string& phrase : c.phrases) EXPECT_NE(said.find(phrase), std::string::npos) << phrase << "\n" << said;
        // A failing run must not claim success for a file, even if some of its output was written.
        if (c.exit != 0) {
            EXPECT_EQ(said.find("status 0: converted"), std::string::npos) << said;
        }
        // Compares for equality, so a left-over partial file fails the case just as a lost input
        // would.
        if (!c.outputs.empty()) {
            std::set<std::string> names;
            for (const auto& [name, bytes] : conv::FilesIn(c.outDir)) names.insert(name);
            EXPECT_EQ(names, c.outputs);
        }
    }
    // The inputs are as they were, the earlier piece too.
    EXPECT_EQ(conv::FilesIn(kelo), inputsBefore);
    EXPECT_EQ(testsupport::ReadWhole(firstPiece), "an earlier piece");
    // Each receiver's pieces carry its own name: the three minutes of each
    // (121 epochs at 1 s) make pieces that the other's never replace.
    const std::map<std::string, std::string> pieces = conv::FilesIn(split);
    // Both receivers were split into one folder in one run. Under a shared piece name one of them
    // would have replaced the other's, and at least one of these lookups would fail.
    for (const auto& [name, bytes] : receivers) {
        const std::string stem = name.substr(0, name.find('.')), ext = name.substr(name.find('.'));
        EXPECT_EQ(pieces.count(name), 1u) << name;
        EXPECT_EQ(pieces.count(stem + "_0001" + ext), 1u) << name;
        EXPECT_EQ(pieces.count(stem + "_0002" + ext), 1u) << name;
    }
}

// Sets (or adds) the setting `key` of vrs.ini or flt.ini.
void SetVrsKey(const std::string& path, const std::string& key, const std::string& value)
{
    // Works like SetOption for a different line form: no blanks inside the brackets and no colon.
    // The closing bracket is part of the match, so a key that merely begins the same is left
    // alone, and a key not found is appended in the same form.
    std::string text;
    bool found = false;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const bool match = line.rfind("<" + key + ">", 0) == 0;
        text += (match ? "<" + key + "> " + value : line) + "\n";
        found = found || match;
    }
    if (!found) text += "<" + key + "> " + value + "\n";
    WriteText(path, text);
}

// Most cases use one valid network and change a single thing: an option, an option file or one of
// the bases. The network itself runs first with exit 0, which shows that the refusals come from
// the change.
TEST(EngineHostsBadInput, Nepvrs)
{
    const SimSets& s = Sets();
    static ScratchDir outputs;
    static int made = 0;
    // The simulated base and rover as the two bases, the virtual station between them.
    auto network = [&]() {
        // The virtual station is the midpoint of the two bases rounded to the millimetre: in X,
        // (4157177.066 + 4156857.120) / 2 = 4157017.093. Every call names a new output file, so no
        // case meets one that an earlier case wrote.
        return std::vector<std::string>{"--vrs", "4157017.093", "672219.753", "4774767.031",
                                        outputs.File("Bvirt" + std::to_string(++made) + ".008"),
                                        "--base", s.base, "4157177.06580187", "671230.476590636", "4774767.03105544",
                                        "--base", s.rover, "4156857.1195929", "673209.028774142", "4774767.03105544"};
    };
    // The part of the message that the option faults share, up to the opening quote of the path;
    // the scratch path follows and is not compared.
    const std::string failed = "the VRS run failed with code 11 (an option file cannot be used): the option file '";
    std::vector<Case> cases = {{"reference option files", network(), 0, {}}};
    const struct {
        const char* file;
        const char* key;
        const char* value;
        std::string why;
    } faults[] = {
        {"vrs.ini", "elevationCutOffAngle", "95", "option '<elevationCutOffAngle>' has the value '95', outside its range from 0 to 90"},
        {"vrs.ini", "elevationCutOffAngle", "45.5", "option '<elevationCutOffAngle>' has the value '45.5', which is not a whole number from 0 to 90"},
        {"vrs.ini", "snr0", "-1", "option '<snr0>' has the value '-1', outside its range from 1 to 90"},
        {"vrs.ini", "useGlonass", "X", "option '<useGlonass>' has the value 'X', which is not Y or N"},
        {"vrs.ini", "rejectSat", "70", "option '<rejectSat>' has the value '70', outside its range from 0 to 55"},
        {"flt.ini", "sigmaIono", "nan", "option '<sigmaIono>' has the value 'nan', which is not a number from 0.0001 to 1e+100"},
        {"flt.ini", "maxCycleSlipsIsolate", "-5", "option '<maxCycleSlipsIsolate>' has the value '-5', outside its range from -1 to 30"},
    };
    for (const auto& f : faults) {
        cases.push_back({std::string(f.file) + " " + f.key + " " + f.value, network(), 1,
                         {failed, std::string(f.file) + "': " + f.why},
                         EditedIni("vrs", [&f](const std::string& d) { SetVrsKey(d + "/" + f.file, f.key, f.value); })});
    }
    // A key that is commented out, or written without its brackets, does not count as a key. The
    // last text has both and must be treated like a file without any.
    for (const auto& [file, text] : {std::pair{"vrs.ini", ""}, std::pair{"vrs.ini", "hello world\n"},
                                     std::pair{"flt.ini", "# <sigmaIono> 3\nsigmaIono 3\n"}}) {
        cases.push_back({std::string(file) + " of no key: '" + text + "'", network(), 1,
                         {failed, std::string(file) + "': not a " + file + " file: it holds none of its options"},
                         EditedIni("vrsforeign", [file, text](const std::string& d) { WriteText(d + "/" + file, text); })});
    }
    {
        std::vector<std::string> args = network();
        // A base is given as its file followed by X, Y and Z, so the place after the file holds X.
        // The index is used before --force is put in front, since that shifts every argument by
        // one.
        const auto at = std::find(args.begin(), args.end(), s.rover) - args.begin();
        args[static_cast<std::size_t>(at + 1)] = "1e308";
        args.insert(args.begin(), "--force");
        cases.push_back({"a base at 1e308 m with --force", args, 1,
                         {"the position of base '" + s.rover + "' is not on the earth's surface: a base lies within 6400 km"},
                         "", true});
    }
    for (Case c : NonRegularInputs("base")) {
        std::vector<std::string> args = network();
        args[std::find(args.begin(), args.end(), s.base) - args.begin()] = c.args[0];
        const std::string path = c.args[0];
        c.args = args;
        c.exit = 2;
        // The shared phrase ends in "' (reason)". The search skips to the reason, and dropping the
        // last character below removes the closing bracket. The reason for the large file has
        // brackets of its own; these survive because the search takes the first match and just one
        // character is cut.
        const std::string why = c.phrases[0].substr(c.phrases[0].find("' (") + 3);
        c.phrases = {"nepvrs: the base file '" + path + "' cannot be read: " + why.substr(0, why.size() - 1)};
        // These cases expect exit 2 where the other engines give 1, and nepvrs names the file in
        // its own words, which is why status and phrase were replaced above.
        cases.push_back(c);
    }
    cases.push_back({"flt.ini a folder", network(), 1, {"flt.ini' is a folder"}, EditedIni("folderflt", [](const std::string& d) {
                         fs::remove(d + "/flt.ini");
                         fs::create_directory(d + "/flt.ini");
                     })});
    RunCases(NEP_NEPVRS_PATH, cases, false);
}

// The programs without an engine run: a report that cannot be written is
// exit 1, a --split that is no whole number of seconds is refused, and an
// input that is no regular file is named before anything reads it.
TEST(EngineHostsBadInput, NepconvAndNepinfo)
{
    // Covers what happens when the report itself cannot be delivered, and arguments that must be
    // refused before any conversion starts.
    const SimSets& s = Sets();
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // A set of its own with just the two RINEX files, so a B-file found here later can only come
    // from a case of this test.
    fs::create_directories(dir.File("set"));
    for (const char* name : {"simr0080.23o", "simr0080.23n"})
        fs::copy_file(fs::path(s.rover).parent_path() / name, dir.File("set/") + name);
    const std::string obs = dir.File("set/simr0080.23o");
    const std::vector<std::string> conv = {NEP_NEPCONV_PATH, "--from", "rinex", "--to", "tavrune"};
    // The list is taken by value, so the common arguments stay unchanged for the next case.
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    const struct {
        const char* what;
        std::vector<std::string> args;
        // An empty text stands for a scratch file that can be read back. /dev/full accepts the
        // open but fails each write as a full disk would.
        const char* out;  // standard output
        int exit;
        std::string phrase;  // on stderr, or on stdout for nepconv's set lines
        // The cases share one set and run in order, so the one that converts must stay last: after
        // it the B-file exists and a false here would no longer hold.
        bool converted;      // the set's B-file is there afterwards
    } cases[] = {
        {"nepinfo, stdout full", {NEP_NEPINFO_PATH}, "/dev/full", 1, "nepinfo: standard output could not be written", false},
        {"nepinfo --help, stdout full", {NEP_NEPINFO_PATH, "--help"}, "/dev/full", 1,
         "nepinfo: standard output could not be written", false},
        {"neprtk --help, stdout full", {NEP_NEPRTK_PATH, "--help"}, "/dev/full", 1,
         "neprtk: standard output could not be written", false},
        {"nepconv --split 1e308", with(conv, {"--split", "1e308", obs}), "", 2, "--split needs SECONDS[,MAX]: whole SECONDS",
         false},
        {"nepconv --split 10.5", with(conv, {"--split", "10.5", obs}), "", 2, "--split needs SECONDS[,MAX]", false},
        {"nepconv --split 10,1e9", with(conv, {"--split", "10,1e9", obs}), "", 2, "--split needs SECONDS[,MAX]", false},
        {"nepconv a FIFO", with(conv, {dir.File("fifo")}), "", 1,
         dir.File("fifo") + ": not converted: it is a FIFO, not a regular file", false},
        {"nepconv /dev/zero", with(conv, {"/dev/zero"}), "", 1, "/dev/zero: not converted: it is a device, not a regular file",
         false},
        // Converted, but the report of it reached no one.
        {"nepconv, stdout full", with(conv, {obs}), "/dev/full", 1, "nepconv: standard output could not be written", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = std::string(c.out).empty() ? dir.File("out.txt") : c.out;
        EXPECT_EQ(testsupport::RunProgram(c.args, out, dir.File("err.txt")), c.exit);
        // Joins both streams, as nepconv reports on its files on standard output and other
        // messages go to the error stream. The device is left out because reading it yields zero
        // bytes without end.
        const std::string said =
            testsupport::ReadWhole(dir.File("err.txt")) + (out == c.out ? "" : testsupport::ReadWhole(out));
        EXPECT_NE(said.find(c.phrase), std::string::npos) << said;
        EXPECT_EQ(fs::exists(dir.File("set/Bsimr023.008")), c.converted);
        // Checked after every case: the FIFO must not have been replaced by an ordinary file.
        EXPECT_TRUE(fs::is_fifo(dir.File("fifo")));
    }
}

// Every pass of a direction appends its rows to the direction's file; each
// row carries the pass that wrote it, not the direction's last pass.
TEST(EngineHostsBadInput, NeppppRowsCarryTheirPass)
{
    // With three passes, two of them share the backward direction and so one file. If rows took
    // the number of the last pass, pass 2 would show 242 rows and pass 0 none.
    const SimSets& s = Sets();
    const std::string ini =
        EditedIni("threeruns", [](const std::string& d) { SetOption(d + "/nep.ini", "Whole Number of Runs", "3"); });
    ScratchDir work;
    ASSERT_EQ(testsupport::RunProgram({NEP_NEPPPP_PATH, "--ini", ini, "--work-dir", work.Path(), "--format", "csv",
                                       s.rover},
                                      work.File("out.csv"), work.File("err.txt")),
              0)
        << testsupport::ReadWhole(work.File("err.txt"));
    std::map<int, int> rowsOfPass;
    std::map<int, std::vector<double>> towsOfPass;
    for (const std::string& line : testsupport::ReadLines(work.File("out.csv"))) {
        const std::vector<std::string> f = Split(line);
        // Rows with data begin with the word "epoch", which leaves out the header. Column 1 is the
        // pass and column 3 the second of the week.
        if (f.size() < 4 || f[0] != "epoch") continue;
        ++rowsOfPass[std::stoi(f[1])];
        towsOfPass[std::stoi(f[1])].push_back(std::stod(f[3]));
    }
    // Passes 0 and 2 run backward over the 121 epochs; with the reference
    // set the forward pass 1 writes no rows.
    EXPECT_EQ(rowsOfPass[0], static_cast<int>(kSimEpochs));
    EXPECT_EQ(rowsOfPass[2], static_cast<int>(kSimEpochs));
    // Asks with count because the index operator would insert an entry for pass 1 and so create
    // what is being denied.
    EXPECT_EQ(rowsOfPass.count(1), 0u);
    for (const auto& [pass, tows] : towsOfPass) {
        SCOPED_TRACE(pass);
        EXPECT_GE(pass, 0);
        EXPECT_LE(pass, 2);
        for (std::size_t i = 1; i < tows.size(); ++i) {
            // Even passes run backward, so their times must fall from row to row, and odd ones
            // must rise. Both comparisons are strict, so an epoch written twice in a pass fails as
            // well.
            if (pass % 2 == 0) {
                EXPECT_LT(tows[i], tows[i - 1]);
            } else {
                EXPECT_GT(tows[i], tows[i - 1]);
            }
        }
    }
}

} // namespace

}  // namespace tools_engine_hosts_bad_input_tests
