// Inputs on which the fuzz targets found a fault, read again the way the
// target read them.  Every one must give its clear answer; under the
// sanitizer build they also show that no read goes out of bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "converter/core/settings.h"
#include "support/test_support.h"

namespace fuzz_fuzz_regressions_tests {

namespace {

const std::string kFolder = "fuzz-regressions/";

std::string Bytes(const std::string& name) { return testsupport::ReadWhole(testsupport::DataFile(kFolder + name)); }

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// A folder slot of a stored settings record, read straight from the bytes.
std::string StoredSlot(const std::string& record, int slot)
{
    const char* s = record.data() + static_cast<std::size_t>(slot) * fmconv::kSettingsSlotSize;
    return std::string(s, ::strnlen(s, fmconv::kSettingsSlotSize));
}

// Settings records whose folders are terminated: every folder reads back as
// the bytes stored, and again after the record is saved and loaded, however
// its bytes decode.
TEST(FuzzRegressions, SettingsFoldersReadBackAsStored)
{
    const char* const files[] = {
        "settings-folder-ends-in-broken-utf8.CFG",   // a folder ending in an incomplete UTF-8 sequence
    };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string record = Bytes(name);
        ASSERT_EQ(record.size(), fmconv::kSettingsSize);
        testsupport::ScratchDir dir;
        const std::string path = dir.File("FMCONV.CFG");
        WriteBytes(path, record);
        fmconv::AppSettings first;
        first.Load(path);
        ASSERT_TRUE(first.Save());
        fmconv::AppSettings second;
        second.Load(path);
        for (int slot = 0; slot < fmconv::kSettingsSlotCount; ++slot) {
            const std::string stored = StoredSlot(record, slot);
            ASSERT_LT(stored.size(), fmconv::kSettingsSlotSize);
            EXPECT_EQ(first.Directory(slot), stored) << slot;
            EXPECT_EQ(second.Directory(slot), stored) << slot;
        }
    }
}

} // namespace

}  // namespace fuzz_fuzz_regressions_tests
