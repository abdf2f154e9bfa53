/*
 * Keeps the folders and Use flags in one byte block that is read and written as it stands. Load
 * fills the block from a file or falls back to SetDefaults, and Save writes it through a temporary
 * file to cfgPath_, so one of the first two has to run before Save can succeed. Folder changes
 * pass through SetSlot, which enforces the slot size.
 */
#include "converter/core/settings.h"

#include "converter/core/paths.h"
#include "converter/core/system.h"
#include "converter/core/text.h"
#include "platform/platform.h"

#include <cstring>
#include <filesystem>

namespace fmconv {

namespace {

// FlagOffset does no range check of its own, so the flag accessors test the page here first.
bool ValidPage(int page)
{
    return page >= 1 && page <= 6;
}

} // namespace

std::size_t AppSettings::FlagOffset(int page)
{
    // The exclusive or swaps the pages of each pair: page 1 gives index 1 and offset 3135, page 2
    // gives index 0 and offset 3132.
    return kSettingsFlagOffset + 3 * static_cast<std::size_t>((page - 1) ^ 1);
}

// The longest folder that fits has 260 characters, as the slot's last byte is kept for the
// terminator.
void AppSettings::SetSlot(int slot, const std::string& text)
{
    // A cut folder would send the next run's files elsewhere: one that does
    // not fit is not remembered.
    const bool fits = text.size() < kSettingsSlotSize;
    CopyString(block_.data() + static_cast<std::size_t>(slot) * kSettingsSlotSize, fits ? text : std::string(),
               kSettingsSlotSize);
}

void AppSettings::SetDefaults(const std::string& currentFolder, const std::string& cfgPath)
{
    cfgPath_ = cfgPath;
    block_.fill(0);
    const std::string folder = currentFolder.empty() ? std::string("/") : WithSlash(currentFolder);
    for (int slot = 0; slot < kSettingsSlotCount; ++slot) SetSlot(slot, folder);
    for (int page = 1; page <= 6; ++page) SetUseFlags(page, true, true, page != 1);
}

void AppSettings::SetDefaults()
{
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    SetDefaults(ec ? std::string() : current.string(), GetConfigFilePath());
}

void AppSettings::Load(const std::string& path)
{
    cfgPath_ = path;
    // Read into a separate block, so that a short or failed read never leaves block_ half filled.
    Block read{};
    const plat::FileHandle h = plat::OpenRead(path);
    if (h == plat::kInvalidHandle) {
        SetDefaults();
        return;
    }
    std::int64_t got = 0;
    // One read may return fewer bytes than asked for; the loop goes on until the record is full or
    // the file ends or fails.
    while (got < static_cast<std::int64_t>(kSettingsSize)) {
        const std::int64_t n = plat::Read(h, read.data() + got, static_cast<std::int64_t>(kSettingsSize) - got);
        if (n <= 0) break;
        got += n;
    }
    plat::Close(h);
    if (got != static_cast<std::int64_t>(kSettingsSize)) {
        SetDefaults();
        return;
    }
    block_ = read;
    // Storing each slot again through SetSlot applies the size rule: a slot with no terminator
    // yields 261 characters and becomes empty.
    for (int slot = 0; slot < kSettingsSlotCount; ++slot) {
        const char* s = read.data() + static_cast<std::size_t>(slot) * kSettingsSlotSize;
        // A slot without its terminator holds no whole folder.
        SetSlot(slot, std::string(s, ::strnlen(s, kSettingsSlotSize)));
    }
    for (std::size_t i = kSettingsFlagOffset; i < kSettingsSize; ++i) block_[i] = read[i] != 0 ? 1 : 0;
}

bool AppSettings::Save() const
{
    if (cfgPath_.empty()) return false;
    const std::string folder = GetDirectoryPart(cfgPath_);
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    // Written beside the old file and moved over it, so that a failed write
    // leaves the old settings in place.
    const std::string temp = plat::MakeTempFile(folder.empty() ? "." : folder, ".fmconv-settings");
    if (temp.empty()) return false;
    bool ok = false;
    if (const plat::FileHandle h = plat::OpenWrite(temp, false); h != plat::kInvalidHandle) {
        ok = plat::Write(h, block_.data(), static_cast<std::int64_t>(kSettingsSize)) ==
             static_cast<std::int64_t>(kSettingsSize);
        plat::Close(h);
    }
    ok = ok && plat::RenameFile(temp, cfgPath_);
    // Also reached when the rename fails, so no temporary file is left behind.
    if (!ok) plat::RemoveFile(temp);
    return ok;
}

std::string AppSettings::Directory(int slot) const
{
    if (slot < 0 || slot >= kSettingsSlotCount) return {};
    const char* s = block_.data() + static_cast<std::size_t>(slot) * kSettingsSlotSize;
    // The bounded length keeps the read inside the slot.
    return std::string(s, ::strnlen(s, kSettingsSlotSize));
}

bool AppSettings::GetUseFlag(int page, UseFlag flag) const
{
    return ValidPage(page) && block_[FlagOffset(page) + static_cast<std::size_t>(flag)] != 0;
}

void AppSettings::SetDirectories(int pair, const std::string& firstIn, const std::string& firstOut,
                                 const std::string& secondIn, const std::string& secondOut)
{
    if (pair < 0 || pair > 2) return;
    // Each pair owns four consecutive slots: pair 1 fills slots 4 to 7, the folders of pages 3 and
    // 4.
    SetSlot(4 * pair, firstIn);
    SetSlot(4 * pair + 1, firstOut);
    SetSlot(4 * pair + 2, secondIn);
    SetSlot(4 * pair + 3, secondOut);
}

void AppSettings::SetUseFlags(int page, bool gps, bool glonass, bool sbas)
{
    if (!ValidPage(page)) return;
    const std::size_t at = FlagOffset(page);
    block_[at] = gps ? 1 : 0;
    block_[at + 1] = glonass ? 1 : 0;
    block_[at + 2] = sbas ? 1 : 0;
}

} // namespace fmconv
