#pragma once

// Per-satellite ephemeris lists and the per-system sets of the store.  Kept
// apart from ephemeris_store.h: only the store and its tests use them.

#include <cstdint>

#include "foundation/dyn_array.h"
#include "foundation/ephemeris_records.h"
#include "foundation/ephemeris_store.h"
#include "foundation/orbit.h"
#include "foundation/xyz.h"
#include "nep/gps_time.h"

struct GpsListTraits {
    static constexpr int kSystem = kSystemGps;
    static constexpr int kBase = 1;
    static constexpr double kSpacing = 6.0;       // least gap of an inserted record
    static constexpr double kAgeLimit = kGpsAgeLimit;
    static constexpr double kWalkLimit = 14400.0;  // issue search gives up beyond this
    static bool IsValid(const EphemerisRecord& r) { return IsValidGpsEphemeris(r.gps); }
    static GpsTime RefTime(const EphemerisRecord& r) { return GpsReferenceTime(r.gps); }
    static int Key(const EphemerisRecord& r) { return r.gps.iode; }
    static void Orbit(const EphemerisRecord& r, const GpsTime& t, Xyz* p, Xyz* v, double* c, double* g)
    {
        ComputeGpsOrbit(r.gps, t, p, v, c, g);
    }
};

struct GloListTraits {
    static constexpr int kSystem = kSystemGlonass;
    static constexpr int kBase = 33;
    static constexpr double kSpacing = 7.0;
    static constexpr double kAgeLimit = kGloAgeLimit;
    static constexpr double kWalkLimit = 900.0;
    static bool IsValid(const EphemerisRecord& r) { return IsValidGloEphemeris(r.glo); }
    static GpsTime RefTime(const EphemerisRecord& r) { return GloReferenceTime(r.glo); }
    static int Key(const EphemerisRecord& r) { return r.glo.age; }
    static void Orbit(const EphemerisRecord& r, const GpsTime& t, Xyz* p, Xyz* v, double* c, double* g)
    {
        ComputeGloOrbit(r.glo, t, p, v, c, g);
    }
};

struct SbasListTraits {
    static constexpr int kSystem = kSystemSbas;
    static constexpr int kBase = 65;
    static constexpr double kSpacing = 3.0;
    static constexpr double kAgeLimit = kSbasAgeLimit;
    static constexpr double kWalkLimit = 14400.0;
    static bool IsValid(const EphemerisRecord& r) { return IsValidGeoEphemeris(r.geo); }
    static GpsTime RefTime(const EphemerisRecord& r) { return GeoReferenceTime(r.geo); }
    static int Key(const EphemerisRecord& r) { return r.geo.iodn; }
    static void Orbit(const EphemerisRecord& r, const GpsTime& t, Xyz* p, Xyz* v, double* c, double* g)
    {
        ComputeGeoOrbit(r.geo, t, p, v, c, g);
    }
};

// Records of one satellite, strictly increasing in reference time.  The
// cursors are indexes (-1: none), kept on their record across insertions.
template <class Traits>
class EphemerisList {
public:
    EphemerisList();

    // Keeps r when it passes the plausibility test and keeps its distance
    // from its neighbours; true when kept.
    bool Add(const EphemerisRecord& r);
    void SelectNearest(const GpsTime& t);
    void SelectByIssue(const GpsTime& t, int key);
    bool ComputePosition(const GpsTime& t, Xyz* position, Xyz* velocity, double* clock, double* groupDelay,
                         int* issue, bool useIssue, int16_t* accuracy, Xyz* geoCorrection);

    int32_t Count() const { return records.Count(); }
    const EphemerisRecord& At(int32_t i) const { return records[i]; }
    GpsTime RefTime(int32_t i) const { return Traits::RefTime(records[i]); }

    DynArray<EphemerisRecord> records;
    GpsTime lastQueryTime;
    int32_t nearestIndex;
    int32_t selectedIndex;
    int32_t walkIndex;
    // SBAS: one entry per record, from the records present when the table
    // was built; rebuilt at the next selection after a record was added.
    DynArray<Xyz> corrections;
    DynArray<uint8_t> usable;
    bool correctionsStale;

private:
    void EnsureCorrections();
    void BuildCorrections();
};

using GpsEphemerisList = EphemerisList<GpsListTraits>;
using GloEphemerisList = EphemerisList<GloListTraits>;
using SbasEphemerisList = EphemerisList<SbasListTraits>;

template <class Traits>
class EphemerisSetOf : public EphemerisSet {
public:
    bool Add(const EphemerisRecord* record) override;
    bool ComputePosition(int sat, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                         double* groupDelay, int* issue, bool useIssue, int16_t* accuracy,
                         Xyz* geoCorrection) override;
    const EphemerisRecord* First() override;
    const EphemerisRecord* Next() override;

    EphemerisList<Traits>& List(int i) { return lists[i]; }

private:
    EphemerisList<Traits> lists[32];   // list i: sat = i + Traits::kBase
    EphemerisRecord output{};
};

using GpsEphemerisSet = EphemerisSetOf<GpsListTraits>;
using GloEphemerisSet = EphemerisSetOf<GloListTraits>;
using SbasEphemerisSet = EphemerisSetOf<SbasListTraits>;

extern template class EphemerisList<GpsListTraits>;
extern template class EphemerisList<GloListTraits>;
extern template class EphemerisList<SbasListTraits>;
extern template class EphemerisSetOf<GpsListTraits>;
extern template class EphemerisSetOf<GloListTraits>;
extern template class EphemerisSetOf<SbasListTraits>;
