/*
 * Drives the file-set records through a page of edits that is only a map: ReadFromPage turns edit
 * texts into full paths, ShowInPage turns paths back into what the edits display, and
 * RebaseOutputs moves output names to another folder. Folder edits and name edits live in the same
 * map under their ids, so a test fills in the folders before it reads or shows a record. The last
 * test covers starting values, copies of a list and the empty checks of InputOutputFiles.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "converter/core/file_sets.h"

namespace converter_core_file_sets_tests {

namespace {

using namespace fmconv;

// The page's edits by control id.
class FakeEdits : public PageEdits {
public:
    std::string GetText(int id) const override
    {
        // Uses find because operator[] would insert and cannot be called in a const method. An id
        // without an entry reads as an empty edit, so a test lists only the ids it needs.
        const auto it = texts.find(id);
        return it == texts.end() ? std::string() : it->second;
    }
    void SetText(int id, const std::string& text) override { texts[id] = text; }
    std::map<int, std::string> texts;
};

TEST(ConverterFileSets, ReadFromPageCompletesTrimmedNames)
{
    FakeEdits page;
    page.texts = {{1114, "/in/"}, {1115, "/out"}, {1127, "  BSITEA07.123 "}, {1128, "/elsewhere/ESITEA07.123"},
                  {1125, "   "},  {1122, "SITE1231.07O"}, {1034, "sub/ION07.123"}};
    TavRinFilesData r;
    r.names[TavRinFilesData::WIn] = "stale";
    r.ReadFromPage(page);
    EXPECT_EQ(r.names[TavRinFilesData::BIn], "/in/BSITEA07.123");
    EXPECT_EQ(r.names[TavRinFilesData::EIn], "/elsewhere/ESITEA07.123");
    EXPECT_EQ(r.names[TavRinFilesData::SIn], "");
    EXPECT_EQ(r.names[TavRinFilesData::WIn], ""); // an empty edit empties the name
    // A relative name with a folder in it is still joined to the input folder; the name that
    // begins with a slash, above, was kept whole.
    EXPECT_EQ(r.names[TavRinFilesData::IonIn], "/in/sub/ION07.123");
    // An output goes to the output folder, which gets its separator.
    EXPECT_EQ(r.names[TavRinFilesData::ObsOut], "/out/SITE1231.07O");

    // Page 2 reads its own folder edits; page 6 leaves its Kelo input alone.
    page.texts = {{1116, "/rin/"}, {1117, "/raw/"}, {1037, "site1231.07o"}, {1032, "BSITEA07.123"}};
    RinTavFilesData r2;
    r2.ReadFromPage(page);
    EXPECT_EQ(r2.names[RinTavFilesData::ObsIn], "/rin/site1231.07o");
    EXPECT_EQ(r2.names[RinTavFilesData::BOut], "/raw/BSITEA07.123");
    page.texts = {{1114, "/kin/"}, {1115, "/raw/"}, {1032, "BSITEA07.123"}, {1036, "WSITEA07.123"}};
    CorvTavFilesData r6;
    // An edit without text empties its name, as with SOut below, so this path survives only if the
    // read skips it.
    r6.names[CorvTavFilesData::KeloIn] = "/kin/G0001.dat";
    r6.ReadFromPage(page);
    EXPECT_EQ(r6.names[CorvTavFilesData::KeloIn], "/kin/G0001.dat");
    EXPECT_EQ(r6.names[CorvTavFilesData::BOut], "/raw/BSITEA07.123");
    EXPECT_EQ(r6.names[CorvTavFilesData::WOut], "/raw/WSITEA07.123");
    EXPECT_EQ(r6.names[CorvTavFilesData::SOut], "");
}

TEST(ConverterFileSets, ShowInPageShowsBareNamesOfTheShownFolder)
{
    FakeEdits page;
    // The input folder lacks its separator and the output folder has one; both forms must match
    // their files.
    page.texts = {{1114, "/in"}, {1115, "/out/"}};
    TavCorvFilesData r;
    r.names[TavCorvFilesData::BIn] = "/in/BSITEA07.123";
    r.names[TavCorvFilesData::EIn] = "/IN/ESITEA07.123"; // another folder on a case-sensitive disk
    r.names[TavCorvFilesData::SIn] = "/other/SSITEA07.123";
    r.names[TavCorvFilesData::KeloOut] = "/out/G07123.dat";
    r.ShowInPage(page);
    EXPECT_EQ(page.texts[1127], "BSITEA07.123");
    EXPECT_EQ(page.texts[1128], "/IN/ESITEA07.123");
    EXPECT_EQ(page.texts[1125], "/other/SSITEA07.123");
    EXPECT_EQ(page.texts[1198], "G07123.dat");
    EXPECT_EQ(page.texts[1126], ""); // the empty D-file clears its edit

    // What is shown reads back to the same record.
    TavCorvFilesData back;
    // Bare names get their folder back and full paths stay as they are, so both ways of showing a
    // name must lead to the same record.
    back.ReadFromPage(page);
    EXPECT_EQ(back, r);
}

TEST(ConverterFileSets, RebaseMovesOnlyOutputsOfTheOldFolder)
{
    TavRinFilesData r;
    r.names[TavRinFilesData::ObsOut] = "/old/SITE1231.07O";
    r.names[TavRinFilesData::NavOut] = "/elsewhere/SITE1231.07N";
    r.names[TavRinFilesData::BIn] = "/old/BSITEA07.123"; // an input never moves
    const TavRinFilesData before = r;

    // Old and new folder are the same, so nothing may change; comparing with the copy catches a
    // change in any name.
    r.RebaseOutputs("/old/", "/old/");
    EXPECT_EQ(r, before);
    // The new folder comes without a separator and gets one: /old/SITE1231.07O becomes
    // /new/SITE1231.07O.
    r.RebaseOutputs("/new", "/old/");
    EXPECT_EQ(r.names[TavRinFilesData::ObsOut], "/new/SITE1231.07O");
    EXPECT_EQ(r.names[TavRinFilesData::NavOut], "/elsewhere/SITE1231.07N");
    EXPECT_EQ(r.names[TavRinFilesData::BIn], "/old/BSITEA07.123");
    EXPECT_EQ(r.names[TavRinFilesData::MetOut], ""); // an empty name stays empty

    // With no old folder every output moves, and empty ones still stay empty.
    r.RebaseOutputs("/third/", "");
    // By now ObsOut lay in /new and NavOut in /elsewhere; both keep their bare name and change
    // folder.
    EXPECT_EQ(r.names[TavRinFilesData::ObsOut], "/third/SITE1231.07O");
    EXPECT_EQ(r.names[TavRinFilesData::NavOut], "/third/SITE1231.07N");
    EXPECT_EQ(r.names[TavRinFilesData::GeoOut], "");

    // Page 2 moves its raw outputs, not its RINEX inputs.
    RinTavFilesData r2;
    r2.names[RinTavFilesData::ObsIn] = "/old/site1231.07o";
    r2.names[RinTavFilesData::IonOut] = "/old/ION07.123";
    r2.RebaseOutputs("/new/", "/old/");
    EXPECT_EQ(r2.names[RinTavFilesData::ObsIn], "/old/site1231.07o");
    EXPECT_EQ(r2.names[RinTavFilesData::IonOut], "/new/ION07.123");
}

TEST(ConverterFileSets, ListsStartAsDocumentedAndCopiesAreIndependent)
{
    const TavRinFileSetList p1;
    EXPECT_EQ(p1.options.overwriteMode, 0);
    EXPECT_EQ(p1.options.useSbas, 1);
    EXPECT_EQ(p1.current, -1);
    const KeloRinFileSetList p3;
    // Page 3 starts with 1 where pages 1 and 5 start with 0, so the default depends on the list
    // type.
    EXPECT_EQ(p3.options.overwriteMode, 1);
    const TavKeloFileSetList p5;
    EXPECT_EQ(p5.options.overwriteMode, 0);
    EXPECT_EQ(p5.options.useGlonass, 1);

    TavRinFileSetList page;
    page.records.resize(2);
    page.headers.resize(2);
    page.records[1].names[TavRinFilesData::BIn] = "/in/BSITEA07.123";
    page.headers[1].obs.stationName = "SITE";
    page.current = 1;
    // Copied while filled; clearing the page afterwards would empty the batch too if they shared
    // storage.
    const TavRinFileSetList batch = page;
    page.records.clear();
    page.headers.clear();
    page.current = -1;
    ASSERT_EQ(batch.records.size(), 2u);
    EXPECT_EQ(batch.records[1].names[TavRinFilesData::BIn], "/in/BSITEA07.123");
    EXPECT_EQ(batch.headers[1].obs.stationName, "SITE");
    EXPECT_EQ(batch.current, 1);

    InputOutputFiles io;
    EXPECT_TRUE(io.AllInputsEmpty());
    EXPECT_TRUE(io.AllOutputsEmpty());
    io.in[5] = " ";
    io.out[0] = "x";
    EXPECT_FALSE(io.AllInputsEmpty()); // tested as stored
    EXPECT_FALSE(io.AllOutputsEmpty());
    io.Clear();
    EXPECT_TRUE(io.AllInputsEmpty() && io.AllOutputsEmpty());
}

} // namespace

}  // namespace converter_core_file_sets_tests
