// A cleared SBAS store filled again: only the new messages are read back,
// however many the store held before.

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/sbas_store.h"

namespace foundation_sbas_store_refill_tests {

namespace {

SbasRecord Message(uint8_t geo, int32_t timeOfWeek, uint8_t fill)
{
    SbasRecord r{};
    r.geo = geo;
    r.week = 2000;
    r.timeOfWeek = timeOfWeek;
    std::memset(r.message, fill, sizeof r.message);
    return r;
}

TEST(SbasStoreRefill, ClearedStoreReadsOnlyNewMessages)
{
    struct Case {
        int before;   // messages before the clear (past the first block's growth)
        int after;
    };
    for (const Case c : {Case{0, 1}, Case{3, 0}, Case{3, 2}, Case{250, 1}, Case{250, 300}}) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.after);
        SbasStore store;
        for (int i = 0; i < c.before; ++i) store.AddMessage(Message(120, 1000 + i, 0xAA));
        ASSERT_EQ(store.MessageCount(), c.before);
        store.Clear();
        EXPECT_EQ(store.MessageCount(), 0);
        SbasRecord out = Message(0, 0, 0);
        EXPECT_FALSE(store.GetFirstMessage(&out));

        for (int i = 0; i < c.after; ++i) store.AddMessage(Message(126, 5000 + i, static_cast<uint8_t>(i)));
        ASSERT_EQ(store.MessageCount(), c.after);
        int read = 0;
        for (bool more = store.GetFirstMessage(&out); more; more = store.GetNextMessage(&out), ++read) {
            ASSERT_LT(read, c.after);
            // Copies: the record is packed, its fields may sit unaligned.
            const int geo = out.geo;
            const int32_t timeOfWeek = out.timeOfWeek;
            EXPECT_EQ(geo, 126);
            EXPECT_EQ(timeOfWeek, 5000 + read);
            EXPECT_EQ(out.message[0], static_cast<uint8_t>(read));
            EXPECT_EQ(out.message[kSbasMessageBytes - 1], static_cast<uint8_t>(read));
        }
        EXPECT_EQ(read, c.after);
    }
}

} // namespace

}  // namespace foundation_sbas_store_refill_tests
