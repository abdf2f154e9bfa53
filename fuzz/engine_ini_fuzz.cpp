// The engines' option files: one text read as main.ini, supp.ini, pp.tst and
// nep.ini (the reader rule every engine uses), then as gstparam.par.  A read
// that succeeds leaves every ranged option in its range; the listing of what
// was read reads back to the same listing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "models/engine_option_sets.h"
#include "rtk/model_tables.h"

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The four sets read from one file each, all of them the input.
struct Sets {
    explicit Sets(const std::string& path) : mainIni(path), suppIni(path), ppTst(path), nepIni(path) {}
    DataInOptions dataIn;
    MainIniOptions mainIni;
    SuppIniOptions suppIni;
    PpTstOptions ppTst;
    NepIniOptions nepIni;
    EngineOptionSets All() { return {dataIn, mainIni, suppIni, ppTst, nepIni}; }
};

// Under the input's name, since a listing names the file it lists.
template <class Set>
void RereadsToItself(const Set& set)
{
    const std::string listing = set.Listing();
    Set again(fuzz::WriteScratch("option.ini", listing));
    std::string error;
    if (!again.Read(&error)) Fail("a listing of what was read is refused");
    if (again.Listing() != listing) Fail("the listing of what was read reads back to other values");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteScratch("option.ini", data, size);
    Sets sets(path);
    std::string error;
    const bool read = RereadOptionFiles(sets.All(), false, &error);
    if (read != error.empty()) Fail("a read's result and its message disagree");
    if (read && !CheckOptionRanges(sets.All(), &error)) Fail("a read that succeeded left a value out of range");
    // What a set read, listed as option lines, reads back into a fresh set
    // of its kind as the same values (each set alone: the sets share labels).
    (void)OptionSetsListing(sets.All());
    if (read) {
        RereadsToItself<MainIniOptions>(sets.mainIni);
        RereadsToItself<SuppIniOptions>(sets.suppIni);
        RereadsToItself<PpTstOptions>(sets.ppTst);
    }

    GstParams gst;
    std::string gstError;
    const std::string gstPath = fuzz::WriteScratch("gstparam.par", data, size);
    ReadGstParams(gstPath, &gst, &gstError);
    if (gst.kMax < 1 || !(gst.tau > 0.0)) Fail("gstparam.par left a value the test divides by");
    return 0;
}
