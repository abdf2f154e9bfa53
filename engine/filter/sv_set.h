#pragma once

// Satellite sets of the filter over the 0-based slot numbering (GPS 0–31,
// SBAS 32–63, GLONASS 64–95, L2 keys + 96).  Members ordered by slot give the
// order of the per-satellite states of a block, so IndexOf and NthMember map
// between a satellite and its state position.

#include <cstdint>

std::uint16_t PopCount32(std::uint32_t w);
std::uint16_t PopCount64(std::uint32_t lo, std::uint32_t hi);

// 64 bits: word 0 holds bits 0–31, word 1 bits 32–63.
struct SvMask {
    int Test(int b) const { return static_cast<int>((word[b >> 5] >> (b & 31)) & 1u); }
    void Set(int b) { word[b >> 5] |= 1u << (b & 31); }
    void Clear(int b) { word[b >> 5] &= ~(1u << (b & 31)); }
    SvMask& operator|=(const SvMask& m);
    SvMask& operator&=(const SvMask& m);
    SvMask operator~() const;
    int operator!=(const SvMask& m) const;

    std::uint32_t word[2];
};

// 128 bits: mask 0 holds slots 0–63, mask 1 slots 64–127.
struct SvSet {
    void Clear();
    // Slots above 127 are never members: Set ignores them, Test reads 0.
    void Set(std::uint16_t slot) {
        if (slot < 128) mask[slot >> 6].Set(slot & 63);
    }
    void Reset(std::uint16_t slot) {
        if (slot < 128) mask[slot >> 6].Clear(slot & 63);
    }
    // Both halves become m; SvMask{} empties the set.
    void Assign(SvMask m);
    static SvSet* Union(SvSet* out, const SvSet* a, const SvSet* b);

    int Test(std::uint16_t slot) const { return slot < 128 ? mask[slot >> 6].Test(slot & 63) : 0; }
    std::uint16_t Count() const;
    // Members below slot, or −1 when slot is not a member.
    std::int16_t IndexOf(std::uint16_t slot) const;
    // Slot of member n (0-based, by increasing slot); 0 when there is none.
    std::uint16_t NthMember(int n) const;
    // The lowest member from slot from on; −1 when there is none.
    int LowestFrom(int from) const;
    // Mask 0 or 1; any other index reads as the shared empty mask, which is
    // why the pointer is to const.
    const SvMask* Word(int index) const;
    // Copies mask 0 or 1 into out; out is cleared for any other index.
    SvMask* GetMask(SvMask* out, int index) const;
    bool Any() const;
    SvSet operator~() const;
    // this = this & ~other.
    void Subtract(const SvSet& other);

    SvMask mask[2];
};

SvSet operator&(const SvSet& a, const SvSet& b);
