// R builds with -DNDEBUG, but a broken precondition must still stop the
// process before it writes through a bad record.
#undef NDEBUG
#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exports.h"

#include <velmora/buffer.h>

#include "buffer_internal.h"

// The limit comes first, so that bufgrow() refuses a request above it even
// when covered.
static int growto(bytebuf *buf, size_t size, size_t zerofrom)
{
    if (size > BUF_MAX_SIZE)
        return -1;
    if (size <= buf->capacity)
        return 0;

    // Rounds the shortfall up to whole units. With unit 8 and capacity 8, a size of 17 gives (17 -
    // 8 - 1) / 8 + 1 = 2 steps and a capacity of 24. The early return above keeps the subtraction
    // from wrapping, and the callers' asserts keep unit from being 0.
    size_t steps = (size - buf->capacity - 1) / buf->unit + 1;
    if (steps > (SIZE_MAX - buf->capacity) / buf->unit)
        return -1;
    size_t capacity = buf->capacity + steps * buf->unit;

    void *storage = realloc(buf->storage, capacity);
    // A failed realloc leaves the old block allocated, so the record stays valid and unchanged.
    if (!storage)
        return -1;
    buf->storage = static_cast<unsigned char *>(storage);
    buf->capacity = capacity;
    memset(buf->storage + zerofrom, 0, capacity - zerofrom);
    return 0;
}

static int makeroom(bytebuf *buf, size_t extra)
{
    // Relies on fill never exceeding capacity; otherwise the subtraction would wrap.
    if (extra <= buf->capacity - buf->fill)
        return 0;
    if (extra > SIZE_MAX - buf->fill)
        return -1;
    return growto(buf, buf->fill + extra, buf->fill);
}

char *bufspace(bytebuf *buf, size_t len)
{
    assert(buf && buf->unit);
    // The extra 1 keeps end + 1, the size with a terminator, from wrapping.
    if (len > SIZE_MAX - 1 - buf->fill)
        return nullptr;
    size_t end = buf->fill + len;
    if (end + 1 > buf->capacity && growto(buf, end + 1, end) < 0)
        return nullptr;
    // Taken only after the growth, which may move the storage, and before fill advances past the
    // new bytes.
    char *space = reinterpret_cast<char *>(buf->storage + buf->fill);
    buf->fill = end;
    return space;
}

extern "C" {

VELMORA_EXPORT bytebuf *bufnew(size_t unit)
{
    bytebuf *buf = static_cast<bytebuf *>(malloc(sizeof *buf));
    if (!buf)
        return nullptr;
    // No storage until the first growth: realloc of a null pointer then acts as malloc.
    buf->storage = nullptr;
    buf->fill = 0;
    buf->capacity = 0;
    buf->unit = unit;
    return buf;
}

VELMORA_EXPORT int bufgrow(bytebuf *buf, size_t size)
{
    assert(buf && buf->unit);
    return growto(buf, size, buf->fill);
}

VELMORA_EXPORT void bufputc(bytebuf *buf, int c)
{
    assert(buf && buf->unit);
    if (makeroom(buf, 1) < 0)
        return;
    buf->storage[buf->fill++] = static_cast<unsigned char>(c);
}

VELMORA_EXPORT char *bufcstr(bytebuf *buf)
{
    assert(buf && buf->unit);
    if (buf->fill < buf->capacity && buf->storage[buf->fill] == 0)
        return reinterpret_cast<char *>(buf->storage);
    if (makeroom(buf, 1) < 0)
        return nullptr;
    // The terminator is not counted in fill, so the next append overwrites it.
    buf->storage[buf->fill] = 0;
    return reinterpret_cast<char *>(buf->storage);
}

VELMORA_EXPORT void bufrelease(bytebuf *buf)
{
    if (!buf)
        return;
    free(buf->storage);
    free(buf);
}

// A source in the buffer is found again by its offset after a growth.
VELMORA_EXPORT void bufput(bytebuf *buf, const void *data, size_t len)
{
    assert(buf && buf->unit);
    if (len == 0)
        return;
    uintptr_t at = reinterpret_cast<uintptr_t>(data);
    uintptr_t base = reinterpret_cast<uintptr_t>(buf->storage);
    // Compared as integers, because data may point into an unrelated object. The offset must be
    // taken before makeroom(), which may free the old block.
    bool own = buf->storage && at >= base && at - base < buf->capacity;
    if (makeroom(buf, len) < 0)
        return;
    const unsigned char *from = own ? buf->storage + (at - base) : static_cast<const unsigned char *>(data);
    // A source inside the buffer can overlap the destination, hence memmove.
    memmove(buf->storage + buf->fill, from, len);
    buf->fill += len;
}

VELMORA_EXPORT void bufputs(bytebuf *buf, const char *str)
{
    assert(buf && buf->unit);
    bufput(buf, str, strlen(str));
}

VELMORA_EXPORT void bufprintf(bytebuf *buf, const char *fmt, ...)
{
    assert(buf && buf->unit);
    // Gives vsnprintf real storage and at least one byte for its terminator.
    if (makeroom(buf, 1) < 0)
        return;

    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(reinterpret_cast<char *>(buf->storage + buf->fill),
                      buf->capacity - buf->fill, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;

    // n leaves out the terminator, so n equal to the room is already cut short. On an empty buffer
    // of unit 8, eight characters give 8 >= 8, and asking for 9 grows it to 16.
    if (static_cast<size_t>(n) >= buf->capacity - buf->fill) {
        if (makeroom(buf, static_cast<size_t>(n) + 1) < 0)
            return;
        // The first vsnprintf used up ap, so the arguments are started afresh.
        va_start(ap, fmt);
        n = vsnprintf(reinterpret_cast<char *>(buf->storage + buf->fill),
                      buf->capacity - buf->fill, fmt, ap);
        va_end(ap);
        if (n < 0 || static_cast<size_t>(n) >= buf->capacity - buf->fill)
            return;
    }
    buf->fill += static_cast<size_t>(n);
}

VELMORA_EXPORT int bufprefix(const bytebuf *buf, const char *prefix)
{
    assert(buf && buf->unit);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(prefix);
    for (size_t i = 0; i < buf->fill; i++) {
        if (p[i] == 0)
            return 0;
        // The sign orders the two as unsigned bytes: "Hello" against "Help" gives 'l' - 'p' = -4.
        if (buf->storage[i] != p[i])
            return buf->storage[i] - p[i];
    }
    return 0;
}

VELMORA_EXPORT void bufslurp(bytebuf *buf, size_t len)
{
    assert(buf && buf->unit);
    if (len >= buf->fill) {
        buf->fill = 0;
        return;
    }
    memmove(buf->storage, buf->storage + len, buf->fill - len);
    buf->fill -= len;
}

VELMORA_EXPORT void bufreset(bytebuf *buf)
{
    if (!buf)
        return;
    free(buf->storage);
    // Cleared so that a later growth or bufrelease() does not touch the freed block; unit stays,
    // so the buffer can be filled again.
    buf->storage = nullptr;
    buf->fill = 0;
    buf->capacity = 0;
}

} // extern "C"
