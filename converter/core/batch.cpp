/*
 * Turns the file sets of either conversion direction into one common batch record, so later steps
 * need not know which direction it came from. Both MakeBatch overloads use index tables to put
 * names and Create flags into the same six job positions. BatchItemIndices then decides which
 * items a run covers.
 */
#include "converter/core/batch.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace fmconv {

namespace {

// The indices in fields are used unchecked, so every table entry must be a valid position in
// r.names.
template <class Record, std::size_t N>
std::array<std::string, 6> Pick(const Record& r, const std::array<int, N>& fields)
{
    std::array<std::string, 6> names;
    for (std::size_t k = 0; k < 6; ++k) names[k] = r.names[static_cast<std::size_t>(fields[k])];
    return names;
}

// The page's Create boxes, in the page's order, put into job position order.
BatchOptions OptionsOf(const ConversionOptions& o, const std::array<int, 6>& boxOfPosition)
{
    BatchOptions b;
    b.overwriteMode = o.overwriteMode;
    b.useGps = o.useGps != 0;
    b.useGlonass = o.useGlonass != 0;
    b.useSbas = o.useSbas != 0;
    // Position k takes its flag from box boxOfPosition[k]: with {0, 2, 1, 3, 4, 5}, position 1
    // reads box 2.
    for (std::size_t k = 0; k < 6; ++k) b.create[k] = o.create[static_cast<std::size_t>(boxOfPosition[k])] != 0;
    return b;
}

} // namespace

BatchRecord MakeBatch(const TavRinFileSetList& list, std::vector<int> selection)
{
    using F = TavRinFilesData;
    constexpr std::array<int, 6> kIn{F::BIn, F::EIn, F::SIn, F::WIn, F::IonIn, F::DIn};
    constexpr std::array<int, 6> kOut{F::ObsOut, F::NavOut, F::NavgOut, F::GeoOut, F::SbasOut, F::MetOut};
    // Boxes: observation, GLONASS navigation, GPS navigation, GEO navigation, SBAS, met.
    constexpr std::array<int, 6> kBoxes{0, 2, 1, 3, 4, 5};

    BatchRecord batch;
    batch.options = OptionsOf(list.options, kBoxes);
    batch.selection = std::move(selection);
    batch.caret = list.current;
    for (std::size_t i = 0; i < list.records.size(); ++i) {
        BatchItem item{Pick(list.records[i], kIn), Pick(list.records[i], kOut), {}};
        // The header list may be shorter than the record list; items beyond its end get an empty
        // header.
        item.header = i < list.headers.size() ? list.headers[i] : dataObsNavMet{};
        batch.items.push_back(std::move(item));
    }
    return batch;
}

BatchRecord MakeBatch(const RinTavFileSetList& list, std::vector<int> selection)
{
    using F = RinTavFilesData;
    constexpr std::array<int, 6> kIn{F::ObsIn, F::NavIn, F::NavgIn, F::GeoIn, F::SbasIn, F::MetIn};
    constexpr std::array<int, 6> kOut{F::BOut, F::EOut, F::SOut, F::WOut, F::IonOut, F::DOut};
    // Boxes: B, E, S, ION, D, W.
    constexpr std::array<int, 6> kBoxes{0, 1, 2, 5, 3, 4};

    BatchRecord batch;
    batch.options = OptionsOf(list.options, kBoxes);
    batch.selection = std::move(selection);
    batch.caret = list.current;
    for (const auto& r : list.records) batch.items.push_back(BatchItem{Pick(r, kIn), Pick(r, kOut), {}});
    return batch;
}

// The caret counts only when nothing is selected. A selection whose entries are all out of range
// gives an empty result, not the caret. Order and duplicates of the selection are kept: {2, 9, 0}
// with three items gives {2, 0}.
std::vector<int> BatchItemIndices(const BatchRecord& batch)
{
    const auto inList = [&](int i) { return i >= 0 && static_cast<std::size_t>(i) < batch.items.size(); };
    std::vector<int> indices;
    if (batch.selection.empty()) {
        if (inList(batch.caret)) indices.push_back(batch.caret);
        return indices;
    }
    std::copy_if(batch.selection.begin(), batch.selection.end(), std::back_inserter(indices), inList);
    return indices;
}

} // namespace fmconv
