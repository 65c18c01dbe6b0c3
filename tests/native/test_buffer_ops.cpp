// Appends of runs, text and formatted text; prefix, slurp and reset; and what
// the buffer does when its size arithmetic or its allocator gives out.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "alloc_hooks.h"
#include "testbuf.h"

TEST(BufferOps, EmptyAppendsLeaveANewBufferWithoutStorage)
{
    Buf buf(16);
    bufput(buf, "ignored", 0);
    bufputs(buf, "");
    EXPECT_EQ(nullptr, buf->storage);
    EXPECT_EQ(0u, buf->fill);
    EXPECT_EQ(0u, buf->capacity);
}

TEST(BufferOps, PutAndPutsAppendInWholeUnits)
{
    Buf buf(4);
    bufput(buf, "ab\0c", 4);  // a run may hold zero bytes
    bufputs(buf, "defgh");
    EXPECT_EQ(std::string("ab\0cdefgh", 9), buf.content());
    EXPECT_EQ(12u, buf->capacity);
    expect_spare_zero(buf);
}

// A growth may move the storage; the source is read where it went. The
// sanitizer build reports a read of the freed block.
TEST(BufferOps, PutAndPutsAppendTheBuffersOwnContentAcrossAGrowth)
{
    Buf buf(4);
    bufputs(buf, "abcd");
    ASSERT_EQ(4u, buf->capacity);
    bufput(buf, buf->storage, buf->fill);
    EXPECT_EQ("abcdabcd", buf.content());
    bufput(buf, buf->storage + 2, 5);  // from the middle, across a growth
    EXPECT_EQ("abcdabcdcdabc", buf.content());
    const char *text = bufcstr(buf);
    ASSERT_NE(nullptr, text);
    bufputs(buf, text + 9);  // the terminator bufcstr() placed ends it
    EXPECT_EQ("abcdabcdcdabcdabc", buf.content());
    EXPECT_EQ(20u, buf->capacity);
}

TEST(BufferOps, PrintfGrowsToOneUnitThenToTheFormattedLength)
{
    Buf buf(4);
    AllocWatch watch;
    bufprintf(buf, "%s-%d", "abcde", 1234);
    EXPECT_EQ("abcde-1234", buf.content());
    EXPECT_EQ(10u, buf->fill);
    EXPECT_EQ(12u, buf->capacity);
    if (!allochooks())
        return;  // the growth sizes cannot be watched here
    ASSERT_EQ(2, watch.count());
    EXPECT_EQ(4u, watch.size(0));
    EXPECT_EQ(12u, watch.size(1));
}

TEST(BufferOps, PrintfThatFitsFormatsOnceAndAppends)
{
    Buf buf(64);
    bufputs(buf, "n=");
    AllocWatch watch;
    bufprintf(buf, "%d", 42);
    bufprintf(buf, "%c%s", ',', "x");
    EXPECT_EQ("n=42,x", buf.content());
    EXPECT_EQ(0, watch.count());
    EXPECT_EQ(0, buf->storage[buf->fill]);  // the formatter's terminator, not counted
}

TEST(BufferOps, PrintfIntoAFullBufferFirstGrowsOneUnit)
{
    Buf buf(8);
    bufputs(buf, "12345678");
    ASSERT_EQ(8u, buf->capacity);
    bufprintf(buf, "%d", 9);
    EXPECT_EQ("123456789", buf.content());
    EXPECT_EQ(16u, buf->capacity);
}

// Texts one short of the room left, exactly the room, and one past it, into
// an empty and a non-empty buffer: the text and its terminator must fit, so
// a text of exactly the room needs one more unit.
TEST(BufferOps, PrintfAtTheEdgesOfTheRoomLeft)
{
    const size_t unit = 16;
    for (size_t before : {size_t(0), size_t(5)}) {
        const size_t room = unit - before;
        for (size_t len : {room - 1, room, room + 1, size_t(100)}) {
            Buf buf(unit);
            std::string head(before, 'h'), text(len, 't');
            text[len - 1] = 'z';
            if (before)
                bufputs(buf, head.c_str());
            bufprintf(buf, "%s", text.c_str());
            const size_t want = (before + len + 1 + unit - 1) / unit * unit;
            EXPECT_EQ(head + text, buf.content()) << before << " + " << len;
            EXPECT_EQ(want, buf->capacity) << before << " + " << len;
            EXPECT_EQ(0, buf->storage[buf->fill]) << before << " + " << len;
            for (size_t i = buf->fill + 1; i < buf->capacity; i++)
                ASSERT_EQ(0, buf->storage[i]) << before << " + " << len << " at " << i;
        }
    }
}

// C99's length modifiers, which the Microsoft C library long lacked, as
// libstdc++'s own integer conversion writes them.
TEST(BufferOps, PrintfFormatsC99LengthModifiers)
{
    Buf buf(16);
    bufprintf(buf, "%zu %lld %jd", SIZE_MAX, LLONG_MIN, INTMAX_MAX);
    EXPECT_EQ(std::to_string(SIZE_MAX) + " " + std::to_string(LLONG_MIN) + " " +
                  std::to_string(INTMAX_MAX),
              buf.content());
}

TEST(BufferOps, PrintfFormattingErrorAppendsNothing)
{
    // In the C locale a wide character outside ASCII cannot be converted.
    ASSERT_NE(nullptr, setlocale(LC_ALL, "C"));
    Buf buf(16);
    bufputs(buf, "ok");
    bufprintf(buf, "%lc", static_cast<wint_t>(0x263A));
    EXPECT_EQ("ok", buf.content());
}

struct PrefixCase {
    const char *content;
    const char *prefix;
    int result;
};

std::ostream &operator<<(std::ostream &os, const PrefixCase &c)
{
    return os << '"' << c.content << "\" vs \"" << c.prefix << '"';
}

class Prefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, ComparesBytesAsUnsignedUntilEitherSideEnds)
{
    const PrefixCase &c = GetParam();
    Buf buf(8);
    bufputs(buf, c.content);
    EXPECT_EQ(c.result, bufprefix(buf, c.prefix));
}

INSTANTIATE_TEST_SUITE_P(BufferOps, Prefix, ::testing::Values(
    PrefixCase{"abc", "", 0},
    PrefixCase{"abc", "a", 0},
    PrefixCase{"abc", "ab", 0},
    PrefixCase{"abc", "abc", 0},
    PrefixCase{"abc", "abcd", 0},     // the content ends first
    PrefixCase{"abc", "abb", 'c' - 'b'},
    PrefixCase{"abc", "b", 'a' - 'b'},
    PrefixCase{"", "anything", 0},
    PrefixCase{"\xC3\xA9", "\xC3", 0},
    PrefixCase{"\xC3", "\x41", 130},
    PrefixCase{"\x41", "\xC3", -130}));

TEST(BufferOps, SlurpDropsBytesFromTheFront)
{
    struct {
        size_t count;
        const char *left;
    } cases[] = {{0, "abcdef"}, {2, "cdef"}, {5, "f"}, {6, ""}, {7, ""}, {SIZE_MAX, ""}};
    for (auto &c : cases) {
        Buf buf(16);
        bufputs(buf, "abcdef");
        bufslurp(buf, c.count);
        EXPECT_EQ(c.left, buf.content()) << "count " << c.count;
        EXPECT_EQ(16u, buf->capacity) << "count " << c.count;
    }
}

TEST(BufferOps, SlurpLeavesOldBytesPastTheNewFill)
{
    Buf buf(16);
    bufputs(buf, "abcdef");
    bufslurp(buf, 2);
    EXPECT_EQ(0, memcmp(buf->storage, "cdefef", 6));
}

TEST(BufferOps, ResetFreesStorageAndTheBufferGrowsAgainByItsUnit)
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

TEST(BufferOps, ResetSkipsThePrecondition)
{
    bufreset(nullptr);
    bytebuf zero = {nullptr, 0, 0, 0};
    bufreset(&zero);
    EXPECT_EQ(0u, zero.unit);
}

// Lengths and units near SIZE_MAX must read as refused growths, never as
// small requests that wrap around and pass the capacity test.
TEST(BufferOps, SizeArithmeticThatWouldWrapIsARefusedGrowth)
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

TEST(BufferOps, AUnitSoLargeThatCapacityWouldWrapIsRefused)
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

TEST(BufferOps, AppendsPastTheLimitDropEverythingSilently)
{
    Buf buf(1024);
    std::string big(BUF_MAX_SIZE, 'b');
    bufput(buf, big.data(), big.size());
    ASSERT_EQ(BUF_MAX_SIZE, buf->fill);
    Snapshot before(buf);
    bufput(buf, "x", 1);
    bufputs(buf, "x");
    bufprintf(buf, "%d", 1);
    expect_unchanged(before, buf);
}

// With a unit that does not divide 16 MiB, a growth to the limit leaves
// capacity above it. Appends that exactly fill what is left still fit and
// must succeed; one byte more is refused.
TEST(BufferOps, AppendsThatExactlyFillACapacityAboveTheLimitSucceed)
{
    const size_t unit = 1000, capacity = 16778000;
    std::string big(BUF_MAX_SIZE, 'b');
    for (int how = 0; how < 3; how++) {
        Buf buf(unit);
        bufput(buf, big.data(), big.size());
        ASSERT_EQ(capacity, buf->capacity);
        std::string rest(capacity - BUF_MAX_SIZE, 'r');
        if (how == 0)
            bufput(buf, rest.data(), rest.size());
        else if (how == 1)
            bufputs(buf, rest.c_str());
        else
            for (char c : rest)
                bufputc(buf, c);
        EXPECT_EQ(capacity, buf->fill) << how;
        EXPECT_EQ(capacity, buf->capacity) << how;
        EXPECT_EQ('r', buf->storage[capacity - 1]) << how;
        Snapshot full(buf);
        bufputc(buf, 'x');
        bufput(buf, "x", 1);
        expect_unchanged(full, buf);
        EXPECT_EQ(nullptr, bufcstr(buf));
    }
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

TEST(AllocFailure, PrintfSecondPassRefusedLeavesFillUnchanged)
{
    REQUIRE_ALLOC_HOOKS();
    Buf buf(4);
    {
        AllocWatch watch(1);  // the first growth (to 4) is allowed, the second refused
        bufprintf(buf, "%s", "0123456789");
        EXPECT_EQ(2, watch.count());
    }
    EXPECT_EQ(0u, buf->fill);
    EXPECT_EQ(4u, buf->capacity);
    // The first pass's partial output may stay in the spare area, uncounted.
    EXPECT_EQ(0, memcmp(buf->storage, "012", 3));
}

TEST(AllocFailure, PrintfFirstGrowthRefusedDoesNotFormat)
{
    REQUIRE_ALLOC_HOOKS();
    Buf buf(4);
    {
        AllocWatch watch(0);
        bufprintf(buf, "%s", "abc");
    }
    EXPECT_EQ(nullptr, buf->storage);
    EXPECT_EQ(0u, buf->fill);
}

TEST(BufferOpsDeathTest, BrokenPreconditionEndsTheProcess)
{
    bytebuf zero = {nullptr, 0, 0, 0};
    EXPECT_DEATH(bufput(nullptr, "a", 1), "buf && buf->unit");
    EXPECT_DEATH(bufputs(&zero, "a"), "buf && buf->unit");
    EXPECT_DEATH(bufprintf(nullptr, "%d", 1), "buf && buf->unit");
    EXPECT_DEATH(bufprefix(&zero, "a"), "buf && buf->unit");
    EXPECT_DEATH(bufslurp(nullptr, 1), "buf && buf->unit");
}
