/* The kernel table and the cached choice of kernels_c.c, a C translation
 * unit of their own. */
#ifndef VELMORA_KERNELS_C_H
#define VELMORA_KERNELS_C_H

#include <velmora/kernels.h>

#ifdef __cplusplus
extern "C" {
#endif

const velmorakernelrow *ckernels(size_t *count);
velmorakernelfn *cchosenkernel(void);

#ifdef __cplusplus
}
#endif

#endif
