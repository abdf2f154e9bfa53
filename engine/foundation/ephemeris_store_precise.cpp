// Precise-product loading of the ephemeris store: the product files of a
// folder go to interpolation managers, which answer the store through the
// PreciseProvider seam.

#include "foundation/ephemeris_store.h"

#include "foundation/precise_ephemeris.h"
#include "foundation/satellite_antenna.h"

namespace {

constexpr int kClockOnly = 1;
constexpr int kOrbitAndClock = 4;

// A manager behind the store's provider seam; clocks leave it in seconds.
class ProductProvider final : public PreciseProvider {
public:
    ProductProvider(int mode, double clockToSeconds)
        : ephemeris(mode, kMaxInterpolationOrder), clockToSeconds_(clockToSeconds) {}

    int GetPosition(int sat, const GpsTime& t, Xyz* out) override {
        double v[3] = {};
        SampleVector sv{v, 3, 0, 3};
        const int r = ephemeris.GetPosition(sat, t, sv);
        if (r >= kPreciseOk && out) *out = Xyz{v[0], v[1], v[2]};
        return r;
    }
    int GetVelocity(int sat, const GpsTime& t, Xyz* out) override {
        double v[3] = {};
        SampleVector sv{v, 3, 0, 3};
        const int r = ephemeris.GetVelocity(sat, t, sv);
        if (r >= kPreciseOk && out) *out = Xyz{v[0], v[1], v[2]};
        return r;
    }
    int GetClock(int sat, const GpsTime& t, double* out) override {
        double c = 0.0;
        const int r = ephemeris.GetClock(sat, t, c);
        if (r >= kPreciseOk && out) *out = c * clockToSeconds_;
        return r;
    }
    GpsTime GetSpanStart() const override { return ephemeris.GetSpanStart(); }
    GpsTime GetSpanEnd() const override { return ephemeris.GetSpanEnd(); }
    bool CurrentFileIsApc() const override {
        const PreciseFile* f = ephemeris.GetCurrentFile();
        return f && f->isApc;
    }

    PreciseEphemeris ephemeris;

private:
    double clockToSeconds_;
};

// Hands every file of set to gps (files with GPS satellites) or other
// (files with other satellites only); a failure is logged with its status.
template <class Set, class Log>
void AddFiles(const Set& set, ProductProvider* gps, ProductProvider* other, Log log)
{
    for (int i = 0; i < set.GetCount(); ++i) {
        std::unique_ptr<PreciseFile> f = set.CopyFileAt(i);
        int r = kPreciseNotThisFormat;
        if (f && f->satellites.hasGps && gps)
            r = gps->ephemeris.AddFile(std::move(f));
        else if (f && f->satellites.hasOther && other)
            r = other->ephemeris.AddFile(std::move(f));
        if (r < kPreciseOk) log(r);
    }
}

// Files a reader recognised but refused; other formats' files pass unnamed.
template <class Set, class Log>
void LogRejected(const Set& set, Log log)
{
    for (const auto& r : set.rejected)
        if (r.status != kPreciseNotThisFormat) log(r.status, -1, GpsTime());
}

// What a kept file could not serve: its cut end, its missing positions.
template <class Set, class Log>
void LogShortfalls(const Set& set, int cutCode, Log log)
{
    for (int i = 0; i < set.GetCount(); ++i) {
        const PreciseFile& f = set.FileAt(i);
        if (f.IsCut()) log(cutCode, -1, f.lastEpoch);
        for (const auto& [number, epoch] : f.missingPositions)
            log(kEventMissingPosition, number, f.EpochTime(epoch));
    }
}

template <class Set>
bool Overlaps(const PreciseFile& f, const Set& orbits)
{
    for (int i = 0; i < orbits.GetCount(); ++i) {
        const PreciseFile& o = orbits.FileAt(i);
        if (!(f.lastEpoch < o.firstEpoch) && !(f.firstEpoch > o.lastEpoch)) return true;
    }
    return false;
}

// Names the clock files' shortfalls and leaves out those of another span
// than the orbits (another day), which would leave every epoch to broadcast
// clocks beside precise orbits; whether any file is left.
template <class Log>
bool KeepClockFiles(ClockFileSet& clocks, const Sp3FileSet& orbits, Log log)
{
    LogShortfalls(clocks, kEventClockFileCut, log);
    for (int i = clocks.GetCount(); i-- > 0;) {
        if (Overlaps(clocks.FileAt(i), orbits)) continue;
        log(kEventClockOtherSpan, -1, clocks.FileAt(i).firstEpoch);
        clocks.Drop(i);
    }
    return clocks.GetCount() > 0;
}

} // namespace

void EphemerisStore::LoadPreciseFolder(const char* folder)
{
    const FileName where(folder);
    const auto log = [this](int code, int sat, const GpsTime& t) { LogEvent(code, sat, t); };
    const auto logStatus = [this](int status) { LogEvent(status, -1, GpsTime()); };

    std::unique_ptr<ClockFileSet> clocks;
    if (preciseKind == kPreciseSp3Clock) {
        clocks = std::make_unique<ClockFileSet>(where);
        LogRejected(*clocks, log);
        if (clocks->GetCount() == 0) {
            LogEvent(kEventNoPreciseClock, -1, GpsTime());
            preciseKind = kPreciseSp3;
            clocks.reset();
        }
    }

    // SP3 and binary clocks are microseconds.
    auto orbit = std::make_unique<ProductProvider>(kOrbitAndClock, 1e-6);
    if (preciseKind == kPreciseBinary) {
        const BinOrbitFileSet files(where);
        if (files.GetCount() == 0) {
            LogEvent(kEventNoOrbitFiles, -1, GpsTime());
            preciseKind = kPreciseNone;
            return;
        }
        AddFiles(files, orbit.get(), orbit.get(), logStatus);
        orbitProvider = std::move(orbit);
        return;
    }
    auto orbitOther = std::make_unique<ProductProvider>(kOrbitAndClock, 1e-6);
    const Sp3FileSet orbits(where);
    LogRejected(orbits, log);
    if (orbits.GetCount() == 0) {
        LogEvent(kEventNoOrbitFiles, -1, GpsTime());
        preciseKind = kPreciseNone;
        return;
    }
    LogShortfalls(orbits, kEventOrbitFileCut, log);
    AddFiles(orbits, orbit.get(), orbitOther.get(), logStatus);
    orbitProvider = std::move(orbit);
    orbitProviderOther = std::move(orbitOther);
    if (!clocks) return;
    if (!KeepClockFiles(*clocks, orbits, log)) {
        LogEvent(kEventNoPreciseClock, -1, GpsTime());
        preciseKind = kPreciseSp3;
        return;
    }
    auto clock = std::make_unique<ProductProvider>(kClockOnly, 1.0);
    auto clockOther = std::make_unique<ProductProvider>(kClockOnly, 1.0);
    AddFiles(*clocks, clock.get(), clockOther.get(), logStatus);
    clockProvider = std::move(clock);
    clockProviderOther = std::move(clockOther);
}

void EphemerisStore::ApplySatelliteAntenna(int sat, const GpsTime& t, Xyz* precise)
{
    if (services != nullptr && precise != nullptr) services->ApplySatelliteAntennaOffset(sat, t, precise);
}
