#pragma once

// The engine's satellite number: 1-32 GPS (PRN), 33-64 GLONASS (slot + 32),
// 65-96 SBAS (PRN - 55).  Arrays indexed by it have 97 entries; 0 is no
// satellite.  RINEX names the same satellites G01-G32, R01-R32 and S20-S51
// (PRN 120-151).

#include <bitset>

inline constexpr int kSystemGps = 0;
inline constexpr int kSystemGlonass = 1;
inline constexpr int kSystemSbas = 2;

class SatNumber {
public:
    static constexpr int kFirstGps = 1;
    static constexpr int kFirstGlonass = 33;
    static constexpr int kFirstSbas = 65;
    static constexpr int kMax = 96;
    static constexpr int kPerSystem = 32;

    constexpr SatNumber() = default;
    static constexpr SatNumber FromNumber(int number) { return SatNumber(number); }
    // A system index (kSystemGps...) and its own number: GPS PRN, GLONASS
    // slot, SBAS PRN (120-151).  Out of range gives an invalid number.
    static constexpr SatNumber FromSystem(int system, int prn)
    {
        switch (system) {
        case kSystemGps: return InRange(prn, 1, 32) ? SatNumber(prn) : SatNumber();
        case kSystemGlonass: return InRange(prn, 1, 32) ? SatNumber(prn + 32) : SatNumber();
        case kSystemSbas: return InRange(prn, 120, 151) ? SatNumber(prn - 55) : SatNumber();
        default: return SatNumber();
        }
    }
    // A RINEX satellite id: letter (blank is GPS in version 2) and its two
    // digits.  Any other letter or number gives an invalid number.
    static constexpr SatNumber FromRinex(char letter, int number)
    {
        switch (letter) {
        case ' ':
        case 'G': return FromSystem(kSystemGps, number);
        case 'R': return FromSystem(kSystemGlonass, number);
        case 'S': return FromSystem(kSystemSbas, number + 100);
        default: return SatNumber();
        }
    }

    constexpr int number() const { return number_; }
    constexpr bool IsValid() const { return InRange(number_, 1, kMax); }
    constexpr bool IsGps() const { return system() == kSystemGps; }
    constexpr bool IsGlonass() const { return system() == kSystemGlonass; }
    constexpr bool IsSbas() const { return system() == kSystemSbas; }
    // kSystemGps, kSystemGlonass, kSystemSbas, or -1 for an invalid number.
    constexpr int system() const { return IsValid() ? (number_ - 1) / kPerSystem : -1; }
    // GPS PRN, GLONASS slot, SBAS PRN (120-151); 0 for an invalid number.
    constexpr int prn() const
    {
        switch (system()) {
        case kSystemGps: return number_;
        case kSystemGlonass: return number_ - 32;
        case kSystemSbas: return number_ + 55;
        default: return 0;
        }
    }
    // The two digits of the RINEX id (S20 is PRN 120).
    constexpr int rinexNumber() const { return IsSbas() ? prn() - 100 : prn(); }
    // 'G', 'R', 'S'; '\0' for an invalid number.
    constexpr char letter() const
    {
        constexpr char kLetters[] = {'G', 'R', 'S'};
        return IsValid() ? kLetters[system()] : '\0';
    }

    friend constexpr bool operator==(SatNumber, SatNumber) = default;

private:
    constexpr explicit SatNumber(int number) : number_(number) {}
    static constexpr bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

    int number_ = 0;
};

// A set of satellites given as a list of numbers 1..128 (bit k-1 for k).
using SvBits = std::bitset<128>;
