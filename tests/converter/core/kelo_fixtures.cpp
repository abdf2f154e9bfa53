/*
 * Builds one set of Kelo test files: the sample observation file is copied line by line and cut,
 * the navigation file is copied whole, and a real converter job makes the Kelo file from both. Get
 * does this on its first call and hands the same files to each later caller, so a test that
 * changes them would affect the others.
 */
#include "kelo_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "convert/format_converter_job.h"
#include "support/test_support.h"

namespace kelofixtures {

namespace {

constexpr int kEpochs = 20;

Files Make(const std::string& root)
{
    Files f;
    f.obs = root + "/esbc1770.20o";
    f.nav = root + "/esbc1770.20n";
    f.kelo = root + "/GESBC020.177";
    // The inner block closes both streams, so the cut is fully on disk before the job reads it.
    const std::string samples = NEP_SAMPLES_DIR "/rinex/";
    {
        std::ifstream in(samples + "esbc1770.20o");
        std::ofstream out(f.obs);
        std::string line;
        bool header = true;
        while (std::getline(in, line)) {
            // Each epoch starts with a '>' line. The count rises before the comparison, so the
            // 21st such line stops the copy unwritten with the count at 21, which the clamp below
            // sets back to 20.
            if (!header && !line.empty() && line[0] == '>' && ++f.epochs > kEpochs) break;
            out << line << '\n';
            if (line.find("END OF HEADER") != std::string::npos) header = false;
        }
        if (f.epochs > kEpochs) f.epochs = kEpochs;
    }
    std::filesystem::copy_file(samples + "esbc1770.20n", f.nav);
    FormatConverterJob job;
    job.SetInputFormat(kFormatRinex);
    job.SetOutputFormat(kFormatKelo);
    const char* in[6] = {f.obs.c_str(), f.nav.c_str(), "", "", "", ""};
    const char* out[6] = {f.kelo.c_str(), "", "", "", "", ""};
    job.AddFileSet6(in, out);
    EXPECT_EQ(job.Run(), 1) << "status " << job.GetStatus();
    EXPECT_TRUE(std::filesystem::exists(f.kelo));
    return f;
}

} // namespace

const Files& Get()
{
    // Declared before the files so that the folder exists when Make runs.
    static testsupport::ScratchDir root;
    static const Files files = Make(root.Path());
    return files;
}

} // namespace kelofixtures
