// Encoding kernels behind b64encode(), visible to the native tests.
#ifndef VELMORA_BASE64_H
#define VELMORA_BASE64_H

#include <cstddef>

// Writes the base64 text of in[0..n), 4 * ceil(n / 3) characters with "="
// padding and no terminator, to out.
typedef void encodekernel(const unsigned char *in, size_t n, char *out);

// Group by group, straight from the 3-to-4 mapping: the reference that the
// faster kernels are tested against.
encodekernel encodescalar;

// Two characters per lookup in a table of all 4096 pairs: portable, and the
// fallback wherever no vector kernel applies.
encodekernel encodepairs;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_HAVE_AVX2_KERNEL 1
// 24 bytes to 32 characters per step with AVX2. Call only if haveavx2().
encodekernel encodeavx2;
bool haveavx2();
#endif

// The fastest kernel this CPU and operating system can run.
encodekernel *pickkernel();

inline size_t encodedlength(size_t n) { return (n + 2) / 3 * 4; }

#endif
