// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks): the R
// entry b64encode(), the block primitive encodeblock() and the kernels.

#include <cstring>

#define R_NO_REMAP
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "base64.h"
#include <velmora/buffer.h>

static constexpr char alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 3-to-4 mapping shared by every path that writes text.
static inline void map3(unsigned b0, unsigned b1, unsigned b2, char *out)
{
    out[0] = alphabet[b0 >> 2];
    out[1] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[2] = alphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out[3] = alphabet[b2 & 63];
}

extern "C" attribute_visible void encodeblock(const unsigned char *in, char *out, int nbytes)
{
    map3(in[0], in[1], nbytes > 1 ? in[2] : 0, out);
    if (nbytes <= 2)
        out[3] = '=';
    if (nbytes <= 1)
        out[2] = '=';
}

// A final group of one or two bytes, read no further than n: unlike
// encodeblock(), the missing bytes count as zero.
static void encodetail(const unsigned char *in, size_t n, char *out)
{
    map3(in[0], n > 1 ? in[1] : 0, 0, out);
    out[3] = '=';
    if (n == 1)
        out[2] = '=';
}

void encodescalar(const unsigned char *in, size_t n, char *out)
{
    for (; n >= 3; n -= 3, in += 3, out += 4)
        map3(in[0], in[1], in[2], out);
    if (n)
        encodetail(in, n, out);
}

namespace {
// pairs.c[v] holds the two characters of the 12-bit value v.
struct pairtable {
    char c[4096][2];
    constexpr pairtable() : c{}
    {
        for (int v = 0; v < 4096; v++) {
            c[v][0] = alphabet[v >> 6];
            c[v][1] = alphabet[v & 63];
        }
    }
};
constexpr pairtable pairs;
} // namespace

void encodepairs(const unsigned char *in, size_t n, char *out)
{
    for (; n >= 3; n -= 3, in += 3, out += 4) {
        unsigned v = (unsigned)in[0] << 16 | (unsigned)in[1] << 8 | in[2];
        memcpy(out, pairs.c[v >> 12], 2);
        memcpy(out + 2, pairs.c[v & 0xFFF], 2);
    }
    if (n)
        encodetail(in, n, out);
}

#ifdef VELMORA_HAVE_AVX2_KERNEL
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
    encodepairs(in, n, out);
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

encodekernel *pickkernel()
{
#ifdef VELMORA_HAVE_AVX2_KERNEL
    if (haveavx2())
        return encodeavx2;
#endif
    return encodepairs;
}

// Chosen once, when the library is loaded, and never changed.
static encodekernel *const kernel = pickkernel();

// b64encode(): the text is reserved in one growth, which also refuses an
// input whose text and terminator exceed the buffer's limit before any work.

namespace {
struct encodejob {
    bytebuf *buf;
    SEXP result;
};
}

static SEXP storetext(void *data)
{
    encodejob *job = static_cast<encodejob *>(data);
    const char *text = bufcstr(job->buf);
    SET_STRING_ELT(job->result, 0,
                   Rf_mkCharLenCE(text, static_cast<int>(job->buf->fill), CE_NATIVE));
    return job->result;
}

static void releasebuffer(void *data)
{
    bufrelease(static_cast<encodejob *>(data)->buf);
}

extern "C" attribute_visible SEXP b64encode(SEXP x)
{
    if (TYPEOF(x) != RAWSXP)
        Rf_error("b64encode() needs a raw vector, not an object of type '%s'",
                 Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(x))));
    size_t n = static_cast<size_t>(XLENGTH(x));
    size_t textlen = encodedlength(n);

    // Allocated before the buffer so that an R error in it cannot strand one.
    SEXP result = PROTECT(Rf_allocVector(STRSXP, 1));
    bytebuf *buf = bufnew(1024);
    if (!buf || bufgrow(buf, textlen + 1) < 0) {
        bufrelease(buf);
        UNPROTECT(1);
        Rf_warning("Out of memory!");
        return R_NilValue;
    }
    kernel(RAW(x), n, reinterpret_cast<char *>(buf->storage));
    buf->fill = textlen;

    // Rf_mkCharLenCE() may end the call through R's error mechanism; the
    // cleanup releases the buffer on that path and on the normal one.
    encodejob job = {buf, result};
    R_ExecWithCleanup(storetext, &job, releasebuffer, &job);
    UNPROTECT(1);
    return result;
}
