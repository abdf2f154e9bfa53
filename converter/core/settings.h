#pragma once

// The converter's settings file: the input and output folder of each of the
// six pages and each page's three "Use" boxes, stored as one raw record of
// 3150 bytes (twelve 261-byte folder slots, then six flag triples).

#include <array>
#include <cstddef>
#include <string>

namespace fmconv {

inline constexpr std::size_t kSettingsSlotSize = 261;
inline constexpr int kSettingsSlotCount = 12;
inline constexpr std::size_t kSettingsFlagOffset = kSettingsSlotSize * kSettingsSlotCount; // 3132
inline constexpr std::size_t kSettingsSize = kSettingsFlagOffset + 18;                       // 3150
static_assert(kSettingsSize == 3150);

enum class UseFlag { Gps = 0, Glonass = 1, Sbas = 2 };

class AppSettings {
public:
    using Block = std::array<char, kSettingsSize>;

    // Every folder the current folder with a trailing '/', every box checked
    // but page 1's SBAS box; the path is the settings file's.
    void SetDefaults(const std::string& currentFolder, const std::string& cfgPath);
    // The same with the process's current folder and GetConfigFilePath().
    void SetDefaults();
    // Reads the record from path; a file that is missing, unreadable or
    // shorter than the record gives the defaults.  A longer file's first 3150
    // bytes are used.  A slot without its terminator reads as empty; a
    // non-zero flag byte reads as 1.
    void Load(const std::string& path);
    // Writes the record to the loaded path, creating its folder.  The old file
    // stays as it was when the record cannot be written whole.
    bool Save() const;

    const std::string& CfgPath() const { return cfgPath_; }
    // The stored bytes as they are written.
    const Block& DirectoryBlock() const { return block_; }

    // slot 0..11: page (slot / 2 + 1), input for even slots, output for odd.
    std::string Directory(int slot) const;
    // page 1..6.
    bool GetUseFlag(int page, UseFlag flag) const;
    // pair 0..2 (pages 1-2, 3-4, 5-6): the folders of the pair's first page,
    // then of its second.  A folder of 261 characters or more does not fit
    // its slot and is not remembered: the slot is left empty (so are the
    // defaults' slots when the current folder is that long).
    void SetDirectories(int pair, const std::string& firstIn, const std::string& firstOut, const std::string& secondIn,
                        const std::string& secondOut);
    void SetUseFlags(int page, bool gps, bool glonass, bool sbas);

    // Byte offset of a page's flag triple: the triples run in the order the
    // mode sheet shows its pages (2, 1, 4, 3, 6, 5).
    static std::size_t FlagOffset(int page);

private:
    void SetSlot(int slot, const std::string& text);

    std::string cfgPath_;
    Block block_{};
};

} // namespace fmconv
