/*
 * Writes observation epochs, header heights, ephemerides and SBAS or ionosphere records through
 * KeloFile and checks the messages decoded from the finished file. Most tests fill the fixture's
 * header, their epochs and, where needed, an ephemeris store and an auxiliary data server, then
 * call Write, which creates, fills and closes the file before reading it back. The result keeps
 * the messages in stream order, so a test can check single fields by offset or the order in which
 * kinds follow each other. Header fields must be set before Write, because it hands the header to
 * Create. Time conversion and refused files are tested without Write.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "formats/kelo_file.h"
#include "formats/kelo_test_util.h"
#include "foundation/ephemeris_store.h"
#include "nep/ion_utc_record.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"
#include "support/test_support.h"

namespace formats_kelo_file_write_tests {

using namespace kelotest;
using testsupport::ScratchDir;

namespace {

constexpr double kC = 299792458.0;
// Metres that light travels in one millisecond. Ranges are split into whole milliseconds of this
// length plus a remainder.
constexpr double kMsRange = 299792.458;
constexpr int kWeek = 2100;

// Holds the decoded messages in file order. Pointers handed out by Of point into all, so they are
// valid only while this object lives.
struct Written {
    std::vector<Decoded> all;
    // A negative subType matches every subtype of the kind. No match gives an empty vector, so
    // callers check the size or use at() before reading.
    std::vector<const Decoded*> Of(int kind, int subType = -1) const
    {
        std::vector<const Decoded*> out;
        for (const Decoded& d : all)
            if (d.kind == kind && (subType < 0 || d.message.SubType() == subType)) out.push_back(&d);
        return out;
    }
};

// Writes a Kelo file of the epochs through KeloFile and decodes it back.
class KeloWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        header = std::make_unique<ObsHeader>();
        header->Clear();
        // Only the name is chosen here. The file must not exist yet, because Create refuses an
        // existing one.
        path = dir.File("KSITE1230.kel");
    }

    // Either data sink may stay null. The checks are EXPECT because a failing ASSERT returns
    // without a value, which does not compile in a function that returns Written.
    Written Write(std::vector<ObsEpoch*> epochs, EphemerisStore* eph = nullptr, AuxDataServer* aux = nullptr)
    {
        KeloFile f;
        f.SetFileName(NEP_FILE_KELO, path.c_str());
        f.SetDataSinks(eph, aux);
        f.TransferNavData();
        EXPECT_TRUE(f.Create(header.get()));
        for (ObsEpoch* e : epochs) EXPECT_TRUE(f.WriteEpoch(e, nullptr));
        // Navigation and SBAS records still waiting are written at Close, so decoding has to come
        // after it. The error is read last to cover the closing step too.
        f.Close();
        EXPECT_EQ(f.GetLastError(), 0);
        return Written{DecodeFile(path)};
    }

    ScratchDir dir;
    std::string path;
    std::unique_ptr<ObsHeader> header;
};

// Takes the range in metres and stores it as travel time in seconds: 21000000 m becomes about
// 0.07005 s. Flags and correction count are left alone, and tests set them through the returned
// pointer.
ObsValue* AddValue(SatObs* s, const char* code, double range, double phaseCycles = 0.0)
{
    ObsValue* v = s->AddObs(code);
    v->codeTime = range / kC;
    v->phase = phaseCycles;
    return v;
}

} // namespace

// A whole second is stored as day, hour and second of the hour with relative 0. Any other time
// sets relative to 1 and drops hour and day: 198061250 ms is day 2, 7 h and 61.25 s, which gives
// second 61 and fraction 0.25.
TEST(KeloTime, ConversionsBothWays)
{
    const struct {
        uint32_t ms;
        uint16_t second;
        uint8_t relative, hour, day;
        double fraction;
    } rows[] = {
        {0, 0, 0, 0, 0, 0.0},
        {((3u * 24u + 5u) * 3600u + 1234u) * 1000u, 1234, 0, 5, 3, 0.0},
        {((6u * 24u + 23u) * 3600u + 3599u) * 1000u, 3599, 0, 23, 6, 0.0},
        // Off the whole second only the place in the hour is kept.
        {((2u * 24u + 7u) * 3600u + 61u) * 1000u + 250u, 61, 1, 0, 0, 0.25},
        {604799999u, 3599, 1, 0, 0, 0.999},
    };
    for (const auto& r : rows) {
        const KeloTime t = MsToKeloTime(r.ms);
        EXPECT_EQ(t.secondOfHour, r.second) << r.ms;
        EXPECT_EQ(t.relative, r.relative) << r.ms;
        EXPECT_EQ(t.hour, r.hour) << r.ms;
        EXPECT_EQ(t.day, r.day) << r.ms;
        EXPECT_NEAR(t.fraction, r.fraction, 1e-12) << r.ms;
        // Read back against a reference in the same hour.
        const uint32_t sameHour = r.ms - r.ms % 3600000u + 17u;
        EXPECT_EQ(KeloTimeToMs(t, sameHour), r.ms) << r.ms;
    }
    // An absolute time ignores its fraction and the reference.
    KeloTime absolute;
    absolute.secondOfHour = 10;
    absolute.hour = 1;
    absolute.day = 2;
    absolute.fraction = 0.7;
    // Day 2, hour 1 and second 10 make 49 * 3600 + 10 = 176410 s, hence 176410000 ms.
    EXPECT_EQ(KeloTimeToMs(absolute, 999999u), ((2u * 24u + 1u) * 3600u + 10u) * 1000u);
    // A relative time lands in the reference's hour, whatever hour it came from.
    KeloTime relative;
    relative.relative = 1;
    relative.secondOfHour = 3599;
    relative.fraction = 0.5;
    // The reference 36000005 lies in the hour starting at 36000000, and adding 3599.5 s gives
    // 39599500 ms.
    EXPECT_EQ(KeloTimeToMs(relative, 10u * 3600000u + 5u), 10u * 3600000u + 3599500u);
    EXPECT_EQ(KeloTimeToMs(relative, 0u), 3599500u);
}

// A range is stored as whole milliseconds, a multiple of 327.68 m and a residual per signal.
// 21000123.456 m holds 70 ms, or 20985472.06 m; the remaining 14651.396 m is 44.71 steps, rounded
// to 45 (14745.6 m), which leaves -94.204 m.
TEST_F(KeloWriterTest, BaseRangeResidualsAndCorrectionCountsOfTheWorkedExample)
{
    ObsEpoch e;
    e.time = GpsTime(kWeek, 7200.0);
    SatObs* s = e.AddSat(5);
    ObsValue* ca = AddValue(s, "1C", 21000123.456);
    ca->correctionCount = 300;
    ObsValue* p2 = AddValue(s, "2P", 21000125.0);
    p2->correctionCount = 254;
    SatObs* t = e.AddSat(7);
    AddValue(t, "1C", 22000000.0)->correctionCount = 255;
    const Written w = Write({&e});
    const auto obs = w.Of(kKeloObservation);
    ASSERT_EQ(obs.size(), 1u);
    const KeloMessage& m = obs[0]->message;
    using namespace kelo::obs;
    const int rec = Record(0, 0);
    EXPECT_EQ(m.Byte(rec + kRecId), 5);
    EXPECT_EQ(m.Get<uint16_t>(rec + kRecWholeMs), 70);
    EXPECT_NEAR(m.Get<double>(rec + kRecRange), 45 * 327.68, 1e-9);
    EXPECT_NEAR(m.Get<double>(Signal(0, 0, 0) + kSigCode), -94.204, 1e-6);
    const double base = 70 * kMsRange + 45 * 327.68;
    // Signals of one satellite share the base range, here 21000217.66 m, so the 2P residual is
    // about -92.66 m. Its signal block is 3 and that of 1C is 0.
    EXPECT_NEAR(m.Get<double>(Signal(0, 0, 3) + kSigCode), 21000125.0 - base, 1e-6);
    // Groups the satellite lacks: both residuals 999,999,999.
    for (int block : {1, 2}) {
        EXPECT_EQ(m.Get<double>(Signal(0, 0, block) + kSigCode), 999999999.0) << block;
        EXPECT_EQ(m.Get<double>(Signal(0, 0, block) + kSigPhase), 999999999.0) << block;
    }
    // Counts of 300 and 255 both come out as 1000 while 254 passes unchanged, so the two sides of
    // the limit are covered.
    EXPECT_EQ(m.Get<uint16_t>(Signal(0, 0, 0) + kSigCorrections), 1000);
    EXPECT_EQ(m.Get<uint16_t>(Signal(0, 0, 3) + kSigCorrections), 254);
    EXPECT_EQ(m.Get<uint16_t>(Signal(0, 1, 0) + kSigCorrections), 1000);
    // The system block: 2 records, L1 C/A only, L2 P only, full detail.
    const int blk = SystemBlock(0);
    EXPECT_EQ(m.Byte(kSystemPresent0), 1);
    EXPECT_EQ(m.Byte(kSystemPresent0 + 1), 0);
    EXPECT_EQ(m.Byte(blk + kBlockCount), 2);
    EXPECT_EQ(m.Byte(blk + kBlockL1Mode), 1);
    EXPECT_EQ(m.Byte(blk + kBlockL2Mode), 1);
    EXPECT_EQ(m.Byte(blk + kBlockDetail), 2);
    EXPECT_EQ(m.Byte(blk + kBlockWholeMs), 1);
    const KeloTime time = GetKeloTime(m, kEpochTime);
    EXPECT_EQ(time.relative, 0);
    // 7200 s is a whole second, so the time is absolute and the reference of 0 has no effect.
    EXPECT_EQ(KeloTimeToMs(time, 0), 7200000u);
}

// Phase is stored as a residual against the base range, less a whole-cycle offset kept between
// epochs. A new offset makes the residual jump, so the lock counter has to change with it or a
// reader would join two arcs that do not fit.
TEST_F(KeloWriterTest, PhaseIsCentredOnTheBaseRangeAndEveryRecentringCountsAsASlip)
{
    // 1C phase in cycles from a range and an integer ambiguity.
    const double lambda = kC / 1575.42e6;
    // Phase is the range in wavelengths plus the ambiguity. A constant ambiguity therefore models
    // one unbroken arc, and the step from 1.0e6 to 2.5e6 cycles models a break.
    auto epochAt = [&](double t, double range, double ambiguity, uint8_t flags) {
        auto e = std::make_unique<ObsEpoch>();
        e->time = GpsTime(kWeek, t);
        ObsValue* v = AddValue(e->AddSat(12), "1C", range, range / lambda + ambiguity);
        v->flags = flags;
        return e;
    };
    auto e1 = epochAt(100, 20500000.0, 1.0e6, 0);          // no loss of lock: offset -1 gives a huge residual
    auto e2 = epochAt(101, 20500100.0, 1.0e6, 0);          // re-centred
    auto e3 = epochAt(102, 20500200.0, 1.0e6, 0);
    auto e4 = epochAt(103, 20500300.0, 2.5e6, ObsValue::kLossOfLock);
    const Written w = Write({e1.get(), e2.get(), e3.get(), e4.get()});
    const auto obs = w.Of(kKeloObservation);
    ASSERT_EQ(obs.size(), 4u);
    using namespace kelo::obs;
    const int sig = Signal(0, 0, 0);
    auto phase = [&](int k) { return obs[k]->message.Get<double>(sig + kSigPhase); };
    auto lock = [&](int k) { return obs[k]->message.Get<uint16_t>(sig + kSigLock); };
    // The first epoch is written with its large residual and counter 0. Only the next epoch moves
    // the offset, which raises the counter to 1.
    EXPECT_GT(std::fabs(phase(0)), 2048.0);
    EXPECT_EQ(lock(0), 0);
    // From the second epoch the residual is the phase less the base range in
    // cycles, less a whole offset: small, and a new counter each re-centring.
    for (int k = 1; k < 4; ++k) EXPECT_LE(std::fabs(phase(k)), 0.5 + 327.68 / lambda) << k;
    EXPECT_EQ(lock(1), 1);
    EXPECT_EQ(lock(2), 1);
    // The loss-of-lock flag forces a new offset for the changed ambiguity, so the counter goes
    // from 1 to 2.
    EXPECT_EQ(lock(3), 2);
    // Within the arc (epochs 2 and 3) the offset is the same, so the
    // residual changes by exactly the base-range change in cycles.
    const double range2 = 20500100.0, range3 = 20500200.0;
    // Repeats the base range split on its own, so the expected change does not depend on the
    // writer's arithmetic.
    auto base = [](double p) {
        const double n = std::floor(p / kMsRange);
        return n * kMsRange + std::round((p - n * kMsRange) / 327.68) * 327.68;
    };
    const double expected = (range3 - base(range3)) / lambda - (range2 - base(range2)) / lambda;
    // Both ranges round to the same base of 20500247.464 m, so the residual grows by the full 100
    // m, about 525.5 cycles.
    EXPECT_NEAR(phase(2) - phase(1), expected, 1e-5);
}

// A small negative height is written with its sign turned. A larger one is combined with the
// slant: sqrt(1.5 * 1.5 - 0.1 * 0.1) - 0.5 gives 0.9967 and the slant becomes 0. With a slant of
// 0.3 the result would fall below zero, so the vertical height is 0 and the slant stays.
TEST_F(KeloWriterTest, NegativeVerticalHeightsFollowTheSlantRule)
{
    const struct {
        float slant, radius, vertical;
        double wantSlant, wantVertical;
    } rows[] = {
        {1.2f, 0.0f, -0.04f, 1.2, 0.04},                                  // the reader turns it back
        {1.5f, 0.1f, -0.5f, 0.0, std::sqrt(1.5 * 1.5 - 0.1 * 0.1) - 0.5},  // reduced to a vertical height
        {0.3f, 0.0f, -0.5f, 0.3, 0.0},                                    // slant too short
        {0.0f, 0.0f, -0.04f, 0.0, 0.0},
        {1.0f, 0.2f, 0.75f, 1.0, 0.75},                                   // positive: as it is
    };
    for (const auto& r : rows) {
        header->Clear();
        header->flags = ObsHeader::kAntenna;
        header->slantHeight = r.slant;
        header->antennaRadius = r.radius;
        header->verticalHeight = r.vertical;
        header->eccentricity = 0.5f;
        header->eccentricityAzimuth = 1.25f;
        // The rows share one path, and Create would refuse the file left by the row before.
        std::remove(path.c_str());
        // No epochs are needed, as the antenna offsets come from the header alone.
        const Written w = Write({});
        const auto attr = w.Of(kKeloAttribute, kelo::attr::kOffsets);
        ASSERT_EQ(attr.size(), 1u);
        const KeloMessage& m = attr[0]->message;
        EXPECT_NEAR(m.Get<double>(kelo::attr::kSlant), r.wantSlant, 1e-6) << r.slant << " " << r.vertical;
        EXPECT_NEAR(m.Get<double>(kelo::attr::kVertical), r.wantVertical, 1e-6) << r.slant << " " << r.vertical;
        EXPECT_NEAR(m.Get<double>(kelo::attr::kRadius), r.radius, 1e-7);
        EXPECT_NEAR(m.Get<double>(kelo::attr::kEccentricity), 0.5, 1e-7);
        EXPECT_NEAR(m.Get<double>(kelo::attr::kEccAzimuth), 1.25, 1e-7);
    }
}

// SBAS numbers are stored 25 lower in the first system, so 65 becomes 40 and 83 becomes 58, while
// 84 and 96 are dropped. Numbers 33 and 40 go to the second system, lowered by 32.
TEST_F(KeloWriterTest, SbasIdsAreMappedAndThoseBeyondTheIdSpaceLeftOut)
{
    ObsEpoch e;
    e.time = GpsTime(kWeek, 3600.0);
    const int sats[] = {5, 65, 83, 84, 96, 40, 33};
    for (int sat : sats) AddValue(e.AddSat(sat), "1C", 21000000.0 + sat);
    // Satellite 9 has only a 2P value and must be left out, so the first system counts three
    // records: 5, 65 and 83.
    SatObs* noL1 = e.AddSat(9);
    AddValue(noL1, "2P", 21000000.0);
    const Written w = Write({&e});
    const auto obs = w.Of(kKeloObservation);
    ASSERT_EQ(obs.size(), 1u);
    const KeloMessage& m = obs[0]->message;
    using namespace kelo::obs;
    EXPECT_EQ(m.Byte(SystemBlock(0) + kBlockCount), 3);
    EXPECT_EQ(m.Byte(Record(0, 0) + kRecId), 5);
    EXPECT_EQ(m.Byte(Record(0, 1) + kRecId), 40);   // SatNumber 65
    EXPECT_EQ(m.Byte(Record(0, 2) + kRecId), 58);   // SatNumber 83
    EXPECT_EQ(m.Byte(Record(0, 3) + kRecId), 0);
    EXPECT_EQ(m.Byte(SystemBlock(1) + kBlockCount), 2);
    EXPECT_EQ(m.Byte(Record(1, 0) + kRecId), 8);    // SatNumber 40
    EXPECT_EQ(m.Byte(Record(1, 1) + kRecId), 1);    // SatNumber 33
}

TEST_F(KeloWriterTest, NegativeCodeTimesOfAGlonassTimeFileKeepTheirRange)
{
    // GPS code times of a file in GLONASS time carry -18 s of leap seconds.
    ObsEpoch e;
    e.time = GpsTime(kWeek, 3600.0);
    const double range = 21000123.456;
    ObsValue* v = e.AddSat(5)->AddObs("1C");
    // The code time is about -17.93 s, yet the same 70 ms and 45 steps are expected as for the
    // plain range.
    v->codeTime = range / kC - 18.0;
    const Written w = Write({&e});
    // The vector from Of is a temporary, but the message belongs to w, so the reference stays
    // valid. at() throws if no observation was written.
    const KeloMessage& m = w.Of(kKeloObservation).at(0)->message;
    using namespace kelo::obs;
    EXPECT_EQ(m.Get<uint16_t>(Record(0, 0) + kRecWholeMs), 70);
    EXPECT_NEAR(m.Get<double>(Record(0, 0) + kRecRange), 45 * 327.68, 1e-9);
    // The tolerance is wider than in the worked example: near 18 s a double resolves about 3.6e-15
    // s, or 1e-6 m of range.
    EXPECT_NEAR(m.Get<double>(Signal(0, 0, 0) + kSigCode), -94.204, 1e-5);
}

// Weeks 2100 and 1929 do not fit in eight bits and would shrink to 52 and 137 there, so reading
// them back whole shows that nothing was cut.
TEST_F(KeloWriterTest, IonosphereUtcKeepsFullWeeks)
{
    AuxDataServer aux;
    IonUtcRecord r{};
    const float alpha[4] = {1.1176e-8f, 7.4506e-9f, -5.9605e-8f, -5.9605e-8f};
    const float beta[4] = {90112.0f, 0.0f, -196610.0f, -65536.0f};
    for (int i = 0; i < 4; ++i) r.alpha[i] = alpha[i], r.beta[i] = beta[i];
    r.a0 = 1.86264514923e-9;
    r.a1 = 1.42108547152e-14;
    r.tot = 405504;
    r.wnt = 2100;
    r.dtLs = 18;
    r.wnLsf = 1929;
    r.dn = 7;
    r.dtLsf = 18;
    r.week = kWeek;
    r.secondsOfWeek = 1800;
    aux.AddIonUtc(r);
    header->flags = ObsHeader::kFirstEpoch;
    header->firstEpochWeek = kWeek;
    header->firstEpochSeconds = 3600.0;
    const Written w = Write({}, nullptr, &aux);
    const auto ion = w.Of(kKeloNavigation, kelo::nav::kIonUtc);
    ASSERT_EQ(ion.size(), 1u);
    const KeloMessage& m = ion[0]->message;
    using namespace kelo::nav;
    EXPECT_EQ(m.Get<uint16_t>(kIonWnt), 2100);
    EXPECT_EQ(m.Get<uint16_t>(kIonWnLsf), 1929);
    EXPECT_EQ(m.Get<int8_t>(kIonDtLs), 18);
    EXPECT_EQ(m.Byte(kIonDn), 7);
    EXPECT_EQ(m.Get<uint32_t>(kIonTot), 405504u);
    // Byte 16 is the third double of the array. The expected value is widened from the float,
    // since the decimal literal read as a double would differ.
    EXPECT_DOUBLE_EQ(m.Get<double>(kIonAlpha + 16), static_cast<double>(alpha[2]));
    EXPECT_DOUBLE_EQ(m.Get<double>(kIonBeta + 24), static_cast<double>(beta[3]));
    EXPECT_DOUBLE_EQ(m.Get<double>(kIonA1), 1.42108547152e-14);
    // Its time marker comes first: (week, seconds of the record).
    const auto markers = w.Of(kKeloNavigation, kTimeMarker);
    ASSERT_GE(markers.size(), 2u);
    EXPECT_EQ(markers[1]->message.Get<uint32_t>(kMarkerSeconds), 1800u);
    // Both pointers lead into w.all, so subtracting its first element gives their places in the
    // stream.
    EXPECT_LT(markers[1] - &w.all[0], ion[0] - &w.all[0]);
}

// Epochs lie at t0, t0 + 3600 and t0 + 7200. Ephemerides are written ahead of an epoch if sent
// less than two hours after it, SBAS messages if their time has been reached, and what remains
// follows at Close.
TEST_F(KeloWriterTest, NavigationAndSbasInterleaveByTimeAndCloseFlushesTheRest)
{
    EphemerisStore store;
    const auto records = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    ASSERT_GT(records.size(), 20u);
    for (const EphemerisRecord& r : records) store.AddEphemeris(&r);
    GpsTime first = TransmissionTime(records[0]);
    // The records need not be in time order, so the earliest transmission time is searched for.
    for (const EphemerisRecord& r : records)
        if (TransmissionTime(r) < first) first = TransmissionTime(r);
    const int week = first.GetWeek();
    // The next full hour after the earliest record: a first transmission at 7218 s gives t0 =
    // 10800.
    const double t0 = std::floor(first.GetSecOfWeek() / 3600.0) * 3600.0 + 3600.0;

    AuxDataServer aux;
    // One message is due before each of the three epochs, and the last, far beyond them, can only
    // come out at Close.
    const double sbasTimes[] = {t0 - 10, t0 + 5, t0 + 3605, t0 + 50000};
    for (double t : sbasTimes) {
        SbasRecord s{};
        s.geo = 65 + 9;
        s.week = static_cast<int16_t>(week);
        s.timeOfWeek = static_cast<int32_t>(t);
        s.message[0] = 0x53;
        s.message[1] = 25 << 2;
        aux.AddSbasMessage(s);
    }
    header->flags = ObsHeader::kFirstEpoch;
    header->firstEpochWeek = week;
    header->firstEpochSeconds = t0;
    // The unique pointers own the epochs, so the raw addresses stay valid when the vector grows.
    std::vector<std::unique_ptr<ObsEpoch>> epochs;
    std::vector<ObsEpoch*> raw;
    for (int k = 0; k < 3; ++k) {
        epochs.push_back(std::make_unique<ObsEpoch>());
        epochs.back()->time = GpsTime(week, t0 + 3600.0 * k);
        AddValue(epochs.back()->AddSat(3), "1C", 21000000.0);
        raw.push_back(epochs.back().get());
    }
    // The store's own walk (as it keeps the records) is what is due.
    std::vector<GpsTime> held;
    // The store itself holds the place of the walk, so this one runs to its end before Write
    // receives the store.
    for (const EphemerisRecord* r = store.BeginIteration(true, true, true); r != nullptr; r = store.NextEphemeris())
        held.push_back(TransmissionTime(*r));
    ASSERT_GT(held.size(), 20u);
    const Written w = Write(raw, &store, &aux);

    // Walk the stream: the time of each ephemeris from the marker before it.
    int ephemerides = 0, sbas = 0, observations = 0;
    double markerTime = -1;
    for (const Decoded& d : w.all) {
        if (d.kind == kKeloNavigation && d.message.SubType() == kelo::nav::kTimeMarker) {
            // Marker weeks are turned into seconds relative to the test's week, so times past a
            // week change still compare correctly.
            markerTime = d.message.Get<uint32_t>(kelo::nav::kMarkerSeconds) +
                         604800.0 * (d.message.Get<uint16_t>(kelo::nav::kMarkerWeek) - week);
        } else if (d.kind == kKeloNavigation && d.message.SubType() == kelo::nav::kGps) {
            // In the store's walk order, each after a marker of its transmission time.
            if (ephemerides < static_cast<int>(held.size())) {
                EXPECT_EQ(markerTime, held[ephemerides] - GpsTime(week, 0.0)) << ephemerides;
            }
            ++ephemerides;
            // Before the k-th epoch only records sent before its time + 2 h.
            if (observations < 3) {
                // The limit applies only while an epoch is still to come, because Close writes
                // later records as well.
                EXPECT_LT(markerTime, t0 + 3600.0 * observations + 7200.0);
            }
        } else if (d.kind == kKeloObservation) {
            // ... and the walk is written up to the first record sent later.
            int due = 0;
            // Counts the leading records of the walk, not every record in the time window. A late
            // one holds back those behind it, even if they were sent earlier.
            while (due < static_cast<int>(held.size()) &&
                   held[due] - GpsTime(week, t0 + 3600.0 * observations) < 7200.0)
                ++due;
            EXPECT_EQ(ephemerides, due) << observations;
            ++observations;
        } else if (d.kind == kKeloSbasMessage) {
            const uint32_t tow = d.message.Get<uint32_t>(kelo::sbas::kTimeOfWeek);
            EXPECT_EQ(tow, static_cast<uint32_t>(sbasTimes[sbas])) << sbas;
            EXPECT_EQ(d.message.Byte(kelo::sbas::kGeo), 9 + 1);
            EXPECT_EQ(d.message.Byte(kelo::sbas::kCount), sbas);
            EXPECT_EQ(d.message.Byte(kelo::sbas::kType), 25);
            // Due up to the epoch it precedes (the first with the header's time).
            const double due = sbas == 0 ? t0 : t0 + 3600.0 * observations;
            // The message at t0 + 5 may not precede the first epoch, but it may precede the one at
            // t0 + 3600.
            if (observations < 3) {
                EXPECT_LE(static_cast<double>(tow), due) << sbas;
            }
            if (sbas == 3) {
                EXPECT_EQ(observations, 3);
            }
            ++sbas;
        }
    }
    EXPECT_EQ(observations, 3);
    EXPECT_EQ(sbas, 4);
    // Everything the store holds is in the file after Close.
    EXPECT_EQ(ephemerides, static_cast<int>(held.size()));
}

TEST_F(KeloWriterTest, CreateRefusesAnExistingFileAndWithoutTheLibrary)
{
    testsupport::ReadWhole(path);
    { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fclose(f); }
    KeloFile f;
    f.SetFileName(NEP_FILE_KELO, path.c_str());
    // Even an empty file at the path is enough for Create to fail, so existing data is not
    // overwritten.
    EXPECT_FALSE(f.Create(header.get()));
    f.Close();
    KeloFile g;
    // Unary plus passes the status to the check as a plain number.
    EXPECT_EQ(+g.UseLibrary("/nonexistent/libkelocoder.so"), kStatusKeloEmpty);
    g.SetFileName(NEP_FILE_KELO, dir.File("other.kel").c_str());
    EXPECT_FALSE(g.Create(header.get()));
    EXPECT_EQ(g.GetLastError(), kStatusKeloEmpty);
    // The failed load also makes Create fail with the same status, and no file may be left behind.
    EXPECT_FALSE(testsupport::Exists(dir.File("other.kel")));
}

}  // namespace formats_kelo_file_write_tests
