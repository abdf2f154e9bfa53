#pragma once

// The outputs of a conversion run.  Every writer of the run claims its file
// here and writes it under a new name beside it; only the set's end gives the
// file its own name.  An existing file is never replaced unless the host
// allows it, and then only by a complete output of a set that succeeded: a
// set that fails leaves every old file as it was.  Where there was no file,
// a failed set's complete outputs (the epochs before the fault) stay, and
// what is not complete is removed.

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

    // Before a writer makes path.  0: go ahead and write *writeTo, a name in
    // path's folder that nothing holds yet; otherwise existsStatus, the output
    // family's open code, and the writer must leave path alone.  An output
    // without an open code of its own (the event file of a receiver input,
    // the D-file) takes the write-error code.  An empty name is the writer's
    // own failure, not this guard's: it is written as it is.
    int Claim(const std::string& path, std::string* writeTo, int existsStatus = kStatusWriteError);
    // A plain file at path that this run may not replace.
    bool KeepsExisting(const std::string& path) const;
    // The writer completed path (its own name, not the one it wrote under).
    void Keep(const std::string& path);
    // path is a file of the day that every receiver's set writes alike (the
    // ION file): when another run made it while this set ran, theirs stays
    // and this set's copy is dropped, which is no failure of the set.
    void Share(const std::string& path);
    // Ends a set (failed: its status is not 0).  A kept output takes its own
    // name, over an old file only when the set succeeded; the rest of the
    // set's writing is removed.
    // False when an output that should have taken its real name could not
    // (it is removed): the set's outputs are then not all written.
    bool Settle(bool failed);

private:
    struct Claimed {
        std::string path;
        std::string writing;      // the name the writer uses until the end
        bool replaces = false;    // a file was at path when it was claimed
        bool kept = false;
        bool shared = false;      // Share: another run's file at path may stay
    };
    Claimed* Find(const std::string& path);

    bool overwrite_ = false;
    std::vector<Claimed> claimed_;
};
