// What the windows show after a conversion, and the texts they owe the user:
// the pages list what a batch wrote, a missing output folder is named, an
// output the user chose to keep is never reported as written, the Kelo pages
// list the Kelo files the engine names, and the met values sit under their
// headings.  Every window is saved as a screenshot for review.
#include <gtest/gtest.h>

#include "converter/core/file_sets.h"
#include "converter/core/header_sheet.h"
#include "converter/core/page_kelo_rinex.h"
#include "converter/core/page_rinex_kelo.h"
#include "converter/core/string_table.h"
#include "converter/ui/app.h"
#include "converter/ui/header_sheet_dialog.h"
#include "converter/ui/mode_sheet.h"
#include "converter/ui/owner_list.h"
#include "converter/ui/page_view.h"
#include "converter/ui/status_dialog.h"
#include "env_guard.h"
#include "nep/format_converter.h"
#include "nep/nep.h"
#include "window_support.h"

#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace fmconv;
using namespace windowtest;
namespace fs = std::filesystem;

enum : int { kConvert = 1 };

struct AnswerPrompt : Prompt {
    bool answer = true;
    std::vector<std::string> asked;
    bool AskYesNo(const std::string& text, const std::string&) override
    {
        asked.push_back(text);
        return answer;
    }
};

// The program started with FMCONV_HOME in a scratch folder, and a folder of
// the sample recording.
struct Started {
    Scratch home, data;
    EnvGuard env{"FMCONV_HOME", home.Path().c_str()};
    Program program;
    AnswerPrompt prompt;
    ModeSheet* sheet = nullptr;
    std::string in;

    Started()
    {
        sheet = program.Start(nullptr, &prompt);
        Settle();
        in = data.Folder("in");
        for (const char* n : {"esbc1770.20o", "esbc1770.20n"})
            fs::copy_file(std::string(NEP_SAMPLES_DIR) + "/rinex/" + n, in + n);
    }
    ~Started()
    {
        if (sheet != nullptr && wxTopLevelWindows.Find(sheet) != nullptr) sheet->Exit();
        Settle(50);
    }
    // Converts on the page and waits until its status window has finished.
    StatusDialog* Convert(PageView* page)
    {
        Click(page->Control(kConvert));
        StatusDialog* dialog = sheet->LastStatusDialog();
        if (dialog == nullptr) return nullptr;
        EXPECT_TRUE(SpinUntil([&] { return dialog->Model().Finished(); }));
        Settle();
        return dialog;
    }
    void Close(StatusDialog* dialog)
    {
        Click(dialog->OkButton());
        EXPECT_TRUE(SpinUntil([&] { return sheet->OpenBatches() == 0; }, 3000));
    }
};

std::vector<std::string> Comments(StatusDialog* d) { return d->Model().Comments(); }

// Runs nepconv quietly; its exit code.
int Nepconv(const std::vector<std::string>& args)
{
    std::string command = NEP_NEPCONV_PATH;
    for (const std::string& a : args) command += " '" + a + "'";
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Lowered(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Has(StatusDialog* d, const std::string& line)
{
    const auto c = Comments(d);
    return std::find(c.begin(), c.end(), line) != c.end();
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

TEST(FmconvOutcomes, PagesListWhatABatchWroteIntoTheirFolder)
{
    Started s;
    const std::string raw = s.data.Folder("raw");
    PageView* page2 = s.sheet->View(0);
    PageView* page1 = s.sheet->View(1);
    page1->Model().ChooseInputDir(raw);
    page1->Model().ChooseOutputDir(s.data.Folder("rinex"));
    page1->Sync();
    ASSERT_EQ(page1->Model().ItemCount(), 0);
    page2->Model().ChooseInputDir(s.in);
    page2->Model().ChooseOutputDir(raw);
    page2->Sync();

    StatusDialog* dialog = s.Convert(page2);
    ASSERT_NE(dialog, nullptr);
    // Without choosing the folder again, and while the status window is
    // still open, page "Tavrune to Rinex" lists the new raw set.
    s.sheet->Notebook()->SetSelection(1);
    ASSERT_EQ(page1->Model().ItemCount(), 1);
    EXPECT_EQ(page1->List()->GetItemCount(), 1u);
    EXPECT_TRUE(FilesIn(raw).count(page1->Model().ItemName(0))) << page1->Model().ItemName(0);
    EXPECT_EQ(page1->Model().FirstValid(), 0);
    EXPECT_TRUE(page1->Control(kConvert)->IsEnabled());
    Screenshot(s.sheet, "page1_lists_the_new_raw_set");
    s.Close(dialog);
}

TEST(FmconvOutcomes, AMissingOutputFolderIsNamedAsTheCause)
{
    Started s;
    const std::string nowhere = s.data.File("nowhere");
    PageView* page2 = s.sheet->View(0);
    page2->Model().ChooseInputDir(s.in);
    page2->Model().ChooseOutputDir(nowhere + "/");
    page2->Sync();
    StatusDialog* dialog = s.Convert(page2);
    ASSERT_NE(dialog, nullptr);
    Screenshot(dialog, "status_missing_output_folder");
    EXPECT_TRUE(Has(dialog, "Error: the output folder '" + nowhere + "' cannot be written to."));
    EXPECT_FALSE(Has(dialog, "Error opening B-File."));
    for (const std::string& line : Comments(dialog)) EXPECT_EQ(line.find("  Okay"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(nowhere));
    s.Close(dialog);
}

TEST(FmconvOutcomes, AKeptFileIsNeverReportedAsWritten)
{
    Started s;
    const std::string raw = s.data.Folder("raw");
    PageView* page2 = s.sheet->View(0);
    page2->Model().ChooseInputDir(s.in);
    page2->Model().ChooseOutputDir(raw);
    page2->Sync();
    s.Close(s.Convert(page2));
    const std::set<std::string> made = FilesIn(raw);
    ASSERT_EQ(made.size(), 4u); // B, D, E, ION
    // The B-file is gone; the others are there and the user keeps them.
    std::string b, d;
    for (const std::string& n : made) {
        if (n[0] == 'B' || n[0] == 'b') b = raw + n;
        if (n[0] == 'D' || n[0] == 'd') d = raw + n;
    }
    fs::remove(b);
    std::ofstream(d) << "kept";
    s.prompt.answer = false;
    StatusDialog* dialog = s.Convert(page2);
    ASSERT_NE(dialog, nullptr);
    Screenshot(dialog, "status_kept_files");
    EXPECT_EQ(s.prompt.asked.size(), 3u); // E, ION, D
    EXPECT_TRUE(Has(dialog, "B file " + b + "  Okay"));
    EXPECT_EQ(CheckBfile(b.c_str()), 0);
    EXPECT_TRUE(Has(dialog, "D file " + d + "  Error: file already exists."));
    EXPECT_EQ(ReadWhole(d), "kept");
    // Only the B-file was written.
    int okay = 0;
    for (const std::string& line : Comments(dialog))
        if (line.size() > 6 && line.compare(line.size() - 6, 6, "  Okay") == 0) ++okay;
    EXPECT_EQ(okay, 1);
    EXPECT_EQ(Comments(dialog).back(), "Files written: 1; existing files kept: 3");
    s.Close(dialog);
}

TEST(FmconvOutcomes, EveryOverwriteDeclinedEndsInNothingWritten)
{
    Started s;
    const std::string raw = s.data.Folder("raw");
    PageView* page2 = s.sheet->View(0);
    page2->Model().ChooseInputDir(s.in);
    page2->Model().ChooseOutputDir(raw);
    page2->Sync();
    s.Close(s.Convert(page2));
    s.prompt.answer = false;
    StatusDialog* dialog = s.Convert(page2);
    ASSERT_NE(dialog, nullptr);
    Screenshot(dialog, "status_every_overwrite_declined");
    EXPECT_EQ(s.prompt.asked.size(), 4u); // B, E, ION, D
    const std::vector<std::string> lines = Comments(dialog);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Nothing written: every output existed");
    for (const std::string& line : lines) EXPECT_EQ(line.find("  Okay"), std::string::npos) << line;
    s.Close(dialog);
}

TEST(FmconvOutcomes, KeloPagesListTheKeloFilesTheEngineNames)
{
    Started s;
    const std::string kelo = s.data.Folder("kelo");
    // The engine's job names its Kelo output itself, as for nepconv.
    void* object = NepCreateObject(NEP_FORMAT_CONVERTER);
    FormatConverter* job = AsFormatConverter(object);
    ASSERT_NE(job, nullptr);
    job->SetInputFormat(1);
    job->SetOutputFormat(2);
    const std::string obs = s.in + "esbc1770.20o", nav = s.in + "esbc1770.20n";
    const char* ins[6] = {obs.c_str(), nav.c_str(), "", "", "", ""};
    const char* outs[6] = {kGenerationNamePlaceholder, "", "", "", "", ""};
    // Named in the input folder; moved into a folder of its own below.
    job->AddFileSet6(ins, outs);
    std::thread run([job] { job->Run(); });
    run.join();
    EXPECT_EQ(job->GetStatus(), 0);
    NepDeleteObject(NEP_FORMAT_CONVERTER, object);
    std::string named;
    for (const std::string& n : FilesIn(s.in))
        if (n != "esbc1770.20o" && n != "esbc1770.20n") named = n;
    ASSERT_EQ(named, "Gesbc020.177");
    fs::rename(s.in + named, kelo + named);

    s.sheet->SwitchMode(kModeRinexKelo);
    PageView* page4 = s.sheet->View(0);
    page4->Model().ChooseInputDir(s.in);
    page4->Model().ChooseOutputDir(kelo);
    page4->Sync();
    ASSERT_EQ(page4->Model().ItemCount(), 1);
    EXPECT_EQ(page4->Model().Record(0)[kRkKeloOut], kelo + named); // the page proposes the same name

    s.sheet->Notebook()->SetSelection(1);
    PageView* page3 = s.sheet->View(1);
    page3->Model().ChooseInputDir(kelo);
    page3->Sync();
    EXPECT_EQ(page3->Model().FilterText(), "KELO Raw Data files(G*.*)");
    ASSERT_EQ(page3->Model().ItemCount(), 1);
    EXPECT_EQ(page3->Model().ItemName(0), named);
    EXPECT_EQ(page3->Model().FirstValid(), 0);
    Screenshot(s.sheet, "page3_lists_the_engines_kelo_file");
}

// The Kelo file the page proposes for a long-named day is the one nepconv
// writes into that folder, however many names this process made before, and
// the day keeps that name once written.
TEST(FmconvOutcomes, KeloNamesOfALongNamedDayAreNepconvs)
{
    Started s;
    const std::string rnx = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx";
    fs::copy_file(std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20o", s.in + rnx);
    const std::string kelo = s.data.Folder("kelo");
    for (int k = 0; k < 3; ++k) {
        char moved[16] = {};
        GetTemplateForTavrune(s.in.c_str(), rnx.c_str(), moved, sizeof moved, 'O');
    }
    s.sheet->SwitchMode(kModeRinexKelo);
    PageView* page4 = s.sheet->View(0);
    const auto proposed = [&] {
        page4->Model().ChooseInputDir(s.in);
        page4->Model().ChooseOutputDir(kelo);
        page4->Sync();
        for (int i = 0; i < page4->Model().ItemCount(); ++i)
            if (page4->Model().ItemName(i) == rnx) return page4->Model().Record(i)[kRkKeloOut];
        return std::string("not listed");
    };
    const std::string before = proposed();
    Screenshot(s.sheet, "page4_proposes_nepconvs_kelo_name");

    ASSERT_EQ(Nepconv({"--from", "rinex", "--to", "kelo", "--out-dir", kelo, s.in + rnx}), 0);
    const std::set<std::string> written = FilesIn(kelo);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(before, kelo + *written.begin());
    EXPECT_EQ(*written.begin(), "GESBCA20.177");
    EXPECT_EQ(proposed(), before);
}

// Started in the folder of a recording, the page "Kelo to Rinex" proposes
// for the Kelo file made from it names beside it that no file there has,
// whether the names were derived there or moved there by "=", and its batch
// leaves the recording as it was.
TEST(FmconvOutcomes, KeloToRinexNeverProposesAFileOfTheFolder)
{
    Started s;
    const std::string original = ReadWhole(s.in + "esbc1770.20o");
    ASSERT_EQ(Nepconv({"--from", "rinex", "--to", "kelo", s.in + "esbc1770.20o"}), 0);
    const std::set<std::string> there = FilesIn(s.in);
    ASSERT_TRUE(there.count("Gesbc020.177"));
    std::set<std::string> lowered;
    for (const std::string& n : there) lowered.insert(Lowered(n));

    s.sheet->SwitchMode(kModeRinexKelo);
    s.sheet->Notebook()->SetSelection(1);
    PageView* page3 = s.sheet->View(1);
    const std::string elsewhere = s.data.Folder("rinex");
    page3->Model().ChooseOutputDir(elsewhere);
    page3->Model().ChooseInputDir(s.in);
    page3->Sync();
    ASSERT_EQ(page3->Model().ItemCount(), 1);
    // Where nothing of the recording lies, its own names.
    EXPECT_EQ(page3->Model().Record(0)[kKrObsOut], elsewhere + "esbc1770.20o");

    const auto check = [&](const char* how) {
        const Names& r = page3->Model().Record(0);
        for (int k = kKrObsOut; k <= kKrMetOut; ++k) {
            const std::string name = fs::path(r[static_cast<std::size_t>(k)]).filename().string();
            EXPECT_EQ(r[static_cast<std::size_t>(k)], s.in + name) << how;
            EXPECT_FALSE(lowered.count(Lowered(name))) << how << ": " << name;
        }
        EXPECT_EQ(r[kKrObsOut], s.in + "esbc1771.20o") << how;
    };
    page3->Model().SameDir();
    page3->Sync();
    check("moved by =");
    page3->Model().ChooseInputDir(s.in);
    page3->Sync();
    check("derived");
    Screenshot(s.sheet, "page3_proposes_new_names_beside_the_recording");

    StatusDialog* dialog = s.Convert(page3);
    ASSERT_NE(dialog, nullptr);
    s.Close(dialog);
    EXPECT_EQ(ReadWhole(s.in + "esbc1770.20o"), original);
    EXPECT_TRUE(fs::exists(s.in + "esbc1771.20o"));
    EXPECT_TRUE(s.prompt.asked.empty());
}

// The daily RINEX 3 files show under the observation filter, and the raw
// set the page proposes for a long name is the one the engine's job (as
// nepconv runs it) writes.
TEST(FmconvOutcomes, LongNamesAreListedAndNamedAsTheEngineNamesThem)
{
    Started s;
    const std::string rnx = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx";
    const std::string crx = "AJAC00FRA_R_20213550000_01D_30S_MO.crx";
    fs::copy_file(std::string(NEP_SAMPLES_DIR) + "/rinex/esbc1770.20o", s.in + rnx);
    fs::copy_file(std::string(NEP_TEST_DATA_DIR) + "/AJAC3550.21D", s.in + crx);
    const std::string raw = s.data.Folder("raw");
    PageView* page2 = s.sheet->View(0);
    page2->Model().ChooseInputDir(s.in);
    page2->Model().ChooseOutputDir(raw);
    page2->Sync();
    EXPECT_EQ(page2->Model().FilterText(), "Rinex Obs-files(*.*O;*.*D;*_MO.rnx;*_MO.crx)");
    std::map<std::string, int> listed;
    for (int i = 0; i < page2->Model().ItemCount(); ++i) listed[page2->Model().ItemName(i)] = i;
    EXPECT_EQ(listed.size(), 3u);
    ASSERT_TRUE(listed.count(rnx));
    EXPECT_TRUE(listed.count(crx));
    EXPECT_TRUE(listed.count("esbc1770.20o"));
    Screenshot(s.sheet, "page2_lists_long_names");
    const std::string proposed = page2->Model().Record(listed[rnx])[RinTavFilesData::BOut];

    // Many names later, the engine's job names the day in that folder.
    void* object = NepCreateObject(NEP_FORMAT_CONVERTER);
    FormatConverter* job = AsFormatConverter(object);
    ASSERT_NE(job, nullptr);
    job->SetInputFormat(kFormatRinex);
    job->SetOutputFormat(kFormatRawSet);
    job->SetOutputFolder(raw.c_str());
    const std::string obs = s.in + rnx;
    const char* ins[6] = {obs.c_str(), kGenerationNamePlaceholder, "", "", "", ""};
    const char* outs[6] = {kGenerationNamePlaceholder, kGenerationNamePlaceholder, "", "", "", ""};
    job->AddFileSet6(ins, outs);
    std::thread run([job] { job->Run(); });
    run.join();
    EXPECT_EQ(job->GetStatus(), 0);
    NepDeleteObject(NEP_FORMAT_CONVERTER, object);
    std::string written;
    for (const std::string& n : FilesIn(raw))
        if (n[0] == 'B') written = raw + n;
    EXPECT_EQ(proposed, written);
    EXPECT_EQ(fs::path(written).filename(), "BESBCA20.177");
}

TEST(FmconvOutcomes, MetValuesSitUnderTheirHeadings)
{
    EnvGuard tz("TZ", "UTC");
    StringTable strings;
    dataObsNavMet data;
    data.met.records = {dataMetCurrent(1593088496), dataMetCurrent(1593092096)}; // 2020-06-25 12:34:56, 13:34:56
    data.met.records[1].pressure = 990.45f;
    data.met.records[1].dryTemperature = -5.25f;
    data.met.records[1].zwet = 123.4f;
    auto* dlg = new HeaderSheetDialog(nullptr, data, strings, "");
    dlg->Show();
    dlg->Notebook()->SetSelection(2);
    Settle();
    auto* list = static_cast<wxListBox*>(dlg->Control(SheetPage::Met, kSheetMetList));
    auto* header = dynamic_cast<wxStaticText*>(dlg->FindWindow(kSheetMetColumns));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(list->GetCount(), 2u);
    const std::string heading = header->GetLabelText().utf8_string();
    // Where each heading starts on screen, and where each value starts.
    const auto starts = [](const std::string& text) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] != ' ' && (i == 0 || (text[i - 1] == ' ' && (i < 2 || text[i - 2] == ' '))))
                at.push_back(i);
        return at;
    };
    const std::vector<std::size_t> headingAt = starts(heading);
    ASSERT_EQ(headingAt.size(), 6u);
    const std::vector<std::string> values[2] = {{"2020:06:25", "12:34:56", "1010.0", "20.0", "50.0", "0.0"},
                                                {"2020:06:25", "13:34:56", "990.5", "-5.2", "50.0", "123.4"}};
    for (unsigned row = 0; row < 2; ++row) {
        const std::string line = list->GetString(row).utf8_string();
        const std::vector<std::size_t> valueAt = starts(line);
        ASSERT_EQ(valueAt.size(), 6u) << line;
        for (std::size_t k = 0; k < 6; ++k) {
            std::string value = line.substr(valueAt[k], k + 1 < 6 ? valueAt[k + 1] - valueAt[k] : std::string::npos);
            value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
            EXPECT_EQ(value, values[row][k]) << line;
            // The same place in pixels: the header and the list share one font.
            EXPECT_EQ(header->GetTextExtent(wxString::FromUTF8(heading.substr(0, headingAt[k]))).x,
                      list->GetTextExtent(wxString::FromUTF8(line.substr(0, valueAt[k]))).x)
                << k;
            EXPECT_EQ(valueAt[k], headingAt[k]) << line;
        }
    }
    Screenshot(dlg, "header_sheet_met_columns");
    dlg->Destroy();
    Settle(50);
}

} // namespace
