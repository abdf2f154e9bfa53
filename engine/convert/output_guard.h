#pragma once

// The outputs of a conversion run.  An existing file is never replaced unless
// the host allows it, and an output that did not come out complete is removed
// again, with the file it replaced (if any) put back.  Every writer of the
// run claims its file here just before it creates it and reports it kept once
// it is complete; the set's end settles the rest.

#include <string>
#include <vector>

#include "nep/status.h"

class OutputGuard {
public:
    OutputGuard() = default;
    ~OutputGuard();
    OutputGuard(const OutputGuard&) = delete;
    OutputGuard& operator=(const OutputGuard&) = delete;

    void SetOverwrite(bool allow) { overwrite_ = allow; }
    bool Overwrite() const { return overwrite_; }

    // Before a writer makes path.  0: go ahead (an existing file has been
    // moved aside when overwriting is allowed); otherwise existsStatus, the
    // output family's open code, and the writer must leave path alone.  An
    // output without an open code of its own (the event file of a receiver
    // input, the D-file) takes the write-error code.  An empty name is the
    // writer's own failure, not this guard's.
    int Claim(const std::string& path, int existsStatus = kStatusWriteError);
    // A plain file at path that this run may not replace.
    bool KeepsExisting(const std::string& path) const;
    // The writer completed path: it stays, and what it replaced is dropped.
    void Keep(const std::string& path);
    // Ends a set: every claimed output not kept is removed, and the file it
    // replaced is put back.
    void Settle();

private:
    struct Claimed {
        std::string path;
        std::string movedAside;   // the file that was at path, or ""
        bool kept = false;
    };
    Claimed* Find(const std::string& path);

    bool overwrite_ = false;
    std::vector<Claimed> claimed_;
};
