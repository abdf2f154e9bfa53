/*
 * Finds frames in the byte stream, checks them and hands each good payload to Dispatch, whose
 * decoders leave at most one kind of record pending. Feed keeps its place in member variables
 * between calls, so a frame may arrive in pieces of any size. GetMessage copies the pending record
 * out and releases it.
 */
#include <cstring>

#include "vimo_parser.h"

namespace vimo {

namespace {

constexpr uint8_t kStart1 = 0xA0;
constexpr uint8_t kStart2 = 0xA2;
constexpr uint8_t kEnd1 = 0xB0;
constexpr uint8_t kEnd2 = 0xB3;

}  // namespace

void VimoParser::Reset()
{
    ClearFrame();
    pending = kVimoNone;
    referenceWeek = 0;
    ClearCollection();
    previousClock = ClockStatus{};
    clockCorrection = 0;
    for (int s = 0; s <= kMaxSat; ++s) {
        phase[s] = 0;
        phaseTime[s] = 0;
        restartCount[s] = 0;
    }
}

void VimoParser::ClearFrame()
{
    previous = 0;
    inFrame = false;
    state = 0;
    lengthHigh = lengthLow = 0;
    remaining = 0;
    checksumHigh = checksumLow = 0;
    end1 = end2 = 0;
    std::memset(payload, 0, sizeof payload);
    payloadCount = 0;
}

void VimoParser::Feed(uint8_t b)
{
    if (!inFrame) {
        if (previous == kStart1 && b == kStart2) {
            inFrame = true;
            state = 0;
        } else {
            // Keeping every byte as previous lets A0 A0 A2 still open a frame.
            previous = b;
        }
        return;
    }
    switch (state) {
    case 0:
        lengthHigh = b;
        state = 1;
        return;
    case 1: {
        lengthLow = b;
        remaining = static_cast<uint32_t>(lengthHigh) << 8 | lengthLow;
        if (remaining >= kMaxPayload) {
            ClearFrame();
            return;
        }
        state = 2;
        return;
    }
    // The length counts down here, so the first byte after the payload is taken as the high
    // checksum byte; a zero length goes straight to it.
    case 2:
        if (remaining > 0) {
            payload[payloadCount++] = b;   // payloadCount < length < kMaxPayload
            --remaining;
        } else {
            checksumHigh = b;
            state = 4;
        }
        return;
    case 4:
        checksumLow = b;
        state = 5;
        return;
    case 5:
        end1 = b;
        state = 6;
        return;
    case 6: {
        end2 = b;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < payloadCount; ++i) sum += payload[i];
        const uint32_t checksum = static_cast<uint32_t>(checksumHigh) << 8 | checksumLow;
        // The checksum is the byte sum cut to 15 bits: 0x8001 is sent as 0x0001.
        if (end1 == kEnd1 && end2 == kEnd2 && checksum == (sum & 0x7FFFu)) {
            // Has to run before ClearFrame, which wipes the payload.
            Dispatch(payload, payloadCount);
        }
        ClearFrame();
        return;
    }
    default:
        ClearFrame();
        return;
    }
}

bool VimoParser::GetMessage(void* buffer, uint32_t size)
{
    const void* source = nullptr;
    uint32_t needed = 0;
    switch (pending) {
    case kVimoIonUtc:
        source = &ionUtc;
        needed = kIonUtcRecordSize;
        break;
    case kVimoEphemeris:
        source = &ephemeris;
        needed = kVimoEphemerisRecordSize;
        break;
    case kVimoEpoch:
        source = &epoch;
        needed = kVimoEpochRecordSize;
        break;
    default:
        return false;
    }
    // A missing or short buffer leaves the message pending, so the caller can try again.
    if (buffer == nullptr || size < needed) return false;
    std::memcpy(buffer, source, needed);
    pending = kVimoNone;
    return true;
}

}  // namespace vimo
