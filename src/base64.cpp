// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks): the R
// entry b64encode(), the block primitive encodeblock() and the kernels.

#include <cstring>

#define R_NO_REMAP
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "base64.h"
#include <velmora/buffer.h>

static const char alphabet[] =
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

// A final group of one or two bytes, read no further than n.
static void encodetail(const unsigned char *in, size_t n, char *out)
{
    unsigned char block[3] = {in[0], n > 1 ? in[1] : (unsigned char)0, 0};
    encodeblock(block, out, static_cast<int>(n));
}

void encodescalar(const unsigned char *in, size_t n, char *out)
{
    for (; n >= 3; n -= 3, in += 3, out += 4)
        map3(in[0], in[1], in[2], out);
    if (n)
        encodetail(in, n, out);
}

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
                 Rf_type2char(TYPEOF(x)));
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
    encodescalar(RAW(x), n, reinterpret_cast<char *>(buf->storage));
    buf->fill = textlen;

    // Rf_mkCharLenCE() may end the call through R's error mechanism; the
    // cleanup releases the buffer on that path and on the normal one.
    encodejob job = {buf, result};
    R_ExecWithCleanup(storetext, &job, releasebuffer, &job);
    UNPROTECT(1);
    return result;
}
