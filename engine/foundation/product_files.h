#pragma once

// Building blocks of the precise-product readers: a file name with its
// comparison rule, a read-only stream file bound to one name, and the
// list of plain files of one folder.  Nothing here reports errors other
// than by its return value.

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/dyn_array.h"

struct FileName {
    std::string name;
    int32_t length = 0;
    int32_t caseSensitive = 0;   // 0: compare ignoring ASCII case

    FileName() = default;
    explicit FileName(const char* text) { Set(text); }
    // False (name emptied) for null.
    bool Set(const char* text);
    // The receiver's flag decides whether case matters.
    bool Equals(const FileName& other) const;
};

class GPSFile {
public:
    GPSFile() = default;
    explicit GPSFile(const char* path) { SetName(path); }
    // The copy is bound to the same name but not open.
    GPSFile(const GPSFile& other);
    GPSFile& operator=(const GPSFile&) = delete;
    virtual ~GPSFile();

    // Refused while open; sets isApc when the path holds ".apc" or ".APC".
    bool SetName(const char* path);
    bool Open();
    bool Close();
    bool Rewind();
    bool Seek(long offset);
    // -1 when the file does not exist.
    long GetSize();
    bool Exists();
    bool NameEquals(const GPSFile& other) const { return other.name.Equals(name); }

    // Reads one line without its line end (a CR before the LF is dropped);
    // false at the end of the file or on an error.  Overlong lines are cut
    // at 4095 characters, the rest read past.
    bool ReadLine(std::string& line);
    long Tell() const;

    std::FILE* fp = nullptr;
    FileName name;
    bool isOpen = false;
    bool isApc = false;
};

// The plain files of one folder (names without the folder), in name order.
class GPSFileSearch {
public:
    // Lists the current directory.
    GPSFileSearch();
    explicit GPSFileSearch(const FileName& folder);
    virtual ~GPSFileSearch();
    GPSFileSearch(const GPSFileSearch&) = delete;
    GPSFileSearch& operator=(const GPSFileSearch&) = delete;

    bool SetCurrentDir();
    // False, with an empty list, when the folder cannot be listed.
    bool Search();
    bool SearchIn(const FileName& folder);
    int GetCount() const { return items.Count(); }
    FileName GetAt(int i) const { return *items[i]; }
    void RemoveAt(int i);
    void Assign(const GPSFileSearch& other);
    virtual int Find(const FileName& key) const;
    virtual void Add(FileName* item);
    // folder + name of item i (empty for an index outside the list).
    std::string PathAt(int i) const;

    FileName folder;   // ends in a separator once set

protected:
    void SetFolder(const FileName& f);
    void DeleteAll();

    PtrArray<FileName> items;
};
