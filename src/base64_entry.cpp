// b64encode(), the R entry: a raw vector in, its base64 text out as a
// one-element character vector, or NULL with the warning "Out of memory!"
// when the text cannot be made.

#include <cstring>

#define R_NO_REMAP
#include <Rinternals.h>

#include <velmora/buffer.h>

#include "base64.h"
#include "buffer_internal.h"
#include "exports.h"

// The longest input whose text and terminator fit the buffer's limit.
static const R_xlen_t maxinput = (BUF_MAX_SIZE - 1) / 4 * 3;

// Texts up to this long go to R from a copy on the stack. Past about this
// length, copying costs more than a cleanup context.
static const size_t shorttext = 256;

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
        Rf_error("b64encode() needs a raw vector, not an object of type '%s': %s",
                 Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(x))),
                 TYPEOF(x) == STRSXP ? "encode text with b64encode(charToRaw(x))"
                                     : "encode an R object with b64encode(serialize(x, NULL))");

    // An ALTREP vector answers these two with its own R code, which may
    // claim any length or end the call with an R error or a condition:
    // everything that can jump happens before velmora allocates anything.
    // The bytes are only read, so they are asked for read-only: for a
    // writable pointer (RAW(), and in R 4.2 RAW_RO() as well) a wrapper
    // copies its payload and drops its sortedness and NA flags, and a class
    // whose bytes cannot be written (a mapped file) refuses. From R 4.6.2 on
    // a wrapper resets its flags for a read-only pointer as well, and copies
    // its payload where that may be shared: R's own choice, which older R
    // does not make, so the read-only request still spares them there.
    R_xlen_t length = XLENGTH(x);
    if (length < 0 || length > maxinput)
        return outofmemory();
    const unsigned char *bytes = static_cast<const unsigned char *>(DATAPTR_RO(x));
    size_t n = static_cast<size_t>(length);
    size_t textlen = encodedlength(n);
    SEXP result = PROTECT(Rf_allocVector(STRSXP, 1));

    // The whole text and its terminator are reserved in one growth, which
    // leaves the text's bytes for the kernel to write rather than zeroing
    // them first.
    bytebuf *buf = bufnew(1024);
    char *text = buf ? bufspace(buf, textlen) : nullptr;
    if (!text) {
        bufrelease(buf);
        UNPROTECT(1);
        return outofmemory();
    }
    kernel(bytes, n, text);

    // Rf_mkCharLenCE() may end the call through R's error mechanism. A
    // short text is copied to the stack and the buffer released before R
    // sees it, which costs less than the cleanup context that keeps a
    // longer one safe: that releases the buffer on R's error path and on
    // the normal one.
    if (textlen <= shorttext) {
        char copy[shorttext];
        memcpy(copy, text, textlen);
        bufrelease(buf);
        SET_STRING_ELT(result, 0, Rf_mkCharLenCE(copy, static_cast<int>(textlen), CE_NATIVE));
    } else {
        encodejob job = {buf, result};
        R_ExecWithCleanup(storetext, &job, releasebuffer, &job);
    }
    UNPROTECT(1);
    return result;
}
