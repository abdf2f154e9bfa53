/*
 * Runs the main window, which shows two of six conversion pages at a time and converts in the
 * background. The page models stay in pages_ while SwitchMode builds and deletes their views, with
 * ReadBack keeping folders and flags in the slots in between. StartBatch adds an entry with a
 * status dialog and a worker to batches_; workers hand calls to ui_, PumpBatches runs them on the
 * UI thread, and CloseBatch removes the entry once the dialog closes. Exit stops the workers,
 * serves their calls until they end, and saves the settings.
 */
#include "converter/ui/mode_sheet.h"

#include "converter/core/page_kelo_rinex.h"
#include "converter/core/page_rinex_kelo.h"
#include "converter/core/page_kelo_tav.h"
#include "converter/core/page_rinex_tav.h"
#include "converter/core/page_run.h"
#include "converter/core/paths.h"
#include "converter/core/page_tav_kelo.h"
#include "converter/core/page_tav_rinex.h"
#include "converter/ui/about_box.h"
#include "converter/ui/help_window.h"
#include "converter/ui/page_view.h"
#include "converter/ui/status_dialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <chrono>

namespace fmconv {

namespace {

constexpr int kStrTitle = 103;
constexpr int kStrSelectMode = 120;
constexpr int kStrExit = 779;
constexpr int kStrAbout = 780;
constexpr int kStrHelp = 781;

struct ModeEntry {
    int mode;
    const char* text;
    int tab0, tab1; // pages
};
// Pages are numbered from 1, and a pair stands in reverse on the tabs: the first mode shows page 2
// on tab 0 and page 1 on tab 1. The mode is also the menu command id, so ShowMenu passes its
// result straight to SwitchMode.
constexpr ModeEntry kModes[] = {
    {kModeRinexTav, "Rinex <--> Tavrune", 2, 1},
    {kModeRinexKelo, "Rinex <--> Kelo", 4, 3},
    {kModeKeloTav, "Kelo  <--> Tavrune", 6, 5},
};

// Captions of the pages that have no view yet.
constexpr const char* kPageCaptions[] = {"Tavrune to Rinex", "Rinex to Tavrune", "Kelo to Rinex",
                                         "Rinex to Kelo",    "Tavrune to Kelo",  "Kelo to Tavrune"};

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

} // namespace

ModeSheet::ModeSheet(AppSettings& settings, SheetServices services)
    : wxFrame(nullptr, wxID_ANY, W(services.strings->Get(kStrTitle)), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE & ~wxMAXIMIZE_BOX),
      settings_(settings), services_(std::move(services)), ui_([this] {
          // CallAfter may be called from a worker thread; it queues PumpBatches for the UI thread,
          // where windows may be touched.
          CallAfter([this] { PumpBatches(); });
      })
{
    for (int page = 1; page <= 6; ++page) {
        PageSlot& p = pages_[static_cast<std::size_t>(page - 1)];
        // Directories come as input and output in turn: page 1 has entries 0 and 1, page 3 has 4
        // and 5.
        p.inputDir = settings_.Directory((page - 1) * 2);
        p.outputDir = settings_.Directory((page - 1) * 2 + 1);
        p.use = {settings_.GetUseFlag(page, UseFlag::Gps), settings_.GetUseFlag(page, UseFlag::Glonass),
                 settings_.GetUseFlag(page, UseFlag::Sbas)};
    }
    // The slot index is the page number less one, so the order here must agree with kModes and
    // kPageCaptions.
    pages_[0].model = std::make_unique<TavToRinexModel>();
    pages_[1].model = std::make_unique<RinexToTavModel>();
    pages_[2].model = std::make_unique<KeloToRinexModel>();
    pages_[3].model = std::make_unique<RinexToKeloModel>();
    pages_[4].model = std::make_unique<TavToKeloModel>();
    pages_[5].model = std::make_unique<KeloToTavModel>();

    auto* panel = new wxPanel(this);
    notebook_ = new wxNotebook(panel, wxID_ANY);
    selectMode_ = new wxButton(panel, wxID_ANY, W(services_.strings->Get(kStrSelectMode)));
    selectMode_->SetMinSize(wxSize(selectMode_->GetBestSize().x * 3 / 2, -1));
    auto* exit = new wxButton(panel, wxID_ANY, W(services_.strings->Get(kStrExit)));
    about_ = new wxButton(panel, wxID_ANY, W(services_.strings->Get(kStrAbout)));
    auto* help = help_ = new wxButton(panel, wxID_ANY, W(services_.strings->Get(kStrHelp)));
    help->Enable(services_.help != nullptr);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(selectMode_, 0);
    buttons->AddStretchSpacer();
    buttons->Add(exit, 0, wxLEFT, 6);
    buttons->Add(about_, 0, wxLEFT, 6);
    buttons->Add(help, 0, wxLEFT, 6);
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(notebook_, 1, wxEXPAND | wxALL, 8);
    all->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    panel->SetSizer(all);

    selectMode_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowMenu(); });
    exit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Exit(); });
    about_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowAbout(); });
    help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (services_.help != nullptr) services_.help->ShowTopic(ActiveHelpContext());
    });
    // The sheet's own buttons carry the topics of About, Exit and Help.
    BindHelp(panel, services_.help, [this] { return ActiveHelpContext(); }, [this, exit, help](wxWindow* w) {
        // The buttons have generated ids, so each is recognised by its pointer and given the id
        // the topic table uses. Other windows give 0, which BindHelp skips.
        const int id = w == about_ ? 12321 : w == exit ? 2 : w == help ? 9 : 0;
        return id != 0 ? TopicOfControl(MainSheetHelpTopics(), id) : 0;
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // Exit returns false when the user stays and also when an exit is already under way; in
        // both cases the window is kept if the event can be vetoed.
        if (!Exit() && e.CanVeto()) e.Veto();
    });

    // The first pages must exist before SetSizerAndFit, so that the frame is sized to hold them.
    SwitchMode(kModeRinexTav);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(frameSizer);
}

ModeSheet::~ModeSheet()
{
    // Exit has stopped and joined every worker.  A sheet torn down otherwise
    // still stops them, serving their calls until they end, before the
    // dispatcher goes.
    for (Batch& b : batches_) b.worker->Stop();
    // All workers were told to stop before the first wait, so they wind down side by side and not
    // one after another.
    for (Batch& b : batches_) {
        while (!b.worker->Done()) ui_.WaitAndPump(std::chrono::milliseconds(20));
        b.worker.reset();
    }
}

PageView* ModeSheet::View(int tab) const
{
    if (tab < 0 || tab >= static_cast<int>(notebook_->GetPageCount())) return nullptr;
    return dynamic_cast<PageView*>(notebook_->GetPage(static_cast<std::size_t>(tab)));
}

PageView* ModeSheet::ViewOfPage(int page) const
{
    for (int tab = 0; tab < 2; ++tab)
        if (shown_[static_cast<std::size_t>(tab)] == page) return View(tab);
    return nullptr;
}

void ModeSheet::ReadBack(int page)
{
    PageSlot& p = pages_[static_cast<std::size_t>(page - 1)];
    if (!p.model) return;
    p.inputDir = p.model->InputDir();
    p.outputDir = p.model->OutputDir();
    // The boxes of a page that was shown hold its current flags.
    const auto& boxes = p.model->Description().useBoxes;
    // Without a view the flags kept in the slot stay as they are. The order of useBoxes must be
    // that of use: GPS, GLONASS, SBAS.
    if (ViewOfPage(page) != nullptr)
        for (std::size_t s = 0; s < 3; ++s) p.use[s] = p.model->Controls().IsChecked(boxes[s]);
}

void ModeSheet::SwitchMode(int mode)
{
    const ModeEntry* entry = nullptr;
    for (const ModeEntry& m : kModes)
        if (m.mode == mode) entry = &m;
    if (entry == nullptr) return;
    if (mode == mode_) {
        notebook_->SetSelection(0);
        return;
    }
    // ReadBack must run before DeleteAllPages and before shown_ changes, since it takes the Use
    // flags only from a page that still has a view. The zeros of the first call are skipped.
    for (int page : shown_)
        if (page != 0) ReadBack(page);
    // No tab is drawn while the pages change.
    wxWindowUpdateLocker frozen(notebook_);
    notebook_->DeleteAllPages();
    shown_ = {entry->tab0, entry->tab1};
    for (int page : shown_) {
        PageSlot& p = pages_[static_cast<std::size_t>(page - 1)];
        if (p.model) {
            // Showing a page again starts it afresh from its folders and flags.
            p.model->SetFolders(p.inputDir, p.outputDir);
            // The UseSystem values double as indexes into use, so they must run from 0 to 2 in the
            // slot's order.
            for (int s = UseGps; s <= UseSbas; ++s) p.model->SetUseFlag(static_cast<UseSystem>(s), p.use[static_cast<std::size_t>(s)]);
            p.model->Open();
            // The notebook is the view's parent and deletes it in DeleteAllPages; the model it
            // refers to stays in pages_ for the next showing.
            auto* view = new PageView(notebook_, *p.model, *services_.strings, [this](PageView& v) { StartBatch(v); });
            const PageDescription& d = p.model->Description();
            view->SetHelp(services_.help);
            BindHelp(view, services_.help, [&d] { return PageHelpContext(d); }, [&d, view](wxWindow* w) {
                for (const HelpTopic& t : d.helpTopics)
                    if (view->Control(t.control) == w) return t.topic;
                return 0;
            });
            // Laid out at its own size before the notebook takes it: a page
            // laid out at no size squeezes its buttons below what the toolkit
            // can draw.
            view->SetSize(view->GetBestSize());
            view->Layout();
            notebook_->AddPage(view, W(p.model->Description().caption));
        } else {
            auto* placeholder = new wxPanel(notebook_);
            auto* s = new wxBoxSizer(wxVERTICAL);
            s->Add(new wxStaticText(placeholder, wxID_ANY, "This conversion is not available yet."), 0, wxALL, 20);
            placeholder->SetSizer(s);
            notebook_->AddPage(placeholder, kPageCaptions[page - 1]);
        }
    }
    mode_ = mode;
    notebook_->SetSelection(0);
}

int ModeSheet::ActiveHelpContext() const
{
    const int tab = notebook_->GetSelection();
    if (tab < 0 || tab > 1) return 0;
    const PageSlot& p = pages_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(tab)] - 1)];
    return p.model ? PageHelpContext(p.model->Description()) : 0;
}

void ModeSheet::ShowMenu()
{
    wxMenu menu;
    for (const ModeEntry& m : kModes) menu.AppendRadioItem(m.mode, m.text);
    menu.Check(mode_, true);
    // The menu opens at the button's lower left corner, and wxID_NONE comes back when it is
    // dismissed.
    const int chosen = GetPopupMenuSelectionFromUser(
        menu, selectMode_->GetParent()->ScreenToClient(selectMode_->ClientToScreen(wxPoint(0, selectMode_->GetSize().y))));
    if (chosen != wxID_NONE) SwitchMode(chosen);
}

void ModeSheet::ShowAbout()
{
    AboutBox box(this);
    box.ShowModal();
}

// ---------------------------------------------------------------- batches

void ModeSheet::StartBatch(PageView& view)
{
    PageModel& model = view.Model();
    // Checked before Convert, so that the model is not asked for a batch that no plan could run.
    const RunPlan* plan = RunPlanOfPage(model.Description().page);
    if (plan == nullptr || exiting_) return;
    std::optional<PageBatch> batch = model.Convert();
    view.Sync();
    if (!batch) return;

    // A std::list keeps its elements in place, so b and the self pointer below stay valid while
    // other batches come and go.
    Batch& b = batches_.emplace_back();
    b.page = batch->page;
    for (const PageBatchItem& item : batch->items)
        for (const std::string& out : item.out)
            if (!out.empty()) b.outputFolders.push_back(WithSlash(GetDirectoryPart(out)));
    b.status = std::make_shared<StatusModel>();
    b.status->SetOwnerKind(batch->statusOwnerKind);
    b.dialog = new StatusDialog(this, b.status);
    Batch* self = &b;
    // Called inside the dialog's button handler: the closing waits for it to return.
    b.status->SetOnClosed([this, self] { CallAfter([this, self] { CloseBatch(self); }); });
    // The help functions copy owner and dialog instead of referring to b, so they do not depend on
    // the list entry.
    const int owner = batch->statusOwnerKind;
    StatusDialog* dialog = b.dialog;
    BindHelp(dialog, services_.help, [owner] { return StatusHelpContext(owner); },
             [owner, dialog](wxWindow* w) { return StatusControlHelpTopic(owner, dialog->HelpIdOf(w)); });
    b.dialog->Show();

    BatchServices s;
    s.jobs = services_.jobs;
    s.ui = &ui_;
    s.status = b.status;
    s.prompt = services_.prompt;
    s.strings = services_.strings;
    s.logPath = services_.logPath;
    // Exit and the destructor expect a worker in every entry of batches_, so no event may be
    // handled between emplace_back and this line.
    b.worker = std::make_unique<BatchWorker>(*plan, ToBatchRecord(*batch), s);
}

void ModeSheet::CloseBatch(Batch* batch)
{
    // The pointer is only compared, never followed: when Exit has already cleared the list, a call
    // still queued finds no match and does nothing.
    for (auto it = batches_.begin(); it != batches_.end(); ++it) {
        if (&*it != batch) continue;
        it->worker.reset(); // finished: joins at once
        it->dialog->Destroy();
        // The page may have been switched away meanwhile: its model is still told, but only a
        // shown view is synced.
        if (PageModel* m = pages_[static_cast<std::size_t>(it->page - 1)].model.get()) {
            m->BatchFinished();
            if (PageView* v = ViewOfPage(it->page)) v->Sync();
        }
        batches_.erase(it);
        return;
    }
}

StatusDialog* ModeSheet::LastStatusDialog() const
{
    return batches_.empty() ? nullptr : batches_.back().dialog;
}

void ModeSheet::PumpBatches()
{
    for (Batch& b : batches_) b.dialog->MeasureLines();
    // The workers' calls run here, between the two loops, so the Sync below shows their results.
    ui_.Pump();
    for (Batch& b : batches_) {
        b.dialog->Sync();
        if (b.status->Finished() && !b.listsRefreshed) RefreshListsAfter(b);
    }
}

// A page whose input folder took the batch's outputs lists them at once.
void ModeSheet::RefreshListsAfter(Batch& batch)
{
    // Set first, so that a PumpBatches entered during the refresh passes over this batch.
    batch.listsRefreshed = true;
    for (int page : shown_) {
        PageModel* m = page != 0 ? pages_[static_cast<std::size_t>(page - 1)].model.get() : nullptr;
        if (m == nullptr) continue;
        // The output folders went through WithSlash as well, so both sides have the same form for
        // this exact text match.
        const std::string in = WithSlash(m->InputDir());
        const auto& folders = batch.outputFolders;
        if (std::find(folders.begin(), folders.end(), in) == folders.end()) continue;
        m->RefreshList();
        if (PageView* v = ViewOfPage(page)) v->Sync();
    }
}

// ---------------------------------------------------------------- exit

void ModeSheet::WriteSettings()
{
    for (int page : shown_)
        if (page != 0) ReadBack(page);
    // Pair 0 takes pages 1 and 2, pair 1 pages 3 and 4, pair 2 pages 5 and 6. Pages not on show
    // give the values kept in their slots.
    for (int pair = 0; pair < 3; ++pair) {
        const PageSlot& a = pages_[static_cast<std::size_t>(pair * 2)];
        const PageSlot& b = pages_[static_cast<std::size_t>(pair * 2 + 1)];
        settings_.SetDirectories(pair, a.inputDir, a.outputDir, b.inputDir, b.outputDir);
    }
    for (int page = 1; page <= 6; ++page) {
        const PageSlot& p = pages_[static_cast<std::size_t>(page - 1)];
        settings_.SetUseFlags(page, p.use[0], p.use[1], p.use[2]);
    }
    settings_.Save();
}

bool ModeSheet::Exit()
{
    if (exiting_) return false;
    bool running = false;
    for (const Batch& b : batches_) running = running || !b.worker->Done();
    if (running && services_.prompt != nullptr &&
        !services_.prompt->AskYesNo("Conversions are still running. Stop them and exit?",
                                    services_.strings->Get(kStrTitle)))
        return false;
    // Set before events are handled below, so that StartBatch refuses new batches and a second
    // Exit returns at once.
    exiting_ = true;
    for (Batch& b : batches_) b.worker->Stop();
    // The workers still call into this thread until they end.
    for (;;) {
        bool done = true;
        for (const Batch& b : batches_) done = done && b.worker->Done();
        if (done) break;
        ui_.WaitAndPump(std::chrono::milliseconds(20));
        for (Batch& b : batches_) b.dialog->Sync();
        // Yield keeps the windows alive during the wait. A status dialog closed now can remove its
        // batch, so done is worked out afresh on each pass and no loop over batches_ is open here.
        wxTheApp->Yield(true);
    }
    for (Batch& b : batches_) {
        b.worker.reset();
        b.dialog->Destroy();
    }
    // From here a CloseBatch still queued finds nothing. WriteSettings comes before Destroy
    // because it reads the Use boxes of the shown views.
    batches_.clear();
    WriteSettings();
    Destroy();
    return true;
}

} // namespace fmconv
