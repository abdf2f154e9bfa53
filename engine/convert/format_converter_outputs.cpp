// The outputs of the conversion job as a whole: which files a set makes, which
// of them are there already, and the claims every writer path makes through
// the output guard.
#include <memory>

#include "convert/format_converter_job.h"
#include "convert/output_guard.h"
#include "foundation/text.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "platform/platform.h"

void FormatConverterJob::SetOverwrite(bool allow) { outputs_->SetOverwrite(allow); }

void FormatConverter::SetOverwrite(bool allow)
{
    if (auto* job = dynamic_cast<FormatConverterJob*>(this)) job->SetOverwrite(allow);
}

bool FormatConverter::GetExistingOutput(int set, int index, char* name, int max, int* status)
{
    auto* job = dynamic_cast<FormatConverterJob*>(this);
    return job != nullptr && job->GetExistingOutput(set, index, name, max, status);
}

int FormatConverterJob::ClaimOutput(int slot, const std::string& path, std::string* writeTo)
{
    const FormatFamily* out = FindFormatFamily(outputFormat_);
    const int status = out != nullptr && slot >= 0 && slot < kNameSlots ? out->outputOpenStatus[slot] : kStatusWriteError;
    // An output is never written over one of the set's own inputs, whatever
    // leave the host gave to replace files.
    for (const std::string& input : runSet_.in)
        if (plat::SameFile(path, input)) {
            *writeTo = path;
            return status;
        }
    return outputs_->Claim(path, writeTo, status);
}

void FormatConverterJob::KeepOutput(const std::string& path) { outputs_->Keep(path); }

void FormatConverterJob::PlannedOutputs(const FileSet& fs, bool on[kNameSlots],
                                        std::array<std::string, kNameSlots>* names)
{
    const FormatFamily* out = FindFormatFamily(outputFormat_);
    for (int k = 0; k < kNameSlots; ++k) on[k] = true;
    *names = fs.out;
    if (out == nullptr) return;
    if (out->getSwitches != nullptr) out->getSwitches(*this, on);
    // The writer's own names: those it derives itself (D- and ION-file of a
    // raw set) included.
    std::unique_ptr<FormatFile> file(MakeFormatFile(outputFormat_));
    if (!file) return;
    ApplySetNames(file.get(), outputFormat_, fs.out);
    for (int k = 0; k < kNameSlots; ++k) {
        const int type = out->slotTypes[k];
        if (type < 0 || !(out->writerNamedSlots & (1u << k))) continue;
        const char* name = file->GetFileName(type);
        if (name != nullptr) (*names)[k] = name;
    }
}

bool FormatConverterJob::GetExistingOutput(int set, int index, char* name, int max, int* status)
{
    FileSet fs;
    {
        std::lock_guard<std::mutex> lock(setsMutex_);
        if (!CheckSetIndex(set)) return false;
        MakeOutputNamesLocked(set);
        fs = sets_[set];
    }
    const FormatFamily* out = FindFormatFamily(outputFormat_);
    if (out == nullptr || index < 0) return false;
    bool on[kNameSlots];
    std::array<std::string, kNameSlots> names;
    PlannedOutputs(fs, on, &names);
    auto found = [&](const std::string& path, int slot) {
        // A path that does not fit is refused rather than handed out cut.
        if (name != nullptr && (max <= 0 || path.size() >= static_cast<std::size_t>(max))) return false;
        if (name != nullptr) StrCopyN(name, path.c_str(), max);
        if (status != nullptr) *status = out->outputOpenStatus[slot];
        return true;
    };
    for (int k = 0; k < kNameSlots; ++k) {
        if (!on[k] || names[k].empty() || !plat::PathTaken(names[k])) continue;
        // A day's file that exists is kept, not refused.
        if ((out->dayFileSlots & (1u << k)) && !plat::IsDirectory(names[k])) continue;
        if (index-- > 0) continue;
        return found(names[k], k);
    }
    // The pieces a split may write: how many depends on the data, so every
    // number a piece can take is looked at.
    if (inputFormat_ != outputFormat_ || splitInterval_ == 0 || names[0].empty() || !on[0]) return false;
    for (int n = 1; n <= kMaxSplitPiece; ++n) {
        const std::string piece = SplitPieceName(names[0], n);
        if (!plat::PathTaken(piece) || index-- > 0) continue;
        return found(piece, 0);
    }
    return false;
}
