/*
 * Tests a binary file of network correction messages, numbered 1014 to 1017, through its writer
 * and reader. Messages built with fixed values are written by the class under test, then either
 * compared byte for byte with a layout spelled out independently here, or read back and compared
 * field by field. Damaged files are assembled from raw bytes instead, because the writers refuse
 * to produce them. Reading follows one order of calls: open, peek at the number, then read or skip
 * that message. A peek of 0 is a clean end and -1 means no file or damage, which the shared read
 * loop records for the tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support/byte_layout.h"
#include "support/test_support.h"
#include "vrs/vrs_net_msg_file.h"

namespace vrs_vrs_net_msg_file_tests {

namespace {

using testsupport::ByteLayout;

// Only auxId varies between calls, so a test that writes several 1014 messages can tell them apart
// by that field.
NetMsg1014 Aux(std::int16_t auxId)
{
    NetMsg1014 m;
    m.networkId = 3;
    m.subnetworkId = 4;
    m.masterId = 5;
    m.dX = 1.5e-4;
    m.dY = -2.25e-4;
    m.dZ = 31.125;
    m.auxId = auxId;
    m.auxCount = 6;
    return m;
}

NetMsgHeader Head(std::uint8_t satCount)
{
    NetMsgHeader h;
    h.masterId = 5;
    h.auxId = 1002;
    h.networkId = 7;
    h.subnetworkId = 8;
    h.tow = 345600.5f;
    h.multipleMessage = 1;
    h.satCount = satCount;
    return h;
}

// Fills the whole sats array whatever satCount says, so entries past the count hold data that must
// not reach the file. Values differ per entry and field to expose swapped offsets: entry 2 gets id
// 3, ambiguityStatus 3, nonSyncCount 2, ionoDiff -0.5, geoDiff 1.75 and iod 102.
template <class M>
M Corrections(std::uint8_t satCount)
{
    M m;
    m.header = Head(satCount);
    // Head leaves msg alone because it does not know the kind; the number comes from the message
    // type.
    m.header.msg = M::kNumber;
    for (int i = 0; i < kNetMsgMaxSats; ++i) {
        auto& s = m.sats[i];
        s.id = static_cast<std::uint8_t>(i + 1);
        s.ambiguityStatus = static_cast<std::uint8_t>(1 + i % 3);
        s.nonSyncCount = static_cast<std::uint8_t>(i);
        // The requires tests let one template serve three entry types: 1015 has ionoDiff, 1016 has
        // geoDiff and iod, 1017 has all three. A field missing from M drops its statement at
        // compile time.
        if constexpr (requires { s.ionoDiff; }) s.ionoDiff = 0.25f * static_cast<float>(i) - 1.0f;
        if constexpr (requires { s.geoDiff; }) s.geoDiff = -0.125f * static_cast<float>(i) + 2.0f;
        if constexpr (requires { s.iod; }) s.iod = 100 + i;
    }
    return m;
}

// The layout tables, written out here field by field.
void Expect1014(ByteLayout& b, const NetMsg1014& m)
{
    // The number is given an explicit 16-bit type because a bare literal would be an int. On disk
    // auxCount stands before masterId, and the ids here are 16 bits wide, unlike the one-byte
    // network ids of the other kinds.
    b.Le<std::int16_t>(1014).Le(m.networkId).Le(m.subnetworkId).Le(m.auxCount).Le(m.masterId).Le(m.auxId);
    b.Le(m.dX).Le(m.dY).Le(m.dZ);
}

// Builds the expected bytes without calling the writer, so an error in the writer's field order
// cannot cancel itself out. The order here is the format: a change breaks files already written.
template <class M>
void ExpectCorrections(ByteLayout& b, const M& m)
{
    const NetMsgHeader& h = m.header;
    b.Le<std::int16_t>(M::kNumber).Le(h.networkId).Le(h.subnetworkId).Le(h.tow).Le(h.multipleMessage);
    b.Le(h.masterId).Le(h.auxId).Le(h.satCount);
    // Only the first satCount entries are stored; the array's unused tail never takes space in the
    // file.
    for (int i = 0; i < h.satCount; ++i) {
        const auto& s = m.sats[i];
        b.Le(s.id).Le(s.ambiguityStatus).Le(s.nonSyncCount);
        if constexpr (requires { s.ionoDiff; }) b.Le(s.ionoDiff);
        if constexpr (requires { s.geoDiff; }) b.Le(s.geoDiff);
        if constexpr (requires { s.iod; }) b.Le(s.iod);
    }
}

// Comparing bit patterns makes a NaN equal to itself and keeps -0.0 apart from 0.0, neither of
// which == on floating-point values does. A type that is neither 4 nor 8 bytes wide fails to
// compile in bit_cast.
template <class T>
auto Bits(T v)
{
    if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(v);
    else return std::bit_cast<std::uint64_t>(v);
}

void ExpectSame(const NetMsg1014& a, const NetMsg1014& b)
{
    EXPECT_EQ(a.msg, b.msg);
    EXPECT_EQ(a.networkId, b.networkId);
    EXPECT_EQ(a.subnetworkId, b.subnetworkId);
    EXPECT_EQ(a.masterId, b.masterId);
    EXPECT_EQ(a.auxId, b.auxId);
    EXPECT_EQ(a.auxCount, b.auxCount);
    EXPECT_EQ(Bits(a.dX), Bits(b.dX));
    EXPECT_EQ(Bits(a.dY), Bits(b.dY));
    EXPECT_EQ(Bits(a.dZ), Bits(b.dZ));
}

// Serves the three correction kinds; a NetMsg1014 picks the non-template overload above, which
// matches equally well and is preferred.
template <class M>
void ExpectSame(const M& a, const M& b)
{
    EXPECT_EQ(a.header.msg, b.header.msg);
    EXPECT_EQ(a.header.masterId, b.header.masterId);
    EXPECT_EQ(a.header.auxId, b.header.auxId);
    EXPECT_EQ(a.header.networkId, b.header.networkId);
    EXPECT_EQ(a.header.subnetworkId, b.header.subnetworkId);
    EXPECT_EQ(Bits(a.header.tow), Bits(b.header.tow));
    EXPECT_EQ(a.header.multipleMessage, b.header.multipleMessage);
    // An ASSERT, not an EXPECT: it leaves the function on a mismatch, so the loop does not compare
    // entries that one side never had. Entries past the count are not compared.
    ASSERT_EQ(a.header.satCount, b.header.satCount);
    for (int i = 0; i < a.header.satCount; ++i) {
        const auto& s = a.sats[i];
        const auto& t = b.sats[i];
        EXPECT_EQ(s.id, t.id);
        EXPECT_EQ(s.ambiguityStatus, t.ambiguityStatus);
        EXPECT_EQ(s.nonSyncCount, t.nonSyncCount);
        if constexpr (requires { s.ionoDiff; }) {
            EXPECT_EQ(Bits(s.ionoDiff), Bits(t.ionoDiff));
        }
        if constexpr (requires { s.geoDiff; }) {
            EXPECT_EQ(Bits(s.geoDiff), Bits(t.geoDiff));
        }
        if constexpr (requires { s.iod; }) {
            EXPECT_EQ(s.iod, t.iod);
        }
    }
}

// These four overloads give the writers one name, so WriteFile can choose the right one from each
// argument's type.
bool Write(NetworkMsgFile& file, const NetMsg1014& m) { return file.WriteMsg1014(&m); }
bool Write(NetworkMsgFile& file, const NetMsg1015& m) { return file.WriteMsg1015(&m); }
bool Write(NetworkMsgFile& file, const NetMsg1016& m) { return file.WriteMsg1016(&m); }
bool Write(NetworkMsgFile& file, const NetMsg1017& m) { return file.WriteMsg1017(&m); }

// A file of the messages in order; false when the file or a write failed.
template <class... M>
bool WriteFile(const std::string& path, const M&... messages)
{
    NetworkMsgFile file;
    // The fold over && runs left to right and stops at the first failed write, so later messages
    // are not appended after a failure.
    return file.Create(path.c_str()) && (Write(file, messages) && ...);
}

// Five bytes of text and a 16-bit version make 7 bytes, the offset where the first message starts.
// Tests pass another version to get a file that must be refused.
ByteLayout FileHeader(std::int16_t version = 2)
{
    ByteLayout b;
    b.Text("nFile").Le(version);
    return b;
}

// Reads message after message by the numbers the file names, as a reader
// does; an unknown number is skipped.
struct Reading {
    // Numbers of the messages read or skipped successfully, in file order.
    std::vector<int> whole;
    // Messages whose number was peeked but whose read or skip then failed.
    int failedReads = 0;
    // The value that ended the loop: 0 at a clean end of file, negative when the reader gave up.
    int lastPeek = 0;
};

// The message type is deduced from the member pointer, so the three read methods share one set of
// checks.
template <class M>
bool ReadKind(NetworkMsgFile& file, bool (NetworkMsgFile::*read)(M*))
{
    M m;
    // Set before the read so that the bound check below has a defined value to look at even if the
    // read fails before it fills the header.
    m.header.satCount = 0;
    const bool ok = (file.*read)(&m);
    EXPECT_LE(m.header.satCount, kNetMsgMaxSats);
    return ok;
}

Reading ReadAll(NetworkMsgFile& file)
{
    Reading r;
    // The bound turns a reader that fails without ever reaching an end state into a test failure
    // rather than a hang.
    for (int guard = 0; guard < 10000; ++guard) {
        const int n = file.PeekMsgNumber();
        if (n <= 0) {
            r.lastPeek = n;
            return r;
        }
        bool ok = false;
        NetMsg1014 aux;
        if (n == 1014) ok = file.ReadMsg1014(&aux);
        else if (n == 1015) ok = ReadKind(file, &NetworkMsgFile::ReadMsg1015);
        else if (n == 1016) ok = ReadKind(file, &NetworkMsgFile::ReadMsg1016);
        else if (n == 1017) ok = ReadKind(file, &NetworkMsgFile::ReadMsg1017);
        else ok = file.SkipMsg();
        // The loop goes on after a failure on purpose of the count: a reader that ends properly
        // yields a negative peek next, so a damaged file gives at most one failed read.
        if (ok) r.whole.push_back(n);
        else ++r.failedReads;
    }
    ADD_FAILURE() << "reading did not end";
    return r;
}

// GoogleTest builds a new fixture for each test, so each one has its own scratch folder and the
// default file name can be reused.
class VrsNetMsgFileTest : public ::testing::Test {
protected:
    std::string Path(const char* name = "net.nfl") const { return scratch_.File(name); }
    std::vector<std::uint8_t> Bytes() const { return testsupport::ReadBytes(Path()); }

    testsupport::ScratchDir scratch_;
};

}  // namespace

TEST_F(VrsNetMsgFileTest, SizesOnDisk)
{
    NetworkMsgFile file;
    ASSERT_TRUE(file.Create(Path().c_str()));
    std::size_t size = 7;
    // The size is taken while the file is still open, so a writer that kept bytes buffered until
    // Close would fail here.
    EXPECT_EQ(Bytes().size(), size);

    const NetMsg1014 aux = Aux(1001);
    ASSERT_TRUE(file.WriteMsg1014(&aux));
    // 2 bytes of number, 9 of ids and count, and three 8-byte doubles.
    size += 35;
    EXPECT_EQ(Bytes().size(), size);

    // Covers a message with a head only, one entry, and the maximum. With 16 entries the three
    // kinds take 126, 190 and 254 bytes.
    for (int n : {0, 1, 16}) {
        SCOPED_TRACE(n);
        const auto count = static_cast<std::uint8_t>(n);
        const auto iono = Corrections<NetMsg1015>(count);
        const auto geo = Corrections<NetMsg1016>(count);
        const auto both = Corrections<NetMsg1017>(count);
        ASSERT_TRUE(file.WriteMsg1015(&iono));
        size += 14 + 7 * n;
        EXPECT_EQ(Bytes().size(), size);
        ASSERT_TRUE(file.WriteMsg1016(&geo));
        size += 14 + 11 * n;
        EXPECT_EQ(Bytes().size(), size);
        ASSERT_TRUE(file.WriteMsg1017(&both));
        size += 14 + 15 * n;
        EXPECT_EQ(Bytes().size(), size);
    }
    NetMsgHeader head = Head(0);
    head.msg = 1016;
    // WriteHeader stores just the 14-byte head with satCount 0, which is a complete message
    // without entries. The two refused heads below must add no bytes.
    ASSERT_TRUE(file.WriteHeader(&head));
    EXPECT_EQ(Bytes().size(), size + 14);
    head.msg = 1014;
    EXPECT_FALSE(file.WriteHeader(&head)) << "no head of a 1014";
    head.msg = 1017;
    head.satCount = 17;
    EXPECT_FALSE(file.WriteHeader(&head)) << "no room for 17 entries";
    EXPECT_EQ(Bytes().size(), size + 14);
}

TEST_F(VrsNetMsgFileTest, BytesFollowTheLayout)
{
    const NetMsg1014 aux = Aux(1003);
    const auto iono = Corrections<NetMsg1015>(2);
    const auto geo = Corrections<NetMsg1016>(1);
    const auto both = Corrections<NetMsg1017>(3);
    ASSERT_TRUE(WriteFile(Path(), aux, iono, geo, both));
    ByteLayout expected = FileHeader();
    Expect1014(expected, aux);
    ExpectCorrections(expected, iono);
    ExpectCorrections(expected, geo);
    ExpectCorrections(expected, both);
    EXPECT_EQ(Bytes(), expected.bytes);

    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VrsNetMsgFileTest, AllKindsRoundTripAtTheLimitsOfTheirTypes)
{
    using I16 = std::numeric_limits<std::int16_t>;
    using F = std::numeric_limits<float>;
    using D = std::numeric_limits<double>;
    NetMsg1014 aux;
    aux.networkId = I16::min();
    aux.subnetworkId = I16::max();
    aux.masterId = -1;
    aux.auxId = I16::max();
    aux.auxCount = 255;
    aux.dX = D::max();
    aux.dY = D::lowest();
    aux.dZ = D::denorm_min();
    NetMsg1014 aux2 = aux;
    aux2.dX = D::infinity();
    aux2.dY = -0.0;
    aux2.dZ = D::quiet_NaN();

    // Seven values cycle over 16 entries, so each occurs at least twice. geoDiff starts three
    // places further on, so the two floats of one entry differ: entry 0 pairs the largest float
    // with the smallest normal one.
    const float floats[] = {F::max(), F::lowest(), F::denorm_min(), F::min(), -F::infinity(), F::quiet_NaN(), -0.0f};
    auto limits = [&](auto m) {
        m.header.masterId = I16::min();
        m.header.auxId = I16::max();
        m.header.networkId = 255;
        m.header.subnetworkId = 255;
        m.header.tow = F::max();
        m.header.multipleMessage = 255;
        m.header.satCount = 16;
        for (int i = 0; i < 16; ++i) {
            auto& s = m.sats[i];
            s.id = 255;
            s.ambiguityStatus = static_cast<std::uint8_t>(255 - i);
            s.nonSyncCount = static_cast<std::uint8_t>(i == 0 ? 255 : i);
            if constexpr (requires { s.ionoDiff; }) s.ionoDiff = floats[i % 7];
            if constexpr (requires { s.geoDiff; }) s.geoDiff = floats[(i + 3) % 7];
            if constexpr (requires { s.iod; }) s.iod = i % 2 ? std::numeric_limits<std::int32_t>::min()
                                                           : std::numeric_limits<std::int32_t>::max();
        }
        return m;
    };
    // Starts from a count of 0 and lets the lambda raise it to 16 while replacing the header and
    // entry values with extremes.
    const NetMsg1015 iono = limits(Corrections<NetMsg1015>(0));
    const NetMsg1016 geo = limits(Corrections<NetMsg1016>(0));
    const NetMsg1017 both = limits(Corrections<NetMsg1017>(0));
    // A second 1014 after the variable-length messages shows that each read consumed exactly its
    // own bytes; one byte too many or too few would spoil the next peek.
    ASSERT_TRUE(WriteFile(Path(), aux, iono, geo, both, aux2));
    NetworkMsgFile file;
    ASSERT_TRUE(file.Open(Path().c_str()));
    NetMsg1014 aux1Back, aux2Back;
    NetMsg1015 ionoBack;
    NetMsg1016 geoBack;
    NetMsg1017 bothBack;
    ASSERT_EQ(file.PeekMsgNumber(), 1014);
    ASSERT_TRUE(file.ReadMsg1014(&aux1Back));
    ASSERT_EQ(file.PeekMsgNumber(), 1015);
    ASSERT_TRUE(file.ReadMsg1015(&ionoBack));
    ASSERT_EQ(file.PeekMsgNumber(), 1016);
    ASSERT_TRUE(file.ReadMsg1016(&geoBack));
    ASSERT_EQ(file.PeekMsgNumber(), 1017);
    ASSERT_TRUE(file.ReadMsg1017(&bothBack));
    ASSERT_EQ(file.PeekMsgNumber(), 1014);
    ASSERT_TRUE(file.ReadMsg1014(&aux2Back));
    EXPECT_EQ(file.PeekMsgNumber(), 0);
    // The end of the file must be a lasting state, not one reported once.
    EXPECT_EQ(file.PeekMsgNumber(), 0);
    ExpectSame(aux1Back, aux);
    ExpectSame(ionoBack, iono);
    ExpectSame(geoBack, geo);
    ExpectSame(bothBack, both);
    ExpectSame(aux2Back, aux2);
}

TEST_F(VrsNetMsgFileTest, WritersStoreTheirOwnNumberAndRefuseWhatCannotBeRead)
{
    NetworkMsgFile file;
    const NetMsg1014 aux = Aux(1);
    auto both = Corrections<NetMsg1017>(1);
    EXPECT_FALSE(file.WriteMsg1014(&aux)) << "no file";
    EXPECT_FALSE(file.WriteMsg1017(&both)) << "no file";
    // Create does not make missing folders. The object must stay usable after these failures,
    // since the same one creates the real file next.
    EXPECT_FALSE(file.Create(scratch_.File("no/such/folder.nfl").c_str()));
    EXPECT_FALSE(file.Create(nullptr));

    ASSERT_TRUE(file.Create(Path().c_str()));
    both.header.msg = 1015;  // the writer of 1017 decides the number
    ASSERT_TRUE(file.WriteMsg1017(&both));
    auto tooMany = Corrections<NetMsg1016>(16);
    tooMany.header.satCount = 17;
    // The refusal has to come before any byte is written: the comparison at the end allows only
    // the file header and the single 1017.
    EXPECT_FALSE(file.WriteMsg1016(&tooMany));
    EXPECT_FALSE(file.WriteMsg1014(nullptr));
    file.Close();
    EXPECT_FALSE(file.WriteMsg1014(&aux)) << "closed";

    ByteLayout expected = FileHeader();
    // The expected message carries 1017 although the one written had msg set to 1015.
    ExpectCorrections(expected, Corrections<NetMsg1017>(1));
    EXPECT_EQ(Bytes(), expected.bytes);
}

TEST_F(VrsNetMsgFileTest, FailedWritesAreReported)
{
    NetworkMsgFile file;
    ASSERT_TRUE(file.Create(Path().c_str()));
    const auto both = Corrections<NetMsg1017>(16);
    // The limit is 361 bytes. The first message ends at 7 + 254 = 261 and fits; the second would
    // need 515 and runs out partway, which the writer must report.
    testsupport::FileSizeLimit limit(7 + 254 + 100);
    ASSERT_TRUE(file.WriteMsg1017(&both));
    EXPECT_FALSE(file.WriteMsg1017(&both));
}

TEST_F(VrsNetMsgFileTest, PeekTwiceReadsOnce)
{
    const auto iono = Corrections<NetMsg1015>(2);
    const NetMsg1014 aux = Aux(9);
    ASSERT_TRUE(WriteFile(Path(), iono, aux));
    NetworkMsgFile file;
    EXPECT_EQ(file.PeekMsgNumber(), -1) << "no file";
    ASSERT_TRUE(file.Open(Path().c_str()));
    EXPECT_EQ(file.PeekMsgNumber(), 1015);
    EXPECT_EQ(file.PeekMsgNumber(), 1015);
    NetMsg1014 wrongKind;
    // A read of the wrong kind fails without consuming anything, so the right reader still gets
    // the whole message afterwards.
    EXPECT_FALSE(file.ReadMsg1014(&wrongKind)) << "the next message is a 1015";
    NetMsg1015 back;
    ASSERT_TRUE(file.ReadMsg1015(&back));
    ExpectSame(back, iono);
    EXPECT_EQ(file.PeekMsgNumber(), 1014);
    NetMsg1014 auxBack;
    ASSERT_TRUE(file.ReadMsg1014(&auxBack));
    ExpectSame(auxBack, aux);
    EXPECT_EQ(file.PeekMsgNumber(), 0);
}

TEST_F(VrsNetMsgFileTest, PushBackBeatsThePendingNumberWhichThenReturns)
{
    const auto iono = Corrections<NetMsg1015>(2);
    const auto both = Corrections<NetMsg1017>(3);
    ASSERT_TRUE(WriteFile(Path(), iono, both));
    NetworkMsgFile file;
    ASSERT_TRUE(file.Open(Path().c_str()));
    ASSERT_EQ(file.PeekMsgNumber(), 1015);
    NetMsg1015 first;
    ASSERT_TRUE(file.ReadMsg1015(&first));
    // From here the reader has already reported the number of the 1017. Putting a message in front
    // must not lose it, or the body that follows could no longer be matched to its kind.
    ASSERT_EQ(file.PeekMsgNumber(), 1017) << "pending";

    NetMsg1015 changed = first;
    // Entry 1 held -0.75 on disk, so getting 42 back proves the message came from the push-back
    // and not from a second read of the file.
    changed.sats[1].ionoDiff = 42.0f;
    ASSERT_TRUE(file.UnreadMsg1015(&changed));
    // There is a single slot; a second push-back is refused and must leave the first one intact.
    EXPECT_FALSE(file.UnreadMsg1015(&first)) << "one message at a time";
    EXPECT_EQ(file.PeekMsgNumber(), 1015);
    EXPECT_EQ(file.PeekMsgNumber(), 1015);
    NetMsg1017 notYet;
    // While a message is pushed back it is the next one, so asking for the kind that follows in
    // the file fails.
    EXPECT_FALSE(file.ReadMsg1017(&notYet));
    NetMsg1015 again;
    ASSERT_TRUE(file.ReadMsg1015(&again));
    ExpectSame(again, changed);

    EXPECT_EQ(file.PeekMsgNumber(), 1017);
    NetMsg1017 second;
    ASSERT_TRUE(file.ReadMsg1017(&second));
    ExpectSame(second, both);
    EXPECT_EQ(file.PeekMsgNumber(), 0);

    auto tooMany = Corrections<NetMsg1017>(16);
    tooMany.header.satCount = 17;
    // A refused push-back must not occupy the slot, as the valid one right after it has to
    // succeed.
    EXPECT_FALSE(file.UnreadMsg1017(&tooMany));
    ASSERT_TRUE(file.UnreadMsg1017(&second));
    EXPECT_EQ(file.PeekMsgNumber(), 1017) << "at the end of the file too";
}

TEST_F(VrsNetMsgFileTest, SkipDropsTheWholeMessageItNames)
{
    const NetMsg1014 aux = Aux(4);
    const auto geo = Corrections<NetMsg1016>(3);
    const auto iono = Corrections<NetMsg1015>(16);
    const auto both = Corrections<NetMsg1017>(5);
    ASSERT_TRUE(WriteFile(Path(), aux, geo, iono, both));
    NetworkMsgFile file;
    ASSERT_TRUE(file.Open(Path().c_str()));
    // This skip has no peek before it, the later ones do; both ways must land on the start of the
    // next message. For the correction kinds the length depends on satCount, for example 14 + 3 *
    // 11 = 47 bytes for the 1016.
    EXPECT_TRUE(file.SkipMsg()) << "takes the number itself";
    ASSERT_EQ(file.PeekMsgNumber(), 1016);
    EXPECT_TRUE(file.SkipMsg());
    ASSERT_EQ(file.PeekMsgNumber(), 1015);
    EXPECT_TRUE(file.SkipMsg());
    ASSERT_EQ(file.PeekMsgNumber(), 1017);
    NetMsg1017 back;
    ASSERT_TRUE(file.ReadMsg1017(&back));
    ExpectSame(back, both);

    // The file is at its end here, so this skip can only be satisfied by the pushed-back message.
    ASSERT_TRUE(file.UnreadMsg1017(&back));
    EXPECT_TRUE(file.SkipMsg()) << "a pushed-back message is dropped";
    EXPECT_EQ(file.PeekMsgNumber(), 0);
    EXPECT_FALSE(file.SkipMsg()) << "nothing left";
}

TEST_F(VrsNetMsgFileTest, OpenRefusesOtherFiles)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Each case breaks one thing: the version on either side of 2, the text, or the length, where
    // the cut header has 6 of its 7 bytes.
    const Case cases[] = {
        {"version 1", FileHeader(1).bytes},
        {"version 3", FileHeader(3).bytes},
        {"other magic", ByteLayout().Text("fFile").Le<std::int16_t>(2).bytes},
        {"cut header", ByteLayout().Text("nFile").Le<std::uint8_t>(2).bytes},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testsupport::WriteBytes(Path(), c.bytes));
        NetworkMsgFile file;
        EXPECT_FALSE(file.Open(Path().c_str()));
        // A refused file must leave the object as if none were open, hence -1 and not the 0 of a
        // clean end.
        EXPECT_EQ(file.PeekMsgNumber(), -1);
    }
    NetworkMsgFile file;
    EXPECT_FALSE(file.Open(scratch_.File("missing.nfl").c_str()));
    EXPECT_FALSE(file.Open(scratch_.Path().c_str())) << "a folder";
}

TEST_F(VrsNetMsgFileTest, MoreThanSixteenEntriesEndReading)
{
    for (std::int16_t number : {1015, 1016, 1017}) {
        SCOPED_TRACE(number);
        // Matches the entry sizes of the format, so the 17 entries below are present in full and
        // the count alone is what is wrong.
        const int entrySize = number == 1015 ? 7 : number == 1016 ? 11 : 15;
        ByteLayout b = FileHeader();
        const NetMsgHeader h = Head(17);
        // The head is laid out by hand because the writers refuse a count of 17.
        b.Le(number).Le(h.networkId).Le(h.subnetworkId).Le(h.tow).Le(h.multipleMessage);
        b.Le(h.masterId).Le(h.auxId).Le(h.satCount);
        b.Append(std::vector<std::uint8_t>(17 * entrySize, 0x11));
        // A valid message follows, and it must not be reached: after a bad count the reader stops
        // instead of searching for the next number.
        Expect1014(b, Aux(1));
        ASSERT_TRUE(testsupport::WriteBytes(Path(), b.bytes));

        NetworkMsgFile file;
        ASSERT_TRUE(file.Open(Path().c_str()));
        const Reading r = ReadAll(file);
        EXPECT_TRUE(r.whole.empty());
        EXPECT_EQ(r.failedReads, 1);
        EXPECT_EQ(r.lastPeek, -1);
    }
}

TEST_F(VrsNetMsgFileTest, UnknownNumbersAreNotSkipped)
{
    // Neighbours of the known range, a negated known number, and 0, which must not be mistaken for
    // the 0 that peek returns at the end of a file.
    for (std::int16_t number : {1013, 1018, -1014, 0}) {
        SCOPED_TRACE(number);
        ByteLayout b = FileHeader();
        Expect1014(b, Aux(1));
        b.Le(number);
        Expect1014(b, Aux(2));
        ASSERT_TRUE(testsupport::WriteBytes(Path(), b.bytes));

        NetworkMsgFile file;
        ASSERT_TRUE(file.Open(Path().c_str()));
        const Reading r = ReadAll(file);
        EXPECT_EQ(r.whole, std::vector<int>{1014});
        // A positive unknown number is handed out by the peek, and then SkipMsg fails because its
        // length is not known. Zero and negative ones already end reading at the peek, so no read
        // is tried.
        EXPECT_EQ(r.failedReads, number > 0 ? 1 : 0);
        EXPECT_EQ(r.lastPeek, -1);
        EXPECT_FALSE(file.SkipMsg());
    }
}

TEST_F(VrsNetMsgFileTest, AFileCutAnywhereReadsUpToTheDamage)
{
    // Ends with a 1017 that has no entries, so a cut right after a bare 14-byte head is also
    // covered.
    const std::vector<int> numbers = {1014, 1015, 1016, 1017, 1017};
    {
        NetworkMsgFile file;
        ASSERT_TRUE(file.Create(Path().c_str()));
        const NetMsg1014 aux = Aux(2);
        const auto iono = Corrections<NetMsg1015>(2);
        const auto geo = Corrections<NetMsg1016>(1);
        const auto both = Corrections<NetMsg1017>(3);
        const auto none = Corrections<NetMsg1017>(0);
        ASSERT_TRUE(file.WriteMsg1014(&aux));
        ASSERT_TRUE(file.WriteMsg1015(&iono));
        ASSERT_TRUE(file.WriteMsg1016(&geo));
        ASSERT_TRUE(file.WriteMsg1017(&both));
        ASSERT_TRUE(file.WriteMsg1017(&none));
    }
    const std::vector<std::uint8_t> whole = Bytes();
    // Message ends from the sizes: 7 + 35, 14 + 2 * 7, 14 + 11, 14 + 3 * 15, 14.
    const std::vector<std::size_t> ends = {42, 70, 95, 154, 168};
    ASSERT_EQ(whole.size(), ends.back());

    const std::string cut = Path("cut.nfl");
    // Tries every length from an empty file to the uncut 168 bytes.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(testsupport::WriteBytes(cut, whole.data(), length));
        NetworkMsgFile file;
        if (length < 7) {
            EXPECT_FALSE(file.Open(cut.c_str()));
            continue;
        }
        ASSERT_TRUE(file.Open(cut.c_str()));
        std::size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= length) ++complete;
        // Where the first incomplete message begins. At length 100 three messages are complete, so
        // start is 95 and 5 bytes of the fourth remain: its number can be read but its body
        // cannot.
        const std::size_t start = complete == 0 ? 7 : ends[complete - 1];
        const Reading r = ReadAll(file);
        EXPECT_EQ(r.whole, std::vector<int>(numbers.begin(), numbers.begin() + static_cast<long>(complete)));
        // A cut exactly between two messages looks like a shorter valid file, so it ends cleanly
        // with 0.
        if (length == start) {
            EXPECT_EQ(r.failedReads, 0);
            EXPECT_EQ(r.lastPeek, 0);
        } else {
            // A cut inside the number shows at the peek, any later cut at the read.
            EXPECT_EQ(r.failedReads, length - start < 2 ? 0 : 1);
            EXPECT_EQ(r.lastPeek, -1);
            EXPECT_EQ(file.PeekMsgNumber(), -1) << "reading stays ended";
        }
    }
}

TEST_F(VrsNetMsgFileTest, RandomBytesAfterTheHeaderNeverReadPastTheFile)
{
    // A fixed seed makes a failing round repeatable with the same library.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(1014, 1017);
    std::uniform_int_distribution<int> chunk(0, 40);
    int ended = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Valid numbers among the noise lead the reader into message bodies.
        ByteLayout b = FileHeader();
        for (int piece = 0; piece < 12; ++piece) {
            b.Le(static_cast<std::int16_t>(kind(random)));
            // The start value is drawn once, so each number is followed by 0 to 40 noise bytes,
            // often too few or too many for the body it announces.
            for (int i = chunk(random); i > 0; --i) b.Le(static_cast<std::uint8_t>(byte(random)));
        }
        ASSERT_TRUE(testsupport::WriteBytes(Path(), b.bytes));
        NetworkMsgFile file;
        ASSERT_TRUE(file.Open(Path().c_str()));
        const Reading r = ReadAll(file);
        EXPECT_LE(r.lastPeek, 0);
        // No particular messages are expected from noise. What must hold is that reading ends,
        // satCount stays within the array (checked in ReadKind), and the final state repeats.
        EXPECT_EQ(file.PeekMsgNumber(), r.lastPeek);
        if (r.lastPeek < 0) ++ended;
    }
    // Keeps the test meaningful: if most files happened to end cleanly, the damage paths would
    // hardly be exercised.
    EXPECT_GT(ended, 100) << "the noise was meant to damage most files";
}

}  // namespace vrs_vrs_net_msg_file_tests
