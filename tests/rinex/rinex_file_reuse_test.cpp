// One reader over a series of observation files, as the job keeps one over its
// inputs: nothing of one file (the compact decoder's arcs and flag strings
// above all) may reach the next, including after an open that failed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "support/test_support.h"

namespace rinex_rinex_file_reuse_tests {

using testsupport::DataFile;

namespace {

// Compares every epoch of the reader with a fresh reader of the plain file of
// the same epochs (the independent truth).
void ExpectEpochsOfPlainFile(RinexFile& reused, const std::string& plain)
{
    RinexFile fresh;
    fresh.SetFileName(NEP_FILE_RINEX_OBS, plain.c_str());
    ASSERT_TRUE(fresh.Open());
    fresh.Rewind(false);
    reused.Rewind(false);
    auto a = std::make_unique<ObsEpoch>();
    auto b = std::make_unique<ObsEpoch>();
    int epochs = 0;
    while (reused.HasEpoch() && fresh.HasEpoch()) {
        reused.ReadEpoch(a.get(), nullptr);
        fresh.ReadEpoch(b.get(), nullptr);
        ASSERT_EQ(a->time, b->time) << epochs;
        ASSERT_EQ(a->satCount, b->satCount) << epochs;
        for (int i = 0; i < a->satCount; ++i) {
            ASSERT_EQ(a->sats[i].satellite, b->sats[i].satellite);
            ASSERT_EQ(a->sats[i].obsCount, b->sats[i].obsCount);
            for (int k = 0; k < a->sats[i].obsCount; ++k) {
                const ObsValue& x = a->sats[i].obs[k];
                const ObsValue& y = b->sats[i].obs[k];
                ASSERT_EQ(x.codeTime, y.codeTime) << epochs << " sat " << a->sats[i].satellite;
                ASSERT_EQ(x.phase, y.phase) << epochs << " sat " << a->sats[i].satellite;
                ASSERT_EQ(x.snr, y.snr);
                ASSERT_EQ(x.flags, y.flags);
            }
        }
        reused.NextEpoch(false);
        fresh.NextEpoch(false);
        ++epochs;
    }
    EXPECT_FALSE(reused.HasEpoch());
    EXPECT_FALSE(fresh.HasEpoch());
    EXPECT_GT(epochs, 1);
}

} // namespace

TEST(RinexFileReuse, CompactFilesInSeriesEqualTheirPlainFiles)
{
    struct Step {
        const char* file;   // "" : an open that fails
        const char* plain;
    };
    // Compact version 1 and 3 in turn, a plain file between them, a failed
    // open, and the first file again at the end.
    const Step steps[] = {
        {"AJAC3550.21D", "AJAC3550.21O"}, {"DUTH0630.22D", "DUTH0630.22O"}, {"KOSG0010.95D", "KOSG0010.95O"},
        {"VLNS0010.22O", "VLNS0010.22O"}, {"", ""}, {"VLNS0010.22D", "VLNS0010.22O"},
        {"AJAC3550.21D", "AJAC3550.21O"},
    };
    RinexFile reused;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.file);
        if (s.file[0] == '\0') {
            const std::string missing = DataFile("AJAC3550.21D") + ".missing";
            reused.SetFileName(NEP_FILE_RINEX_OBS, missing.c_str());
            EXPECT_FALSE(reused.Open());
            continue;
        }
        const std::string path = DataFile(s.file);
        reused.SetFileName(NEP_FILE_RINEX_OBS, path.c_str());
        ASSERT_TRUE(reused.Open()) << reused.GetLastError();
        ExpectEpochsOfPlainFile(reused, DataFile(s.plain));
        reused.Close();
    }
}

}  // namespace rinex_rinex_file_reuse_tests
