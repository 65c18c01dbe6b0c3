/* The kernel table and the kept choice of kernels_c.c, a C translation
 * unit of their own, and of kernels_cxx.cpp, a C++ one that also counts
 * the choices it made. */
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

const velmorakernelrow *cxxkernels(size_t *count);
velmorakernelfn *cxxchosenkernel();
int cxxpicks();
#endif

#endif
