#pragma once

// Real files for the page tests: the first epochs of the bundled RINEX sample
// (with a public meteorological file) turned into a raw file set by the
// engine's own writers, and that set back into RINEX files.  Made once per test run; tests copy what they need under
// the names and letter case they test.

#include <string>

#include "converter/core/control_state.h"
#include "support/test_support.h"

namespace pagefixtures {

struct Files {
    std::string b, e, s, d, ion;  // raw set (session SITEA, 2020 day 177)
    std::string obs, nav, glonav, met; // RINEX 2 written from that set
    std::string compactObs;       // a compact RINEX observation file (Hatanaka)
    std::string kelo;             // the raw set as Kelo raw data
};

const Files& Get();

// Copies a fixture file to folder/name; returns the new path.
std::string CopyAs(const std::string& from, const std::string& folder, const std::string& name);
// A small file that no probe takes.
std::string WriteText(const std::string& folder, const std::string& name, const std::string& text);

// A page model over an input and an output folder of its own, counting beeps.
template <class Model>
struct PageHarness {
    testsupport::ScratchDir in, out;
    Model model;
    int beeps = 0;
    PageHarness() { model.SetBeeper([this] { ++beeps; }); }
    void Open(int filter = 0)
    {
        model.SetFolders(in.Path() + "/", out.Path() + "/");
        model.Open();
        if (filter != 0) model.SelectFileType(filter);
    }
    const fmconv::ControlState& c() const { return model.Controls(); }
    std::string I(const std::string& n) const { return in.Path() + "/" + n; }
    std::string O(const std::string& n) const { return out.Path() + "/" + n; }
};

} // namespace pagefixtures
