#pragma once

// The correction generator's model of one station (the virtual station): what
// a receiver there would observe from a satellite, and the spatial
// interpolation of the network's per-base values to its position.
// Satellites are VRS indexes 0-63 (0-31 GPS, 32-63 GLONASS); angles in
// radians, lengths in metres, clock terms in seconds.

#include <cstdint>

#include "foundation/xyz.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_fkp_file.h"
#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_state.h"
#include "vrs/vrs_tmatrix.h"

class AuxDataServerBase;
class EphemerisSource;

// The interpolation's workspace: one row per base and one spare.
inline constexpr unsigned kVrsGmDim = 17;

// Corrections per VRS index, computed directly at the model's position (the
// alternative family): carriers in cycles, codes in metres.
struct VrsGmCorrections {
    VrsSatSet corrected;  // satellites with corrections
    VrsSatSet fromFixed;  // satellites whose corrections count as fixed data
    double carrierL1[kVrsSatCount] = {};
    double carrierL2[kVrsSatCount] = {};
    double codeL1[kVrsSatCount] = {};
    double codeL2[kVrsSatCount] = {};
};

class VrsBaseGM {
public:
    VrsBaseGM();

    // Index handed to the troposphere models with per-station weather; the
    // virtual station is 16.
    std::int32_t station = 16;
    Xyz position;
    double latitude = 0.0, longitude = 0.0, height = 0.0;
    double losRadial = 0.0, losAlong = 0.0, losCross = 0.0;
    Xyz los;
    double wetMapping = 0.0, wetDelay = 0.0, dryDelay = 0.0;
    double range = 0.0;
    double satClock = 0.0, satGroupDelay = 0.0;
    double sagnac = 0.0;
    double azimuth = 0.0, elevation = 0.0;
    double ionoBroadcast = 0.0;
    double sbasFast = 0.0, sbasLongTerm = 0.0;
    double ionoSbas = 0.0;
    double ionoMap = 0.0;
    TsymMatrix<kVrsGmDim> ionoMat;
    Tvector<kVrsGmDim> ionoVec1, ionoVec2, ionoVec3;
    // Channel numbers of the GLONASS satellites (owned by the core); without
    // a table, or for a channel out of range, a GLONASS satellite has no
    // carrier model.
    const VrsGloChannels* gloChannels = nullptr;

    // Puts the record at a station: position and its geodetic coordinates.
    void SetStation(std::int32_t stationIndex, const Xyz& stationPosition);

    // --- models ---
    // Every per-satellite field from the satellite's position and orbit
    // frame (services must not be null).
    void ModelGeometry(char tropoModel, AuxDataServerBase* services, int sv, const Xyz* satPos,
                       const OrbitFrame& frame, int iod, double elevationRad, double azimuthRad, GpsTime t);
    double ModelCode(int sv, const GpsTime* t, double extra, bool addDry, bool addWet, char ionoSource,
                     bool subtractSbasLongTerm) const;
    // Code in metres or carrier in cycles.  A carrier without a wavelength
    // (a GLONASS satellite without a known channel) is NaN: no value exists,
    // and the caller leaves the observation out.
    double ModelObservation(int sv, const GpsTime* t, double extra, bool addDry, bool addWet, char ionoSource,
                            bool subtractSbasLongTerm, bool carrier, bool onL2) const;
    // Transmit time of a signal received at t; false when the satellite
    // cannot be used (no ephemeris, below 10 degrees).
    bool PrepareRawMeas(int sv, char tropoModel, AuxDataServerBase* services, const GpsTime* t, double extra,
                        bool addDry, bool addWet, char ionoSource, bool subtractSbasLongTerm, Xyz* satPos,
                        Xyz* satVel, double* satClockOut, double* satGroupDelayOut, EphemerisSource* eph, int iod);

    // --- interpolation ---
    // The value at the record's position from one value per base of bases;
    // bases it had to drop leave the set.
    double CreateVRS(const double values[16], const VrsState* state, VrsSatSet* bases, double noiseRatio);

    // --- the alternative correction family (no caller in the job) ---
    int CreateVrsEpoch(ObsEpoch* out, const GpsTime* t, const VrsState* state, const char switches[10],
                       EphemerisSource* eph, AuxDataServerBase* services, int row);
    // GLONASS carriers from gloChannels: a GLONASS satellite without a valid
    // channel gets no corrections.
    void CorrectionsN(const GpsTime& t, const VrsState& state, const char switches[10], VrsGmCorrections& out);
    void CorrectionsS(const GpsTime& t, const VrsState& state, const char switches[10], VrsGmCorrections& out);
    void CorrectionsA(const GpsTime& t, const VrsState& state, const char switches[10], VrsGmCorrections& out);
    // --- area correction parameters ---
    // The FKP record of reference base row (0-15) from the state.
    void FkpForBase(FkpRecord* out, const VrsState* state, const char switches[10], int row);
    // North and east gradients of one satellite's values (one per base of
    // bases) around base ref; false when the fit fails.  sv is only printed.
    bool EstimateFkp(const double values[16], const VrsState* state, const VrsSatSet* bases,
                     const double elevations[16], bool iono, int ref, float* gradNorth, float* gradEast, int sv);
    // A row outside 0-15 gives no corrections.
    void CorrectionsForBase(const GpsTime& t, const VrsState& state, const char switches[10], int row,
                            VrsGmCorrections& out);
};

// Closes the four FKP debug files, so that the next estimate creates them
// afresh in the current file folder (process exit closes them too).
void VrsCloseFkpDebugFiles();

// True when the record's epoch time is valid and sv is in sats.
bool HasSatAtEpoch(const GpsTime& epoch, const GpsTime& t, int sv, int ignored, const VrsSatSet* sats);

// The base's buffered epoch is the state's epoch and holds sv.
bool VrsBaseActiveFor(const VrsState& state, int base, int sv);
// The bases (bits 0-15) whose network corrections of sv may be interpolated:
// bases in use holding sv in an L1 and an L2 ambiguity set and in l1Mask,
// thinned by the correction switches (the ten letters of the options block,
// displaceOnly first).
VrsSatSet VrsCorrectionBaseSet(const VrsState& state, int sv, const char switches[kVrsStateSwitchCount]);

// The L1 ionosphere model that the base's values carry for sv, by its model
// letter ('Y' broadcast, 'W' SBAS grid, 'G' IONEX); 0 for 'N'.
double VrsBaseIonoModel(const VrsStateBaseBlock& base, int sv);

// Per base of bases, the network corrections of sv (m) less the models the
// base's values carry, unless the switches keep a model in the interpolation.
struct VrsBaseCorrectionValues {
    double iono[kVrsMaxBases] = {};
    double tropo[kVrsMaxBases] = {};
    double orbit[kVrsMaxBases] = {};
};
VrsBaseCorrectionValues VrsCorrectionValues(const VrsState& state, int sv, const VrsSatSet& bases,
                                            const char switches[kVrsStateSwitchCount]);
