/*
 * Copies a page's snapshot into the record the batch runner takes, with all items selected, and
 * maps page numbers 1 to 6 to their run plans.
 */
#include "converter/core/page_run.h"

#include "converter/core/page_kelo_tav.h"
#include "converter/core/page_tav_kelo.h"

namespace fmconv {

BatchRecord ToBatchRecord(const PageBatch& page)
{
    BatchRecord batch;
    batch.options.overwriteMode = page.options.overwriteMode;
    batch.options.useGps = page.options.useGps != 0;
    batch.options.useGlonass = page.options.useGlonass != 0;
    batch.options.useSbas = page.options.useSbas != 0;
    batch.options.create = page.create;
    for (const PageBatchItem& item : page.items) {
        // Pushed before the item itself, so size() is still the index the item will get: three
        // items give 0, 1, 2.
        batch.selection.push_back(static_cast<int>(batch.items.size()));
        batch.items.push_back(BatchItem{item.in, item.out, item.header});
    }
    // The caret is -1 when there is no item to stand on.
    batch.caret = batch.items.empty() ? -1 : 0;
    return batch;
}

const RunPlan* RunPlanOfPage(int page)
{
    switch (page) {
    case 1: return &TavToRinexPlan();
    case 2: return &RinexToTavPlan();
    case 3: return &KeloToRinexPlan();
    case 4: return &RinexToKeloPlan();
    case 5: return &TavToKeloPlan();
    case 6: return &KeloToTavPlan();
    default: return nullptr;
    }
}

} // namespace fmconv
