#pragma once

// The records behind the items of a conversion page's input list: the names
// of the inputs that belong together and of the outputs to write, the rules
// that tie them to the page's name edits, and each page's list holder.

#include "converter/core/header_data.h"

#include <array>
#include <span>
#include <string>
#include <vector>

namespace fmconv {

// The page's edits as the records see them, by control id.
class PageEdits {
public:
    virtual ~PageEdits() = default;
    virtual std::string GetText(int controlId) const = 0;
    virtual void SetText(int controlId, const std::string& text) = 0;
};

enum class NameRole { Input, Output };

struct NameBinding {
    int control; // the page's edit of the name; 0 when it has none
    NameRole role;
};

struct RecordLayout {
    int inputDirEdit;
    int outputDirEdit;
    std::span<const NameBinding> fields;
};

// Reads the names from the edits: trimmed, and a name without a folder is
// put in the page's input or output folder.  Fields without an edit stay.
void ReadNamesFromPage(const RecordLayout& layout, const PageEdits& page, std::span<std::string> names);
// Shows each name in its edit: bare when it lies in the folder its directory
// edit shows, else whole.
void ShowNamesInPage(const RecordLayout& layout, PageEdits& page, std::span<const std::string> names);
// Moves the output names that lie in oldDir (every output name when oldDir is
// empty) to newDir.  Empty names stay empty.
void RebaseOutputNames(const RecordLayout& layout, std::span<std::string> names, const std::string& newDir,
                       const std::string& oldDir);

template <class Derived, std::size_t N>
struct FileNameRecord {
    std::array<std::string, N> names;

    void Clear()
    {
        for (auto& n : names) n.clear();
    }
    void ReadFromPage(const PageEdits& page) { ReadNamesFromPage(Derived::Layout(), page, names); }
    void ShowInPage(PageEdits& page) const { ShowNamesInPage(Derived::Layout(), page, names); }
    void RebaseOutputs(const std::string& newDir, const std::string& oldDir)
    {
        RebaseOutputNames(Derived::Layout(), names, newDir, oldDir);
    }
    bool operator==(const FileNameRecord&) const = default;
};

// Page 1, Tavrune to RINEX.
struct TavRinFilesData : FileNameRecord<TavRinFilesData, 12> {
    enum Field { ObsOut, NavgOut, NavOut, GeoOut, MetOut, SbasOut, IonIn, SIn, EIn, DIn, WIn, BIn };
    static const RecordLayout& Layout();
};

// Page 2, RINEX to Tavrune.
struct RinTavFilesData : FileNameRecord<RinTavFilesData, 12> {
    enum Field { ObsIn, NavgIn, NavIn, GeoIn, SbasIn, MetIn, SOut, EOut, DOut, WOut, BOut, IonOut };
    static const RecordLayout& Layout();
};

// Page 5, Tavrune to Kelo.
struct TavCorvFilesData : FileNameRecord<TavCorvFilesData, 7> {
    enum Field { KeloOut, SIn, EIn, BIn, DIn, WIn, IonIn };
    static const RecordLayout& Layout();
};

// Page 6, Kelo to Tavrune: the Kelo input comes from the list, not an edit.
struct CorvTavFilesData : FileNameRecord<CorvTavFilesData, 7> {
    enum Field { KeloIn, SOut, EOut, BOut, DOut, WOut, IonOut };
    static const RecordLayout& Layout();
};

// Pages 3 and 4: six inputs and six outputs whose meaning the page decides.
struct InputOutputFiles {
    std::array<std::string, 6> in;
    std::array<std::string, 6> out;

    void Clear();
    bool AllInputsEmpty() const;
    bool AllOutputsEmpty() const;
    bool operator==(const InputOutputFiles&) const = default;
};

// Page 3: the names and the item's RINEX header data.
struct InputOutputAdditionalData {
    InputOutputFiles files;
    dataObsNavMet header;
};

enum class OverwriteMode { Always = 0, Ask = 1, Never = 2 };

struct ConversionOptions {
    int overwriteMode = 0;
    int useGps = 1;
    int useGlonass = 1;
    int useSbas = 1;
    std::array<int, 6> create{1, 1, 1, 1, 1, 1};
};

// Pages 3 and 4: the overwrite mode, two flags nothing reads, six Create flags.
struct KeloPageOptions {
    int overwriteMode = 1;
    std::array<int, 2> unused{1, 1};
    std::array<int, 6> create{1, 1, 1, 1, 1, 1};
};

// Page 5.
struct TavKeloOptions {
    int overwriteMode = 0;
    int useGps = 1;
    int useGlonass = 1;
    int useSbas = 1;
};

// The list holders, one per page.  Copies are whole and independent, so a
// batch works on its own copy while the page refills its list.
struct TavRinFileSetList {
    ConversionOptions options;
    std::vector<TavRinFilesData> records;
    std::vector<dataObsNavMet> headers; // in step with records
    int current = -1;
};

struct RinTavFileSetList {
    ConversionOptions options;
    std::vector<RinTavFilesData> records;
    int current = -1;
};

struct KeloRinFileSetList {
    KeloPageOptions options;
    std::vector<InputOutputAdditionalData> records;
};

struct RinKeloFileSetList {
    KeloPageOptions options;
    std::vector<InputOutputFiles> records;
};

struct TavKeloFileSetList {
    TavKeloOptions options;
    std::vector<TavCorvFilesData> records;
    int current = -1;
};

struct KeloTavFileSetList {
    ConversionOptions options;
    std::vector<CorvTavFilesData> records;
    int current = -1;
};

} // namespace fmconv
