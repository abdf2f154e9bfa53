#pragma once

// One reference station of the network: its stored observation epoch, the
// per-satellite models every later step subtracts or differentiates, and the
// observation equations, smoother inputs and corrections built from them.
// Satellites are VRS indexes 0-63 (0-31 GPS, 32-63 GLONASS); a channel whose
// satellite number falls outside 1-64 gets no index, no model and is never
// used.

#include <array>
#include <cstdint>
#include <memory>

#include "foundation/xyz.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"
#include "nep/vrs_processor.h"
#include "vrs/vrs_code_smoother.h"
#include "vrs/vrs_ids.h"
#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_tmatrix.h"

class AuxDataServerBase;
struct VrsOptions;

// The network's system of code-pair ionosphere equations: two model columns
// and one code-bias column per base.
inline constexpr unsigned kVrsIonoColumns = 18;
using VrsIonoNormals = TsymMatrix<kVrsIonoColumns>;
using VrsIonoRhs = Tvector<kVrsIonoColumns>;

// Axes of a satellite's orbit frame: e1 along the velocity, e2 towards the
// Earth's centre (orthogonal to e1), e3 = e1 x e2.
struct OrbitFrame {
    Xyz e1, e2, e3;
};

// The frame of a satellite at P moving with V.  Axes that cannot be formed
// (no velocity, a position along the velocity) keep the values frame holds.
void MakeOrbitFrame(OrbitFrame& frame, const Xyz& position, const Xyz& velocity);

// Slant troposphere from a station to a satellite by the model letter: 'H'
// Hopfield, 'S' modified Hopfield, 'N' standard atmosphere, 'W' seasonal,
// any other the MOPS model.  station picks the meteorological record.
void VrsTroposphereModel(char model, int station, const Xyz& position, const Xyz& sat, const GpsTime& t,
                         AuxDataServerBase& services, double* dry, double* wet, double* wetMapping);

// How a station sees a satellite: its geodetic latitude and longitude, the
// satellite's elevation and azimuth (rad) and the unit line of sight.
struct VrsLook {
    double latitude = 0.0, longitude = 0.0;
    double elevation = 0.0, azimuth = 0.0;
    Xyz los;
};

// L1 slant ionosphere of the three sources and the SBAS corrections of one
// satellite (m).  A source without a value keeps its flag false; the SBAS
// and IONEX delays then equal the broadcast one, the corrections stay 0.
struct VrsIonoSbasTerms {
    double broadcast = 0.0, broadcastVertical = 0.0, obliquity = 0.0;
    bool hasSbasFast = false;
    double sbasFast = 0.0;
    bool hasSbasLongTerm = false;
    double sbasLongTerm = 0.0;  // c dt + dr . los
    bool hasSbasIono = false;
    double sbasIono = 0.0;
    bool hasIonex = false;
    double ionex = 0.0, ionexRms = 0.0;
};

// SBAS is asked for GPS satellites only, and its long-term correction (for
// the ephemeris issue) only when withLongTerm.
VrsIonoSbasTerms VrsIonoSbasModels(AuxDataServerBase& services, int s, int issue, bool withLongTerm,
                                   const VrsLook& look, const GpsTime& t);

// Slips and losses of lock per signal group 0..3.
using VrsLliSets = std::array<VrsSatSet, kSignalGroupCount>;

// Where the observation builders write, indexed by the satellite's position
// in the output set.  Arrays hold room for the 24 channels of an epoch.
struct VrsObsRows {
    static constexpr int kMaxRows = ObsEpoch::kMaxSatellites;
    double value[kMaxRows] = {};        // code prefit (m) or carrier prefit (cycles)
    double code[kMaxRows] = {};         // carrier builds: the code prefit in cycles
    double tropoPartial[kMaxRows] = {};
    double frameProj[kMaxRows][3] = {};
    Xyz direction[kMaxRows];            // - line of sight
    double mapping[kMaxRows] = {};
    double variance[kMaxRows] = {};
};

// Hands a base's long code smoother back to the factory that made it.
struct VrsLongSmootherDeleter {
    void operator()(LongCodeSmootherBase* smoother) const;
};
using VrsLongSmootherPtr = std::unique_ptr<LongCodeSmootherBase, VrsLongSmootherDeleter>;

// A long code smoother for the 96 satellite slots, GLONASS slots (32-95) in
// mode 1; null, with a log line, when the factory fails.
VrsLongSmootherPtr VrsMakeLongCodeSmoother();

struct VrsBase {
    static constexpr int kSatCount = kVrsSatCount;

    int id = -1;              // -1: a free record
    Xyz position;             // ECEF m
    double geodetic[3] = {};  // latitude, longitude (rad), ellipsoidal height (m)

    bool hasEpoch = false;
    ObsEpoch epoch;           // satellite numbers turned into VRS indexes, codes in metres
    // The base's common code offset: fixed by the first code build (or from
    // the smoothers) and subtracted by every later build, carrier model and
    // smoother input until the record is placed anew.
    bool carrierCodeOffsetSet = false;
    double carrierCodeOffset = 0.0;
    bool skipFlag = false;    // the core consumed the epoch
    // The core's epoch time at the base's last per-base step.
    GpsTime previousTime;
    bool processed = false;
    bool processedBefore = false;
    // The stored epoch's slip and loss-of-lock flags went to the network: a
    // stale base processed again with the same epoch does not repeat them.
    bool flagsHandedOver = false;
    VrsSatSet modelSet;       // satellites with models for the stored epoch
    SiteInfo siteInfo;
    // The antenna height position and geodetic include: a new site record
    // moves the position by the difference only.
    double appliedAntennaHeight = 0.0;  // m
    double codeBias = 0.0;  // m, applied to the L2 codes
    // Channel numbers of the GLONASS satellites (owned by the core); without
    // a table, or for a channel out of range, a GLONASS satellite has no
    // wavelength and takes no part in carrier equations or corrections.
    const VrsGloChannels* gloChannels = nullptr;

    std::array<std::array<double, 3>, kSatCount> frameProj{};
    std::array<Xyz, kSatCount> los{};
    std::array<double, kSatCount> tropoMap{}, tropoWet{}, tropoDry{};
    std::array<double, kSatCount> rangeL1{}, rangeL2{};
    std::array<double, kSatCount> sagnac{};
    std::array<double, kSatCount> elevSin{}, azimuth{}, elevation{};
    std::array<double, kSatCount> pcvL1{}, pcvL2{};
    std::array<int, kSatCount> satAntType{};
    VrsSatSet iodMarkSet;
    std::array<double, kSatCount> ionoKlob{}, ionoKlobDelay{}, ionoKlobObliquity{};
    VrsSatSet sbasFastSet, sbasLongSet, sbasIonoSet;
    std::array<double, kSatCount> sbasFast{}, sbasLong{}, sbasIono{};
    VrsSatSet ionexSet;
    std::array<double, kSatCount> ionexIono{}, ionexVar{};
    VrsLongSmootherPtr longCodeSmoother = VrsMakeLongCodeSmoother();

    // --- models ---
    void SetEpoch(const ObsEpoch& obs, const VrsOptions& opts, AuxDataServerBase& services);
    // Stores the orbit of one channel (source: the store's orbit-source value)
    // and recomputes its models; false for a channel or satellite outside the
    // epoch's range, or an orbit that gives no line of sight.
    bool SetSatGeometry(int channel, const Xyz& satPosition, const Xyz& satVelocity, double satClock,
                        double groupDelay, int issue, int source, const VrsOptions& opts,
                        AuxDataServerBase& services);
    // A changed orbit of satellite s: the channel's stored position,
    // velocity and clock terms move by the differences (new less old) and
    // take the issue, and the satellite's models are recomputed.  False when
    // the epoch has no usable channel of s.
    bool ApplySatCorrection(int s, int issue, const Xyz& dPos, const Xyz& dVel, double dClock0, double dClock1,
                            const VrsOptions& opts, AuxDataServerBase& services);
    // Clears one channel: no satellite, no observations, no model.
    void InvalidateRawData(int channel);
    // The satellite's antenna type when its kind carries satellite antenna
    // data (1 or 3), else the kind.
    int ComputeSatModels(const VrsOptions& opts, AuxDataServerBase& services, int s, const Xyz& satPosition,
                         const OrbitFrame& frame, int issue, int kind, double elevationRad, double azimuthRad,
                         const GpsTime& t);

    // --- loss-of-lock and slip flags ---
    void GetLliMasks(VrsLliSets& slips, VrsLliSets& locks) const;
    void CarryLliFlags(const VrsLliSets& slips, const VrsLliSets& locks);
    // Or-ed into the outputs; both frequencies end with the union.
    void GetSlipFlags(VrsSatSet& l1Slips, VrsSatSet& l2Slips, VrsSatSet& l1Locks, VrsSatSet& l2Locks, bool l1PCode,
                      bool l2PCode) const;

    // --- observation equations ---
    // A stale build (the epoch is older than the network's) takes the
    // caller's set, values and variances (the smoothers' predictions, still
    // carrying the epoch's code offset) in place of the measurements.
    int SelectCodeSatellites(const VrsSatSet& keep, const VrsOptions& opts, VrsSatSet& out, int group) const;
    int SelectCarrierSatellites(const VrsSatSet& keep, const VrsOptions& opts, VrsSatSet& out, int group) const;
    int BuildCodeObservations(const VrsSatSet& keep, const VrsOptions& opts, VrsSatSet& out, VrsObsRows& rows,
                              int group, bool stale);
    int BuildCarrierObservations(const VrsSatSet& keep, const VrsSatSet& withoutCode, const VrsOptions& opts,
                                 VrsSatSet& out, VrsObsRows& rows, int group, bool stale) const;
    void AddCodeSmootherInput(VrsSatSet& out, double values[kSatCount], int elevationCutOff, bool useGlonass,
                              int group, const VrsOptions& opts) const;
    void AddCarrierSmootherInput(VrsSatSet& out, double values[kSatCount], int elevationCutOff, bool useGlonass,
                                 int group) const;
    double CarrierResidual(int s, int group) const;
    bool GetObsCorrections(int channel, const VrsOptions& opts, double* code1, double* code2, double* carr1,
                           double* carr2) const;
    // Code-pair ionosphere rows of the GPS satellites into the network's
    // normal equations; column is the base's code-bias column less 2.
    int AddIonoCodeEquations(int column, VrsIonoNormals& n, VrsIonoRhs& b, const VrsOptions& opts) const;

    // --- per-satellite terms shared by the builders ---
    // The channel of satellite s in the stored epoch, or null.
    const SatObs* ChannelOf(int s) const;
    // 1/lambda of the band (0 L1, 1 L2) for satellite s; false when s is a
    // GLONASS satellite without a known channel.
    bool InverseWavelength(int s, int band, double* inverse) const;

private:
    void ModelChannel(SatObs& so, int s, const VrsOptions& opts, AuxDataServerBase& services);
    void IonosphereModels(AuxDataServerBase& services, int s, int issue, double elevationRad, double azimuthRad,
                          const GpsTime& t);
    int AntennaModels(AuxDataServerBase& services, int s, int kind, double elevationRad);
    // The channel of s, appended empty when the epoch lacks s and has room.
    SatObs* ChannelForFlags(int s);
    void NoteSlipFlags(const SatObs& so, int group, const char* band, VrsSatSet& slips, VrsSatSet& locks) const;
};

