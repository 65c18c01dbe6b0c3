/*
 * velmora/kernels.h - the base64 kernels and the choice among them, for C99
 * and C++11 on, without R's headers. The text of n bytes into
 * velmoraencodedlength(n) bytes of your own: velmorachosenkernel()(in, n, out).
 * A kernel for an instruction set is compiled for it by a target attribute,
 * whatever the flags, and runs once its row's canrun() says the CPU and the
 * system support it; VELMORA_PORTABLE leaves the portable one alone. All is
 * static: each translation unit has its own copy and cached choice.
 */
#ifndef VELMORA_KERNELS_H
#define VELMORA_KERNELS_H

#include "kernels/portable.h"
#include "kernels/avx2.h"
#include "kernels/avx512.h"
#include "kernels/neon.h"

typedef struct velmorakernelrow {
    const char *name;
    velmorakernelfn *encode;
    int (*canrun)(void);
    /* As /proc/cpuinfo's flags name them; "" for none beyond the target's. */
    const char *needs;
} velmorakernelrow;

static inline int velmoraalways(void)
{
    return 1;
}

/* In order of preference; the last one runs everywhere. */
static const velmorakernelrow velmorakernels[] = {
#ifdef VELMORA_HAVE_AVX512
    {"avx512vbmi", velmoraencodeavx512, velmorahaveavx512, "avx512f avx512bw avx512vbmi"},
#endif
#ifdef VELMORA_HAVE_AVX2
    {"avx2", velmoraencodeavx2, velmorahaveavx2, "avx2"},
#endif
#ifdef VELMORA_HAVE_NEON
    {"neon", velmoraencodeneon, velmoraalways, ""},
#endif
    {"portable", velmoraencodeportable, velmoraalways, ""},
};
#define VELMORA_KERNEL_COUNT (sizeof velmorakernels / sizeof velmorakernels[0])

static inline const velmorakernelrow *velmorapickkernel(void)
{
    const velmorakernelrow *k = velmorakernels;
#ifdef VELMORA_COUNT_PICK
    VELMORA_COUNT_PICK();
#endif
    while (!k->canrun())
        k++;
    return k;
}

/* Chosen once (cpuid is slow, under a hypervisor more so) by a constructor,
 * before any thread of the library can call; any thread may then read it.
 * A call before it ran chooses for itself. */
#if defined(__GNUC__) || defined(__clang__)
static velmorakernelfn *velmorakept;

__attribute__((constructor)) static void velmorakeepkernel(void)
{
    velmorakept = velmorapickkernel()->encode;
}

static inline velmorakernelfn *velmorachosenkernel(void)
{
    return velmorakept ? velmorakept : velmorapickkernel()->encode;
}
#else
static inline velmorakernelfn *velmorachosenkernel(void)
{
    return velmorapickkernel()->encode;
}
#endif

#endif /* VELMORA_KERNELS_H */
