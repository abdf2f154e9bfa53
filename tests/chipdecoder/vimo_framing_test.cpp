/*
 * Feeds hand-built byte streams to the decoder and checks which frames it accepts and how
 * ReadMessage and GetMessage behave between frames. A table pairs each stream with the satellite
 * ids expected from it; the other tests drive a decoder by hand over a MemorySource that can grow
 * between calls. The decoder keeps a half-read frame from one ReadMessage to the next, so the
 * order of appending, reading and resetting matters.
 */
#include <gtest/gtest.h>

#include "chipdecoder/vimo_stream.h"

namespace chipdecoder_vimo_framing_tests {

using namespace vimotest;

namespace {

// An ephemeris message always makes a record, so it shows what the framing
// let through; byte 1 (the satellite id) tells the frames apart.
Bytes EphemerisPayload(uint8_t sat, size_t length = 92, uint8_t fill = 0)
{
    Bytes p(length, fill);
    p[0] = 15;
    p[1] = sat;
    return p;
}

std::vector<uint32_t> Sats(const Bytes& stream)
{
    std::vector<uint32_t> sats;
    for (const auto& e : DecodeAll(stream).eph) sats.push_back(+e.sat);
    return sats;
}

struct FramingCase {
    const char* name;
    Bytes stream;
    std::vector<uint32_t> sats;
};

// A frame ends in two checksum and two end bytes, so the checksum starts at size - 4. The frame
// comes in by value, so the caller's copy keeps its sum.
Bytes WithChecksum(Bytes frame, uint16_t checksum)
{
    const size_t at = frame.size() - 4;
    frame[at] = static_cast<uint8_t>(checksum >> 8);
    frame[at + 1] = static_cast<uint8_t>(checksum);
    return frame;
}

std::vector<FramingCase> FramingCases()
{
    const Bytes good7 = Frame(EphemerisPayload(7));
    // Bytes 15 and 9 plus 1021 times 255 add up to 260379; the low 15 bits are 0x791B, and the
    // case with the top bit set sends 0xF91B.
    const Bytes full = EphemerisPayload(9, 1023, 0xFF);   // byte sum far above 32767
    uint32_t sum = 0;
    for (uint8_t v : full) sum += v;
    Bytes tooLong = EphemerisPayload(11, 1024);
    // Behind its length bytes 04 00 this frame holds no A0, so nothing in it can pass for a new
    // start before good7.
    Bytes tooLongFrame = Frame(tooLong);
    return {
        {"plain frame", good7, {7}},
        {"noise before the start", Join({{0x00, 0xA2, 0xB0, 0xB3, 0xA0}, good7}), {7}},
        {"start at the second A0", Join({{0xA0}, good7}), {7}},
        {"length 1023 is collected, sum compared by 15 bits", Frame(full), {9}},
        {"length 1024 abandons the frame", Join({tooLongFrame, good7}), {7}},
        {"checksum with its top bit never matches",
         Join({WithChecksum(Frame(full), static_cast<uint16_t>((sum & 0x7FFF) | 0x8000)), good7}), {7}},
        {"wrong checksum", Join({WithChecksum(good7, 1), Frame(EphemerisPayload(8))}), {8}},
        {"wrong end bytes", Join({Frame(EphemerisPayload(5), 0xB2), good7}), {7}},
        {"zero-length frame decodes nothing", Join({Frame({}), good7}), {7}},
        {"two frames back to back", Join({good7, Frame(EphemerisPayload(3))}), {7, 3}},
        {"cut-off frame", Bytes(good7.begin(), good7.end() - 1), {}},
    };
}

}  // namespace

TEST(VimoFraming, Table)
{
    for (const auto& c : FramingCases()) EXPECT_EQ(Sats(c.stream), c.sats) << c.name;
}

TEST(VimoFraming, StartSplitAcrossReadsAndEveryByteNotified)
{
    const Bytes frame = Frame(EphemerisPayload(12));
    MemorySource source(Bytes{0x11, 0xA0});
    vimodec_EngineClass* d = CreateDecoder(&source);
    ASSERT_NE(d, nullptr);
    int32_t kind = -7;
    // The source runs dry right after A0, and the decoder must remember that start byte for the
    // next call.
    EXPECT_EQ(d->ReadMessage(&kind), -1);
    EXPECT_EQ(kind, kVimoNone);
    source.Append(Bytes(frame.begin() + 1, frame.end()));
    EXPECT_EQ(d->ReadMessage(&kind), 0);
    EXPECT_EQ(kind, kVimoEphemeris);
    EXPECT_EQ(+source.seen, source.data.size());
    VimoEphemerisRecord e{};
    EXPECT_TRUE(d->GetMessage(&e, sizeof e));
    EXPECT_EQ(+e.sat, 12u);
    DeleteDecoder(d);
}

TEST(VimoFraming, GetMessageAndPendingRecord)
{
    // Unfetched records are reported again after one more byte.
    Bytes stream = Frame(EphemerisPayload(4));
    stream.push_back(0x00);
    MemorySource source(stream);
    vimodec_EngineClass* d = CreateDecoder(&source);
    ASSERT_NE(d, nullptr);
    int32_t kind = -7;
    ASSERT_EQ(d->ReadMessage(&kind), 0);
    ASSERT_EQ(kind, kVimoEphemeris);
    uint8_t buffer[kVimoEphemerisRecordSize + 8] = {};
    // One byte short is refused with the buffer untouched, and the record stays pending.
    EXPECT_FALSE(d->GetMessage(buffer, kVimoEphemerisRecordSize - 1));
    EXPECT_EQ(buffer[0], 0);
    ASSERT_EQ(d->ReadMessage(&kind), 0);
    EXPECT_EQ(kind, kVimoEphemeris);
    EXPECT_TRUE(d->GetMessage(buffer, kVimoEphemerisRecordSize));
    EXPECT_EQ(buffer[0], 4);
    EXPECT_FALSE(d->GetMessage(buffer, sizeof buffer));
    EXPECT_EQ(d->ReadMessage(&kind), -1);
    EXPECT_EQ(kind, kVimoNone);
    DeleteDecoder(d);
    DeleteDecoder(nullptr);
}

TEST(VimoFraming, EmptySourceAndResetDropsAHalfFrame)
{
    MemorySource empty;
    vimodec_EngineClass* d = CreateDecoder(&empty);
    ASSERT_NE(d, nullptr);
    int32_t kind = -7;
    EXPECT_EQ(d->ReadMessage(&kind), -1);
    EXPECT_EQ(kind, kVimoNone);

    // Half a frame, Reset, then a whole one: only the whole one decodes.
    const Bytes a = Frame(EphemerisPayload(21));
    empty.Append(Bytes(a.begin(), a.begin() + 10));
    EXPECT_EQ(d->ReadMessage(&kind), -1);
    // The ten bytes are four of header and six of payload. Without the reset the next frame would
    // be taken for the rest of that payload.
    d->Reset();
    empty.Append(Frame(EphemerisPayload(22)));
    ASSERT_EQ(d->ReadMessage(&kind), 0);
    VimoEphemerisRecord e{};
    ASSERT_TRUE(d->GetMessage(&e, sizeof e));
    EXPECT_EQ(+e.sat, 22u);
    DeleteDecoder(d);
}

}  // namespace chipdecoder_vimo_framing_tests
