// The RINEX SBAS broadcast writer: header and record lines compared whole
// with lines written from the B-file format description (record: PRN 1-3,
// year 4-6, month 7-9, day 10-12, hour 13-15, minute 16-18, second 19-23,
// band 26-27, length 31-33, channel 37-39, source 43-45; data lines: message
// type 2-4, bytes at 8-9, 11-12, ... 18 to a line), and the round trip
// W-file -> B-file -> W-file.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "services/aux_data_server.h"
#include "nep/obs_records.h"
#include "formats/sbas_test_util.h"
#include "nep/status.h"
#include "convert/wfile_writer.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "convert/rinex_sbas_writer.h"

namespace convert_rinex_sbas_writer_tests {

namespace {

using sbastest::Bytes;
using sbastest::MessageBuilder;
using sbastest::PrnMask;
using tavtest::ReadAll;
using tavtest::TempDir;
using tavtest::WHeader;

// An unopened file yields an empty vector, since getline fails at once. Statuses relies on this
// when it expects 0 lines for outputs that could not be made.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(f, line)) lines.push_back(line);
    return lines;
}

// W-file header with receiver texts.
Bytes WHeaderWith(int week, const char* type, const char* version)
{
    Bytes b;
    // The header is 100 bytes: 15 of text, 1 byte, two texts of 10, the week in 4 bytes at offset
    // 36, then 60 zeros. Records start at offset 100, which the round trip test uses.
    b.Text("This is w-file", 15).U8(1).Text(type, 10).Text(version, 10).I32(week).Zeros(60);
    return b;
}

// One raw record: type 0, a length byte, the GEO byte, time of week in milliseconds and the
// message. The length leaves out the two head bytes, so 37 = 1 + 4 + 32.
Bytes Raw(int geo, int32_t ms, const std::vector<uint8_t>& message)
{
    Bytes b;
    b.U8(0).U8(37).U8(geo).I32(ms);
    for (uint8_t v : message) b.U8(v);
    return b;
}

// 32 bytes: 0x53, then type 26 in the top six bits of byte 1, then 0x10, 0x11, ...
std::vector<uint8_t> Sample(uint8_t last)
{
    std::vector<uint8_t> m(32);
    m[0] = 0x53;
    // 26 << 2 is 0x68, the second byte in the expected data lines; the two low bits stay zero.
    m[1] = 26 << 2;
    for (int i = 2; i < 31; ++i) m[i] = static_cast<uint8_t>(0x10 + i);
    // A message has 250 bits, 31 whole bytes and two bits more, so just the top two bits of this
    // byte count: 0xFF is written as C0, while 0x40 stays 40.
    m[31] = last;
    return m;
}

// Holds the clock at one time for a scope. The destructor releases it even when a failed ASSERT
// leaves the test early, so later tests do not inherit the fixed time.
struct FixedClock {
    explicit FixedClock(const UtcDateTime& t) { FixClock(t); }
    ~FixedClock() { ReleaseClock(); }
};

const std::string kHeader1 = "     2.10           B SBAS DATA                             RINEX VERSION / TYPE";
const std::string kHeader4 = "                                                            END OF HEADER       ";

} // namespace

TEST(SbasBFileWriter, HeaderAndRecordLines)
{
    TempDir dir;
    // The PGM / RUN BY / DATE line prints the current time, so a whole-line comparison needs a
    // fixed clock.
    FixedClock clock({2021, 1, 15, 10, 5, 0});
    Bytes w = WHeaderWith(2138, "RXTYPE", "FW 1.2");
    // 2021-01-01 01:02:03 GPS time (week 2138, 432000 s at 00:00); the last
    // byte 0xFF loses its six filler bits.
    w.Append(Raw(67, (432000 + 3723) * 1000, Sample(0xFF)));
    // Time of week 86399 s, half a week back: the first day of the next
    // week, Sunday 2021-01-03.
    w.Append(Raw(65, 86399000, Sample(0x40)));
    const std::string wPath = dir.Write("a.w21", w);
    const std::string bPath = dir.File("a.21b");
    SbasBFileWriter writer(wPath.c_str(), bPath.c_str());
    float percent = -1;
    ASSERT_EQ(writer.Write(&percent, nullptr, nullptr), kStatusOk);
    EXPECT_FLOAT_EQ(percent, 100.0f);

    const std::vector<std::string> lines = Lines(bPath);
    // The PRN is the GEO byte plus 55: 67 gives 122 and 65 gives 120. The second record's time
    // lies 435723 - 86399 = 349324 s back, more than half a week (302400 s), so it is dated in
    // week 2139. The 32 bytes split into lines of 18 and 14.
    const std::vector<std::string> expected = {
        kHeader1,
        "       NEP.DLL V3.00                    15 - JAN - 21 10:05 PGM / RUN BY / DATE ",
        "     1              RXTYPE              FW 1.2              REC INDEX/TYPE/VERS ",
        kHeader4,
        "122 21 01 01 01 02  3.0  L1    32     1   SBA",
        " 26    53 68 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21",
        "       22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E C0",
        "120 21 01 03 23 59 59.0  L1    32     1   SBA",
        " 26    53 68 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21",
        "       22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 40",
    };
    // Must be an ASSERT, because the loop below indexes the first four lines.
    ASSERT_EQ(lines, expected);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].size(), 80u) << i;
}

// The W-file gives a week just in its header and records carry time of week alone, so the writer
// has to work out the week from the jumps between records, in both directions.
TEST(SbasBFileWriter, WeekRolloverAndSkippedRecords)
{
    TempDir dir;
    FixedClock clock({2021, 1, 15, 10, 5, 0});
    Bytes w = WHeader(2138);
    // The last second of week 2138, Saturday 2021-01-02 23:59:59.
    w.Append(Raw(65, 604799000, Sample(0)));
    // Correction records are passed by their sizes, an unknown one by its length byte.
    w.Append(sbastest::WFast(65, 604799000, 1, 1.0f, 1.0f));
    w.Append(sbastest::WLongTerm(65, 604799000, 1, {}));
    w.Append(sbastest::WIono(65, 604799000, 0, 1, 1.0f, 1.0f));
    w.Append(sbastest::WOther(7, 16)).Append(sbastest::WOther(8, 16)).Append(sbastest::WOther(10, 67));
    w.Append(sbastest::WOther(12, 39)).Append(sbastest::WOther(99, 12));
    w.Append(Raw(66, 1000, Sample(0)));          // after the week's end
    w.Append(Raw(0, 2000, Sample(0)));           // GEO byte of no SBAS satellite: skipped
    // From 1 s to 604798 s is a jump forward of more than half a week, so it is taken as a step
    // back to the previous week.
    w.Append(Raw(66, 604798000, Sample(0)));     // back into week 2138
    const std::string wPath = dir.Write("r.w21", w);
    const std::string bPath = dir.File("r.21b");
    SbasBFileWriter writer(wPath.c_str(), bPath.c_str());
    ASSERT_EQ(writer.Write(nullptr, nullptr, nullptr), kStatusOk);
    const std::vector<std::string> lines = Lines(bPath);
    // Four header lines and three raw records of three lines; the record heads are therefore at 4,
    // 7 and 10. Neither the corrections nor GEO 0 add lines.
    ASSERT_EQ(lines.size(), 4u + 3 * 3);
    EXPECT_EQ(lines[4], "120 21 01 02 23 59 59.0  L1    32     1   SBA");
    EXPECT_EQ(lines[7], "121 21 01 03 00 00  1.0  L1    32     1   SBA");
    EXPECT_EQ(lines[10], "121 21 01 02 23 59 58.0  L1    32     1   SBA");
}

TEST(SbasBFileWriter, Statuses)
{
    TempDir dir;
    Bytes shortHeader = WHeader(2138);
    // One byte less than the full header.
    shortHeader.data.resize(99);
    // Valid records but no raw message: the header is still written, hence 4 lines along with the
    // no-data status.
    Bytes onlyCorrections = WHeader(2138);
    onlyCorrections.Append(sbastest::WFast(65, 1000, 1, 1.0f, 1.0f));
    onlyCorrections.Append(sbastest::WLongTerm(65, 1000, 1, {}));
    onlyCorrections.Append(sbastest::WIono(65, 1000, 0, 1, 1.0f, 1.0f));
    const std::string good = dir.Write("g.w21", WHeader(2138).Append(Raw(65, 1000, Sample(0))));
    const struct {
        std::string w;
        std::string b;
        int status;
        std::size_t lines;
    } cases[] = {
        {dir.File("missing.w21"), dir.File("m.21b"), kStatusWFileOpen, 0},
        {dir.Write("s.w21", shortHeader), dir.File("s.21b"), kStatusInvalidWFile, 0},
        {good, dir.File("no/such/dir.21b"), kStatusSbasFileOpen, 0},
        {dir.Write("c.w21", onlyCorrections), dir.File("c.21b"), kStatusNoSbasData, 4},
    };
    for (const auto& c : cases) {
        SbasBFileWriter writer(c.w.c_str(), c.b.c_str());
        EXPECT_EQ(writer.Write(nullptr, nullptr, nullptr), c.status) << c.w;
        EXPECT_EQ(Lines(c.b).size(), c.lines) << c.w;
    }

    // Hostile record heads end the reading instead of looping or reading past.
    Bytes hostile = WHeader(2138);
    // A good record comes first, so the result is kStatusOk with 4 + 3 = 7 lines although reading
    // stops at the next head.
    hostile.Append(Raw(65, 1000, Sample(0)));
    hostile.U8(0).U8(3).U8(65).I32(2000);                        // raw length below 6: the end
    const std::string h1 = dir.Write("h1.w21", hostile);
    Bytes unknown = WHeader(2138);
    unknown.Append(Raw(65, 1000, Sample(0)));
    // The good record behind the bad head must not appear; reading on to it would give 10 lines.
    unknown.U8(77).U8(2).U8(65).I32(2000).Append(Raw(65, 2000, Sample(0)));   // length byte 2 < 5
    const std::string h2 = dir.Write("h2.w21", unknown);
    Bytes longRaw = WHeader(2138);
    // Length 255 covers the GEO byte, the time and 250 message bytes. The writer keeps 32 of them
    // and steps over the rest by the length, so the record after it is still found: 4 + 2 * 3 = 10
    // lines.
    longRaw.U8(0).U8(255).U8(65).I32(1000);
    for (int i = 0; i < 250; ++i) longRaw.U8(static_cast<uint8_t>(i));
    longRaw.Append(Raw(65, 2000, Sample(0)));
    const std::string h3 = dir.Write("h3.w21", longRaw);
    const std::pair<std::string, std::size_t> hostileCases[] = {{h1, 7}, {h2, 7}, {h3, 10}};
    for (const auto& [path, count] : hostileCases) {
        const std::string b = path + ".b";
        SbasBFileWriter writer(path.c_str(), b.c_str());
        EXPECT_EQ(writer.Write(nullptr, nullptr, nullptr), kStatusOk) << path;
        EXPECT_EQ(Lines(b).size(), count) << path;
    }
    EXPECT_EQ(Lines(h3 + ".b")[4].substr(30, 3), " 32");

    // A source without a header with a first epoch.
    AuxDataServer aux;
    // With no W-file named, the messages come from the server and the header supplies the first
    // epoch. A null header and a cleared one, which lacks the kFirstEpoch flag, end in the same
    // status.
    SbasBFileWriter writer;
    writer.bFileName = dir.File("f.21b");
    EXPECT_EQ(writer.Write(nullptr, &aux, nullptr), kStatusKeloNoEpoch);
    ObsHeader h;
    h.Clear();
    EXPECT_EQ(writer.Write(nullptr, &aux, &h), kStatusKeloNoEpoch);
}

TEST(SbasBFileWriter, FailedWriteIsReported)
{
    TempDir dir;
    Bytes w = WHeader(2138);
    // Each record takes 156 bytes with its line ends, so 200 of them come to about 31 kB, far
    // above the 5000 byte limit set below.
    for (int i = 0; i < 200; ++i) w.Append(Raw(65, 1000 * (i + 1), Sample(0)));
    const std::string wPath = dir.Write("big.w21", w);
    const std::string bPath = dir.File("big.21b");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error the writer can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowering the soft limit alone lets the process raise it again afterwards.
    small.rlim_cur = 5000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SbasBFileWriter writer(wPath.c_str(), bPath.c_str());
    // The status is kept and checked after the limit and signal handler are restored, because the
    // limit holds for the whole process, including the test's own output files.
    const int status = writer.Write(nullptr, nullptr, nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, kStatusWriteError);
}

TEST(SbasBFileWriter, RoundTripThroughBroadcastFile)
{
    TempDir dir;
    FixedClock clock({2021, 1, 15, 10, 5, 0});
    // Messages of two GEOs over the end of week 2138: masks, fast and
    // long-term corrections, an ionospheric mask and grid, network time.
    AuxDataServer aux;
    auto add = [&aux](int geo, int week, int32_t tow, const MessageBuilder& m) {
        SbasRecord r{};
        r.geo = static_cast<uint8_t>(geo);
        r.week = static_cast<int16_t>(week);
        r.timeOfWeek = tow;
        const std::vector<uint8_t> bytes = m.Bytes();
        std::memcpy(r.message, bytes.data(), 32);
        aux.AddSbasMessage(r);
    };
    // Put takes the first bit, the width and the value: 12 bits at 18 end where the next field
    // starts, at 30.
    MessageBuilder fast(2);
    fast.Put(16, 2, 1).Put(18, 12, -40).Put(30, 12, 77).Put(174, 4, 3).Put(178, 4, 5);
    MessageBuilder lt(25);
    lt.Put(15, 6, 1).Put(21, 8, 44).Put(29, 9, 100).Put(56, 10, -3).Put(120, 1, 1).Put(121, 6, 2).Put(211, 13, 5000);
    MessageBuilder igpMask(18);
    igpMask.Put(14, 4, 1).Put(18, 4, 4).Put(22, 2, 2).Set(24).Set(30);
    // The 4 and the 2 repeat the values put in igpMask, which ties the grid to that mask. The
    // mask's two set points give two decoded records.
    MessageBuilder grid(26);
    grid.Put(14, 4, 4).Put(22, 9, 100).Put(31, 4, 6).Put(217, 2, 2);
    MessageBuilder network(12);
    network.Put(14, 24, 12345).Put(121, 20, 604000).Put(141, 10, 90);
    // Masks go in before the corrections, which name satellites by their place in the mask.
    add(65, 2138, 604790, PrnMask({4, 7, 122}, 1));
    add(67, 2138, 604791, PrnMask({1, 2}, 0));
    add(65, 2138, 604795, fast);
    add(65, 2138, 604799, lt);
    add(65, 2139, 0, igpMask);
    add(65, 2139, 3, grid);
    add(67, 2139, 5, network);
    // The same fast message in the new week still decodes against the mask sent before the
    // rollover.
    add(65, 2139, 10, fast);

    ObsHeader h;
    h.Clear();
    // kFirstEpoch lets the writers date the messages; kReceiver marks the receiver texts as
    // filled.
    h.flags = ObsHeader::kFirstEpoch | ObsHeader::kReceiver;
    h.firstEpochWeek = 2138;
    std::strcpy(h.receiverType, "RX1");
    std::strcpy(h.receiverVersion, "2.0");
    const std::string w1 = dir.File("one.w21");
    const std::string b = dir.File("one.21b");
    const std::string w2 = dir.File("two.w21");
    {
        WFileWriter writer;
        ASSERT_EQ(writer.WriteWFile(nullptr, w1.c_str(), &aux, &h), kStatusOk);
    }
    SbasBFileWriter bWriter(w1.c_str(), b.c_str());
    ASSERT_EQ(bWriter.Write(nullptr, nullptr, nullptr), kStatusOk);
    {
        WFileWriter writer(b.c_str());
        ASSERT_EQ(writer.WriteWFile(nullptr, w2.c_str(), nullptr, nullptr), kStatusOk);
    }
    const std::vector<uint8_t> one = ReadAll(w1);
    const std::vector<uint8_t> two = ReadAll(w2);
    // Each raw message followed by what it decodes to.
    std::vector<int> types;
    // Steps from head to head: a raw record of length 37 moves 39 bytes on. The condition keeps
    // both head bytes inside the file.
    for (std::size_t at = 100; at + 2 <= one.size(); at += one[at + 1] + 2u) types.push_back(one[at]);
    // Eight raw messages (type 0). The masks decode to nothing of their own; each fast message
    // gives three records for the three satellites of GEO 65's mask, the long-term message two and
    // the network time one.
    const std::vector<int> expected = {0, 0, 0, 2, 2, 2, 0, 25, 25, 0, 0, 26, 26, 0, 12, 0, 2, 2, 2};
    ASSERT_EQ(types, expected);
    EXPECT_EQ(std::vector<uint8_t>(one.begin() + 36, one.begin() + 40),
              std::vector<uint8_t>(two.begin() + 36, two.begin() + 40));   // week
    EXPECT_EQ(std::vector<uint8_t>(one.begin() + 100, one.end()), std::vector<uint8_t>(two.begin() + 100, two.end()));
    const std::vector<std::string> lines = Lines(b);
    EXPECT_EQ(lines[2].substr(20, 40), "RX1                 2.0                 ");

    // Written from the facade directly the B-file is the same.
    const std::string b2 = dir.File("direct.21b");
    // The clock is still fixed, so even the date line must match the file made by way of the
    // W-file.
    SbasBFileWriter direct;
    direct.bFileName = b2;
    float percent = -1;
    ASSERT_EQ(direct.Write(&percent, &aux, &h), kStatusOk);
    EXPECT_FLOAT_EQ(percent, 100.0f);
    EXPECT_EQ(Lines(b2), lines);
}

}  // namespace convert_rinex_sbas_writer_tests
