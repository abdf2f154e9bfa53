#pragma once

// The program's main window: one pair of conversion pages at a time (the
// conversion mode), the Select Mode popup, Exit, About and Help.  It runs
// each page's batches on workers of their own with a status window each, and
// on Exit hands the pages' folders and Use boxes back to the settings.

#include "converter/core/batch_runner.h"
#include "converter/core/conversion_job.h"
#include "converter/core/dispatcher.h"
#include "converter/core/help_topics.h"
#include "converter/core/page_model.h"
#include "converter/core/settings.h"
#include "converter/core/string_table.h"

#include <wx/frame.h>

#include <array>
#include <list>
#include <memory>
#include <string>
#include <vector>

class wxButton;
class wxNotebook;

namespace fmconv {

class PageView;
class StatusDialog;

// The menu commands of the three modes.
enum SheetMode : int { kModeRinexTav = 32771, kModeRinexKelo = 32772, kModeKeloTav = 32773 };

struct SheetServices {
    JobFactory* jobs = nullptr;
    Prompt* prompt = nullptr; // the overwrite question and the question on Exit
    const StringTable* strings = nullptr;
    std::string logPath;
    HelpDesk* help = nullptr; // null: no help book, Help stays disabled
};

class ModeSheet : public wxFrame {
public:
    ModeSheet(AppSettings& settings, SheetServices services);
    ~ModeSheet() override;

    // Shows the pair of a mode; choosing the current mode only activates tab 0.
    void SwitchMode(int mode);
    int Mode() const { return mode_; }
    wxNotebook* Notebook() const { return notebook_; }
    // The view of tab 0 or 1; null for a page that has no view.
    PageView* View(int tab) const;
    wxButton* SelectModeButton() const { return selectMode_; }
    wxButton* AboutButton() const { return about_; }
    wxButton* HelpButton() const { return help_; }
    // The help context of the page on the shown tab (F1 and Help).
    int ActiveHelpContext() const;
    void ShowAbout();

    // The page's Convert: takes the batch, opens its status window, starts it.
    void StartBatch(PageView& view);
    int OpenBatches() const { return static_cast<int>(batches_.size()); }
    StatusDialog* LastStatusDialog() const;
    // Runs what workers handed to the UI thread and refreshes the windows.
    void PumpBatches();

    // Exit: asks when batches run (false when the user stays), stops them and
    // waits, writes the pages back to the settings and saves them, and closes.
    bool Exit();

private:
    struct PageSlot {
        std::string inputDir;
        std::string outputDir;
        std::array<bool, 3> use{};
        std::unique_ptr<PageModel> model; // pages without one keep their values only
    };
    struct Batch {
        int page;
        std::shared_ptr<StatusModel> status;
        StatusDialog* dialog;
        std::unique_ptr<BatchWorker> worker;
        std::vector<std::string> outputFolders; // where the batch writes
        bool listsRefreshed = false;
    };

    void ShowMenu();
    void ReadBack(int page);
    void WriteSettings();
    void CloseBatch(Batch* batch);
    void RefreshListsAfter(Batch& batch);
    PageView* ViewOfPage(int page) const;

    AppSettings& settings_;
    SheetServices services_;
    QueueDispatcher ui_;
    std::array<PageSlot, 6> pages_;
    std::array<int, 2> shown_{0, 0}; // pages of tab 0 and tab 1
    int mode_ = 0;
    wxNotebook* notebook_ = nullptr;
    wxButton* selectMode_ = nullptr;
    wxButton* about_ = nullptr;
    wxButton* help_ = nullptr;
    std::list<Batch> batches_;
    bool exiting_ = false;
};

} // namespace fmconv
