/*
 * Set algebra and rank queries on fixed bit sets, held as four 32-bit words in two masks. Counting
 * splits a word into bytes and sums table entries. IndexOf turns a slot into its position among
 * the members, and NthMember goes the other way. The operators work on whole masks, so a
 * complement also contains slots that no satellite uses.
 */
#include "filter/sv_set.h"

#include <algorithm>
#include <array>

namespace {

// Entry b is the number of set bits in b, so entry 11 (binary 1011) is 3; the table is built at
// compile time.
constexpr std::array<std::uint16_t, 256> kByteBits = [] {
    std::array<std::uint16_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int v = b; v != 0; v >>= 1) table[b] = static_cast<std::uint16_t>(table[b] + (v & 1));
    return table;
}();

}  // namespace

std::uint16_t PopCount32(std::uint32_t w) {
    return static_cast<std::uint16_t>(kByteBits[w & 0xFF] + kByteBits[(w >> 8) & 0xFF] +
                                      kByteBits[(w >> 16) & 0xFF] + kByteBits[w >> 24]);
}

std::uint16_t PopCount64(std::uint32_t lo, std::uint32_t hi) {
    return static_cast<std::uint16_t>(PopCount32(hi) + PopCount32(lo));
}

SvMask& SvMask::operator|=(const SvMask& m) {
    word[0] |= m.word[0];
    word[1] |= m.word[1];
    return *this;
}

SvMask& SvMask::operator&=(const SvMask& m) {
    word[0] &= m.word[0];
    word[1] &= m.word[1];
    return *this;
}

SvMask SvMask::operator~() const { return SvMask{{~word[0], ~word[1]}}; }

int SvMask::operator!=(const SvMask& m) const { return word[0] != m.word[0] || word[1] != m.word[1]; }

void SvSet::Clear() { mask[0] = mask[1] = SvMask{}; }

void SvSet::Assign(SvMask m) { mask[0] = mask[1] = m; }

// out may be a but not a distinct b, because its mask is overwritten with a's before b is read.
SvSet* SvSet::Union(SvSet* out, const SvSet* a, const SvSet* b) {
    for (int i = 0; i < 2; ++i) {
        out->mask[i] = a->mask[i];
        out->mask[i] |= b->mask[i];
    }
    return out;
}

std::uint16_t SvSet::Count() const {
    return static_cast<std::uint16_t>(PopCount64(mask[0].word[0], mask[0].word[1]) +
                                      PopCount64(mask[1].word[0], mask[1].word[1]));
}

std::int16_t SvSet::IndexOf(std::uint16_t slot) const {
    if (!Test(slot)) return -1;
    const SvMask& own = mask[slot >> 6];
    int below = 0;
    for (int b = 0; b < (slot & 63); ++b) below += own.Test(b);
    // The whole lower mask precedes an upper slot. In {3, 40, 70}, slot 70 has no member below it
    // in its own mask and two here, so its index is 2.
    if (slot >= 64) below += PopCount64(mask[0].word[0], mask[0].word[1]);
    return static_cast<std::int16_t>(below);
}

int SvSet::LowestFrom(int from) const {
    for (int s = std::max(from, 0); s < 128; ++s)
        if (Test(static_cast<std::uint16_t>(s))) return s;
    return -1;
}

std::uint16_t SvSet::NthMember(int n) const {
    std::uint16_t seen = 0;
    for (int m = 0; m < 2; ++m)
        for (int b = 0; b < 64; ++b) {
            if (!mask[m].Test(b)) continue;
            // A negative n never matches. The 0 returned without a match is also a valid slot, so
            // n must lie below Count() for the result to mean a member.
            if (++seen == n + 1) return static_cast<std::uint16_t>(64 * m + b);
        }
    return 0;
}

const SvMask* SvSet::Word(int index) const {
    static const SvMask empty{};
    return index == 0 || index == 1 ? &mask[index] : &empty;
}

SvMask* SvSet::GetMask(SvMask* out, int index) const {
    *out = index == 0 || index == 1 ? mask[index] : SvMask{};
    return out;
}

bool SvSet::Any() const {
    return (mask[0].word[0] | mask[0].word[1] | mask[1].word[0] | mask[1].word[1]) != 0;
}

SvSet SvSet::operator~() const { return SvSet{{~mask[0], ~mask[1]}}; }

void SvSet::Subtract(const SvSet& other) {
    for (int i = 0; i < 2; ++i) mask[i] &= ~other.mask[i];
}

SvSet operator&(const SvSet& a, const SvSet& b) {
    SvSet out = a;
    out.mask[0] &= b.mask[0];
    out.mask[1] &= b.mask[1];
    return out;
}
