#pragma once

// Compact (Hatanaka) RINEX decompression: the text difference of epoch lines
// and flag strings, and the numeric difference arcs of observation values and
// the receiver clock.  Independent of the observation records; the compact
// reader feeds it line by line and reads the restored values back.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace crinex {

// The arc order is the one character before '&' of an initialisation field,
// so a single digit: orders 0 to 9 all fit.
inline constexpr int kMaxArcOrder = 9;
// One arc per SatNumber 1-96 and per position of the satellite's type list.
inline constexpr int kArcSatellites = 96;
inline constexpr int kArcTypes = 20;
inline constexpr int kFlagChars = 2 * kArcTypes;
// A RINEX 3 epoch line of 999 satellites needs 41 + 3 * 999 columns.
inline constexpr int kMaxEpochLine = 4096;

// The arc keeps running sums: value[0] is the current value and value[k]
// the latest k-th difference, so reading costs nothing and a field costs one
// pass over at most order + 1 values.
struct CompactArc {
    int32_t order;  // -1 after a malformed initialisation: differences are ignored until the next one
    int32_t count;  // number of stored values minus one
    double value[kMaxArcOrder + 1];

    void Clear()
    {
        order = 0;
        count = 0;
        value[0] = 0.0;
    }
    void Start(int arcOrder, double initial);
    void Add(double difference);
    // The value at the current epoch.
    double Value() const { return value[0]; }
};

// Decompresses the field that starts at `cursor` into `arc` (null: the field
// is parsed and discarded).  Returns the cursor past the field and its
// separator.  *empty tells whether the field was empty (the arc is cleared).
std::size_t DecompressField(std::string_view line, std::size_t cursor, CompactArc* arc, bool* empty);

// Overlays a text difference on dst[0..n): every character that is not a
// blank replaces the one at its column; '&' stands for a blank.
void OverlayText(char* dst, std::size_t n, std::string_view text);

// Number of a compact field: integers (the usual case) exactly and fast,
// anything else through the column reader; a field that is no number reads 0.
double FieldNumber(std::string_view field);

class CompactDecoder {
public:
    CompactDecoder();

    // Version 1.0 (compressed RINEX 2) or 3.x (compressed RINEX 3).
    void SetVersion1(bool version1) { version1_ = version1; }
    bool IsVersion1() const { return version1_; }

    // Clears every arc, blanks every flag string and forgets the epoch line.
    void Reset();

    // Applies one epoch line as read (a full line when it starts with '&' in
    // version 1.0 or '>' in version 3, a text difference otherwise) and
    // returns the reconstructed line.
    std::string_view ApplyEpochLine(std::string_view line);
    std::string_view EpochLine() const { return std::string_view(epochLine_, static_cast<std::size_t>(epochLength_)); }

    // The clock line: one field; an empty line clears the arc.
    void ApplyClockLine(std::string_view line);
    double ClockValue() const { return clockArc_.Value(); }

    // Blanks the flag strings of SatNumbers 1-96 for which keep[n - 1] is false.
    void BlankFlagsExcept(const bool keep[kArcSatellites]);
    void BlankAllFlags();

    // One data line of SatNumber sat (1-96) whose type list has typeCount
    // entries: the first kArcTypes fields go into the satellite's arcs, further
    // fields are parsed and dropped, and the rest of the line updates its flag
    // string.
    void ApplyDataLine(int sat, int typeCount, std::string_view line);

    // Restored value (integer units of the compressor) of type position i.
    double Value(int sat, int i) const { return dataArc_[sat - 1][i].Value(); }
    char Lli(int sat, int i) const { return flagText_[sat - 1][2 * i]; }
    char Ssi(int sat, int i) const { return flagText_[sat - 1][2 * i + 1]; }

private:
    bool version1_ = true;
    int epochLength_ = 0;
    CompactArc clockArc_;
    CompactArc dataArc_[kArcSatellites][kArcTypes];
    char flagText_[kArcSatellites][kFlagChars];
    char epochLine_[kMaxEpochLine];
};

} // namespace crinex
