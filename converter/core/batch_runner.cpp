/*
 * Converts the items of a batch snapshot one after another and reports rows, comments and the log
 * result to the status model. RunBatch builds a Run, whose Go sets up the rows, applies the plan's
 * Use rules, hands the chosen items to ConvertItem and closes with the log. The run plan supplies
 * tables and function pointers for what differs between pages. The options in batch_ are shared by
 * the items, so an output switched off during one item stays off for the later ones. The status
 * model is reached only through dispatcher tasks, while each job runs on its own thread.
 */
#include "converter/core/batch_runner.h"

#include "converter/core/conversion_log.h"
#include "converter/core/paths.h"
#include "converter/core/text.h"
#include "converter/shared/status_text.h"
#include "nep/status.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fmconv {

namespace {

constexpr int kStrInputFiles = 774;
constexpr int kStrOutputFiles = 775;

// ---- Page "Tavrune to Rinex": outputs observation, nav, GLONASS nav, GEO nav, SBAS, met.

void TavToRinexUseRules(BatchOptions& b)
{
    // Position 4 (SBAS) is not cleared here; TavToRinexMakes masks it with useSbas.
    if (!b.useGps) b.create[1] = false;
    if (!b.useGlonass) b.create[2] = false;
    if (!b.useSbas) b.create[3] = false;
    // With SBAS as the only system the observation output goes too: GPS off, GLONASS off and SBAS
    // on leave at most positions 3, 4 and 5. With all three off, position 0 keeps its setting.
    if (!b.useGps && !b.useGlonass && b.useSbas) b.create[0] = false;
}

std::array<bool, 6> TavToRinexMakes(const BatchItem& item, const BatchOptions& b)
{
    // Observation and meteorological outputs depend on no single system, hence the fixed true at
    // both ends.
    const std::array<bool, 6> use{true, b.useGps, b.useGlonass, b.useSbas, b.useSbas, true};
    std::array<bool, 6> make{};
    for (std::size_t k = 0; k < 6; ++k) make[k] = b.create[k] && use[k] && !item.out[k].empty();
    return make;
}

bool CreatesObservation(const BatchOptions& b) { return b.create[0]; }
bool CreatesSbas(const BatchOptions& b) { return b.create[4]; }

// ---- Page "Rinex to Tavrune": outputs B, E, S, W, ION, D.

void RinexToTavUseRules(BatchOptions& b)
{
    // With no system chosen nothing is made, yet the items still run their jobs, with all six
    // output flags false.
    if (!b.useGps && !b.useGlonass && !b.useSbas) b.create.fill(false);
}

std::array<bool, 6> RinexToTavMakes(const BatchItem& item, const BatchOptions& b)
{
    std::array<bool, 6> make{};
    for (std::size_t k = 0; k < 6; ++k) make[k] = b.create[k] && !item.out[k].empty();
    // A W-file holds SBAS messages, which only an SBAS input brings.
    make[3] = make[3] && b.useSbas && !item.in[4].empty();
    return make;
}

bool CreatesB(const BatchOptions& b) { return b.create[0]; }
bool UsesSbas(const BatchOptions& b) { return b.useSbas; }

// ---- Page "Kelo to Rinex": the outputs of page "Tavrune to Rinex".

void NoUseRules(BatchOptions&) {}

// An output whose name is empty in this item is skipped for this item only.
std::array<bool, 6> KeloToRinexMakes(const BatchItem& item, const BatchOptions& b)
{
    std::array<bool, 6> make{};
    for (std::size_t k = 0; k < 6; ++k) make[k] = b.create[k] && !item.out[k].empty();
    return make;
}

// ---- Page "Rinex to Kelo": one output.

std::array<bool, 6> KeloOutputMakes(const BatchItem& item, const BatchOptions&)
{
    // The Create boxes play no part here: the name alone decides.
    return {!item.out[0].empty(), false, false, false, false, false};
}

bool Always(const BatchOptions&) { return true; }
bool Never(const BatchOptions&) { return false; }

// ---- The run.

class Run {
public:
    // The plan and the services are held by reference and must outlive the run; the batch is the
    // run's own, since its options change on the way.
    Run(const RunPlan& plan, BatchRecord batch, const BatchServices& s, const std::atomic<bool>* stop)
        : plan_(plan), batch_(std::move(batch)), s_(s), stop_(stop)
    {
    }

    void Go()
    {
        const std::vector<int> indices = BatchItemIndices(batch_);
        // A batch without a valid index finishes at once: no rows are set up and no log is
        // written.
        if (indices.empty()) {
            Post([](StatusModel& m) { m.Finish(); });
            return;
        }
        if (plan_.keloOutput) {
            // One row; the comments move up into the place of the second.
            const std::string label = Text(plan_.rowLabels[0]);
            // The label is captured by value because a posted task may run after this scope has
            // ended.
            Post([label](StatusModel& m) {
                m.LayoutComments(2);
                m.SetRowLabel(1, label);
                for (int row = 2; row <= kStatusRows; ++row) m.ShowRow(row, false);
            });
        } else {
            for (int row = 1; row <= kStatusRows; ++row) {
                const std::string label = Text(plan_.rowLabels[static_cast<std::size_t>(row - 1)]);
                Post([row, label](StatusModel& m) { m.SetRowLabel(row, label); });
            }
        }
        // With rows = 4, row 5 and those after it are hidden and the comments start at 5. At the
        // default, kStatusRows, neither line does anything.
        for (int row = plan_.rows + 1; row <= kStatusRows; ++row) Post([row](StatusModel& m) { m.ShowRow(row, false); });
        if (plan_.rows < kStatusRows) Post([row = plan_.rows + 1](StatusModel& m) { m.LayoutComments(row); });
        // This has to come first: convertsItems, the makes functions and the progress gates all
        // read the options it changes.
        plan_.applyUseRules(batch_.options);
        if (plan_.convertsItems == nullptr || plan_.convertsItems(batch_.options)) {
            for (int index : indices) {
                if (!ConvertItem(batch_.items[static_cast<std::size_t>(index)])) break;
                // Tested after the item, so a stop set before the batch begins still lets the
                // first item start; RunAndPoll then asks its job to abort.
                if (Stopping()) break;
            }
        }
        Comment(Text(kStrWriteLogfile) + s_.logPath);
        // The batch's last line, logged too, says what it wrote: the log's
        // own "Okay" is no word on the conversions.
        const std::string outcome = Outcome();
        // The comments were posted, so fetching them with Call relies on the dispatcher running
        // tasks in queue order, as QueueDispatcher does. The outcome is added by hand because its
        // comment is posted only after the log result is known.
        std::vector<std::string> lines;
        Call([&lines](StatusModel& m) { lines = m.LogLines(); });
        lines.push_back(outcome);
        const int r = AppendLog(s_.logPath, lines);
        // AppendLog's failure value is itself a string id, so it can be looked up directly.
        Comment(Text(r == 0 ? kStrOkay : r));
        Comment(outcome);
        Post([](StatusModel& m) { m.Finish(); });
    }

private:
    std::string Text(int id) const { return s_.strings->Get(id); }

    std::string Outcome() const
    {
        // Three written and one kept gives both sentences. None written, two kept and no failure
        // says that all existed; the same with one failure says only that nothing was written.
        if (written_ > 0) {
            std::string line = FillFields(Text(kStrFilesWritten), {static_cast<long long>(written_)});
            if (kept_ > 0) line += FillFields(Text(kStrFilesKept), {static_cast<long long>(kept_)});
            return line;
        }
        return Text(kept_ > 0 && failed_ == 0 ? kStrNothingWrittenAllExisted : kStrNothingWritten);
    }
    // Rows count from 1 and the label array from 0. In RinexToTavPlan output 3 is shown in row 6,
    // so its label is rowLabels[5], id 832.
    std::string Label(int output) const { return Text(plan_.rowLabels[Row(output) - 1]); }
    std::string LabelOr(int id, int output) const { return id != 0 ? Text(id) : Label(output); }
    std::size_t Row(int output) const { return static_cast<std::size_t>(plan_.rowOfOutput[output]); }
    bool Stopping() const { return stop_ != nullptr && stop_->load(); }

    template <class F>
    void Post(F f)
    {
        // The task holds its own copy of the shared pointer and of f, so the model is still there
        // if the task runs after the batch has ended.
        s_.ui->Post([status = s_.status, f] { f(*status); });
    }
    template <class F>
    void Call(F f)
    {
        // Capturing by reference is enough here, as Call returns only after the task has run.
        s_.ui->Call([&] { f(*s_.status); });
    }
    void Comment(const std::string& line)
    {
        Post([line](StatusModel& m) { m.AddComment(line); });
    }
    void ShowRow(int output, int percent, const std::string& path)
    {
        const int row = static_cast<int>(Row(output));
        const std::string name = GetFileNamePart(path);
        Post([row, percent, name](StatusModel& m) { m.SetRow(row, percent, name); });
    }

    std::string StatusComment(int code) const
    {
        // A code without a string id, or whose text is empty, is shown as the unknown-error text
        // followed by the number.
        const int id = StatusStringId(code);
        std::string text = id != 0 ? Text(id) : std::string();
        return text.empty() ? Text(kStrUnknownError) + " " + std::to_string(code) : text;
    }

    // False when the batch ends after this item.
    bool ConvertItem(BatchItem item)
    {
        // Trimming comes before the tests for empty names, so a name that trimming leaves empty
        // counts as not given. The item is a copy; the batch's own record keeps its names.
        for (auto& n : item.in) n = TrimLeft(n);
        for (auto& n : item.out) n = TrimLeft(n);
        if (plan_.keloOutput) return ConvertToKelo(item);
        std::array<bool, 6> make = plan_.makes(item, batch_.options);

        // An output that is not made gets an empty name at 0 percent, which wipes what the
        // previous item left in the row, unless the plan keeps such rows.
        for (int k = 0; k < 6; ++k)
            if (make[k] || !plan_.keepsRowsNotMade) ShowRow(k, 0, make[k] ? item.out[k] : std::string());
        Comment("");
        Comment(Text(kStrInputFiles));
        for (int k : plan_.inputComments)
            if (!item.in[k].empty()) Comment(item.in[k]);
        Comment(Text(kStrOutputFiles));
        // Going through the rows first lists the outputs as the window shows them: for
        // RinexToTavPlan the positions come out as 0, 1, 2, 4, 5, 3.
        for (int row = 1; row <= kStatusRows; ++row)
            for (int k = 0; k < 6; ++k)
                if (plan_.rowOfOutput[k] == row && make[k]) Comment(item.out[k]);
        Comment("");

        FormatConverter* job = s_.jobs->Create();
        // Without a job the item counts as failed, but the batch goes on to the next one.
        if (job == nullptr) {
            Comment(Text(kStrUnknownError));
            ++failed_;
            return true;
        }
        Configure(*job, item);
        // This may clear entries of make, so it has to run before the output flags are sent to the
        // job.
        const bool refused = ResolveExistingOutputs(*job, item, make);
        // The test on refused matters: an item that had no outputs from the start still runs its
        // job.
        if (refused && std::none_of(make.begin(), make.end(), [](bool m) { return m; })) {
            // Every output the item had is kept as it was: nothing to run.
            s_.jobs->Destroy(job);
            return true;
        }
        if (plan_.rinexToRaw) job->SetRawOutputs(make[0], make[1], make[2], make[3], make[4], make[5]);
        else job->SetRinexOutputs(make[0], make[1], make[2], make[3], make[4], make[5]);

        const bool cancelAll = RunAndPoll(*job, item);

        // RunAndPoll has joined the job's thread by now, so the flags are final.
        bool written[6] = {};
        if (plan_.rinexToRaw)
            job->GetRawOutputsWritten(&written[0], &written[1], &written[2], &written[3], &written[4], &written[5], -1);
        else
            job->GetRinexOutputsWritten(&written[0], &written[1], &written[2], &written[3], &written[4], &written[5],
                                        -1);
        for (int k = 0; k < 6; ++k) {
            // An output given up (its old file kept) was not written by this run.
            if (!written[k] || !make[k]) continue;
            ShowRow(k, 100, item.out[k]);
            Comment(LabelOr(plan_.writtenLabel, k) + " " + item.out[k] + "  " + Text(kStrOkay));
            ++written_;
        }
        // The status is read before Destroy, after which the job must not be touched.
        const int status = job->GetStatus();
        s_.jobs->Destroy(job);
        return ItemEnded(status, cancelAll, item, make);
    }

    bool ItemEnded(int status, bool cancelAll, const BatchItem& item, const std::array<bool, 6>& make)
    {
        if (status == 0) return true;
        // A cancelled item counts as failed too, so Outcome will not put an empty result down to
        // existing files alone.
        ++failed_;
        if (cancelAll) {
            Comment(Text(kStrPressCancelAll));
            return false;
        }
        Comment(FailureComment(status, item, make));
        return true;
    }

    // A folder the item's outputs cannot go into is the cause of the failure,
    // not the file the job could not make there.
    std::string FailureComment(int status, const BatchItem& item, const std::array<bool, 6>& make) const
    {
        // An aborted job says nothing about its folders, so they are looked at only for other
        // errors. The first unwritable folder in position order is the one named.
        if (status != kStatusAborted)
            for (int k = 0; k < 6; ++k) {
                if (!make[k] || item.out[k].empty()) continue;
                const std::string folder = UnwritableFolderOf(item.out[k]);
                if (!folder.empty()) return OutputFolderNotWritableText(folder);
            }
        return StatusComment(status);
    }

    // An item of one Kelo output: without its name the item ends before a
    // job is made; an existing output that may not be replaced leaves the
    // job unrun.
    bool ConvertToKelo(BatchItem item)
    {
        // A reference into this function's own copy of the item; the clearing further down starts
        // at position 1 and leaves it intact.
        const std::string& out = item.out[0];
        ShowRow(0, 0, out);
        Comment("");
        Comment(Text(kStrInputFiles));
        for (int k : plan_.inputComments)
            if (!item.in[k].empty()) Comment(item.in[k]);
        Comment(Text(kStrOutputFiles));
        Comment(out);
        // Such an item counts neither as failed nor as kept.
        if (out.empty()) return true;
        Comment("");

        FormatConverter* job = s_.jobs->Create();
        if (job == nullptr) {
            Comment(Text(kStrUnknownError));
            ++failed_;
            return true;
        }
        // Done before Configure, so that the job is given a single output name.
        for (int k = 1; k < 6; ++k) item.out[k].clear();
        Configure(*job, item);
        std::array<bool, 6> make = plan_.makes(item, batch_.options);
        // The return value is not needed: with one output, make[0] already says whether it was
        // given up.
        ResolveExistingOutputs(*job, item, make);
        const bool run = make[0];
        const bool cancelAll = run && RunAndPoll(*job, item);
        bool written = false;
        if (run) job->GetKeloOutputWritten(&written, -1);
        if (written) {
            ShowRow(0, 100, out);
            Comment(LabelOr(plan_.writtenLabel, 0) + " " + out + "  " + Text(kStrOkay));
            ++written_;
        }
        // A job that was not run counts as status 0, so ItemEnded adds no failure; a refused
        // output is already in kept_.
        const int status = run ? job->GetStatus() : 0;
        s_.jobs->Destroy(job);
        return ItemEnded(status, cancelAll, item, make);
    }

    void Configure(FormatConverter& job, const BatchItem& item)
    {
        // These point into the item's strings. Both callers keep the item unchanged until the job
        // is destroyed.
        const char* in[6];
        const char* out[6];
        for (int k = 0; k < 6; ++k) {
            in[k] = item.in[k].c_str();
            out[k] = item.out[k].c_str();
        }
        // Plans with explicit formats set both; the others leave -1 and give only the direction.
        if (plan_.inputFormat >= 0) {
            job.SetInputFormat(plan_.inputFormat);
            job.SetOutputFormat(plan_.outputFormat);
        } else {
            job.SetDirection(plan_.rinexToRaw);
        }
        job.AddFileSet6(in, out);
        // Items without header data skip these setters altogether.
        if (item.header) {
            const dataObsNavMet& h = *item.header;
            job.SetCommentAgency(h.nav.comments.c_str(), h.nav.agencyCreating.c_str());
            // Only the first meteorological record is used; with no records a default one takes
            // its place.
            const dataMetCurrent met = h.met.records.empty() ? dataMetCurrent() : h.met.records.front();
            // The job takes the wet delay and the time as 32-bit patterns.
            job.SetMarkerData(met.pressure, met.dryTemperature, met.relativeHumidity, std::bit_cast<int>(met.zwet),
                              met.time, h.met.stationName.c_str(), h.met.comments.c_str(),
                              h.met.agencyCreating.c_str());
            job.SetAntennaData(h.obs.antennaSerial.c_str(), h.obs.antennaType.c_str(), h.obs.deltaVertical,
                               h.obs.offsetEast, h.obs.offsetNorth, h.obs.radius, h.obs.slantDistance);
            job.SetHeaderText(h.obs.agencyCreating.c_str(), h.obs.agencyObserving.c_str(), h.obs.comments.c_str(),
                              h.obs.stationName.c_str(), h.obs.stationNumber.c_str(), h.obs.observer.c_str(),
                              h.obs.receiverSerial.c_str(), h.obs.allOptionalHeaders != 0);
        }
        job.SetUseGps(batch_.options.useGps);
        job.SetUseGlonass(batch_.options.useGlonass);
        job.SetUseSbas(batch_.options.useSbas);
    }

    // Outputs the item makes that exist already: replaced, or given up when the
    // user or the overwrite mode says no.  Only regular files are ever replaced,
    // and by the job, once their new files are complete: a run that fails
    // leaves them as they were.  True when an output was given up.
    bool ResolveExistingOutputs(FormatConverter& job, const BatchItem& item, std::array<bool, 6>& make)
    {
        bool refused = false;
        namespace fs = std::filesystem;
        for (int k = 0; k < 6; ++k) {
            if (!make[k]) continue;
            const std::string& path = item.out[k];
            // The error-code form keeps a failing lookup from throwing in the middle of a batch.
            std::error_code ec;
            const fs::file_status st = fs::status(path, ec);
            if (!fs::exists(st)) continue;
            // Something that exists but is no regular file, such as a folder, is refused in every
            // mode without a question.
            bool replace = fs::is_regular_file(st) && batch_.options.overwriteMode != int(OverwriteMode::Never);
            if (replace && batch_.options.overwriteMode == int(OverwriteMode::Ask)) {
                const std::string question = FillFields(Text(kStrReplaceExisting), {path});
                const std::string caption = Text(kStrMessage);
                // Call waits for the answer, so the worker stands still while the question is open
                // and may lend its locals by reference.
                s_.ui->Call([&] { replace = s_.prompt->AskYesNo(question, caption); });
            }
            if (replace) {
                // The call names no output, so it holds for the whole job. An output refused in
                // the same item is held back by its cleared make entry, not by this flag.
                job.SetOverwrite(true);
                continue;
            }
            Comment(LabelOr(plan_.refusedLabel, k) + " " + path + "  " + Text(kStrFileExists));
            ++kept_;
            make[k] = false;
            refused = true;
            // Later items then no longer make this output, so they neither ask about it nor count
            // it as kept. The progress gates see the change as well.
            if (plan_.refusal == RefusalScope::Batch) batch_.options.create[k] = false;
        }
        return refused;
    }

    // Runs the job on a thread of its own and follows it until its status
    // leaves -1; true when Cancel All was pressed meanwhile.
    bool RunAndPoll(FormatConverter& job, const BatchItem& item)
    {
        std::thread runThread([&job] { job.Run(); });
        // The last percentage shown for each of the two stages, kept apart so that one does not
        // hide the other's progress.
        float shown[2] = {0.0f, 0.0f};
        bool abort = false;
        bool cancelAll = false;
        while (job.GetStatus() == -1) {
            int stage = -1;
            float percent = 0.0f;
            job.GetProgress(&stage, &percent);
            const ProgressRow* rows[2] = {&plan_.mainStage, &plan_.extraStage};
            // Stage 0 moves the main row and stage 3 the extra row; other stages move nothing.
            const int slot = stage == 0 ? 0 : stage == 3 ? 1 : -1;
            // Small steps are held back to spare the UI thread: after 40.0 a value of 40.9 is
            // skipped and 41.5 is shown as 41. The absolute difference lets a falling value
            // through too.
            if (slot >= 0 && std::fabs(percent - shown[slot]) > 1.0f) {
                shown[slot] = percent;
                const ProgressRow& r = *rows[slot];
                if (r.gate(batch_.options)) ShowRow(r.output, Percent(percent), item.out[r.output]);
            }
            bool cancel = false;
            bool all = false;
            // The answers are needed at once, so this is a Call and not a Post; each turn waits
            // for the UI thread.
            Call([&](StatusModel& m) {
                cancel = m.QueryCancel();
                all = m.QueryCancelAll();
            });
            // Stopping sets abort but not cancelAll: the item then reports its own status, and Go
            // ends the batch with its own test.
            cancelAll = cancelAll || all;
            // Sticky: the run clears the request when it starts, so it is
            // asked again on every turn until the run has ended.
            abort = abort || cancel || all || Stopping();
            if (abort) job.SetAbort(true);
            std::this_thread::sleep_for(s_.pollPeriod);
        }
        // The callers read the results and destroy the job next, so its thread must have ended
        // even if the status left -1 earlier.
        runThread.join();
        return cancelAll;
    }

    static int Percent(float percent)
    {
        // Written as a negation so that NaN gives 0 as well; the cast is reached only by values
        // between 0 and 100, and 57.9 becomes 57.
        if (!(percent > 0.0f)) return 0;
        return percent >= 100.0f ? 100 : static_cast<int>(percent);
    }

    const RunPlan& plan_;
    BatchRecord batch_;
    const BatchServices& s_;
    const std::atomic<bool>* stop_;
    int written_ = 0; // outputs written
    int kept_ = 0;    // existing outputs kept
    int failed_ = 0;  // items that ended in an error
};

} // namespace

const RunPlan& TavToRinexPlan()
{
    // Static, because runs and workers keep a reference to the plan. The values are positional and
    // must follow the member order of RunPlan; members not given keep their defaults, so the job
    // is set up with SetDirection.
    static const RunPlan plan{
        kOwnerTavToRinex,
        false,
        {770, 771, 772, 824, 825, 773},
        {1, 2, 3, 4, 5, 6},
        {0, 1, 2, 4, 5, 3}, // B, E, S, ION, D, W
        RefusalScope::Batch,
        TavToRinexUseRules,
        TavToRinexMakes,
        {0, CreatesObservation},
        {4, CreatesSbas},
    };
    return plan;
}

const RunPlan& RinexToTavPlan()
{
    // A refusal here touches only the item's own make array, so the next item tries the same
    // output again.
    static const RunPlan plan{
        kOwnerRinexToTav,
        true,
        {767, 768, 769, 840, 841, 832},
        {1, 2, 3, 6, 4, 5}, // B, E, S, W, ION, D shown as rows B, E, S, ION, D, W
        {0, 1, 2, 3, 4, 5},
        RefusalScope::Item,
        RinexToTavUseRules,
        RinexToTavMakes,
        {0, CreatesB},
        {3, UsesSbas},
    };
    return plan;
}

const RunPlan& KeloToRinexPlan()
{
    // The formats are given here, so Configure calls SetInputFormat and SetOutputFormat and
    // rinexToRaw only selects the RINEX output flags.
    static const RunPlan plan{
        .ownerKind = kOwnerKeloToRinex,
        .rinexToRaw = false,
        .rowLabels = {770, 771, 772, 824, 825, 773},
        .rowOfOutput = {1, 2, 3, 4, 5, 6},
        .inputComments = {0, 1, 2, 3, 4, 5},
        .refusal = RefusalScope::Batch,
        .applyUseRules = NoUseRules,
        .makes = KeloToRinexMakes,
        .mainStage = {0, CreatesObservation},
        .extraStage = {4, CreatesSbas},
        .inputFormat = 2,
        .outputFormat = 1,
        .keepsRowsNotMade = true,
    };
    return plan;
}

const RunPlan& RinexToKeloPlan()
{
    // All positions map to row 1, the only one with a label. The extra stage never passes its
    // gate, so stage 3 leaves the row alone.
    static const RunPlan plan{
        .ownerKind = kOwnerRinexToKelo,
        .rinexToRaw = false,
        .rowLabels = {833, 0, 0, 0, 0, 0},
        .rowOfOutput = {1, 1, 1, 1, 1, 1},
        .inputComments = {0, 1, 2, 3, 4, 5},
        .refusal = RefusalScope::Item,
        .applyUseRules = NoUseRules,
        .makes = KeloOutputMakes,
        .mainStage = {0, Always},
        .extraStage = {0, Never},
        .inputFormat = 1,
        .outputFormat = 2,
        .keloOutput = true,
        .writtenLabel = 770,
        .refusedLabel = 831,
    };
    return plan;
}

void RunBatch(const RunPlan& plan, BatchRecord batch, const BatchServices& services, const std::atomic<bool>* stop)
{
    Run(plan, std::move(batch), services, stop).Go();
}

// The thread may run before the constructor returns, so stop_ and done_ have to be declared ahead
// of thread_. The batch and services are moved into the thread's closure, but the plan and
// whatever the services point to must outlive it.
BatchWorker::BatchWorker(const RunPlan& plan, BatchRecord batch, BatchServices services)
    : thread_([this, &plan, batch = std::move(batch), services = std::move(services)]() mutable {
          RunBatch(plan, std::move(batch), services, &stop_);
          // Set after the log has been written and the closing tasks are queued, though those
          // tasks may not have run yet.
          done_ = true;
      })
{
}

BatchWorker::~BatchWorker()
{
    // Stopping first shortens the wait to the current item and the log; destroying a thread that
    // is still joinable would end the program.
    Stop();
    Join();
}

void BatchWorker::Join()
{
    // The test allows a second call, such as the destructor's after an explicit Join.
    if (thread_.joinable()) thread_.join();
}

} // namespace fmconv
