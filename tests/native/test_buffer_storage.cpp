// The buffer's storage: how it is made, grows, ends its text and is given
// up; the limit, sizes that would wrap and refused allocations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "alloc_hooks.h"
#include "buffer_internal.h"
#include "testbuf.h"

TEST(BufferStorage, NewBufferHasNoStorage)
{
    Buf buf(1024);
    ASSERT_NE(nullptr, buf.b);
    EXPECT_EQ(nullptr, buf->storage);
    EXPECT_EQ(0u, buf->fill);
    EXPECT_EQ(0u, buf->capacity);
    EXPECT_EQ(1024u, buf->unit);
}

TEST(BufferStorage, CstrOnNewBufferGrowsOneUnit)
{
    Buf buf(1024);
    char *s = bufcstr(buf);
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("", s);
    EXPECT_EQ(1024u, buf->capacity);
    EXPECT_EQ(0u, buf->fill);
}

TEST(BufferStorage, CstrTwiceGivesSamePointerAndKeepsFill)
{
    Buf buf(8);
    for (char c : std::string("abcdefgh"))  // exactly one unit: no room for the terminator
        bufputc(buf, c);
    char *first = bufcstr(buf);
    char *second = bufcstr(buf);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_STREQ("abcdefgh", second);
    EXPECT_EQ(8u, buf->fill);
    EXPECT_EQ(16u, buf->capacity);
}

struct GrowCase {
    size_t unit, first, request, capacity;
};

std::ostream &operator<<(std::ostream &os, const GrowCase &c)
{
    return os << "unit " << c.unit << ", " << c.first << " then " << c.request;
}

class GrowthSteps : public ::testing::TestWithParam<GrowCase> {};

// Grow once to `first`, then ask for `request`: capacity moves in whole units.
TEST_P(GrowthSteps, CapacityIsTheSmallestMultipleOfUnitCoveringTheRequest)
{
    const GrowCase &c = GetParam();
    Buf buf(c.unit);
    ASSERT_EQ(0, bufgrow(buf, c.first));
    EXPECT_EQ(0, bufgrow(buf, c.request));
    EXPECT_EQ(c.capacity, buf->capacity);
    EXPECT_EQ(0u, buf->capacity % c.unit);
    expect_spare_zero(buf);
}

INSTANTIATE_TEST_SUITE_P(BufferStorage, GrowthSteps, ::testing::Values(
    GrowCase{1024, 0, 0, 0},            // nothing asked, nothing allocated
    GrowCase{1024, 0, 1, 1024},         // at least one step
    GrowCase{1024, 0, 1024, 1024},
    GrowCase{1024, 0, 1025, 2048},
    GrowCase{1024, 2048, 2049, 3072},   // steps from the current capacity
    GrowCase{1024, 2048, 10000, 10240}, // several steps at once
    GrowCase{1024, 2048, 100, 2048},    // already covered: unchanged
    GrowCase{4, 0, 10, 12},
    GrowCase{1000, 0, 16777216, 16777000 + 1000},  // the limit bounds the request, not capacity
    GrowCase{1, 0, 5, 5}));

TEST(BufferStorage, CoveredRequestChangesNothing)
{
    Buf buf(64);
    bufputc(buf, 'a');
    Snapshot before(buf);
    for (size_t request : {size_t(0), size_t(1), size_t(64)}) {
        EXPECT_EQ(0, bufgrow(buf, request));
        expect_unchanged(before, buf);
    }
}

TEST(BufferStorage, LimitIsExactlySixteenMiB)
{
    Buf buf(1024);
    EXPECT_EQ(0, bufgrow(buf, 16777216));
    EXPECT_EQ(16777216u, buf->capacity);

    Buf other(1024);
    bufputc(other, 'x');
    Snapshot before(other);
    EXPECT_EQ(-1, bufgrow(other, 16777217));
    expect_unchanged(before, other);
    EXPECT_EQ(-1, bufgrow(other, SIZE_MAX));
    expect_unchanged(before, other);
}

// bufgrow tests the limit first; appends test the existing room first.
TEST(BufferStorage, LimitIsTestedBeforeCapacityInGrowButNotInAppends)
{
    Buf buf(20000000);
    ASSERT_EQ(0, bufgrow(buf, 1));
    ASSERT_EQ(20000000u, buf->capacity);
    EXPECT_EQ(-1, bufgrow(buf, 16777217));  // covered, but above the limit
    EXPECT_EQ(20000000u, buf->capacity);

    buf->fill = 16777216;  // as if appended: the rest of the block is spare
    bufputc(buf, 'z');
    EXPECT_EQ(16777217u, buf->fill);
    EXPECT_EQ('z', buf->storage[16777216]);
    EXPECT_NE(nullptr, bufcstr(buf));
    EXPECT_EQ(20000000u, buf->capacity);
}

// Growth clears everything past fill, also bytes that an earlier operation
// left in the spare area without counting them.
TEST(BufferStorage, GrowthZeroesTheWholeSpareAreaIncludingOldBytes)
{
    Buf buf(8);
    bufputc(buf, 'a');
    memset(buf->storage + 1, 'x', 7);
    ASSERT_EQ(0, bufgrow(buf, 9));
    EXPECT_EQ(16u, buf->capacity);
    expect_spare_zero(buf);
    EXPECT_EQ('a', buf->storage[0]);
}

TEST(BufferStorage, CstrWritesTheTerminatorOverAStaleSpareByte)
{
    Buf buf(8);
    bufputc(buf, 'a');
    buf->storage[1] = 'x';
    char *s = bufcstr(buf);
    EXPECT_STREQ("a", s);
    EXPECT_EQ(8u, buf->capacity);
}

TEST(BufferStorage, FullAtTheLimitRefusesEverythingAndChangesNothing)
{
    Buf buf(1024);
    ASSERT_EQ(0, bufgrow(buf, 16777216));
    memset(buf->storage, 'q', 16777216);
    buf->fill = 16777216;
    Snapshot before(buf);
    bufputc(buf, 'x');
    expect_unchanged(before, buf);
    EXPECT_EQ(nullptr, bufcstr(buf));
    expect_unchanged(before, buf);
}

// The entry's own growth: room for the text and its terminator, the text's
// bytes left for the caller, everything past them zero.
TEST(BufSpace, ReservesTheTextAndZeroesOnlyWhatLiesPastIt)
{
    struct {
        size_t unit, before, len, capacity;
    } cases[] = {
        {1024, 0, 0, 1024}, {1024, 0, 1023, 1024}, {1024, 0, 1024, 2048},
        {16, 5, 10, 16}, {16, 5, 11, 32}, {1000, 0, BUF_MAX_SIZE - 1, 16778000},
    };
    for (auto &c : cases) {
        Buf buf(c.unit);
        bufput(buf, "hello", c.before);
        char *text = bufspace(buf, c.len);
        ASSERT_NE(nullptr, text) << c.len;
        EXPECT_EQ(reinterpret_cast<char *>(buf->storage) + c.before, text);
        EXPECT_EQ(c.before + c.len, buf->fill);
        EXPECT_EQ(c.capacity, buf->capacity) << c.len;
        memset(text, 'x', c.len);
        expect_spare_zero(buf);
        EXPECT_EQ(buf->storage, reinterpret_cast<unsigned char *>(bufcstr(buf)));
    }
}

TEST(BufSpace, RefusedPastTheLimitOrWhenSizesWrapAndLeavesTheBufferAlone)
{
    Buf buf(1024);
    bufputs(buf, "abc");
    Snapshot before(buf);
    for (size_t len : {BUF_MAX_SIZE - 3, BUF_MAX_SIZE, SIZE_MAX - 3, SIZE_MAX}) {
        EXPECT_EQ(nullptr, bufspace(buf, len)) << len;
        expect_unchanged(before, buf);
    }
    EXPECT_NE(nullptr, bufspace(buf, BUF_MAX_SIZE - 4));
}


TEST(BufferStorage, ResetFreesStorageAndTheBufferGrowsAgainByItsUnit)
{
    Buf buf(32);
    bufputs(buf, std::string(100, 'x').c_str());
    bufreset(buf);
    EXPECT_EQ(nullptr, buf->storage);
    EXPECT_EQ(0u, buf->fill);
    EXPECT_EQ(0u, buf->capacity);
    EXPECT_EQ(32u, buf->unit);
    bufputc(buf, 'y');
    EXPECT_EQ("y", buf.content());
    EXPECT_EQ(32u, buf->capacity);
}

TEST(BufferStorage, ResetSkipsThePrecondition)
{
    bufreset(nullptr);
    bytebuf zero = {nullptr, 0, 0, 0};
    bufreset(&zero);
    EXPECT_EQ(0u, zero.unit);
}

// Lengths and units near SIZE_MAX must read as refused growths, never as
// small requests that wrap around and pass the capacity test.
TEST(BufferStorage, SizeArithmeticThatWouldWrapIsARefusedGrowth)
{
    Buf buf(16);
    bufputs(buf, "abc");
    Snapshot before(buf);
    char byte = 'z';
    bufput(buf, &byte, SIZE_MAX - 1);  // fill + len wraps to 1
    expect_unchanged(before, buf);
    bufput(buf, &byte, SIZE_MAX);
    expect_unchanged(before, buf);
    EXPECT_EQ(-1, bufgrow(buf, SIZE_MAX));
    expect_unchanged(before, buf);
}

TEST(BufferStorage, AUnitSoLargeThatCapacityWouldWrapIsRefused)
{
    Buf buf(16);
    bufputs(buf, "abcdefghijklmnop");  // full: 16 of 16
    buf->unit = SIZE_MAX - 8;          // 16 + unit wraps to 7
    Snapshot before(buf);
    EXPECT_EQ(-1, bufgrow(buf, 17));
    expect_unchanged(before, buf);
    bufputc(buf, 'q');
    expect_unchanged(before, buf);
    bufput(buf, "qr", 2);
    expect_unchanged(before, buf);
    bufprintf(buf, "%s", "qr");
    expect_unchanged(before, buf);
    EXPECT_EQ(nullptr, bufcstr(buf));
    buf->unit = 16;
}

TEST(BufferStorage, ReleaseAcceptsNull)
{
    bufrelease(nullptr);
    bufrelease(bufnew(16));  // a buffer that never grew
}

// Allocation failures: every operation reports as documented, leaves the
// buffer as it was and leaks nothing (the sanitizer and valgrind runs of
// this binary check the last part).

TEST(AllocFailure, BufnewReturnsNullWhenTheRecordCannotBeAllocated)
{
    REQUIRE_ALLOC_HOOKS();
    AllocWatch watch(0);
    EXPECT_EQ(nullptr, bufnew(16));
}

TEST(AllocFailure, FirstGrowthRefusedLeavesTheNewBufferEmpty)
{
    REQUIRE_ALLOC_HOOKS();
    Buf buf(16);
    Snapshot before(buf);
    {
        AllocWatch watch(0);
        EXPECT_EQ(-1, bufgrow(buf, 1));
        bufputc(buf, 'a');
        bufput(buf, "ab", 2);
        bufputs(buf, "ab");
        bufprintf(buf, "%d", 1);
        EXPECT_EQ(nullptr, bufcstr(buf));
        EXPECT_EQ(6, watch.count());
    }
    expect_unchanged(before, buf);
}

TEST(AllocFailure, LaterGrowthRefusedKeepsTheOldBlockAndContent)
{
    REQUIRE_ALLOC_HOOKS();
    Buf buf(4);
    bufputs(buf, "abcd");
    Snapshot before(buf);
    {
        AllocWatch watch(0);
        EXPECT_EQ(-1, bufgrow(buf, 5));
        bufputc(buf, 'e');
        bufputs(buf, "efgh");
        EXPECT_EQ(nullptr, bufcstr(buf));
    }
    expect_unchanged(before, buf);
    bufputc(buf, 'e');  // and the buffer still works afterwards
    EXPECT_EQ("abcde", buf.content());
}

// The package is compiled with NDEBUG, as R compiles it; the check must hold.
TEST(BufferStorageDeathTest, BrokenPreconditionEndsTheProcess)
{
    bytebuf zero = {nullptr, 0, 0, 0};
    EXPECT_DEATH(bufgrow(nullptr, 1), "buf && buf->unit");
    EXPECT_DEATH(bufcstr(nullptr), "buf && buf->unit");
    EXPECT_DEATH(bufgrow(&zero, 1), "buf && buf->unit");
    EXPECT_DEATH(bufcstr(&zero), "buf && buf->unit");
}
