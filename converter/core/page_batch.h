#pragma once

// Everything a batch needs of its page, taken once on the UI thread when
// Convert is pressed: the batch reads nothing of the page after that.

#include "converter/core/file_sets.h"
#include "converter/core/header_data.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fmconv {

struct PageBatchItem {
    int index = -1; // the item's place in the page's list
    // The item's names at the job's six input and six output positions
    // (leading blanks removed); empty where there is no such file.
    std::array<std::string, 6> in;
    std::array<std::string, 6> out;
    // The item's RINEX header data, on the pages that write RINEX.
    std::optional<dataObsNavMet> header;
};

struct PageBatch {
    int page = 0;           // 1..6
    int statusOwnerKind = 0; // the page's kind for the status dialog's help
    int inputFormat = 0;    // job data formats: 0 raw set, 1 RINEX, 2 Kelo
    int outputFormat = 0;
    std::vector<int> selection; // the selected items, in list order
    int caret = -1;
    // The items to convert, in list order: the selected ones, or the caret
    // item when none is selected; items with nothing to convert are left out.
    std::vector<PageBatchItem> items;
    // The overwrite mode, Use and Create boxes as the page's options block
    // holds them, and the Create boxes again by the job's output positions.
    ConversionOptions options;
    std::array<bool, 6> create{};
    std::string inputDir;
    std::string outputDir;
};

} // namespace fmconv
