/*
 * Exercises the growable arrays and the satellite-number table by comparing their contents with
 * hand-worked sequences or with standard containers doing the same job. Items and Ids flatten an
 * array into a vector, so one expectation covers order, length and values together. Pointer arrays
 * are handed addresses of locals that the test keeps alive, while the time-ordered array copies
 * records and reports through its cursor, current and moved state. Steps within a test build on
 * the state left by earlier ones, so reordering them changes the expected numbers.
 */
#include "foundation/dyn_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace foundation_dyn_array_tests {

namespace {

template <class T>
std::vector<T> Items(const DynArray<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

// Capacity rises by the second constructor argument, not by doubling: the 65th element takes 64 to
// 128, and the 129th takes it to 192.
TEST(DynArrayTest, GrowsLinearlyByGrowBy) {
    DynArray<int> a(64, 64);
    EXPECT_EQ(a.Capacity(), 64);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(a.Add(i));
    EXPECT_EQ(a.Capacity(), 64);
    a.Add(64);
    EXPECT_EQ(a.Capacity(), 128);
    for (int i = 65; i < 129; ++i) a.Add(i);
    EXPECT_EQ(a.Capacity(), 192);
    for (int i = 0; i < 129; ++i) ASSERT_EQ(a[i], i);

    DynArray<int> small(2, 64);   // the site-change list's shape
    small.Add(1);
    small.Add(2);
    small.Add(3);
    EXPECT_EQ(small.Capacity(), 66);

    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 64);
}

TEST(DynArrayTest, InsertAndRemoveIndexRules) {
    DynArray<int> a(4, 4);
    EXPECT_TRUE(a.InsertAt(0, 10));
    EXPECT_TRUE(a.InsertAt(1, 30));    // at count: append
    EXPECT_TRUE(a.InsertAt(1, 20));
    EXPECT_FALSE(a.InsertAt(4, 99));   // count + 1
    EXPECT_FALSE(a.InsertAt(-1, 99));
    EXPECT_EQ(Items(a), (std::vector<int>{10, 20, 30}));

    EXPECT_EQ(a.RemoveAt(3), 0);       // outside: nothing
    EXPECT_EQ(a.RemoveAt(-1), 0);
    EXPECT_EQ(a.Count(), 3);
    // A removal returns the number left, here 3 - 1 = 2. Taking out the last remaining element
    // therefore returns 0 too, the same as a refused index.
    EXPECT_EQ(a.RemoveAt(0), 2);
    EXPECT_EQ(Items(a), (std::vector<int>{20, 30}));
    EXPECT_EQ(*a.At(1), 30);

    // Inserting an element of the array itself while it grows.
    DynArray<int> b(1, 1);
    b.Add(7);
    // Capacity is 1 and already used, so this insertion both replaces the storage and shifts the
    // element being passed in; its value has to survive both.
    b.InsertAt(0, b[0]);
    EXPECT_EQ(Items(b), (std::vector<int>{7, 7}));
}

TEST(DynArrayTest, MatchesVectorModelWithOwningElements) {
    // std::vector is the independent model; strings catch shallow copies.
    DynArray<std::string> a(3, 2);
    std::vector<std::string> model;
    std::mt19937 rng(12345);
    for (int step = 0; step < 2000; ++step) {
        const int n = static_cast<int>(model.size());
        // Two steps in three insert and an empty model forces an insertion, so the length drifts
        // up by about 2000 / 3 elements and RemoveAt is not called on an empty array.
        if (rng() % 3 != 0 || n == 0) {
            const int at = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
            const std::string s = "element number " + std::to_string(step) + " with a long tail";
            ASSERT_TRUE(a.InsertAt(at, s));
            model.insert(model.begin() + at, s);
        } else {
            const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
            ASSERT_EQ(a.RemoveAt(at), n - 1);
            model.erase(model.begin() + at);
        }
    }
    EXPECT_EQ(Items(a), model);

    DynArray<std::string> copy(a);
    // Emptying the source first proves that the copy holds strings of its own.
    a.Clear();
    EXPECT_EQ(Items(copy), model);
    DynArray<std::string> moved(std::move(copy));
    EXPECT_EQ(Items(moved), model);
}

TEST(DynArrayTest, DestroysThroughBase) {
    // The check is the end of scope: the derived arrays are deleted through base pointers, which
    // needs a virtual destructor.
    std::unique_ptr<DynArray<TimeTaggedRecord>> t = std::make_unique<TimeOrderedArray>();
    t->Add(TimeTaggedRecord{});
    int x = 1;
    std::unique_ptr<DynArray<int*>> p = std::make_unique<PtrArray<int>>();
    // x lives on the stack, so the array must not delete what its elements point to.
    p->Add(&x);
    EXPECT_EQ(p->Count(), 1);
}

TEST(PtrArrayTest, FindsFirstEqualElement) {
    std::string a = "igs21540.sp3", b = "igs21541.sp3", c = "igs21540.sp3";
    PtrArray<std::string> names;
    names.Add(&a);
    names.Add(&b);
    names.Add(&c);
    // The probe is a temporary with its own address, so a match means equal values, not equal
    // pointers; a and c both match and the lower index wins.
    EXPECT_EQ(names.Find(std::string("igs21540.sp3")), 0);
    EXPECT_EQ(names.Find(std::string("igs21541.sp3")), 1);
    EXPECT_EQ(names.Find(std::string("cod21540.sp3")), -1);
}

// Comparison looks at key alone, which makes records with different ids equal; id then shows which
// of them ended up where.
struct Keyed {
    int key;
    int id;
    bool operator==(const Keyed& o) const { return key == o.key; }
    bool operator<(const Keyed& o) const { return key < o.key; }
};

std::vector<int> Ids(const DynArray<Keyed*>& a) {
    std::vector<int> ids;
    for (const Keyed* k : a) ids.push_back(k->id);
    return ids;
}

TEST(SortedPtrArrayTest, EqualKeysKeepInsertionOrder) {
    std::vector<Keyed> items = {{5, 0}, {3, 1}, {9, 2}, {3, 3}, {1, 4}, {3, 5}, {3, 6}};
    SortedPtrArray<Keyed> a;
    // The last item is held back so that its returned index can be checked below. The array stores
    // addresses into items, which must not reallocate from here on.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) a.InsertSorted(&items[i]);
    const Keyed probe{3, -1};
    ASSERT_EQ(a.CountEqual(&probe), 3);
    EXPECT_EQ(a.InsertSorted(&items[6]), 4);   // after the three equal ones
    EXPECT_EQ(Ids(a), (std::vector<int>{4, 1, 3, 5, 6, 0, 2}));
    EXPECT_EQ(a.BinarySearch(&probe), 1);
    EXPECT_EQ(a.CountEqual(&probe), 4);

    const Keyed absent{4, -1};
    EXPECT_EQ(a.BinarySearch(&absent), -1);
    EXPECT_EQ(a.CountEqual(&absent), 0);
    EXPECT_EQ(a.RemoveAllEqual(&absent), 0);
    EXPECT_EQ(a.RemoveFirstEqual(&absent), nullptr);
    EXPECT_EQ(a.Count(), 7);

    EXPECT_EQ(a.RemoveFirstEqual(&probe), &items[1]);
    EXPECT_EQ(a.RemoveAllEqual(&probe), 3);
    EXPECT_EQ(Ids(a), (std::vector<int>{4, 0, 2}));

    SortedPtrArray<Keyed> empty;
    EXPECT_EQ(empty.BinarySearch(&probe), -1);
}

TEST(SortedPtrArrayTest, MatchesStableSortAndTakesComparator) {
    std::vector<Keyed> items;
    std::mt19937 rng(777);
    for (int i = 0; i < 300; ++i) items.push_back({static_cast<int>(rng() % 20), i});
    SortedPtrArray<Keyed> a(4, 4);
    for (Keyed& k : items) a.InsertSorted(&k);
    std::vector<Keyed> want = items;
    // A stable sort leaves equal keys in input order, the same order that inserting after existing
    // equals produces.
    std::stable_sort(want.begin(), want.end());
    std::vector<int> wantIds;
    for (const Keyed& k : want) wantIds.push_back(k.id);
    EXPECT_EQ(Ids(a), wantIds);
    for (int key = 0; key < 20; ++key) {
        const Keyed probe{key, -1};
        const auto first = std::find_if(want.begin(), want.end(), [&](const Keyed& k) { return k.key == key; });
        const int expectIndex = first == want.end() ? -1 : static_cast<int>(first - want.begin());
        EXPECT_EQ(a.BinarySearch(&probe), expectIndex) << key;
        EXPECT_EQ(a.CountEqual(&probe), std::count(want.begin(), want.end(), probe)) << key;
    }

    struct Descending {
        bool Equal(const Keyed& x, const Keyed& y) const { return x.key == y.key; }
        bool Less(const Keyed& x, const Keyed& y) const { return x.key > y.key; }
    };
    SortedPtrArray<Keyed, Descending> d;
    for (Keyed& k : items) d.InsertSorted(&k);
    for (int i = 1; i < d.Count(); ++i) ASSERT_GE(d[i - 1]->key, d[i]->key);
}

TimeTaggedRecord Rec(double sow, uint8_t tag) {
    TimeTaggedRecord r;
    r.time = GpsTime(2154, sow);
    r.siteKey = tag;
    return r;
}

TEST(TimeOrderedArrayTest, SeekFollowsTime) {
    TimeOrderedArray a;
    // Empty: the reset record comes back unchanged.
    const TimeTaggedRecord* r = a.SeekTime(GpsTime(2154, 10.0));
    // SeekTime returns the address of the array's own current member, so a later seek changes what
    // an earlier result shows.
    EXPECT_EQ(r, &a.current);
    EXPECT_EQ(r->flag, 1);
    EXPECT_EQ(r->time, GpsTime(0, 0.0));
    EXPECT_FALSE(a.moved);

    for (double sow : {300.0, 100.0, 200.0}) {
        const TimeTaggedRecord rec = Rec(sow, static_cast<uint8_t>(sow / 100));
        a.InsertByTime(&rec);
    }
    ASSERT_EQ(a.Count(), 3);
    EXPECT_EQ(a.cursor, 1);   // 200 went between 100 and 300
    EXPECT_EQ(a.current.siteKey, 2);

    struct Case { double sow; uint8_t tag; int cursor; };
    const Case cases[] = {
        {50.0, 1, 0},     // before every item: the first
        {200.0, 2, 1},    // equal time: that item
        {250.0, 2, 1},    // between: the one before
        {1000.0, 3, 2},   // after all: the last
        {300.0, 3, 2},
        {199.0, 1, 0},    // backwards
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sow);
        r = a.SeekTime(GpsTime(2154, c.sow));
        EXPECT_EQ(r->siteKey, c.tag);
        EXPECT_EQ(a.cursor, c.cursor);
    }
    // 199 left the cursor on the item at 100, and 150 selects that item again, so moved is false.
    a.SeekTime(GpsTime(2154, 150.0));
    EXPECT_FALSE(a.moved);
    // Second 0 is below all stored seconds; the week number makes this time the latest, so the
    // last item is chosen.
    a.SeekTime(GpsTime(2155, 0.0));   // next week
    EXPECT_TRUE(a.moved);
    EXPECT_EQ(a.current.siteKey, 3);

    // After a reset the walk starts from the item at the cursor.
    a.cursor = 0;
    // The cursor selects item 0 before and after, yet moved turns true because current goes from
    // the reset record to a stored item.
    a.ResetCurrent();
    r = a.SeekTime(GpsTime(2154, 10.0));
    EXPECT_EQ(r->siteKey, 1);
    EXPECT_TRUE(a.moved);

    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 64);
    EXPECT_EQ(a.current.flag, 1);
    EXPECT_FALSE(a.moved);
}

TEST(TimeOrderedArrayTest, EqualTimesGoAfterExistingOnes) {
    TimeOrderedArray a;
    const TimeTaggedRecord first = Rec(100.0, 1), same = Rec(100.0, 2), early = Rec(50.0, 3);
    a.InsertByTime(&first);
    a.InsertByTime(&same);
    EXPECT_EQ(a.cursor, 1);
    a.InsertByTime(&early);
    EXPECT_EQ(a.cursor, 0);
    EXPECT_EQ(a.current.siteKey, 3);
    std::vector<int> tags;
    for (const TimeTaggedRecord& r : a) tags.push_back(r.siteKey);
    EXPECT_EQ(tags, (std::vector<int>{3, 1, 2}));
    // Walking forward stops at the first item that reaches the time.
    a.SeekTime(GpsTime(2154, 100.0));
    // The items at 100 sit at indexes 1 and 2; coming from cursor 0, the walk takes the lower.
    EXPECT_EQ(a.current.siteKey, 1);
    EXPECT_EQ(a.cursor, 1);
}

TEST(GPSSVTableTest, AddAndRefusals) {
    GPSSVTable t(64);
    // Add returns true when the number was present before the call. False covers both a new entry
    // and a refused one, so count has to tell them apart.
    EXPECT_FALSE(t.Add(5));
    EXPECT_TRUE(t.Add(5));   // already there
    EXPECT_EQ(t.count, 1);
    EXPECT_TRUE(t.hasGps);
    EXPECT_FALSE(t.hasOther);
    EXPECT_FALSE(t.Add(40));
    EXPECT_TRUE(t.hasOther);
    EXPECT_EQ(t.GetSlot(40), 1);
    EXPECT_EQ(t.GetPrn(1), 40);
    EXPECT_EQ(t.GetSlot(6), -1);
    EXPECT_TRUE(t.Contains(40));
    EXPECT_FALSE(t.Contains(6));

    // With a size of 64, 65 is the first number too large and 0 the first too small; neither may
    // touch the table or its lookups.
    for (int prn : {0, -3, 65, 1000}) {
        SCOPED_TRACE(prn);
        EXPECT_FALSE(t.Add(prn));
        EXPECT_EQ(t.count, 2);
        EXPECT_EQ(t.GetSlot(prn), -1);
    }
    EXPECT_EQ(t.GetPrn(2), -1);
    EXPECT_EQ(t.GetPrn(-1), -1);

    GPSSVTable full(3);
    EXPECT_FALSE(full.Add(1));
    EXPECT_FALSE(full.Add(3));
    EXPECT_FALSE(full.Add(2));
    EXPECT_EQ(full.count, 3);
    EXPECT_TRUE(full.Add(2));
    full.Clear();
    EXPECT_EQ(full.count, 0);
    EXPECT_EQ(full.GetSlot(3), -1);
    EXPECT_FALSE(full.hasGps);
}

TEST(GPSSVTableTest, CopyAndAssign) {
    GPSSVTable a(64);
    a.Add(7);
    a.Add(33);
    GPSSVTable b(a);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b.GetSlot(33), 1);
    EXPECT_TRUE(b.hasOther);
    a.Add(8);
    EXPECT_FALSE(b.Contains(8));

    GPSSVTable other(32);
    // Assign needs equal sizes, 64 against 32 here, whereas operator= below takes over the
    // source's size as well.
    EXPECT_FALSE(other.Assign(a));   // sizes differ: nothing changes
    EXPECT_EQ(other.count, 0);
    EXPECT_TRUE(b.Assign(a));
    EXPECT_EQ(b.count, 3);
    other = a;
    EXPECT_EQ(other.size, 64);
    EXPECT_EQ(other.GetPrn(2), 8);
}

} // namespace

}  // namespace foundation_dyn_array_tests
