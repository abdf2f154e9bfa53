#pragma once

// The Kelo coder library: turns decoded Kelo messages into the bytes of a
// Kelo raw-data file and back.  The caller supplies the file's bytes through
// a KeloStreamServer and pulls decoded messages out one at a time; for
// writing it hands a decoded message to a KeloCoder and appends the bytes it
// returns.  The message layouts are in kelo/kelo_layout.h.
//
// Byte format of a file: a sequence of frames, nothing between them.
//
//   offset  size  field
//   0       4     sync word D5 4B 45 4C
//   4       4     payload length n, little-endian
//   8       1     format version (1)
//   9       1     message kind (2, 4, 5 or 6)
//   10      n     payload
//   10+n    4     CRC-32 (IEEE, reflected, as zlib) of bytes 4 .. 10+n-1,
//                 little-endian
//
// Payload of kind 4, 5 and 6: the first 536, 149 or 56 bytes of the decoded
// message, whole.  Payload of kind 2 (observations): the numbers of satellite
// records kept of system 0 and 1 (one byte each, at most 31), then bytes
// 0-63 of the message, the kept records of system 0, the kept records of
// system 1 and bytes 17,672-17,711.  A system keeps its records up to the
// last one in use (its count, or its last record with a non-zero id).
// Decoding zero-fills every byte the payload does not carry.  Messages are
// self-contained, so a reader may start at any frame.
//
// A frame is accepted only when its version, kind, length and CRC agree;
// after a false sync word the decoder hunts on from the byte after it, so
// bytes of another format never decode as messages.
//
// The exports have C linkage so that a host binds them with dlsym by their
// plain names.

#include <cstdint>

#define KELO_API __attribute__((visibility("default")))

// Size of every decoded message buffer.
inline constexpr int32_t kKeloMessageSize = 17712;
// Bytes of the decoded message that each kind carries.
inline constexpr int32_t kKeloAttributeSize = 536;
inline constexpr int32_t kKeloNavigationSize = 149;
inline constexpr int32_t kKeloSbasSize = 56;
// Frame bytes around the payload: sync, length, version, kind, CRC.
inline constexpr int32_t kKeloFrameOverhead = 14;
// The longest frame Encode produces (an observation message with 31
// satellites in each system); an output buffer of this size always suffices.
inline constexpr int32_t kKeloMaxEncodedSize = kKeloFrameOverhead + 2 + 64 + 2 * 31 * 284 + 40;

// Message kinds.
enum KeloMessageKind : int32_t {
    kKeloObservation = 2,
    kKeloAttribute = 4,
    kKeloNavigation = 5,
    kKeloSbasMessage = 6,
};

// Byte source implemented by the caller; it must outlive the decoder.
class KeloStreamServer {
public:
    // Stores the next byte and returns true, or false when no byte is
    // available (end of data, read error or a limit of the caller's).
    virtual bool ReadByte(uint8_t* out) = 0;
    // Bytes passed over while hunting for the next frame.
    virtual void OnSkipped(int32_t bytes) = 0;
    // A message was decoded: its kind and stream position.
    virtual void OnMessage(int32_t kind, int32_t position) = 0;
    // A sync word at position led to no valid frame (reason: 1 version or
    // kind, 2 length, 3 CRC).
    virtual void OnFrameRejected(int32_t position, int32_t reason) = 0;
    virtual ~KeloStreamServer() = default;
};

// The decoder.  Only DeleteDecoder destroys one, inside the library.
class KeloDecoder {
public:
    // Drops any partly read frame; the next ReadMessage starts at the byte
    // source's current read position, which becomes stream position 0 of the
    // positions it returns.
    virtual void Reset() = 0;
    // Reads up to the end of the next complete message (never beyond it) and
    // stores its kind.  Returns its stream position: the bytes read since
    // creation or the last Reset before its first byte.  A caller that seeks
    // the source, calls Reset and adds where it sought, gets absolute
    // positions; seeking back to one and Reset delivers the same message
    // again.  -1: no further message (the source gave no more bytes).
    virtual int32_t ReadMessage(int32_t* kind) = 0;
    // Copies the message last read into buffer (up to size bytes; the rest of
    // a larger buffer is zeroed).  Nothing happens without a message.
    virtual void GetMessage(void* buffer, int32_t size) = 0;

protected:
    ~KeloDecoder() = default;
};

// The coder.  Only DeleteCoder destroys one, inside the library.
class KeloCoder {
public:
    // Encodes one decoded message of kind (size: its buffer, at least the
    // bytes the kind carries) into out and returns the number of bytes to
    // append to the file.  0 for a kind not listed above, a size too small
    // for the kind, or a capacity below the frame (kKeloMaxEncodedSize always
    // suffices).  The last argument is reserved (0).
    virtual int32_t Encode(int32_t kind, int32_t size, const void* message, void* out, int32_t capacity,
                           int32_t reserved) = 0;

protected:
    ~KeloCoder() = default;
};

// The exports' names are those of other decoder libraries too, so a host
// binds them by name at run time through the types below; the declarations
// are seen only where the library itself is built.
#ifdef KELO_BUILDING_LIBRARY
extern "C" {
// A decoder bound to source, or null when memory runs out.  Reads nothing.
KELO_API KeloDecoder* CreateDecoder(KeloStreamServer* source);
// Releases a decoder of CreateDecoder; null is ignored.
KELO_API void DeleteDecoder(KeloDecoder* decoder);
// A coder, or null when memory runs out.
KELO_API KeloCoder* CreateCoder();
// Releases a coder of CreateCoder; null is ignored.
KELO_API void DeleteCoder(KeloCoder* coder);
}
#endif

// Types of the exports, for hosts that bind them at run time.
using KeloCreateDecoderFn = KeloDecoder* (*)(KeloStreamServer*);
using KeloDeleteDecoderFn = void (*)(KeloDecoder*);
using KeloCreateCoderFn = KeloCoder* (*)();
using KeloDeleteCoderFn = void (*)(KeloCoder*);
