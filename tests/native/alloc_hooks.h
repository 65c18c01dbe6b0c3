// Where the linker can wrap malloc, realloc and free (GNU ld, lld, mingw), the
// test binary is linked with --wrap for each, so that the buffer's
// allocations pass through here:
//  - every new block is filled with a non-zero pattern (0xA5), as recycled
//    heap memory can be, so a growth that fails to zero part of the spare
//    area shows;
//  - realloc always moves the block, so code that keeps a stale pointer
//    across a growth reads the pattern or freed memory;
//  - a test can watch the sizes asked for, make the allocator refuse, and
//    count the blocks handed out while it watched that are not yet freed.
// Elsewhere (macOS) the hooks are absent and the tests that need them skip.
#ifndef VELMORA_ALLOC_HOOKS_H
#define VELMORA_ALLOC_HOOKS_H

#include <cstddef>

// The byte that fresh heap memory holds in the test binary.
constexpr unsigned char freshbyte = 0xA5;

// True when the allocator is wrapped in this build.
bool allochooks();

// While one of these is alive, allocations are counted from 0, and the one
// numbered `refuse` and every later one return NULL: the allocator stays out
// of memory. Sizes of the first few are kept, and live() counts the blocks
// (of the first 64) allocated since and not yet freed.
struct AllocWatch {
    static constexpr long never = -1;
    explicit AllocWatch(long refuse = never);
    ~AllocWatch();
    long count() const;
    size_t size(long i) const;
    long live() const;
};

// Skips the current test where the allocator cannot be wrapped.
#define REQUIRE_ALLOC_HOOKS() \
    if (!allochooks()) GTEST_SKIP() << "the allocator cannot be wrapped on this platform"

#endif
