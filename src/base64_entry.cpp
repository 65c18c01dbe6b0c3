// b64encode(), the R entry: a raw vector in, its base64 text out as a
// one-element character vector, or NULL with the warning "Out of memory!"
// when the text cannot be made.

#define R_NO_REMAP
#include <Rinternals.h>

#include <velmora/buffer.h>

#include "base64.h"
#include "exports.h"

// The longest input whose text and terminator fit the buffer's limit.
static const R_xlen_t maxinput = (BUF_MAX_SIZE - 1) / 4 * 3;

// Chosen once, when the library is loaded, and never changed.
static encodekernel *const kernel = pickkernel()->encode;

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

static SEXP outofmemory()
{
    Rf_warning("Out of memory!");
    return R_NilValue;
}

extern "C" VELMORA_EXPORT SEXP b64encode(SEXP x)
{
    if (TYPEOF(x) != RAWSXP)
        Rf_error("b64encode() needs a raw vector, not an object of type '%s'",
                 Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(x))));

    // An ALTREP vector answers these two with its own R code, which may
    // claim any length or end the call with an R error or a condition:
    // everything that can jump happens before velmora allocates anything.
    R_xlen_t length = XLENGTH(x);
    if (length < 0 || length > maxinput)
        return outofmemory();
    const unsigned char *bytes = RAW(x);
    size_t n = static_cast<size_t>(length);
    size_t textlen = encodedlength(n);
    SEXP result = PROTECT(Rf_allocVector(STRSXP, 1));

    // The whole text and its terminator are reserved in one growth.
    bytebuf *buf = bufnew(1024);
    if (!buf || bufgrow(buf, textlen + 1) < 0) {
        bufrelease(buf);
        UNPROTECT(1);
        return outofmemory();
    }
    kernel(bytes, n, reinterpret_cast<char *>(buf->storage));
    buf->fill = textlen;

    // Rf_mkCharLenCE() may end the call through R's error mechanism; the
    // cleanup releases the buffer on that path and on the normal one.
    encodejob job = {buf, result};
    R_ExecWithCleanup(storetext, &job, releasebuffer, &job);
    UNPROTECT(1);
    return result;
}
