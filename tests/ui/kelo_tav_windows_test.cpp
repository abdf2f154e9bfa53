// The pages "Tavrune to Kelo" and "Kelo to Tavrune" on screen with the real
// engine, help from every window, the help book's own window, and a language
// library's texts in the windows.
#include <gtest/gtest.h>

#include <wx/treectrl.h>

#include <functional>

#include "converter/core/help_topics.h"
#include "converter/core/settings.h"
#include "converter/core/system.h"
#include "converter/ui/app.h"
#include "converter/ui/header_sheet_dialog.h"
#include "converter/ui/help_window.h"
#include "converter/ui/met_editor_dialog.h"
#include "converter/ui/mode_sheet.h"
#include "converter/ui/page_view.h"
#include "converter/ui/status_dialog.h"
#include "env_guard.h"
#include "fake_job.h"
#include "nep/format_file.h"
#include "nep/nep.h"
#include "nep/obs_records.h"
#include "window_support.h"

#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace fmconv;
using namespace windowtest;
namespace fs = std::filesystem;

enum : int { kConvert = 1 };

// Remembers the topics it was asked for.
struct RecordingHelp : HelpDesk {
    std::vector<int> shown;
    bool ShowTopic(int context) override
    {
        shown.push_back(context);
        return true;
    }
    int Last() const { return shown.empty() ? 0 : shown.back(); }
};

struct Started {
    Scratch home;
    EnvGuard env{"FMCONV_HOME", home.Path().c_str()};
    Program program;
    RecordingHelp help;
    ModeSheet* sheet = nullptr;

    // ownBook: the program finds its help book itself instead of recording.
    explicit Started(JobFactory* jobs = nullptr, bool ownBook = false)
    {
        sheet = program.Start(jobs, nullptr, ownBook ? nullptr : &help);
        Settle();
    }
    ~Started()
    {
        if (sheet != nullptr && wxTopLevelWindows.Find(sheet) != nullptr) sheet->Exit();
        Settle(50);
    }
};

void PressF1(wxWindow* w)
{
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = WXK_F1;
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

void RightClick(wxWindow* w)
{
    wxContextMenuEvent e(wxEVT_CONTEXT_MENU, w->GetId(), w->GetScreenPosition());
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

// Every epoch of a raw set's B-file: time, and each satellite's L1 C/A code range.
struct Epoch {
    GpsTime time;
    std::vector<std::pair<int, double>> ranges;
};

std::vector<Epoch> ReadB(const std::string& b)
{
    std::vector<Epoch> out;
    FormatFile* f = AsFormatFile(NepCreateObject(NEP_RAW_FILE_SET));
    if (f == nullptr) return out;
    f->SetFileName(NEP_FILE_B, b.c_str());
    if (f->Open()) {
        f->ScanFile(true);
        f->Rewind(false);
        auto epoch = std::make_unique<ObsEpoch>();
        auto changes = std::make_unique<ObsHeader>();
        for (; f->HasEpoch(); f->NextEpoch(false)) {
            f->ReadEpoch(epoch.get(), changes.get());
            Epoch e{epoch->time, {}};
            for (int i = 0; i < std::clamp(epoch->satCount, 0, ObsEpoch::kMaxSatellites); ++i) {
                const SatObs& sat = epoch->sats[i];
                double range = 0.0;
                for (int v = 0; v < std::clamp(sat.obsCount, 0, SatObs::kMaxValues); ++v)
                    if (sat.obs[v].code[0] == '1' && sat.obs[v].code[1] == 'C') {
                        range = sat.obs[v].codeTime * 299792458.0;
                        break;
                    }
                e.ranges.emplace_back(sat.satellite, range);
            }
            if (!e.ranges.empty()) out.push_back(e);
        }
        f->Close();
    }
    NepDeleteObject(NEP_RAW_FILE_SET, f);
    return out;
}

StatusDialog* ConvertAndWait(Started& s, PageView* page)
{
    Click(page->Control(kConvert));
    StatusDialog* dialog = s.sheet->LastStatusDialog();
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return nullptr;
    EXPECT_TRUE(SpinUntil([&] { return dialog->Model().Finished(); }));
    return dialog;
}

TEST(FmconvKeloWindows, RawSetToKeloAndBackKeepsTheObservations)
{
    Started s;
    Scratch data;
    const std::string in = data.Folder("in"), kelo = data.Folder("kelo"), back = data.Folder("back");
    for (const char* n : {"BSITEA10.182", "ESITEA10.182"})
        fs::copy_file(std::string(NEP_SAMPLES_DIR) + "/rawset/" + n, in + n);
    s.sheet->SwitchMode(kModeKeloTav);

    // Page 5, tab 1: the raw set to a Kelo file named after its B-file.
    s.sheet->Notebook()->SetSelection(1);
    PageView* page5 = s.sheet->View(1);
    page5->Model().ChooseInputDir(in);
    page5->Model().ChooseOutputDir(kelo);
    page5->Sync();
    ASSERT_EQ(page5->Model().ItemCount(), 1);
    EXPECT_EQ(page5->Model().Controls().GetText(1198), "GSITEA10.182");
    Screenshot(s.sheet, "page5_tavrune_to_kelo");
    StatusDialog* dialog = ConvertAndWait(s, page5);
    ASSERT_NE(dialog, nullptr);
    Screenshot(dialog, "status_tavrune_to_kelo");
    EXPECT_EQ(CheckCorvanefile((kelo + "GSITEA10.182").c_str()), 0);
    const auto& comments = dialog->Model().Comments();
    EXPECT_NE(std::find(comments.begin(), comments.end(), "Obs file " + kelo + "GSITEA10.182  Okay"), comments.end());
    Click(dialog->OkButton());
    EXPECT_TRUE(SpinUntil([&] { return s.sheet->OpenBatches() == 0; }, 3000));

    // Page 6, tab 0: that Kelo file back to a raw set.
    s.sheet->Notebook()->SetSelection(0);
    PageView* page6 = s.sheet->View(0);
    page6->Model().ChooseInputDir(kelo);
    page6->Model().ChooseOutputDir(back);
    page6->Sync();
    ASSERT_EQ(page6->Model().ItemCount(), 1);
    EXPECT_EQ(page6->Model().Controls().GetText(1032), "BSITEA10.182");
    Screenshot(s.sheet, "page6_kelo_to_tavrune");
    dialog = ConvertAndWait(s, page6);
    ASSERT_NE(dialog, nullptr);
    Screenshot(dialog, "status_kelo_to_tavrune");
    Click(dialog->OkButton());
    EXPECT_TRUE(SpinUntil([&] { return s.sheet->OpenBatches() == 0; }, 3000));

    ASSERT_EQ(CheckBfile((back + "BSITEA10.182").c_str()), 0);
    const std::vector<Epoch> before = ReadB(in + "BSITEA10.182"), after = ReadB(back + "BSITEA10.182");
    ASSERT_GT(before.size(), 10u);
    ASSERT_EQ(after.size(), before.size());
    int compared = 0;
    for (std::size_t k = 0; k < before.size(); ++k) {
        ASSERT_EQ(after[k].time, before[k].time) << k;
        ASSERT_EQ(after[k].ranges.size(), before[k].ranges.size()) << k;
        for (std::size_t i = 0; i < before[k].ranges.size(); ++i) {
            EXPECT_EQ(after[k].ranges[i].first, before[k].ranges[i].first);
            EXPECT_NEAR(after[k].ranges[i].second, before[k].ranges[i].second, 2e-3) << k << " " << i;
            compared += before[k].ranges[i].second != 0.0;
        }
    }
    EXPECT_GT(compared, 50);

    // Both batches went to the log.
    const std::string log = ReadWhole(s.program.logPath);
    EXPECT_NE(log.find("Obs file " + kelo + "GSITEA10.182  Okay\r\n"), std::string::npos);
    EXPECT_NE(log.find("B file " + back + "BSITEA10.182  Okay\r\n"), std::string::npos);
}

TEST(FmconvKeloWindows, F1AndRightClickOpenTheirTopics)
{
    fakejob::Factory factory;
    fakejob::Script quick;
    factory.scripts = {&quick};
    Started s(&factory);
    const struct {
        int mode, tab, context;
    } pages[] = {
        {kModeRinexTav, 0, 2001}, {kModeRinexTav, 1, 2002}, {kModeKeloTav, 0, 2002}, {kModeKeloTav, 1, 2002},
    };
    for (const auto& p : pages) {
        s.sheet->SwitchMode(p.mode);
        s.sheet->Notebook()->SetSelection(static_cast<std::size_t>(p.tab));
        PageView* view = s.sheet->View(p.tab);
        ASSERT_NE(view, nullptr);
        s.help.shown.clear();
        PressF1(view->Control(view->Model().Description().list));
        EXPECT_EQ(s.help.shown, std::vector<int>{p.context}) << p.mode << " " << p.tab;
        Click(s.sheet->HelpButton());
        EXPECT_EQ(s.help.Last(), p.context) << "Help button";
    }
    // Right-click help: a page 1 control with a topic, one of page 5 without.
    s.sheet->SwitchMode(kModeRinexTav);
    s.sheet->Notebook()->SetSelection(1);
    s.help.shown.clear();
    RightClick(s.sheet->View(1)->Control(1072));
    EXPECT_EQ(s.help.shown, std::vector<int>{48});
    s.sheet->SwitchMode(kModeKeloTav);
    s.sheet->Notebook()->SetSelection(1);
    RightClick(s.sheet->View(1)->Control(1072));
    EXPECT_EQ(s.help.shown.size(), 1u);
    RightClick(s.sheet->AboutButton());
    EXPECT_EQ(s.help.Last(), 63);
    // Keys other than F1 are the controls' own.
    PressF1(s.sheet->View(1));
    const std::size_t count = s.help.shown.size();
    wxKeyEvent other(wxEVT_CHAR_HOOK);
    other.m_keyCode = WXK_F2;
    s.sheet->View(1)->GetEventHandler()->ProcessEvent(other);
    EXPECT_EQ(s.help.shown.size(), count);

    // The status window of page 2: F1 and a right-click on Cancel.
    s.sheet->SwitchMode(kModeRinexTav);
    Scratch data;
    const std::string in = data.Folder("in");
    for (const char* n : {"esbc1770.20o", "esbc1770.20n"}) fs::copy_file(std::string(NEP_SAMPLES_DIR) + "/rinex/" + n, in + n);
    s.sheet->View(0)->Model().ChooseInputDir(in);
    s.sheet->View(0)->Model().ChooseOutputDir(data.Folder("out"));
    s.sheet->View(0)->Sync();
    StatusDialog* dialog = ConvertAndWait(s, s.sheet->View(0));
    ASSERT_NE(dialog, nullptr);
    PressF1(dialog->CommentList());
    EXPECT_EQ(s.help.Last(), 5000);
    RightClick(dialog->CancelAllButton());
    EXPECT_EQ(s.help.Last(), 105);
    Click(dialog->OkButton());
    EXPECT_TRUE(SpinUntil([&] { return s.sheet->OpenBatches() == 0; }, 3000));
}

TEST(FmconvKeloWindows, HelpBookWindow)
{
    HtmlHelpDesk desk(FMCONV_HELP_BOOK);
    ASSERT_TRUE(desk.HasBook());
    EXPECT_FALSE(desk.ShowTopic(0));
    EXPECT_FALSE(desk.ShowTopic(kNoHelpTopic));
    for (int context : AllHelpContexts()) EXPECT_TRUE(desk.ShowTopic(context)) << context;
    EXPECT_TRUE(desk.ShowTopic(2002));
    wxWindow* window = desk.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(SpinUntil([&] { return window->IsShown(); }, 3000));
    window->SetSize(900, 600);
    Settle(50);
    // Every title of the contents fits in its pane, the longest included.
    std::function<wxTreeCtrl*(wxWindow*)> findTree = [&](wxWindow* w) -> wxTreeCtrl* {
        if (auto* t = dynamic_cast<wxTreeCtrl*>(w)) return t;
        for (wxWindow* c : w->GetChildren())
            if (wxTreeCtrl* t = findTree(c)) return t;
        return nullptr;
    };
    wxTreeCtrl* tree = findTree(window);
    ASSERT_NE(tree, nullptr);
    tree->ExpandAll();
    Settle(50);
    int titles = 0;
    for (wxTreeItemId item = tree->GetFirstVisibleItem(); item.IsOk(); item = tree->GetNextVisible(item)) {
        wxRect r;
        if (!tree->GetBoundingRect(item, r, true)) continue;
        ++titles;
        EXPECT_LE(r.GetRight(), tree->GetClientSize().x) << tree->GetItemText(item).utf8_string();
    }
    EXPECT_GT(titles, 10);
    Screenshot(window, "help_window");
    window->Close(true);
    Settle(50);

    EXPECT_FALSE(HtmlHelpDesk("/nonexistent/fmconv.htb").HasBook());
    // An installed program finds its book in the data folder; a program
    // beside a book takes that one.
    Scratch prefix;
    fs::create_directories(prefix.File("bin"));
    fs::create_directories(prefix.File("share/fmconv"));
    fs::copy_file(FMCONV_HELP_BOOK, prefix.File("share/fmconv/fmconv.htb"));
    EXPECT_EQ(HtmlHelpDesk::FindBook(prefix.File("bin/fmconv")), prefix.File("bin/../share/fmconv/fmconv.htb"));
    fs::copy_file(FMCONV_HELP_BOOK, prefix.File("bin/fmconv.htb"));
    EXPECT_EQ(HtmlHelpDesk::FindBook(prefix.File("bin/fmconv")), prefix.File("bin/fmconv.htb"));
    EXPECT_EQ(HtmlHelpDesk::FindBook(prefix.File("lib/fmconv")), "");
}

TEST(FmconvKeloWindows, LanguageLibraryTextsWinWhereItHasThem)
{
    Scratch home;
    EnvGuard env{"FMCONV_HOME", home.Path().c_str()};
    AppSettings settings;
    settings.Load(GetConfigFilePath());
    StringTable strings(NEP_FAKE_LANGUAGE_LIBRARY);
    ASSERT_TRUE(strings.HasLanguageLibrary());
    EngineJobFactory jobs;
    SheetServices services;
    services.jobs = &jobs;
    services.strings = &strings;
    auto* sheet = new ModeSheet(settings, services);
    sheet->Show();
    Settle();
    EXPECT_EQ(sheet->AboutButton()->GetLabel().utf8_string(), "\xC3\x9C&ber");
    EXPECT_EQ(sheet->HelpButton()->GetLabel().utf8_string(), "&Help"); // not in the library
    EXPECT_FALSE(sheet->HelpButton()->IsEnabled());                  // no help book given
    Screenshot(sheet, "sheet_with_language_library");
    EXPECT_TRUE(sheet->Exit());
    Settle(50);
}

} // namespace

namespace {

TEST(FmconvKeloWindows, HeaderSheetAndMetEditorOpenTheirTopics)
{
    using namespace fmconv;
    RecordingHelp help;
    StringTable strings;
    dataObsNavMet data{};
    auto* sheet = new HeaderSheetDialog(nullptr, data, strings, "", &help);
    const struct {
        SheetPage page;
        int control, context, topic;
    } pages[] = {
        {SheetPage::Obs, 1002, kHelpObsHeader, 69},
        {SheetPage::Met, kSheetMetEdit, kHelpMetHeader, 84},
    };
    for (const auto& p : pages) {
        sheet->Notebook()->SetSelection(static_cast<std::size_t>(p.page));
        wxWindow* control = sheet->Control(p.page, p.control);
        ASSERT_NE(control, nullptr) << p.control;
        help.shown.clear();
        PressF1(control);
        RightClick(control);
        EXPECT_EQ(help.shown, (std::vector<int>{p.context, p.topic})) << p.control;
    }
    sheet->Notebook()->SetSelection(1);
    help.shown.clear();
    Click(sheet->FindWindow(wxID_HELP));
    RightClick(sheet->SaveButton());
    EXPECT_EQ(help.shown, (std::vector<int>{kHelpNavHeader, 65}));
    sheet->Destroy();

    MetFields values{};
    auto* editor = new MetEditorDialog(nullptr, values, &help);
    help.shown.clear();
    PressF1(editor->Field(MetField::Year));
    RightClick(editor->FindWindow(wxID_OK));
    EXPECT_EQ(help.shown, (std::vector<int>{kHelpMetEditor, 112}));
    editor->Destroy();
    Settle(20);
}

wxHtmlWindow* HtmlIn(wxWindow* w)
{
    if (auto* html = dynamic_cast<wxHtmlWindow*>(w)) return html;
    for (wxWindow* child : w->GetChildren())
        if (wxHtmlWindow* html = HtmlIn(child)) return html;
    return nullptr;
}

// With the program's own help book, the Help of the header-data sheet that
// page 1's "Additional info" opens shows the topic of the sheet's page.
TEST(FmconvKeloWindows, HeaderSheetHelpShowsItsTopicInTheBook)
{
    using namespace fmconv;
    Started s(nullptr, true);
    ASSERT_TRUE(s.program.helpBook && s.program.helpBook->HasBook());
    Scratch data;
    const std::string in = data.Folder("in");
    for (const char* n : {"BSITEA10.182", "ESITEA10.182"})
        fs::copy_file(std::string(NEP_SAMPLES_DIR) + "/rawset/" + n, in + n);
    s.sheet->Notebook()->SetSelection(1);
    PageView* page1 = s.sheet->View(1);
    page1->Model().ChooseInputDir(in);
    page1->Model().ChooseOutputDir(data.Folder("out"));
    page1->Sync();
    ASSERT_EQ(page1->Model().ItemCount(), 1);

    bool opened = false;
    std::vector<std::string> topics;
    wxTheApp->CallAfter([&] {
        HeaderSheetDialog* dlg = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* t = dynamic_cast<HeaderSheetDialog*>(w)) dlg = t;
        if (dlg == nullptr) return;
        opened = true;
        wxWindow* help = dlg->FindWindow(wxID_HELP);
        EXPECT_TRUE(help->IsEnabled());
        Screenshot(dlg, "header_sheet_help");
        for (std::size_t page = 0; page < 3; ++page) {
            dlg->Notebook()->SetSelection(page);
            // Over the modal sheet the help window is modal too: it is read
            // and closed from inside its loop.
            wxTheApp->CallAfter([&, page] {
                wxWindow* window = s.program.helpBook->Window();
                if (window == nullptr) return;
                if (wxHtmlWindow* html = HtmlIn(window)) {
                    const std::string file = html->GetOpenedPage().utf8_string();
                    topics.push_back(file.substr(file.rfind(':') + 1) + "#" + html->GetOpenedAnchor().utf8_string());
                }
                if (page == 0) {
                    window->SetSize(900, 600);
                    Screenshot(window, "help_header_topic");
                }
                window->Close(true);
            });
            Click(help);
        }
        Click(dlg->CancelButton());
    });
    Click(page1->Control(1084));
    EXPECT_TRUE(opened);
    EXPECT_EQ(topics, (std::vector<std::string>{"header.html#obs", "header.html#nav", "header.html#met"}));
}

} // namespace
