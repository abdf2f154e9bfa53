#pragma once

// The satellite number (1-32 GPS, 33-64 GLONASS, 65-96 SBAS) of a filter
// slot (0-31 GPS, 32-63 SBAS, 64-95 GLONASS); 0 outside 0..95.
inline constexpr int SatNumberOfSlot(int slot)
{
    if (slot < 0 || slot >= 96) return 0;
    if (slot < 32) return slot + 1;
    if (slot < 64) return slot + 33;
    return slot - 31;
}

// The filter slot of a satellite number (the inverse of SatNumberOfSlot);
// -1 outside 1..96.
inline constexpr int SlotOfSatNumber(int number)
{
    if (number >= 1 && number <= 32) return number - 1;
    if (number >= 33 && number <= 64) return number + 31;
    if (number >= 65 && number <= 96) return number - 33;
    return -1;
}

inline constexpr bool IsSbasSlot(int slot) { return slot >= 32 && slot < 64; }
inline constexpr bool IsGlonassSlot(int slot) { return slot >= 64 && slot < 96; }
