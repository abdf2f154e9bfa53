// Kelo files through the job: RINEX and raw sets to Kelo and back, and the
// Kelo to Kelo split by time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "convert/format_converter_job.h"
#include "formats/kelo_file.h"
#include "formats/kelo_test_util.h"
#include "formats/tav_file_set.h"
#include "foundation/text.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "services/aux_data_server.h"
#include "support/test_support.h"

namespace convert_kelo_round_trip_tests {

using namespace kelotest;
using testsupport::ScratchDir;

namespace {

// Code is held as travel time in seconds; multiplying by this speed of light in m/s turns it into
// metres, so the code tolerances in these tests are metres.
constexpr double kC = 299792458.0;

// Runs one job over a single file set and returns its status, 0 where the conversion went well. An
// empty outNav also switches the navigation output off, so the output flags and the name slots
// agree.
int Convert(int from, int to, const std::string& in, const std::string& inNav, const std::string& out,
            const std::string& outNav = "", unsigned split = 0, int maxSegments = 0, bool rinex3 = false)
{
    FormatConverterJob job;
    job.SetAltMode(rinex3);
    job.SetInputFormat(from);
    job.SetOutputFormat(to);
    if (to == kFormatRinex) job.SetRinexOutputs(true, !outNav.empty(), false, false, false, false);
    if (to == kFormatRawSet) job.SetRawOutputs(true, !outNav.empty(), false, false, false, true);
    job.SetSplitting(split, maxSegments);
    // Slot 0 is the main file and slot 1 the navigation file, in both arrays. The pointers borrow
    // from the string parameters, which live until this function returns and so outlast Run.
    const char* ins[6] = {in.c_str(), inNav.c_str(), "", "", "", ""};
    const char* outs[6] = {out.c_str(), outNav.c_str(), "", "", "", ""};
    job.AddFileSet6(ins, outs);
    job.Run();
    return job.GetStatus();
}

struct Header {
    std::string marker, antenna, receiver;
};

// Every epoch of a reader, by time, with its header's identity.
struct Epochs {
    std::vector<std::unique_ptr<ObsEpoch>> epochs;
    Header header;
};

// Takes a reader that already has its file name and drains it into memory, so two files can be
// compared after both are closed.
Epochs ReadAll(FormatFile& f)
{
    Epochs out;
    EXPECT_TRUE(f.Open()) << f.GetLastError();
    f.ScanFile(true);
    f.Rewind(false);
    const ObsHeader* h = f.GetHeader();
    // The texts are copied into strings here, before Close, so the identity does not depend on the
    // reader's own header.
    out.header = {h->markerName, h->antennaType, h->receiverType};
    auto changes = std::make_unique<ObsHeader>();
    for (; f.HasEpoch(); f.NextEpoch(false)) {
        auto e = std::make_unique<ObsEpoch>();
        f.ReadEpoch(e.get(), changes.get());
        // An epoch without satellites is left out. Both sides of a comparison pass through here,
        // so their epoch indices line up even where one file carries such entries and the other
        // does not.
        if (e->satCount > 0) out.epochs.push_back(std::move(e));
    }
    f.Close();
    return out;
}

// Code and Doppler as printed; phase less a whole number of cycles that
// stays the same within each lock arc (an arc's first epoch may read 0).
void CompareValues(const Epochs& a, const Epochs& b, double codeTolerance, double rateTolerance, int* compared)
{
    // An ASSERT in this helper ends the helper, not the calling test. The counter then stays where
    // it was, and the caller still goes on to its own check of it.
    ASSERT_EQ(a.epochs.size(), b.epochs.size());
    // Whole-cycle difference of the current lock arc, keyed by satellite and signal group. No
    // entry means that the next usable phase pair sets it.
    std::map<std::pair<int, int>, double> offset;
    for (std::size_t k = 0; k < a.epochs.size(); ++k) {
        const ObsEpoch& x = *a.epochs[k];
        const ObsEpoch& y = *b.epochs[k];
        ASSERT_EQ(x.time, y.time) << k;
        for (int i = 0; i < x.UsedSatellites(); ++i) {
            const SatObs& s = x.sats[i];
            // A satellite takes part only if the first file has an L1 code for it, under "1C" or
            // else under "1 "; a code time of zero counts as no measurement.
            const ObsValue* l1 = s.FindObs("1C");
            if (l1 == nullptr) l1 = s.FindObs("1 ");
            if (l1 == nullptr || l1->codeTime == 0.0) continue;
            // Satellites are matched by number, not by position, so the two files may list them in
            // different orders.
            const SatObs* t = nullptr;
            for (int j = 0; j < y.UsedSatellites(); ++j)
                if (y.sats[j].satellite == s.satellite) t = &y.sats[j];
            ASSERT_NE(t, nullptr) << "sat " << s.satellite << " epoch " << k;
            // The check runs one way: what the first file holds must be in the second, while extra
            // groups in the second go unnoticed.
            for (int g = 0; g < kSignalGroupCount; ++g) {
                const ObsValue* v = s.FindGroupObs(g);
                const ObsValue* w = t->FindGroupObs(g);
                if (v == nullptr || v->codeTime == 0.0) continue;
                ASSERT_NE(w, nullptr) << s.satellite << " group " << g;
                EXPECT_NEAR(w->codeTime * kC, v->codeTime * kC, codeTolerance) << s.satellite << " g" << g << " " << k;
                // RINEX 2 has Doppler columns of L1 C/A and L2 P only.
                if (v->rangeRate != 0.0 && (g == kGroupL1CA || g == kGroupL2P || w->rangeRate != 0.0)) {
                    EXPECT_NEAR(w->rangeRate, v->rangeRate, rateTolerance) << s.satellite << " g" << g;
                }
                const auto key = std::make_pair(s.satellite, g);
                // This has to come before the zero-phase skip below. An arc's first epoch may
                // carry the flag with a phase of 0; were it skipped first, the old offset would
                // survive and the new arc would be compared against it.
                if (w->flags & ObsValue::kLossOfLock) offset.erase(key);
                if (v->phase == 0.0 || w->phase == 0.0) continue;
                // For example, a difference of 1234.0004 cycles lies 0.0004 from a whole number
                // and passes, and 1234 becomes the arc's offset. A later 1235.0003 is just as near
                // a whole number but fails the equality below, since a cycle went astray without a
                // loss-of-lock flag.
                const double d = v->phase - w->phase;
                EXPECT_NEAR(d, std::round(d), 2e-3) << s.satellite << " g" << g << " " << k;
                const auto it = offset.find(key);
                if (it == offset.end())
                    offset[key] = std::round(d);
                else
                    EXPECT_EQ(it->second, std::round(d)) << s.satellite << " g" << g << " epoch " << k;
                // Counts only pairs with phase on both sides. Callers demand a minimum, so a run
                // in which nearly everything was skipped cannot pass.
                ++*compared;
            }
        }
    }
}

} // namespace

TEST(KeloRoundTrip, RinexSampleThroughKeloAndBack)
{
    ScratchDir dir;
    const std::string obs = std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20o";
    const std::string nav = std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20n";
    const std::string kelo = dir.File("KESB1770.20K");
    ASSERT_EQ(Convert(kFormatRinex, kFormatKelo, obs, nav, kelo), 0);
    const std::string back = dir.File("esbc1770.20o");
    ASSERT_EQ(Convert(kFormatKelo, kFormatRinex, kelo, "", back, dir.File("esbc1770.20n")), 0);

    RinexFile original, copy;
    original.SetFileName(NEP_FILE_RINEX_OBS, obs.c_str());
    copy.SetFileName(NEP_FILE_RINEX_OBS, back.c_str());
    const Epochs a = ReadAll(original);
    const Epochs b = ReadAll(copy);
    EXPECT_EQ(b.header.marker, a.header.marker);
    EXPECT_EQ(b.header.antenna, a.header.antenna);
    EXPECT_EQ(b.header.receiver, a.header.receiver);
    int compared = 0;
    // Printed to 0.001 m and 0.001 Hz.
    CompareValues(a, b, 1.5e-3, 20.0, &compared);
    EXPECT_GT(compared, 3000);
}

TEST(KeloRoundTrip, RawSetThroughKeloAndBack)
{
    ScratchDir dir;
    const std::string b = std::string(NEP_SAMPLES_DIR) + "/rawset/BSITEA10.182";
    const std::string e = std::string(NEP_SAMPLES_DIR) + "/rawset/ESITEA10.182";
    const std::string kelo = dir.File("KSITEA10.182");
    ASSERT_EQ(Convert(kFormatRawSet, kFormatKelo, b, e, kelo), 0);
    const std::string back = dir.File("BSITEA10.182");
    ASSERT_EQ(Convert(kFormatKelo, kFormatRawSet, kelo, "", back), 0);

    TavFileSet original, copy;
    original.SetFileName(NEP_FILE_B, b.c_str());
    copy.SetFileName(NEP_FILE_B, back.c_str());
    const Epochs x = ReadAll(original);
    const Epochs y = ReadAll(copy);
    int compared = 0;
    // A tenth of a millimetre on code, fifteen times tighter than the RINEX trip, where values are
    // rounded to printed decimals.
    CompareValues(x, y, 1e-4, 1.0, &compared);
    EXPECT_GT(compared, 1000);
}

namespace {

// A Kelo file of one GPS satellite, an epoch every step seconds at each of
// the given times.
void WriteKelo(const std::string& path, const std::vector<double>& times)
{
    auto h = std::make_unique<ObsHeader>();
    h->Clear();
    h->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker;
    h->firstEpochWeek = 2100;
    // The list must not be empty, and its first time becomes the start time in the header.
    h->firstEpochSeconds = times.front();
    StrCopyN(h->markerName, "SITE", ObsHeader::kTextSize);
    KeloFile f;
    f.SetFileName(NEP_FILE_KELO, path.c_str());
    ASSERT_TRUE(f.Create(h.get()));
    for (double t : times) {
        ObsEpoch e;
        e.time = GpsTime(2100, t);
        ObsValue* v = e.AddSat(5)->AddObs("1C");
        // The range grows by one metre per second of the week, so each epoch has a value of its
        // own: at 3590.5 s it is 21003590.5 m. The half-second test recomputes this formula, so
        // change both together.
        v->codeTime = (21000000.0 + t) / kC;
        v->phase = (21000000.0 + t) / 0.19;
        ASSERT_TRUE(f.WriteEpoch(&e, nullptr));
    }
    f.Close();
    // Asked after Close, so that an error raised while finishing the file counts too.
    ASSERT_EQ(f.GetLastError(), 0);
}

// Both ends are included: 3590.5 to 3610.5 by 1 gives 21 times. The sum is accumulated, which is
// exact for the whole-second steps used here; a step such as 0.1 would gather rounding and could
// miss the end.
std::vector<double> Every(double from, double to, double step)
{
    std::vector<double> t;
    for (double s = from; s <= to; s += step) t.push_back(s);
    return t;
}

// Counts observation records in the decoded file; records of other kinds add 0.
int EpochsIn(const std::string& path)
{
    int n = 0;
    for (const Decoded& d : DecodeFile(path)) n += d.kind == kKeloObservation;
    return n;
}

} // namespace

TEST(KeloSplit, PieceNames)
{
    // The set's own name with the piece number before its extension, however
    // long or short the name: the pieces of two sites never share a name.
    const struct {
        const char* name;
        int n;
        const char* piece;
    } cases[] = {
        {"/d/KSITEA10.182", 1, "/d/KSITEA10_0001.182"},
        {"KSITEA10.182", 9998, "KSITEA10_9998.182"},
        {"/data/long/K.kel", 2, "/data/long/K_0002.kel"},
        {"/data/K", 3, "/data/K_0003"},
        {"/da.ta/K", 4, "/da.ta/K_0004"},
        {"/d/Klongsitename021.20k", 5, "/d/Klongsitename021_0005.20k"},
    };
    // The number is padded to four digits. Only a dot in the last path component starts an
    // extension: "/da.ta/K" gets its number at the very end, not inside the folder name.
    for (const auto& c : cases) EXPECT_EQ(SplitPieceName(c.name, c.n), c.piece) << c.name;
    EXPECT_NE(SplitPieceName("/d/KSITEA10.182", 1), SplitPieceName("/d/KSITBA10.182", 1));
}

TEST(KeloSplit, ThreeHoursIntoHourlyFiles)
{
    ScratchDir dir;
    const std::string in = dir.File("in/KSITEA10.182");
    // Input and output share a file name, so the input needs a folder of its own, made before
    // anything is written into it.
    std::filesystem::create_directory(dir.File("in"));
    const double t0 = 3 * 86400.0;
    // Minutes 0 to 179, which is 180 epochs; ending at the full three hours would add one more.
    WriteKelo(in, Every(t0, t0 + 3 * 3600.0 - 60.0, 60.0));
    ASSERT_EQ(EpochsIn(in), 180);

    const std::string out = dir.File("KSITEA10.182");
    ASSERT_EQ(Convert(kFormatKelo, kFormatKelo, in, "", out, "", 3600, 0), 0);
    // The first hour keeps the name (its last epoch is on the boundary).
    EXPECT_EQ(EpochsIn(out), 61);
    // An epoch on the hour closes its piece instead of opening the next. The pieces hold minutes
    // 0-60, 61-120 and 121-179, hence 61 + 60 + 59 = 180, and the last one starts at 121 * 60 =
    // 7260 s.
    EXPECT_EQ(EpochsIn(dir.File("KSITEA10_0001.182")), 60);
    EXPECT_EQ(EpochsIn(dir.File("KSITEA10_0002.182")), 59);
    // Every segment reads back on its own.
    KeloFile seg;
    seg.SetFileName(NEP_FILE_KELO, dir.File("KSITEA10_0002.182").c_str());
    ASSERT_TRUE(seg.Open()) << seg.GetLastError();
    EXPECT_EQ(seg.GetStartTime(), GpsTime(2100, t0 + 7260.0));
    seg.Close();

    ScratchDir two;
    const std::string out2 = two.File("KSITEA10.182");
    // With a maximum of two segments, the first two pieces come out as before and the 59 epochs
    // after them are not written to a third.
    ASSERT_EQ(Convert(kFormatKelo, kFormatKelo, in, "", out2, "", 3600, 2), 0);
    EXPECT_EQ(EpochsIn(out2), 61);
    EXPECT_EQ(EpochsIn(two.File("KSITEA10_0001.182")), 60);
    EXPECT_FALSE(testsupport::Exists(two.File("KSITEA10_0002.182")));
}

TEST(KeloSplit, AGapStartsOneSegment)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("in"));
    const std::string in = dir.File("in/K.kel");
    const double t0 = 86400.0;
    std::vector<double> times = Every(t0, t0 + 1200.0, 60.0);
    // Eleven more epochs after a gap of several hours, appended in ascending time order.
    for (double t : Every(t0 + 5 * 3600.0, t0 + 5 * 3600.0 + 600.0, 60.0)) times.push_back(t);
    WriteKelo(in, times);
    const std::string out = dir.File("K.kel");
    ASSERT_EQ(Convert(kFormatKelo, kFormatKelo, in, "", out, "", 3600, 0), 0);
    EXPECT_EQ(EpochsIn(out), 21);
    // Pieces are numbered by files made, not by hours passed: the data after the gap go to 0001,
    // and the empty hours in between make no files.
    EXPECT_EQ(EpochsIn(dir.File("K_0001.kel")), 11);
    EXPECT_FALSE(testsupport::Exists(dir.File("K_0002.kel")));
}

TEST(KeloRoundTrip, EpochsOffTheWholeSecondReadBack)
{
    ScratchDir dir;
    const std::string path = dir.File("KHALF.kel");
    // Half seconds across an hour boundary.
    WriteKelo(path, Every(3590.5, 3610.5, 1.0));
    KeloFile f;
    f.SetFileName(NEP_FILE_KELO, path.c_str());
    const Epochs e = ReadAll(f);
    ASSERT_EQ(e.epochs.size(), 21u);
    for (std::size_t k = 0; k < e.epochs.size(); ++k) {
        // Half seconds are exact in binary, so the times can be compared for equality. The hour is
        // crossed between k = 9 (3599.5) and k = 10 (3600.5).
        EXPECT_EQ(e.epochs[k]->time, GpsTime(2100, 3590.5 + static_cast<double>(k))) << k;
        EXPECT_NEAR(e.epochs[k]->sats[0].obs[0].codeTime * kC, 21000000.0 + 3590.5 + static_cast<double>(k), 1e-6);
    }
}

TEST(KeloInput, EventFileLines)
{
    auto h = std::make_unique<ObsHeader>();
    const struct {
        const char* name;
        const char* number;
        double seconds;
        const char* line;
    } rows[] = {
        {"EV01xyz", "N7", 2 * 86400.0 + 3 * 3600.0 + 5 * 60.0, "EV01 2  3: 5: 0.0000000 xyz|N7\r\n"},
        {"EV01xyz", "", 59.25, "EV01 0  0: 0:59.2500000 xyz\r\n"},
        {"AB", "N7", 6 * 86400.0 + 23 * 3600.0 + 59 * 60.0 + 1.5, "AB   6 23:59: 1.5000000 N7\r\n"},
        {"SITE", "", 0.0, "SITE 0  0: 0: 0.0000000\r\n"},
    };
    for (const auto& r : rows) {
        h->Clear();
        StrCopyN(h->markerName, r.name, ObsHeader::kTextSize);
        StrCopyN(h->markerNumber, r.number, ObsHeader::kTextSize);
        h->firstEpochSeconds = r.seconds;
        // The name's first four characters, padded with blanks, lead the line, then day of week
        // and time: 183900 s is day 2, 3:05. The rest of the name and the number follow, with a
        // bar only when both are present; with neither, the line ends after the seconds.
        EXPECT_EQ(EventFileLine(*h), r.line);
    }
}

TEST(KeloInput, EventsGoToTheEventFileOfTheRawSet)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("in"));
    const std::string in = dir.File("in/KSITEA10.182");
    const double t0 = 2 * 86400.0 + 3 * 3600.0 + 4 * 60.0;
    {
        auto h = std::make_unique<ObsHeader>();
        h->Clear();
        h->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker;
        h->firstEpochWeek = 2100;
        h->firstEpochSeconds = t0;
        StrCopyN(h->markerName, "BASE", ObsHeader::kTextSize);
        KeloFile f;
        f.SetFileName(NEP_FILE_KELO, in.c_str());
        ASSERT_TRUE(f.Create(h.get()));
        auto change = std::make_unique<ObsHeader>();
        for (int k = 0; k < 4; ++k) {
            ObsEpoch e;
            e.time = GpsTime(2100, t0 + 30.0 * k);
            e.AddSat(5)->AddObs("1C")->codeTime = 0.07;
            // One header object serves all four epochs. Without clearing it, the event set at k =
            // 2 would go out again with k = 3.
            change->Clear();
            if (k == 2) {
                change->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker;
                change->firstEpochWeek = 2100;
                change->firstEpochSeconds = t0 + 60.0;
                // This kind marks the entry as an event. The "BASE" marker in the file's own
                // header is not one, and the expected event file has no line for it.
                change->markerKind = ObsHeader::kMarkerEvent;
                StrCopyN(change->markerName, "EV01xyz", ObsHeader::kTextSize);
                StrCopyN(change->markerNumber, "N7", ObsHeader::kTextSize);
            }
            ASSERT_TRUE(f.WriteEpoch(&e, change.get()));
        }
        f.Close();
    }
    const std::string out = dir.File("BSITEA10.182");
    ASSERT_EQ(Convert(kFormatKelo, kFormatRawSet, in, "", out), 0);
    // No name was given for this file: it appears beside the B-file, under the same name with M as
    // first letter. The time is t0 plus 60 s, so 3:04 becomes 3:05.
    EXPECT_EQ(testsupport::ReadWhole(dir.File("MSITEA10.182")), "EV01 2  3: 5: 0.0000000 xyz|N7\r\n");
}

TEST(KeloInput, SbasMessagesOfTheFileGoToTheSbasOutputs)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("in"));
    const std::string in = dir.File("in/KSITEA10.182");
    const double t0 = 86400.0;
    {
        AuxDataServer aux;
        for (int k = 0; k < 5; ++k) {
            SbasRecord s{};
            // Satellite number 74 here comes out as PRN 129 in the text output, an offset of 55.
            s.geo = 65 + 9;   // PRN 129
            s.week = 2100;
            s.timeOfWeek = static_cast<int32_t>(t0 + k);
            s.message[0] = 0x53;
            s.message[1] = 0 << 2;
            aux.AddSbasMessage(s);
        }
        auto h = std::make_unique<ObsHeader>();
        h->Clear();
        h->flags = ObsHeader::kFirstEpoch;
        h->firstEpochWeek = 2100;
        h->firstEpochSeconds = t0;
        KeloFile f;
        f.SetFileName(NEP_FILE_KELO, in.c_str());
        // The messages reach the file through this server rather than through WriteEpoch. The
        // server is declared before the file, so it is destroyed after it.
        f.SetDataSinks(nullptr, &aux);
        ASSERT_TRUE(f.Create(h.get()));
        // Epochs at 0, 2 and 4 s span the five messages at 0 to 4 s.
        for (int k = 0; k < 3; ++k) {
            ObsEpoch e;
            e.time = GpsTime(2100, t0 + 2.0 * k);
            e.AddSat(5)->AddObs("1C")->codeTime = 0.07;
            ASSERT_TRUE(f.WriteEpoch(&e, nullptr));
        }
        f.Close();
    }
    FormatConverterJob job;
    job.SetInputFormat(kFormatKelo);
    job.SetOutputFormat(kFormatRinex);
    // The fifth flag asks for the SBAS output and matches the fifth name slot below; the two have
    // to be set together.
    job.SetRinexOutputs(true, false, false, false, true, false);
    const std::string obs = dir.File("site0010.21o"), sbas = dir.File("site0010.21b");
    const char* ins[6] = {in.c_str(), "", "", "", "", ""};
    const char* outs[6] = {obs.c_str(), "", "", "", sbas.c_str(), ""};
    job.AddFileSet6(ins, outs);
    // Run gives 1 here for a conversion that worked, whereas GetStatus gives 0 in that case, so
    // the two results must not be mixed up.
    ASSERT_EQ(job.Run(), 1) << job.GetStatus();
    bool sbasWritten = false;
    ASSERT_TRUE(job.GetRinexOutputsWritten(nullptr, nullptr, nullptr, nullptr, &sbasWritten, nullptr, 0));
    EXPECT_TRUE(sbasWritten);
    // Five messages of PRN 129, one a second from 2020-04-06 00:00:00.
    int lines = 0;
    for (const std::string& l : testsupport::ReadLines(sbas)) {
        if (l.rfind("129 20 04 06 00 00  ", 0) != 0) continue;
        // The prefix above is 20 characters long, so the seconds start at column 20. The running
        // count doubles as the expected second, "0.0" to "4.0", which checks order and gaps as
        // well as the number of messages.
        EXPECT_EQ(l.substr(20, 3), std::to_string(lines) + ".0") << l;
        ++lines;
    }
    EXPECT_EQ(lines, 5);

    // To a raw set the messages make its W-file.
    FormatConverterJob raw;
    raw.SetInputFormat(kFormatKelo);
    raw.SetOutputFormat(kFormatRawSet);
    // For a raw set it is the fourth flag and the fourth slot that belong to the W-file, not the
    // fifth as for RINEX.
    raw.SetRawOutputs(true, false, false, true, false, true);
    const std::string b = dir.File("BSITEA10.182"), w = dir.File("WSITEA10.182");
    const char* rawOuts[6] = {b.c_str(), "", "", w.c_str(), "", ""};
    raw.AddFileSet6(ins, rawOuts);
    ASSERT_EQ(raw.Run(), 1) << raw.GetStatus();
    bool wWritten = false;
    ASSERT_TRUE(raw.GetRawOutputsWritten(nullptr, nullptr, nullptr, &wWritten, nullptr, nullptr, 0));
    EXPECT_TRUE(wWritten);
    EXPECT_GT(testsupport::ReadWhole(w).size(), 100u);
}

}  // namespace convert_kelo_round_trip_tests
