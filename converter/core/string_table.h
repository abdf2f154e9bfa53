#pragma once

// The converter's texts by string id: its own compiled-in table, which an
// optional language library beside the program may override text by text.

#include <string>

namespace fmconv {

// Ids the core names in code; the others are used by number.
inline constexpr int kStrEditData = 110;
inline constexpr int kStrMessage = 272;
inline constexpr int kStrPressCancelAll = 718;
inline constexpr int kStrOkay = 719;
inline constexpr int kStrReplaceExisting = 724;
inline constexpr int kStrFileExists = 725;
inline constexpr int kStrMetLine = 728;
inline constexpr int kStrWriteLogfile = 765;
inline constexpr int kStrFreeSpace = 776;
inline constexpr int kStrErrorWriteOnDisk = 785;
inline constexpr int kStrLogExtension = 786;
inline constexpr int kStrConfigExtension = 787;
inline constexpr int kStrUnknownError = 803;
// The batch's last line: what it wrote.
inline constexpr int kStrFilesWritten = 900;
inline constexpr int kStrFilesKept = 901;
inline constexpr int kStrNothingWrittenAllExisted = 902;
inline constexpr int kStrNothingWritten = 903;

// The compiled-in text of an id; "" for an id the program has no text for.
const char* BuiltInString(int id);
// Every id of the compiled-in table, ascending (for checks of a translation).
const int* BuiltInStringIds(int* count);

// The string id of the comment of a conversion status code; 0 for a code
// without a text of its own.
int StatusStringId(int code);

// The name of the language library the program looks for in its own folder,
// and the function it exports: const char* fmconv_lang_text(int id), which
// returns the translated text of an id or null.
inline constexpr const char* kLanguageLibraryName = "libfmconvlang.so";
inline constexpr const char* kLanguageLookupName = "fmconv_lang_text";

class StringTable {
public:
    // The compiled-in texts only.
    StringTable() = default;
    // The compiled-in texts under those of the language library at path, when
    // it loads and exports the lookup; else the compiled-in texts alone.
    explicit StringTable(const std::string& languageLibraryPath);
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // The library beside the program, if there is one.
    static std::string LanguageLibraryBeside(const std::string& programPath);

    bool HasLanguageLibrary() const { return lookup_ != nullptr; }
    // The text of an id: the library's when it has one, else the program's;
    // "" when neither has.
    std::string Get(int id) const;

private:
    void* library_ = nullptr;
    const char* (*lookup_)(int) = nullptr;
};

} // namespace fmconv
