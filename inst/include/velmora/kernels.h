/*
 * velmora/kernels.h - velmora's base64 kernels and the choice among them,
 * header-only, for C99 and later and C++11 and later; it needs none of R's
 * headers. velmora's b64encode() writes through the kernel that
 * velmorapickkernel() gives when velmora's library is loaded, and
 * velmoraputbase64() in <velmora/binding.h> through velmorachosenkernel().
 * To write the text of n bytes into memory of your own, of
 * velmoraencodedlength(n) bytes: velmorachosenkernel()(in, n, out).
 *
 * Each kernel family has a header of its own under velmora/kernels/ and a
 * row in the table below. A family that needs an instruction set is
 * compiled for it by a target attribute, whatever the unit's flags, and
 * runs only once its row's canrun() says the CPU and the operating system
 * support it; a translation unit for a target that has none of them (or
 * with VELMORA_PORTABLE defined) has the portable kernel alone.
 *
 * Everything here is static: each translation unit that includes this
 * header has its own copy and its own cached choice, and the linker sees
 * no name of it.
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
    int (*canrun)(void); /* does this CPU and operating system support it */
    /* The CPU features it needs, as Linux names them in /proc/cpuinfo's
     * flags, separated by spaces; "" for none beyond the target's own. */
    const char *needs;
} velmorakernelrow;

static inline int velmoraalways(void)
{
    return 1;
}

/* The kernels in order of preference; the last one runs everywhere. This
 * table is the one list of them: velmora and its tests read it. */
static const velmorakernelrow velmorakernels[] = {
#ifdef VELMORA_HAVE_AVX512
    {"avx512vbmi", velmoraencodeavx512, velmorahaveavx512, "avx512f avx512bw avx512vbmi"},
#endif
#ifdef VELMORA_HAVE_AVX2
    {"avx2", velmoraencodeavx2, velmorahaveavx2, "avx2"},
#endif
#ifdef VELMORA_HAVE_NEON
    {"neon", velmoraencodeneon, velmoraalways, ""}, /* part of every aarch64 CPU */
#endif
    {"portable", velmoraencodeportable, velmoraalways, ""},
};
#define VELMORA_KERNEL_COUNT (sizeof velmorakernels / sizeof velmorakernels[0])

/* The first row of the table that this machine can run. */
static inline const velmorakernelrow *velmorapickkernel(void)
{
    const velmorakernelrow *k = velmorakernels;
#ifdef VELMORA_COUNT_PICK
    VELMORA_COUNT_PICK();  /* a test's count of the choices made */
#endif
    while (!k->canrun())
        k++;
    return k;
}

/* velmorapickkernel()'s kernel, chosen once per translation unit (cpuid is
 * slow, and slower still under a hypervisor): where the compiler has
 * constructors, while the library that holds it is loaded, before any
 * thread of its can call; any thread may then read it. A call that comes
 * before the constructor ran (from another constructor) chooses for
 * itself. Elsewhere the table is asked every time. */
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
