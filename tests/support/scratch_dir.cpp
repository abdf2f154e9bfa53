/*
 * Makes a uniquely named folder, deletes it with its contents on destruction, and builds paths
 * inside it for tests.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testsupport {

ScratchDir::ScratchDir()
{
    const std::string pattern = (std::filesystem::temp_directory_path() / "nep_test_XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder from " + pattern);
    path_ = buf.data();
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::DeepFolder(std::size_t length, const std::string& name) const
{
    std::string folder = path_;
    // length must exceed the scratch path and name together; the subtraction is unsigned.
    const std::size_t want = length - name.size() - 1;
    while (folder.size() < want) {
        // Never leave a gap of one character: it could not hold "/x".
        std::size_t level = std::min<std::size_t>(50, want - folder.size() - 1);
        // With 52 characters missing, a level of 50 would leave one; 49 leaves two, filled next by
        // "/f".
        if (want - folder.size() - 1 - level == 1) --level;
        folder += "/" + std::string(level, 'f');
    }
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace testsupport

namespace testsupport {

std::string ScratchDir::RunFile(const std::string& name) const
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
        if (entry.is_directory() && entry.path().filename().string().rfind(".nep-run-", 0) == 0 &&
            std::filesystem::exists(entry.path() / name, ec))
            return (entry.path() / name).string();
    // Returned without checking that the file exists.
    return File(name);
}

} // namespace testsupport
