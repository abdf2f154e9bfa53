/*
 * Prepares epoch pairs for RTK tests. ConvertRinexToRawSet copies RINEX files into a folder and
 * converts the copies there; ReadPairSequence opens two of the resulting B-files as base and rover
 * and collects the pairs of a forward pass.
 */
#include "support/rtk_pair_source.h"

#include <filesystem>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "rtk/rtk_data_manager.h"

namespace testsupport {

std::string ConvertRinexToRawSet(const std::string& obs, const std::string& nav, const std::string& folder,
                                 const std::string& glonassNav)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The copies keep their file names, so the inputs need different names and must lie outside
    // folder: copy_file refuses to copy a file onto itself, which ends in an empty path.
    const std::string obsCopy = folder + "/" + fs::path(obs).filename().string();
    const std::string navCopy = folder + "/" + fs::path(nav).filename().string();
    if (!fs::copy_file(obs, obsCopy, fs::copy_options::overwrite_existing, ec)) return {};
    if (!fs::copy_file(nav, navCopy, fs::copy_options::overwrite_existing, ec)) return {};
    const std::string glonassCopy =
        glonassNav.empty() ? std::string() : folder + "/" + fs::path(glonassNav).filename().string();
    if (!glonassNav.empty() && !fs::copy_file(glonassNav, glonassCopy, fs::copy_options::overwrite_existing, ec))
        return {};

    FormatConverterJob job;
    job.SetDirection(true);
    job.SetRawOutputs(true, true, false, false, true, true);
    // These pointers borrow from strings that live to the end of the function, past Run.
    const char* in[6] = {obsCopy.c_str(), navCopy.c_str(), glonassCopy.c_str(), "", "", ""};
    const char* out[6] = {kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                          kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    if (!job.AddFileSet6(in, out)) return {};
    FileSetNames names;
    if (!ReadFileSetNames(job, 0, &names)) return {};
    if (job.Run() != 1) return {};
    return names.out[0];
}

bool ReadPairSequence(const std::string& baseB, const std::string& roverB, ActiveSatList& active,
                      PairSequence* out, int l2Group)
{
    out->pairs.clear();
    RtkDataManager mgr(active);
    mgr.SetMinReceiversPerEpoch(2);
    mgr.twoReceiverSync = true;
    // The class is chosen before the files are added, as the engine's run
    // preparation does: each file's second band is picked by it.
    mgr.sessionL2Group = l2Group;
    mgr.preferL2P = l2Group == kGroupL2P;
    mgr.l2CodeChoice = l2Group;
    // Order decides the roles: the first file must come back as base, the second as rover.
    if (mgr.AddReceiverFile(baseB.c_str(), true) != RtkDataManager::kBase) return false;
    if (mgr.AddReceiverFile(roverB.c_str(), true) != RtkDataManager::kRover) return false;
    mgr.ApplySettings(RunSettings());
    mgr.StartForwardPass();
    // A pass never delivers more epochs than a day of 1 s data.
    for (int guard = 0; mgr.epochAvailable && guard < 86400; ++guard) {
        EpochBlock blocks[2];
        // An epoch that gives no pair is skipped without ending the pass.
        if (mgr.GetEpochPair(blocks, 1)) {
            // The week is that of the first pair; a pass that crosses a week's end keeps it.
            if (out->week < 0) out->week = mgr.currentTime.GetWeek();
            out->pairs.push_back({blocks[0], blocks[1]});
        }
        mgr.NextEpochForward();
    }
    // If the guard ended the loop, epochAvailable is still true and the result is false, although
    // pairs holds what was read.
    return !mgr.epochAvailable && !out->pairs.empty();
}

} // namespace testsupport
