// The W-file writer: from a facade's messages and from a RINEX SBAS
// broadcast file written by hand after the B-file format description.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "services/aux_data_server.h"
#include "nep/obs_records.h"
#include "foundation/sbas_store.h"
#include "formats/sbas_test_util.h"
#include "nep/status.h"
#include "convert/wfile_writer.h"
#include "foundation/diagnostics.h"
#include "support/test_support.h"

namespace convert_wfile_writer_tests {

namespace {

using sbastest::MessageBuilder;
using sbastest::PrnMask;
using tavtest::ReadAll;
using tavtest::TempDir;

// Reads four bytes at `at`, lowest byte first: 00 CC BF 19 gives 0x19BFCC00, which is 432000000.
// The top byte is widened to uint32_t before the shift, since as a promoted int it could be
// shifted into the sign bit. There is no bounds check, so at + 3 must lie inside r.
int32_t I32At(const std::vector<uint8_t>& r, std::size_t at)
{
    return static_cast<int32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24);
}

// Builds a facade record from its parts. The time of week is in whole seconds, while the W-file
// holds milliseconds. Values are narrowed without a check, and exactly 32 bytes are copied, so the
// builder must give at least that many.
SbasRecord Message(int geo, int week, int32_t tow, const MessageBuilder& m)
{
    SbasRecord r{};
    r.geo = static_cast<uint8_t>(geo);
    r.week = static_cast<int16_t>(week);
    r.timeOfWeek = tow;
    const std::vector<uint8_t> bytes = m.Bytes();
    std::memcpy(r.message, bytes.data(), 32);
    return r;
}

// The records after the header: (type, whole record).
std::vector<std::vector<uint8_t>> Records(const std::vector<uint8_t>& file)
{
    std::vector<std::vector<uint8_t>> out;
    // The second byte of a record counts the bytes after it, so a raw record with length 37 takes
    // 39 bytes in all. A record cut off at the end of the file is dropped without a word; the size
    // checks in the tests are what would notice it.
    for (std::size_t at = 100; at + 2 <= file.size();) {
        const std::size_t n = file[at + 1] + 2u;
        if (at + n > file.size()) break;
        out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return out;
}

// Covers the half-open range from..to and puts a blank before each byte, three characters per
// byte, as the B-file's data lines need.
std::string Hex(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = from; i < to; ++i) {
        s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// One B-file record: "PRN YY MM DD HH MM SS.S  L1   LEN     1   SBA" and the
// bytes, 18 to a line after the message type.
std::string BRecord(int prn, const char* date, const std::vector<uint8_t>& bytes)
{
    char head[64];
    std::snprintf(head, sizeof head, "%3d %s  L1   %3d     1   SBA\n", prn, date, static_cast<int>(bytes.size()));
    char type[8];
    // The message type is the upper six bits of the second byte, so it is at most 63 and fits two
    // digits. The text is then six characters wide, the same as the blanks that open the
    // continuation lines.
    std::snprintf(type, sizeof type, " %2d   ", bytes.size() > 1 ? bytes[1] >> 2 : 0);
    std::string s = head;
    // A 32-byte message takes two lines, 18 bytes and then 14. The size in the head line is that
    // of the vector passed in, so a message of the wrong length also declares its wrong length.
    for (std::size_t first = 0; first < bytes.size(); first += 18) {
        s += first == 0 ? std::string(type) : std::string(6, ' ');
        s += Hex(bytes, first, std::min(bytes.size(), first + 18)) + "\n";
    }
    return s;
}

// Each line is 80 characters and a line feed. The status test relies on this when it cuts the
// header after 81 * 3 characters to lose the end line.
const std::string kBHeader =
    "     2.11           B SBAS DATA                             RINEX VERSION / TYPE\n"
    "SOMEPROG            SOMEONE             01-JAN-21 00:00     PGM / RUN BY / DATE \n"
    "     1              RXTYPE              1.0                 REC INDEX/TYPE/VERS \n"
    "                                                            END OF HEADER       \n";

} // namespace

// Drives one writer through its refusals and then a good run, checks the bytes of the file, and
// reads the file back through the store to see that the corrections keep their values.
TEST(WFileWriter, FromFacadeMessages)
{
    TempDir dir;
    testsupport::DiagCapture diag;
    AuxDataServer aux;
    aux.AddSbasMessage(Message(65, 2138, 432000, PrnMask({3, 9}, 1)));
    MessageBuilder fast(2);
    // The 2-bit field at bit 16 repeats the mask's number, 1, which ties the corrections to that
    // mask. The 12-bit values follow in mask order: 24 for satellite 3 and -8 for satellite 9, in
    // steps of 0.125 m. The 4-bit fields from bit 174 hold their accuracy indices.
    fast.Put(16, 2, 1).Put(18, 12, 24).Put(30, 12, -8).Put(174, 4, 2).Put(178, 4, 4);
    aux.AddSbasMessage(Message(65, 2138, 432001, fast));
    aux.AddSbasMessage(Message(0, 2138, 432002, fast));       // no GEO: refused
    aux.AddSbasMessage(Message(65, 2138, 700000, fast));      // beyond the week: refused

    ObsHeader h;
    h.Clear();
    float percent = -1;
    const std::string path = dir.File("out.w21");
    {
        WFileWriter w;
        // Without a header, or with a cleared one, there is no first epoch to take the week from,
        // so both calls end with the same status.
        EXPECT_EQ(w.WriteWFile(&percent, path.c_str(), &aux, nullptr), kStatusKeloNoEpoch);
        EXPECT_EQ(w.WriteWFile(&percent, path.c_str(), &aux, &h), kStatusKeloNoEpoch);
        h.flags = ObsHeader::kFirstEpoch | ObsHeader::kReceiver;
        h.firstEpochWeek = 2138;
        // Too long for its field on purpose: the ten bytes at 16 take nine characters and a zero.
        // The 22-digit number is likewise cut to 19 digits and a zero in its twenty bytes.
        std::strcpy(h.receiverType, "RECEIVERTYPE-LONG");
        std::strcpy(h.receiverVersion, "V1");
        std::strcpy(h.receiverNumber, "0123456789012345678901");
        EXPECT_EQ(w.WriteWFile(&percent, dir.File("no/such/dir.w").c_str(), &aux, &h), kStatusWFileOpen);
        ASSERT_EQ(w.WriteWFile(&percent, path.c_str(), &aux, &h), kStatusOk);
        EXPECT_EQ(percent, 100.0f);
        EXPECT_EQ(w.RefusedInputs(), 2);
    }
    // Statistics on the error stream when the writer goes.
    const std::vector<std::string> stats = {"W-file records information ", "\t2\t2", "Total\t\t2"};
    // The total counts the two decoded corrections and not the two raw records. Comparing the
    // whole list also shows that the refused messages printed nothing.
    EXPECT_EQ(diag.texts, stats);

    const std::vector<uint8_t> file = ReadAll(path);
    ASSERT_GE(file.size(), 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data())), "This is w-file");
    EXPECT_EQ(file[14], 0);
    EXPECT_EQ(file[15], 1);
    // The explicit lengths make the closing zero part of the comparison; a plain C string would
    // stop before it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[16]), 10), std::string("RECEIVERT\0", 10));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[26]), 3), std::string("V1\0", 3));
    EXPECT_EQ(I32At(file, 36), 2138);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[40]), 20), std::string("0123456789012345678\0", 20));
    for (int i = 60; i < 100; ++i) EXPECT_EQ(file[i], 0) << i;

    const auto records = Records(file);
    ASSERT_EQ(records.size(), 4u);   // raw mask, raw fast, two fast corrections
    EXPECT_EQ(records[0][0], 0);
    // 37 is one byte for the GEO, four for the time and 32 for the message.
    EXPECT_EQ(records[0][1], 37);
    EXPECT_EQ(records[0][2], 65);
    EXPECT_EQ(I32At(records[0], 3), 432000000);
    EXPECT_EQ(std::vector<uint8_t>(records[0].begin() + 7, records[0].end()), PrnMask({3, 9}, 1).Bytes());
    EXPECT_EQ(I32At(records[1], 3), 432001000);
    EXPECT_EQ(records[2][0], 2);
    // A decoded record is for one satellite, named in byte 7, and carries the time of the message
    // it came from.
    EXPECT_EQ(records[2][7], 3);
    EXPECT_EQ(I32At(records[2], 3), 432001000);
    EXPECT_EQ(records[3][7], 9);

    // What the store makes of it: satellite 3 at 3 m, UDRE 1.25 m.
    SbasStore s;
    s.readFastCorrections = 1;
    s.ReadWFile(path.c_str(), 0, nullptr, nullptr);
    double age, corr, rate, sigma, rateSigma;
    ASSERT_TRUE(s.GetFastCorrection(3, GpsTime(2138, 432001), &age, &corr, &rate, &sigma, &rateSigma));
    // 24 * 0.125 m is 3 m, and for satellite 9 below -8 * 0.125 m is -1 m. Sigma is the UDRE
    // divided by 3.29, about 0.38 m.
    EXPECT_EQ(corr, 3.0);
    EXPECT_NEAR(sigma, 1.25 / 3.29, 1e-12);
    ASSERT_TRUE(s.GetFastCorrection(9, GpsTime(2138, 432001), &age, &corr, &rate, &sigma, &rateSigma));
    EXPECT_EQ(corr, -1.0);

    // A facade without messages: the header alone.
    AuxDataServer none;
    WFileWriter w;
    ASSERT_EQ(w.WriteWFile(nullptr, path.c_str(), &none, &h), kStatusOk);
    // The path still held the earlier, longer file, so a size of 100 also shows that the writer
    // starts the file anew.
    EXPECT_EQ(ReadAll(path).size(), 100u);
}

TEST(WFileWriter, FailedWriteDeletesOutput)
{
    TempDir dir;
    AuxDataServer aux;
    // At 39 bytes for a raw record, 400 messages come to 15600 bytes, well past the limit set
    // below.
    for (int i = 0; i < 400; ++i) aux.AddSbasMessage(Message(65, 2138, 1000 + i, MessageBuilder(63)));
    ObsHeader h;
    h.Clear();
    h.flags = ObsHeader::kFirstEpoch;
    const std::string path = dir.File("full.w21");

    // The file may not grow beyond 2000 bytes: writes past that fail.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process. Ignored, it lets the write call return an error
    // that the writer can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowering just the soft limit lets an unprivileged process raise it again afterwards.
    small.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int status = 0;
    {
        WFileWriter w;
        status = w.WriteWFile(nullptr, path.c_str(), &aux, &h);
    }
    // Limit and signal handling belong to the whole process, so both are put back before the
    // checks and the tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, kStatusWriteError);
    EXPECT_FALSE(plat::FileExists(path));
}

TEST(WFileWriter, FromBroadcastFileTwoPasses)
{
    TempDir dir;
    // A fast-correction message before the file's mask message: the first
    // pass learns the mask, so the second decodes the early message too.
    MessageBuilder fast(2);
    fast.Put(16, 2, 2).Put(18, 12, 8).Put(174, 4, 0);
    const std::string text = kBHeader + BRecord(122, "21 01 01 00 00  1.0", fast.Bytes()) +
                             BRecord(122, "21 01 01 00 00  2.0", PrnMask({12}, 2).Bytes()) +
                             BRecord(122, "21 01 01 00 00  3.0", fast.Bytes());
    const std::string b = dir.WriteText("sbas0010.21b", text);
    const std::string path = dir.File("out.w21");
    float percent = -1;
    WFileWriter w(b.c_str());
    ASSERT_EQ(w.Status(), 0);
    ASSERT_EQ(w.WriteWFile(&percent, path.c_str(), nullptr, nullptr), kStatusOk);
    EXPECT_FLOAT_EQ(percent, 100.0f);

    const std::vector<uint8_t> file = ReadAll(path);
    ASSERT_GE(file.size(), 100u);
    EXPECT_EQ(I32At(file, 36), 2138);   // 2021-01-01 is in week 2138
    for (int i = 16; i < 36; ++i) EXPECT_EQ(file[i], 0);
    const auto records = Records(file);
    ASSERT_EQ(records.size(), 5u);
    // A raw record comes first and its decoded ones follow it. The mask message at 2.0 s yields a
    // raw record alone, which gives 0, 2, 0, 0, 2.
    const int types[5] = {0, 2, 0, 0, 2};
    // 2021-01-01 was a Friday, five days into the GPS week: 5 * 86400 s is 432000 s, and the first
    // message is one second later.
    const int32_t ms[5] = {432001000, 432001000, 432002000, 432003000, 432003000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(records[i][0], types[i]) << i;
        // The GEO number in the file is the PRN less 55, so 122 becomes 67.
        EXPECT_EQ(records[i][2], 67) << i;   // PRN 122
        EXPECT_EQ(I32At(records[i], 3), ms[i]) << i;
    }
    EXPECT_EQ(std::vector<uint8_t>(records[0].begin() + 7, records[0].end()), fast.Bytes());
    EXPECT_EQ(records[1][7], 12);

    int doy = 0, year = 0;
    ASSERT_EQ(GetSbasFileDate(b.c_str(), &doy, &year), 1);
    EXPECT_EQ(doy, 1);
    EXPECT_EQ(year, 2021);
}

TEST(WFileWriter, BroadcastFileStatuses)
{
    TempDir dir;
    const std::string out = dir.File("x.w21");
    const std::string nav = dir.WriteText(
        "nav.21n", "     2.10           N: GPS NAV DATA                         RINEX VERSION / TYPE\n");
    const std::string noEnd = dir.WriteText("noend.21b", kBHeader.substr(0, 81 * 3));
    const std::string noRecords = dir.WriteText("empty.21b", kBHeader);
    const std::string shortLine = dir.WriteText("short.21b", "     2.11           B SBAS DATA\n");
    // The constructor judges the first line, so a file with no end of header still opens with
    // status 0 and fails when it is converted.
    const struct {
        std::string path;
        int constructed;
        int written;
    } cases[] = {
        {dir.File("missing.21b"), kStatusSbasFileOpen, kStatusSbasFileOpen},
        {nav, kStatusInvalidSbasFile, kStatusInvalidSbasFile},
        {shortLine, kStatusInvalidSbasFile, kStatusInvalidSbasFile},
        {noEnd, 0, kStatusInvalidSbasFile},
        {noRecords, 0, kStatusNoSbasData},
    };
    for (const auto& c : cases) {
        WFileWriter w(c.path.c_str());
        EXPECT_EQ(w.Status(), c.constructed) << c.path;
        EXPECT_EQ(w.WriteWFile(nullptr, out.c_str(), nullptr, nullptr), c.written) << c.path;
        EXPECT_FALSE(plat::FileExists(out)) << c.path;
        int doy = -1, year = -1;
        EXPECT_EQ(GetSbasFileDate(c.path.c_str(), &doy, &year), 0) << c.path;
        // A failed date lookup leaves the caller's day as it was.
        EXPECT_EQ(doy, -1);
    }
    WFileWriter none;
    // With neither a path nor a facade the writer has no input, reported like a file that cannot
    // be opened.
    EXPECT_EQ(none.WriteWFile(nullptr, out.c_str(), nullptr, nullptr), kStatusSbasFileOpen);
}

TEST(WFileWriter, BroadcastFileHostileRecords)
{
    TempDir dir;
    testsupport::DiagCapture diag;
    const std::vector<uint8_t> mask = PrnMask({1}, 0).Bytes();
    std::vector<uint8_t> shortMessage = mask;
    shortMessage.resize(31);
    std::vector<uint8_t> longMessage = mask;
    longMessage.resize(40, 0x11);
    std::string text = kBHeader;
    // Five GEOs: the fifth's messages are written raw but not decoded.
    for (int prn = 120; prn <= 124; ++prn) text += BRecord(prn, "21 01 01 00 00  1.0", mask);
    text += BRecord(124, "21 01 01 00 00  2.0", MessageBuilder(2).Bytes());
    text += BRecord(120, "21 01 01 00 00  2.0", MessageBuilder(2).Bytes());
    text += BRecord(120, "21 01 01 00 00  3.0", shortMessage);   // refused: 31 bytes
    text += BRecord(120, "21 01 01 00 00  3.0", longMessage);    // refused: 40 bytes
    text += BRecord(60, "21 01 01 00 00  3.0", mask);            // refused: no GEO
    text += BRecord(240, "21 01 01 00 00  3.0", mask);
    text += BRecord(120, "21 01 01 00 00  4.0", MessageBuilder(2).Bytes());
    // The head promises 32 bytes and two follow. This record is counted neither as raw nor as
    // refused.
    text += "120 21 01 01 00 00  5.0  L1    32     1   SBA\n  2     00 00\n";   // cut short at the end
    const std::string b = dir.WriteText("hostile.21b", text);
    const std::string path = dir.File("out.w21");
    WFileWriter w(b.c_str());
    ASSERT_EQ(w.WriteWFile(nullptr, path.c_str(), nullptr, nullptr), kStatusOk);
    // The file is read twice, yet each of the four bad records counts once.
    EXPECT_EQ(w.RefusedInputs(), 4);
    const auto records = Records(ReadAll(path));
    int raw = 0, fast = 0;
    for (const auto& r : records) {
        raw += r[0] == 0;
        fast += r[0] == 2;
        EXPECT_GE(r[2], 65);
        EXPECT_LE(r[2], 69);
    }
    // Five masks, one later message of PRN 124 and two of PRN 120 make eight. Just the two of PRN
    // 120 are decoded, each for the mask's single satellite.
    EXPECT_EQ(raw, 8);
    EXPECT_EQ(fast, 2);
    // Refused in each of the two passes: the four messages of the fifth GEO.
    int slots = 0;
    for (const std::string& t : diag.texts) slots += t == "Error:Cannot assign more WAAS slots";
    EXPECT_EQ(slots, 4);
}

}  // namespace convert_wfile_writer_tests
