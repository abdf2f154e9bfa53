#pragma once

// The virtual station's observation epoch: a master base chosen with
// hysteresis, its epoch displaced to the virtual position through the model
// record, then the network's corrections interpolated there.

#include <array>
#include <cstdint>

#include "foundation/xyz.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"
#include "vrs/vrs_sat_set.h"

class AuxDataServerBase;
class EphemerisSource;
struct VrsBase;
class VrsBaseGM;
struct VrsOptions;
struct VrsState;

// Score of a base that cannot be master.
inline constexpr double kVrsNoMasterScore = -10000.0;

class VrsGenerator {
public:
    std::int32_t master = -1;   // index 0-15 of the master base
    bool masterChanged = true;  // cleared by the next synthesis

    // Where a satellite's last correction came from: the contributing bases
    // and those of them fixed on it.  A change moves its virtual carrier by
    // the difference of two corrections, which a rover must be told of.
    struct CorrectionSource {
        VrsSatSet bases, fixed;
        bool seen = false;
    };
    std::array<CorrectionSource, kVrsSatCount> lastSource{};

    static double MasterScore(const GpsTime& t, const Xyz& vrsPos, const VrsBase& base);
    void SelectMaster(const GpsTime& t, const Xyz& vrsPos, const VrsBase bases[16]);
    // False only when no master has been selected.
    bool CreateVrsEpoch(const GpsTime* t, const Xyz* vrsPos, ObsEpoch* out, const VrsOptions* opts, VrsBaseGM* model,
                        const VrsState* state, EphemerisSource* eph, AuxDataServerBase* services,
                        const VrsBase bases[16]);
    bool ApplyNetworkCorrections(const GpsTime* t, const Xyz* vrsPos, ObsEpoch* out, const VrsOptions* opts,
                                 VrsBaseGM* model, const VrsState* state, EphemerisSource* eph,
                                 AuxDataServerBase* services, const VrsBase bases[16]);
    // The ionospheric and geometric correction of GPS satellite sv at the
    // virtual position less that at the master; the number of bases used.
    static int InterpolateSatCorrection(int sv, const Xyz* vrsPos, const Xyz* masterPos, const VrsOptions* opts,
                                        VrsBaseGM* model, const VrsState* state, double* iono, double* geo);
};
