#pragma once

// What a conversion batch works on: the snapshot the UI thread takes when the
// user starts a batch.  The worker reads nothing of the page after that, so
// the page may refill its list while the batch runs.

#include "converter/core/file_sets.h"
#include "converter/core/header_data.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fmconv {

// One list item with its names in the conversion job's position order (for a
// raw file set B, E, S, W, ION, D; for RINEX observation, GPS navigation,
// GLONASS navigation, GEO navigation, SBAS, meteorological).
struct BatchItem {
    std::array<std::string, 6> in;
    std::array<std::string, 6> out;
    // The RINEX header data of the pages that write RINEX.
    std::optional<dataObsNavMet> header;
};

struct BatchOptions {
    int overwriteMode = 0; // OverwriteMode; 3 (the combo's empty entry) acts as Always
    bool useGps = true;
    bool useGlonass = true;
    bool useSbas = true;
    std::array<bool, 6> create{true, true, true, true, true, true}; // by job output position
};

struct BatchRecord {
    std::vector<BatchItem> items; // the whole list, in list order
    BatchOptions options;
    std::vector<int> selection;   // selected items, in list order
    int caret = -1;               // the item the page's edits show
};

// The snapshot of a page's list.  The page first stores its edits into the
// caret record (ReadFromPage) and its boxes into list.options; the caret is
// list.current.
BatchRecord MakeBatch(const TavRinFileSetList& list, std::vector<int> selection);
BatchRecord MakeBatch(const RinTavFileSetList& list, std::vector<int> selection);

// The items a batch converts, in order: the selection, or the caret item
// alone when nothing is selected.  Indices outside the list are left out.
std::vector<int> BatchItemIndices(const BatchRecord& batch);

} // namespace fmconv
