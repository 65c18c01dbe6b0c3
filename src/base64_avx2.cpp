// The AVX2 kernel for x86_64: 24 bytes to 32 characters a step. Only this
// function is compiled for AVX2, and it is chosen only when haveavx2() says
// the CPU and the operating system support it.

#include "base64.h"

#ifdef VELMORA_HAVE_AVX2
#include <cpuid.h>
#include <immintrin.h>

// Each 128-bit lane takes 12 input bytes, four groups b0 b1 b2, and turns
// them into the 16 six-bit indices of their characters, then into ASCII.
__attribute__((target("avx2"))) void encodeavx2(const unsigned char *in, size_t n, char *out)
{
    // Per group, the bytes b1 b0 b2 b1: each 16-bit half then holds two
    // adjacent input bytes with the wanted six bits at fixed places.
    const __m256i spread = _mm256_setr_epi8(
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Index 0 and 2 of each group, shifted down by mulhi; 1 and 3 shifted up
    // by mullo; every index ends in the low six bits of its own byte.
    const __m256i mask02 = _mm256_set1_epi32(0x0FC0FC00);
    const __m256i shift02 = _mm256_set1_epi32(0x04000040);
    const __m256i mask13 = _mm256_set1_epi32(0x003F03F0);
    const __m256i shift13 = _mm256_set1_epi32(0x01000010);
    // ASCII = index + offset, the offset looked up by the index's range:
    // 0 for 26..51, 1..10 for the digits, 11 "+", 12 "/", 13 for A..Z.
    const __m256i offsets = _mm256_setr_epi8(
        71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,
        71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);

    // Two 16-byte loads of which 12 bytes each are used: stay 4 bytes clear
    // of the end of the input.
    for (; n >= 28; n -= 24, in += 24, out += 32) {
        __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 12)), 1);
        v = _mm256_shuffle_epi8(v, spread);
        __m256i idx = _mm256_or_si256(
            _mm256_mulhi_epu16(_mm256_and_si256(v, mask02), shift02),
            _mm256_mullo_epi16(_mm256_and_si256(v, mask13), shift13));
        __m256i range = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
        __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
        range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        __m256i text = _mm256_add_epi8(idx, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), text);
    }
    encodeportable(in, n, out);
}

// AVX2 needs the CPU to have it and the operating system to save the YMM
// registers (XCR0 bits 1 and 2), which only xgetbv can tell.
bool haveavx2()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    unsigned xcr0, xcr0high;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0high) : "c"(0));
    if ((xcr0 & 6) != 6)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif
