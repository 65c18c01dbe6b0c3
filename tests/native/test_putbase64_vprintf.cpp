// The two appends that <velmora/binding.h> builds on the binding:
// velmoraputbase64() and velmoravprintf(), through a binding filled from
// the core by the R stand-in of rstub.cpp.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "alloc_hooks.h"
#include "oracle.h"
#include "rstub.h"
#include "testbuf.h"

namespace {

const velmoraapi api = rstub::bound();

int putbase64(bytebuf *buf, const std::string &data)
{
    // A copy of exactly the data's size, so that the sanitizer build sees a
    // read past its end.
    std::vector<unsigned char> copy(data.begin(), data.end());
    return velmoraputbase64(&api, buf, copy.data(), copy.size());
}

int vprint(bytebuf *buf, const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);
int vprint(bytebuf *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int status = velmoravprintf(&api, buf, fmt, ap);
    va_end(ap);
    return status;
}

std::string randomstring(size_t n, unsigned variant)
{
    std::mt19937 gen(variant);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// fill and the content as they were; the spare area may have changed.
void expect_content_unchanged(const Snapshot &before, const bytebuf *b)
{
    EXPECT_EQ(before.fill, b->fill);
    EXPECT_TRUE(std::equal(before.bytes.begin(), before.bytes.begin() + before.fill, b->storage));
}

}  // namespace

TEST(PutBase64, AppendsTheStandardTextOfEveryLength)
{
    for (size_t before : {size_t(0), size_t(5)}) {
        for (size_t len = 0; len <= 64; len++) {
            Buf buf(16);
            std::string head(before, 'h'), data = randomstring(len, unsigned(len));
            bufputs(buf, head.c_str());
            ASSERT_EQ(0, putbase64(buf, data)) << before << " + " << len;
            EXPECT_EQ(head + standard(data), buf.content()) << before << " + " << len;
        }
    }
    Buf buf(1024);
    std::string data = randomstring(100001, 7);
    ASSERT_EQ(0, putbase64(buf, data));
    EXPECT_EQ(standard(data), buf.content());
}

TEST(PutBase64, ZeroLengthChangesNothingAndAcceptsNull)
{
    Buf buf(16);
    AllocWatch watch;
    EXPECT_EQ(0, velmoraputbase64(&api, buf, nullptr, 0));
    EXPECT_EQ(nullptr, buf->storage);
    EXPECT_EQ(0u, buf->capacity);
    EXPECT_EQ(0, watch.count());
}

// What fits the capacity needs no growth; what does not, exactly one, to
// fill plus the text in whole units. (Where the binary is linked
// statically, the watch also sees the test's own allocations: none is made
// while it watches.)
TEST(PutBase64, EncodesTheBuffersOwnContentAcrossAGrowth)
{
    Buf buf(8);
    bufputs(buf, "Man Ma");
    ASSERT_EQ(8u, buf->capacity);
    ASSERT_EQ(0, velmoraputbase64(&api, buf, buf->storage, buf->fill));
    EXPECT_EQ("Man Ma" + standard("Man Ma"), buf.content());
    ASSERT_EQ(0, velmoraputbase64(&api, buf, buf->storage + 4, 2));
    EXPECT_EQ("Man Ma" + standard("Man Ma") + standard("Ma"), buf.content());
    // Long enough for every kernel's wide steps, read where the growth put it.
    Buf big(64);
    const std::string text = randomstring(100, 7);
    bufput(big, text.data(), text.size());
    ASSERT_EQ(128u, big->capacity);
    ASSERT_EQ(0, velmoraputbase64(&api, big, big->storage, big->fill));
    EXPECT_EQ(text + standard(text), big.content());
}

// A source that reaches past fill overlaps the text the call writes there
// (and a growth would zero it): each case is encoded as its bytes were at
// the call, with the capacity to spare and with a growth, short and long
// enough for every kernel's wide steps. The bytes past fill are put there
// by the caller, who may write into the spare area.
TEST(PutBase64, EncodesASourceThatOverlapsTheTextItWrites)
{
    struct overlap {
        const char *name;
        size_t before;  // source bytes before fill
        size_t after;   // and from fill on
    };
    const overlap cases[] = {{"at fill", 0, 5}, {"across fill", 3, 4},
                             {"long at fill", 0, 700}, {"long across fill", 350, 350},
                             {"ending at the capacity", 10, 2038}};
    for (const overlap &c : cases)
        for (size_t unit : {size_t(4096), size_t(16)}) {
            Buf buf(unit);
            const std::string content = randomstring(1000, 3), spare = randomstring(c.after, 4);
            bufput(buf, content.data(), content.size());
            bufput(buf, spare.data(), spare.size());
            buf->fill = content.size();
            const unsigned char *from = buf->storage + content.size() - c.before;
            const std::string source = content.substr(content.size() - c.before) + spare;
            ASSERT_EQ(0, velmoraputbase64(&api, buf, from, source.size())) << c.name << ", unit " << unit;
            EXPECT_EQ(content + standard(source), buf.content()) << c.name << ", unit " << unit;
        }
}

// The copy such a source needs is an allocation: refused, the append is
// refused and the content stays as it was.
TEST(PutBase64, RefusesAnOverlappingSourceWhenItsCopyCannotBeMade)
{
    REQUIRE_ALLOC_HOOKS();
    Buf buf(4096);
    bufputs(buf, "content, and bytes past it");
    buf->fill = 7;
    Snapshot before(buf);
    {
        AllocWatch watch(0);
        EXPECT_EQ(-1, velmoraputbase64(&api, buf, buf->storage + 5, 10));
    }
    expect_unchanged(before, buf);
}

// Made, the copy is the call's own: it is freed whether the growth after
// it goes through or is refused.
TEST(PutBase64, FreesTheCopyOfAnOverlappingSourceHoweverTheGrowthEnds)
{
    REQUIRE_ALLOC_HOOKS();
    for (bool grows : {true, false}) {
        Buf buf(16);
        bufputs(buf, "content, and bytes past it");
        buf->fill = 7;
        Snapshot before(buf);
        const std::string source(reinterpret_cast<char *>(buf->storage) + 5, 20);
        int status;
        long calls, live;
        {
            AllocWatch watch(grows ? AllocWatch::never : 1);
            status = velmoraputbase64(&api, buf, buf->storage + 5, source.size());
            calls = watch.count();
            live = watch.live();
        }
        EXPECT_EQ(2, calls) << "the copy and the growth, grows " << grows;
        if (grows) {
            ASSERT_EQ(0, status);
            EXPECT_EQ(1, live) << "the grown storage alone";
            EXPECT_EQ("content" + standard(source), buf.content());
        } else {
            EXPECT_EQ(-1, status);
            EXPECT_EQ(0, live);
            expect_unchanged(before, buf);
        }
    }
}

TEST(PutBase64, FollowsTheAppendRule)
{
    const std::string small = "123456", large(30, 'x');
    Buf buf(16);
    bufputs(buf, "abcde");
    long growths;
    size_t asked;
    {
        AllocWatch watch;
        ASSERT_EQ(0, velmoraputbase64(&api, buf, small.data(), small.size()));  // 13 of 16
        growths = watch.count();
    }
    EXPECT_EQ(0, growths);
    EXPECT_EQ(16u, buf->capacity);
    {
        AllocWatch watch;
        ASSERT_EQ(0, velmoraputbase64(&api, buf, large.data(), large.size()));  // 40 more: 53
        growths = watch.count();
        asked = watch.size(0);
    }
    EXPECT_EQ(64u, buf->capacity);
    if (allochooks()) {
        EXPECT_EQ(1, growths);
        EXPECT_EQ(64u, asked);
    }
    EXPECT_EQ("abcde" + standard(small) + standard(large), buf.content());
}

// The limit bounds growths only: a text that fills a capacity above it
// exactly still goes in, and one group more is refused.
TEST(PutBase64, FillsACapacityAboveTheLimitAndRefusesOneGroupMore)
{
    Buf buf(1000);
    std::string big(BUF_MAX_SIZE, 'b');
    bufput(buf, big.data(), big.size());
    ASSERT_EQ(16778000u, buf->capacity);  // 784 bytes of room past the limit
    Snapshot before(buf);
    EXPECT_EQ(-1, putbase64(buf, std::string(589, 'r')));  // 788 characters
    expect_unchanged(before, buf);
    EXPECT_EQ(0, putbase64(buf, std::string(588, 'r')));  // 784
    EXPECT_EQ(buf->capacity, buf->fill);
    EXPECT_EQ(standard(std::string(588, 'r')), buf.content().substr(BUF_MAX_SIZE));
}

TEST(PutBase64, RefusedByTheLimitLeavesTheBufferAsItWas)
{
    Buf buf(1024);
    bufputs(buf, "head");
    Snapshot before(buf);
    // These bytes give exactly BUF_MAX_SIZE characters: after the head's
    // four, four past the limit.
    std::string data(BUF_MAX_SIZE / 4 * 3, 'x');
    EXPECT_EQ(-1, putbase64(buf, data));
    expect_unchanged(before, buf);
    data.resize((BUF_MAX_SIZE - 1) / 4 * 3);  // with the head, exactly the limit
    EXPECT_EQ(0, putbase64(buf, data));
    EXPECT_EQ(BUF_MAX_SIZE, buf->fill);
}

// Lengths whose text size wraps to a small number must not pass the
// capacity test; the data is never read then.
TEST(PutBase64, ALengthWhoseTextSizeWouldWrapIsRefused)
{
    Buf buf(64);
    bufputs(buf, "abc");
    Snapshot before(buf);
    const unsigned char byte = 'z';
    EXPECT_EQ(-1, velmoraputbase64(&api, buf, &byte, 3 * (SIZE_MAX / 4 + 1)));  // 4 * 2^62 wraps to 0
    EXPECT_EQ(-1, velmoraputbase64(&api, buf, &byte, SIZE_MAX));
    expect_unchanged(before, buf);
}

// The same with content already in the buffer: a text whose size fits on
// its own can wrap once the fill is added, and fill plus the text must not.
// A wrapped request would ask for less than the buffer holds, and growing
// to it would be granted with nothing grown; this binding's bufgrow() notes
// every request and refuses such a one instead.
namespace {

std::vector<size_t> growrequests;

int notinggrow(bytebuf *buf, size_t size)
{
    growrequests.push_back(size);
    return size < buf->fill ? -1 : bufgrow(buf, size);
}

}  // namespace

TEST(PutBase64, ALengthWhoseTextWrapsWithTheFillIsRefused)
{
    velmoraapi noting = api;
    noting.bufgrow = notinggrow;
    const unsigned char byte = 'z';
    for (size_t fill : {size_t(4), size_t(5), size_t(63)}) {
        Buf buf(64);
        bufput(buf, std::string(fill, 'f').data(), fill);
        Snapshot before(buf);
        // The largest group count of all, and the smallest that wraps with this fill.
        for (size_t groups : {SIZE_MAX / 4, (SIZE_MAX - fill) / 4 + 1}) {
            growrequests.clear();
            EXPECT_EQ(-1, velmoraputbase64(&noting, buf, &byte, 3 * groups)) << fill << " + " << groups;
            for (size_t size : growrequests)
                EXPECT_GE(size, fill) << "a wrapped request after " << fill << " + " << groups;
            expect_unchanged(before, buf);
        }
    }
}

TEST(PutBase64, RefusedMemoryLeavesTheBufferAsItWas)
{
    REQUIRE_ALLOC_HOOKS();
    Buf buf(8);
    bufputs(buf, "abcdefg");
    Snapshot before(buf);
    const unsigned char data[2] = {'x', 'y'};
    int status;
    long calls;
    {
        AllocWatch watch(0);
        status = velmoraputbase64(&api, buf, data, sizeof data);
        calls = watch.count();
    }
    EXPECT_EQ(-1, status);
    EXPECT_EQ(1, calls);
    expect_unchanged(before, buf);
}

// velmoravprintf() must do what bufprintf() does: the same text, the same
// growths, at every edge of the room left.
TEST(VPrintf, AgreesWithBufprintfAtTheEdgesOfTheRoomLeft)
{
    const size_t unit = 16;
    for (size_t before : {size_t(0), size_t(5), size_t(16)}) {
        for (size_t len : {size_t(0), size_t(10), size_t(11), size_t(12), size_t(100)}) {
            Buf mine(unit), theirs(unit);
            std::string head(before, 'h'), text(len, 't');
            bufputs(mine, head.c_str());
            bufputs(theirs, head.c_str());
            int status;
            long mygrowths, theirgrowths;
            {
                AllocWatch watch;
                status = vprint(mine, "%s", text.c_str());
                mygrowths = watch.count();
                bufprintf(theirs, "%s", text.c_str());
                theirgrowths = watch.count() - mygrowths;
            }
            EXPECT_EQ(0, status) << before << " + " << len;
            EXPECT_EQ(theirs.content(), mine.content()) << before << " + " << len;
            EXPECT_EQ(theirs->capacity, mine->capacity) << before << " + " << len;
            EXPECT_EQ(theirgrowths, mygrowths) << before << " + " << len;
        }
    }
    Buf buf(4);
    ASSERT_EQ(0, vprint(buf, "%zu-%s-%c%d", size_t(42), "ab", 'c', -7));
    EXPECT_EQ("42-ab-c-7", buf.content());
}

TEST(VPrintf, RefusedByTheLimitKeepsFillAndContent)
{
    Buf buf(1024);
    std::string big(BUF_MAX_SIZE - 3, 'b');
    bufput(buf, big.data(), big.size());
    Snapshot before(buf);
    EXPECT_EQ(-1, vprint(buf, "%s", "abc"));  // its terminator would pass the limit
    expect_content_unchanged(before, buf);
    EXPECT_EQ(0, vprint(buf, "%s", "ab"));
    EXPECT_EQ(BUF_MAX_SIZE - 1, buf->fill);
}

TEST(VPrintf, FormattingErrorKeepsFillAndContent)
{
    // In the C locale a wide character outside ASCII cannot be converted.
    ASSERT_NE(nullptr, setlocale(LC_ALL, "C"));
    char probe[8];
    if (snprintf(probe, sizeof probe, "%lc", static_cast<wint_t>(0x263A)) >= 0)
        GTEST_SKIP() << "this formatter converts the character: no formatting error to make";
    Buf buf(16);
    bufputs(buf, "ok");
    Snapshot before(buf);
    EXPECT_EQ(-1, vprint(buf, "%lc", static_cast<wint_t>(0x263A)));
    expect_content_unchanged(before, buf);
    EXPECT_EQ("ok", buf.content());
}

TEST(VPrintf, RefusedMemoryAtEitherGrowthKeepsFillAndContent)
{
    REQUIRE_ALLOC_HOOKS();
    for (long refuse : {0L, 1L}) {
        Buf buf(4);
        bufputs(buf, "abcd");  // full, so the first pass needs a growth too
        Snapshot before(buf);
        int status;
        long calls;
        {
            AllocWatch watch(refuse);
            status = vprint(buf, "%s", "0123456789");
            calls = watch.count();
        }
        EXPECT_EQ(-1, status) << refuse;
        EXPECT_EQ(refuse + 1, calls) << refuse;
        expect_content_unchanged(before, buf);
        EXPECT_EQ(0, vprint(buf, "%d", 5)) << refuse;  // and the buffer still works
        EXPECT_EQ("abcd5", buf.content()) << refuse;
    }
}
