// Epoch assembly: streams of clock status, measurement and navigation
// messages, checked against values worked out here from the message fields.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "chipdecoder/vimo_stream.h"

namespace chipdecoder_vimo_epoch_tests {

using namespace vimotest;

namespace {

constexpr double kC = 299792458.0;
constexpr double kPerL1Wavelength = 1575.42e6 / kC;   // cycles per metre

struct Stream {
    Bytes bytes;
    Stream& C(const Clock& c) { Append(bytes, Frame(ClockPayload(c))); return *this; }
    Stream& M(const Meas& m) { Append(bytes, Frame(MeasPayload(m))); return *this; }
    Stream& N(const Nav& n) { Append(bytes, Frame(NavPayload(n))); return *this; }
    Decoded Decode() const { return DecodeAll(bytes); }
};

Clock ClockAt(double tow, uint32_t bias = 200000)
{
    Clock c;
    c.tow = tow;
    c.bias = bias;
    return c;
}

Meas MeasAt(double time, uint8_t sat, double pr = 22000000.0)
{
    Meas m;
    m.time = time;
    m.sat = sat;
    m.pseudorange = pr;
    return m;
}

std::vector<uint32_t> Sats(const VimoEpochRecord& r)
{
    std::vector<uint32_t> s;
    for (uint32_t i = 0; i < r.count && i < 12; ++i) s.push_back(+r.channels[i].sat);
    return s;
}

}  // namespace

TEST(VimoEpoch, BuiltAtTheNextSecondWithHeaderAndChannels)
{
    Stream s;
    Meas a = MeasAt(100.0, 5, 21000000.0);
    a.rate = -250.5f;
    a.channel = 2;
    Meas b = MeasAt(100.0, 17, 24000000.0);
    b.cn0 = 30;
    b.lowPower = 1;
    b.sync = 0x08;
    Nav n;
    s.C(ClockAt(100.0)).M(a).M(b).N(n).C(ClockAt(101.0));
    const auto d = s.Decode();
    ASSERT_EQ(d.epochs.size(), 1u);
    const VimoEpochRecord r = d.epochs[0];
    EXPECT_EQ(+r.week, 1590u);
    EXPECT_EQ(+r.tow, 100.0);
    EXPECT_EQ(+r.navValidity, 0);
    EXPECT_EQ(+r.navType, 0x0200);
    EXPECT_NEAR(+r.latitude, 52.3456789, 1e-12);
    EXPECT_NEAR(+r.longitude, 4.5678901, 1e-12);
    EXPECT_NEAR(+r.heightEllipsoid, 123.45, 1e-4);
    EXPECT_NEAR(+r.heightMsl, 83.45, 1e-4);
    EXPECT_EQ(+r.mapDatum, 21);
    EXPECT_NEAR(+r.speed, 1.5, 1e-12);
    EXPECT_NEAR(+r.clockBias, 200000e-9 * kC, 1e-9);
    EXPECT_NEAR(+r.clockDrift, 96000.0 / kPerL1Wavelength, 1e-9);
    EXPECT_EQ(+r.clockRestart, 0);
    ASSERT_EQ(Sats(r), (std::vector<uint32_t>{5, 17}));
    const VimoChannelEntry e = r.channels[0];
    EXPECT_NEAR(+e.travelTime, 21000000.0 / kC - 200000e-9, 1e-15);
    EXPECT_NEAR(+e.phase, (21000000.0 - 200000e-9 * kC) * kPerL1Wavelength, 1e-6);
    EXPECT_NEAR(+e.doppler, -250.5 * kPerL1Wavelength - 96000.0, 1e-6);
    EXPECT_EQ(+e.one, 1);
    EXPECT_EQ(+e.cn0, 45);
    EXPECT_EQ(+e.channel, 2);
    // No clock history yet: the phases start over.
    EXPECT_EQ(+e.phaseFlags, 0x80);
    EXPECT_EQ(+e.restartCount, 1);
    EXPECT_EQ(+e.restartCount16, 1);
    EXPECT_EQ(+e.signalFlags, 0);
    EXPECT_EQ(+r.channels[1].cn0, 30);
    EXPECT_EQ(+r.channels[1].signalFlags, 0x07);

    // Without a navigation solution the header says so.
    Stream noNav;
    noNav.C(ClockAt(100.0)).M(a).C(ClockAt(101.0));
    const auto d2 = noNav.Decode();
    ASSERT_EQ(d2.epochs.size(), 1u);
    EXPECT_EQ(+d2.epochs[0].navValidity, 2);
    EXPECT_EQ(+d2.epochs[0].latitude, 0.0);
}

TEST(VimoEpoch, CollectionRules)
{
    struct Case {
        const char* name;
        Stream stream;
        std::vector<std::vector<uint32_t>> epochs;   // satellites of each record
    };
    std::vector<Case> cases;
    {
        Stream s;   // the second measurement, 1 ms later, starts a new collection alone
        s.M(MeasAt(100.0, 5)).M(MeasAt(100.001, 6)).C(ClockAt(100.0)).C(ClockAt(101.0));
        cases.push_back({"1 ms mismatch clears", s, {{6}}});
    }
    {
        Stream s;
        s.C(ClockAt(100.0));
        for (uint8_t sat = 1; sat <= 13; ++sat) s.M(MeasAt(100.0, sat));
        s.C(ClockAt(101.0));
        cases.push_back({"13th measurement dropped", s, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}});
    }
    {
        Stream s;
        Clock three = ClockAt(100.0);
        three.sats = 3;
        s.C(three).M(MeasAt(100.0, 5)).C(ClockAt(101.0));
        cases.push_back({"three satellites", s, {}});
    }
    {
        Stream s;
        s.C(ClockAt(100.25)).M(MeasAt(100.0, 5)).C(ClockAt(101.0));
        s.C(ClockAt(101.31)).M(MeasAt(101.0, 5)).C(ClockAt(102.0));
        cases.push_back({"fraction 0.25 passes, 0.31 fails", s, {{5}}});
    }
    {
        Stream s;
        Nav bad;
        bad.validity = 1;
        Nav noFix;
        noFix.type = 0;
        noFix.tow = 101.0;
        Nav late;
        late.tow = 102.4;
        s.C(ClockAt(100.0)).M(MeasAt(100.0, 5)).N(bad);
        s.C(ClockAt(101.0)).M(MeasAt(101.0, 5)).N(noFix);
        s.C(ClockAt(102.0)).M(MeasAt(102.0, 5)).N(late);
        s.C(ClockAt(103.0)).M(MeasAt(103.0, 5)).C(ClockAt(104.0));
        cases.push_back({"navigation solution screens", s, {{5}}});
    }
    {
        Stream s;   // the last second of a stream is never built
        s.C(ClockAt(100.0)).M(MeasAt(100.0, 5));
        cases.push_back({"last second", s, {}});
    }
    {
        // Times at and past the end of the week, negative and undefined
        // ones, and satellite ids beyond 32 must not end the collection.
        Stream s;
        s.C(ClockAt(604800.0)).M(MeasAt(604800.5, 5));
        s.M(MeasAt(-0.5, 6)).M(MeasAt(604801.0, 7)).M(MeasAt(-1e300, 8));
        s.M(MeasAt(std::numeric_limits<double>::quiet_NaN(), 10)).M(MeasAt(604800.5, 200));
        s.M(MeasAt(604800.5, 9));
        Bytes shortMeas = MeasPayload(MeasAt(604800.5, 11));
        shortMeas.resize(40);
        Append(s.bytes, Frame(shortMeas));
        s.C(ClockAt(0.0));
        cases.push_back({"time and satellite limits", s, {{5, 9}}});
    }
    for (const auto& c : cases) {
        const auto d = c.stream.Decode();
        std::vector<std::vector<uint32_t>> got;
        for (const auto& r : d.epochs) got.push_back(Sats(r));
        EXPECT_EQ(got, c.epochs) << c.name;
    }
}

TEST(VimoEpoch, TravelTimeWindow)
{
    const double perMetre = 1.0 / kC;
    double atMax = 0.095 * kC;   // the largest range whose travel time is still 0.095 s
    while (atMax * perMetre > 0.095) atMax = std::nextafter(atMax, 0.0);
    ASSERT_GT(atMax * perMetre, 0.095 - 1e-15);
    Stream s;
    s.C(ClockAt(100.0, 0));
    s.M(MeasAt(100.0, 1, atMax)).M(MeasAt(100.0, 2, 0.0595 * kC)).M(MeasAt(100.0, 3, 0.06 * kC));
    s.M(MeasAt(100.0, 4, 0.0951 * kC)).C(ClockAt(101.0, 0));
    const auto d = s.Decode();
    ASSERT_EQ(d.epochs.size(), 1u);
    EXPECT_EQ(Sats(d.epochs[0]), (std::vector<uint32_t>{1, 3}));
    // The last rejected channel stays in the slot after the kept ones.
    EXPECT_EQ(+d.epochs[0].channels[2].sat, 4u);
    EXPECT_EQ(+d.epochs[0].channels[3].sat, 0u);

    Stream none;
    none.C(ClockAt(100.0, 0)).M(MeasAt(100.0, 2, 0.0595 * kC)).C(ClockAt(101.0, 0));
    EXPECT_TRUE(none.Decode().epochs.empty());
}

TEST(VimoEpoch, PhaseContinuityAndRestarts)
{
    // Satellite 5 moves 100 m/s away; satellite 6 has no delta range, and
    // satellite 7 has phase errors as well.
    Stream s;
    // Measurements of one second share one time, here t + offset.
    auto add = [&](double t, bool with5, double offset = 0.0) {
        s.C(ClockAt(t));
        const double mt = t + offset;
        if (with5) {
            Meas m = MeasAt(mt, 5, 22000000.0 + 100.0 * (mt - 100.0));
            m.rate = 100.0f;
            s.M(m);
        }
        Meas six = MeasAt(mt, 6);
        six.deltaRangeInterval = 0;
        Meas seven = six;
        seven.sat = 7;
        seven.phaseErrors = 2;
        s.M(six).M(seven);
    };
    add(100.0, true);
    add(105.0, false);
    add(110.0, true);         // a gap of 10 s continues the phase
    add(120.0, true, 0.5);    // 10.5 s after 110: restarts
    s.C(ClockAt(121.0));
    const auto d = s.Decode();
    ASSERT_EQ(d.epochs.size(), 4u);
    auto entry = [&](size_t epoch, uint32_t sat) {
        for (uint32_t i = 0; i < d.epochs[epoch].count; ++i)
            if (d.epochs[epoch].channels[i].sat == sat) return d.epochs[epoch].channels[i];
        ADD_FAILURE() << "no satellite " << sat << " in epoch " << epoch;
        return VimoChannelEntry{};
    };
    const double biasCycles = 200000e-9 * kC * kPerL1Wavelength;
    // Epoch 110: continued from 100 by the range rate, no new restart.
    const VimoChannelEntry c110 = entry(2, 5);
    EXPECT_EQ(+c110.phaseFlags, 0);
    EXPECT_EQ(+c110.restartCount, 1);
    EXPECT_NEAR(+c110.phase, (22000000.0 + 1000.0) * kPerL1Wavelength - biasCycles, 1e-5);
    // Epoch 120: 10.5 s since the last update.
    const VimoChannelEntry c120 = entry(3, 5);
    EXPECT_EQ(+c120.phaseFlags, 0x80);
    EXPECT_EQ(+c120.restartCount, 2);
    for (size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(+entry(k, 6).phaseFlags, 0x94) << k;
        EXPECT_EQ(+entry(k, 7).phaseFlags, 0xD4) << k;
        EXPECT_EQ(+entry(k, 6).restartCount, k + 1) << k;
    }
    for (const auto& r : d.epochs) EXPECT_EQ(+r.clockRestart, 0);
}

TEST(VimoEpoch, ClockJumps)
{
    // bias1/bias2 in ns at seconds 100 and 101; drift 96000 Hz allows
    // 0.061 ms per second.
    struct Case {
        const char* name;
        uint32_t bias1, bias2;
        uint8_t restart;
        double jumpNs;   // the step that the travel time takes out besides bias2
        bool phaseRestarted;
    };
    const Case cases[] = {
        {"drift only", 200000, 260000, 0, 0.0, false},
        {"1 ms step", 200000, 1200000, 1, 0.0, true},
        {"10 ms step back at a millisecond boundary", 9999000, 500, 0, 10e6, false},
        {"9 ms step forward at a millisecond boundary", 999500, 10000500, 0, -9e6, false},
    };
    for (const Case& c : cases) {
        Stream s;
        Meas m = MeasAt(100.0, 5, 25000000.0);
        s.C(ClockAt(100.0, c.bias1)).M(m);
        m.time = 101.0;
        s.C(ClockAt(101.0, c.bias2)).M(m).C(ClockAt(102.0, c.bias2));
        const auto d = s.Decode();
        ASSERT_EQ(d.epochs.size(), 2u) << c.name;
        const VimoEpochRecord r = d.epochs[1];
        EXPECT_EQ(+r.clockRestart, c.restart) << c.name;
        EXPECT_NEAR(+r.clockBias, c.bias2 * 1e-9 * kC, 1e-6) << c.name;
        ASSERT_EQ(+r.count, 1u) << c.name;
        EXPECT_NEAR(+r.channels[0].travelTime, 25000000.0 / kC - (c.bias2 + c.jumpNs) * 1e-9, 1e-15) << c.name;
        EXPECT_EQ(+r.channels[0].phaseFlags, c.phaseRestarted ? 0x80 : 0) << c.name;
        EXPECT_EQ(+r.channels[0].restartCount, c.phaseRestarted ? 2 : 1) << c.name;
    }
}

// The end of a stream builds the second being collected; a stream that stops
// inside a frame builds it only when its closing navigation solution came.
TEST(VimoEpoch, EndOfStreamBuildsTheLastSecond)
{
    const Meas a = MeasAt(100.0, 5, 21000000.0), b = MeasAt(100.0, 17, 24000000.0);
    const Bytes nextClock = Frame(ClockPayload(ClockAt(101.0)));
    const Bytes nav = Frame(NavPayload(Nav{}));
    struct Case {
        const char* name;
        Bytes tail;              // after clock 100 and the two measurements
        int32_t cut;             // what EndOfStream returns
        std::size_t records;     // epochs from ReadMessage and EndOfStream
    };
    const Case cases[] = {
        {"between frames", nav, 0, 1},
        {"between frames, no navigation solution", {}, 0, 1},
        {"inside the navigation solution", Bytes(nav.begin(), nav.begin() + 9), 1, 0},
        {"after the navigation solution, inside the next clock status",
         [&] { Bytes t = nav; t.insert(t.end(), nextClock.begin(), nextClock.begin() + 6); return t; }(), 1, 1},
        {"after the next clock status", [&] { Bytes t = nav; Append(t, nextClock); return t; }(), 0, 1},
        {"on the first start byte of a frame", [&] { Bytes t = nav; t.push_back(0xA0); return t; }(), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        s.C(ClockAt(100.0)).M(a).M(b);
        Append(s.bytes, c.tail);
        MemorySource source(s.bytes);
        vimodec_EngineClass* d = CreateDecoder(&source);
        std::vector<double> tows;
        int32_t kind = kVimoNone;
        auto take = [&] {
            VimoEpochRecord r;
            if (kind == kVimoEpoch && d->GetMessage(&r, sizeof r)) {
                tows.push_back(+r.tow);
                EXPECT_EQ(Sats(r), (std::vector<uint32_t>{5, 17}));
            }
        };
        for (std::size_t calls = 0; calls <= s.bytes.size() && d->ReadMessage(&kind) == 0; ++calls) take();
        EXPECT_EQ(d->EndOfStream(&kind), c.cut);
        take();
        EXPECT_EQ(tows, std::vector<double>(c.records, 100.0));
        // Nothing is left for a second call.
        EXPECT_EQ(d->EndOfStream(&kind), 0);
        EXPECT_EQ(kind, kVimoNone);
        DeleteDecoder(d);
    }
}

}  // namespace chipdecoder_vimo_epoch_tests
