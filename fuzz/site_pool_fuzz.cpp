// The session engine's pooling of site files: every d/D file in the folder
// of a receiver file is read and its occupation records filed under the
// receiver serial they name.  One input is cut into up to three site files
// at lines "#==", which land beside a fixed raw set in an otherwise empty
// folder; the receiver file is then added with its site files and the
// records walked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/dfile.h"
#include "fuzz_input.h"
#include "session/dgps_preprocessor.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(fuzz::ScratchFolder()) / "pool";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    static const std::string base = fuzz::ReadWhole(NEP_FUZZ_BASE_BFILE);
    const std::string bFile = fuzz::WriteScratch("pool/BFUZZA10.182", base);
    // The set's own D-file, and two more that only the folder walk finds.
    static const char* const kNames[] = {"DFUZZA10.182", "dother.txt", "DSITES"};
    const std::vector<std::string> parts = fuzz::SplitParts(data, size, 3);
    for (std::size_t k = 0; k < parts.size(); ++k) fuzz::WriteScratch("pool/" + std::string(kNames[k]), parts[k]);

    PreProcJob job;
    job.AddFile(bFile.c_str(), 1);
    std::size_t records = 0;
    for (const std::string& name : job.SiteFileNames()) records += name.size();
    if (const DFileRecordList* list = job.SiteRecords("")) records += static_cast<std::size_t>(list->Count());
    for (bool more = job.FirstFile(); more; more = job.NextFile()) {
        fuzz::CheckProgress(++records, 1u << 20, "files");
    }
    return 0;
}
