// The converter program's windows under a virtual X server: start-up, the
// mode sheet, the owner-drawn list, real conversions from pages 1 and 2 with
// their status window, the about box, and Exit.  Every window is saved as a
// screenshot for review.
#include <gtest/gtest.h>

#include "converter/core/settings.h"
#include "converter/ui/about_box.h"
#include "converter/ui/app.h"
#include "converter/ui/mode_sheet.h"
#include "converter/ui/page_view.h"
#include "converter/ui/status_dialog.h"
#include "env_guard.h"
#include "fake_job.h"
#include "nep/nep.h"
#include "window_support.h"

#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include <clocale>
#include <regex>
#include <set>

namespace {

using namespace fmconv;
using namespace windowtest;
namespace fs = std::filesystem;

// Control ids of the two pages.
enum : int {
    // The kP1 and kP2 ids are looked up on different pages, while kConvert is the same id on both,
    // so it finds a button only together with the page it is asked of.
    kP2UseGps = 1013, kP2UseGlonass = 1041, kP2UseSbas = 1170, kP2SEdit = 1035, kP2BEdit = 1032,
    kP1UseSbas = 1174, kConvert = 1,
};
// Where the settings record keeps the flag triples: after twelve 261-byte
// folders, in the order pages 2, 1, 4, 3, 6, 5.
constexpr std::size_t kFlags = 12 * 261;

// Answers the program's yes/no questions at once, so no test waits for a person. A test sets the
// answer before the step that asks and reads the count afterwards; a declined question counts too.
struct CountingPrompt : Prompt {
    int asked = 0;
    bool answer = true;
    bool AskYesNo(const std::string&, const std::string&) override
    {
        ++asked;
        return answer;
    }
};

// The program started with FMCONV_HOME in a scratch folder.
struct Started {
    // The member order matters: the folder must exist before the guard takes its path, and the
    // guard must be in place before the constructor body starts the program. Destruction runs the
    // other way, so the folder goes last.
    Scratch home;
    EnvGuard env{"FMCONV_HOME", home.Path().c_str()};
    Program program;
    CountingPrompt prompt;
    ModeSheet* sheet = nullptr;

    // Without a factory the conversions are real ones. A factory passed in must be declared before
    // this object, so that it is still there when the destructor exits the program.
    explicit Started(JobFactory* jobs = nullptr)
    {
        sheet = program.Start(jobs, &prompt);
        Settle();
    }
    ~Started()
    {
        // The window may already be gone, leaving the pointer stale. Searching the toolkit's list
        // of top-level windows compares addresses only, so the sheet is not touched unless it is
        // still listed.
        if (sheet != nullptr && wxTopLevelWindows.Find(sheet) != nullptr) sheet->Exit();
        // Turns the loop once more, because the toolkit deletes destroyed top-level windows in
        // idle time; this lets that happen while the members are still alive.
        Settle(50);
    }
    // These indexes fit the RINEX and Tavrune mode only. After SwitchMode the same tabs hold other
    // pages, so View(0) is then "Rinex to Kelo", for example.
    PageView* Page2() const { return sheet->View(0); }
    PageView* Page1() const { return sheet->View(1); }
    void ExitNow()
    {
        // A failed ASSERT returns from this helper only, not from the test. The sheet pointer then
        // stays set, and the destructor tries the exit again.
        ASSERT_TRUE(sheet->Exit());
        Settle(50);
        // Keeps the destructor from exiting a second time.
        sheet = nullptr;
    }
    std::string CfgPath() const { return program.settings.CfgPath(); }
};

std::vector<std::string> Tabs(wxNotebook* n)
{
    std::vector<std::string> tabs;
    for (std::size_t i = 0; i < n->GetPageCount(); ++i) tabs.push_back(n->GetPageText(i).utf8_string());
    return tabs;
}

// Gives bare names without the folder. The set makes comparisons independent of the order in which
// the directory is read.
std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The folder must end in a slash, as Scratch::Folder returns it, because names are appended
// directly. Copying onto an existing file throws, so call it once per folder.
void CopySamples(const std::string& folder)
{
    const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rinex/";
    for (const char* n : {"esbc1770.20o", "esbc1770.20n"}) fs::copy_file(samples + n, folder + n);
}

TEST(FmconvWindows, StartsWithDefaultsAndExitWritesTheBoxes)
{
    Started s;
    // Every folder is the current one; every box on but page 1's SBAS box.
    const std::string cwd = fs::current_path().string() + "/";
    EXPECT_EQ(s.program.settings.Directory(2), cwd);
    EXPECT_EQ(s.Page2()->Model().Controls().GetText(1116), cwd);
    // A null locale argument only queries. The "C" setting keeps the decimal point a point,
    // whatever the user's language.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

    // The log holds exactly one line in ctime's form with CR LF.
    const std::string log = ReadWhole(s.home.File("fmconv_ui_tests.LOG"));
    // The match must cover the whole log, so a second line would fail it. The day allows a leading
    // blank because ctime pads it, as in "Jun  5".
    EXPECT_TRUE(std::regex_match(log, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                 "[0-9]{4}\r\n")))
        << log;

    EXPECT_EQ(Tabs(s.sheet->Notebook()), (std::vector<std::string>{"Rinex to Tavrune", "Tavrune to Rinex"}));
    EXPECT_EQ(s.sheet->Notebook()->GetSelection(), 0);
    Screenshot(s.sheet, "sheet_rinex_to_tavrune");
    s.sheet->Notebook()->SetSelection(1);
    Screenshot(s.sheet, "sheet_tavrune_to_rinex");
    EXPECT_FALSE(s.Page1()->Model().Controls().IsChecked(kP1UseSbas));

    // One box is cleared and one is set, so the saved bytes show changes in both directions on
    // both pages.
    SetBox(s.Page2()->Control(kP2UseGlonass), false);
    SetBox(s.Page1()->Control(kP1UseSbas), true);
    const std::string cfg = s.CfgPath();
    s.ExitNow();
    const std::string bytes = ReadWhole(cfg);
    // Twelve folders of 261 bytes make 3132, and six pages with three flags each add 18, which
    // gives 3150.
    ASSERT_EQ(bytes.size(), 3150u);
    const std::string page2 = bytes.substr(kFlags, 3), page1 = bytes.substr(kFlags + 3, 3);
    // The length is given because the zero byte would otherwise end the literal. The middle byte
    // is the GLONASS box cleared above.
    EXPECT_EQ(page2, std::string("\1\0\1", 3));
    EXPECT_EQ(page1, std::string("\1\1\1", 3));
    // Directory 2 starts at byte 522. Comparing one byte more than the path also checks that its
    // terminating zero was stored.
    EXPECT_EQ(bytes.substr(2 * 261, cwd.size() + 1), cwd + '\0');
}

TEST(FmconvWindows, ModesKeepFoldersAndFlagsAndStartPagesAfresh)
{
    Started s;
    Scratch data;
    const std::string in = data.Folder("in");
    CopySamples(in);
    PageModel& page2 = s.Page2()->Model();
    page2.ChooseInputDir(in);
    s.Page2()->Sync();
    SetBox(s.Page2()->Control(kP2UseGps), false);
    // A marker that only a fresh start of the page would replace.
    s.Page2()->Model().Controls().SetText(kP2SEdit, "typed");

    s.sheet->SwitchMode(kModeRinexKelo);
    EXPECT_EQ(Tabs(s.sheet->Notebook()), (std::vector<std::string>{"Rinex to Kelo", "Kelo to Rinex"}));
    EXPECT_EQ(s.sheet->Notebook()->GetSelection(), 0);
    Screenshot(s.sheet, "sheet_rinex_kelo");
    s.sheet->SwitchMode(kModeKeloTav);
    EXPECT_EQ(Tabs(s.sheet->Notebook()), (std::vector<std::string>{"Kelo to Tavrune", "Tavrune to Kelo"}));
    // Leaves tab 0 first, since otherwise the return to it could not be seen.
    s.sheet->Notebook()->SetSelection(1);
    s.sheet->SwitchMode(kModeKeloTav); // the current mode: back to tab 0 only
    EXPECT_EQ(s.sheet->Notebook()->GetSelection(), 0);

    s.sheet->SwitchMode(kModeRinexTav);
    // Fetched anew, because the first tab belonged to other pages in between.
    PageView* view = s.Page2();
    EXPECT_EQ(view->Model().InputDir(), in);
    EXPECT_EQ(view->Model().Controls().GetText(1116), in);
    EXPECT_FALSE(view->Model().Controls().IsChecked(kP2UseGps));
    EXPECT_TRUE(view->Model().Controls().IsChecked(kP2UseGlonass));
    // Re-initialised: the list is read again and the typed name is gone.
    EXPECT_EQ(view->Model().ItemCount(), 1);
    EXPECT_NE(view->Model().Controls().GetText(kP2SEdit), "typed");
    EXPECT_EQ(view->List()->GetItemCount(), 1u);
}

// Grey and highlight colours read back from the screen.
TEST(FmconvWindows, OwnerDrawnListGreysAndDeselects)
{
    Started s;
    Scratch data;
    const std::string in = data.Folder("in");
    CopySamples(in);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // page reads the folder.
    std::ofstream(in + "notes.txt") << "nothing to convert here\n";
    PageView* view = s.Page2();
    view->Model().ChooseInputDir(in);
    view->Model().SelectFileType(6); // all files
    view->Sync();
    OwnerList* list = view->List();
    ASSERT_EQ(list->GetItemCount(), 3u);
    const int grey = 2; // notes.txt, sorted last
    ASSERT_TRUE(view->Model().HasNothingToConvert(view->Model().Record(grey)));

    // Select everything as a user would; the grey item drops out.
    list->SelectAll();
    // The selection event is sent by hand so that the page's handler runs as it would after a
    // user's action.
    wxCommandEvent e(wxEVT_LISTBOX, list->GetId());
    e.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(e);
    EXPECT_TRUE(SpinUntil([&] { return !list->IsSelected(grey); }, 3000));
    EXPECT_EQ(view->Model().Controls().Get(1140).selection, (std::vector<int>{0, 1}));
    // Also when the widget alone selects it: the drawing takes it back.
    list->Select(grey, true);
    // No event is sent this time. Refresh only marks the list for painting; the paint happens
    // while SpinUntil turns the loop, and that is when the selection is withdrawn.
    list->Refresh();
    EXPECT_TRUE(SpinUntil([&] { return !list->IsSelected(grey); }, 3000));

    Screenshot(s.sheet, "list_grey_and_selected");
    const wxImage image = Capture(list);
    // Must agree with the row height the list itself uses, or the samples below would fall into
    // neighbouring rows.
    const int rowHeight = list->GetCharHeight() + 2;
    // Collects the distinct colours of one row, leaving out a few pixels at its top and sides so
    // that edges do not count. With a row height of 18, row 2 is sampled from y 39 to 53. The list
    // must not be scrolled.
    const auto rowColours = [&](int row) {
        std::set<unsigned> colours;
        for (int y = row * rowHeight + 3; y < (row + 1) * rowHeight; ++y)
            for (int x = 2; x < image.GetWidth() - 2; ++x)
                colours.insert(unsigned(image.GetRed(x, y)) << 16 | unsigned(image.GetGreen(x, y)) << 8 |
                               image.GetBlue(x, y));
        return colours;
    };
    const unsigned navy = 0x000080, greyText = 0x808080;
    EXPECT_TRUE(rowColours(0).count(navy)) << "selected item on navy";
    EXPECT_TRUE(rowColours(1).count(navy));
    const std::set<unsigned> greyRow = rowColours(grey);
    EXPECT_FALSE(greyRow.count(navy));
    EXPECT_TRUE(greyRow.count(greyText)) << "grey item's text";
    unsigned darkest = 0xFFFFFF;
    // Darkness is the sum of the three channels. The grey gives 384, while navy gives 128 and
    // black 0, so a trace of either would pull the minimum down. The start value lies above the
    // largest possible sum, 765.
    for (unsigned c : greyRow) darkest = std::min(darkest, (c >> 16) + ((c >> 8) & 0xFF) + (c & 0xFF));
    EXPECT_EQ(darkest, 3u * 0x80) << "nothing darker than the grey";
}

TEST(FmconvWindows, ConvertsRealFilesFromBothPages)
{
    Started s;
    Scratch data;
    const std::string in = data.Folder("in"), raw = data.Folder("raw"), rinex = data.Folder("rinex");
    CopySamples(in);

    // Page 2: the RINEX sample to a raw file set.
    PageView* page2 = s.Page2();
    page2->Model().ChooseInputDir(in);
    page2->Model().ChooseOutputDir(raw);
    page2->Sync();
    // Read before converting: the name the page proposes is the one the batch must write.
    const std::string b = page2->Model().Controls().GetText(kP2BEdit);
    Click(page2->Control(kConvert));
    ASSERT_EQ(s.sheet->OpenBatches(), 1);
    StatusDialog* dialog = s.sheet->LastStatusDialog();
    ASSERT_TRUE(SpinUntil([&] { return dialog->Model().Finished(); }));
    // A finished batch still counts as open until its status window is closed, so the button stays
    // disabled here and is enabled again only after OK.
    EXPECT_FALSE(page2->Control(kConvert)->IsEnabled());
    Screenshot(dialog, "status_rinex_to_tavrune");

    const std::set<std::string> made = FilesIn(raw);
    EXPECT_EQ(made.size(), 4u); // B, E, ION and D: no met or SBAS input
    EXPECT_TRUE(made.count(b)) << b;
    EXPECT_EQ(CheckBfile((raw + b).c_str()), 0);
    const auto& comments = dialog->Model().Comments();
    const auto has = [&](const std::string& line) {
        return std::find(comments.begin(), comments.end(), line) != comments.end();
    };
    EXPECT_TRUE(has("B file " + raw + b + "  Okay"));
    EXPECT_EQ(dialog->CommentList()->GetCount(), comments.size());
    EXPECT_TRUE(dialog->OkButton()->IsShown());
    EXPECT_FALSE(dialog->CancelButton()->IsShown());
    Click(dialog->OkButton());
    EXPECT_TRUE(SpinUntil([&] { return s.sheet->OpenBatches() == 0; }, 3000));
    EXPECT_TRUE(page2->Control(kConvert)->IsEnabled());

    // Page 1: that raw set back to RINEX.
    s.sheet->Notebook()->SetSelection(1);
    PageView* page1 = s.Page1();
    page1->Model().ChooseInputDir(raw);
    page1->Model().ChooseOutputDir(rinex);
    page1->Sync();
    ASSERT_EQ(page1->Model().ItemCount(), 1);
    Screenshot(s.sheet, "page1_with_raw_set");
    Click(page1->Control(kConvert));
    // The second batch has its own status window; the earlier pointer must not be used after its
    // OK click.
    dialog = s.sheet->LastStatusDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return dialog->Model().Finished(); }));
    Screenshot(dialog, "status_tavrune_to_rinex");
    // Without this flag the loop would pass silently if no observation file had been written.
    bool obs = false;
    for (const std::string& name : FilesIn(rinex))
        if (name.size() > 1 && (name.back() == 'o' || name.back() == 'O')) {
            obs = true;
            // A RINEX header line carries its label in columns 61 to 80, hence offset 60 and
            // length 20.
            EXPECT_NE(ReadWhole(rinex + name).substr(60, 20).find("RINEX VERSION / TYPE"), std::string::npos);
        }
    EXPECT_TRUE(obs);
    Click(dialog->CancelButton()); // hidden, but acts as OK once finished
    EXPECT_TRUE(SpinUntil([&] { return s.sheet->OpenBatches() == 0; }, 3000));

    // The log: the stamp, then both batches' lines.
    const std::string log = ReadWhole(s.program.logPath);
    EXPECT_NE(log.find("B file " + raw + b + "  Okay\r\n"), std::string::npos);
    // Equal counts of both characters show that no line was written with a bare line feed.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::count(log.begin(), log.end(), '\r'));
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 4);
}

TEST(FmconvWindows, ExitDuringABatchAbortsWaitsAndSaves)
{
    // Declared before the program, as is the script, because the running job uses both until the
    // exit has finished.
    fakejob::Factory factory;
    fakejob::Script held;
    // The step blocks until an abort is requested, so the batch is certain to be running when Exit
    // is called. The job is looked up only when the step runs, after the factory has made it.
    held.steps = {{0, 10.0f, [&factory] { factory.jobs[0]->WaitForAbortRequest(); }}};
    factory.scripts = {&held};
    Started s(&factory);
    Scratch data;
    const std::string in = data.Folder("in");
    CopySamples(in);
    s.Page2()->Model().ChooseInputDir(in);
    s.Page2()->Model().ChooseOutputDir(data.Folder("out"));
    s.Page2()->Sync();
    Click(s.Page2()->Control(kConvert));
    // Waits for the job to exist, since the checks below read jobs[0].
    ASSERT_TRUE(SpinUntil([&] { return factory.created == 1; }, 5000));
    Screenshot(s.sheet->LastStatusDialog(), "status_running");

    // Staying is possible; the batch goes on.
    s.prompt.answer = false;
    EXPECT_FALSE(s.sheet->Exit());
    EXPECT_EQ(s.prompt.asked, 1);
    s.prompt.answer = true;
    const std::string cfg = s.CfgPath();
    s.ExitNow();
    // The count covers both exits: one declined, one accepted.
    EXPECT_EQ(s.prompt.asked, 2);
    EXPECT_GE(factory.jobs[0]->abortRequests, 1);
    EXPECT_EQ(factory.jobs[0]->GetStatus(), 32); // aborted
    // The job is already destroyed when the exit returns, which shows that the program waited for
    // it.
    EXPECT_EQ(factory.destroyed, 1);
    EXPECT_EQ(fs::file_size(cfg), 3150u);
}

TEST(FmconvWindows, AboutBox)
{
    Started s;
    // Lives on the stack and is declared after the program, so it is destroyed before its parent
    // sheet exits.
    AboutBox box(s.sheet);
    box.Show();
    Settle();
    EXPECT_EQ(box.GetTitle(), "About Fieldfile Converter");
    EXPECT_EQ(box.VersionLabel()->GetLabel(), "Fieldfile Converter 3.18");
    EXPECT_EQ(box.VersionLabel()->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    // The program and the engine library it runs on, no stand-in text.
    const std::string notice = box.NoticeLabel()->GetLabel().utf8_string();
    EXPECT_EQ(notice, "FMCONV, the converter program of the Nep GNSS survey-data toolkit.\nEngine library Nep " +
                          std::string(NepVersion()) + ".");
    // An empty version would satisfy the comparison above on both sides, so it is ruled out
    // separately.
    EXPECT_FALSE(std::string(NepVersion()).empty());
    for (const char* stand_in : {"example", "the maker of this program"})
        EXPECT_EQ(notice.find(stand_in), std::string::npos) << stand_in;
    // No web address is published, so no link points at an invented one.
    EXPECT_EQ(box.Link(), nullptr);
    for (const wxWindow* w : box.GetChildren()) {
        if (const auto* label = dynamic_cast<const wxStaticText*>(w)) {
            EXPECT_EQ(label->GetLabel().Find("example.com"), wxNOT_FOUND);
        }
    }
    Screenshot(&box, "about_box");
    box.Hide();
}

} // namespace
