/*
 * Opens, positions and reads product files line by line, and lists the files of a folder by name.
 * A GPSFile holds a path and at most one stream: the name is set while it is closed, Open must
 * succeed before reading or seeking, and Close or the destructor ends the stream. GPSFileSearch
 * owns its FileName items through raw pointers, so clearing, removal and destruction delete them.
 * Its folder string ends in a separator once set, which lets PathAt join folder and item directly.
 */
#include "foundation/product_files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

// A null text leaves the name empty with length 0, the state that Open and Exists refuse.
bool FileName::Set(const char* text)
{
    name.clear();
    length = 0;
    if (!text) return false;
    name = text;
    length = static_cast<int32_t>(name.size());
    return true;
}

// Only this object's caseSensitive counts, not the other's. Without it "A.SP3" equals "a.sp3";
// "ab" and "abc" differ because the final test compares the end of one with the 'c' of the other.
bool FileName::Equals(const FileName& other) const
{
    if (caseSensitive != 0) return name == other.name;
    const char* a = name.c_str();
    const char* b = other.name.c_str();
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    return *a == *b;
}

// The stream is not taken over, so two objects never close the same one; a copy has to be opened
// itself.
GPSFile::GPSFile(const GPSFile& other) : name(other.name), isApc(other.isApc)
{
    name.caseSensitive = 0;
}

GPSFile::~GPSFile() { Close(); }

bool GPSFile::SetName(const char* path)
{
    if (isOpen) return false;
    name.Set(path);
    isApc = name.name.find(".apc") != std::string::npos || name.name.find(".APC") != std::string::npos;
    return true;
}

bool GPSFile::Open()
{
    if (isOpen) Close();
    if (name.length == 0) return false;
    // A folder opens as a stream on Linux but reads nothing, a FIFO blocks
    // the open and a device never ends: only a regular file is read.
    if (plat::KindOf(name.name) != plat::PathKind::kRegular) return false;
    fp = std::fopen(name.name.c_str(), "rb");
    if (!fp) return false;
    isOpen = true;
    return true;
}

bool GPSFile::Close()
{
    if (!isOpen) return false;
    std::fclose(fp);
    fp = nullptr;
    isOpen = false;
    return true;
}

bool GPSFile::Rewind() { return isOpen && std::fseek(fp, 0, SEEK_SET) == 0; }

bool GPSFile::Seek(long offset) { return isOpen && offset >= 0 && std::fseek(fp, offset, SEEK_SET) == 0; }

long GPSFile::Tell() const { return isOpen ? std::ftell(fp) : -1; }

long GPSFile::GetSize()
{
    if (name.length == 0 || !Exists()) return -1;
    if (isOpen) {
        const long here = std::ftell(fp);
        if (std::fseek(fp, 0, SEEK_END) != 0) return -1;
        // The end position is the size; the seek after it restores the old position, so asking for
        // the size between two reads does not disturb them.
        const long size = std::ftell(fp);
        std::fseek(fp, here, SEEK_SET);
        return size;
    }
    if (!Open()) return -1;
    // The file is open now, so this call takes the branch above and recurses only once.
    const long size = GetSize();
    Close();
    return size;
}

bool GPSFile::Exists()
{
    if (isOpen) return true;
    if (name.length == 0 || plat::KindOf(name.name) != plat::PathKind::kRegular) return false;
    std::FILE* f = std::fopen(name.name.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool GPSFile::ReadLine(std::string& line)
{
    line.clear();
    if (!isOpen) return false;
    int c;
    bool any = false;
    // One object owns its stream and is used from one thread at a time; the
    // locking fgetc took a fifth of a product file's read.
    while ((c = getc_unlocked(fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Characters past 4095 are dropped but still consumed, so the next call starts at the next
        // real line.
        if (line.size() < 4095) line.push_back(static_cast<char>(c));
    }
    // False means the end of the file; a blank line returns true with empty text, as does a last
    // line without a newline with its text.
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

GPSFileSearch::GPSFileSearch() : items(64, 64)
{
    if (SetCurrentDir()) Search();
}

GPSFileSearch::GPSFileSearch(const FileName& f) : items(64, 64)
{
    SetFolder(f);
    Search();
}

GPSFileSearch::~GPSFileSearch() { DeleteAll(); }

void GPSFileSearch::DeleteAll()
{
    for (FileName* p : items) delete p;
    items.Clear();
}

void GPSFileSearch::SetFolder(const FileName& f)
{
    folder = f;
    // PathAt relies on this separator: "/data" (length 5) becomes "/data/" (length 6).
    if (folder.length > 0 && folder.name.back() != '/' && folder.name.back() != '\\') {
        folder.name += '/';
        ++folder.length;
    }
}

bool GPSFileSearch::SetCurrentDir()
{
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return false;
    SetFolder(FileName(cwd.string().c_str()));
    return true;
}

bool GPSFileSearch::Search()
{
    // Clearing comes first, so a failed search leaves an empty list, not the former folder's
    // names.
    DeleteAll();
    const std::string dir = folder.length > 0 ? folder.name : std::string(".");
    if (!plat::IsDirectory(dir)) return false;
    for (const std::string& n : plat::ListFiles(dir)) {
        auto* item = new FileName;
        if (!item->Set(n.c_str())) {
            delete item;
            continue;
        }
        Add(item);
    }
    return true;
}

bool GPSFileSearch::SearchIn(const FileName& f)
{
    SetFolder(f);
    return Search();
}

void GPSFileSearch::RemoveAt(int i)
{
    if (i < 0 || i >= items.Count()) return;
    FileName* p = items[i];
    items.RemoveAt(i);
    delete p;
}

void GPSFileSearch::Assign(const GPSFileSearch& other)
{
    DeleteAll();
    // Each name is copied into a new item, since both lists delete their own; the folder stays
    // this object's.
    for (const FileName* p : other.items) Add(new FileName(*p));
}

int GPSFileSearch::Find(const FileName& key) const
{
    for (int i = 0; i < items.Count(); ++i)
        if (items[i]->Equals(key)) return i;
    return -1;
}

// Takes ownership even on failure, so the caller must not use or delete the pointer afterwards.
void GPSFileSearch::Add(FileName* item)
{
    if (!items.Add(item)) delete item;
}

std::string GPSFileSearch::PathAt(int i) const
{
    if (i < 0 || i >= items.Count()) return {};
    return folder.name + items[i]->name;
}
