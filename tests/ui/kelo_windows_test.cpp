// The "Rinex <--> Kelo" pages in the program: a real conversion from RINEX
// to Kelo and back, with header data typed into the header-data sheet and a
// meteorological record changed in its editor on the way.  Every window is
// saved as a screenshot for review.
#include <gtest/gtest.h>

#include "converter/core/header_sheet.h"
#include "converter/ui/app.h"
#include "converter/ui/header_sheet_dialog.h"
#include "converter/ui/met_editor_dialog.h"
#include "converter/ui/mode_sheet.h"
#include "converter/ui/page_view.h"
#include "converter/ui/status_dialog.h"
#include "env_guard.h"
#include "nep/nep.h"
#include "window_support.h"

#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <vector>

namespace {

using namespace fmconv;
using namespace windowtest;
namespace fs = std::filesystem;

enum : int { kConvert = 1, kHeaderButton = 1084, kKeloEdit = 1198 };

struct NoPrompt : Prompt {
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
};

template <class T>
T* TopWindow()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

void Type(wxWindow* w, const std::string& text)
{
    static_cast<wxTextCtrl*>(w)->SetValue(wxString::FromUTF8(text));
}

// What leaving an edit does.
void Leave(wxWindow* w)
{
    wxFocusEvent e(wxEVT_KILL_FOCUS, w->GetId());
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

std::string HeaderLine(const std::string& path, const std::string& label)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.size() >= 60 && line.compare(60, label.size(), label) == 0) return line.substr(0, 60);
    return {};
}

// Runs the page's Convert and waits for its status window to finish.
StatusDialog* Convert(ModeSheet* sheet, PageView* page, const std::string& shot)
{
    Click(page->Control(kConvert));
    StatusDialog* dialog = sheet->LastStatusDialog();
    if (dialog == nullptr) return nullptr;
    EXPECT_TRUE(SpinUntil([&] { return dialog->Model().Finished(); }));
    Screenshot(dialog, shot);
    return dialog;
}

// The epoch times of a RINEX 3 file ("yyyy mm dd hh mm ss") or of a RINEX 2
// file ("yy m d h m s" widened to four-digit years), read from their lines.
std::vector<std::string> EpochTimes(const std::string& path)
{
    static const std::regex v3(R"(^> (\d{4}) (\d\d) (\d\d) (\d\d) (\d\d) (\d\d)\.\d{7}  [01].*)");
    static const std::regex v2(R"(^ (\d\d) ([ \d]\d) ([ \d]\d) ([ \d]\d) ([ \d]\d) ([ \d]\d)\.\d{7}  [01].*)");
    std::vector<std::string> times;
    std::ifstream in(path);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back(); // the writer ends lines with CR LF
        if (header) {
            header = line.find("END OF HEADER") == std::string::npos;
            continue;
        }
        std::smatch m;
        const bool three = std::regex_match(line, m, v3);
        if (!three && !std::regex_match(line, m, v2)) continue;
        std::string t = three ? m[1].str() : "20" + m[1].str();
        for (int i = 2; i <= 6; ++i) t += " " + std::to_string(std::stoi(m[i].str()));
        times.push_back(t);
    }
    return times;
}

bool HasComment(StatusDialog* d, const std::string& line)
{
    const auto& c = d->Model().Comments();
    return std::find(c.begin(), c.end(), line) != c.end();
}

TEST(FmconvWindows, KeloPagesConvertBothWaysWithHeaderData)
{
    Scratch home, data;
    EnvGuard env("FMCONV_HOME", home.Path().c_str());
    EnvGuard tz("TZ", "UTC");
    Program program;
    NoPrompt prompt;
    ModeSheet* sheet = program.Start(nullptr, &prompt);
    // The sheet goes also when a check fails on the way.
    struct Closer {
        ModeSheet*& sheet;
        ~Closer()
        {
            if (sheet != nullptr && wxTopLevelWindows.Find(sheet) != nullptr) sheet->Exit();
            Settle(50);
        }
    } closer{sheet};
    Settle();
    const std::string in = data.Folder("in"), kelo = data.Folder("kelo"), rinex = data.Folder("rinex");
    for (const char* n : {"esbc1770.20o", "esbc1770.20n"})
        fs::copy_file(std::string(NEP_SAMPLES_DIR) + "/rinex/" + n, in + n);

    // Page "Rinex to Kelo".
    sheet->SwitchMode(kModeRinexKelo);
    PageView* page4 = sheet->View(0);
    page4->Model().ChooseInputDir(in);
    page4->Model().ChooseOutputDir(kelo);
    page4->Sync();
    Screenshot(sheet, "page4_rinex_to_kelo");
    const std::string keloName = page4->Model().Controls().GetText(kKeloEdit);
    ASSERT_FALSE(keloName.empty());
    StatusDialog* status = Convert(sheet, page4, "status_rinex_to_kelo");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(HasComment(status, "Obs file " + kelo + keloName + "  Okay"));
    EXPECT_EQ(status->Model().Row(1).label, "KELO Raw Data");
    EXPECT_FALSE(status->Model().Row(2).shown);
    EXPECT_EQ(CheckCorvanefile((kelo + keloName).c_str()), 0);
    Click(status->OkButton());
    EXPECT_TRUE(SpinUntil([&] { return sheet->OpenBatches() == 0; }, 3000));

    // Page "Kelo to Rinex" lists it and names the RINEX files after it.
    sheet->Notebook()->SetSelection(1);
    PageView* page3 = sheet->View(1);
    page3->Model().ChooseInputDir(kelo);
    page3->Model().ChooseOutputDir(rinex);
    page3->Sync();
    ASSERT_EQ(page3->Model().ItemCount(), 1);
    Screenshot(sheet, "page3_kelo_to_rinex");

    // "Additional info": the sheet opens modally; the user's work is done
    // from inside its event loop.
    bool worked = false;
    wxTheApp->CallAfter([&] {
        auto* dlg = TopWindow<HeaderSheetDialog>();
        if (dlg == nullptr) return;
        EXPECT_EQ(dlg->GetTitle(), "Additional info for selected files");
        EXPECT_EQ(dlg->SaveButton()->GetLabel(), "Sa&ve");
        EXPECT_FALSE(dlg->ApplyButton()->IsEnabled());
        Type(dlg->Control(SheetPage::Obs, 1001), "WINDOWSITE");
        Type(dlg->Control(SheetPage::Obs, 1003), "WINDOW CREW");
        Type(dlg->Control(SheetPage::Obs, 1016), "2000");
        Leave(dlg->Control(SheetPage::Obs, 1016));
        Settle(50);
        EXPECT_EQ(static_cast<wxTextCtrl*>(dlg->Control(SheetPage::Obs, 1016))->GetValue(), "1000.0000");
        EXPECT_TRUE(dlg->ApplyButton()->IsEnabled());
        Screenshot(dlg, "header_sheet_obs");
        dlg->Notebook()->SetSelection(1);
        Type(dlg->Control(SheetPage::Nav, 1024), "NAV FROM WINDOW");
        Screenshot(dlg, "header_sheet_nav");
        dlg->Notebook()->SetSelection(2);
        Screenshot(dlg, "header_sheet_met");
        // The met editor on the record's line: the pressure changed.
        dlg->SetEditorHook([](MetEditorDialog& editor) {
            editor.CallAfter([&editor] {
                Type(editor.Field(MetField::Pressure), "200000");
                editor.LeaveField(MetField::Pressure);
                EXPECT_EQ(editor.Field(MetField::Pressure)->GetValue(), "100000");
                Type(editor.Field(MetField::Pressure), "995.5");
                editor.LeaveField(MetField::Pressure);
                Screenshot(&editor, "met_editor");
                editor.Accept();
            });
        });
        dlg->EditMetRecord();
        auto* list = static_cast<wxListBox*>(dlg->Control(SheetPage::Met, kSheetMetList));
        EXPECT_NE(list->GetString(0).utf8_string().find(" 995.5 "), std::string::npos) << list->GetString(0);
        worked = true;
        Click(dlg->SaveButton());
    });
    Click(page3->Control(kHeaderButton));
    ASSERT_TRUE(worked);
    const dataObsNavMet* header = page3->Model().HeaderOf(0);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->obs.stationName, "WINDOWSITE");
    EXPECT_EQ(header->obs.offsetNorth, 1000.0f);
    EXPECT_EQ(header->nav.comments, "NAV FROM WINDOW");
    ASSERT_EQ(header->met.records.size(), 1u);
    EXPECT_EQ(header->met.records[0].pressure, 995.5f);

    SetBox(page3->Control(1018), false); // Create Met: the recording has none
    status = Convert(sheet, page3, "status_kelo_to_rinex");
    ASSERT_NE(status, nullptr);
    const std::string obs = page3->Model().Record(0)[6];
    EXPECT_TRUE(HasComment(status, "Obs file " + obs + "  Okay"));
    EXPECT_EQ(CheckObsfile(obs.c_str()), 0);
    // Every epoch of the recording came through Kelo and back.
    const std::vector<std::string> before = EpochTimes(in + "esbc1770.20o"), after = EpochTimes(obs);
    EXPECT_EQ(before.size(), 120u);
    EXPECT_EQ(after, before);
    const auto& lines = status->Model().Comments();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("rror") != std::string::npos; }),
              0);
    EXPECT_EQ(HeaderLine(obs, "MARKER NAME").rfind("WINDOWSITE ", 0), 0u);
    EXPECT_EQ(HeaderLine(obs, "OBSERVER / AGENCY").rfind("WINDOW CREW ", 0), 0u);
    Click(status->OkButton());
    EXPECT_TRUE(SpinUntil([&] { return sheet->OpenBatches() == 0; }, 3000));
    EXPECT_TRUE(sheet->Exit());
    sheet = nullptr;
}

} // namespace
