/*
 * Takes the place of malloc and realloc under the linker's wrapping, so that a test can count,
 * measure and refuse requests. A wrapped call asks allow() first, and a granted block comes from
 * fresh(), filled with the pattern. AllocWatch switches this on and off through state shared by
 * the whole binary, so a second watch alive at once would restart the first one's count.
 */
#include "alloc_hooks.h"

#ifdef VELMORA_ALLOC_HOOKS
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <malloc.h>
static size_t blocksize(void *p) { return _msize(p); }
#else
#include <malloc.h>
static size_t blocksize(void *p) { return malloc_usable_size(p); }
#endif

extern "C" void *__real_malloc(size_t);
extern "C" void *__real_realloc(void *, size_t);

namespace {
bool watching = false;
long refused = AllocWatch::never;
long counted = 0;
size_t sizes[64];

bool allow(size_t n)
{
    if (!watching)
        return true;
    // Refused requests take a number too, so count() includes them: with refuse 1, request 0
    // passes and requests 1, 2 and on get null.
    long i = counted++;
    if (i < 64)
        sizes[i] = n;
    return refused == AllocWatch::never || i < refused;
}

void *fresh(size_t n)
{
    void *p = __real_malloc(n);
    if (p)
        memset(p, freshbyte, n);
    return p;
}
} // namespace

extern "C" void *__wrap_malloc(size_t n) { return allow(n) ? fresh(n) : nullptr; }

extern "C" void *__wrap_realloc(void *p, size_t n)
{
    if (!allow(n))
        return nullptr;
    if (n == 0)
        return __real_realloc(p, n);
    void *q = fresh(n);
    // A failed request leaves p as it was, as realloc's callers rely on.
    if (q && p) {
        size_t old = blocksize(p);
        memcpy(q, p, old < n ? old : n);
        free(p);
    }
    return q;
}

bool allochooks() { return true; }
#else
bool allochooks() { return false; }
#endif

AllocWatch::AllocWatch(long refuse)
#ifdef VELMORA_ALLOC_HOOKS
{
    watching = true;
    refused = refuse;
    counted = 0;
}
AllocWatch::~AllocWatch() { watching = false; }
long AllocWatch::count() const { return counted; }
size_t AllocWatch::size(long i) const { return i < 64 ? sizes[i] : 0; }
#else
{
    (void)refuse;
}
AllocWatch::~AllocWatch() {}
long AllocWatch::count() const { return 0; }
size_t AllocWatch::size(long) const { return 0; }
#endif
