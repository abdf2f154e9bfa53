/*
 * Builds the shared input files of the page tests by running the converter itself, and has helpers
 * that put single files into a test's folder. Get makes the set on its first call: a shortened
 * RINEX sample becomes raw files, which then feed both the RINEX and the Kelo conversion. The raw
 * set must therefore be written first. A failed conversion is reported in the test that called Get
 * first.
 */
#include "page_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert/format_converter_job.h"
#include "support/test_support.h"

namespace pagefixtures {

namespace {

constexpr int kEpochs = 3;

// The sample's header and its first epochs.
void CutSample(const std::string& from, const std::string& to)
{
    std::ifstream in(from);
    std::ofstream out(to);
    std::string line;
    bool header = true;
    int epochs = 0;
    while (std::getline(in, line)) {
        // Epochs start with '>', and the loop stops at the fourth such line before writing it,
        // which leaves three whole epochs. Header lines are not counted, whatever they start with.
        if (!header && !line.empty() && line[0] == '>' && ++epochs > kEpochs) break;
        out << line << '\n';
        if (line.find("END OF HEADER") != std::string::npos) header = false;
    }
}

Files Make(const std::string& root)
{
    namespace fs = std::filesystem;
    Files f;
    const std::string cut = root + "/cut", raw = root + "/raw", rinex = root + "/rinex";
    for (const auto& d : {cut, raw, rinex}) fs::create_directory(d);
    const std::string samples = NEP_SAMPLES_DIR "/rinex/";
    CutSample(samples + "esbc1770.20o", cut + "/esbc1770.20o");
    fs::copy_file(samples + "esbc1770.20n", cut + "/esbc1770.20n");

    f.b = raw + "/BSITEA20.177";
    f.e = raw + "/ESITEA20.177";
    f.ion = raw + "/ION20.177";
    f.d = raw + "/DSITEA20.177";
    {
        FormatConverterJob job;
        job.SetDirection(true);
        // The flags follow the order of the output slots below: B, E, S, W, ION, D. W is off, so
        // its slot stays empty and its written flag is not checked.
        job.SetRawOutputs(true, true, true, false, true, true);
        const std::string obs = cut + "/esbc1770.20o", nav = cut + "/esbc1770.20n";
        const std::string met = testsupport::DataFile("abvi0010.15m");
        f.s = raw + "/SSITEA20.177";
        const char* in[6] = {obs.c_str(), nav.c_str(), "", "", "", met.c_str()};
        const char* out[6] = {f.b.c_str(), f.e.c_str(), f.s.c_str(), "", f.ion.c_str(), f.d.c_str()};
        job.AddFileSet6(in, out);
        EXPECT_EQ(job.Run(), 1) << "status " << job.GetStatus();
        bool b = false, e = false, sf = false, w = false, ion = false, d = false;
        job.GetRawOutputsWritten(&b, &e, &sf, &w, &ion, &d, 0);
        EXPECT_TRUE(b && e && sf && ion && d) << b << e << sf << w << ion << d;
    }
    f.obs = rinex + "/site1770.20o";
    f.nav = rinex + "/site1770.20n";
    f.glonav = rinex + "/site1770.20g";
    f.met = rinex + "/site1770.20m";
    {
        FormatConverterJob job;
        job.SetDirection(false);
        job.SetRinexOutputs(true, true, true, false, false, true);
        const char* in[6] = {f.b.c_str(), f.e.c_str(), f.s.c_str(), "", f.ion.c_str(), f.d.c_str()};
        const char* out[6] = {f.obs.c_str(), f.nav.c_str(), f.glonav.c_str(), "", "", f.met.c_str()};
        job.AddFileSet6(in, out);
        EXPECT_EQ(job.Run(), 1) << "status " << job.GetStatus();
    }
    f.kelo = raw + "/GSITEA20.177";
    {
        FormatConverterJob job;
        job.SetInputFormat(kFormatRawSet);
        job.SetOutputFormat(kFormatKelo);
        const char* in[6] = {f.b.c_str(), f.e.c_str(), f.s.c_str(), "", f.ion.c_str(), f.d.c_str()};
        const char* out[6] = {f.kelo.c_str(), "", "", "", "", ""};
        job.AddFileSet6(in, out);
        EXPECT_EQ(job.Run(), 1) << "status " << job.GetStatus();
    }
    f.compactObs = testsupport::DataFile("AJAC3550.21D");
    // The existence test comes first because file_size throws for a missing file. compactObs is
    // left out, as it comes from the test data and not from the jobs above.
    for (const auto* p : {&f.b, &f.e, &f.s, &f.d, &f.ion, &f.obs, &f.nav, &f.glonav, &f.met, &f.kelo})
        EXPECT_TRUE(fs::exists(*p) && fs::file_size(*p) > 0) << *p;
    return f;
}

} // namespace

const Files& Get()
{
    // Declared before files, so the folder exists when Make fills it and outlives the paths into
    // it; both last until the program ends.
    static testsupport::ScratchDir root;
    static const Files files = Make(root.Path());
    return files;
}

std::string CopyAs(const std::string& from, const std::string& folder, const std::string& name)
{
    const std::string to = folder + "/" + name;
    // Without overwrite_existing, a second copy to the same name would throw.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
}

std::string WriteText(const std::string& folder, const std::string& name, const std::string& text)
{
    const std::string to = folder + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(to) << text;
    return to;
}

} // namespace pagefixtures
