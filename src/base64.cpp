/*
 * Turns one group of up to three bytes into base64, padding with "=".
 */
#include "exports.h"

#include <velmora/buffer.h>
#include <velmora/kernels.h>

extern "C" VELMORA_EXPORT void encodeblock(const unsigned char *in, char *out, int nbytes)
{
    velmoramap3(in[0], in[1], nbytes > 1 ? in[2] : 0, out);
    // One byte passes both tests, so its text ends in "==".
    if (nbytes <= 2)
        out[3] = '=';
    if (nbytes <= 1)
        out[2] = '=';
}
