// b64encode(), the R entry: a raw vector in, its base64 text out as a
// one-element character vector, or NULL with the warning "Out of memory!"
// when the text cannot be made. A list of raw vectors gives the text of
// each, NA for a NULL element, and NULL with that warning when any text
// cannot be made.

#include <cstring>

#include "exports.h"

#define R_NO_REMAP
#include <Rinternals.h>

#include <velmora/buffer.h>
#include <velmora/kernels.h>

#include "buffer_internal.h"

// The longest input whose text and terminator fit the buffer's limit.
static const R_xlen_t maxinput = (BUF_MAX_SIZE - 1) / 4 * 3;

// Texts up to this long go to R from a copy on the stack. Past about this
// length, copying costs more than a cleanup context.
static const size_t shorttext = 256;

// Chosen once, when the library is loaded, and never changed.
static velmorakernelfn *const kernel = velmorapickkernel()->encode;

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

[[noreturn]] static void notraw(SEXP x, R_xlen_t i)
{
    Rf_error("b64encode() needs a list of raw vectors (or NULL), but element %.0f is an "
             "object of type '%s': %s",
             static_cast<double>(i) + 1, Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(x))),
             TYPEOF(x) == STRSXP ? "convert text with lapply(x, charToRaw)"
                                 : "convert R objects with lapply(x, serialize, NULL)");
}

namespace {
struct listjob {
    SEXP list;
    R_xlen_t count;  // the list's length when it was checked
    SEXP result;
    bytebuf *buf;
    char *text;      // the buffer's storage, room for `room` characters
    size_t room;
};
}

// The list's texts one after another through the one buffer, each element
// read read-only, as b64encode() reads a single vector. It runs under a
// cleanup that releases the buffer, since an element's ALTREP methods and
// R's string allocation may end the call. An ALTREP list may hand out
// another element than it did when it was checked, and an ALTREP element
// claim another length, so each is checked again: R_NilValue when one no
// longer fits the buffer.
static SEXP storetexts(void *data)
{
    listjob *job = static_cast<listjob *>(data);
    PROTECT_INDEX held;
    PROTECT_WITH_INDEX(R_NilValue, &held);
    for (R_xlen_t i = 0; i < job->count; i++) {
        SEXP x = VECTOR_ELT(job->list, i);
        REPROTECT(x, held);
        if (x == R_NilValue) {
            SET_STRING_ELT(job->result, i, NA_STRING);
            continue;
        }
        if (TYPEOF(x) != RAWSXP)
            notraw(x, i);
        R_xlen_t length = XLENGTH(x);
        if (length < 0 || length > maxinput
            || velmoraencodedlength(static_cast<size_t>(length)) > job->room) {
            UNPROTECT(1);
            return R_NilValue;
        }
        size_t n = static_cast<size_t>(length);
        kernel(static_cast<const unsigned char *>(DATAPTR_RO(x)), n, job->text);
        SET_STRING_ELT(job->result, i,
                       Rf_mkCharLenCE(job->text, static_cast<int>(velmoraencodedlength(n)), CE_NATIVE));
    }
    UNPROTECT(1);
    return job->result;
}

static void releaselistbuffer(void *data)
{
    bufrelease(static_cast<listjob *>(data)->buf);
}

static SEXP encodelist(SEXP list)
{
    // Every element is checked, and the longest text found, before
    // velmora allocates anything, so that a wrong element or an ALTREP
    // length method's R error leaves nothing behind, and an input that
    // cannot be encoded is refused before any work. The element of an
    // ALTREP list may be new, and is protected while its own methods run.
    R_xlen_t count = XLENGTH(list);
    size_t longest = 0;
    PROTECT_INDEX held;
    PROTECT_WITH_INDEX(R_NilValue, &held);
    for (R_xlen_t i = 0; i < count; i++) {
        SEXP x = VECTOR_ELT(list, i);
        REPROTECT(x, held);
        if (x == R_NilValue)
            continue;
        if (TYPEOF(x) != RAWSXP)
            notraw(x, i);
        R_xlen_t length = XLENGTH(x);
        if (length < 0 || length > maxinput) {
            UNPROTECT(1);
            return outofmemory();
        }
        size_t textlen = velmoraencodedlength(static_cast<size_t>(length));
        if (textlen > longest)
            longest = textlen;
    }
    UNPROTECT(1);

    // A list of empty texts needs no buffer, and so cannot fail.
    char notext[1] = {0};
    SEXP result = PROTECT(Rf_allocVector(STRSXP, count));
    listjob job = {list, count, result, nullptr, notext, longest};
    if (longest) {
        job.buf = bufnew(1024);
        job.text = job.buf ? bufspace(job.buf, longest) : nullptr;
        if (!job.text) {
            bufrelease(job.buf);
            UNPROTECT(1);
            return outofmemory();
        }
    }
    SEXP done = R_ExecWithCleanup(storetexts, &job, releaselistbuffer, &job);
    if (done == R_NilValue) {
        UNPROTECT(1);
        return outofmemory();
    }
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (names != R_NilValue)
        Rf_setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(1);
    return result;
}

extern "C" VELMORA_EXPORT SEXP b64encode(SEXP x)
{
    if (TYPEOF(x) != RAWSXP) {
        if (TYPEOF(x) == VECSXP)
            return encodelist(x);
        Rf_error("b64encode() needs a raw vector, not an object of type '%s': %s",
                 Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(x))),
                 TYPEOF(x) == STRSXP ? "encode text with b64encode(charToRaw(x))"
                                     : "encode an R object with b64encode(serialize(x, NULL))");
    }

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
    size_t textlen = velmoraencodedlength(n);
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
