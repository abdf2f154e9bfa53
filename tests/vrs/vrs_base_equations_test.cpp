/*
 * Checks how a reference station turns one stored epoch into equations: which satellites are
 * admitted, the code and carrier rows with their variances, smoother inputs, per-signal
 * corrections and the ionosphere normal equations. The Station fixture fills the epoch and models
 * by hand with numbers that depend on the satellite index, and PlainOptions gives a quiet baseline
 * from which a test turns on what it looks at. Expected values are worked out beside the calls
 * from formulas that use local constants. The state that ties calls together is the base's common
 * code offset: a code build sets it from the mean prefit, later code rows subtract the same
 * number, and carrier rows stay empty until it is set.
 */
#include "vrs/vrs_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "vrs/vrs_options.h"

namespace vrs_vrs_base_equations_tests {

namespace {

// Truth constants written out here, not taken from the engine.
constexpr double kC = 299792458.0;
constexpr double kDeg = 3.14159265358979323846 / 180.0;
// Ionospheric delay grows with the inverse square of frequency, so an L1 delay times this ratio
// gives the L2 delay. For GPS 1575.42 / 1227.60 = 77/60, which squares to about 1.6469; the
// GLONASS ratio 9/7 squares to about 1.6531.
constexpr double kGpsGamma = (77.0 / 60.0) * (77.0 / 60.0);
constexpr double kGloGamma = (9.0 / 7.0) * (9.0 / 7.0);
// Cycles per metre, f / c, about 5.255 on L1; a model in metres is multiplied by it to compare
// with a phase in cycles.
constexpr double kGpsInvLambda1 = 1575420000.0 / kC;
constexpr double kGpsInvLambda2 = 1227600000.0 / kC;
// Codes are near 2e7 m and phases near 1e8 cycles, where neighbouring doubles lie about 4e-9 and
// 1.5e-8 apart, so both tolerances leave room for rounding yet catch a missing model term.
constexpr double kMetreTol = 1e-6;
constexpr double kCycleTol = 1e-5;

VrsSatSet Sats(std::initializer_list<int> ids)
{
    VrsSatSet set;
    for (int id : ids) set.Insert(id);
    return set;
}

// Both ends are included: Range(4, 19) holds 16 satellites and Range(0, 63) the full index range.
VrsSatSet Range(int first, int last)
{
    VrsSatSet set;
    for (int id = first; id <= last; ++id) set.Insert(id);
    return set;
}

// Appends without a bounds check, so the caller must stay within the channel's observation array.
// The returned reference lets a test change one field afterwards. The correction is nonzero for
// the satellites used here, which matters because a zero correction marks a code as unsmoothed in
// the variance and ionosphere tests.
ObsValue& AddEntry(SatObs& channel, const char* code, double metres, double cycles)
{
    ObsValue& v = channel.obs[channel.obsCount++];
    v.code[0] = code[0];
    v.code[1] = code[1];
    v.codeTime = metres;
    v.phase = cycles;
    v.snr = 40;
    v.codeCorrection = 0.25 + 0.01 * channel.satellite;
    v.correctionCount = 30;
    return v;
}

// A reference station whose stored epoch already holds VRS indexes and codes
// in metres, with models filled by hand for every channel of index 0..63.
struct Station {
    std::unique_ptr<VrsBase> base = std::make_unique<VrsBase>();
    VrsGloChannels glo{};

    Station()
    {
        base->id = 2;
        base->hasEpoch = true;
        // The base keeps a pointer to this member, so the Station must stay where it was built; a
        // moved one would still point at the table of the old object.
        base->gloChannels = &glo;
        // Enters the L2 code model only. A nonzero value makes its absence or a misplaced use on
        // L1 or carrier show up in the comparisons.
        base->codeBias = 0.375;
    }

    // Channels are stored in call order, and that position is the channel number GetObsCorrections
    // takes. A repeated satellite gets a second channel and its models are written again with the
    // newer elevation.
    SatObs& Add(int s, int elevationDeg)
    {
        ObsEpoch& e = base->epoch;
        SatObs& channel = e.sats[e.satCount++];
        channel.satellite = s;
        channel.elevation = elevationDeg;
        channel.satClock = 2e-5 + 1e-7 * s;
        channel.groupDelay = -4e-9 + 3e-10 * s;
        // The model arrays are indexed by satellite, so indexes outside 0..63 get a channel but no
        // models. The extra 0.4 degree keeps the model elevation apart from the whole degrees
        // stored in the channel.
        if (s >= 0 && s < 64) Model(s, elevationDeg + 0.4);
        return channel;
    }

    // A channel with code and carrier on all four groups.
    SatObs& AddFull(int s, int elevationDeg)
    {
        SatObs& channel = Add(s, elevationDeg);
        // A satellite outside the index range has no modelled range to read, so a plausible
        // constant takes its place.
        const double r1 = s >= 0 && s < 64 ? base->rangeL1[s] : 2.2e7;
        // Offsets and phases differ between the four entries, so reading the wrong group gives a
        // wrong number. The order is relied on elsewhere: obs[1] is 1W and obs[2] is 2W.
        AddEntry(channel, "1C", r1 + 31.5 + 0.75 * s, 1.1e8 + 17.25 * s);
        AddEntry(channel, "1W", r1 + 32.5 + 0.5 * s, 1.1e8 + 19.5 * s);
        AddEntry(channel, "2W", r1 + 35.0 + 0.25 * s, 8.6e7 + 13.0 * s);
        AddEntry(channel, "2C", r1 + 36.0 - 0.25 * s, 8.6e7 + 11.0 * s);
        return channel;
    }

    // Nearly every term depends on the satellite index, so a value taken from another satellite's
    // slot or from a neighbouring array does not cancel out. Setting modelSet is what makes the
    // satellite usable; the numbers alone are not enough.
    void Model(int s, double elevationDeg)
    {
        VrsBase& b = *base;
        b.modelSet.Insert(s);
        b.elevation[s] = elevationDeg * kDeg;
        b.elevSin[s] = std::sin(b.elevation[s] + 1e-9);
        b.rangeL1[s] = 2.05e7 + 1000.25 * s;
        // The small L1 to L2 difference is far above the metre tolerance, so using the range of
        // the wrong frequency is detected.
        b.rangeL2[s] = b.rangeL1[s] + 0.0625;
        b.sagnac[s] = -12.5 + 0.75 * s;
        b.tropoDry[s] = 2.25 + 0.01 * s;
        b.tropoWet[s] = 0.125 + 0.002 * s;
        b.tropoMap[s] = 1.0 / b.elevSin[s];
        b.ionoKlob[s] = 4.0 + 0.05 * s;
        b.sbasIono[s] = 5.0 + 0.03 * s;
        b.ionexIono[s] = 3.0 + 0.07 * s;
        b.sbasLong[s] = 0.75 - 0.02 * s;
        b.pcvL1[s] = 0.003 * (s % 5);
        b.pcvL2[s] = 0.004 * (s % 7);
        b.ionoKlobDelay[s] = 1.5 + 0.1 * s;
        b.ionoKlobObliquity[s] = 1.0 + 0.02 * s;
        // Length of the vector (1, 2, 3 + s), which makes the line of sight a unit vector. For
        // satellite 1 it is sqrt(1 + 4 + 16), about 4.583.
        const double n = std::sqrt(1.0 + 4.0 + (3.0 + s) * (3.0 + s));
        b.los[s] = Xyz{1.0 / n, 2.0 / n, (3.0 + s) / n};
        b.frameProj[s] = {0.1 * s, -0.25, 0.5};
    }

    // Dereferences the lookup directly, so it may be called only for a satellite index in 0..63
    // that has been added to the epoch.
    const SatObs& Channel(int s) const { return *base->ChannelOf(s); }
};

// Baseline for the tests: cut-off 10 degrees, GLONASS admitted, C/A code on L1, and the optional
// corrections and weightings off. A test that expects one of those terms must set its option
// itself.
VrsOptions PlainOptions()
{
    VrsOptions o;
    o.useGlonass = 'Y';
    o.elevationCutOffAngle = 10;
    o.klobucharIonoEstimation = 'N';
    o.wetTropoCompensation = 'N';
    o.useWaasLongCorrections = 'N';
    o.useCodeSmoothingCorrections = 'N';
    o.applySNRInformation = 'N';
    o.weightingMultipathByElevation = 'N';
    o.estimateOnlyTec = 'N';
    o.useWarnings = 'N';
    o.useL1Code = 'Y';
    o.useL2Code = 'Y';
    return o;
}

// ------------------------------------------------------------ selection

TEST(VrsBaseSelection, ChannelsJoinOnlyWithMeasurementElevationSystemAndModels)
{
    // Satellites differ from a good one in a single respect, so a wrong set names the rule that
    // failed. Elevation 10 equals the cut-off and is refused, while 11 passes. Satellite 4 lacks
    // the code and appears only in the carrier set, satellite 5 lacks the phase and appears only
    // in the code set.
    Station st;
    st.glo[33 - 32] = 0;
    st.glo[34 - 32] = 20;  // not a channel
    AddEntry(st.Add(1, 20), "1C", 2.1e7, 1.1e8);
    AddEntry(st.Add(2, 10), "1C", 2.1e7, 1.1e8);  // at the cut-off
    AddEntry(st.Add(3, 11), "1C", 2.1e7, 1.1e8);
    AddEntry(st.Add(4, 30), "1C", 0.0, 1.1e8);
    AddEntry(st.Add(5, 30), "1C", 2.1e7, 0.0);
    AddEntry(st.Add(6, 30), "1W", 2.1e7, 1.1e8);
    AddEntry(st.Add(7, 30), "1C", 2.1e7, 1.1e8);
    // Models are written by Add, so they have to be taken away afterwards to leave a measured
    // satellite without them.
    st.base->modelSet.Remove(7);
    AddEntry(st.Add(33, 30), "1C", 2.1e7, 1.1e8);
    AddEntry(st.Add(34, 30), "1C", 2.1e7, 1.1e8);
    // This second channel has no phase, yet satellite 1 stays in the carrier set, which shows that
    // the first channel decides.
    AddEntry(st.Add(1, 40), "1C", 2.1e7, 0.0);  // a second channel of 1 is ignored

    struct Case {
        char useGlonass;
        int group;
        VrsSatSet code, carrier;
    };
    // Satellite 34 has a frequency number without a wavelength and so joins in code but not in
    // carrier. Satellite 6 has only the 1W code and appears under L1P alone. A group number that
    // does not exist, 7, selects nothing.
    const Case cases[] = {
        {'Y', kGroupL1CA, Sats({1, 3, 5, 33, 34}), Sats({1, 3, 4, 33})},
        {'N', kGroupL1CA, Sats({1, 3, 5}), Sats({1, 3, 4})},
        {'Y', kGroupL1P, Sats({6}), Sats({6})},
        {'Y', kGroupL2P, VrsSatSet(), VrsSatSet()},
        {'Y', 7, VrsSatSet(), VrsSatSet()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.useGlonass << " group " << c.group);
        VrsOptions opts = PlainOptions();
        opts.useGlonass = c.useGlonass;
        // Satellite 60 is not in the epoch; its absence afterwards proves that the output set is
        // replaced and not added to.
        VrsSatSet out = Sats({60});
        EXPECT_EQ(st.base->SelectCodeSatellites(VrsSatSet(), opts, out, c.group), c.code.Count());
        EXPECT_EQ(out, c.code);
        out = Sats({60});
        EXPECT_EQ(st.base->SelectCarrierSatellites(VrsSatSet(), opts, out, c.group), c.carrier.Count());
        EXPECT_EQ(out, c.carrier);
    }
    // A residual of exactly zero stands for "not available", so a caller cannot tell it from a
    // true zero by the value alone.
    EXPECT_EQ(st.base->CarrierResidual(7, kGroupL1CA), 0.0);  // no models
    EXPECT_NE(st.base->CarrierResidual(3, kGroupL1CA), 0.0);
}

// The limit of 24 applies to the eligible satellites together with the keep set. Satellites
// outside the keep set are dropped from the lowest index up until the union fits, and kept
// satellites that are not in the epoch count towards the limit but are not returned.
TEST(VrsBaseSelection, CapDropsLowestIndexesTheKeepSetDoesNotHold)
{
    // An epoch holds at most 24 channels, so more than 24 satellites come
    // only from a keep set with satellites outside the epoch.
    struct Case {
        int eligible;  // indexes 0..eligible-1
        VrsSatSet keep;
        VrsSatSet expected;
    };
    // Second case: 20 eligible plus 8 kept make 28, so 0..3 go and 4..19 remain. In the third case
    // 0 and 1 are kept, so the four dropped are 2..5. In the last case 3..5 are among the
    // eligible, the union is 41, and the 17 satellites not kept all go.
    const Case cases[] = {
        {24, VrsSatSet(), Range(0, 23)},
        {20, Range(40, 47), Range(4, 19)},
        {20, VrsSatSetUnion(Sats({0, 1}), Range(40, 47)), VrsSatSetUnion(Sats({0, 1}), Range(6, 19))},
        {20, VrsSatSetUnion(Sats({2}), Range(40, 47)), VrsSatSetUnion(Sats({2}), Range(5, 19))},
        {20, VrsSatSetUnion(Range(3, 5), Range(40, 60)), Range(3, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.eligible << " keep " << c.keep.lo << "/" << c.keep.hi);
        Station st;
        for (int s = 0; s < c.eligible; ++s) st.AddFull(s, 30);
        const VrsOptions opts = PlainOptions();
        VrsSatSet code, carrier;
        EXPECT_EQ(st.base->SelectCodeSatellites(c.keep, opts, code, kGroupL1CA), c.expected.Count());
        EXPECT_EQ(code, c.expected);
        EXPECT_EQ(st.base->SelectCarrierSatellites(c.keep, opts, carrier, kGroupL1CA), c.expected.Count());
        EXPECT_EQ(carrier, c.expected);
        // The row builder has to apply the same selection as the two Select calls, or rows and
        // sets would no longer line up.
        auto rows = std::make_unique<VrsObsRows>();
        VrsSatSet built;
        EXPECT_EQ(st.base->BuildCodeObservations(c.keep, opts, built, *rows, kGroupL1CA, false), c.expected.Count());
        EXPECT_EQ(built, c.expected);
    }
}

// ------------------------------------------------------------ code rows

// Code prefit before the common offset, written from the model definition.
double CodePrefit(const VrsBase& b, const SatObs& ch, const ObsValue& v, bool l2, bool inSbasIono)
{
    const int s = ch.satellite;
    // The model delay is for L1 and is scaled to L2 with the ratio of the satellite's own system.
    const double iono = (inSbasIono ? b.sbasIono[s] : b.ionoKlob[s]) * (l2 ? (s >= 32 ? kGloGamma : kGpsGamma) : 1.0);
    // The L2 group delay is scaled with the GPS ratio for GLONASS too, unlike the ionosphere
    // above.
    const double clock = kC * (ch.satClock - (l2 ? kGpsGamma : 1.0) * ch.groupDelay);
    // The receiver's code bias is counted with the L2 range; L1 is the reference and carries none.
    const double range = l2 ? b.rangeL2[s] + b.codeBias : b.rangeL1[s];
    return v.codeTime - range - b.sagnac[s] + clock - v.codeCorrection - (b.tropoDry[s] + b.tropoWet[s]) - iono +
           b.sbasLong[s];
}

// The L1 build takes the mean of its four prefits as the common offset. The L2 build and the
// post-fit pass must subtract that same number, because separate means would hide the difference
// between the frequencies.
TEST(VrsBaseCodeRows, PrefitsShareOneOffsetPerEpoch)
{
    Station st;
    st.glo[35 - 32] = 2;
    for (int s : {1, 5, 12, 35}) st.AddFull(s, 20 + s);
    st.base->sbasIonoSet = Sats({1, 35});
    VrsOptions opts = PlainOptions();
    // With this setting satellites in sbasIonoSet, here 1 and 35, take the SBAS delay and the
    // other two fall back to the Klobuchar one.
    opts.klobucharIonoEstimation = 'W';
    opts.wetTropoCompensation = 'Y';
    opts.useWaasLongCorrections = 'Y';
    opts.useCodeSmoothingCorrections = 'Y';
    opts.estimateOnlyTec = 'Y';

    const int sats[] = {1, 5, 12, 35};
    double raw1[4], raw2[4], mean = 0.0;
    for (int u = 0; u < 4; ++u) {
        const SatObs& ch = st.Channel(sats[u]);
        const bool sbas = sats[u] == 1 || sats[u] == 35;
        raw1[u] = CodePrefit(*st.base, ch, *ch.FindObs("1C"), false, sbas);
        raw2[u] = CodePrefit(*st.base, ch, *ch.FindObs("2W"), true, sbas);
        // The offset averages L1 prefits only; the L2 values are computed in the same loop but
        // must not influence it.
        mean += raw1[u] / 4.0;
    }

    auto l1 = std::make_unique<VrsObsRows>();
    VrsSatSet out1;
    ASSERT_EQ(st.base->BuildCodeObservations(VrsSatSet(), opts, out1, *l1, kGroupL1CA, false), 4);
    EXPECT_EQ(out1, Sats({1, 5, 12, 35}));
    ASSERT_TRUE(st.base->carrierCodeOffsetSet);
    EXPECT_NEAR(st.base->carrierCodeOffset, mean, kMetreTol);
    // Saved before the L2 build so that the exact comparison after it proves the offset was not
    // computed again.
    const double offset = st.base->carrierCodeOffset;

    auto l2 = std::make_unique<VrsObsRows>();
    VrsSatSet out2;
    ASSERT_EQ(st.base->BuildCodeObservations(VrsSatSet(), opts, out2, *l2, kGroupL2P, false), 4);
    EXPECT_EQ(st.base->carrierCodeOffset, offset);

    // Rows follow ascending satellite index without gaps, so row u belongs to the u-th member of
    // the returned set. The list of satellites above is sorted for that reason.
    for (int u = 0; u < 4; ++u) {
        const int s = sats[u];
        SCOPED_TRACE(s);
        EXPECT_NEAR(l1->value[u], raw1[u] - mean, kMetreTol);
        EXPECT_NEAR(l2->value[u], raw2[u] - mean, kMetreTol);
        EXPECT_EQ(l1->tropoPartial[u], st.base->tropoMap[s]);
        EXPECT_EQ(l1->frameProj[u][0], 0.1 * s);
        EXPECT_EQ(l1->frameProj[u][1], -0.25);
        EXPECT_EQ(l1->frameProj[u][2], 0.5);
        // The partial derivative of a range with respect to the receiver position is the line of
        // sight with its sign reversed.
        EXPECT_EQ(l1->direction[u].z, -st.base->los[s].z);
        EXPECT_EQ(l1->direction[u].x, -st.base->los[s].x);
        // Earth radius 6378137 m over the radius of a shell 350 km up.
        const double c = 6378137.0 / 6728137.0 * std::cos(st.base->elevation[s]);
        // One over the cosine of the zenith angle where the ray crosses the shell. Satellite 1 has
        // model elevation 21.4 degrees, so c is about 0.883 and the mapping factor about 2.13.
        EXPECT_NEAR(l1->mapping[u], 1.0 / std::sqrt(1.0 - c * c), 1e-12);
    }

    // The post-fit pass starts from the caller's values and variances on the
    // caller's set and still subtracts the epoch's offset.
    auto post = std::make_unique<VrsObsRows>();
    // Distinct starting values and a variance of 0.04 show that the pass works on what the caller
    // left in the rows and does not start from the measurements.
    for (int u = 0; u < 4; ++u) {
        post->value[u] = 0.5 * u - 0.25;
        post->variance[u] = 0.04;
    }
    VrsSatSet postSet = out1;
    // The keep set names the full index range yet changes nothing here, since a post-fit pass
    // works on the set handed in through postSet.
    ASSERT_EQ(st.base->BuildCodeObservations(Range(0, 63), opts, postSet, *post, kGroupL1CA, true), 4);
    EXPECT_EQ(postSet, out1);
    for (int u = 0; u < 4; ++u) {
        const int s = sats[u];
        const double iono = (s == 1 || s == 35) ? st.base->sbasIono[s] : st.base->ionoKlob[s];
        // Range, Sagnac term, clock and smoothing correction are not applied again; only
        // troposphere, ionosphere, long-term correction and the common offset are.
        const double expected =
            0.5 * u - 0.25 - (st.base->tropoDry[s] + st.base->tropoWet[s]) - iono + st.base->sbasLong[s] - offset;
        EXPECT_NEAR(post->value[u], expected, 1e-9) << s;
        // The usual measurement variance is added to the caller's 0.04 and does not replace it.
        EXPECT_NEAR(post->variance[u], l1->variance[u] + 0.04, 1e-12) << s;
    }
}

TEST(VrsBaseCodeRows, GlonassL2IonosphereScalesByNineSeventhsButItsClockByGpsRatio)
{
    // Two satellites with the same models and measurements: on L2 their
    // prefits differ only by the ionosphere ratio of the system.
    Station st;
    st.glo[40 - 32] = -3;
    SatObs& gps = st.AddFull(8, 45);
    SatObs& glo = st.AddFull(40, 45);
    st.Model(40, 45.4);
    VrsBase& b = *st.base;
    // With the plain options and a Klobuchar delay these are the model terms that differ between
    // the two satellites and affect the result; once they are equal, only the system ratio can
    // separate the rows.
    for (auto* a : {&b.rangeL1, &b.rangeL2, &b.sagnac, &b.tropoDry, &b.ionoKlob, &b.elevSin}) (*a)[40] = (*a)[8];
    glo.satClock = gps.satClock;
    glo.groupDelay = 5e-8;
    gps.groupDelay = 5e-8;
    for (int i = 0; i < glo.obsCount; ++i) glo.obs[i] = gps.obs[i];
    VrsOptions opts = PlainOptions();
    opts.klobucharIonoEstimation = 'Y';
    b.carrierCodeOffsetSet = true;  // offset 0: the rows are the raw prefits

    auto rows = std::make_unique<VrsObsRows>();
    VrsSatSet out;
    ASSERT_EQ(b.BuildCodeObservations(VrsSatSet(), opts, out, *rows, kGroupL2P, false), 2);
    // The rows are in index order, 8 and then 40. The expected gap is 4.4 m * (1.6469 - 1.6531),
    // about -0.027 m, small but far above the tolerance.
    EXPECT_NEAR(rows->value[1] - rows->value[0], b.ionoKlob[8] * (kGpsGamma - kGloGamma), kMetreTol);
    // And each against the written formula, clock with (77/60)^2 g for both.
    const double clock = kC * (gps.satClock - kGpsGamma * 5e-8);
    const double common = gps.FindObs("2W")->codeTime - b.rangeL2[8] - b.codeBias - b.sagnac[8] + clock -
                          b.tropoDry[8];
    EXPECT_NEAR(rows->value[0], common - kGpsGamma * b.ionoKlob[8], kMetreTol);
    EXPECT_NEAR(rows->value[1], common - kGloGamma * b.ionoKlob[8], kMetreTol);
}

// ------------------------------------------------------------ variances

TEST(VrsBaseVariance, CodeAndCarrierByOptions)
{
    // Hand values: snr0 40 vs 30 dB-Hz gives 10; elevation 30 degrees gives
    // 0.17364817 / 0.5; count 20 with tau 10 (20) gives 1/3 (1/2) on L1,
    // tau 5 (40) gives 1/5 (2/3) on L2.
    struct Case {
        // One row switches on a few influences at a time. The expected variance is the sum of a
        // noise part, a multipath part and, where they apply, a GLONASS part and a slip part.
        const char* name;
        bool carrier, l2, glonass, snr, elevation, smoothing, slip;
        int slipMode;
        char warnings;
        double expected;
        bool raw = false;  // the code carries no smoothing correction
    };
    // Sine of the 10 degree cut-off over the sine of the satellite's elevation, about 0.347. It
    // scales the multipath part and leaves the noise part alone.
    const double e = 0.17364817 / 0.5;
    // For "code all" the noise is 0.25 * 10 / 3 and the multipath 4 * 0.347 / 2, together about
    // 1.53. GLONASS adds 1.5 squared to code and 0.03 squared to carrier. The slip term 0.25 is
    // added as a variance, and only with warnings on and slip mode 2. "carrier plain" has
    // smoothing switched on to show that it does not reduce carrier variances.
    const Case cases[] = {
        {"code plain", false, false, false, false, false, false, false, 1, 'N', 0.25 + 4.0},
        {"code snr", false, false, false, true, false, false, false, 1, 'N', 2.5 + 4.0},
        {"code elevation", false, false, false, false, true, false, false, 1, 'N', 0.25 + 4.0 * e},
        {"code smoothing", false, false, false, false, false, true, false, 1, 'N', 0.25 / 3.0 + 4.0 / 2.0},
        {"code all", false, false, false, true, true, true, false, 1, 'N', 2.5 / 3.0 + 4.0 * e / 2.0},
        {"code L2 smoothing", false, true, false, false, false, true, false, 1, 'N', 0.49 / 5.0 + 6.25 / 1.5},
        // A count without a correction (as RINEX-read codes come) is no smoothing.
        {"code smoothing raw", false, false, false, false, false, true, false, 1, 'N', 0.25 + 4.0, true},
        {"code glonass", false, false, true, false, false, false, false, 1, 'N', 4.25 + 2.25},
        {"carrier plain", true, false, false, false, false, true, false, 1, 'N', 1e-4 + 4e-4},
        {"carrier snr elevation", true, false, false, true, true, false, false, 1, 'N', 1e-3 + 4e-4 * e},
        {"carrier L2", true, true, false, false, false, false, false, 1, 'N', 9e-4 + 1.6e-3},
        {"carrier slip", true, false, false, false, false, false, true, 2, 'Y', 5e-4 + 0.25},
        {"carrier slip mode 1", true, false, false, false, false, false, true, 1, 'Y', 5e-4},
        {"carrier slip no warnings", true, false, false, false, false, false, true, 2, 'N', 5e-4},
        {"carrier glonass", true, false, true, false, false, false, false, 1, 'N', 5e-4 + 9e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station st;
        const int s = c.glonass ? 36 : 6;
        st.glo[36 - 32] = 1;
        SatObs& ch = st.AddFull(s, 30);
        // Replaces the 30.4 degrees set by the fixture so that the sine is 0.5 and the hand values
        // hold.
        st.base->elevation[s] = 30.0 * kDeg;
        st.base->elevSin[s] = std::sin(30.0 * kDeg + 1e-9);
        for (int i = 0; i < ch.obsCount; ++i) {
            ch.obs[i].snr = 30;
            ch.obs[i].correctionCount = 20;
            if (c.raw) ch.obs[i].codeCorrection = 0.0;
            ch.obs[i].flags = c.slip ? 0x40 : 0;
        }
        VrsOptions opts = PlainOptions();
        opts.snr0 = 40;
        opts.applySNRInformation = c.snr ? 'Y' : 'N';
        opts.weightingMultipathByElevation = c.elevation ? 'Y' : 'N';
        opts.useCodeSmoothingCorrections = c.smoothing ? 'S' : 'N';
        opts.useWarnings = c.warnings;
        opts.processCycleSlipWarning = c.slipMode;
        opts.rSlip = 0.25;
        opts.sigmaCodeL1Noise = 0.5;
        opts.sigmaCodeL2Noise = 0.7;
        opts.codeL1Sigma = 2.0;
        opts.codeL2Sigma = 2.5;
        opts.tauNoiseL1 = 10.0;
        opts.tauMultipathL1 = 20.0;
        opts.tauNoiseL2 = 5.0;
        opts.tauMultipathL2 = 40.0;
        opts.sigmaCarrL1Noise = 0.01;
        opts.sigmaCarrL2Noise = 0.03;
        opts.carrL1Sigma = 0.02;
        opts.carrL2Sigma = 0.04;
        opts.glnCodeBiasRms = 1.5;
        opts.glnCodeCarrRms = 0.03;

        const int group = c.l2 ? kGroupL2P : kGroupL1CA;
        auto rows = std::make_unique<VrsObsRows>();
        VrsSatSet out;
        // The code build runs for the carrier cases as well, because carrier rows need the offset
        // it sets. The carrier build then overwrites the variance in the same rows; a sum of both
        // would fail the comparison.
        ASSERT_EQ(st.base->BuildCodeObservations(VrsSatSet(), opts, out, *rows, group, false), 1);
        if (c.carrier) {
            ASSERT_EQ(st.base->BuildCarrierObservations(VrsSatSet(), VrsSatSet(), opts, out, *rows, group, false), 1);
        }
        // The tolerance is relative because the expected values run from 5e-4 to 6.5.
        EXPECT_NEAR(rows->variance[0], c.expected, 1e-8 * c.expected);
    }
}

// ------------------------------------------------------------ carrier rows

TEST(VrsBaseCarrierRows, NothingBeforeTheEpochsCodeOffset)
{
    Station st;
    for (int s : {2, 9, 17}) st.AddFull(s, 40);
    const VrsOptions opts = PlainOptions();
    auto rows = std::make_unique<VrsObsRows>();
    // A marker value that no row would produce, so that a write to any of the rows is seen. The
    // mapping column is left at its initial zero for the same purpose.
    for (int u = 0; u < VrsObsRows::kMaxRows; ++u) rows->value[u] = rows->code[u] = rows->variance[u] = 777.0;
    VrsSatSet out = Sats({50});
    // Without the offset the build returns 0 before it touches anything: neither the output set
    // nor the rows change, and the carrier call does not set an offset of its own.
    EXPECT_EQ(st.base->BuildCarrierObservations(VrsSatSet(), VrsSatSet(), opts, out, *rows, kGroupL1CA, false), 0);
    EXPECT_EQ(out, Sats({50}));
    for (int u = 0; u < VrsObsRows::kMaxRows; ++u) {
        EXPECT_EQ(rows->value[u], 777.0);
        EXPECT_EQ(rows->code[u], 777.0);
        EXPECT_EQ(rows->variance[u], 777.0);
        EXPECT_EQ(rows->mapping[u], 0.0);
    }
    EXPECT_FALSE(st.base->carrierCodeOffsetSet);

    auto code = std::make_unique<VrsObsRows>();
    VrsSatSet codeSet;
    // Once code rows have been built for the same epoch, the same carrier call yields its three
    // rows. Callers therefore have to build code before carrier.
    ASSERT_EQ(st.base->BuildCodeObservations(VrsSatSet(), opts, codeSet, *code, kGroupL1CA, false), 3);
    EXPECT_EQ(st.base->BuildCarrierObservations(VrsSatSet(), VrsSatSet(), opts, out, *rows, kGroupL1CA, false), 3);
    EXPECT_EQ(out, Sats({2, 9, 17}));
}

TEST(VrsBaseCarrierRows, PrefitsInCyclesAndCodeAdmission)
{
    Station st;
    st.glo[40 - 32] = -7;
    st.glo[41 - 32] = 14;  // outside the channel range: no wavelength
    for (int s : {1, 5, 12, 40, 41}) st.AddFull(s, 30 + s);
    // Index 1 in the epoch is satellite 5, the second one added. Its phases stay in place, so only
    // the code rule can keep it out.
    for (int g = 0; g < 4; ++g) st.base->epoch.sats[1].obs[g].codeTime = 0.0;  // satellite 5 has no code
    // Sets the offset by hand, so that carrier rows can be built without a code pass and with a
    // known 12.5 m in the model.
    st.base->carrierCodeOffsetSet = true;
    st.base->carrierCodeOffset = 12.5;
    VrsOptions opts = PlainOptions();
    opts.klobucharIonoEstimation = 'Y';
    opts.useWaasLongCorrections = 'Y';
    opts.useCodeSmoothingCorrections = 'Y';

    struct Case {
        int group;
        const char* code;
        VrsSatSet withoutCode;
        VrsSatSet expected;
        double gloInverse;  // of satellite 40, channel -7
    };
    // Satellite 5 enters only when the withoutCode set names it, and satellite 41 is missing
    // throughout because it has no wavelength. The frequencies for channel -7 are 1602 - 7 *
    // 0.5625 = 1598.0625 MHz and 1246 - 7 * 0.4375 = 1242.9375 MHz.
    const Case cases[] = {
        {kGroupL1CA, "1C", VrsSatSet(), Sats({1, 12, 40}), 1598062500.0 / kC},
        {kGroupL1CA, "1C", Sats({5, 12}), Sats({1, 5, 12, 40}), 1598062500.0 / kC},
        {kGroupL2P, "2W", Sats({5}), Sats({1, 5, 12, 40}), 1242937500.0 / kC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto rows = std::make_unique<VrsObsRows>();
        VrsSatSet out;
        const int n = st.base->BuildCarrierObservations(VrsSatSet(), c.withoutCode, opts, out, *rows, c.group, false);
        ASSERT_EQ(n, c.expected.Count());
        EXPECT_EQ(out, c.expected);
        const bool l2 = c.group == kGroupL2P;
        // Counts only the admitted satellites, since the rows are packed in index order.
        int u = 0;
        for (int s = 0; s < 64; ++s) {
            if (!c.expected.Contains(s)) continue;
            SCOPED_TRACE(s);
            const VrsBase& b = *st.base;
            const SatObs& ch = st.Channel(s);
            const ObsValue& v = *ch.FindObs(c.code);
            const double inverse = s >= 32 ? c.gloInverse : (l2 ? kGpsInvLambda2 : kGpsInvLambda1);
            const double iono = b.ionoKlob[s] * (l2 ? (s >= 32 ? kGloGamma : kGpsGamma) : 1.0);
            const double clock = kC * (ch.satClock - (l2 ? kGpsGamma : 1.0) * ch.groupDelay);
            // Model for the phase in metres. The ionosphere enters with a minus sign because it
            // advances the carrier as much as it delays the code.
            const double model = (l2 ? b.rangeL2[s] + b.pcvL2[s] : b.rangeL1[s] + b.pcvL1[s]) + b.sagnac[s] - clock +
                                 b.tropoDry[s] - iono - b.sbasLong[s] + 12.5;
            EXPECT_NEAR(rows->value[u], v.phase - model * inverse, kCycleTol);
            // The shared model already holds minus the ionosphere, so taking off twice that delay
            // leaves the plus sign a code needs. The row is in cycles, like the phase beside it.
            EXPECT_NEAR(rows->code[u], (v.codeTime - v.codeCorrection - model - 2.0 * iono) * inverse, kCycleTol);
            EXPECT_EQ(rows->tropoPartial[u], b.tropoMap[s]);
            ++u;
        }
    }
}

// ------------------------------------------------------------ GLONASS wavelengths

TEST(VrsBaseGlonass, InverseWavelengthByFrequencyChannel)
{
    Station st;
    st.glo[0] = -7;
    st.glo[1] = 0;
    st.glo[2] = 6;
    st.glo[3] = 14;
    st.glo[4] = -8;
    struct Case {
        int s, band;
        bool known;
        double hertz;
    };
    // Channels -7, 0 and 6 give wavelengths; -8 and 14 do not. Channel 6 on L1 is 1602 + 6 *
    // 0.5625 = 1605.375 MHz. An index outside 0..63 and a band other than 0 or 1 are refused too,
    // while GPS needs no channel.
    const Case cases[] = {
        {32, 0, true, 1598062500.0}, {32, 1, true, 1242937500.0}, {33, 0, true, 1602000000.0},
        {33, 1, true, 1246000000.0}, {34, 0, true, 1605375000.0}, {34, 1, true, 1248625000.0},
        {35, 0, false, 0.0},         {36, 1, false, 0.0},         {3, 0, true, 1575420000.0},
        {3, 1, true, 1227600000.0},  {64, 0, false, 0.0},         {-1, 0, false, 0.0},
        {3, 2, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " band " << c.band);
        double inverse = -1.0;
        EXPECT_EQ(st.base->InverseWavelength(c.s, c.band, &inverse), c.known);
        if (c.known) {
            EXPECT_NEAR(inverse, c.hertz / kC, 1e-12);
        }
    }
    // Without a channel table GLONASS wavelengths are unknown, but GPS ones must still be found.
    st.base->gloChannels = nullptr;
    double inverse = 0.0;
    EXPECT_FALSE(st.base->InverseWavelength(33, 0, &inverse));
    EXPECT_TRUE(st.base->InverseWavelength(3, 0, &inverse));
}

TEST(VrsBaseGlonass, UnknownChannelTakesPartOnlyInCode)
{
    Station st;
    // A code in metres needs no wavelength, so satellite 38 remains usable there. Whatever
    // converts to cycles has to leave it out.
    st.glo[38 - 32] = 16;
    st.AddFull(38, 40);
    st.AddFull(3, 40);
    const VrsOptions opts = PlainOptions();
    VrsSatSet out;
    EXPECT_EQ(st.base->SelectCodeSatellites(VrsSatSet(), opts, out, kGroupL1CA), 2);
    EXPECT_EQ(st.base->SelectCarrierSatellites(VrsSatSet(), opts, out, kGroupL1CA), 1);
    EXPECT_EQ(out, Sats({3}));
    EXPECT_EQ(st.base->CarrierResidual(38, kGroupL1CA), 0.0);
    EXPECT_NE(st.base->CarrierResidual(3, kGroupL1CA), 0.0);
    double values[64] = {};
    st.base->AddCarrierSmootherInput(out, values, 0, true, kGroupL1CA);
    EXPECT_EQ(out, Sats({3}));
    EXPECT_EQ(values[38], 0.0);
    double c1 = 0, c2 = 0, l1 = 0, l2 = 0;
    // Position 0 is satellite 38. One call returns code and carrier corrections together, so the
    // missing wavelength makes the whole call fail, not just its carrier half.
    EXPECT_FALSE(st.base->GetObsCorrections(0, opts, &c1, &c2, &l1, &l2));
    EXPECT_TRUE(st.base->GetObsCorrections(1, opts, &c1, &c2, &l1, &l2));
}

// ------------------------------------------------------------ smoother inputs

TEST(VrsBaseSmoother, InputsFollowTheCallersCutOffAndSystemSwitch)
{
    Station st;
    st.glo[33 - 32] = 0;
    st.AddFull(1, 20);
    st.AddFull(2, 8);
    st.AddFull(33, 30);
    st.base->carrierCodeOffset = -3.25;
    VrsOptions opts = PlainOptions();
    // A cut-off of 50 would refuse the three satellites and 'N' would refuse 33, so the expected
    // sets can come only from the arguments. The options still decide whether the smoothing
    // correction is subtracted from the code.
    opts.elevationCutOffAngle = 50;  // the callers' values hold, not these
    opts.useGlonass = 'N';
    opts.useCodeSmoothingCorrections = 'Y';

    struct Case {
        int group, cutOff;
        bool useGlonass;
        VrsSatSet expected;
    };
    // Satellite 2 stands at 8 degrees: out with a cut-off of 10, in with 5. Satellite 33 depends
    // on the GLONASS argument alone.
    const Case cases[] = {
        {kGroupL1CA, 10, true, Sats({1, 33})},
        {kGroupL1CA, 5, false, Sats({1, 2})},
        {kGroupL2Civil, 5, true, Sats({1, 2, 33})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const bool l2 = c.group == kGroupL2Civil;
        const char* code = l2 ? "2C" : "1C";
        double codeValues[64], carrierValues[64];
        // The inputs are added to what the arrays hold. Starting from 1.5 tells an addition from
        // an assignment and shows that satellites left out are untouched.
        for (int s = 0; s < 64; ++s) codeValues[s] = carrierValues[s] = 1.5;
        VrsSatSet codeSet, carrierSet;
        st.base->AddCodeSmootherInput(codeSet, codeValues, c.cutOff, c.useGlonass, c.group, opts);
        st.base->AddCarrierSmootherInput(carrierSet, carrierValues, c.cutOff, c.useGlonass, c.group);
        EXPECT_EQ(codeSet, c.expected);
        EXPECT_EQ(carrierSet, c.expected);
        for (int s = 0; s < 64; ++s) {
            SCOPED_TRACE(s);
            if (!c.expected.Contains(s)) {
                EXPECT_EQ(codeValues[s], 1.5);
                EXPECT_EQ(carrierValues[s], 1.5);
                continue;
            }
            const VrsBase& b = *st.base;
            const SatObs& ch = st.Channel(s);
            const ObsValue& v = *ch.FindObs(code);
            const double clock = kC * (ch.satClock - (l2 ? kGpsGamma : 1.0) * ch.groupDelay);
            const double range = l2 ? b.rangeL2[s] : b.rangeL1[s];
            const double gpsInverse = l2 ? kGpsInvLambda2 : kGpsInvLambda1;
            const double inverse = s >= 32 ? (l2 ? 1246000000.0 : 1602000000.0) / kC : gpsInverse;
            // The code bias belongs to L2 code and the antenna phase correction to the carrier, so
            // the two models differ in just that term. Troposphere and ionosphere are absent from
            // both.
            const double codeModel = range + b.sagnac[s] - 3.25 + (l2 ? 0.375 : 0.0) - clock;
            const double carrierModel = range + b.sagnac[s] - 3.25 + (l2 ? b.pcvL2[s] : b.pcvL1[s]) - clock;
            EXPECT_NEAR(codeValues[s], 1.5 + v.codeTime - v.codeCorrection - codeModel, kMetreTol);
            EXPECT_NEAR(carrierValues[s], 1.5 + v.phase - carrierModel * inverse, kCycleTol);
            // The residual is the quantity added to the carrier input, without the running sum.
            EXPECT_NEAR(b.CarrierResidual(s, c.group), v.phase - carrierModel * inverse, kCycleTol);
        }
    }
    // Neither an unknown group nor, below, a satellite absent from the epoch has a residual, and
    // both report zero.
    EXPECT_EQ(st.base->CarrierResidual(1, 4), 0.0);
    EXPECT_EQ(st.base->CarrierResidual(9, kGroupL1CA), 0.0);
}

// ------------------------------------------------------------ corrections

TEST(VrsBaseCorrections, ObservedMinusModelPerSignal)
{
    Station st;
    st.glo[40 - 32] = 6;
    st.AddFull(3, 35);
    st.AddFull(40, 50);
    SatObs& partial = st.AddFull(9, 50);
    // A zero code or phase does not make the call fail. For this satellite the model terms are
    // returned with a measurement of zero, so the caller must check the measurements itself.
    partial.obs[1].codeTime = 0.0;  // "1W"
    partial.obs[2].phase = 0.0;     // "2W"
    // With setting 'G' satellite 40 takes the IONEX delay, while 3 and 9 are not in the set and
    // use the Klobuchar one.
    st.base->ionexSet = Sats({40});
    VrsOptions opts = PlainOptions();
    opts.klobucharIonoEstimation = 'G';
    opts.wetTropoCompensation = 'Y';
    opts.useWaasLongCorrections = 'Y';
    opts.useCodeSmoothingCorrections = 'S';

    struct Case {
        int channel;
        char useL1Code, useL2Code;
        const char *l1, *l2;
    };
    // The option letters choose the signals: 'Y' is 1C on L1 and 2W on L2, 'P' is 1W on L1, and
    // 'S' is 2C on L2.
    const Case cases[] = {
        {0, 'Y', 'Y', "1C", "2W"}, {0, 'P', 'S', "1W", "2C"}, {1, 'P', 'Y', "1W", "2W"}, {2, 'P', 'Y', "1W", "2W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << c.useL1Code << c.useL2Code);
        opts.useL1Code = c.useL1Code;
        opts.useL2Code = c.useL2Code;
        double code1 = 0, code2 = 0, carr1 = 0, carr2 = 0;
        ASSERT_TRUE(st.base->GetObsCorrections(c.channel, opts, &code1, &code2, &carr1, &carr2));
        const VrsBase& b = *st.base;
        const SatObs& ch = b.epoch.sats[c.channel];
        const int s = ch.satellite;
        const ObsValue& v1 = *ch.FindObs(c.l1);
        const ObsValue& v2 = *ch.FindObs(c.l2);
        const bool glo = s >= 32;
        const double f1 = glo ? 1605375000.0 : 1575420000.0, f2 = glo ? 1248625000.0 : 1227600000.0;
        const double iono1 = s == 40 ? b.ionexIono[s] : b.ionoKlob[s];
        const double iono2 = iono1 * (glo ? kGloGamma : kGpsGamma);
        const double clock1 = kC * (ch.satClock - ch.groupDelay);
        const double clock2 = kC * (ch.satClock - kGpsGamma * ch.groupDelay);
        const double tropo = b.tropoDry[s] + b.tropoWet[s];
        const double waas = b.sbasLong[s];
        // Terms that code and carrier share, with the sign of a correction. The common code offset
        // is not part of it, unlike in the observation rows.
        const double m1 = -b.rangeL1[s] - b.sagnac[s] + clock1 - tropo + waas;
        const double m2 = -b.rangeL2[s] - b.sagnac[s] + clock2 - tropo + waas;
        EXPECT_NEAR(code1, v1.codeTime + m1 - iono1 - v1.codeCorrection, kMetreTol);
        EXPECT_NEAR(code2, v2.codeTime + m2 - b.codeBias - iono2 - v2.codeCorrection, kMetreTol);
        // The ionosphere changes sign against the code, and the metres are turned into cycles by f
        // / c. The code bias has no place here.
        EXPECT_NEAR(carr1, v1.phase + (m1 - b.pcvL1[s] + iono1) * f1 / kC, kCycleTol);
        EXPECT_NEAR(carr2, v2.phase + (m2 - b.pcvL2[s] + iono2) * f2 / kC, kCycleTol);
    }

    double x = 0.0;
    // Channel 3 is one past the last of the three stored channels, so the limit is the number of
    // channels in use and not the size of the array.
    for (int channel : {-1, 3, 24}) EXPECT_FALSE(st.base->GetObsCorrections(channel, opts, &x, &x, &x, &x));
}

// ------------------------------------------------------------ ionosphere rows

TEST(VrsBaseIonoRows, CodePairRowsFilteredAndWeighted)
{
    Station st;
    struct Sat {
        int s, elevation;
        double delay;  // L1 ionosphere from the code pair, m
        uint16_t count1, count2;
        bool used;
        bool raw = false;  // no smoothing correction on the codes: n = 1
    };
    // Pairs of satellites lie on either side of a limit: elevation 15 passes and 14 does not,
    // -19.5 m passes and -20.5 m does not, 119.5 m passes and 120.5 m does not.
    const Sat sats[] = {
        {1, 15, 10.0, 50, 80, true},     // n = 50
        {2, 14, 10.0, 50, 80, false},    // too low
        {3, 40, -20.5, 50, 50, false},   // implausible
        {4, 40, 120.5, 50, 50, false},   // implausible
        {5, 40, 119.5, 40, 40, true},    // n = 40
        {6, 40, -19.5, 0, 10, true},     // n clamped to 1
        {7, 40, 0.75, 300, 500, true},   // n clamped to 200
        {10, 40, 3.0, 255, 255, true, true},  // raw codes with the full count: n = 1
        {35, 40, 10.0, 50, 50, false},   // GLONASS
        {8, 40, 10.0, 50, 50, false},    // no models
    };
    VrsOptions opts = PlainOptions();
    opts.useL1Code = 'P';
    for (const Sat& t : sats) {
        SatObs& ch = st.Add(t.s, t.elevation);
        const double p2 = 2.1e7 + 1000.0 * t.s;
        // Taking this code by mistake would shift the derived delay by thousands of metres, and
        // the row would be refused as implausible.
        AddEntry(ch, "1C", p2 + 5000.0, 1.0e8);  // not the chosen L1 code
        // Since P2 - P1 = delay * (gamma - 1), P1 is built as P2 + delay * (1 - gamma). A delay of
        // 10 m puts P1 about 6.47 m below P2. The correction is the same on both codes and so
        // would cancel in their difference.
        AddEntry(ch, "1W", p2 + t.delay * (1.0 - kGpsGamma), 1.0e8).correctionCount = t.count1;
        AddEntry(ch, "2W", p2, 8.0e7).correctionCount = t.count2;
        if (t.raw)
            for (int i = 0; i < ch.obsCount; ++i) ch.obs[i].codeCorrection = 0.0;
    }
    st.base->modelSet.Remove(8);
    AddEntry(st.Add(9, 40), "1W", 2.1e7, 1.0e8);  // no L2 code
    SatObs& twice = st.Add(7, 40);                // a second channel of 7 adds no row
    AddEntry(twice, "1W", 2.1e7 + 5.0 * (1.0 - kGpsGamma), 1.0e8);
    AddEntry(twice, "2W", 2.1e7, 8.0e7);

    const int column = 2;
    // Only the lower triangle and the diagonal are filled and compared.
    auto n = std::make_unique<VrsIonoNormals>(kVrsIonoColumns);
    auto rhs = std::make_unique<VrsIonoRhs>(kVrsIonoColumns);
    std::vector<std::vector<double>> expectedN(kVrsIonoColumns, std::vector<double>(kVrsIonoColumns, 0.0));
    std::vector<double> expectedB(kVrsIonoColumns, 0.0);
    // A start of 0.5 on the diagonal and -1 on the right side shows that equations are added to a
    // system that already has content, as when several stations contribute to it.
    for (unsigned i = 0; i < kVrsIonoColumns; ++i) {
        for (unsigned j = 0; j < i; ++j) (*n)[i][j] = 0.0;
        (*n)[i][i] = 0.5;
        expectedN[i][i] = 0.5;
        (*rhs)[i] = -1.0;
        expectedB[i] = -1.0;
    }
    int used = 0;
    for (const Sat& t : sats) {
        if (!t.used) continue;
        ++used;
        // The weaker of the two codes decides: counts 50 and 80 give 50, 0 and 10 are raised to 1,
        // and 300 and 500 are cut to 200. Without a smoothing correction the count says nothing,
        // so 1 is used.
        const double count = t.raw ? 1 : std::min(std::max<int>(std::min(t.count1, t.count2), 1), 200);
        // The weight rises with the square of the count and reaches 1 at 200; a count of 50 gives
        // 0.0625 and a count of 1 gives 2.5e-5.
        const double w = (0.005 * count) * (0.005 * count);
        std::vector<double> h(kVrsIonoColumns, 0.0);
        // Column 0 scales the modelled zenith delay and column 1 adds a zenith offset, both mapped
        // by the obliquity. The unit entry two places past the given column is a constant that the
        // rows of this call share.
        h[0] = st.base->ionoKlobDelay[t.s] * st.base->ionoKlobObliquity[t.s];
        h[1] = st.base->ionoKlobObliquity[t.s];
        h[column + 2] = 1.0;
        for (unsigned i = 0; i < kVrsIonoColumns; ++i) {
            for (unsigned j = 0; j <= i; ++j) expectedN[i][j] += w * h[i] * h[j];
            expectedB[i] += w * h[i] * t.delay;
        }
    }
    ASSERT_EQ(used, 5);
    EXPECT_EQ(st.base->AddIonoCodeEquations(column, *n, *rhs, opts), used);
    for (unsigned i = 0; i < kVrsIonoColumns; ++i) {
        for (unsigned j = 0; j <= i; ++j) EXPECT_NEAR((*n)[i][j], expectedN[i][j], 1e-12) << i << "," << j;
        EXPECT_NEAR((*rhs)[i], expectedB[i], 1e-6) << i;
    }

    // A consumed epoch, or none, adds nothing.
    const double before = (*n)[0][0];
    // The two conditions are tried one at a time, with the flag reset in between, so that each is
    // shown to stop the work by itself.
    st.base->skipFlag = true;
    EXPECT_EQ(st.base->AddIonoCodeEquations(column, *n, *rhs, opts), 0);
    st.base->skipFlag = false;
    st.base->hasEpoch = false;
    EXPECT_EQ(st.base->AddIonoCodeEquations(column, *n, *rhs, opts), 0);
    EXPECT_EQ((*n)[0][0], before);
}

TEST(VrsBaseDeathTest, IonoColumnOutsideTheSystem)
{
    // The child process runs the test from the start and does not continue from a fork, which
    // stays reliable when other threads exist.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Station st;
    const VrsOptions opts;
    VrsIonoNormals n(kVrsIonoColumns);
    VrsIonoRhs b(kVrsIonoColumns);
    // A regular expression, hence the escaped brackets and plus signs. It holds the asserted
    // condition, file name and number as printed, so a change to that message has to be made here
    // as well.
    const char* text = "\\(id\\+2\\)>=0 && \\(size_t\\)\\(id\\+2\\) < mat.dim\\(\\), file VrsBase, line 1645";
    // The column is used with 2 added: 16 becomes 18, past the end of the system, and -3 becomes
    // -1, below its start.
    EXPECT_DEATH(st.base->AddIonoCodeEquations(16, n, b, opts), text);
    EXPECT_DEATH(st.base->AddIonoCodeEquations(-3, n, b, opts), text);
}

// ------------------------------------------------------------ bad indexes

TEST(VrsBaseIndexes, SatellitesOutsideTheIndexRangeAreNeverUsed)
{
    Station st;
    // These occupy channel positions 0 to 2, satellite 2 is at position 3 and satellite 5 at
    // position 4. They carry full measurements, so only the index check can exclude them.
    for (int s : {64, 96, -1}) st.AddFull(s, 45);
    st.AddFull(2, 45);
    st.AddFull(5, 45);
    st.base->modelSet.Remove(5);  // a valid index without models is not used either
    st.base->carrierCodeOffsetSet = true;
    VrsOptions opts = PlainOptions();
    opts.elevationCutOffAngle = 0;

    VrsSatSet out;
    EXPECT_EQ(st.base->SelectCodeSatellites(VrsSatSet(), opts, out, kGroupL1CA), 1);
    EXPECT_EQ(out, Sats({2}));
    EXPECT_EQ(st.base->SelectCarrierSatellites(VrsSatSet(), opts, out, kGroupL2P), 1);
    auto rows = std::make_unique<VrsObsRows>();
    // Waiving the code for the full index range must not let in a satellite that has no channel or
    // no models.
    EXPECT_EQ(st.base->BuildCarrierObservations(VrsSatSet(), Range(0, 63), opts, out, *rows, kGroupL1CA, false), 1);
    EXPECT_EQ(st.base->BuildCodeObservations(VrsSatSet(), opts, out, *rows, kGroupL1CA, false), 1);
    // A post-fit set naming every index: only satellite 2, at its position,
    // gets a row; nothing is written past the rows.
    VrsSatSet every = Range(0, 63);
    // In a post-fit pass the row position comes from the caller's set, so with 64 members
    // satellite 2 belongs to row 2. The set is also larger than the row arrays were meant for, and
    // rows of unusable satellites keep their 9.0.
    for (int u = 0; u < VrsObsRows::kMaxRows; ++u) rows->value[u] = 9.0;
    EXPECT_EQ(st.base->BuildCodeObservations(VrsSatSet(), opts, every, *rows, kGroupL1CA, true), 1);
    for (int u = 0; u < VrsObsRows::kMaxRows; ++u)
        EXPECT_EQ(rows->value[u], u == 2 ? 9.0 - st.base->tropoDry[2] - st.base->carrierCodeOffset : 9.0) << u;

    double values[64];
    for (double& v : values) v = 2.0;
    // A cut-off of -90 degrees removes the elevation test as a possible reason for leaving a
    // satellite out.
    st.base->AddCodeSmootherInput(out, values, -90, true, kGroupL1CA, opts);
    st.base->AddCarrierSmootherInput(out, values, -90, true, kGroupL1CA);
    for (int s = 0; s < 64; ++s)
        if (s != 2) {
            EXPECT_EQ(values[s], 2.0) << s;
        }
    for (int s : {64, 96, -1}) {
        EXPECT_EQ(st.base->ChannelOf(s), nullptr);
        EXPECT_EQ(st.base->CarrierResidual(s, kGroupL1CA), 0.0);
    }
    double x = 0.0;
    // Positions 0 to 2 hold the invalid indexes and position 4 the satellite without models;
    // position 3 is the usable one and is left out of the list.
    for (int channel : {0, 1, 2, 4}) EXPECT_FALSE(st.base->GetObsCorrections(channel, opts, &x, &x, &x, &x));
    auto n = std::make_unique<VrsIonoNormals>(kVrsIonoColumns);
    auto b = std::make_unique<VrsIonoRhs>(kVrsIonoColumns);
    for (unsigned i = 0; i < kVrsIonoColumns; ++i) {
        for (unsigned j = 0; j <= i; ++j) (*n)[i][j] = 0.0;
        (*b)[i] = 0.0;
    }
    // Only satellite 2 qualifies. Its codes lie 33 m and 35.5 m above the L1 range, so the derived
    // delay is 2.5 / 0.6469, about 3.9 m, well inside the plausible span.
    EXPECT_EQ(st.base->AddIonoCodeEquations(0, *n, *b, opts), 1);
}

}  // namespace

}  // namespace vrs_vrs_base_equations_tests
