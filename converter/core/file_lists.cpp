/*
 * Decides whether a record of an input list has nothing to convert, and which colours its item is
 * drawn in. The record type picks the overload, and the overload picks the names that count.
 * ItemHasNothingToConvert reaches these through a list index, and its answer is what
 * ChooseItemColours takes as its second argument.
 */
#include "converter/core/file_lists.h"

#include "converter/core/text.h"

#include <algorithm>
#include <initializer_list>

namespace fmconv {

namespace {

bool AllBlank(std::initializer_list<const std::string*> names)
{
    return std::all_of(names.begin(), names.end(), [](const std::string* n) { return IsBlank(*n); });
}

} // namespace

bool HasNothingToConvert(const TavRinFilesData& r)
{
    using F = TavRinFilesData;
    // DIn, WIn or IonIn alone does not make the record convertible.
    return AllBlank({&r.names[F::BIn], &r.names[F::EIn], &r.names[F::SIn]});
}

bool HasNothingToConvert(const RinTavFilesData& r)
{
    using F = RinTavFilesData;
    // GeoIn and SbasIn are left out, so a record naming only those is drawn grey.
    return AllBlank({&r.names[F::ObsIn], &r.names[F::NavIn], &r.names[F::NavgIn], &r.names[F::MetIn]});
}

bool HasNothingToConvert(const InputOutputAdditionalData& r)
{
    return r.files.AllOutputsEmpty();
}

bool HasNothingToConvert(const InputOutputFiles& r)
{
    return r.AllInputsEmpty();
}

bool HasNothingToConvert(const TavCorvFilesData& r)
{
    using F = TavCorvFilesData;
    return AllBlank({&r.names[F::BIn], &r.names[F::EIn], &r.names[F::SIn]});
}

bool HasNothingToConvert(const CorvTavFilesData& r)
{
    return IsBlank(r.names[CorvTavFilesData::KeloIn]);
}

ListPalette PaletteOfPage(int page)
{
    // Pages 1 and 5 use a darker navy and grey than the others.
    if (page == 1 || page == 5) return {{0, 0, 80}, {80, 80, 80}};
    return {{0, 0, 128}, {128, 128, 128}};
}

ItemColours ChooseItemColours(bool selected, bool nothingToConvert)
{
    // This test comes first so that grey wins over the highlight while such an item is still
    // selected.
    if (nothingToConvert) return {ColourRole::Grey, ColourRole::Window};
    if (selected) return {ColourRole::Window, ColourRole::Highlight};
    return {ColourRole::Black, ColourRole::Window};
}

} // namespace fmconv
