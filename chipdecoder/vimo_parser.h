#pragma once

// All decoding state of one decoder: the framing of the byte stream, the
// message decoders and the epoch assembly.  Fixed-size; allocates nothing.

#include <cstdint>

#include "vimo/vimo_records.h"
#include "vimo/vimodec.h"

namespace vimo {

inline constexpr uint32_t kMaxPayload = 1024;
inline constexpr int kMaxSat = 32;

struct ClockStatus {
    double tow = 0;        // s
    double drift = 0;      // Hz
    double bias = 0;       // ns
    uint32_t gpsTimeMs = 0;
    uint16_t week = 0;
    uint8_t satsUsed = 0;
};

struct Measurement {
    double time = 0;          // s of week
    double pseudorange = 0;   // m
    double carrierRate = 0;   // carrier frequency as a range rate, m/s
    double carrierPhase = 0;
    uint32_t timeTag = 0;
    uint16_t timeInTrack = 0;
    uint16_t deltaRangeInterval = 0;
    uint16_t meanDeltaRangeTime = 0;
    uint16_t extrapolationTime = 0;
    uint8_t channel = 0;
    uint8_t sat = 0;
    uint8_t syncFlags = 0;
    uint8_t cn0[10] = {};
    uint8_t phaseErrorCount = 0;
    uint8_t lowPowerCount = 0;
    uint8_t restartFlags = 0;
};

struct NavSolution {
    double tow = 0;            // s
    double latitude = 0;       // degrees
    double longitude = 0;      // degrees
    double drift = 0;          // Hz
    double bias = 0;           // ns
    float heightEllipsoid = 0; // m
    float heightMsl = 0;       // m
    uint16_t validity = 0;
    uint16_t type = 0;
    uint16_t week = 0;
    uint8_t mapDatum = 0;
    double speed = 0;          // m/s
    double course = 0;         // degrees
    double climbRate = 0;      // m/s
};

// Restart flags the assembler sets on a measurement.
inline constexpr uint8_t kPhaseRestarted = 0x80;
inline constexpr uint8_t kRestartedWithoutDeltaRange = 0x14;

class VimoParser {
public:
    VimoParser() { Reset(); }

    void Reset();
    // One byte of the stream; a finished frame is decoded at once.
    void Feed(uint8_t b);
    int32_t PendingKind() const { return pending; }
    bool GetMessage(void* buffer, uint32_t size);
    // End of the stream for good: builds the last second when it is whole;
    // true when the stream stopped inside a frame.
    bool Finish();

    // Message decoding, reachable for tests of single payloads.
    void Dispatch(const uint8_t* payload, uint32_t length);

private:
    void ClearFrame();
    void DecodeSubframe(const uint8_t* payload, uint32_t length);
    void DecodeEphemeris(const uint8_t* payload, uint32_t length);
    void DecodeClockStatus(const uint8_t* payload, uint32_t length);
    void DecodeMeasurement(const uint8_t* payload, uint32_t length);
    void DecodeNavSolution(const uint8_t* payload, uint32_t length);

    // Full week of a broadcast week count of `modulus` weeks.
    int32_t ResolveWeek(uint32_t truncated, int32_t modulus, int32_t fallbackOffset) const;

    // Epoch assembly.
    bool AcceptTime(double seconds, uint32_t* t);
    void OnClockStatus(const ClockStatus& c);
    void OnMeasurement(const Measurement& m);
    void OnNavSolution(const NavSolution& n);
    void BuildEpoch();
    bool EpochTimeTest();
    void RestartPhases();
    void CheckClockJump(double* bias, double* jump, uint8_t* restart);
    void FillChannel(Measurement& m, double bias, double jump, VimoChannelEntry* out);
    void ClearCollection();

    // Framing.
    bool inFrame = false;
    uint8_t previous = 0;
    int state = 0;
    uint8_t lengthHigh = 0, lengthLow = 0;
    uint32_t remaining = 0;
    uint8_t checksumHigh = 0, checksumLow = 0;
    uint8_t end1 = 0, end2 = 0;
    uint8_t payload[kMaxPayload] = {};
    uint16_t payloadCount = 0;

    int32_t pending = kVimoNone;
    IonUtcRecord ionUtc{};
    VimoEphemerisRecord ephemeris{};
    VimoEpochRecord epoch{};

    // Week of the latest clock status (0 = none yet): the reference for the
    // truncated week counts of the navigation message.
    uint16_t referenceWeek = 0;

    // Epoch collection of one second.
    Measurement measurements[kVimoMaxChannels];
    int measurementCount = 0;
    ClockStatus clock;
    NavSolution nav;
    uint32_t epochTow = 0;
    bool epochTowSet = false;
    uint8_t presence = 0;   // 1 clock, 2 measurement, 4 navigation

    ClockStatus previousClock;
    double clockCorrection = 0;   // accumulated, s
    double phase[kMaxSat + 1] = {};       // cycles
    double phaseTime[kMaxSat + 1] = {};   // s; 0 = no state
    uint8_t restartCount[kMaxSat + 1] = {};
};

}  // namespace vimo
