// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks): the
// block primitive encodeblock(). The kernels behind b64encode(), and the
// choice among them, are the installed header's <velmora/kernels.h>, which
// clients compile too.

#include "exports.h"

#include <velmora/buffer.h>
#include <velmora/kernels.h>

extern "C" VELMORA_EXPORT void encodeblock(const unsigned char *in, char *out, int nbytes)
{
    velmoramap3(in[0], in[1], nbytes > 1 ? in[2] : 0, out);
    if (nbytes <= 2)
        out[3] = '=';
    if (nbytes <= 1)
        out[2] = '=';
}
