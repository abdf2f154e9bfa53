#pragma once

// The conversion run of a batch: one conversion job per item, run on a thread
// of its own and polled, with progress, comments and the end-of-batch log
// write reported to the batch's status model.  A run plan holds what differs
// between the pages.

#include "converter/core/batch.h"
#include "converter/core/conversion_job.h"
#include "converter/core/dispatcher.h"
#include "converter/core/status_model.h"
#include "converter/core/string_table.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace fmconv {

// The overwrite question, asked on the UI thread: true for Yes.
class Prompt {
public:
    virtual ~Prompt() = default;
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
};

// Who gives up an output that exists and may not be replaced: the rest of
// the batch, or the item alone.
enum class RefusalScope { Batch, Item };

// What a progress stage moves: the row of one output, when the gate holds.
struct ProgressRow {
    int output;                            // job output position
    bool (*gate)(const BatchOptions& batch); // judged on the batch options
};

struct RunPlan {
    int ownerKind;                     // StatusOwner of the page
    bool rinexToRaw;                   // the job's direction
    std::array<int, 6> rowLabels;      // string ids of rows 1..6
    std::array<int, 6> rowOfOutput;    // row (1..6) of each job output position
    std::array<int, 6> inputComments;  // job input positions in the order the comments list them
    RefusalScope refusal;
    // The batch's rules on the Use boxes, applied once before the items.
    void (*applyUseRules)(BatchOptions& batch);
    // Which outputs an item makes (the rows it shows, the outputs it checks).
    std::array<bool, 6> (*makes)(const BatchItem& item, const BatchOptions& batch);
    ProgressRow mainStage;  // stage 0
    ProgressRow extraStage; // stage 3
    // The job's formats; -1: SetDirection with rinexToRaw says them.
    int inputFormat = -1;
    int outputFormat = -1;
    // One Kelo raw-data output at position 0, shown in one status row, no
    // output flags sent; an item without its name, or whose output may not be
    // replaced, runs no job.
    bool keloOutput = false;
    // Rows of outputs an item does not make keep what an earlier item showed.
    bool keepsRowsNotMade = false;
    // Rows 1..rows are shown; the comments move up below the last one.
    int rows = kStatusRows;
    // Whether the batch converts its items at all (after the Use rules);
    // null: always.  A batch that does not still writes its log.
    bool (*convertsItems)(const BatchOptions& batch) = nullptr;
    // Labels of the written and the refused comment where they are not the
    // row's label (string ids; 0: the row's).
    int writtenLabel = 0;
    int refusedLabel = 0;
};

// Page "Tavrune to Rinex": RINEX outputs with header data; a refused output
// is off for the rest of the batch.
const RunPlan& TavToRinexPlan();
// Page "Rinex to Tavrune": raw-set outputs; a refused output is off for its
// item only.
const RunPlan& RinexToTavPlan();
// Page "Kelo to Rinex": RINEX outputs with header data as page "Tavrune to
// Rinex", without its rules on the Use boxes.
const RunPlan& KeloToRinexPlan();
// Page "Rinex to Kelo": one Kelo output; an item without its name, or whose
// existing output may not be replaced, is not run.
const RunPlan& RinexToKeloPlan();

struct BatchServices {
    JobFactory* jobs = nullptr;
    Dispatcher* ui = nullptr;
    std::shared_ptr<StatusModel> status; // touched only through ui
    Prompt* prompt = nullptr;            // called through ui
    const StringTable* strings = nullptr;
    std::string logPath;
    std::chrono::milliseconds pollPeriod{25};
};

// Runs a batch on the calling thread.  stop, when given and set, aborts the
// current job and ends the batch after it (the log is still written).
void RunBatch(const RunPlan& plan, BatchRecord batch, const BatchServices& services,
              const std::atomic<bool>* stop = nullptr);

// A batch on a worker thread of its own.  The UI thread must keep serving
// the dispatcher while it waits for Done: the worker calls into it.
class BatchWorker {
public:
    BatchWorker(const RunPlan& plan, BatchRecord batch, BatchServices services);
    ~BatchWorker(); // Stop, then Join
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    void Stop() { stop_ = true; }
    bool Done() const { return done_; }
    void Join();

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace fmconv
