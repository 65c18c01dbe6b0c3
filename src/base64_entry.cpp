// b64encode(), the R entry, whose contract is <velmora/binding.h>'s.

#include <cstdio>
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

// The entry's conditions are raised by R functions of velmora's namespace:
// `call` is a call of one, evaluated there.
static void callvelmora(SEXP call)
{
    PROTECT(call);
    SEXP name = PROTECT(Rf_mkString("velmora"));
    Rf_eval(call, R_FindNamespace(name));
    UNPROTECT(2);
}

// NULL, after warn_no_text()'s warning "Out of memory!".
static SEXP outofmemory()
{
    callvelmora(Rf_lang1(Rf_install("warn_no_text")));
    return R_NilValue;
}

// refuse_argument() makes a velmora_invalid_argument error with the call of
// the function that made the .Call.
[[noreturn]] static void refuse(const char *message)
{
    SEXP text = PROTECT(Rf_mkString(message));
    callvelmora(Rf_lang2(Rf_install("refuse_argument"), text));
    Rf_error("%s", message);
}

[[noreturn]] static void notraw(SEXP x, R_xlen_t i)
{
    char message[512];
    snprintf(message, sizeof message,
             "b64encode() needs a list of raw vectors (or NULL), but element %.0f is an "
             "object of type '%s': %s",
             static_cast<double>(i) + 1, Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(x))),
             TYPEOF(x) == STRSXP ? "convert text with lapply(x, charToRaw)"
                                 : "convert R objects with lapply(x, serialize, NULL)");
    refuse(message);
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

// The list's texts through the one buffer, under a cleanup, as an element's
// ALTREP methods and R's string allocation may jump. An ALTREP list may hand
// out another element, or an element claim another length, than when it was
// checked: R_NilValue when one no longer fits the buffer.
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
    // Every element is checked, and the longest text found, before velmora
    // allocates anything, so that an R error here leaves nothing behind. An
    // ALTREP list's element may be new, so it is protected while its own
    // methods run.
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
        char message[256];
        snprintf(message, sizeof message, "b64encode() needs a raw vector, not an object of type '%s': %s",
                 Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(x))),
                 TYPEOF(x) == STRSXP ? "encode text with b64encode(charToRaw(x))"
                                     : "encode an R object with b64encode(serialize(x, NULL))");
        refuse(message);
    }

    // An ALTREP vector answers these two with R code that may claim any
    // length or jump, so both come before velmora allocates anything.
    // Read-only, so that a wrapper keeps its payload and flags where R lets
    // it (test-altrep.R says which R does) and a read-only class is read.
    R_xlen_t length = XLENGTH(x);
    if (length < 0 || length > maxinput)
        return outofmemory();
    const unsigned char *bytes = static_cast<const unsigned char *>(DATAPTR_RO(x));
    size_t n = static_cast<size_t>(length);
    size_t textlen = velmoraencodedlength(n);
    SEXP result = PROTECT(Rf_allocVector(STRSXP, 1));

    // One growth for the text and its terminator, whose bytes the kernel
    // writes without their being zeroed first.
    bytebuf *buf = bufnew(1024);
    char *text = buf ? bufspace(buf, textlen) : nullptr;
    if (!text) {
        bufrelease(buf);
        UNPROTECT(1);
        return outofmemory();
    }
    kernel(bytes, n, text);

    // Rf_mkCharLenCE() may jump: the buffer is released before it, or by a
    // cleanup (see shorttext).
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
