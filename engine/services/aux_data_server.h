#pragma once

// The services facade: one object that gathers the auxiliary data a
// conversion or a processing engine needs besides observations and broadcast
// ephemerides (SBAS messages, IONEX maps, broadcast ionosphere/UTC parameters
// with the Klobuchar model, per-station meteorological records, troposphere
// and correction models).  Almost every operation passes its arguments on to
// one of the stores.  The operations are declared in the interface's slot
// order; the stores' own query operations join it as their stores are built.
// One facade is used by the thread of its owner only.

#include <cstdint>
#include <memory>

#include "foundation/sbas_store.h"
#include "foundation/correction_models.h"
#include "foundation/ion_utc.h"
#include "foundation/ionex_store.h"
#include "foundation/met.h"
#include "foundation/satellite_antenna.h"
#include "foundation/tropo_models.h"
#include "nep/gps_time.h"

struct ObsHeader;

// Meteorological values used for a station without a current record.
inline constexpr double kDefaultTemperature = 20.0;   // deg C
inline constexpr double kDefaultHumidity = 50.0;      // %
inline constexpr double kDefaultPressure = 1010.0;    // hPa

// Variance reported by the broadcast ionosphere without parameters, m².
inline constexpr double kIonoNoModelVariance = 100.0;

// Broadcast (Klobuchar) ionosphere of IS-GPS-200.
// Angles in radians, gpsSeconds the GPS time of week; alpha and beta in
// seconds per semicircle powers.  Returns the vertical L1 delay in metres;
// exponential selects the exponential day shape instead of the cosine one.
// obliquity and phiM (geomagnetic latitude of the pierce point, semicircles)
// receive their values when not null.
double KlobucharVerticalDelay(const float alpha[4], const float beta[4], double gpsSeconds, double latitude,
                              double longitude, double elevation, double azimuth, bool exponential,
                              double* obliquity, double* phiM);
// Obliquity factor 1 + 16 (0.53 - elevation/pi)^3.
double KlobucharObliquity(double elevation);

class AuxDataServerBase {
public:
    virtual ~AuxDataServerBase() = default;

    virtual void Clear() = 0;
    virtual void AddSbasMessage(SbasRecord record) = 0;
    virtual bool GetFirstSbasMessage(SbasRecord* out) = 0;
    virtual bool GetNextSbasMessage(SbasRecord* out) = 0;
    virtual int GetSbasMessageCount() = 0;
    virtual bool IsSbasLoaded() = 0;
    virtual void LoadSbasFiles(const char* folder, int geo, GpsTime* t0, GpsTime* t1) = 0;
    virtual void SetSbasMode(int mode) = 0;
    virtual bool GetSbasFastCorrection(int satellite, GpsTime t, double* age, double* correction, double* rate,
                                       double* sigma, double* rateSigma) = 0;
    virtual bool GetSbasLongTermCorrection(int satellite, GpsTime t, int iode, double dxyz[3], double rates[3],
                                           double* daf0, double* daf1, double* age, int16_t* iodeOut, double* sigma,
                                           double* rateSigma) = 0;
    virtual bool GetSbasIonoDelay(GpsTime t, double latitude, double longitude, double elevation, double azimuth,
                                  double* age, double* delay, double* sigma) = 0;
    virtual bool GetSbasIonoData(GpsTime t, int latitude, int longitude, unsigned geoIndex, double* delay,
                                 double* sigma, double* age) = 0;
    virtual bool GetSbasFastCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, double* age,
                                          double* correction, double* rate, double* sigma, double* rateSigma) = 0;
    virtual bool GetSbasLongTermCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, int iode, double dxyz[3],
                                              double rates[3], double* daf0, double* daf1, double* age,
                                              int16_t* iodeOut, double* sigma, double* rateSigma) = 0;
    virtual int GetSbasPrnValue(int k) = 0;
    virtual uint8_t GetSbasPrnFlag(int k) = 0;
    virtual bool IsIonexLoaded() = 0;
    virtual void LoadIonexFolder(const char* folder, GpsTime* start, GpsTime* end) = 0;
    virtual bool GetIonexDelay(GpsTime t, double latitude, double longitude, double elevation, double azimuth,
                               int unused, double* delay, double* rms) = 0;
    virtual bool GetIonexSatDcb(GpsTime t, int slot, double* bias, double* rms) = 0;
    virtual void SetStationAntenna(int station, const StationAntennaInfo* info, int type) = 0;
    virtual void SetSatAntenna(int satellite, const SatAntennaInfo* info, int type) = 0;
    virtual void SetEpoch(GpsTime t) = 0;
    virtual void SetSatPosition(int satellite, double x, double y, double z) = 0;
    virtual void SetStationPosition(int station, double x, double y, double z) = 0;
    virtual int GetEclipseState(int i) = 0;
    // Antenna type of the satellite's stored record; 0 when it has none.
    virtual int GetSatAntennaType(int satellite) = 0;
    virtual bool GetSatPcoL1(int satellite, double* x, double* y, double* z) = 0;
    virtual bool GetSatPcoL2(int satellite, double* x, double* y, double* z) = 0;
    virtual void GetStationPcoL1(int station, double antennaHeight, double* x, double* y, double* z) = 0;
    virtual void GetStationPcoL2(int station, double antennaHeight, double* x, double* y, double* z) = 0;
    virtual bool GetPcoRangeCorr(int station, int satellite, double* corrL1, double* corrL2, bool withSatellite) = 0;
    virtual bool GetPcvCorr(int station, int satellite, double* pcvL1, double* pcvL2, bool withSatellite,
                            const double* elevationDeg) = 0;
    virtual bool GetSolidTide(int station, double* dx, double* dy, double* dz) = 0;
    // The dipole wind-up angle (rad) of one epoch, within half a turn.
    virtual bool GetPhaseWindUp(int station, int satellite, double* angle) = 0;
    // Range (m) an antenna offset in the body frame adds under nominal yaw.
    virtual bool GetNominalOffsetRange(int station, int satellite, const double offset[3], double* range) = 0;
    virtual bool GetOceanLoading(int station, double* dx, double* dy, double* dz) = 0;
    virtual bool GetPoleTide(int station, double* dx, double* dy, double* dz) = 0;
    virtual bool HasIonUtc() = 0;
    virtual const IonUtcRecord* GetFirstIonUtc() = 0;
    virtual const IonUtcRecord* GetNextIonUtc() = 0;
    virtual void ReadIonFile(const char* path) = 0;
    virtual bool WriteIonFile(const char* path) = 0;
    virtual void AddIonUtc(IonUtcRecord record) = 0;
    virtual const IonUtcRecord* GetCurrentIonUtc() = 0;
    virtual double IonoDelayBroadcastExp(double gpsSeconds, double latitude, double longitude, double elevation,
                                         double azimuth, double* variance) = 0;
    virtual double IonoDelayBroadcast(double gpsSeconds, double latitude, double longitude, double elevation,
                                      double azimuth, double* variance) = 0;
    virtual double IonoObliquity(double elevation) = 0;
    virtual double IonoDelayBroadcastEx(double latitude, double longitude, double elevation, double azimuth,
                                        double unused, double gpsSeconds, double* verticalDelay,
                                        double* obliquity) = 0;
    virtual bool HasMetData(int station) = 0;
    virtual const MetRecord* GetFirstMetRecord(int station) = 0;
    virtual const MetRecord* GetNextMetRecord(int station) = 0;
    virtual MetRecord* GetMetRecord(int station, MetRecord* out) = 0;
    virtual void AddMetRecord(int station, MetRecord record) = 0;
    virtual int WriteSiteFile(int station, const char* path, ObsHeader* header) = 0;
    virtual int WriteRinexMet(int station, const char* path, ObsHeader* header) = 0;
    virtual double GetGeoidUndulation(double latitude, double longitude) = 0;
    virtual double ZenithDryDelayStdAtm(double height) = 0;
    virtual double ChaoDryMapping(double* wetMapping, const double sat[3], const double station[3],
                                  double range) = 0;
    virtual double HopfieldWetZenith(double height, double temperatureK, double vapourPressure,
                                     double topHeight) = 0;
    virtual double HopfieldDryZenith(double height, double pressure, double temperatureK, double topHeight) = 0;
    virtual void ChaoMappings(const double sat[3], const double station[3], double range, double* dry,
                              double* wet) = 0;
    virtual double TropoStdAtmDelay(double height, double elevation) = 0;
    virtual double HopfieldModDelay(double sinElevation, double height, double pressure, double temperature,
                                    float humidity) = 0;
    virtual double SlantDelayStdAtm(int station, const double stationXyz[3], const double sat[3], double* dry,
                                    double* wet, double* wetMapping) = 0;
    virtual double SlantDelayHopfield(int station, const double stationXyz[3], const double sat[3], double* dry,
                                      double* wet, double* wetMapping) = 0;
    virtual double SlantDelayHopfieldMod(int station, const double stationXyz[3], const double sat[3], double* dry,
                                         double* wet, double* mapping) = 0;
    virtual double TropoSeasonalDelay(const double station[3], const double sat[3], double* delay,
                                      double* secondPart, double* mapping, GpsTime t) = 0;
    virtual double TropoMopsDelay(const double station[3], const double sat[3], double* dry, double* wet,
                                  double* mapping, GpsTime t) = 0;
};

class AuxDataServer : public AuxDataServerBase, public SatelliteAntennaModel {
public:
    AuxDataServer();
    ~AuxDataServer() override;
    AuxDataServer(const AuxDataServer&) = delete;
    AuxDataServer& operator=(const AuxDataServer&) = delete;

    // Empties every store; the SBAS and IONEX stores, once made, stay.
    void Clear() override;
    // Hands a precise position to the correction models and adds the L1
    // phase-centre offset of a satellite with a body-frame antenna record;
    // false, position unchanged, for any other satellite.  The models' epoch
    // is the one the owner set.
    bool ApplySatelliteAntennaOffset(int sat, const GpsTime& t, Xyz* position) override;

    // SBAS messages; the store is made by the first message.
    void AddSbasMessage(SbasRecord record) override;
    bool GetFirstSbasMessage(SbasRecord* out) override;
    bool GetNextSbasMessage(SbasRecord* out) override;
    int GetSbasMessageCount() override;
    bool IsSbasLoaded() override;
    // Reads the W-files of a folder into the store's correction lists (the
    // store is made first).
    void LoadSbasFiles(const char* folder, int geo, GpsTime* t0, GpsTime* t1) override;
    // Nothing happens before the SBAS store exists.
    void SetSbasMode(int mode) override;
    // The store's correction queries; false (iodeOut -1) without a store.
    bool GetSbasFastCorrection(int satellite, GpsTime t, double* age, double* correction, double* rate,
                               double* sigma, double* rateSigma) override;
    bool GetSbasLongTermCorrection(int satellite, GpsTime t, int iode, double dxyz[3], double rates[3], double* daf0,
                                   double* daf1, double* age, int16_t* iodeOut, double* sigma,
                                   double* rateSigma) override;
    bool GetSbasIonoDelay(GpsTime t, double latitude, double longitude, double elevation, double azimuth,
                          double* age, double* delay, double* sigma) override;
    bool GetSbasIonoData(GpsTime t, int latitude, int longitude, unsigned geoIndex, double* delay, double* sigma,
                         double* age) override;
    bool GetSbasFastCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, double* age, double* correction,
                                  double* rate, double* sigma, double* rateSigma) override;
    bool GetSbasLongTermCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, int iode, double dxyz[3],
                                      double rates[3], double* daf0, double* daf1, double* age, int16_t* iodeOut,
                                      double* sigma, double* rateSigma) override;
    // SatNumber of GEO index k; -1 for none (no store, k outside 0..31).
    int GetSbasPrnValue(int k) override;
    // Test-pattern flag of GEO SatNumber 65 + k; 0 for none.
    uint8_t GetSbasPrnFlag(int k) override;

    bool IsIonexLoaded() override;
    // Makes the IONEX store on first use.
    void LoadIonexFolder(const char* folder, GpsTime* start, GpsTime* end) override;
    // False before any IONEX folder was loaded.
    bool GetIonexDelay(GpsTime t, double latitude, double longitude, double elevation, double azimuth, int unused,
                       double* delay, double* rms) override;
    bool GetIonexSatDcb(GpsTime t, int slot, double* bias, double* rms) override;

    void SetStationAntenna(int station, const StationAntennaInfo* info, int type) override;
    void SetSatAntenna(int satellite, const SatAntennaInfo* info, int type) override;
    // Moves the correction models, the ionosphere/UTC store and every
    // station's meteorological store to the epoch.
    void SetEpoch(GpsTime t) override;
    void SetSatPosition(int satellite, double x, double y, double z) override;
    void SetStationPosition(int station, double x, double y, double z) override;
    int GetEclipseState(int i) override;
    int GetSatAntennaType(int satellite) override;
    bool GetSatPcoL1(int satellite, double* x, double* y, double* z) override;
    bool GetSatPcoL2(int satellite, double* x, double* y, double* z) override;
    void GetStationPcoL1(int station, double antennaHeight, double* x, double* y, double* z) override;
    void GetStationPcoL2(int station, double antennaHeight, double* x, double* y, double* z) override;
    bool GetPcoRangeCorr(int station, int satellite, double* corrL1, double* corrL2, bool withSatellite) override;
    bool GetPcvCorr(int station, int satellite, double* pcvL1, double* pcvL2, bool withSatellite,
                    const double* elevationDeg) override;
    bool GetSolidTide(int station, double* dx, double* dy, double* dz) override;
    bool GetPhaseWindUp(int station, int satellite, double* angle) override;
    bool GetNominalOffsetRange(int station, int satellite, const double offset[3], double* range) override;
    bool GetOceanLoading(int station, double* dx, double* dy, double* dz) override;
    bool GetPoleTide(int station, double* dx, double* dy, double* dz) override;

    bool HasIonUtc() override;
    const IonUtcRecord* GetFirstIonUtc() override;
    const IonUtcRecord* GetNextIonUtc() override;
    void ReadIonFile(const char* path) override;
    bool WriteIonFile(const char* path) override;
    void AddIonUtc(IonUtcRecord record) override;
    const IonUtcRecord* GetCurrentIonUtc() override;

    // Vertical L1 delay (m) of the current ionosphere record, exponential or
    // cosine day shape; variance (m²) when not null.  Without a record: 0 and
    // a variance of kIonoNoModelVariance.
    double IonoDelayBroadcastExp(double gpsSeconds, double latitude, double longitude, double elevation,
                                 double azimuth, double* variance) override;
    double IonoDelayBroadcast(double gpsSeconds, double latitude, double longitude, double elevation,
                              double azimuth, double* variance) override;
    double IonoObliquity(double elevation) override;
    // Slant L1 delay (exponential day shape); the vertical delay and the
    // obliquity go to the pointers that are not null.
    double IonoDelayBroadcastEx(double latitude, double longitude, double elevation, double azimuth, double unused,
                                double gpsSeconds, double* verticalDelay, double* obliquity) override;

    bool HasMetData(int station) override;
    // Null for a station that does not exist.
    const MetRecord* GetFirstMetRecord(int station) override;
    const MetRecord* GetNextMetRecord(int station) override;
    // The station's current record copied into out, or the default values
    // (out's time untouched).  Returns out.
    MetRecord* GetMetRecord(int station, MetRecord* out) override;
    // Creates the stations up to the index (negative indexes are ignored).
    void AddMetRecord(int station, MetRecord record) override;
    // 41 for a station that does not exist.
    int WriteSiteFile(int station, const char* path, ObsHeader* header) override;
    // A station that does not exist is first made from the header's
    // meteorological values when the header has them and a first-epoch time;
    // 41 when it still does not exist.
    int WriteRinexMet(int station, const char* path, ObsHeader* header) override;

    // Troposphere models and geoid; the station-bound delays read the
    // station's meteorological record.
    double GetGeoidUndulation(double latitude, double longitude) override;
    double ZenithDryDelayStdAtm(double height) override;
    double ChaoDryMapping(double* wetMapping, const double sat[3], const double station[3], double range) override;
    double HopfieldWetZenith(double height, double temperatureK, double vapourPressure, double topHeight) override;
    double HopfieldDryZenith(double height, double pressure, double temperatureK, double topHeight) override;
    void ChaoMappings(const double sat[3], const double station[3], double range, double* dry,
                      double* wet) override;
    double TropoStdAtmDelay(double height, double elevation) override;
    double HopfieldModDelay(double sinElevation, double height, double pressure, double temperature,
                            float humidity) override;
    double SlantDelayStdAtm(int station, const double stationXyz[3], const double sat[3], double* dry, double* wet,
                            double* wetMapping) override;
    double SlantDelayHopfield(int station, const double stationXyz[3], const double sat[3], double* dry,
                              double* wet, double* wetMapping) override;
    double SlantDelayHopfieldMod(int station, const double stationXyz[3], const double sat[3], double* dry,
                                 double* wet, double* mapping) override;
    double TropoSeasonalDelay(const double station[3], const double sat[3], double* delay, double* secondPart,
                              double* mapping, GpsTime t) override;
    double TropoMopsDelay(const double station[3], const double sat[3], double* dry, double* wet, double* mapping,
                          GpsTime t) override;

    // The members, for the owners that reach a store directly.
    IonexStore* Ionex() { return ionex.get(); }
    SbasStore* Sbas() { return sbas.get(); }
    IonUtcStore& IonUtc() { return ionUtc; }
    TropoModels& Tropo() { return tropo; }
    CorrectionModels& Models() { return models; }

private:
    SbasStore* SbasOrCreate();
    MetStore* Station(int station) { return tropo.Station(station); }
    double BroadcastDelay(double gpsSeconds, double latitude, double longitude, double elevation, double azimuth,
                          bool exponential, double* variance);

    std::unique_ptr<IonexStore> ionex;
    std::unique_ptr<SbasStore> sbas;
    IonUtcStore ionUtc;
    TropoModels tropo;
    CorrectionModels models;
};
