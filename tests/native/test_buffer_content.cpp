// The buffer's content: appends of bytes, runs, text and formatted text,
// at the limit and when the allocator refuses, and bufprefix() and
// bufslurp(); the storage under them is test_buffer_storage.cpp's.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "alloc_hooks.h"
#include "testbuf.h"

TEST(BufferContent, EmptyAppendsLeaveANewBufferWithoutStorage)
{
    Buf buf(16);
    bufput(buf, "ignored", 0);
    bufputs(buf, "");
    EXPECT_EQ(nullptr, buf->storage);
    EXPECT_EQ(0u, buf->fill);
    EXPECT_EQ(0u, buf->capacity);
}

TEST(BufferContent, PutAndPutsAppendInWholeUnits)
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
TEST(BufferContent, PutAndPutsAppendTheBuffersOwnContentAcrossAGrowth)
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

TEST(BufferContent, PutcPastOneUnitGrowsOneStepAndZeroesTheSpare)
{
    Buf buf(1024);
    for (int i = 0; i < 1025; i++)
        bufputc(buf, 'a' + i % 26);
    EXPECT_EQ(1025u, buf->fill);
    EXPECT_EQ(2048u, buf->capacity);
    expect_spare_zero(buf);
    EXPECT_EQ('a', buf->storage[0]);
    EXPECT_EQ('a' + 1024 % 26, buf->storage[1024]);
}

TEST(BufferContent, PutcKeepsTheLowEightBits)
{
    Buf buf(16);
    bufputc(buf, 0x141);
    bufputc(buf, -1);
    bufputc(buf, 0);
    ASSERT_EQ(3u, buf->fill);
    EXPECT_EQ(0x41, buf->storage[0]);
    EXPECT_EQ(0xFF, buf->storage[1]);
    EXPECT_EQ(0x00, buf->storage[2]);
}

TEST(BufferContent, PrintfGrowsToOneUnitThenToTheFormattedLength)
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

TEST(BufferContent, PrintfThatFitsFormatsOnceAndAppends)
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

TEST(BufferContent, PrintfIntoAFullBufferFirstGrowsOneUnit)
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
TEST(BufferContent, PrintfAtTheEdgesOfTheRoomLeft)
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
TEST(BufferContent, PrintfFormatsC99LengthModifiers)
{
    Buf buf(16);
    bufprintf(buf, "%zu %lld %jd", SIZE_MAX, LLONG_MIN, INTMAX_MAX);
    EXPECT_EQ(std::to_string(SIZE_MAX) + " " + std::to_string(LLONG_MIN) + " " +
                  std::to_string(INTMAX_MAX),
              buf.content());
}

TEST(BufferContent, PrintfFormattingErrorAppendsNothing)
{
    // In the C locale a wide character outside ASCII cannot be converted.
    ASSERT_NE(nullptr, setlocale(LC_ALL, "C"));
    Buf buf(16);
    bufputs(buf, "ok");
    bufprintf(buf, "%lc", static_cast<wint_t>(0x263A));
    EXPECT_EQ("ok", buf.content());
}

TEST(BufferContent, AppendsPastTheLimitDropEverythingSilently)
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
TEST(BufferContent, AppendsThatExactlyFillACapacityAboveTheLimitSucceed)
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

INSTANTIATE_TEST_SUITE_P(BufferContent, Prefix, ::testing::Values(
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

TEST(BufferContent, SlurpDropsBytesFromTheFront)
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

TEST(BufferContent, SlurpLeavesOldBytesPastTheNewFill)
{
    Buf buf(16);
    bufputs(buf, "abcdef");
    bufslurp(buf, 2);
    EXPECT_EQ(0, memcmp(buf->storage, "cdefef", 6));
}

// The appends' allocation failures; the rule is test_buffer_storage.cpp's.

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

TEST(BufferContentDeathTest, BrokenPreconditionEndsTheProcess)
{
    bytebuf zero = {nullptr, 0, 0, 0};
    EXPECT_DEATH(bufputc(nullptr, 'x'), "buf && buf->unit");
    EXPECT_DEATH(bufputc(&zero, 'x'), "buf && buf->unit");
    EXPECT_DEATH(bufput(nullptr, "a", 1), "buf && buf->unit");
    EXPECT_DEATH(bufputs(&zero, "a"), "buf && buf->unit");
    EXPECT_DEATH(bufprintf(nullptr, "%d", 1), "buf && buf->unit");
    EXPECT_DEATH(bufprefix(&zero, "a"), "buf && buf->unit");
    EXPECT_DEATH(bufslurp(nullptr, 1), "buf && buf->unit");
}
