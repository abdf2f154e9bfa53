#pragma once

// The name rules between a Tavrune raw file set and a Kelo raw-data file:
// the two share a name but its first letter, which is the file's type letter
// (B, E, S, D, W for the raw set, G for Kelo).

#include <string>

namespace fmconv {

// The type letter of a Kelo raw-data file, the letter nepconv's names carry
// too, so that the Kelo pages list what either program wrote.
inline constexpr char kKeloTypeLetter = 'G';

// The name with its first character replaced by letter, in the letter case
// of the character it replaces ("bsitea10.182", 'G' -> "gsitea10.182").  A
// folder in front is kept; an empty name stays empty.
std::string WithTypeLetter(const std::string& path, char letter);

} // namespace fmconv
