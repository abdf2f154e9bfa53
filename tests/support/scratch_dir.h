#pragma once

// A fresh folder of a test's own under the machine's temporary folder
// (TMPDIR), removed with the object.  The shared folder itself may hold
// anybody's files, and a fixed name there meets the same test of a parallel
// run: tests never read, list or write it but through one of these.

#include <string>

namespace testsupport {

class ScratchDir {
public:
    // Throws when no folder can be made: a test must not fall back on a
    // shared one.
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // A file of an engine run with this as its work folder: in the run's own
    // folder while the run's engine lives and the file is there, else here.
    std::string RunFile(const std::string& name) const;
    // A folder made under this one, deep enough that folder + "/" + name is
    // exactly `length` characters (each level at most 50 characters long).
    std::string DeepFolder(std::size_t length, const std::string& name) const;

private:
    std::string path_;
};

} // namespace testsupport
