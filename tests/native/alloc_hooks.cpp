#include "alloc_hooks.h"

#include <cstdlib>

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
    long i = counted++;
    if (i < 64)
        sizes[i] = n;
    return refused == AllocWatch::never || i < refused;
}
} // namespace

extern "C" void *__wrap_malloc(size_t n) { return allow(n) ? __real_malloc(n) : nullptr; }
extern "C" void *__wrap_realloc(void *p, size_t n) { return allow(n) ? __real_realloc(p, n) : nullptr; }

AllocWatch::AllocWatch(long refuse)
{
    watching = true;
    refused = refuse;
    counted = 0;
}
AllocWatch::~AllocWatch() { watching = false; }
long AllocWatch::count() const { return counted; }
size_t AllocWatch::size(long i) const { return i < 64 ? sizes[i] : 0; }
