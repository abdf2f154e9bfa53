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

} // namespace

void EphemerisStore::LoadPreciseFolder(const char* folder)
{
    const FileName where(folder);
    const auto logStatus = [this](int status) { LogEvent(status, -1, GpsTime()); };

    if (preciseKind == kPreciseSp3Clock) {
        auto clock = std::make_unique<ProductProvider>(kClockOnly, 1.0);
        auto clockOther = std::make_unique<ProductProvider>(kClockOnly, 1.0);
        const ClockFileSet files(where);
        if (files.GetCount() == 0) {
            LogEvent(kEventNoPreciseClock, -1, GpsTime());
            preciseKind = kPreciseSp3;
        } else {
            AddFiles(files, clock.get(), clockOther.get(), logStatus);
            clockProvider = std::move(clock);
            clockProviderOther = std::move(clockOther);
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
    const Sp3FileSet files(where);
    if (files.GetCount() == 0) {
        LogEvent(kEventNoOrbitFiles, -1, GpsTime());
        preciseKind = kPreciseNone;
        return;
    }
    AddFiles(files, orbit.get(), orbitOther.get(), logStatus);
    orbitProvider = std::move(orbit);
    orbitProviderOther = std::move(orbitOther);
}

void EphemerisStore::ApplySatelliteAntenna(int sat, const GpsTime& t, Xyz* precise)
{
    if (services != nullptr && precise != nullptr) services->ApplySatelliteAntennaOffset(sat, t, precise);
}
