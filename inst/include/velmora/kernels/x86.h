/* velmora/kernels/x86.h - cpuid and xgetbv for the kernels' canrun(). */
#ifndef VELMORA_KERNELS_X86_H
#define VELMORA_KERNELS_X86_H

#if !defined(VELMORA_PORTABLE) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_HAVE_X86 1

/* Not <cpuid.h>, whose macros clash with a client's <intrin.h> on Windows. */
static inline void velmoracpuid(unsigned leaf, unsigned subleaf, unsigned r[4])
{
    __asm__("cpuid" : "=a"(r[0]), "=b"(r[1]), "=c"(r[2]), "=d"(r[3]) : "a"(leaf), "c"(subleaf));
}

/* Leaf 7's ebx and ecx hold every bit of ebx7 and ecx7, and the system
 * saves every state of xcr0 (xgetbv, once cpuid has OSXSAVE and AVX). */
static inline int velmorax86has(unsigned ebx7, unsigned ecx7, unsigned xcr0)
{
    unsigned r[4], low, high;
    velmoracpuid(0, 0, r);
    if (r[0] < 7)
        return 0;
    velmoracpuid(1, 0, r);
    if (!(r[2] & (1u << 27)) || !(r[2] & (1u << 28)))  /* OSXSAVE, AVX */
        return 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    (void) high;
    if ((low & xcr0) != xcr0)
        return 0;
    velmoracpuid(7, 0, r);
    return (r[1] & ebx7) == ebx7 && (r[2] & ecx7) == ecx7;
}

#endif
#endif /* VELMORA_KERNELS_X86_H */
