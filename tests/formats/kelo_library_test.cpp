/*
 * Checks the Kelo coder and decoder library at the level of frames and bytes, without KeloFile.
 * Messages are built by hand or from a seeded generator, encoded to frames, joined into streams
 * and decoded from memory, and the results are compared over the whole message buffer. One frame
 * is also put together from scratch, so that coder and decoder cannot agree on a shared mistake.
 * Further tests cover refused input, seeking, damaged streams and loading next to the chip
 * library. Coders and decoders are created and deleted through the library object that owns them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "chipdecoder/vimo_stream.h"
#include "formats/chip_library.h"
#include "formats/kelo_test_util.h"

namespace formats_kelo_library_tests {

using namespace kelotest;

namespace {

// CRC-32 written bit by bit from its definition (reflected 0xEDB88320).
uint32_t BitwiseCrc32(const uint8_t* p, size_t n)
{
    // The register starts as all ones and is inverted at the end.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Appends the low byte first: 149 becomes 95 00 00 00 in hex.
void Le32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A frame built from the byte format the library's header documents.
Bytes HandFrame(int kind, const uint8_t* payload, uint32_t n)
{
    // Four sync bytes, a four-byte length, version, kind, payload and a four-byte checksum: 14
    // bytes around the payload, so 149 bytes make a frame of 163.
    Bytes f = {0xD5, 0x4B, 0x45, 0x4C};
    Le32(f, n);
    f.push_back(1);
    f.push_back(static_cast<uint8_t>(kind));
    f.insert(f.end(), payload, payload + n);
    // The checksum covers length, version, kind and payload, but not the four sync bytes.
    Le32(f, BitwiseCrc32(f.data() + 4, f.size() - 4));
    return f;
}

KeloMessage TimeMarker(uint32_t seconds, uint16_t week)
{
    KeloMessage m;
    m.SetByte(kelo::kKind, kKeloNavigation);
    m.Put<uint16_t>(kelo::kSubType, kelo::nav::kTimeMarker);
    m.Put<uint32_t>(kelo::nav::kMarkerSeconds, seconds);
    m.Put<uint16_t>(kelo::nav::kMarkerWeek, week);
    return m;
}

// Every byte of the first `size` bytes random, the rest zero.
KeloMessage RandomMessage(int kind, int size, std::mt19937& rng)
{
    KeloMessage m;
    for (int i = 0; i < size; ++i) m.SetByte(i, static_cast<uint8_t>(rng()));
    // Set after the loop, which has just filled the kind byte with a random value.
    m.SetByte(kelo::kKind, kind);
    return m;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

bool SameBytes(const KeloMessage& a, const KeloMessage& b)
{
    // Compares the full buffer, so bytes behind the encoded part must come back as zero too.
    return std::memcmp(a.data(), b.data(), kKeloMessageSize) == 0;
}

} // namespace

TEST(KeloLibrary, FramesFollowTheDocumentedByteFormat)
{
    const char* check = "123456789";
    // Proves the reference checksum first, as the hand-built frame is worth nothing if it is
    // wrong.
    ASSERT_EQ(BitwiseCrc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);  // published check value

    const KeloMessage m = TimeMarker(345600, 2100);
    const Bytes hand = HandFrame(kKeloNavigation, m.data(), kKeloNavigationSize);
    EXPECT_EQ(Encode(m, kKeloNavigation, kKeloNavigationSize), hand);
    const auto decoded = DecodeAll(hand);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].kind, kKeloNavigation);
    EXPECT_EQ(decoded[0].position, 0);
    EXPECT_TRUE(SameBytes(decoded[0].message, m));
}

TEST(KeloLibrary, EveryKindRoundTripsWhole)
{
    std::mt19937 rng(24);
    const struct {
        int kind;
        int size;
    } kinds[] = {{kKeloAttribute, kKeloAttributeSize}, {kKeloNavigation, kKeloNavigationSize},
                 {kKeloSbasMessage, kKeloSbasSize}, {kKeloObservation, kKeloMessageSize}};
    for (const auto& k : kinds) {
        KeloMessage m = RandomMessage(k.kind, k.size, rng);
        if (k.kind == kKeloObservation) {
            // 62 satellites: every record of both systems in use.
            for (int s = 0; s < 2; ++s) {
                // Counts and ids are set over the random bytes. A random id of 0 in the last
                // record would mark it unused, and its other bytes might not be kept.
                m.SetByte(kelo::obs::SystemBlock(s) + kelo::obs::kBlockCount, 31);
                for (int i = 0; i < 31; ++i) m.SetByte(kelo::obs::Record(s, i) + kelo::obs::kRecId, 1 + i);
            }
        }
        // The full message size is passed for the shorter kinds too, and the coder takes what the
        // kind needs.
        const Bytes frame = Encode(m, k.kind, kKeloMessageSize);
        ASSERT_FALSE(frame.empty()) << k.kind;
        EXPECT_LE(frame.size(), static_cast<size_t>(kKeloMaxEncodedSize));
        const auto decoded = DecodeAll(frame);
        ASSERT_EQ(decoded.size(), 1u) << k.kind;
        EXPECT_EQ(decoded[0].kind, k.kind);
        EXPECT_TRUE(SameBytes(decoded[0].message, m)) << k.kind;
    }
}

TEST(KeloLibrary, ObservationKeepsRecordsUpToTheLastInUse)
{
    using namespace kelo::obs;
    KeloMessage m;
    m.SetByte(kelo::kKind, kKeloObservation);
    m.SetByte(SystemBlock(0) + kBlockCount, 2);
    m.SetByte(Record(0, 0) + kRecId, 3);
    m.SetByte(Record(0, 1) + kRecId, 9);
    // A record in use beyond the count is kept too.
    m.SetByte(Record(0, 4) + kRecId, 17);
    // Index 4 lies beyond the count of 2. Keeping it means storing five records, including the
    // empty ones at 2 and 3, and the size check below expects exactly that.
    m.Put<double>(Signal(0, 4, 3) + kSigPhase, -12.25);
    m.Put<double>(kPosition + 16, 4.0e6);
    const Bytes frame = Encode(m, kKeloObservation, kKeloMessageSize);
    EXPECT_EQ(frame.size(), static_cast<size_t>(kKeloFrameOverhead + 2 + kHeadSize + 5 * kRecordSize + kTailSize));
    const auto decoded = DecodeAll(frame);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(SameBytes(decoded[0].message, m));
}

// A refusal returns 0 and a success the frame length. The rows cover unknown kinds, sizes too
// small for their kind and an output buffer one byte short.
TEST(KeloLibrary, EncodeRefusesBadKindsAndSizes)
{
    KeloCoder* coder = Library().CreateCoder();
    KeloMessage m = TimeMarker(1, 2);
    Bytes out(kKeloMaxEncodedSize);
    const struct {
        int kind, size, capacity;
    } bad[] = {{3, kKeloMessageSize, kKeloMaxEncodedSize}, {0, kKeloMessageSize, kKeloMaxEncodedSize},
               {kKeloNavigation, 148, kKeloMaxEncodedSize}, {kKeloAttribute, 149, kKeloMaxEncodedSize},
               {kKeloObservation, 536, kKeloMaxEncodedSize}, {kKeloNavigation, 149, 162}};
    for (const auto& b : bad) EXPECT_EQ(coder->Encode(b.kind, b.size, m.data(), out.data(), b.capacity, 0), 0) << b.kind;
    // 149 payload bytes and 14 around them fill the 163-byte buffer exactly, so the limit itself
    // is accepted.
    EXPECT_EQ(coder->Encode(kKeloNavigation, 149, m.data(), out.data(), 163, 0), 163);
    Library().DeleteCoder(coder);
}

TEST(KeloLibrary, SeekingToAReturnedPositionReadsTheSameMessage)
{
    std::mt19937 rng(5);
    std::vector<KeloMessage> sent;
    Bytes stream;
    for (int i = 0; i < 6; ++i) {
        const int kind = i % 2 == 0 ? kKeloAttribute : kKeloObservation;
        KeloMessage m = RandomMessage(kind, kind == kKeloAttribute ? kKeloAttributeSize : 200, rng);
        if (kind == kKeloObservation) m.SetByte(kelo::obs::SystemBlock(0), 0), m.SetByte(kelo::obs::SystemBlock(1), 0);
        const Bytes f = Encode(m, kind, kKeloMessageSize);
        stream.insert(stream.end(), f.begin(), f.end());
        sent.push_back(m);
    }
    const auto all = DecodeAll(stream);
    ASSERT_EQ(all.size(), sent.size());
    MemorySource source(stream);
    KeloDecoder* d = Library().CreateDecoder(&source);
    // Going backwards makes each read depend on the seek alone, because the decoder never simply
    // continues from the message before.
    for (size_t i = all.size(); i-- > 0;) {
        // Position first, then Reset: the decoder starts afresh at the new place and counts its
        // positions from there, hence the 0 below.
        source.position = static_cast<size_t>(all[i].position);
        d->Reset();
        int32_t kind = 0;
        EXPECT_EQ(d->ReadMessage(&kind), 0) << "positions after a Reset count from the seek";
        EXPECT_EQ(kind, all[i].kind);
        KeloMessage again;
        d->GetMessage(again.data(), again.size());
        EXPECT_TRUE(SameBytes(again, sent[i])) << i;
        // The decoder stops at the message's end.
        EXPECT_EQ(source.position, i + 1 < all.size() ? static_cast<size_t>(all[i + 1].position) : stream.size());
    }
    Library().DeleteDecoder(d);
}

TEST(KeloLibrary, GarbageAndDamagedFramesGiveNoMessageAndResync)
{
    std::mt19937 rng(7);
    Bytes garbage(5000);
    for (auto& b : garbage) b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(DecodeAll(garbage).empty());

    const Bytes a = Encode(TimeMarker(10, 2000), kKeloNavigation, kKeloNavigationSize);
    const Bytes b = Encode(TimeMarker(20, 2000), kKeloNavigation, kKeloNavigationSize);
    const Bytes c = Encode(TimeMarker(30, 2000), kKeloNavigation, kKeloNavigationSize);
    Bytes damaged = b;
    // Byte 40 lies in the payload, which starts at byte 10, so the head stays valid and only the
    // checksum can reveal the change.
    damaged[40] ^= 0x10;
    // A false frame head whose claimed length runs over the next real frame.
    Bytes falseHead = {0xD5, 0x4B, 0x45, 0x4C, 149, 0, 0, 0, 1, 5, 0xEE};
    const Bytes stream = Join({Bytes(garbage.begin(), garbage.begin() + 100), a, damaged, falseHead, c,
                               Bytes{0xD5, 0x4B}});
    const auto decoded = DecodeAll(stream);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].message.Get<uint32_t>(kelo::nav::kMarkerSeconds), 10u);
    EXPECT_EQ(decoded[0].position, 100);
    EXPECT_EQ(decoded[1].message.Get<uint32_t>(kelo::nav::kMarkerSeconds), 30u);
    // Positions count the skipped bytes as well: 100 + 163 + 163 + 11 = 437.
    EXPECT_EQ(decoded[1].position, static_cast<int32_t>(100 + a.size() + damaged.size() + falseHead.size()));

    // A wrong version or kind is refused as well.
    for (int at : {8, 9}) {
        Bytes bad = a;
        bad[at] = 7;
        EXPECT_TRUE(DecodeAll(bad).empty()) << at;
    }
}

TEST(KeloLibrary, TheSourcesLimitEndsTheData)
{
    const Bytes a = Encode(TimeMarker(10, 2000), kKeloNavigation, kKeloNavigationSize);
    const Bytes stream = Join({a, a});
    MemorySource source(stream);
    // Only 20 bytes of the second frame lie within the limit, so it counts as cut off although the
    // stream holds it whole.
    source.limit = a.size() + 20;
    KeloDecoder* d = Library().CreateDecoder(&source);
    int32_t kind = 0;
    EXPECT_EQ(d->ReadMessage(&kind), 0);
    EXPECT_EQ(d->ReadMessage(&kind), -1);
    // Asking again after the end must give -1 once more.
    EXPECT_EQ(d->ReadMessage(&kind), -1);
    Library().DeleteDecoder(d);
}

// Both libraries stay loaded and both decoders alive together, so a mix-up of their exported
// functions would show as a wrong kind or value.
TEST(KeloLibrary, ChipAndKeloDecodersEachDecodeTheirOwnStreamInOneProcess)
{
    ChipLibrary chip;
    KeloLibrary kelo;
    ASSERT_EQ(+chip.Load(NEP_VIMO_LIBRARY_PATH), kStatusOk);
    ASSERT_EQ(+kelo.Load(NEP_KELO_LIBRARY_PATH), kStatusOk);

    vimotest::Bytes ephemeris(92, 0);
    ephemeris[0] = 15;
    ephemeris[1] = 23;
    // The sources are declared before the decoders that read from them and outlive them.
    vimotest::MemorySource chipSource(vimotest::Frame(ephemeris));
    MemorySource keloSource(Encode(TimeMarker(77, 2001), kKeloNavigation, kKeloNavigationSize));
    vimodec_EngineClass* vimo = chip.CreateDecoder(&chipSource);
    KeloDecoder* keloDecoder = kelo.CreateDecoder(&keloSource);
    ASSERT_NE(vimo, nullptr);
    ASSERT_NE(keloDecoder, nullptr);

    // Starts with a value that is no expected kind, so a call that leaves it untouched fails the
    // check.
    int32_t kind = -7;
    ASSERT_EQ(vimo->ReadMessage(&kind), 0);
    EXPECT_EQ(kind, kVimoEphemeris);
    VimoEphemerisRecord record{};
    ASSERT_TRUE(vimo->GetMessage(&record, sizeof record));
    // Byte 1 of the payload comes back as the satellite. Unary plus hands the check a copy instead
    // of a reference into the record.
    EXPECT_EQ(+record.sat, 23u);

    ASSERT_EQ(keloDecoder->ReadMessage(&kind), 0);
    EXPECT_EQ(kind, kKeloNavigation);
    KeloMessage m;
    keloDecoder->GetMessage(m.data(), m.size());
    EXPECT_EQ(m.Get<uint32_t>(kelo::nav::kMarkerSeconds), 77u);

    // Each decoder goes back to the library that made it, while that library is still loaded.
    chip.DeleteDecoder(vimo);
    kelo.DeleteDecoder(keloDecoder);
}

TEST(KeloLibrary, MissingLibraryGivesTheFamilyStatus)
{
    KeloLibrary library;
    EXPECT_EQ(+library.Load("/nonexistent/libkelocoder.so"), kStatusKeloEmpty);
    EXPECT_FALSE(library.IsLoaded());
    MemorySource source;
    // Without a loaded library both create calls return null instead of calling into it.
    EXPECT_EQ(library.CreateDecoder(&source), nullptr);
    EXPECT_EQ(library.CreateCoder(), nullptr);
    // The chip library has decoder exports but no coder: refused too.
    EXPECT_EQ(+library.Load(NEP_VIMO_LIBRARY_PATH), kStatusKeloEmpty);
}

}  // namespace formats_kelo_library_tests
