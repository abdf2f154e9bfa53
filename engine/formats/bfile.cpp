/*
 * Converts B-file records between byte buffers and structs, and translates between the eight
 * observation modes and an ObsHeader's type lists. Each encoder and its decoder must keep the same
 * field order and widths. One constant table describes the modes: GetModeInfo hands out its rows,
 * BlockGroup maps a row's blocks to signal groups, and SetTypeLists expands a row into lists.
 * ChooseMode goes the other way, from lists to a mode number.
 */
#include "formats/bfile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "nep/obs_records.h"
#include "foundation/byte_order.h"

namespace bfile {

namespace {

constexpr char kVersionText[] = "Version:";

// Fixed field -> terminated text (the field need not hold a NUL).
void TakeText(const uint8_t* field, int width, char* out)
{
    // The output needs room for width + 1 characters, since a full field still gets a NUL: a
    // 10-byte type field goes into an 11-character array.
    int n = 0;
    while (n < width && field[n] != 0) {
        out[n] = static_cast<char>(field[n]);
        ++n;
    }
    out[n] = '\0';
}

// Text -> fixed field, NUL-padded, cut to the width.
void PutText(const char* text, int width, uint8_t* field)
{
    // Clearing comes before the null test, so a null text gives an empty field. A text as long as
    // the field leaves no NUL in it.
    std::memset(field, 0, static_cast<std::size_t>(width));
    if (text == nullptr) return;
    for (int i = 0; i < width && text[i] != '\0'; ++i) field[i] = static_cast<uint8_t>(text[i]);
}

//                    blocks  phase groups            code groups             wl1 wl2
constexpr ModeInfo kModes[8] = {
    {1, {true, false, false, false}, {true, false, false, false}, 1, 0},
    {2, {true, false, true, false}, {true, false, false, false}, 1, 2},
    {3, {true, true, true, false}, {true, true, true, false}, 1, 1},
    {1, {false, false, false, false}, {true, false, false, false}, 0, 0},
    {2, {true, true, false, false}, {true, true, false, false}, 1, 0},
    {2, {true, false, true, false}, {true, false, true, false}, 1, 1},
    {3, {true, true, false, true}, {true, true, false, true}, 1, 1},
    {4, {true, true, true, true}, {true, true, true, true}, 1, 1},
};

bool IsBlankAttribute(char a) { return a == ' ' || a == '\0'; }

// Group of one per-system list entry, or -1.
int GroupOfSystemEntry(char band, char attribute)
{
    if (band == '1') {
        // Blank is tested before strchr, which also matches the NUL ending its string and would
        // take a '\0' attribute for one of the letters. Blank means group 0 on band 1, but joins
        // the P letters in group 2 on band 2.
        if (IsBlankAttribute(attribute) || attribute == 'C') return 0;
        if (std::strchr("MNPWY", attribute) != nullptr) return 1;
    } else if (band == '2') {
        if (IsBlankAttribute(attribute) || std::strchr("MNPWY", attribute) != nullptr) return 2;
        if (std::strchr("CLSX", attribute) != nullptr) return 3;
    }
    return -1;
}

int Clamp(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

} // namespace

bool DecodeHeader(const uint8_t in[kHeaderSize], Header* out)
{
    // The version text is compared up to its first NUL, ignoring case.
    char text[10] = {};
    TakeText(in, 9, text);
    if (std::strlen(text) != std::strlen(kVersionText)) return false;
    for (std::size_t i = 0; i < std::strlen(kVersionText); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(kVersionText[i])))
            return false;
    }
    // Decoding goes into a local header, so a refused mode leaves the caller's *out as it was.
    // Byte 9 is passed over.
    Header h;
    h.formatVersion = in[10];
    TakeText(in + 11, kTypeFieldSize, h.receiverType);
    TakeText(in + 21, kTypeFieldSize, h.navFirmware);
    TakeText(in + 31, kTypeFieldSize, h.channelFirmware);
    h.mode = le::Get<int16_t>(in + 41);
    h.week = le::Get<int32_t>(in + 43);
    h.blockCount = in[47];
    TakeText(in + 48, kSerialFieldSize, h.serial);
    if (GetModeInfo(h.mode) == nullptr) return false;
    *out = h;
    return true;
}

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize])
{
    // Bytes no field covers, the last 22 among them, stay zero. The mode is not checked here: a
    // default Header with mode 0 is written, but DecodeHeader refuses it.
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kVersionText, sizeof kVersionText);   // with its NUL
    out[10] = h.formatVersion;
    PutText(h.receiverType, kTypeFieldSize, out + 11);
    PutText(h.navFirmware, kTypeFieldSize, out + 21);
    PutText(h.channelFirmware, kTypeFieldSize, out + 31);
    le::Put<int16_t>(out + 41, h.mode);
    le::Put<int32_t>(out + 43, h.week);
    out[47] = h.blockCount;
    PutText(h.serial, kSerialFieldSize, out + 48);
}

void DecodeEpoch(const uint8_t in[kEpochRecordSize], EpochRecord* out)
{
    // The order of the reads is the layout: time begins at byte 4, position at 12, velocity at 36,
    // the clock values at 48 and 56, quality at 64 and satCount at 66. The site gets no NUL.
    le::Reader r(in);
    r.Bytes(reinterpret_cast<uint8_t*>(out->site), 4);
    out->time = r.Get<double>();
    for (double& v : out->position) v = r.Get<double>();
    for (float& v : out->velocity) v = r.Get<float>();
    out->clockOffset = r.Get<double>();
    out->clockDrift = r.Get<double>();
    out->quality = r.Get<uint16_t>();
    out->satCount = r.Get<int8_t>();
}

bool IsPlausibleEpoch(const EpochRecord& e)
{
    // A NaN time fails these comparisons and is refused. 604800 is 7 * 86400, and the end of the
    // week itself still passes. A count byte of 0xFF was read as -1 and is refused.
    return e.satCount >= 0 && e.time >= 0.0 && e.time <= 604800.0;
}

void EncodeEpoch(const EpochRecord& e, uint8_t out[kEpochRecordSize])
{
    le::Writer w(out);
    w.Bytes(reinterpret_cast<const uint8_t*>(e.site), 4);
    w.Put(e.time);
    for (double v : e.position) w.Put(v);
    for (float v : e.velocity) w.Put(v);
    w.Put(e.clockOffset);
    w.Put(e.clockDrift);
    w.Put(e.quality);
    w.Put(e.satCount);
}

void DecodeSatHead(const uint8_t in[kSatHeadSize], SatHead* out)
{
    out->satellite = in[0];
    out->elevation = in[1];
    out->azimuthHalf = in[2];
    out->status = in[3];
}

void EncodeSatHead(const SatHead& s, uint8_t out[kSatHeadSize])
{
    out[0] = s.satellite;
    out[1] = s.elevation;
    out[2] = s.azimuthHalf;
    out[3] = s.status;
}

void DecodeBlock(const uint8_t in[kBlockSize], Block* out)
{
    // The packed layout puts rangeRate at the odd offset 19 and phase at 23, so the bytes cannot
    // simply be copied over a Block with normal alignment.
    le::Reader r(in);
    out->codeTime = r.Get<double>();
    out->codeCorrection = r.Get<float>();
    out->correctionCount = r.Get<uint16_t>();
    out->phaseStatus = r.Get<uint8_t>();
    out->flags = r.Get<uint8_t>();
    out->status = r.Get<uint8_t>();
    out->snr = r.Get<uint8_t>();
    out->blockStatus = r.Get<uint8_t>();
    out->rangeRate = r.Get<int32_t>();
    out->phase = r.Get<double>();
}

void EncodeBlock(const Block& b, uint8_t out[kBlockSize])
{
    le::Writer w(out);
    w.Put(b.codeTime);
    w.Put(b.codeCorrection);
    w.Put(b.correctionCount);
    w.Put(b.phaseStatus);
    w.Put(b.flags);
    w.Put(b.status);
    w.Put(b.snr);
    w.Put(b.blockStatus);
    w.Put(b.rangeRate);
    w.Put(b.phase);
}

const ModeInfo* GetModeInfo(int mode)
{
    // Modes count from 1, table rows from 0. The pointer leads into the constant table, so it
    // stays valid and must not be freed.
    if (mode < 1 || mode > 8) return nullptr;
    return &kModes[mode - 1];
}

int BlockGroup(const ModeInfo& m, int j)
{
    // Blocks follow the group order, but a mode may skip a group. Mode 6 holds groups 0 and 2, so
    // its block 1 maps to kGroupL2P; mode 7 has no group 2, so its block 2 maps to kGroupL2Civil.
    // Other values of j come back unchecked.
    if (m.blocks == 2 && j == 1 && m.phase[kGroupL2P]) return kGroupL2P;
    if (m.blocks == 3 && j == 2 && m.code[kGroupL2Civil]) return kGroupL2Civil;
    return j;
}

int ChooseMode(const ObsHeader& header)
{
    bool phase[4] = {};
    bool code[4] = {};
    if (header.flags & ObsHeader::kTypeLists) {
        if (header.typeCount == 0) {
            const int systems = Clamp(header.systemCount, ObsHeader::kMaxSystems);
            for (int s = 0; s < systems; ++s) {
                const int n = Clamp(header.systemTypeCount[s], ObsHeader::kMaxTypes);
                for (int i = 0; i < n; ++i) {
                    const char type = header.systemTypeLetter[s][i];
                    if (type != 'L' && type != 'C') continue;
                    const int g = GroupOfSystemEntry(header.systemTypeBand[s][i], header.systemTypeAttribute[s][i]);
                    if (g < 0) continue;
                    (type == 'L' ? phase : code)[g] = true;
                }
            }
        } else {
            const int n = Clamp(header.typeCount, ObsHeader::kMaxTypes);
            for (int i = 0; i < n; ++i) {
                const char type = header.typeLetter[i];
                const char band = header.typeBand[i];
                if (type == 'L' && band == '1') phase[0] = true;
                if (type == 'L' && band == '2') phase[2] = true;
                if (type == 'C' && band == '1') code[0] = true;
                if (type == 'C' && band == '2') code[3] = true;
                if (type == 'P' && band == '1') code[1] = true;
                if (type == 'P' && band == '2') code[2] = true;
            }
        }
    }
    // The order of the tests decides. L1, L2, C1 and P2 set phase 0 and 2 and code 0 and 2; with
    // code 1 absent the result is 6. Empty lists give 3. Modes 2 and 4 are never returned: the
    // lists SetTypeLists builds for them lead to 6 and 1.
    if (code[3]) return code[2] ? 8 : 7;
    if (code[2] || phase[2]) return code[1] ? 3 : 6;
    if (code[1]) return 5;
    if (code[0] || phase[0]) return 1;
    return 3;
}

void SetTypeLists(const ModeInfo& m, ObsHeader* header)
{
    const bool* P = m.phase;
    const bool* C = m.code;

    struct Single {
        bool on;
        char letter, band;
    };
    // A D entry needs phase and code of the same group. Mode 2 has L2 phase but no L2 code, so its
    // list is L1, L2, C1, D1.
    const Single single[] = {
        // L2 and D2 come from the civil group when there is no P-code phase.
        {P[0], 'L', '1'}, {P[2] || P[3], 'L', '2'}, {C[0], 'C', '1'}, {C[1], 'P', '1'},
        {C[2], 'P', '2'}, {C[3], 'C', '2'}, {P[0] && C[0], 'D', '1'}, {(P[2] && C[2]) || (P[3] && C[3]), 'D', '2'},
    };
    header->typeCount = 0;
    std::memset(header->typeLetter, 0, sizeof header->typeLetter);
    std::memset(header->typeBand, 0, sizeof header->typeBand);
    for (const Single& s : single) {
        if (!s.on) continue;
        header->typeLetter[header->typeCount] = s.letter;
        header->typeBand[header->typeCount] = s.band;
        ++header->typeCount;
    }

    struct Entry {
        bool on;
        const char* text;   // letter, band, attribute
    };
    const bool both[4] = {P[0] && C[0], P[1] && C[1], P[2] && C[2], P[3] && C[3]};
    // Mode 8 turns on all 25 entries, so the header's per-system arrays need room for that many.
    // X1C depends on the code group alone: mode 4, without phase, still gets C1C and X1C.
    const Entry system[] = {
        {P[0], "L1C"}, {P[1], "L1P"}, {P[2], "L2P"}, {P[3], "L2C"},
        {C[0], "C1C"}, {C[1], "C1P"}, {C[2], "C2P"}, {C[3], "C2C"},
        {both[0], "D1C"}, {both[1], "D1P"}, {both[2], "D2P"}, {both[3], "D2C"},
        {both[0], "S1C"}, {both[1], "S1P"}, {both[2], "S2P"}, {both[3], "S2C"},
        {C[0], "X1C"},
        {both[0], "11C"}, {both[1], "11P"}, {both[2], "12P"}, {both[3], "12C"},
        {both[0], "21C"}, {both[1], "21P"}, {both[2], "22P"}, {both[3], "22C"},
    };
    header->systemCount = 1;
    std::memset(header->systemLetter, 0, sizeof header->systemLetter);
    // The loop below uses systemTypeCount[0] as the next free index, so it must start at zero.
    // Clearing whole arrays also drops entries of other systems.
    std::memset(header->systemTypeCount, 0, sizeof header->systemTypeCount);
    std::memset(header->systemTypeLetter, 0, sizeof header->systemTypeLetter);
    std::memset(header->systemTypeBand, 0, sizeof header->systemTypeBand);
    std::memset(header->systemTypeAttribute, 0, sizeof header->systemTypeAttribute);
    header->systemLetter[0] = 'G';
    for (const Entry& e : system) {
        if (!e.on) continue;
        const int i = header->systemTypeCount[0]++;
        header->systemTypeLetter[0][i] = e.text[0];
        header->systemTypeBand[0][i] = e.text[1];
        header->systemTypeAttribute[0][i] = e.text[2];
    }

    header->epochDataCount = 4;
    std::memset(header->epochDataKinds, 0, sizeof header->epochDataKinds);
    std::memcpy(header->epochDataKinds, "WVTP", 4);
    header->wavelengthFactorL1 = m.wavelengthL1;
    header->wavelengthFactorL2 = m.wavelengthL2;
    // ChooseMode reads the lists only when this flag is set.
    header->flags |= ObsHeader::kTypeLists;
}

} // namespace bfile
