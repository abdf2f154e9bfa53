/*
 * Checks the binary record of a KfState, its basic edits and its use on several threads. The
 * record tests build the expected bytes by hand and compare them with what Write produces, then
 * feed complete, damaged and shortened records to Read. The record also serves as the measure of
 * equality elsewhere: two states count as equal when they write the same bytes, which is how
 * copies, reversals and thread results are compared. States take their storage from a workspace
 * bound to the running thread, so the thread test binds a fresh one before it creates any state.
 */
#include "filter/kf_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "filter_fixture.h"

namespace filter_kf_state_tests {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The state record typed from its field tables, byte by byte.
struct Image {
    Bytes b;
    Image& u8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); return *this; }
    // Lowest byte first, whatever the byte order of the host, so 45 in two bytes becomes 45, 0.
    Image& le(std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Image& u16(unsigned v) { return le(v, 2); }
    // Going through the unsigned type keeps the two's complement pattern, so -1 becomes four bytes
    // of 255.
    Image& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v), 4); }
    Image& f64(double v) {
        std::uint64_t u;
        // Copies the bit pattern, so doubles are compared exactly and not by value.
        std::memcpy(&u, &v, 8);
        return le(u, 8);
    }
    Image& set(std::initializer_list<int> slots) {
        std::uint64_t w[2] = {0, 0};
        // Slot s is bit s % 64 of word s / 64: slot 70 sets bit 6 of the second word. Slots must
        // lie in 0 to 127.
        for (int s : slots) w[s / 64] |= std::uint64_t{1} << (s % 64);
        return le(w[0], 8).le(w[1], 8);
    }
};

Bytes WriteRecord(const KfState& s) {
    std::FILE* f = std::tmpfile();
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(s.Write(f));
    const long size = std::ftell(f);
    // A stream must be repositioned between writing and reading; the size therefore has to be
    // taken first, while the position is still at the end.
    std::rewind(f);
    Bytes out(static_cast<std::size_t>(size));
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

bool ReadRecord(KfState& s, Bytes data) {
    if (data.empty()) data.reserve(1);
    // fmemopen may refuse a length of 0, so an empty record is read from an empty temporary file
    // instead. The data comes in by value because fmemopen wants a writable buffer.
    std::FILE* f = data.empty() ? std::tmpfile() : fmemopen(data.data(), data.size(), "rb");
    const bool ok = s.Read(f);
    std::fclose(f);
    return ok;
}

// n = 9: N1 {3, 70}, N2 {3}, Iono {3}, Code Drift, Pos/Clock; L1 fixed {3
// (reference), 9}; a basis of 3 keys and 2 rows.
struct Populated {
    // p is the packed triangle of P: order 9 needs 9·10/2 = 45 numbers.
    std::vector<double> p, x, scale;
    void Fill(KfState& s) const {
        // Slot 9 is in the list but not in n1Set: it is fixed without being the reference and so
        // has no state. Two N1 states, one N2, one ionosphere, one drift and four position and
        // clock states make up the order of 9.
        const std::uint8_t n1[] = {3, 9, 70};
        std::memcpy(s.n1Slots, n1, 3);
        s.n1Count = 3;
        s.n2Slots[0] = 3;
        s.n2Count = 1;
        s.ionoSlots[0] = 3;
        s.ionoCount = 1;
        s.n1Set.Set(3);
        s.n1Set.Set(70);
        s.n2Set.Set(3);
        s.ionoSet.Set(3);
        s.codeDriftOn = 1;
        s.P.Resize(9);
        std::copy(p.begin(), p.end(), s.P.data.begin);
        s.x.SetSize(9);
        s.scale.SetSize(9);
        for (int i = 0; i < 9; ++i) {
            s.x[static_cast<std::uint16_t>(i)] = x[i];
            s.scale[static_cast<std::uint16_t>(i)] = scale[i];
        }
        s.fixedL1.Set(3);
        s.fixedL1.Set(9);
        // One entry for each fixed satellite, the reference included, in slot order: 3, then 9.
        s.ddValue.SetSize(2);
        s.ddValue[0] = 10.0;
        s.ddValue[1] = 13.0;
        s.ddScale.SetSize(2);
        s.ddScale[0] = 1.0;
        s.ddScale[1] = 0.5;
        s.refGpsL1 = 3;
        s.refGlnL1 = 70;
        AmbiguityBasis& b = s.basis;
        b.strategy = 2;
        b.keyCount = 3;
        b.keys[0] = 9, b.keys[1] = 3, b.keys[2] = 101;
        b.rowCount = 2;
        const std::int32_t rows[2][3] = {{1, -1, 0}, {0, 2, -3}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) b.rows[r][c] = rows[r][c];
        b.values[0] = 3.0;
        b.values[1] = -4.5;
        b.pivotL1.Set(9);
        b.baseL2.Set(5);
        b.refGpsL1 = 3;
        b.refGpsL2 = 5;
    }
    // The expected bytes are written out by hand instead of being derived from Fill, so a change
    // to the layout shows up as a difference. With an override the record carries that many keys
    // and rows of matching width, padded with zeros, so it is complete and can be refused only for
    // its key count.
    Image Expected(std::int32_t keyCountOverride = -1) const {
        Image im;
        // Each list is a count followed by that many slots: 3 with 3, 9, 70, then 1 with 3, and
        // again 1 with 3. That makes 8 bytes here, but the length varies with the counts.
        im.u8(3).u8(3).u8(9).u8(70).u8(1).u8(3).u8(1).u8(3);
        im.set({3, 70}).set({3}).set({3});
        im.u16(9).u16(45);
        for (double v : p) im.f64(v);
        im.u16(9);
        for (double v : x) im.f64(v);
        im.u16(9);
        for (double v : scale) im.f64(v);
        im.u8(1).i32(0).i32(0).i32(0).i32(0);
        im.i32(2).set({9}).set({}).set({}).set({5});
        if (keyCountOverride >= 0) {
            im.i32(keyCountOverride);
            for (int k = 0; k < keyCountOverride; ++k) im.i32(k);
        } else {
            im.i32(3).i32(9).i32(3).i32(101);
        }
        im.i32(2).f64(3.0).f64(-4.5);
        const int keys = keyCountOverride >= 0 ? keyCountOverride : 3;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < keys; ++c) im.i32(c < 3 ? (r == 0 ? std::array{1, -1, 0}[c] : std::array{0, 2, -3}[c]) : 0);
        // The basis stores its references GPS first, and -1 stands for none. The state's own
        // references at the end of the record start with GLONASS.
        im.i32(3).i32(-1).i32(5).i32(-1);
        im.u16(2).f64(10.0).f64(13.0).u16(2).f64(1.0).f64(0.5);
        im.set({3, 9}).set({});
        im.i32(70).i32(3).i32(-1).i32(-1);
        return im;
    }
};

Populated MakePopulated() {
    Populated p;
    // All values are multiples of 1/8 and differ within each array, so they are exact and a
    // misplaced element shows. They need not form a valid covariance; the first one is -3.
    for (int i = 0; i < 45; ++i) p.p.push_back(0.25 * i - 3.0);
    for (int i = 0; i < 9; ++i) {
        p.x.push_back(1000.5 + i);
        p.scale.push_back(1.0 + 0.125 * i);
    }
    return p;
}

using KfStateRecord = FilterTest;

TEST_F(KfStateRecord, NewStateWritesTheTypedImage) {
    KfState s;
    Image im;
    im.u8(0).u8(0).u8(0).set({}).set({}).set({}).u16(4).u16(10);
    for (int i = 0; i < 10; ++i) im.f64(0.0);
    im.u16(4).f64(0).f64(0).f64(0).f64(0).u16(4).f64(1).f64(1).f64(1).f64(1);
    im.u8(0).i32(0).i32(0).i32(0).i32(0);
    im.i32(0).set({}).set({}).set({}).set({}).i32(0).i32(0).i32(-1).i32(-1).i32(-1).i32(-1);
    im.u16(0).u16(0).set({}).set({}).i32(-1).i32(-1).i32(-1).i32(-1);
    // Empty lists take only their count bytes and the order is 4, giving the shortest layout. The
    // offsets used below rest on this length.
    ASSERT_EQ(im.b.size(), 364u);
    EXPECT_EQ(WriteRecord(s), im.b);

    // The state's references are GLONASS first, the basis's GPS first.
    s.refGlnL1 = 70, s.refGpsL1 = 5, s.refGlnL2 = 71, s.refGpsL2 = 6;
    s.basis.SetReferences(5, 70, 6, 71);
    const Bytes out = WriteRecord(s);
    Image refs;
    refs.i32(5).i32(70).i32(6).i32(71);
    // The basis references start at byte 296 of this record and the state's at 348, the last 16
    // bytes of 364. Four different slots make any swap visible.
    EXPECT_TRUE(std::equal(refs.b.begin(), refs.b.end(), out.begin() + 296));
    Image stateRefs;
    stateRefs.i32(70).i32(5).i32(71).i32(6);
    EXPECT_TRUE(std::equal(stateRefs.b.begin(), stateRefs.b.end(), out.begin() + 348));
}

TEST_F(KfStateRecord, PopulatedStateRoundTrips) {
    const Populated pop = MakePopulated();
    KfState s;
    pop.Fill(s);
    const Bytes first = WriteRecord(s);
    EXPECT_EQ(first, pop.Expected().b);

    KfState back;  // order 4: the read resizes P first
    ASSERT_TRUE(ReadRecord(back, first));
    EXPECT_EQ(back.P.n, 9);
    EXPECT_EQ(back.basis.dirty, 0);
    EXPECT_EQ(WriteRecord(back), first);
    // The second read meets a state that already has order 9 and filled lists, so nothing may be
    // left over or added twice.
    ASSERT_TRUE(ReadRecord(back, first));
    EXPECT_EQ(WriteRecord(back), first);

    KfState copy;
    EXPECT_EQ(s.CopyTo(&copy), 0);
    EXPECT_EQ(WriteRecord(copy), first);
    // Copying must leave the source as it was.
    EXPECT_EQ(WriteRecord(s), first);
    KfState copy2;
    copy2.CopyFrom(back);
    EXPECT_EQ(WriteRecord(copy2), first);
}

TEST_F(KfStateRecord, DamagedRecordsAreRefusedWithTheStateUnchanged) {
    const Populated pop = MakePopulated();
    const Bytes good = pop.Expected().b;
    // Overwrites bytes in place and keeps the length, so a patched record is never refused merely
    // for being short.
    auto patch = [&](std::size_t at, Image with) {
        Bytes b = good;
        std::copy(with.b.begin(), with.b.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // Behind 8 bytes of lists and three sets of 16 bytes, the order sits at byte 56. From there
    // the offsets add up to 585 for the basis and 653 for its key count; they hold only for this
    // record.
    const std::size_t nAt = 8 + 48;
    const std::size_t basisAt = nAt + 4 + 45 * 8 + 2 + 72 + 2 + 72 + 1 + 16;
    const std::size_t keyCountAt = basisAt + 4 + 64;
    Image n99;
    // 4950 = 99·100/2 agrees with the order, so a check of the two numbers against each other
    // would not catch this one.
    n99.u16(99).u16(4950);
    Image wrongM;
    wrongM.u16(9).u16(44);
    Image count30;
    count30.u8(30);
    Image otherSlot;
    otherSlot.u8(10);  // n1Slots[1] = 10 while fixedL1 holds 9
    Image glonassAsGps;
    glonassAsGps.i32(3);  // refGlnL1 = 3, not a GLONASS slot
    Image badFlag;
    badFlag.i32(2);  // pcoOn = 2
    struct Case {
        const char* name;
        Bytes record;
    };
    std::vector<Case> cases = {
        {"n = 99", patch(nAt, n99)},
        {"wrong m", patch(nAt, wrongM)},
        {"count of 30", patch(0, count30)},
        {"list disagrees with its set", patch(2, otherSlot)},
        {"keyCount 59", pop.Expected(59).b},
        {"GLONASS reference outside its group", patch(good.size() - 16, glonassAsGps)},
        {"block flag 2", patch(basisAt - 16, badFlag)},
    };
    // Guards the offsets computed by hand: if the layout moves, the patches would hit other fields
    // and the cases would no longer test what their names say.
    ASSERT_EQ(good[keyCountAt], 3);
    // Every proper prefix, from the empty record to one byte short, so the read is interrupted in
    // each field and between fields.
    for (std::size_t cut = 0; cut < good.size(); ++cut) cases.push_back({"cut", Bytes(good.begin(), good.begin() + static_cast<long>(cut))});

    KfState target;
    // Marks the target with values that differ from a new state, so a read that resets it before
    // failing is noticed as well.
    target.x[1] = 42.0;
    target.basis.AddKey(7);
    const Bytes before = WriteRecord(target);
    for (const Case& c : cases) {
        EXPECT_FALSE(ReadRecord(target, c.record)) << c.name << " " << c.record.size();
        ASSERT_EQ(WriteRecord(target), before) << c.name << " " << c.record.size();
    }
    // After all the refusals the same state still accepts a good record.
    EXPECT_TRUE(ReadRecord(target, good));
}

TEST_F(KfStateRecord, WriteToAFullDeviceFails) {
    std::FILE* f = std::fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    KfState s;
    // A new state's record of 364 bytes fits in the usual stdio buffer, so the device's error
    // appears only when the buffer is flushed. Write has to see that before it reports success.
    EXPECT_FALSE(s.Write(f));
    EXPECT_FALSE(s.basis.Write(f));
    std::fclose(f);
}

// ------------------------------------------------------------------ edits

using KfStateEdit = FilterTest;

// Expects a newly built state. The one N1 state is at 0, position and clock are at 1 to 4, and the
// rates start at 5, so the order runs from 5 without rates to 9 with both kinds.
void RandomState(KfState& s, int posVel, int clkVel, std::mt19937& rng) {
    s.posVelOn = posVel;
    s.clkVelOn = clkVel;
    s.n1Set.Set(4);
    s.n1Slots[0] = 4;
    s.n1Count = 1;
    const int n = 1 + 4 + 3 * posVel + clkVel;
    Store(RandomSpd(n, rng), s.P);
    s.x.SetSize(static_cast<std::uint16_t>(n));
    s.scale.SetSize(static_cast<std::uint16_t>(n));
    std::uniform_real_distribution<double> u(-100, 100);
    for (int i = 0; i < n; ++i) s.x[static_cast<std::uint16_t>(i)] = u(rng), s.scale[static_cast<std::uint16_t>(i)] = 1;
}

TEST_F(KfStateEdit, ReverseVelocityFlipsTheRateStatesAndTwiceRestores) {
    std::mt19937 rng(3);
    for (int posVel = 0; posVel < 2; ++posVel)
        for (int clkVel = 0; clkVel < 2; ++clkVel) {
            KfState s;
            RandomState(s, posVel, clkVel, rng);
            const int n = s.P.n;
            const Dense before = Load(s.P);
            const std::vector<double> x(s.x.begin, s.x.end);
            const Bytes record = WriteRecord(s);
            s.ReverseVelocity();
            // D·P·D and D·x with D = −1 on the rate states, +1 elsewhere.
            std::vector<int> sign(n, 1);
            // Covariances between a rate and any other state change sign; those between two rates
            // do not, as (-1)·(-1) = 1. Without rates all signs stay +1 and the state must be
            // unchanged.
            for (int i = 5; i < n; ++i) sign[i] = -1;
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(s.x[static_cast<std::uint16_t>(i)], sign[i] * x[i]);
                for (int j = 0; j < n; ++j)
                    EXPECT_EQ(s.P.Get(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j)),
                              static_cast<double>(sign[i] * sign[j] * before(i, j)))
                        << posVel << clkVel << " " << i << "," << j;
            }
            s.ReverseVelocity();
            // Changing a sign is exact in floating point, so two reversals must give back the same
            // bytes.
            EXPECT_EQ(WriteRecord(s), record);
        }
}

TEST_F(KfStateEdit, GetPositionInMetresWithAFloorOnTheSigma) {
    // The position states are in L1 cycles, and this wavelength of about 0.19 m turns them into
    // metres.
    const double lambda1 = 299792458.0 / 1575.42e6;
    struct Case {
        double variance;
        double sigma;
    };
    // A variance of 4 gives a sigma of 2 cycles, about 0.38 m. Zero and negative variances both
    // give the floor of 0.01 m, and a negative one must not end up as the root of a negative
    // number.
    const Case cases[] = {{4.0, 2.0 * lambda1}, {0.0, 0.01}, {-1.0, 0.01}};
    KfState s;
    std::mt19937 rng(5);
    RandomState(s, 1, 1, rng);  // Pos/Clock at 1, followed by 4 rate states
    for (int k = 0; k < 3; ++k) *s.P.At(static_cast<std::uint16_t>(1 + k), static_cast<std::uint16_t>(1 + k)) = cases[k].variance;
    s.x[1] = 100.0, s.x[2] = -200.0, s.x[3] = 0.5;
    PosState out{};
    s.GetPosition(&out);
    const double expect[3] = {100.0 * lambda1, -200.0 * lambda1, 0.5 * lambda1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out.position[k], expect[k], 1e-12 * std::fabs(expect[k]));
        EXPECT_NEAR(out.sigma[k], cases[k].sigma, 1e-15);
    }
}

TEST_F(KfStateEdit, RemoveListedStateReturnsTheEntryIndex) {
    // list selects N1, N2 or ionosphere as 0, 1 or 2, and entry counts through the three lists end
    // to end: slot 8, third in the ionosphere list, is 2 + 1 + 2 = 5. A slot that is not listed,
    // or a list number of 3, gives -1.
    struct Case {
        int slot;
        char list;
        int entry;
    };
    // Lists: N1 {2, 5}, N2 {5}, Iono {2, 5, 8}: entries 0–1, 2, 3–5.
    const Case cases[] = {{5, 0, 1}, {5, 1, 2}, {8, 2, 5}, {2, 2, 3}, {7, 0, -1}, {5, 3, -1}};
    for (const Case& c : cases) {
        KfState s;
        const std::uint8_t n1[] = {2, 5}, io[] = {2, 5, 8};
        std::memcpy(s.n1Slots, n1, 2), s.n1Count = 2;
        s.n2Slots[0] = 5, s.n2Count = 1;
        std::memcpy(s.ionoSlots, io, 3), s.ionoCount = 3;
        // Each state holds its own index, so after state 1 is removed the value 2 must have moved
        // into its place.
        for (int i = 0; i < 4; ++i) s.x[static_cast<std::uint16_t>(i)] = i;
        EXPECT_EQ(s.RemoveListedState(1, c.slot, c.list), c.entry) << c.slot << " " << int{c.list};
        EXPECT_EQ(s.P.n, 3);
        EXPECT_EQ(s.x.size(), 3);
        EXPECT_EQ(s.x[1], 2.0);
        // The state is removed even when no list entry matches; only then do the lists keep all
        // six entries.
        EXPECT_EQ(s.n1Count + s.n2Count + s.ionoCount, c.entry < 0 ? 6 : 5);
    }
    KfState s;
    // The arguments after the index are variance, value and scale. The new state starts without
    // correlation to the others.
    s.InsertState(2, 9.0, 7.0, 0.5);
    EXPECT_EQ(s.P.n, 5);
    EXPECT_EQ(s.P.Get(2, 2), 9.0);
    EXPECT_EQ(s.P.Get(2, 0), 0.0);
    EXPECT_EQ(s.x[2], 7.0);
    EXPECT_EQ(s.scale[2], 0.5);
}

// ------------------------------------------------------------------ threads

// Builds and edits states in a fresh workspace on the calling thread and
// returns their records.
Bytes RunStateScript(unsigned seed) {
    auto w = std::make_unique<FilterWorkspace>();
    // Bound before any state is created, and released after the states are gone, because they live
    // in the workspace's arena.
    WorkspaceBinding bind(*w);
    std::mt19937 rng(seed);
    Bytes out;
    {
        KfState s;
        RandomState(s, 1, 1, rng);
        // Goes in at 1, behind the single N1 state, where the first N2 state belongs; the set,
        // list and count are then filled in by hand to match.
        s.InsertState(1, 3.0, 2.5, 1.0);
        s.n2Set.Set(7);
        s.n2Slots[0] = 7;
        s.n2Count = 1;
        s.ReverseVelocity();
        s.basis.SetL1Reference(4);
        s.basis.AddKey(9);
        s.CopyTo(&w->kfEpochSnapshot);
        w->kfInitState2.CopyFrom(w->kfEpochSnapshot);
        w->kfInitState2.RemoveListedState(0, 4, 0);
        for (const KfState* k : {&s, &w->kfEpochSnapshot, &w->kfInitState2}) {
            const Bytes r = WriteRecord(*k);
            out.insert(out.end(), r.begin(), r.end());
        }
    }
    // Checked after the inner block, when s has been destroyed. If the arena is not back at its
    // expected level the result is empty, which the caller takes as failure.
    if (w->arena.dataTop != w->workState.begin + 98) out.clear();
    return out;
}

TEST(ThreadsKfState, StatesOnTwoThreadsMatchTheSequentialRecords) {
    const Bytes first = RunStateScript(1), second = RunStateScript(2);
    // Two empty results would compare equal, so the sequential runs must be shown to have worked.
    // The seeds must also give different records, or a mix-up between the threads would go
    // unnoticed.
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);
    Bytes fromThread1, fromThread2;
    std::thread t1([&] { fromThread1 = RunStateScript(1); });
    std::thread t2([&] { fromThread2 = RunStateScript(2); });
    // The results are read only after both joins; until then each vector belongs to its own
    // thread.
    t1.join();
    t2.join();
    EXPECT_EQ(fromThread1, first);
    EXPECT_EQ(fromThread2, second);
}

}  // namespace

}  // namespace filter_kf_state_tests
