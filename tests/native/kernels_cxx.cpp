// The kernel table compiled as a strict C++ client compiles it (every
// warning an error, old-style casts among them), and the choice it keeps,
// with each choice counted.
static int picks;
#define VELMORA_COUNT_PICK() picks++

#include "kernels_c.h"

const velmorakernelrow *cxxkernels(size_t *count)
{
    *count = VELMORA_KERNEL_COUNT;
    return velmorakernels;
}

velmorakernelfn *cxxchosenkernel() { return velmorachosenkernel(); }

int cxxpicks() { return picks; }
