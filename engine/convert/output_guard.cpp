#include "convert/output_guard.h"

#include "platform/platform.h"

OutputGuard::~OutputGuard() { Settle(); }

OutputGuard::Claimed* OutputGuard::Find(const std::string& path)
{
    for (Claimed& c : claimed_)
        if (c.path == path) return &c;
    return nullptr;
}

int OutputGuard::Claim(const std::string& path, int existsStatus)
{
    if (path.empty() || Find(path) != nullptr) return kStatusOk;
    Claimed c;
    c.path = path;
    if (plat::PathTaken(path)) {
        // Only a plain file is ever replaced, never a folder.
        if (!overwrite_ || plat::IsDirectory(path)) return existsStatus;
        // Kept beside it under a hidden name until the new one is complete,
        // so that a failed run leaves the old file where it was.
        const std::string folder = plat::FolderOf(path);
        c.movedAside = plat::MakeTempFile(folder, "." + plat::FileNameOf(path) + ".old-");
        if (c.movedAside.empty()) return existsStatus;
        if (!plat::RenameFile(path, c.movedAside)) {
            plat::RemoveFile(c.movedAside);
            return existsStatus;
        }
    }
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

void OutputGuard::Settle()
{
    for (const Claimed& c : claimed_) {
        if (c.kept) {
            if (!c.movedAside.empty()) plat::RemoveFile(c.movedAside);
            continue;
        }
        if (c.movedAside.empty())
            plat::RemoveFile(c.path);
        else
            plat::RenameFile(c.movedAside, c.path);   // failing, the old file stays under its hidden name
    }
    claimed_.clear();
}
