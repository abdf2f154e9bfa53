#pragma once

// Hands a page's batch to the batch runner: the page's snapshot becomes the
// runner's record, and the page picks its run plan.

#include "converter/core/batch.h"
#include "converter/core/batch_runner.h"
#include "converter/core/page_batch.h"

namespace fmconv {

// The runner's record of a page batch.  The page has already chosen the
// items to convert, so the record lists just those, all selected.
BatchRecord ToBatchRecord(const PageBatch& page);

// The run plan of a page (1..6); null for a page that has none.
const RunPlan* RunPlanOfPage(int page);

} // namespace fmconv
