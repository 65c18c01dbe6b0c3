/*
 * velmora/kernels/x86.h - what an x86_64 CPU and its operating system
 * support, for the kernels' canrun(): cpuid, and xgetbv for the register
 * state the operating system saves. Defined where the compiler is gcc or
 * clang on x86_64 (VELMORA_HAVE_X86).
 */
#ifndef VELMORA_KERNELS_X86_H
#define VELMORA_KERNELS_X86_H

#if !defined(VELMORA_PORTABLE) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_HAVE_X86 1

/* cpuid, with inline assembly rather than <cpuid.h>, whose macros (__cpuid
 * among them) would clash with a client's <intrin.h> on Windows. */
static inline void velmoracpuid(unsigned leaf, unsigned subleaf, unsigned r[4])
{
    __asm__("cpuid" : "=a"(r[0]), "=b"(r[1]), "=c"(r[2]), "=d"(r[3]) : "a"(leaf), "c"(subleaf));
}

/* Whether the CPU has every bit of ebx7 in cpuid leaf 7's ebx and of ecx7
 * in its ecx, and the operating system saves every register state of
 * xcr0 (XCR0's bits). Only xgetbv can tell the latter, once cpuid says the
 * instruction is there (OSXSAVE) along with AVX. */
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
