#pragma once

// The multi-receiver session engine as hosts see it.  A host makes a job
// (NepCreateObject(NEP_DGPS_PREPROCESSOR)), adds the raw files of its
// receivers, optionally sets a progress callback, runs Process on a thread
// of its own (for example through DGPSPreProcThreadProc) and then walks the
// files: FirstFile, NextFile, and for each the per-file object and its
// counters.  The job writes no file.  During a run another thread may only
// call Abort and GetProgress.  Jobs share no state: several may run at once.
// The operations are declared in the interface's order.

#include <cstdint>

#include "nep/export.h"
#include "nep/nep_object.h"
#include "nep/pre_proc_file.h"
#include "nep/progress_callback.h"
#include "nep/session_stats.h"

class NEP_API DGPSPreProcessor : public NepObject {
public:
    // Adds a receiver file (raw file set or Nerix container).  withSiteFiles
    // non-zero first files the site records of the regular files of its
    // folder whose names begin with d or D, each such name once per job.
    // 1: added, the file has navigation records; 2: added without; 0: the
    // path was added before; 3: no receiver file that opens (nothing added).
    virtual int AddFile(const char* path, int withSiteFiles) = 0;
    // Called on the run's thread with context and the percentage whenever it
    // has risen by more than 1; the reply sets the stop request (non-zero
    // stops, zero clears an earlier stop).  Set before Process.
    virtual void SetNotifyWindow(NepProgressCallback notify, void* context) = 0;
    // Runs the job over the added files; 0, also when stopped or without files.
    virtual int Process() = 0;
    // Asks the run to stop at the next epoch; it then finishes on what it read.
    virtual void Abort() = 0;
    virtual void Reserved5() = 0;
    // The percentage last computed by the run.
    virtual int64_t GetProgress() = 0;
    // File walk in the order of AddFile: false without files / after the last.
    virtual bool FirstFile() = 0;
    virtual bool NextFile() = 0;
    // The current file's object and counters; null when the walk stands on
    // no file.
    virtual PreProcFileBase* GetCurrentFile() = 0;
    virtual const SessionStats* GetCurrentFileResult() = 0;
};

// The job interface of a factory object, or null for another kind.
inline DGPSPreProcessor* AsDGPSPreProcessor(void* object) { return NepObjectAs<DGPSPreProcessor>(object); }
