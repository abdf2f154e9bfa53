#pragma once

// Epochs for the clock-jump and base-history tests: the rtk-sim base excerpt
// read with the project's RINEX reader, and small hand-built epochs.

#include <memory>
#include <string>
#include <vector>

#include "foundation/ephemeris_store.h"
#include "nep/nep.h"
#include "nep/obs_records.h"
#include "rinex/rinex_file.h"
#include "support/test_support.h"

namespace obstest {

inline constexpr double kC = 299792458.0;
inline constexpr double kLambda1 = kC / 1575.42e6;
inline constexpr double kLambda2 = kC / 1227.6e6;

// Every epoch of a RINEX observation file of tests/data.
inline std::vector<ObsEpoch> ReadObsFile(const std::string& name)
{
    std::vector<ObsEpoch> out;
    RinexFile f;
    f.SetFileName(NEP_FILE_RINEX_OBS, testsupport::DataFile(name).c_str());
    if (!f.Open()) return out;
    auto e = std::make_unique<ObsEpoch>();
    for (f.Rewind(false); f.HasEpoch(); f.NextEpoch(false)) {
        f.ReadEpoch(e.get(), nullptr);
        out.push_back(*e);
    }
    return out;
}

// The rtk-sim base excerpt: 121 epochs at 1 s, 12 GPS satellites, 1C and 2X.
inline const std::vector<ObsEpoch>& RtkSimBase()
{
    static const std::vector<ObsEpoch> epochs = ReadObsFile("rtk_sim_base_10h00.obs");
    return epochs;
}

// Adds a satellite with code (m) and phase (cycles) of one signal; a
// satellite already in the epoch gets the signal added.
inline ObsValue* AddSignal(ObsEpoch& ep, int sat, const char* code, double rangeM, double phaseCycles)
{
    SatObs* so = ep.FindSat(sat);
    if (so == nullptr) so = ep.AddSat(sat);
    ObsValue* v = so->AddObs(code);
    v->codeTime = rangeM / kC;
    v->phase = phaseCycles;
    v->phaseStatus = 5;
    return v;
}

} // namespace obstest
