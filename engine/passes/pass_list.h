#pragma once

// The passes of a run over its epochs: even passes run backward in time, odd
// ones forward, and what a pass does is chosen by per-pass lists (bit n is
// pass n).

#include <bitset>
#include <cstddef>

using PassBits = std::bitset<128>;

inline constexpr int kMaxPasses = 128;

enum class PassDirection { Backward, Forward };

inline PassDirection DirectionOfPass(int pass) { return pass % 2 == 0 ? PassDirection::Backward : PassDirection::Forward; }
inline PassDirection DirectionOf(bool backward) { return backward ? PassDirection::Backward : PassDirection::Forward; }

// Whether the list names the pass; a pass outside the list's range is not named.
inline bool Listed(const PassBits& list, int pass)
{
    return pass >= 0 && static_cast<std::size_t>(pass) < list.size() && list.test(static_cast<std::size_t>(pass));
}

// A configured pass count within 0..kMaxPasses.
inline int BoundedPassCount(int configured) { return configured < 0 ? 0 : configured > kMaxPasses ? kMaxPasses : configured; }
