#pragma once

// The chip decoder library: frames and decodes the binary message stream of
// one family of GPS receiver chips.  The caller supplies the bytes through a
// vimodec_StreamServerClass and pulls finished records out one at a time.
// The two exports have C linkage so that a host can bind them with dlsym by
// their plain names.

#include <cstdint>

#define VIMO_API __attribute__((visibility("default")))

// Byte source implemented by the caller; it must outlive the decoder.
class vimodec_StreamServerClass {
public:
    // Stores the next byte and returns true, or false when no byte is
    // available (end of data, read error or a limit of the caller's).
    virtual bool ReadByte(uint8_t* out) = 0;
    // Every byte just read, before it is decoded.
    virtual void OnByte(uint8_t byte) = 0;
    // Kept for the layout of the interface; the library never calls it.
    virtual void OnStreamEvent(int32_t first, int32_t second) = 0;
    virtual ~vimodec_StreamServerClass() = default;
};

// Kind of the pending record, as ReadMessage reports it.
enum VimoRecordKind : int32_t {
    kVimoIonUtc = 0,      // IonUtcRecord, 74 bytes
    kVimoEphemeris = 1,   // VimoEphemerisRecord, 133 bytes
    kVimoEpoch = 2,       // VimoEpochRecord, 624 bytes
    kVimoNone = 3,
};

// The decoder.  Only DeleteDecoder destroys one, inside the library that made
// it, so the interface has no public destructor.
class vimodec_EngineClass {
public:
    // Back to the freshly created state; the byte source is not touched.
    virtual void Reset() = 0;
    // Reads bytes until a record is pending: 0 with its kind, or -1 with
    // kind 3 when the source ran dry.  Every call reads at least one byte.
    virtual int32_t ReadMessage(int32_t* kind) = 0;
    // Copies the pending record when size holds it; false (and the record
    // stays pending) otherwise.
    virtual bool GetMessage(void* buffer, uint32_t size) = 0;
    // The source has ended for good.  A second is built only when the first
    // message of the next one arrives, so the last one waits for this call:
    // it is built as any other when the stream ended between frames, and
    // after a cut inside a frame only when the second's closing navigation
    // solution came before the cut.  Returns 1 when the stream stopped inside
    // a frame (the half frame is dropped), else 0; kind gets the kind of the
    // record then pending.
    // Placed after the other three so that hosts built against them keep
    // their slots.
    virtual int32_t EndOfStream(int32_t* kind) = 0;

protected:
    ~vimodec_EngineClass() = default;
};

extern "C" {
// A decoder bound to source, or null when memory runs out.  Reads nothing.
VIMO_API vimodec_EngineClass* CreateDecoder(vimodec_StreamServerClass* source);
// Releases a decoder of CreateDecoder; null is ignored.
VIMO_API void DeleteDecoder(vimodec_EngineClass* decoder);
}

// Types of the two exports, for hosts that bind them at run time.
using VimoCreateDecoderFn = vimodec_EngineClass* (*)(vimodec_StreamServerClass*);
using VimoDeleteDecoderFn = void (*)(vimodec_EngineClass*);
