/*
 * velmora/kernels/avx512.h - the AVX-512 VBMI kernel for x86_64: 48 bytes
 * to 64 characters a step, defined where the AVX2 kernel is
 * (VELMORA_HAVE_AVX512).
 *
 * After Muła and Lemire, "Base64 encoding and decoding at almost the speed
 * of a memory copy" (2019): one vpermb spreads the 16 groups of 3 bytes
 * over 16 lanes of 4, one vpmultishiftqb takes each lane's four six-bit
 * indices from it, and a second vpermb looks all 64 up in the alphabet.
 */
#ifndef VELMORA_KERNELS_AVX512_H
#define VELMORA_KERNELS_AVX512_H

#include "avx2.h"

#ifdef VELMORA_HAVE_X86
#define VELMORA_HAVE_AVX512 1

#include <immintrin.h>

#define VELMORA_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

/* The text of one step, 48 bytes in the low lanes of v. */
VELMORA_AVX512_TARGET static inline __m512i velmoraavx512step(__m512i v)
{
    /* Group i's bytes b0 b1 b2 as b1 b0 b2 b1 in lane i: each six-bit index
     * then lies whole at a fixed bit of the lane's 32 bits. */
    const __m512i spread = _mm512_set_epi32(
        0x2e2f2d2e, 0x2b2c2a2b, 0x28292728, 0x25262425, 0x22232122, 0x1f201e1f, 0x1c1d1b1c, 0x191a1819,
        0x16171516, 0x13141213, 0x10110f10, 0x0d0e0c0d, 0x0a0b090a, 0x07080607, 0x04050304, 0x01020001);
    /* The bit offsets of the four indices, in text order, in each half of
     * a 64-bit word: 10, 4, 22, 16. */
    const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040aLL);
    const __m512i alphabet = _mm512_loadu_si512(VELMORA_CAST(const void *, velmoraalphabet));
    /* The masked forms with every lane set are the plain instructions:
     * the plain intrinsics of gcc 12 warn (maybe-uninitialized) in C++. */
    const __mmask64 all = ~VELMORA_CAST(__mmask64, 0);
    __m512i idx = _mm512_maskz_multishift_epi64_epi8(
        all, shifts, _mm512_maskz_permutexvar_epi8(all, spread, v));
    /* vpermb reads the low six bits of each index. */
    return _mm512_maskz_permutexvar_epi8(all, idx, alphabet);
}

VELMORA_AVX512_TARGET static inline void velmoraencodeavx512(const unsigned char *in, size_t n,
                                                             char *out)
{
    /* A full 64-byte load while 64 bytes remain; the last step or two
     * load 48 bytes under a mask, which reads nothing past them. */
    for (; n >= 64; n -= 48, in += 48, out += 64)
        _mm512_storeu_si512(VELMORA_CAST(void *, out),
                            velmoraavx512step(_mm512_loadu_si512(VELMORA_CAST(const void *, in))));
    for (; n >= 48; n -= 48, in += 48, out += 64)
        _mm512_storeu_si512(VELMORA_CAST(void *, out),
                            velmoraavx512step(_mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFULL, in)));
    velmoraencodeavx2(in, n, out);
}

/* AVX512F, AVX512BW (cpuid leaf 7, ebx bits 16 and 30) and AVX512VBMI (ecx
 * bit 1), with the SSE, YMM, opmask and ZMM state saved (XCR0 bits 1, 2, 5,
 * 6 and 7). */
static inline int velmorahaveavx512(void)
{
    return velmorax86has(1u << 16 | 1u << 30, 1u << 1, 0xE6);
}

#endif
#endif /* VELMORA_KERNELS_AVX512_H */
