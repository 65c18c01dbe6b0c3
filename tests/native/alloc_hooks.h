// The test binary is linked with --wrap=malloc and --wrap=realloc, so that the
// buffer's allocations pass through here: a test can watch the sizes asked for
// and make the allocator refuse any one of them.
#ifndef VELMORA_ALLOC_HOOKS_H
#define VELMORA_ALLOC_HOOKS_H

#include <cstddef>

// While one of these is alive, allocations are counted from 0, and the one
// numbered `refuse` and every later one return NULL: the allocator stays out
// of memory. Sizes of the first few are kept.
struct AllocWatch {
    static constexpr long never = -1;
    explicit AllocWatch(long refuse = never);
    ~AllocWatch();
    long count() const;
    size_t size(long i) const;
};

#endif
