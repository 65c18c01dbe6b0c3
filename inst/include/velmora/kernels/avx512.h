/*
 * velmora/kernels/avx512.h - the AVX-512 VBMI kernel for x86_64, 48 bytes a
 * step, after Muła and Lemire (2019): vpermb spreads 16 groups over 16
 * lanes, vpmultishiftqb takes their indices, vpermb looks them up.
 */
#ifndef VELMORA_KERNELS_AVX512_H
#define VELMORA_KERNELS_AVX512_H

#include "avx2.h"

#ifdef VELMORA_HAVE_X86
#define VELMORA_HAVE_AVX512 1

#include <immintrin.h>

#define VELMORA_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

VELMORA_AVX512_TARGET static inline __m512i velmoraavx512step(__m512i v)
{
    /* Group i as b1 b0 b2 b1 in lane i. */
    const __m512i spread = _mm512_set_epi32(
        0x2e2f2d2e, 0x2b2c2a2b, 0x28292728, 0x25262425, 0x22232122, 0x1f201e1f, 0x1c1d1b1c, 0x191a1819,
        0x16171516, 0x13141213, 0x10110f10, 0x0d0e0c0d, 0x0a0b090a, 0x07080607, 0x04050304, 0x01020001);
    /* The indices' bit offsets in each 32 bits: 10, 4, 22, 16. */
    const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040aLL);
    const __m512i alphabet = _mm512_loadu_si512(VELMORA_CAST(const void *, velmoraalphabet));
    /* Masked forms: gcc 12's plain intrinsics warn in C++. */
    const __mmask64 all = ~VELMORA_CAST(__mmask64, 0);
    __m512i idx = _mm512_maskz_multishift_epi64_epi8(
        all, shifts, _mm512_maskz_permutexvar_epi8(all, spread, v));
    return _mm512_maskz_permutexvar_epi8(all, idx, alphabet);
}

VELMORA_AVX512_TARGET static inline void velmoraencodeavx512(const unsigned char *in, size_t n,
                                                             char *out)
{
    /* The last steps load 48 bytes under a mask, reading nothing past. */
    for (; n >= 64; n -= 48, in += 48, out += 64)
        _mm512_storeu_si512(VELMORA_CAST(void *, out),
                            velmoraavx512step(_mm512_loadu_si512(VELMORA_CAST(const void *, in))));
    for (; n >= 48; n -= 48, in += 48, out += 64)
        _mm512_storeu_si512(VELMORA_CAST(void *, out),
                            velmoraavx512step(_mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFULL, in)));
    velmoraencodeavx2(in, n, out);
}

/* cpuid leaf 7 ebx bits 16, 30 and ecx bit 1; XCR0 bits 1, 2, 5, 6, 7. */
static inline int velmorahaveavx512(void)
{
    return velmorax86has(1u << 16 | 1u << 30, 1u << 1, 0xE6);
}

#endif
#endif /* VELMORA_KERNELS_AVX512_H */
