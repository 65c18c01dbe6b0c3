// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks): the
// block primitive encodeblock(), the scalar reference path, and the table
// from which the fastest kernel this machine can run is chosen.

#include "exports.h"

#include <velmora/buffer.h>

#include "base64.h"

extern "C" VELMORA_EXPORT void encodeblock(const unsigned char *in, char *out, int nbytes)
{
    map3(in[0], in[1], nbytes > 1 ? in[2] : 0, out);
    if (nbytes <= 2)
        out[3] = '=';
    if (nbytes <= 1)
        out[2] = '=';
}

// Unlike encodeblock(), the missing bytes count as zero and are not read.
void encodetail(const unsigned char *in, size_t n, char *out)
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

static bool always() { return true; }

const kernelrow kernels[] = {
#ifdef VELMORA_HAVE_AVX2
    {"avx2", encodeavx2, haveavx2},
#endif
#ifdef VELMORA_HAVE_NEON
    {"neon", encodeneon, always},  // part of every aarch64 CPU
#endif
    {"portable", encodeportable, always},
};
const size_t kernelcount = sizeof kernels / sizeof kernels[0];

const kernelrow *pickkernel()
{
    const kernelrow *k = kernels;
    while (!k->canrun())
        k++;
    return k;
}
