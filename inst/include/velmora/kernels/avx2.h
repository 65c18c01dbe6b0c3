/* velmora/kernels/avx2.h - the AVX2 kernel for x86_64, 24 bytes a step. */
#ifndef VELMORA_KERNELS_AVX2_H
#define VELMORA_KERNELS_AVX2_H

#include "portable.h"
#include "x86.h"

#ifdef VELMORA_HAVE_X86
#define VELMORA_HAVE_AVX2 1

#include <immintrin.h>

__attribute__((target("avx2"))) static inline void velmoraencodeavx2(const unsigned char *in,
                                                                      size_t n, char *out)
{
    /* Per group b1 b0 b2 b1: each index at a fixed place in a 16-bit half. */
    const __m256i spread = _mm256_setr_epi8(
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    /* Indices 0 and 2 shifted down by mulhi, 1 and 3 up by mullo. */
    const __m256i mask02 = _mm256_set1_epi32(0x0FC0FC00);
    const __m256i shift02 = _mm256_set1_epi32(0x04000040);
    const __m256i mask13 = _mm256_set1_epi32(0x003F03F0);
    const __m256i shift13 = _mm256_set1_epi32(0x01000010);
    /* Offsets by range: 0 for 26..51, 1..10 digits, 11 "+", 12 "/", 13 A..Z. */
    const __m256i offsets = _mm256_setr_epi8(
        71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,
        71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);

    /* 16-byte loads using 12: stay 4 bytes clear of the end. */
    for (; n >= 28; n -= 24, in += 24, out += 32) {
        __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(VELMORA_CAST(const __m128i *, VELMORA_CAST(const void *, in)))),
            _mm_loadu_si128(VELMORA_CAST(const __m128i *, VELMORA_CAST(const void *, in + 12))), 1);
        __m256i idx, range, upper, text;
        v = _mm256_shuffle_epi8(v, spread);
        idx = _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(v, mask02), shift02),
                              _mm256_mullo_epi16(_mm256_and_si256(v, mask13), shift13));
        range = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
        upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
        range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        text = _mm256_add_epi8(idx, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(VELMORA_CAST(__m256i *, VELMORA_CAST(void *, out)), text);
    }
    velmoraencodeportable(in, n, out);
}

/* cpuid leaf 7 ebx bit 5; XCR0 bits 1 and 2 (SSE, YMM). */
static inline int velmorahaveavx2(void)
{
    return velmorax86has(1u << 5, 0, 0x6);
}

#endif
#endif /* VELMORA_KERNELS_AVX2_H */
