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

inline size_t encodedlength(size_t n) { return (n + 2) / 3 * 4; }

#endif
