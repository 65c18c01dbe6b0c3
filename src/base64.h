// The base64 core behind b64encode() and encodeblock(): the 3-to-4 mapping,
// the scalar reference path and the table of fast kernels. Needs no R.
#ifndef VELMORA_BASE64_H
#define VELMORA_BASE64_H

#include <cstddef>

// Writes the base64 text of in[0..n), 4 * ceil(n / 3) characters with "="
// padding and no terminator, to out. Reads nothing past in[n - 1].
typedef void encodekernel(const unsigned char *in, size_t n, char *out);

struct kernelrow {
    const char *name;
    encodekernel *encode;
    bool (*canrun)();  // does this CPU and operating system support it
};

// The fast kernels, in order of preference; the last one runs everywhere.
// A kernel family lives in a file of its own (base64_<family>.cpp), is
// declared below, and has its row in the table in base64.cpp.
extern const kernelrow kernels[];
extern const size_t kernelcount;

// The first row of the table that this machine can run.
const kernelrow *pickkernel();

// Group by group, straight from the mapping: the reference that the kernels
// are tested against.
encodekernel encodescalar;

// A final group of one or two bytes (n is 1 or 2), read no further than n.
void encodetail(const unsigned char *in, size_t n, char *out);

// The kernels, each declared by its family's file.
encodekernel encodeportable;
#if !defined(VELMORA_PORTABLE) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_HAVE_AVX2 1
encodekernel encodeavx2;
bool haveavx2();
#endif
#if !defined(VELMORA_PORTABLE) && defined(__aarch64__)
#define VELMORA_HAVE_NEON 1
encodekernel encodeneon;
#endif

inline size_t encodedlength(size_t n) { return (n + 2) / 3 * 4; }

// The base64 alphabet of RFC 4648, value to character.
constexpr char alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 3-to-4 mapping shared by every path that writes text.
inline void map3(unsigned b0, unsigned b1, unsigned b2, char *out)
{
    out[0] = alphabet[b0 >> 2];
    out[1] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[2] = alphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out[3] = alphabet[b2 & 63];
}

#endif
