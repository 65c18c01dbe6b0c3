/* The kernel header compiled as a C client compiles it (C99, every warning
 * an error, on every target the suite is built for), so that the tests run
 * the C compiler's kernels beside the C++ compiler's. */
#include <velmora/kernels.h>

#include "kernels_c.h"

const velmorakernelrow *ckernels(size_t *count)
{
    *count = VELMORA_KERNEL_COUNT;
    return velmorakernels;
}

velmorakernelfn *cchosenkernel(void)
{
    return velmorachosenkernel();
}
