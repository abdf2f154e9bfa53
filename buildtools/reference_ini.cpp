// Writes the engines' reference option files into a folder: main.ini and
// pp.tst with their defaults, supp.ini with its defaults but raw code
// weights, nep.ini with the defaults of a plain two-pass run, gstparam.par with its default text, kintable.par
// and clctable.par with the built-in rows, and the network engine's vrs.ini
// and flt.ini with their defaults (each its own section of the option dump).
//   reference_ini FOLDER
// Exit status 0 when every file was written, 1 otherwise.

#include <cstdio>
#include <string>

#include "filter/model_table_files.h"
#include "platform/platform.h"
#include "rtk/model_tables.h"
#include "models/engine_options.h"
#include "vrs/vrs_option_files.h"

namespace {

// The set as a file: every entry's label, options with a tab, a colon, a
// tab and their value, each entry ended by a line break (the layout of the
// default gstparam.par).
std::string OptionFileText(const OptionFile& set)
{
    std::string text;
    for (const OptionEntry& e : set.Entries()) {
        text += e.label;
        if (e.handler) text += "\t:\t" + e.handler->Format();
        text += '\n';
    }
    return text;
}

// A plain run of two passes, backward then forward, both keeping their
// updated states, the forward one smoothing with the backward one's, without
// the plot file or static detection.  The L2 P code stays preferred: precise
// clocks refer to it, and a receiver without it runs on its civil L2.
void SetReferenceRun(NepIniOptions& nep)
{
    nep.numberOfRuns = 2;
    nep.saveUpdatedState.reset();
    nep.saveUpdatedState.set(0);
    nep.saveUpdatedState.set(1);
    nep.smoothSolution.reset();
    nep.smoothSolution.set(1);
    nep.writePFile = 'N';
    nep.adaptiveStaticDetection = 'N';
}

// Codes are weighed as they come: a RINEX code counts as smoothed over 255
// epochs though no smoothing correction comes with it, and taken for one
// would get half its sigma (on a real station day five of six 2 h static
// windows came 1-4 cm closer, the kinematic epochs' median 2.4 cm).
void SetReferenceSupp(SuppIniOptions& supp)
{
    supp.values.codeSmoothing = 'N';
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::remove(path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: reference_ini FOLDER\n");
        return 1;
    }
    const std::string folder = argv[1];
    MainIniOptions mainIni;
    SuppIniOptions suppIni;
    SetReferenceSupp(suppIni);
    PpTstOptions ppTst;
    NepIniOptions nepIni;
    SetReferenceRun(nepIni);
    const ModelTables builtIn;
    bool ok = WriteText(plat::JoinPath(folder, "main.ini"), OptionFileText(mainIni)) &&
              WriteText(plat::JoinPath(folder, "supp.ini"), OptionFileText(suppIni)) &&
              WriteText(plat::JoinPath(folder, "pp.tst"), OptionFileText(ppTst)) &&
              WriteText(plat::JoinPath(folder, "nep.ini"), OptionFileText(nepIni)) &&
              WriteText(plat::JoinPath(folder, "kintable.par"), KinModelTableText(builtIn.kin)) &&
              WriteText(plat::JoinPath(folder, "clctable.par"), ClockModelTableText(builtIn.clock)) &&
              WriteText(plat::JoinPath(folder, "vrs.ini"), VrsIniDumpText(VrsOptions())) &&
              WriteText(plat::JoinPath(folder, "flt.ini"), FltIniDumpText(FltOptions()));
    const std::string gst = plat::JoinPath(folder, "gstparam.par");
    std::remove(gst.c_str());
    ok = ok && !WriteDefaultGstParams(gst) && plat::FileExists(gst);
    if (!ok) std::fprintf(stderr, "reference_ini: cannot write the option files into %s\n", folder.c_str());
    return ok ? 0 : 1;
}
