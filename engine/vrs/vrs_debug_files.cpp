/*
 * Dumps equation values and smoother states as text, one line per base and satellite under epoch
 * headers. The open files live in two function-local static tables shared by all callers, and are
 * opened on the first write while the debug-files switch is on. VrsCloseDebugFiles empties both
 * tables; a later write opens the files again with "w" and so discards their earlier content.
 */
#include "vrs/vrs_debug_files.h"

#include <cstdio>
#include <memory>

#include "vrs/vrs_design.h"
#include "vrs/vrs_log.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using DebugFile = std::unique_ptr<std::FILE, FileCloser>;

// lastHeader means something only while headerWritten is true; the flag keeps a
// default-constructed time from passing for an epoch already headed.
struct EquationRecord {
    const char* name;
    const char* kind;  // closes every line
    DebugFile file;
    GpsTime lastHeader;
    bool headerWritten = false;
};

constexpr int kEquationFiles = 4;
constexpr int kSmootherFiles = 2 * kSmootherSlots;
// Value files in slot order, then the rate files in slot order.
constexpr const char* kSmootherNames[kSmootherFiles] = {
    "smoothCodeL1.out",    "smoothCodeL2.out",    "smoothCarrL1.out",    "smoothCarrL2.out",
    "smoothCodeL1vel.out", "smoothCodeL2vel.out", "smoothCarrL1vel.out", "smoothCarrL2vel.out"};

// The owners live until process exit and close what is open then.
std::array<EquationRecord, kEquationFiles>& EquationRecords()
{
    static std::array<EquationRecord, kEquationFiles> records{{{"L1code.out", "CODE\n", nullptr, {}, false},
                                                               {"L2code.out", "CODE\n", nullptr, {}, false},
                                                               {"L1carr.out", "CARR\n", nullptr, {}, false},
                                                               {"L2carr.out", "CARR\n", nullptr, {}, false}}};
    return records;
}

std::array<DebugFile, kSmootherFiles>& SmootherFiles()
{
    static std::array<DebugFile, kSmootherFiles> files;
    return files;
}

// A failed open leaves the pointer empty, so the next call tries again.
bool EnsureOpen(DebugFile& file, const char* name)
{
    if (!file) file.reset(std::fopen(VrsFilePath(name).c_str(), "w"));
    return file != nullptr;
}

void WriteHeader(std::FILE* file, const GpsTime& t)
{
    std::fprintf(file, "\n##NewEstimate: %d %g\n", t.GetWeek(), t.GetSecOfWeek());
}

// Smoother values are metres; the carrier slots are dumped in cycles.
bool SlotCyclesPerMetre(int slot, int sv, const VrsGloChannels* channels, double* factor)
{
    // Code slots stay in metres, hence the factor 1. For carrier slots the factor depends on
    // satellite and frequency (0 for L1, 1 for L2), and a false result makes WriteSlot leave the
    // satellite out.
    if (slot == kSmootherCodeL1 || slot == kSmootherCodeL2) {
        *factor = 1.0;
        return true;
    }
    return VrsCyclesPerMetre(sv, slot == kSmootherCarrL1 ? 0 : 1, channels, factor);
}

// Both files must already be open, as neither pointer is checked here; VrsWriteSmootherFiles sees
// to that. The rate file sits kSmootherSlots places after the value file of the same slot.
void WriteSlot(int base, int slotIndex, const SlotSmoother& slot, const GpsTime& t, const VrsGloChannels* channels)
{
    std::FILE* valueFile = SmootherFiles()[slotIndex].get();
    std::FILE* rateFile = SmootherFiles()[kSmootherSlots + slotIndex].get();
    const VrsSatSet fresh = slot.FreshSats(t);
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        double factor = 0.0;
        if (!fresh.Contains(sv) || !SlotCyclesPerMetre(slotIndex, sv, channels, &factor)) continue;
        double variance = 0.0;
        // The value is carried forward from the slot's own time to t. Both calls fill variance,
        // but it is not dumped.
        const double value = slot.Predict(sv, t - slot.time, &variance) * factor;
        const double rate = slot.GetState(sv, &variance) * factor;
        std::fprintf(valueFile, "Base: %2d Sat: %2d Data: % 1.15le\n", base, sv, value);
        std::fprintf(rateFile, "Base: %2d Sat: %2d Data: % 1.15le\n", base, sv, rate);
    }
}

}  // namespace

// values is packed: it holds one entry per member of sats in ascending satellite order, not one
// per satellite index. With sats {3,7}, values[0] belongs to 3 and values[1] to 7. An empty set
// may come with null values and can still produce a header.
void VrsWriteEquationFile(VrsEquationFile which, const GpsTime& t, int base, const VrsSatSet& sats,
                          const double* values)
{
    if (!VrsIsDebugFiles() || which < 0 || which >= kEquationFiles) return;
    if (values == nullptr && !sats.Empty()) return;
    EquationRecord& record = EquationRecords()[which];
    if (!EnsureOpen(record.file, record.name)) return;
    std::FILE* file = record.file.get();
    // Bases written one after another for the same t share one header; a new one appears when the
    // time changes.
    if (!record.headerWritten || t != record.lastHeader) {
        WriteHeader(file, t);
        record.lastHeader = t;
        record.headerWritten = true;
    }
    int u = 0;
    for (int sv = 0; sv < kVrsSatCount; ++sv)
        if (sats.Contains(sv))
            std::fprintf(file, "Base: %2d Sat: %2d Carr: % 1.15le %s", base, sv, values[u++], record.kind);
}

void VrsWriteSmootherFiles(const GpsTime& t, const std::array<BaseSmoothers, kVrsMaxBases>& smoothers,
                           const VrsGloChannels* channels)
{
    if (!VrsIsDebugFiles()) return;
    // Every file must open before anything is written, so one failure drops the whole epoch and
    // the value and rate files keep matching headers.
    for (int i = 0; i < kSmootherFiles; ++i)
        if (!EnsureOpen(SmootherFiles()[i], kSmootherNames[i])) return;
    // Unlike the equation files, these get a header on every call, so two calls with the same t
    // write two.
    for (const DebugFile& file : SmootherFiles()) WriteHeader(file.get(), t);
    for (int base = 0; base < kVrsMaxBases; ++base)
        for (int s = 0; s < kSmootherSlots; ++s) WriteSlot(base, s, smoothers[base].slots[s], t, channels);
}

void VrsCloseDebugFiles()
{
    for (EquationRecord& record : EquationRecords()) {
        record.file.reset();
        // Without this, a file reopened at the time of its last header would start with data lines
        // and no header.
        record.headerWritten = false;
    }
    for (DebugFile& file : SmootherFiles()) file.reset();
}
