// The page descriptions hold together: every id a rule or a record names is a
// control of the right kind on that page.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "converter/core/page_description.h"
#include "converter/core/page_kelo_rinex.h"
#include "converter/core/page_kelo_tav.h"
#include "converter/core/page_rinex_kelo.h"
#include "converter/core/page_tav_kelo.h"
#include "converter/core/string_table.h"

namespace converter_core_page_description_tests {

namespace {

using namespace fmconv;

const ControlSpec* Find(const PageDescription& d, int id)
{
    const auto it = std::find_if(d.controls.begin(), d.controls.end(), [id](const ControlSpec& c) { return c.id == id; });
    return it == d.controls.end() ? nullptr : &*it;
}

void ExpectKind(const PageDescription& d, int id, ControlKind kind)
{
    const ControlSpec* c = Find(d, id);
    ASSERT_NE(c, nullptr) << d.caption << " " << id;
    EXPECT_EQ(c->kind, kind) << d.caption << " " << id;
}

// The overwrite combo of every page offers the three modes and no empty row.
TEST(PageDescriptions, OverwriteCombosOfferThreeModes)
{
    for (const PageDescription* d : {&TavToRinexPage(), &RinexToTavPage(), &KeloToRinexPage(), &RinexToKeloPage(),
                                     &TavToKeloPage(), &KeloToTavPage()}) {
        ASSERT_EQ(d->overwriteItems.size(), 3u) << d->caption;
        for (const char* item : d->overwriteItems) EXPECT_NE(*item, '\0') << d->caption;
    }
}

TEST(PageDescriptions, EveryNamedIdIsAControlOfItsKind)
{
    for (const PageDescription* d : {&TavToRinexPage(), &RinexToTavPage()}) {
        ExpectKind(*d, d->list, ControlKind::List);
        ExpectKind(*d, d->fileTypeCombo, ControlKind::Combo);
        ExpectKind(*d, d->overwriteCombo, ControlKind::Combo);
        ExpectKind(*d, d->layout.inputDirEdit, ControlKind::ReadOnlyEdit);
        ExpectKind(*d, d->layout.outputDirEdit, ControlKind::ReadOnlyEdit);
        for (int b : {d->inputDirButton, d->outputDirButton, d->sameDirButton}) ExpectKind(*d, b, ControlKind::Button);
        ExpectKind(*d, d->convertButton, ControlKind::ConvertButton);
        ExpectKind(*d, d->freeSpaceLabel, ControlKind::Label);
        for (int b : d->useBoxes) ExpectKind(*d, b, ControlKind::CheckBox);
        // Each record field has one name field with its edit and button; each
        // Create box names the edit and button of an output field.
        std::set<int> fields;
        for (const NameField& f : d->names) {
            ExpectKind(*d, f.edit, ControlKind::Edit);
            ExpectKind(*d, f.button, ControlKind::Button);
            EXPECT_EQ(d->layout.fields[static_cast<std::size_t>(f.field)].control, f.edit) << d->caption;
            EXPECT_EQ(d->layout.fields[static_cast<std::size_t>(f.field)].role, f.role) << d->caption;
            EXPECT_NE(*BuiltInString(f.filterString), '\0') << f.filterString;
            EXPECT_NE(*BuiltInString(f.titleString), '\0') << f.titleString;
            fields.insert(f.field);
        }
        EXPECT_EQ(fields.size(), d->layout.fields.size()) << d->caption;
        for (const CreateBox& c : d->createBoxes) {
            ExpectKind(*d, c.box, ControlKind::CheckBox);
            const NameField* f = d->FieldOfEdit(c.edit);
            ASSERT_NE(f, nullptr) << c.edit;
            EXPECT_EQ(f->button, c.button);
            EXPECT_EQ(f->role, NameRole::Output);
        }
        // The job positions name every field once.
        std::set<int> job(d->jobInputs.begin(), d->jobInputs.end());
        job.insert(d->jobOutputs.begin(), d->jobOutputs.end());
        EXPECT_EQ(job.size(), 12u) << d->caption;
        for (const HelpTopic& h : d->helpTopics) EXPECT_NE(Find(*d, h.control), nullptr) << d->caption << h.control;
    }
    EXPECT_EQ(TavToRinexPage().FilterText(0), "Tavrune B-files(B*.*)");
    EXPECT_EQ(RinexToTavPage().FilterText(0), "Rinex Obs-files(*.*O;*.*D;*_MO.rnx;*_MO.crx)");
}

} // namespace

}  // namespace converter_core_page_description_tests
