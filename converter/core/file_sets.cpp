/*
 * Moves file names between a page's edits and the records behind its list. Each name record type
 * has a table that binds its names, by position, to edit controls and to an input or output role.
 * The templates in FileNameRecord pass that table and their name array to the three functions
 * here: one reads the edits, one fills them, and one moves outputs to another folder.
 * InputOutputFiles has no table and only gets its clearing and emptiness tests here.
 */
#include "converter/core/file_sets.h"

#include "converter/core/paths.h"
#include "converter/core/text.h"

#include <algorithm>

namespace fmconv {

namespace {

constexpr NameRole In = NameRole::Input;
constexpr NameRole Out = NameRole::Output;

// Entry i describes names[i], so the order must follow the record's Field enum: entry 6, {1034,
// In}, is IonIn. Swapping two entries would put names in the wrong edits without any error.
constexpr NameBinding kTavRin[] = {{1122, Out}, {1124, Out}, {1123, Out}, {1181, Out}, {141, Out},  {1182, Out},
                                   {1034, In},  {1125, In},  {1128, In},  {1126, In},  {1035, In},  {1127, In}};
constexpr NameBinding kRinTav[] = {{1037, In},  {1039, In},  {1038, In},  {1179, In},  {1180, In},  {1040, In},
                                   {1035, Out}, {1033, Out}, {1126, Out}, {1036, Out}, {1032, Out}, {1194, Out}};
constexpr NameBinding kTavCorv[] = {{1198, Out}, {1125, In}, {1128, In}, {1127, In},
                                    {1126, In},  {1035, In}, {1034, In}};
// Control 0 keeps KeloIn in step with its enum position while reading and showing pass over it.
constexpr NameBinding kCorvTav[] = {{0, In},     {1035, Out}, {1033, Out}, {1032, Out},
                                    {1126, Out}, {1036, Out}, {1194, Out}};

std::string FolderText(const PageEdits& page, int control)
{
    return page.GetText(control);
}

} // namespace

const RecordLayout& TavRinFilesData::Layout()
{
    // The layout holds a span, not a copy, so the table it points to must live as long as the
    // program does.
    static const RecordLayout layout{1114, 1115, kTavRin};
    return layout;
}

const RecordLayout& RinTavFilesData::Layout()
{
    static const RecordLayout layout{1116, 1117, kRinTav};
    return layout;
}

const RecordLayout& TavCorvFilesData::Layout()
{
    static const RecordLayout layout{1114, 1115, kTavCorv};
    return layout;
}

const RecordLayout& CorvTavFilesData::Layout()
{
    static const RecordLayout layout{1114, 1115, kCorvTav};
    return layout;
}

void ReadNamesFromPage(const RecordLayout& layout, const PageEdits& page, std::span<std::string> names)
{
    const std::string inDir = FolderText(page, layout.inputDirEdit);
    const std::string outDir = FolderText(page, layout.outputDirEdit);
    const std::size_t n = std::min(names.size(), layout.fields.size());
    for (std::size_t i = 0; i < n; ++i) {
        const NameBinding& b = layout.fields[i];
        if (b.control == 0) continue;
        // An edit that is empty or holds only blanks clears the stored name, because the empty
        // result is still assigned below.
        std::string name = Trim(page.GetText(b.control));
        if (!name.empty() && !IsAbsolutePath(name)) {
            // With no folder shown, a relative name is stored as typed.
            const std::string& dir = b.role == NameRole::Input ? inDir : outDir;
            if (!dir.empty()) name = WithSlash(dir) + name;
        }
        names[i] = std::move(name);
    }
}

void ShowNamesInPage(const RecordLayout& layout, PageEdits& page, std::span<const std::string> names)
{
    const std::string inDir = FolderText(page, layout.inputDirEdit);
    const std::string outDir = FolderText(page, layout.outputDirEdit);
    const std::size_t n = std::min(names.size(), layout.fields.size());
    for (std::size_t i = 0; i < n; ++i) {
        const NameBinding& b = layout.fields[i];
        if (b.control == 0) continue;
        const std::string& name = names[i];
        const std::string& dir = b.role == NameRole::Input ? inDir : outDir;
        // Only an exact match of the folder text counts, so a name in a subfolder is shown whole.
        // A bare name gets its folder back in ReadNamesFromPage as long as the directory edit is
        // unchanged.
        const bool inShownFolder = !name.empty() && !dir.empty() && GetDirectoryPart(name) == WithSlash(dir);
        page.SetText(b.control, inShownFolder ? GetFileNamePart(name) : name);
    }
}

void RebaseOutputNames(const RecordLayout& layout, std::span<std::string> names, const std::string& newDir,
                       const std::string& oldDir)
{
    if (newDir == oldDir) return;
    const std::size_t n = std::min(names.size(), layout.fields.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::string& name = names[i];
        // Inputs stay where they are, and skipping empty names keeps an unset output from turning
        // into a bare folder.
        if (layout.fields[i].role != NameRole::Output || name.empty()) continue;
        // Outputs outside oldDir were placed elsewhere and keep their folder; those that move keep
        // their file name.
        if (oldDir.empty() || GetDirectoryPart(name) == WithSlash(oldDir))
            name = WithSlash(newDir) + GetFileNamePart(name);
    }
}

void InputOutputFiles::Clear()
{
    for (auto& n : in) n.clear();
    for (auto& n : out) n.clear();
}

bool InputOutputFiles::AllInputsEmpty() const
{
    return std::all_of(in.begin(), in.end(), [](const std::string& n) { return n.empty(); });
}

bool InputOutputFiles::AllOutputsEmpty() const
{
    return std::all_of(out.begin(), out.end(), [](const std::string& n) { return n.empty(); });
}

} // namespace fmconv
