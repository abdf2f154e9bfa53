#pragma once

// Which items of a page's input list have nothing to convert (drawn grey and
// never left selected), and the colours of an item.

#include "converter/core/file_sets.h"

#include <cstdint>
#include <string>

namespace fmconv {

// Pages 1, 2, 5 and 6 count a name of blanks as empty; pages 3 and 4 test
// their names as stored.
bool HasNothingToConvert(const TavRinFilesData& r);   // no B-, E- or S-file
bool HasNothingToConvert(const RinTavFilesData& r);   // no observation, navigation, GLONASS or met input
bool HasNothingToConvert(const InputOutputAdditionalData& r); // no output
bool HasNothingToConvert(const InputOutputFiles& r);  // no input
bool HasNothingToConvert(const TavCorvFilesData& r);  // no B-, E- or S-file
bool HasNothingToConvert(const CorvTavFilesData& r);  // no Kelo input

// Item index of a list whose record array runs in step with its items; an
// item without a record has nothing to convert.
template <class Records>
bool ItemHasNothingToConvert(const Records& records, int index)
{
    return index < 0 || static_cast<std::size_t>(index) >= records.size() ||
           HasNothingToConvert(records[static_cast<std::size_t>(index)]);
}

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct ListPalette {
    Rgb highlight; // background of a selected item
    Rgb grey;      // text of an item with nothing to convert
};
// page 1..6
ListPalette PaletteOfPage(int page);

enum class ColourRole { Black, Window, Highlight, Grey };
struct ItemColours {
    ColourRole text;
    ColourRole background;
    bool operator==(const ItemColours&) const = default;
};
ItemColours ChooseItemColours(bool selected, bool nothingToConvert);
// A selected item with nothing to convert is deselected once it is drawn.
inline bool DeselectAfterDrawing(bool selected, bool nothingToConvert)
{
    return selected && nothingToConvert;
}

} // namespace fmconv
