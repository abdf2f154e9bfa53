/*
 * Synthesizes noise-free L1 code and phase of a static station from broadcast orbits and stores
 * them as a raw set. MakeRawSet loads the ephemerides into a store, writes them out as the E-file,
 * and then for each epoch hands the result of Synthesize to the B-file writer. With keepEpochs on,
 * the same observations go into the returned set, so that a test can compare them with what a
 * reader gives back.
 */
#include "support/raw_set_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "nep/obs_records.h"
#include "formats/tav_file_set.h"
#include "foundation/ephemeris_store.h"
#include "nep/nep.h"
#include "support/test_support.h"

namespace testsupport {

namespace {

constexpr double kOmegaE = 7.2921151467e-5;

// Elevation of s seen from r (geocentric horizon), written here.
double Elevation(const double r[3], const Xyz& s)
{
    // The dot product of the line of sight and the station's radius vector, over both lengths, is
    // the sine of the angle above the plane normal to that radius.
    const double d[3] = {s.x - r[0], s.y - r[1], s.z - r[2]};
    const double rn = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double dn = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return std::asin((d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / (rn * dn));
}

} // namespace

std::vector<SyntheticObs> Synthesize(EphemerisStore& store, const GpsTime& t, double minElevationDeg,
                                     std::size_t maxSats)
{
    std::vector<SyntheticObs> out;
    for (int sat = 1; sat <= 32 && out.size() < maxSats; ++sat) {
        // First guess of the travel time, about 22,484 km of path; each pass then takes the
        // satellite at t - tau and gets a new tau from the range.
        double tau = 0.075;
        Xyz pos, vel;
        double clock = 0.0;
        bool ok = true;
        for (int it = 0; it < 6 && ok; ++it) {
            clock = 0.0;
            ok = store.GetSatPosition(sat, t - tau, &pos, &vel, &clock, nullptr, nullptr, nullptr, false, nullptr,
                                      nullptr);
            if (!ok) break;
            // Earth rotation during the travel.
            const double a = kOmegaE * tau;
            const double x = pos.x * std::cos(a) + pos.y * std::sin(a);
            const double y = -pos.x * std::sin(a) + pos.y * std::cos(a);
            const double dx = x - kStation[0], dy = y - kStation[1], dz = pos.z - kStation[2];
            tau = std::sqrt(dx * dx + dy * dy + dz * dz) / kC;
        }
        if (!ok) continue;
        if (minElevationDeg >= 0.0 && Elevation(kStation, pos) < minElevationDeg * M_PI / 180.0) continue;
        SyntheticObs o;
        o.sat = sat;
        // The code time is reception on the receiver's clock less transmission on the satellite's,
        // so the first offset adds and the second subtracts.
        o.codeTime = tau + kReceiverClock - clock;
        // The range in L1 cycles plus a fixed 1000, rounded to a thousandth of a cycle.
        o.phase = std::round((tau * kC / kLambda1 + 1000.0) * 1000.0) / 1000.0;
        out.push_back(o);
    }
    return out;
}

RawSet MakeRawSet(const std::string& folder, const std::string& name, int epochs, double interval,
                  double minElevationDeg, std::size_t maxSats, bool keepEpochs)
{
    RawSet set;
    set.b = folder + "/B" + name;
    set.e = folder + "/E" + name;
    EphemerisStore store;
    for (const auto& r : ReadGpsNav(DataFile("brdc1820.10n"))) store.AddEphemeris(&r);
    // EXPECT, not ASSERT: a failure marks the calling test as failed, but the function goes on and
    // still returns its set.
    EXPECT_EQ(store.WriteEphemerisFile(set.e.c_str(), GpsTime(), GpsTime(), true, false, false), 0);

    auto header = std::make_unique<ObsHeader>();
    header->Clear();
    header->firstEpochWeek = kSampleWeek;
    header->firstEpochSeconds = kSampleStartSow;
    std::strncpy(header->markerName, name.substr(0, 4).c_str(), ObsHeader::kTextSize - 1);
    header->typeCount = 2;
    header->typeLetter[0] = 'L';
    header->typeBand[0] = '1';
    header->typeLetter[1] = 'C';
    header->typeBand[1] = '1';
    header->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kTypeLists;
    TavFileSet writer;
    writer.SetFileName(NEP_FILE_B, set.b.c_str());
    EXPECT_TRUE(writer.Create(header.get())) << writer.GetLastError();
    auto epoch = std::make_unique<ObsEpoch>();
    for (int k = 0; k < epochs; ++k) {
        epoch->Clear();
        epoch->time = GpsTime(kSampleWeek, kSampleStartSow + k * interval);
        const auto obs = Synthesize(store, epoch->time, minElevationDeg, maxSats);
        for (const auto& o : obs) {
            SatObs* s = epoch->AddSat(o.sat);
            ObsValue* v = s->AddObs("1C");
            v->codeTime = o.codeTime;
            v->phase = o.phase;
            v->snr = 45;
        }
        if (keepEpochs) set.epochs.push_back(obs);
        EXPECT_TRUE(writer.WriteEpoch(epoch.get(), nullptr));
    }
    writer.Close();
    EXPECT_EQ(writer.GetLastError(), 0);
    return set;
}

} // namespace testsupport
