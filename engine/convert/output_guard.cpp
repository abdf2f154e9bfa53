#include "convert/output_guard.h"

#include "nep/status.h"
#include "platform/platform.h"

// A run that ends without settling (an exception, a host that drops the job)
// counts as failed: no old file is lost to it.
OutputGuard::~OutputGuard() { Settle(true); }

OutputGuard::Claimed* OutputGuard::Find(const std::string& path)
{
    for (Claimed& c : claimed_)
        if (c.path == path) return &c;
    return nullptr;
}

namespace {

// A hidden name beside path that no file holds, ending in path's own file
// name so that writers that read the extension or change its last letter
// still see theirs.  "" when the folder takes no file.
std::string WritingName(const std::string& path)
{
    const std::string folder = plat::FolderOf(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The unique file made here only lends its name; the writers make
        // their files exclusively and would refuse one that exists.
        const std::string unique = plat::MakeTempFile(folder, ".nep-");
        if (unique.empty()) return {};
        plat::RemoveFile(unique);
        const std::string name = unique + "-" + plat::FileNameOf(path);
        if (!plat::PathTaken(name)) return name;
    }
    return {};
}

} // namespace

int OutputGuard::Claim(const std::string& path, std::string* writeTo, int existsStatus)
{
    *writeTo = path;
    if (path.empty()) return kStatusOk;
    if (const Claimed* c = Find(path)) {
        *writeTo = c->writing;
        return kStatusOk;
    }
    Claimed c;
    c.path = path;
    c.replaces = plat::PathTaken(path);
    // Only a plain file is ever replaced, never a folder.
    if (c.replaces && (!overwrite_ || plat::IsDirectory(path))) return existsStatus;
    c.writing = WritingName(path);
    if (c.writing.empty()) return existsStatus;
    *writeTo = c.writing;
    claimed_.push_back(std::move(c));
    return kStatusOk;
}

bool OutputGuard::KeepsExisting(const std::string& path) const
{
    return !overwrite_ && plat::PathTaken(path) && !plat::IsDirectory(path);
}

void OutputGuard::Keep(const std::string& path)
{
    if (Claimed* c = Find(path)) c->kept = true;
}

void OutputGuard::Share(const std::string& path)
{
    if (Claimed* c = Find(path)) c->shared = true;
}

bool OutputGuard::Settle(bool failed)
{
    bool named = true;
    for (const Claimed& c : claimed_) {
        const bool takesName = c.kept && plat::FileExists(c.writing) && !(failed && c.replaces);
        // Without leave to replace, a file that appeared at the name while the
        // set ran is not replaced either.
        if (takesName && (overwrite_ ? plat::RenameFile(c.writing, c.path)
                                     : plat::RenameFileNoReplace(c.writing, c.path)))
            continue;
        // A complete output that could not take its name is not written,
        // unless it is the day's shared file and another run made it first.
        const bool madeElsewhere = c.shared && !overwrite_ && KeepsExisting(c.path);
        if (takesName && !madeElsewhere) named = false;
        plat::RemoveFile(c.writing);
    }
    claimed_.clear();
    return named;
}
