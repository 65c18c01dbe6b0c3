/*
 * Stands in for malloc, realloc and free where the linker wraps them; elsewhere the watch is a
 * stub that reports zeros. Each wrapped request passes allow(), which counts it and may refuse it,
 * and hold() and unhold() track the live blocks. All of this is file-level state that an
 * AllocWatch resets on construction, so a nested watch would restart the outer one's counts.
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
extern "C" void __real_free(void *);

namespace {
bool watching = false;
long refused = AllocWatch::never;
long counted = 0;
size_t sizes[64];
void *held[64];
long heldcount = 0;

void hold(void *p)
{
    if (watching && p && heldcount < 64)
        held[heldcount++] = p;
}

void unhold(void *p)
{
    for (long i = 0; i < heldcount; i++)
        if (held[i] == p) {
            // The last entry fills the gap, so the list stays dense but loses its order.
            held[i] = held[--heldcount];
            return;
        }
}

bool allow(size_t n)
{
    if (!watching)
        return true;
    long i = counted++;
    if (i < 64)
        sizes[i] = n;
    // With refused at 2, requests 0 and 1 pass and all later ones fail; refused requests are
    // counted too.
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

extern "C" void *__wrap_malloc(size_t n)
{
    void *p = allow(n) ? fresh(n) : nullptr;
    hold(p);
    return p;
}

extern "C" void __wrap_free(void *p)
{
    unhold(p);
    __real_free(p);
}

extern "C" void *__wrap_realloc(void *p, size_t n)
{
    if (!allow(n))
        return nullptr;
    if (n == 0) {
        unhold(p);
        return __real_realloc(p, n);
    }
    void *q = fresh(n);
    // If no new block came, p stays allocated and held, as realloc promises.
    if (q && p) {
        size_t old = blocksize(p);
        memcpy(q, p, old < n ? old : n);
        // Dropping p before q is held lets a growing block keep using one slot.
        __wrap_free(p);
    }
    hold(q);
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
    heldcount = 0;
}
AllocWatch::~AllocWatch() { watching = false; }
long AllocWatch::count() const { return counted; }
size_t AllocWatch::size(long i) const { return i < 64 ? sizes[i] : 0; }
long AllocWatch::live() const { return heldcount; }
#else
{
    (void)refuse;
}
AllocWatch::~AllocWatch() {}
long AllocWatch::count() const { return 0; }
size_t AllocWatch::size(long) const { return 0; }
long AllocWatch::live() const { return 0; }
#endif
