// The raw file set: names, B-file reading forwards and backwards, the
// statistics scan, site occupations, writing, and hostile B-files.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "formats/tav_file_set.h"
#include "formats/tav_test_util.h"
#include "nep/nep.h"

namespace formats_tav_file_set_tests {

using tavtest::BBlock;
using tavtest::BEpoch;
using tavtest::BHeader;
using tavtest::BlockValues;
using tavtest::BSat;
using tavtest::Bytes;
using tavtest::TempDir;

namespace {

// Uses EXPECT because a function that returns a value cannot contain ASSERT. A failed open is
// reported but the set is still returned, so the caller carries on with it.
std::unique_ptr<TavFileSet> OpenSet(const std::string& bName)
{
    auto set = std::make_unique<TavFileSet>();
    set->SetFileName(NEP_FILE_B, bName.c_str());
    EXPECT_TRUE(set->Open()) << bName << " status " << set->GetLastError();
    return set;
}

// The mode table: signal groups of the blocks, phase and code groups, and the
// wavelength factors, as the format defines them.
struct ModeRow {
    int mode;
    // Each number is a signal group, 0 to 3, an index into kGroupCode. The order in blocks is the
    // order of the blocks behind each satellite in the file.
    std::vector<int> blocks, phase, code;
    int wl1, wl2;
};
// Blocks and use can differ. Mode 2 stores groups 0 and 2 but has a code only for group 0, and
// mode 4 has no phase at all, which gives wavelength factors of 0. Mode 7 leaves out group 2, so
// its third block is group 3.
const ModeRow kModeTable[] = {
    {1, {0}, {0}, {0}, 1, 0},
    {2, {0, 2}, {0, 2}, {0}, 1, 2},
    {3, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, 1, 1},
    {4, {0}, {}, {0}, 0, 0},
    {5, {0, 1}, {0, 1}, {0, 1}, 1, 0},
    {6, {0, 2}, {0, 2}, {0, 2}, 1, 1},
    {7, {0, 1, 3}, {0, 1, 3}, {0, 1, 3}, 1, 1},
    {8, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, 1, 1},
};
const char* const kGroupCode[4] = {"1C", "1P", "2P", "2C"};

bool Contains(const std::vector<int>& v, int x)
{
    for (int e : v)
        if (e == x) return true;
    return false;
}

// Joins the letter and band of each entry in list order, each followed by a blank. One string
// comparison thus checks content, order and count, and the expected strings must end in a blank.
std::string SingleList(const ObsHeader& h)
{
    std::string s;
    for (int i = 0; i < h.typeCount; ++i) s += std::string{h.typeLetter[i], h.typeBand[i], ' '};
    return s;
}

// The same for one system's list, where an entry has three characters. The argument is the
// position of the system in the header, not its letter.
std::string SystemList(const ObsHeader& h, int list)
{
    std::string s;
    for (int i = 0; i < h.systemTypeCount[list]; ++i)
        s += std::string{h.systemTypeLetter[list][i], h.systemTypeBand[list][i], h.systemTypeAttribute[list][i], ' '};
    return s;
}

// Gives the column of obsCountSystem that belongs to an observation type, so the tests need not
// fix the positions in the list. It is -1 when the type is not listed.
int SystemIndex(const ObsHeader& h, int list, const char* name)
{
    for (int i = 0; i < h.systemTypeCount[list]; ++i) {
        if (h.systemTypeLetter[list][i] == name[0] && h.systemTypeBand[list][i] == name[1] &&
            h.systemTypeAttribute[list][i] == name[2])
            return i;
    }
    return -1;
}

// Observation values that a satellite carries for group g of epoch k.
ObsValue ValueFor(int sat, int g, int k)
{
    // Depends on nothing but its arguments, so ExpectEpoch can compute the same values again.
    // Satellite, group and epoch all enter: satellite 7, group 2, epoch 1 gives a code time of
    // 0.07 + 0.002 + 0.00001 + 0.0007 = 0.07271. A swapped block or epoch therefore shows up.
    ObsValue v;
    v.code[0] = kGroupCode[g][0];
    v.code[1] = kGroupCode[g][1];
    v.codeTime = 0.07 + 0.001 * g + 1e-5 * k + 1e-4 * sat;
    // Multiples of 0.5 are exact in a float as well as in a double, so the exact comparison after
    // reading holds.
    v.codeCorrection = 0.5 * (g + 1);
    v.correctionCount = static_cast<uint16_t>(10 + g);
    v.phaseStatus = static_cast<uint8_t>(1 + g);
    v.flags = g == 0 ? 0x80 : 0x20;
    v.snr = static_cast<uint8_t>(40 + g);
    v.rangeRate = -1234.0 + g;
    v.phase = 1.2e7 + g + 0.25 + k;
    // Set on group 0 only. The file has one status byte per satellite, and reading spreads it over
    // all entries.
    v.satelliteStatus = g == 0 ? 's' : 0;
    return v;
}

void FillEpoch(ObsEpoch* e, int week, int k)
{
    // The tests fill the same epoch object again and again, so satellites of the previous round
    // must go first.
    e->Clear();
    e->time = GpsTime(week, 300000.0 + k);
    e->position[0] = 1e6;
    e->position[1] = 2e6;
    e->position[2] = 3e6;
    e->velocity[0] = 0.5;
    e->velocity[1] = -0.25;
    e->clockOffset = 1e-4;
    e->positionQuality = 3;
    // One GPS and one GLONASS number, so the round trip covers two systems.
    const int sats[2] = {7, 40};
    for (int i = 0; i < 2; ++i) {
        SatObs* s = e->AddSat(sats[i]);
        s->elevation = 45 + i;
        s->azimuth = i == 0 ? 200 : 301;   // odd azimuths lose their last bit
        // All four groups are filled whatever the mode. The writer must pick those its mode
        // stores, and ExpectEpoch checks that the others are gone.
        for (int g = 0; g < 4; ++g) *s->AddObs(kGroupCode[g]) = ValueFor(sats[i], g, k);
    }
}

// Counterpart of FillEpoch: week and k must be those the epoch was filled with. The values are
// compared exactly, so a field that lost precision in the file would fail.
void ExpectEpoch(const ObsEpoch& e, const ModeRow& m, int week, int k)
{
    SCOPED_TRACE("mode " + std::to_string(m.mode) + " epoch " + std::to_string(k));
    EXPECT_EQ(e.time, GpsTime(week, 300000.0 + k));
    EXPECT_EQ(e.position[1], 2e6);
    EXPECT_EQ(e.velocity[0], 0.5);
    EXPECT_EQ(e.velocity[1], -0.25);
    EXPECT_EQ(e.clockOffset, 1e-4);
    EXPECT_EQ(e.positionQuality, 3);
    EXPECT_TRUE(e.hasVelocity);
    EXPECT_TRUE(e.hasClock);
    EXPECT_TRUE(e.hasQuality);
    // The position itself comes back, as checked above, but the reader does not mark it as present
    // the way it marks velocity, clock and quality.
    EXPECT_FALSE(e.hasPosition);
    // The loop below indexes two satellites, so a wrong count has to stop here. ASSERT leaves only
    // this function; the calling test goes on.
    ASSERT_EQ(e.satCount, 2);
    const int sats[2] = {7, 40};
    for (int i = 0; i < 2; ++i) {
        const SatObs& s = e.sats[i];
        EXPECT_EQ(s.satellite, sats[i]);
        EXPECT_EQ(s.elevation, 45 + i);
        EXPECT_EQ(s.azimuth, i == 0 ? 200 : 300);
        EXPECT_EQ(s.obsCount, static_cast<int>(m.blocks.size()));
        for (int g = 0; g < 4; ++g) {
            const ObsValue* v = s.FindGroupObs(g);
            // Goes by the blocks and not by the code or phase lists. In mode 2 the whole block of
            // group 2 must come back, even its code time, although HasCode(2) is false.
            if (!Contains(m.blocks, g)) {
                EXPECT_EQ(v, nullptr) << g;
                continue;
            }
            ASSERT_NE(v, nullptr) << g;
            // Computed anew and not taken from the writer's epoch, so a change made to that epoch
            // while writing could not hide an error.
            const ObsValue w = ValueFor(sats[i], g, k);
            EXPECT_TRUE(v->IsCode(kGroupCode[g]));
            EXPECT_EQ(v->codeTime, w.codeTime);
            EXPECT_EQ(v->codeCorrection, w.codeCorrection);
            EXPECT_EQ(v->correctionCount, w.correctionCount);
            EXPECT_EQ(v->phaseStatus, w.phaseStatus);
            EXPECT_EQ(v->flags, w.flags);
            EXPECT_EQ(v->snr, w.snr);
            EXPECT_EQ(v->rangeRate, w.rangeRate);
            EXPECT_EQ(v->phase, w.phase);
            EXPECT_EQ(v->satelliteStatus, 's');   // the satellite's byte, in every entry
        }
    }
}

} // namespace

// ------------------------------------------------------------------ names

TEST(TavFileSetNames, CompanionsAndIonName)
{
    struct Case {
        const char* b;
        const char* e;
        const char* s;
        const char* d;
        const char* w;
        const char* ion;
    };
    // A directory that does not exist keeps files on disk from influencing the names. A file that
    // differed only in case would be preferred to the derived name.
    const char* dir = "/nonexistent_nep_dir/";
    const Case cases[] = {
        // Base name begins with the type letter, extension with a digit.
        {"Bsitea05.123", "Esitea05.123", "Ssitea05.123", "Dsitea05.123", "Wsitea05.123", "ION05.123"},
        {"bsitea05.123", "esitea05.123", "ssitea05.123", "dsitea05.123", "wsitea05.123", "ion05.123"},
        // Extension begins with B: the base name is kept.
        {"SITE0010.B05", "SITE0010.E05", "SITE0010.S05", "SITE0010.D05", "SITE0010.W05", "SITE0010.I05"},
        {"site0010.b05", "site0010.e05", "site0010.s05", "site0010.d05", "site0010.w05", "site0010.i05"},
        // Base names of 12 and 11 characters without an extension.
        {"Bsite12345ab", "Esite12345ab", "Ssite12345ab", "Dsite12345ab", "Wsite12345ab", "ION2345ab"},
    };
    for (const Case& c : cases) {
        // A new set for each row, since a name given earlier can hold on to derived names, as the
        // E-file case below shows.
        TavFileSet set;
        const std::string b = std::string(dir) + c.b;
        set.SetFileName(NEP_FILE_B, b.c_str());
        EXPECT_EQ(std::string(set.GetPath()), b);
        EXPECT_EQ(std::string(set.GetFileName(NEP_FILE_E)), dir + std::string(c.e));
        EXPECT_EQ(std::string(set.GetFileName(NEP_FILE_S)), dir + std::string(c.s));
        EXPECT_EQ(std::string(set.GetFileName(NEP_FILE_D)), dir + std::string(c.d));
        EXPECT_EQ(std::string(set.GetFileName(NEP_FILE_W)), dir + std::string(c.w));
        // The ION rule works on the whole name: its last 12 characters.
        EXPECT_EQ(std::string(set.GetFileName(NEP_FILE_ION)), dir + std::string(c.ion));
    }

    // Names shorter than 12 characters name themselves as ION-file.
    TavFileSet shortName;
    // With 11 characters and no directory the name is too short for the ION rule, though the
    // E-file letter is still replaced. With a directory in front the whole name would be long
    // enough.
    shortName.SetFileName(NEP_FILE_B, "Bsite12345a");
    EXPECT_STREQ(shortName.GetFileName(NEP_FILE_ION), "Bsite12345a");
    EXPECT_STREQ(shortName.GetFileName(NEP_FILE_E), "Esite12345a");
    TavFileSet twelve;
    // Exactly 12 characters is enough: the first six are replaced by ION and the last six, 05.123,
    // are kept.
    twelve.SetFileName(NEP_FILE_B, "Bsitea05.123");
    EXPECT_STREQ(twelve.GetFileName(NEP_FILE_ION), "ION05.123");

    // An E-file name given after the B-file keeps the derived ION name.
    TavFileSet set;
    set.SetFileName(NEP_FILE_B, "/nonexistent_nep_dir/Bsitea05.123");
    // The extension type of E-file name would give site0010.i05, so an ION name that still ends in
    // ION05.123 must come from the B-file.
    set.SetFileName(NEP_FILE_E, "/other/site0010.e05");
    EXPECT_STREQ(set.GetFileName(NEP_FILE_E), "/other/site0010.e05");
    EXPECT_STREQ(set.GetFileName(NEP_FILE_ION), "/nonexistent_nep_dir/ION05.123");
    // Alone, the E-file derives it.
    TavFileSet e1, e2;
    e1.SetFileName(NEP_FILE_E, "/other/site0010.e05");
    EXPECT_STREQ(e1.GetFileName(NEP_FILE_ION), "/other/site0010.i05");
    e2.SetFileName(NEP_FILE_E, "/other/Esitea05.123");
    EXPECT_STREQ(e2.GetFileName(NEP_FILE_ION), "/other/ION05.123");

    // Kinds that this set does not handle give a null name, and CheckFile answers 0 without
    // looking at the file, which does not exist here.
    EXPECT_EQ(set.GetFileName(NEP_FILE_RINEX_OBS), nullptr);
    EXPECT_EQ(set.GetFileName(-1), nullptr);
    EXPECT_EQ(set.CheckFile(NEP_FILE_RINEX_OBS, "/no/such/file"), 0);
    EXPECT_EQ(set.CheckFile(NEP_FILE_RINEX_NAV, "/no/such/file"), 0);
}

TEST(TavFileSetNames, CompanionsFoundWhateverTheirCase)
{
    TempDir dir;
    // The files are empty, as only their names matter. Each differs in case from the name that
    // would be derived: Esitea05.123, ION05.123 and Dsitea05.123.
    dir.WriteText("ESITEA05.123", "");
    dir.WriteText("ion05.123", "");
    dir.WriteText("dsitea05.123", "");
    TavFileSet set;
    set.SetFileName(NEP_FILE_B, dir.File("Bsitea05.123").c_str());
    EXPECT_EQ(std::string(set.GetFileName(NEP_FILE_E)), dir.File("ESITEA05.123"));
    EXPECT_EQ(std::string(set.GetFileName(NEP_FILE_ION)), dir.File("ion05.123"));
    EXPECT_EQ(std::string(set.GetFileName(NEP_FILE_D)), dir.File("dsitea05.123"));
    // Not on disk: the derived name in the case of the letter it replaces.
    EXPECT_EQ(std::string(set.GetFileName(NEP_FILE_S)), dir.File("Ssitea05.123"));
}

// ------------------------------------------------------------------ round trip

TEST(TavFileSetRoundTrip, EveryModeForwardsAndBackwards)
{
    TempDir dir;
    const int week = 1500;
    for (const ModeRow& m : kModeTable) {
        SCOPED_TRACE("mode " + std::to_string(m.mode));
        // Create refuses a file that already exists, so each mode needs a name of its own in the
        // shared directory.
        const std::string out = dir.File("B" + std::to_string(m.mode) + "sita05.123");
        auto header = std::make_unique<ObsHeader>();
        header->Clear();
        header->firstEpochWeek = week;
        header->firstEpochSeconds = 300000.0;
        std::strcpy(header->markerName, "ABCD");
        // The flags tell the writer which header fields are filled.
        header->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kTypeLists;

        auto writer = std::make_unique<TavFileSet>();
        std::unique_ptr<TavFileSet> source;
        if (m.mode == 2 || m.mode == 4) {
            // No type list chooses these modes: a set that reads such a file
            // writes its header unchanged.
            Bytes b = BHeader(m.mode, week, static_cast<int>(m.blocks.size()));
            b.Append(BEpoch("ZZZZ", 1.0, 0));
            const std::string src = dir.Write("B" + std::to_string(m.mode) + "srca05.123", b);
            // This set has read the mode 2 or 4 header and becomes the writer. Giving it the
            // output name further down turns it from source to destination.
            writer = OpenSet(src);
        } else {
            // Type lists that call for the mode.
            auto single = [&](std::vector<const char*> names) {
                // Fills the list without system letters from names such as C1, a type letter
                // followed by a band.
                header->typeCount = static_cast<int>(names.size());
                for (std::size_t i = 0; i < names.size(); ++i) {
                    header->typeLetter[i] = names[i][0];
                    header->typeBand[i] = names[i][1];
                }
            };
            // Fills the list of GPS alone, with three-character names, and empties the other list
            // so that only this one can decide the mode.
            auto perSystem = [&](std::vector<const char*> names) {
                header->typeCount = 0;
                header->systemCount = 1;
                header->systemLetter[0] = 'G';
                header->systemTypeCount[0] = static_cast<int>(names.size());
                for (std::size_t i = 0; i < names.size(); ++i) {
                    header->systemTypeLetter[0][i] = names[i][0];
                    header->systemTypeBand[0][i] = names[i][1];
                    header->systemTypeAttribute[0][i] = names[i][2];
                }
            };
            // The codes asked for lead to the mode. C1 and P1 without any L2 type need groups 0
            // and 1, which is mode 5; C1 and P2 need groups 0 and 2, mode 6. In mode 8 the
            // attributes W and L stand in for the P and C groups, C2W going to group 2 and C2L to
            // group 3.
            switch (m.mode) {
            case 1: single({"L1", "C1"}); break;
            case 3: single({"L1", "L2", "C1", "P1", "P2"}); break;
            case 5: single({"L1", "C1", "P1"}); break;
            case 6: single({"L1", "L2", "C1", "P2"}); break;
            case 7: perSystem({"L1C", "L1P", "L2C", "C1C", "C1P", "C2C"}); break;
            case 8: perSystem({"L1C", "L2W", "C1C", "C1W", "C2W", "C2L"}); break;
            }
        }
        writer->SetFileName(NEP_FILE_B, out.c_str());
        ASSERT_TRUE(writer->Create(header.get())) << writer->GetLastError();
        EXPECT_EQ(writer->HasCode(0), Contains(m.code, 0));
        auto epoch = std::make_unique<ObsEpoch>();
        auto change = std::make_unique<ObsHeader>();
        change->Clear();
        for (int k = 0; k < 3; ++k) {
            FillEpoch(epoch.get(), week, k);
            // Without a flag the change is empty and the site stays as it was. The third epoch
            // thus still belongs to EFGH, which is why reading reports no change there.
            change->flags = 0;
            if (k == 1) {   // a new site in the middle
                std::strcpy(change->markerName, "EFGH");
                change->flags = ObsHeader::kMarker;
            }
            ASSERT_TRUE(writer->WriteEpoch(epoch.get(), change.get()));
        }
        // The file must be complete on disk before the next set opens it.
        writer->Close();

        auto reader = OpenSet(out);
        for (int g = 0; g < 4; ++g) {
            EXPECT_EQ(reader->HasPhase(g), Contains(m.phase, g)) << g;
            EXPECT_EQ(reader->HasCode(g), Contains(m.code, g)) << g;
        }
        // Group numbers outside 0 to 3 answer false.
        EXPECT_FALSE(reader->HasCode(4));
        EXPECT_FALSE(reader->HasPhase(-1));
        // The answer follows the number of blocks. Mode 5, with the two groups 1C and 1P, is
        // therefore expected to answer true as well.
        EXPECT_EQ(reader->IsDualFrequency(), m.blocks.size() > 1);
        const ObsHeader* h = reader->GetHeader();
        EXPECT_EQ(h->wavelengthFactorL1, m.wl1);
        EXPECT_EQ(h->wavelengthFactorL2, m.wl2);
        EXPECT_TRUE(h->flags & ObsHeader::kTypeLists);
        EXPECT_EQ(reader->GetStartTime(), GpsTime(week, 300000.0));

        // Forwards, with the site changes of the epochs.
        const char* sites[3] = {"ABCD", "EFGH", nullptr};
        // The site that each epoch must report as new, with null for none. The first epoch reports
        // its own site as a change too.
        int k = 0;
        for (reader->Rewind(true); reader->HasEpoch(); reader->NextEpoch(true), ++k) {
            ASSERT_LT(k, 3);
            // Filled with ones so that ReadEpoch has to clear the flags itself. With zeros left
            // over, an epoch that forgot to do so would pass.
            change->flags = 0xFFFF;
            reader->ReadEpoch(epoch.get(), change.get());
            ExpectEpoch(*epoch, m, week, k);
            if (sites[k] == nullptr) {
                EXPECT_EQ(change->flags, 0u);
            } else {
                // Compared as a whole, so no further flag may be set. The antenna flag is there
                // although the writer gave only the marker.
                EXPECT_EQ(change->flags, ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kAntenna);
                EXPECT_STREQ(change->markerName, sites[k]);
                EXPECT_EQ(change->markerKind, ObsHeader::kMarkerNewSite);
                EXPECT_EQ(change->firstEpochSeconds, 300000.0 + k);
            }
        }
        // The ASSERT inside the loop catches too many epochs, this line too few.
        EXPECT_EQ(k, 3);
        EXPECT_EQ(reader->GetEndTime(), GpsTime(week, 300002.0));
        EXPECT_EQ(reader->GetInterval(), 1.0);

        // Backwards.
        k = 2;
        // Starts on epoch 2 and must end with k at -1, so each epoch is met once. Stepping back
        // from the first one leaves the set without an epoch, which ends the loop.
        for (reader->SeekLastEpoch(); reader->HasEpoch(); reader->PrevEpoch(), --k) {
            ASSERT_GE(k, 0);
            reader->ReadEpoch(epoch.get(), nullptr);
            ExpectEpoch(*epoch, m, week, k);
        }
        EXPECT_EQ(k, -1);
    }
}

TEST(TavFileSetRoundTrip, ModeTwoTypeListsAndWrittenBlockBytes)
{
    TempDir dir;
    Bytes b = BHeader(2, 1500, 2);
    b.Append(BEpoch("ABCD", 10.0, 0));
    auto set = OpenSet(dir.Write("Bsitea05.123", b));
    const ObsHeader* h = set->GetHeader();
    // Mode 2: phase L1 and L2 P, code L1 C/A.
    EXPECT_EQ(SingleList(*h), "L1 L2 C1 D1 ");
    EXPECT_EQ(h->systemCount, 1);
    EXPECT_EQ(h->systemLetter[0], 'G');
    // L2P has a phase entry but no C2P, since mode 2 has a code for group 0 only.
    EXPECT_EQ(SystemList(*h, 0), "L1C L2P C1C D1C S1C X1C 11C 21C ");
    EXPECT_EQ(h->epochDataCount, 4);
    EXPECT_EQ(std::string(h->epochDataKinds), "WVTP");
    EXPECT_TRUE(set->HasPhase(2));
    EXPECT_FALSE(set->HasCode(2));

    // The block status byte: 24 with a code, 22 without, the value's own
    // status when it has one.
    const std::string out = dir.File("Bout0a05.123");
    // The set has read a mode 2 file and now writes one. The header passed to Create is empty, so
    // the 90 bytes compared below can only come from the file that was read.
    set->SetFileName(NEP_FILE_B, out.c_str());
    auto header = std::make_unique<ObsHeader>();
    header->Clear();
    ASSERT_TRUE(set->Create(header.get()));
    auto epoch = std::make_unique<ObsEpoch>();
    epoch->Clear();
    epoch->time = GpsTime(1500, 20.0);
    SatObs* s = epoch->AddSat(3);
    ObsValue* l1 = s->AddObs("1C");
    l1->codeTime = 0.07;
    ObsValue* l2 = s->AddObs("2W");   // group 2 by preference
    // Only a phase is given here, no code, which is the case that must produce status 22 in the
    // second block.
    l2->phase = 5.0;
    ASSERT_TRUE(set->WriteEpoch(epoch.get(), nullptr));
    // The same epoch is written a second time with only this value changed, so the two copies in
    // the file differ in what the status brings about.
    l1->blockStatus = 9;
    ASSERT_TRUE(set->WriteEpoch(epoch.get(), nullptr));
    set->Close();
    const std::vector<uint8_t> bytes = tavtest::ReadAll(out);
    // An epoch has 67 fixed bytes, 4 for each satellite and 31 for each block: 67 + 4 + 62 = 133.
    // With the 90-byte header the file must have 356 bytes.
    const std::size_t epochSize = 67 + 4 + 2 * 31;
    ASSERT_EQ(bytes.size(), 90 + 2 * epochSize);
    EXPECT_EQ(std::memcmp(bytes.data(), b.data.data(), 90), 0);   // header as read
    // The first block of the first satellite: 90 + 67 + 4 = 161. The second block starts 31 bytes
    // later, the same block of the second epoch 133 bytes later.
    const std::size_t block0 = 90 + 67 + 4;
    EXPECT_EQ(bytes[block0 + 16], 24);
    EXPECT_EQ(bytes[block0 + 31 + 16], 22);
    // A status of the value's own replaces the default 24 at byte 16 of the block and is expected
    // at byte 18 as well.
    EXPECT_EQ(bytes[epochSize + block0 + 16], 9);
    EXPECT_EQ(bytes[epochSize + block0 + 18], 9);
    // The satellite count is the last of the 67 fixed bytes of an epoch.
    EXPECT_EQ(bytes[90 + 66], 1);   // satellite count

    // The copy reads back with group 2 as "2P".
    auto copy = OpenSet(out);
    copy->ReadEpoch(epoch.get(), nullptr);
    ASSERT_EQ(epoch->satCount, 1);
    // Written as 2W and found as 2P: the file keeps the group, not the attribute, so the original
    // code does not survive.
    EXPECT_NE(epoch->sats[0].FindObs("2P"), nullptr);
    EXPECT_EQ(epoch->sats[0].FindObs("2P")->phase, 5.0);
}

TEST(TavFileSetRoundTrip, NewHeaderFieldsAndDFileChanges)
{
    TempDir dir;
    const std::string out = dir.File("Bsitea05.123");
    auto header = std::make_unique<ObsHeader>();
    header->Clear();
    header->firstEpochWeek = 1500;
    header->firstEpochSeconds = 300000.0;
    std::strcpy(header->markerName, "ABCD");
    std::strcpy(header->receiverType, "RX1");
    // The first part is padded to ten characters, so 7.1 starts at the eleventh.
    std::strcpy(header->receiverVersion, "3.2       7.1");
    std::strcpy(header->receiverNumber, "SN123");
    header->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kReceiver;
    {
        // The writer lives only in this block. Its end closes the files, and only then are their
        // bytes read.
        TavFileSet w;
        w.SetFileName(NEP_FILE_B, out.c_str());
        ASSERT_TRUE(w.Create(header.get()));
        EXPECT_FALSE(w.Create(header.get()));   // one output at a time
        auto epoch = std::make_unique<ObsEpoch>();
        auto change = std::make_unique<ObsHeader>();
        change->Clear();
        for (int k = 0; k < 3; ++k) {
            FillEpoch(epoch.get(), 1500, k);
            change->flags = 0;
            if (k == 1) {
                change->firstEpochWeek = 1500;
                // Here the change carries its own time, the same as that of the epoch it is
                // written with.
                change->firstEpochSeconds = 300001.0;
                std::strcpy(change->markerName, "EFGH");
                change->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker;
            }
            ASSERT_TRUE(w.WriteEpoch(epoch.get(), change.get()));
        }
    }
    // Header: receiver fields, "nothing at all" gives mode 3.
    const std::vector<uint8_t> bytes = tavtest::ReadAll(out);
    // The checks below index into the header, so a shorter file must stop the test here.
    ASSERT_GE(bytes.size(), 90u);
    // Compares 14 bytes, eight of text, three numeric bytes and RX1. A string comparison would
    // stop at the first zero byte.
    EXPECT_EQ(std::memcmp(bytes.data(), "Version:\0\0\3RX1", 14), 0);
    EXPECT_EQ(bytes[41], 3);    // mode
    EXPECT_EQ(bytes[47], 3);    // blocks
    // The week is stored with its low byte first: 1500 is 0x05DC, so byte 43 holds 0xDC and byte
    // 44 holds 0x05.
    EXPECT_EQ(bytes[43] | (bytes[44] << 8), 1500);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[21])), "3.2");
    // The B-file header takes 3.2 but has 0 in place of 7.1. The full text comes back through the
    // D-file's receiver line, as checked below.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[31])), "0");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[48])), "SN123");
    ASSERT_GT(tavtest::FileSize(dir.File("Dsitea05.123")), 0);

    auto set = OpenSet(out);
    // These getters answer from the B-file header, hence 3.2 alone, while the set's ObsHeader has
    // been completed from the D-file.
    EXPECT_STREQ(set->GetReceiverType(), "RX1");
    EXPECT_STREQ(set->GetReceiverVersion(), "3.2");
    EXPECT_STREQ(set->GetReceiverNumber(), "SN123");
    // The D-file's receiver line, read after the B-file header, has the last word.
    EXPECT_STREQ(set->GetHeader()->receiverVersion, "3.2       7.1");
    EXPECT_STREQ(set->GetHeader()->markerName, "ABCD");

    // The D-file's change comes as an empty epoch, then the epoch's data.
    auto epoch = std::make_unique<ObsEpoch>();
    auto change = std::make_unique<ObsHeader>();
    change->Clear();
    // The three written epochs take four steps to read: data at 300000 s, the change without
    // satellites at 300001 s, the data of that same time, then data at 300002 s.
    set->ReadEpoch(epoch.get(), change.get());
    EXPECT_EQ(epoch->satCount, 2);
    set->NextEpoch(true);
    set->ReadEpoch(epoch.get(), change.get());
    EXPECT_EQ(epoch->satCount, 0);
    EXPECT_EQ(epoch->time, GpsTime(1500, 300001.0));
    EXPECT_TRUE(change->flags & ObsHeader::kMarker);
    EXPECT_STREQ(change->markerName, "EFGH");
    set->NextEpoch(true);
    set->ReadEpoch(epoch.get(), change.get());
    EXPECT_EQ(epoch->satCount, 2);
    EXPECT_EQ(epoch->time, GpsTime(1500, 300001.0));

    // Site occupations from the D-file.
    SiteOccupation occ;
    char id[kSiteIdBufferSize];
    char desc[kSiteDescriptionBufferSize];
    ASSERT_TRUE(set->GetFirstSite(&occ, id, desc));
    EXPECT_STREQ(id, "ABCD");
    EXPECT_EQ(occ.start, GpsTime(1500, 300000.0));
    EXPECT_FALSE(occ.moving);
    ASSERT_TRUE(set->GetNextSite(&occ, id, desc));
    EXPECT_STREQ(id, "EFGH");
    EXPECT_EQ(occ.start, GpsTime(1500, 300001.0));
    // Two occupations for three epochs: the third epoch stays on EFGH and starts no new one.
    EXPECT_FALSE(set->GetNextSite(&occ, id, desc));

    // The occupation walk leaves the change reader where it was.
    set->NextEpoch(true);
    set->ReadEpoch(epoch.get(), change.get());
    EXPECT_EQ(epoch->satCount, 2);
    EXPECT_EQ(epoch->time, GpsTime(1500, 300002.0));
}

// ------------------------------------------------------------------ time

TEST(TavFileSetTime, WeekRolloverForwardsAndBackwards)
{
    TempDir dir;
    Bytes b = BHeader(1, 1000, 1);
    // The times fall from 604799 to 0, more than half a week, which marks the start of the next
    // week. The file stores only the seconds, so the reader has to work out week 1001 itself.
    for (double t : {604799.0, 0.0, 1.0}) b.Append(BEpoch("ABCD", t, 0));
    auto set = OpenSet(dir.Write("Bsitea05.123", b));
    const GpsTime expected[3] = {GpsTime(1000, 604799.0), GpsTime(1001, 0.0), GpsTime(1001, 1.0)};
    int k = 0;
    for (set->Rewind(true); set->HasEpoch(); set->NextEpoch(true)) {
        // Guards the index into the expected times before it is used and moved on.
        ASSERT_LT(k, 3);
        EXPECT_EQ(set->GetCurrentTime(), expected[k++]);
    }
    EXPECT_EQ(k, 3);
    for (set->SeekLastEpoch(); set->HasEpoch(); set->PrevEpoch()) {
        ASSERT_GT(k, 0);
        // Going backwards, the week has to return from 1001 to 1000 at the same place where it
        // went up.
        EXPECT_EQ(set->GetCurrentTime(), expected[--k]);
    }
    EXPECT_EQ(k, 0);
    EXPECT_EQ(set->GetEndTime(), GpsTime(1001, 1.0));
    // The step from 604799 s to 0 s must count as 1 s and not as a jump back of 604799 s.
    EXPECT_EQ(set->GetInterval(), 1.0);   // across the rollover
}

// Epochs that the walk cannot date truly end it with a status; those before
// keep their own times, forwards, backwards and in the end scan alike.
TEST(TavFileSetTime, DamagedOrMisorderedEpochsEndTheWalkWithAStatus)
{
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<double> times;   // one satellite each
        int badSat;                   // satellite number of the epoch at index 2
        std::vector<double> expected;  // seconds of week 1000, then of 1001 past a rollover
        int status;
    };
    // The limit is half a week, 302400 s. From 101 to 50 is 51 s back and from 500001 to 413000 is
    // 87001 s back, both errors; from 500001 to 1000 is 499001 s back, a rollover, and the epoch
    // is expected at 604800 + 1000 = 605800.
    const Case cases[] = {
        {"in order", {100, 101, 102, 103}, 3, {100, 101, 102, 103}, 0},
        {"one step back is no rollover", {100, 101, 50, 102}, 3, {100, 101}, kStatusInvalidWeek},
        {"more than half a week back is", {500000, 500001, 1000, 1001}, 3, {500000, 500001, 605800, 605801}, 0},
        {"a day back is not", {500000, 500001, 413000, 500002}, 3, {500000, 500001}, kStatusInvalidWeek},
        {"time not a number", {100, 101, nan, 102}, 3, {100, 101}, kStatusInvalidBFile},
        {"time past the week", {100, 101, 7e5, 102}, 3, {100, 101}, kStatusInvalidBFile},
        {"satellite number 0", {100, 101, 102, 103}, 0, {100, 101}, kStatusInvalidBFile},
        {"satellite number 200", {100, 101, 102, 103}, 200, {100, 101}, kStatusInvalidBFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes b = BHeader(1, 1000, 1);
        // Each epoch has one satellite with one block. The satellite number under test goes into
        // the third epoch, so two good epochs always precede it.
        for (std::size_t k = 0; k < c.times.size(); ++k)
            b.Append(BEpoch("ABCD", c.times[k], 1)).Append(BSat(k == 2 ? c.badSat : 3, 10, 10, 0)).Append(BBlock({}));
        const std::string path = dir.Write("Bsitea05.123", b);
        // Turns the running seconds of the table into a time: 605800 becomes week 1001, 1000 s.
        auto toTime = [](double s) { return s >= 604800.0 ? GpsTime(1001, s - 604800.0) : GpsTime(1000, s); };

        auto set = OpenSet(path);
        std::size_t n = 0;
        for (set->Rewind(true); set->HasEpoch(); set->NextEpoch(true)) {
            ASSERT_LT(n, c.expected.size());
            EXPECT_EQ(set->GetCurrentTime(), toTime(c.expected[n++]));
        }
        EXPECT_EQ(n, c.expected.size());
        EXPECT_EQ(set->GetLastError(), c.status);
        // The backward walk starts from the last good epoch, also after the forward walk has ended
        // with an error, and counts n down to 0.
        for (set->SeekLastEpoch(); set->HasEpoch(); set->PrevEpoch()) {
            ASSERT_GT(n, 0u);
            EXPECT_EQ(set->GetCurrentTime(), toTime(c.expected[--n]));
        }
        EXPECT_EQ(n, 0u);

        // A second set, so the end time and status come from the scan alone and not from what the
        // walk above has left behind.
        auto scanned = OpenSet(path);
        scanned->ScanFile(true);
        EXPECT_EQ(scanned->GetEndTime(), toTime(c.expected.back()));
        EXPECT_EQ(scanned->GetLastError(), c.status);
    }
}

TEST(TavFileSetTime, HeaderWeekOutsideTheCalendarIsRefused)
{
    TempDir dir;
    // One step outside the range on either side, and the extreme values of an int, which must be
    // refused too.
    for (int week : {INT_MIN, -1, 10000, INT_MAX}) {
        SCOPED_TRACE(week);
        Bytes b = BHeader(1, week, 1);
        b.Append(BEpoch("ABCD", 100.0, 0));
        auto set = std::make_unique<TavFileSet>();
        set->SetFileName(NEP_FILE_B, dir.Write("Bsitea05.123", b).c_str());
        // Open itself has to fail, so the set is made by hand; OpenSet would report that as a test
        // failure.
        EXPECT_FALSE(set->Open());
        EXPECT_EQ(set->GetLastError(), kStatusInvalidWeek);
    }
}

TEST(TavFileSetTime, TruncatedThirdEpochEndsTheFile)
{
    TempDir dir;
    Bytes b = BHeader(1, 1000, 1);
    b.Append(BEpoch("ABCD", 100.0, 1)).Append(BSat(3, 10, 10, 0)).Append(BBlock({}));
    b.Append(BEpoch("ABCD", 101.0, 1)).Append(BSat(3, 10, 10, 0)).Append(BBlock({}));
    b.Append(BEpoch("ABCD", 102.0, 2)).Append(BSat(3, 10, 10, 0)).Append(BBlock({}));   // one of two records
    const std::string path = dir.Write("Bsitea05.123", b);

    auto scanned = OpenSet(path);
    // Asked before any walk. The third epoch starts at 102 s but is incomplete, so the end is the
    // second one.
    EXPECT_EQ(scanned->GetEndTime(), GpsTime(1000, 101.0));

    auto set = OpenSet(path);
    int n = 0;
    for (set->Rewind(true); set->HasEpoch(); set->NextEpoch(true)) ++n;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(set->GetEndTime(), GpsTime(1000, 101.0));
    // The last epoch is the last complete one, so the set must not stop on the remains of the
    // third.
    set->SeekLastEpoch();
    ASSERT_TRUE(set->HasEpoch());
    EXPECT_EQ(set->GetCurrentTime(), GpsTime(1000, 101.0));
    // The file ends inside the record: cut after the second epoch, and the run is told.
    EXPECT_EQ(set->GetLastError(), kStatusObsFileCut);
    InputCut cut;
    ASSERT_TRUE(set->GetInputCut(&cut));
    // Week 1000 begins on Sunday 1999-03-07.
    EXPECT_EQ(std::vector<int>({cut.year, cut.month, cut.day, cut.hour, cut.minute}),
              std::vector<int>({1999, 3, 7, 0, 1}));
    // The cut is dated by the last complete epoch: 101 s into the week is 0 h 1 min 41 s.
    EXPECT_DOUBLE_EQ(cut.seconds, 41.0);
}

// Cut inside its first epoch's satellite records, a file still dates its
// start and names its site by that epoch's whole record, and converts nothing.
TEST(TavFileSetTime, FirstEpochCutInsideItsSatellitesStillGivesTheStart)
{
    TempDir dir;
    Bytes b = BHeader(1, 1000, 1);
    b.Append(BEpoch("ABCD", 100.0, 2)).Append(BSat(3, 10, 10, 0)).Append(BBlock({}));   // one of two records
    auto set = OpenSet(dir.Write("Bsitea05.123", b));
    // The epoch announces two satellites and holds one, so it gives no data. Its 67 fixed bytes
    // are complete, though, and time and site name stand in them.
    EXPECT_EQ(set->GetStartTime(), GpsTime(1000, 100.0));
    EXPECT_STREQ(set->GetHeader()->markerName, "ABCD");
    set->Rewind(true);
    EXPECT_FALSE(set->HasEpoch());
    EXPECT_EQ(set->GetLastError(), kStatusObsFileCut);
}

TEST(TavFileSetTime, StartWeekFollowsTheEphemerisReference)
{
    TempDir dir;
    Bytes b = BHeader(1, 1000, 1);
    b.Append(BEpoch("ABCD", 604000.0, 0));
    const std::string path = dir.Write("Bsitea05.123", b);
    // The name matches the B-file's, so the set finds this file by itself when it opens and takes
    // week 1001, 1000 s as reference.
    dir.Write("Esitea05.123", tavtest::ERecord(3, 1001, 1000));
    // The epoch lies more than half a week after the reference: last week.
    auto set = OpenSet(path);
    // In week 1001 the epoch would lie 603000 s after the reference, in week 1000 only 1800 s
    // before it. The nearer one, week 1000, agrees with the header.
    EXPECT_EQ(set->GetStartTime(), GpsTime(1000, 604000.0));
    EXPECT_EQ(set->GetReferenceWeek(), 1001);
    EXPECT_EQ(set->GetLastError(), 0);
    set->Close();
    // A header week other than the one the reference gives is refused, not
    // replaced by it.
    for (int week : {999, 1001, 0, 4096, 65535}) {
        // Every week here differs from 1000. Even 1001, the week of the reference itself, is
        // refused, because the epoch nearest the reference falls in week 1000.
        Bytes other = BHeader(1, week, 1);
        other.Append(BEpoch("ABCD", 604000.0, 0));
        dir.Write("Bsitea05.123", other);
        TavFileSet misdated;
        misdated.SetFileName(NEP_FILE_B, path.c_str());
        EXPECT_FALSE(misdated.Open()) << week;
        EXPECT_EQ(misdated.GetLastError(), kStatusDateMismatch) << week;
    }
}

// ------------------------------------------------------------------ scan

namespace {

// Mode 8 at week 1300 (December 2004, GPS - UTC = 13 s).
Bytes ScanTestFile()
{
    // Four blocks for each satellite in mode 8, so every BSat below must be followed by exactly
    // four BBlock records, empty ones included. One too few would shift all that follows.
    Bytes b = BHeader(8, 1300, 4);
    BlockValues full;
    full.code = 0.075;
    full.phase = 1e6;
    full.rangeRate = 100;
    full.snr = 45;
    // Only the first block of satellite 5 carries a correction and a count. The expected list of
    // GPS types thus keeps 11C but no such entry for the other groups.
    BlockValues withCorrection = full;
    withCorrection.correction = 1.0f;
    withCorrection.count = 3;
    // One gap of 2 s and one of 1 s. The scan is expected to report the smaller, 1 s, as the
    // interval.
    for (double t : {1000.0, 1002.0, 1003.0}) {
        b.Append(BEpoch("ABCD", t, 4));
        b.Append(BSat(5, 30, 30, 'x')).Append(BBlock(withCorrection)).Append(BBlock(full)).Append(BBlock(full));
        b.Append(BBlock(full));
        BlockValues glo;
        // A travel time of 0.07 s with 13 whole seconds added; the GPS satellite below has 13
        // taken away, 0.07 - 13 = -12.93. Both lead to a leap second count of 13.
        glo.code = 13.07;
        glo.phase = 2e6;
        b.Append(BSat(40, 30, 30, 'c')).Append(BBlock(glo)).Append(BBlock({})).Append(BBlock({})).Append(BBlock({}));
        BlockValues gps;
        gps.code = -12.93;
        b.Append(BSat(6, 30, 30, 0)).Append(BBlock(gps)).Append(BBlock({})).Append(BBlock({})).Append(BBlock({}));
        BlockValues sbas;
        sbas.code = 0.08;
        sbas.phase = 3e6;
        b.Append(BSat(70, 30, 30, 0)).Append(BBlock(sbas)).Append(BBlock({})).Append(BBlock({})).Append(BBlock({}));
    }
    return b;
}

} // namespace

TEST(TavFileSetScan, CountsIntervalTimeSystemAndLeapSeconds)
{
    TempDir dir;
    auto set = OpenSet(dir.Write("Bsitea05.123", ScanTestFile()));
    EXPECT_EQ(set->ScanFile(true), 0);
    const ObsHeader& h = *set->GetHeader();
    EXPECT_EQ(h.flags & 0xF000u, 0xF000u);
    EXPECT_EQ(h.interval, 1.0f);
    // GPS 5 votes four times an epoch for GPS time, GLONASS 40 (13.07 s) once;
    // GPS 6 (-12.93 s) once for GLONASS time.
    EXPECT_EQ(h.timeSystem, ObsHeader::kTimeGps);
    EXPECT_EQ(h.leapSeconds, 13);
    EXPECT_EQ(set->GetEndTime(), GpsTime(1300, 1003.0));
    // The scan reads the whole file but leaves the set on its first epoch, so a caller can start
    // reading straight away.
    EXPECT_TRUE(set->HasEpoch());
    EXPECT_EQ(set->GetCurrentTime(), GpsTime(1300, 1000.0));

    // Single list: every entry is used by some satellite.
    EXPECT_EQ(SingleList(h), "L1 L2 C1 P1 P2 C2 D1 D2 ");
    // "G": what GPS satellites have; the flags and group 1-3 correction entries go.
    ASSERT_EQ(h.systemCount, 3);
    // The length is given explicitly, so the comparison does not depend on what follows the three
    // letters.
    EXPECT_EQ(std::string(h.systemLetter, 3), "GRS");
    EXPECT_EQ(SystemList(h, 0), "L1C L1P L2P L2C C1C C1P C2P C2C D1C D1P D2P D2C S1C S1P S2P S2C X1C 11C ");
    EXPECT_EQ(SystemList(h, 1), "L1C C1C ");          // status "c": no X1C
    EXPECT_EQ(SystemList(h, 2), "L1C C1C X1C ");
    // The first index is the satellite number, the second the entry in its system's list. A
    // satellite that has the type in all three epochs counts 3.
    EXPECT_EQ(h.obsCountSystem[5][SystemIndex(h, 0, "X1C")], 3);
    EXPECT_EQ(h.obsCountSystem[5][SystemIndex(h, 0, "11C")], 3);
    EXPECT_EQ(h.obsCountSystem[6][SystemIndex(h, 0, "C1C")], 3);
    // L1C stands in the GPS list because of satellite 5. Satellite 6 has a code but no phase, so
    // its own count stays 0.
    EXPECT_EQ(h.obsCountSystem[6][SystemIndex(h, 0, "L1C")], 0);
    EXPECT_EQ(h.obsCountSystem[40][SystemIndex(h, 1, "L1C")], 3);
    EXPECT_EQ(h.obsCountSystem[40][SystemIndex(h, 1, "C1C")], 3);
    EXPECT_EQ(h.obsCountSystem[70][SystemIndex(h, 2, "X1C")], 3);
    // Group 3 phase does not count under "L2" when L2 P phase is there.
    EXPECT_EQ(h.obsCountSingle[5][1], 3);
    EXPECT_EQ(h.obsCountSingle[6][2], 3);   // C1
    EXPECT_EQ(h.obsCountSingle[6][0], 0);   // no L1
}

TEST(TavFileSetScan, GlonassTimeAndExpectedLeapSeconds)
{
    TempDir dir;
    // GPS satellites -12.93 s and GLONASS 0.07 s: GLONASS time.
    Bytes b = BHeader(1, 1300, 1);
    for (double t : {10.0, 11.0}) {
        BlockValues gps;
        // Thirteen seconds below the usual 0.07 s: the receiver clock runs on GLONASS time, which
        // leaves GLONASS travel times as they are and shifts those of GPS.
        gps.code = -12.93;
        BlockValues glo;
        glo.code = 0.07;
        b.Append(BEpoch("ABCD", t, 3)).Append(BSat(2, 1, 1, 0)).Append(BBlock(gps));
        b.Append(BSat(3, 1, 1, 0)).Append(BBlock(gps)).Append(BSat(50, 1, 1, 0)).Append(BBlock(glo));
    }
    auto set = OpenSet(dir.Write("Bsitea05.123", b));
    set->ScanFile(false);
    EXPECT_EQ(set->GetHeader()->timeSystem, ObsHeader::kTimeGlonass);
    EXPECT_EQ(set->GetHeader()->leapSeconds, 13);
    EXPECT_FALSE(set->GetHeader()->flags & ObsHeader::kWavelengthLine);

    // No offset in the histogram: GPS - UTC of the start (13 s in 2004,
    // 15 s in 2010), and no vote either way.
    for (int week : {1300, 1600}) {
        Bytes c = BHeader(1, week, 1);
        BlockValues big;
        big.code = 40.5;   // far from any leap-second count
        c.Append(BEpoch("ABCD", 10.0, 1)).Append(BSat(40, 1, 1, 0)).Append(BBlock(big));
        // Each week gets its own file name, so both files can stand in one directory.
        auto s = OpenSet(dir.Write("Bnolp" + std::to_string(week) + ".123", c));
        s->ScanFile(false);
        EXPECT_EQ(s->GetHeader()->leapSeconds, week == 1300 ? 13 : 15);
        // Here -1 means undecided. The leap seconds are still given, as they come from the date
        // when the data offer none.
        EXPECT_EQ(s->GetHeader()->timeSystem, -1);
    }
}

// ------------------------------------------------------------------ sites

TEST(TavFileSetSites, SiteChangesFromTheEpochs)
{
    TempDir dir;
    Bytes b = BHeader(1, 1000, 1);
    // Two epochs of each name: a change must be reported at the first epoch of a name and not
    // repeated at the second.
    b.Append(BEpoch("ABCD", 10.0, 0)).Append(BEpoch("ABCD", 11.0, 0)).Append(BEpoch("????", 12.0, 0));
    b.Append(BEpoch("????", 13.0, 0));
    const std::string path = dir.Write("Bsitea05.123", b);
    dir.WriteText("Ssitea05.123",
                  "************ SITE INFORMATION ****\n"
                  "NAME  WORDS   WEEK   TIME    SES RCR ANT MMDD OPR CODE             TYPE\n"
                  "ABCD       0 1000       10    _  123 456 0101 OPR          CODE TRM1\n"
                  "\n"
                  "          HI   T-DRY T-WET  HUMIDITY  PRESSURE\n"
                  "BEFORE  1.2340  21.5  10.3    45.0      1013.2\n"
                  "AFTER   1.2340  21.5  10.3    45.0      1013.2\n");
    // Old-style D-file: a description for the first site.
    dir.WriteText("Dsitea05.123", "C 10.0\nPDABCDPillar north\n");

    // The same checks with and without a scan beforehand. A scan runs through all the epochs, and
    // it must not use up or alter the site changes that the walk reports later.
    for (bool scanFirst : {false, true}) {
        SCOPED_TRACE(scanFirst ? "scanned" : "read");
        auto set = OpenSet(path);
        if (scanFirst) set->ScanFile(false);
        auto epoch = std::make_unique<ObsEpoch>();
        auto change = std::make_unique<ObsHeader>();
        change->Clear();
        int k = 0;
        for (set->Rewind(true); set->HasEpoch(); set->NextEpoch(true), ++k) {
            set->ReadEpoch(epoch.get(), change.get());
            if (k == 2) {
                EXPECT_EQ(change->flags, ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kAntenna);
                // A name of question marks stands for a moving antenna, so it is not reported as a
                // new site.
                EXPECT_EQ(change->markerKind, ObsHeader::kMarkerMoving);
                EXPECT_STREQ(change->markerName, "????");
                EXPECT_EQ(change->firstEpochSeconds, 12.0);
                // The S-file's height, by the rule every reader of antenna values applies.
                EXPECT_NEAR(VerticalAntennaHeight(change->verticalHeight, change->slantHeight, change->antennaRadius),
                            1.234, 1e-6);
            } else if (k != 0) {
                EXPECT_EQ(change->flags, 0u) << k;
            }
        }
        SiteOccupation occ;
        char id[kSiteIdBufferSize];
        char desc[kSiteDescriptionBufferSize];
        ASSERT_TRUE(set->GetFirstSite(&occ, id, desc));
        EXPECT_STREQ(id, "ABCD");
        EXPECT_STREQ(desc, "Pillar north");
        EXPECT_FALSE(occ.moving);
        // The height comes from the S-file, the description above from the D-file and the times
        // from the epochs, so one occupation joins three files.
        EXPECT_NEAR(occ.antennaHeight, 1.234, 1e-6);
        EXPECT_EQ(occ.start, GpsTime(1000, 10.0));
        ASSERT_TRUE(set->GetNextSite(&occ, id, desc));
        EXPECT_STREQ(id, "????");
        EXPECT_TRUE(occ.moving);
        EXPECT_EQ(occ.start, GpsTime(1000, 12.0));
        EXPECT_FALSE(set->GetNextSite(&occ, id, desc));
    }

    // The S-file filled the header; the marker comes from it.
    auto set = OpenSet(path);
    const ObsHeader& h = *set->GetHeader();
    EXPECT_STREQ(h.markerName, "ABCD");
    EXPECT_STREQ(h.antennaNumber, "456");
    EXPECT_STREQ(h.operatorCode, "OPR");
    EXPECT_STREQ(h.siteCode, "CODE");
    EXPECT_STREQ(h.antennaType, "TRM1");
    EXPECT_FLOAT_EQ(h.slantHeight, 1.234f);
    EXPECT_TRUE(h.flags & ObsHeader::kAntenna);
    // The date of the first epoch is filled in on opening, without a walk or a scan.
    EXPECT_EQ(h.firstEpochWeek, 1000);
    EXPECT_EQ(h.firstEpochSeconds, 10.0);
}

// ------------------------------------------------------------------ hostile input

TEST(TavFileSetHostile, BadHeadersAndEmptyFiles)
{
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        int status;
    };
    // The keyword is accepted in capitals, but without its colon, as in the next line, the header
    // is refused.
    Bytes upper = BHeader(1, 1000, 1, "RX", "N", "C", "S", "VERSION:");
    Bytes noColon = BHeader(1, 1000, 1, "RX", "N", "C", "S", "Version");
    Bytes shortHeader = BHeader(1, 1000, 1);
    // A header has 90 bytes; one byte less makes it invalid.
    shortHeader.data.resize(89);
    // Modes 0 and 9 lie just outside the table of modes 1 to 8. An empty file and a damaged header
    // share status 6, while a missing file gives 5.
    const Case cases[] = {
        {"Bzero", Bytes(), 6},
        {"Bshort", shortHeader, 6},
        {"Bmode0", BHeader(0, 1000, 1), 6},
        {"Bmode9", BHeader(9, 1000, 1), 6},
        {"Bnocolon", noColon, 6},
        {"Bupper", upper, 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Write(c.name, c.bytes);
        auto set = std::make_unique<TavFileSet>();
        set->SetFileName(NEP_FILE_B, path.c_str());
        EXPECT_EQ(set->Open(), c.status == 0) << c.name;
        // A header without epochs opens, but converts nothing.
        EXPECT_EQ(set->GetLastError(), c.status == 0 ? kStatusNoObsData : c.status) << c.name;
        // The probes look at the header only. For a file without epochs they answer 0, while the
        // opened set has stored kStatusNoObsData.
        EXPECT_EQ(set->CheckFile(NEP_FILE_B, path.c_str()), c.status) << c.name;
        EXPECT_EQ(CheckBfile(path.c_str()), c.status) << c.name;
        if (c.status == 0) {
            EXPECT_FALSE(set->HasEpoch());
            // Neither the scan nor the search for the last epoch may bring up an epoch when the
            // file has none.
            set->ScanFile(true);
            set->SeekLastEpoch();
            EXPECT_FALSE(set->HasEpoch());
        }
    }
    EXPECT_EQ(CheckBfile(dir.File("missing").c_str()), 5);
    // A failed open is remembered across a later good one.
    auto set = std::make_unique<TavFileSet>();
    set->SetFileName(NEP_FILE_B, dir.File("missing").c_str());
    EXPECT_FALSE(set->Open());
    // Bupper was written by the loop above and opens well, so the 5 that remains can only come
    // from the failed open before it.
    set->SetFileName(NEP_FILE_B, dir.File("Bupper").c_str());
    EXPECT_TRUE(set->Open());
    EXPECT_EQ(set->GetLastError(), 5);
}

TEST(TavFileSetHostile, NegativeCountEndsReadingAsInvalid)
{
    TempDir dir;
    Bytes b = BHeader(1, 1000, 1);
    b.Append(BEpoch("ABCD", 10.0, 1)).Append(BSat(3, 1, 1, 0)).Append(BBlock({}));
    // The zeros and the epoch behind them make sure that the negative count ends the reading and
    // not the end of the file. An epoch at 12 s must not turn up.
    b.Append(BEpoch("ABCD", 11.0, -3)).Zeros(200);
    b.Append(BEpoch("ABCD", 12.0, 0));
    auto set = OpenSet(dir.Write("Bsitea05.123", b));
    auto epoch = std::make_unique<ObsEpoch>();
    int n = 0;
    for (set->Rewind(true); set->HasEpoch(); set->NextEpoch(true)) {
        set->ReadEpoch(epoch.get(), nullptr);
        ++n;
    }
    EXPECT_EQ(n, 1);
    EXPECT_EQ(set->GetLastError(), 6);
    set->ScanFile(true);
    // Scan and backward walk must stop at the same place as the forward walk, with the epoch at 10
    // s as the end.
    EXPECT_EQ(set->GetEndTime(), GpsTime(1000, 10.0));
    int back = 0;
    for (set->SeekLastEpoch(); set->HasEpoch(); set->PrevEpoch()) ++back;
    EXPECT_EQ(back, 1);

    // A count of 127 without the records behind it ends the file as damaged.
    Bytes c = BHeader(1, 1000, 1);
    // 127 is the largest value of a signed byte, which is how the count is read. One satellite
    // stands behind it where 127 are announced.
    c.Append(BEpoch("ABCD", 10.0, 127)).Append(BSat(3, 1, 1, 0)).Append(BBlock({}));
    auto big = OpenSet(dir.Write("Bbigcnt", c));
    EXPECT_FALSE(big->HasEpoch());
    EXPECT_EQ(big->GetLastError(), kStatusInvalidBFile);
}

TEST(TavFileSetHostile, MoreSatellitesThanAnEpochHolds)
{
    TempDir dir;
    Bytes b = BHeader(1, 1000, 1);
    // Announces 30 satellites, 20 of GLONASS first and then 10 of GPS, while an epoch holds 24. A
    // reader that simply kept the first 24 would lose six GPS satellites.
    b.Append(BEpoch("ABCD", 10.0, 30));
    for (int i = 0; i < 20; ++i) {
        BlockValues v;
        v.code = 0.07;
        b.Append(BSat(33 + i, 1, 1, 0)).Append(BBlock(v));
    }
    for (int i = 0; i < 10; ++i) b.Append(BSat(1 + i, 1, 1, 0)).Append(BBlock({}));
    b.Append(BEpoch("ABCD", 11.0, 1)).Append(BSat(9, 1, 1, 0)).Append(BBlock({}));
    auto set = OpenSet(dir.Write("Bsitea05.123", b));
    auto epoch = std::make_unique<ObsEpoch>();
    set->ReadEpoch(epoch.get(), nullptr);
    ASSERT_EQ(epoch->satCount, 24);
    // Every GPS satellite and the first 14 others, in the file's order.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(epoch->sats[i].satellite, 33 + i);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(epoch->sats[14 + i].satellite, 1 + i);
    // 30 - 24 = 6, the GLONASS satellites 47 to 52.
    EXPECT_EQ(set->GetDroppedSatellites(), 6);
    // The dropped satellites still take up room in the file. The next epoch is only found if all
    // 30 records have been passed.
    set->NextEpoch(true);
    ASSERT_TRUE(set->HasEpoch());
    set->ReadEpoch(epoch.get(), nullptr);
    ASSERT_EQ(epoch->satCount, 1);
    EXPECT_EQ(epoch->sats[0].satellite, 9);
}

// ------------------------------------------------------------------ writing and handles

TEST(TavFileSetWrite, EmptyEpochsExistingFilesAndWriteErrors)
{
    TempDir dir;
    auto header = std::make_unique<ObsHeader>();
    header->Clear();
    auto epoch = std::make_unique<ObsEpoch>();
    epoch->Clear();

    TavFileSet set;
    set.SetFileName(NEP_FILE_B, dir.File("Bsitea05.123").c_str());
    EXPECT_FALSE(set.WriteEpoch(epoch.get(), nullptr));   // before Create
    ASSERT_TRUE(set.Create(header.get()));
    const long before = tavtest::FileSize(dir.File("Bsitea05.123"));
    // An epoch without satellites counts as written, though the file does not grow.
    EXPECT_TRUE(set.WriteEpoch(epoch.get(), nullptr));
    EXPECT_EQ(tavtest::FileSize(dir.File("Bsitea05.123")), before);
    set.Close();

    TavFileSet again;
    again.SetFileName(NEP_FILE_B, dir.File("Bsitea05.123").c_str());
    // The existing file is not overwritten. The refusal shows only in the return value, as the
    // stored status stays 0.
    EXPECT_FALSE(again.Create(header.get()));
    EXPECT_EQ(again.GetLastError(), 0);

    // A file that cannot grow: the write fails and says so.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write exceeds the limit. Ignored, it lets the
    // write fail with an error, which is what the test needs.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again. The
    // 90-byte header fits into 300 bytes, but header and one epoch, 90 + 261 = 351, do not.
    small.rlim_cur = 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    TavFileSet limited;
    limited.SetFileName(NEP_FILE_B, dir.File("Blimit05.123").c_str());
    const bool created = limited.Create(header.get());
    FillEpoch(epoch.get(), 1000, 0);   // 67 + 2 x (4 + 3 x 31) bytes
    const bool first = limited.WriteEpoch(epoch.get(), nullptr);
    const bool second = limited.WriteEpoch(epoch.get(), nullptr);
    // The limit holds for the whole process, so it is lifted before the checks below, whose output
    // could otherwise be cut as well.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(created);
    // Output may be buffered, so the failure may show only at the second epoch. It is enough that
    // one of the two writes reports it.
    EXPECT_FALSE(first && second);
    EXPECT_EQ(limited.GetLastError(), 31);
}

TEST(TavFileSetHandles, SetOpenKeepsThePlace)
{
    TempDir dir;
    Bytes b = BHeader(1, 1000, 1);
    for (double t : {10.0, 11.0, 12.0}) b.Append(BEpoch("ABCD", t, 1)).Append(BSat(3, 1, 1, 0)).Append(BBlock({}));
    auto set = OpenSet(dir.Write("Bsitea05.123", b));
    auto epoch = std::make_unique<ObsEpoch>();
    // Opening leaves the set on the first epoch, so this moves to the second.
    set->NextEpoch(true);
    set->ReadEpoch(epoch.get(), nullptr);
    const int32_t read = set->GetBytesRead();
    // Header and two epochs: an epoch has 67 bytes and one satellite with one block 4 + 31 = 35,
    // so 90 + 2 x 102 = 294.
    EXPECT_EQ(read, 90 + 2 * (67 + 35));
    // Gives up the file handle but not the place: the byte count stays, and after opening again
    // the next epoch is the third, at 12 s.
    set->SetOpen(false);
    EXPECT_EQ(set->GetBytesRead(), read);
    set->SetOpen(true);
    set->NextEpoch(true);
    ASSERT_TRUE(set->HasEpoch());
    EXPECT_EQ(set->GetCurrentTime(), GpsTime(1000, 12.0));
    EXPECT_EQ(set->GetFileSize(), static_cast<int32_t>(b.Size()));
}

TEST(TavFileSetFactory, KindZeroAndProbes)
{
    void* object = NepCreateObject(NEP_RAW_FILE_SET);
    ASSERT_NE(object, nullptr);
    // The factory returns an untyped pointer, so the object goes through AsFormatFile before its
    // real type is checked.
    FormatFile* file = AsFormatFile(object);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(dynamic_cast<TavFileSet*>(file), nullptr);
    // Deletion needs the kind as well as the pointer, and it must be the kind the object was
    // created with. Neither pointer may be used afterwards.
    NepDeleteObject(NEP_RAW_FILE_SET, object);

    TempDir dir;
    Bytes b = BHeader(1, 1000, 1);
    b.Append(BEpoch("ABCD", 10.0, 0));
    EXPECT_EQ(CheckBfile(dir.Write("Bsitea05.123", b).c_str()), 0);
    // Each kind has its own code for a file that is missing. For W and ION files it is the same
    // code as for one that is too short, while the E and S probes tell the two apart.
    EXPECT_EQ(CheckEfile(dir.File("none").c_str()), 7);
    EXPECT_EQ(CheckSfile(dir.File("none").c_str()), 9);
    EXPECT_EQ(CheckDfile(dir.File("none").c_str()), 1);
    EXPECT_EQ(CheckWfile(dir.File("none").c_str()), 13);
    EXPECT_EQ(CheckIonfile(dir.File("none").c_str()), 11);
    // A null name is answered like a missing B-file, with 5.
    EXPECT_EQ(CheckBfile(nullptr), 5);
}

}  // namespace formats_tav_file_set_tests
