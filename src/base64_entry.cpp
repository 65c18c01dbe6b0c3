// b64encode(), the R entry, whose contract is <velmora/binding.h>'s.

#include <climits>
#include <cstdint>
#include <cstdlib>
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

// refuse_input() and refuse_element() make the velmora_invalid_argument
// error, with the call of the function that made the .Call.
[[noreturn]] static void refuse(SEXP call)
{
    callvelmora(call);
    Rf_error("velmora refused the argument");
}

// x as an argument of a call, unevaluated: it may be a symbol or a call.
static SEXP quoted(SEXP x)
{
    return Rf_lang2(Rf_install("quote"), x);
}

[[noreturn]] static void notraw(SEXP x, R_xlen_t i)
{
    SEXP element = PROTECT(quoted(x));
    SEXP number = PROTECT(Rf_ScalarReal(static_cast<double>(i) + 1));
    refuse(Rf_lang3(Rf_install("refuse_element"), element, number));
}

// The bytes of list element i, x (not NULL), or -1 past the input limit or
// for a negative length (an ALTREP vector may claim one); any type but raw
// is refused.
static R_xlen_t elementbytes(SEXP x, R_xlen_t i)
{
    if (TYPEOF(x) != RAWSXP)
        notraw(x, i);
    R_xlen_t length = XLENGTH(x);
    return length < 0 || length > maxinput ? -1 : length;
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
        R_xlen_t length = elementbytes(x, i);
        if (length < 0 || velmoraencodedlength(static_cast<size_t>(length)) > job->room) {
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
        R_xlen_t length = elementbytes(x, i);
        if (length < 0) {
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

namespace {
struct linesjob {
    SEXP source;     // a raw vector, or texts
    size_t bytes;    // a raw vector's length, read once
    SEXP result;
    size_t width, first, between;
    const char *end;
    size_t endlen;
    R_xlen_t count;  // the texts' number when they were measured
    char *lines;     // room for the longest result, and for a raw vector's text after it
    size_t room;
};
}

// How many line ends a text of n characters gets: one after each full line,
// but, where `between`, none after the last.
static size_t lineends(const linesjob *job, size_t n)
{
    size_t first = job->first + job->between;
    return n < first ? 0 : 1 + (n - first) / job->width;
}

// The length of a text of n characters in lines, or SIZE_MAX past what one
// R string holds.
static size_t linedlength(const linesjob *job, size_t n)
{
    size_t ends = lineends(job, n);
    if (n > INT_MAX || (job->endlen && ends > (static_cast<size_t>(INT_MAX) - n) / job->endlen))
        return SIZE_MAX;
    return n + ends * job->endlen;
}

// The one cut: n characters into lines at `to`; gives the lines' length.
static size_t cutlines(const linesjob *job, const char *from, size_t n, char *to)
{
    char *start = to;
    size_t ends = lineends(job, n);
    for (size_t k = 0, line = job->first; k < ends; k++, line = job->width) {
        memcpy(to, from, line);
        memcpy(to + line, job->end, job->endlen);
        to += line + job->endlen;
        from += line;
        n -= line;
    }
    memcpy(to, from, n);
    return static_cast<size_t>(to + n - start);
}

static SEXP storelines(void *data)
{
    linesjob *job = static_cast<linesjob *>(data);
    if (TYPEOF(job->source) == RAWSXP) {
        size_t n = job->bytes;
        size_t textlen = velmoraencodedlength(n);
        char *text = job->lines + linedlength(job, textlen);
        kernel(static_cast<const unsigned char *>(DATAPTR_RO(job->source)), n, text);
        size_t length = cutlines(job, text, textlen, job->lines);
        SET_STRING_ELT(job->result, 0, Rf_mkCharLenCE(job->lines, static_cast<int>(length), CE_NATIVE));
        return job->result;
    }
    // An ALTREP vector may hand out a longer text than it was measured by.
    for (R_xlen_t i = 0; i < job->count; i++) {
        SEXP text = STRING_ELT(job->source, i);
        if (text == NA_STRING) {
            SET_STRING_ELT(job->result, i, NA_STRING);
            continue;
        }
        size_t n = static_cast<size_t>(LENGTH(text));
        if (linedlength(job, n) > job->room)
            return R_NilValue;
        size_t length = cutlines(job, CHAR(text), n, job->lines);
        SET_STRING_ELT(job->result, i, Rf_mkCharLenCE(job->lines, static_cast<int>(length), CE_NATIVE));
    }
    return job->result;
}

static void releaselines(void *data)
{
    free(static_cast<linesjob *>(data)->lines);
}

// A line width from R, a whole number of at least 1; a width past any
// string's length is as good as none.
static size_t linewidth(SEXP x)
{
    bool number = (TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP) && XLENGTH(x) == 1;
    double width = number ? Rf_asReal(x) : 0;
    if (!(width >= 1))
        Rf_error("a line width must be a number of at least 1");
    return width <= INT_MAX ? static_cast<size_t>(width) : static_cast<size_t>(INT_MAX) + 1;
}

// b64wrap()'s and b64stream()'s lines: the text of a raw vector, or each of
// texts, with `newline` after every `width` characters, the first line
// `first` wide, and after the last line too where `afterlast` (b64stream()
// goes on with the next piece's text there). Reached by
// .External(C_b64encode, source, width, first, newline, afterlast), so that
// the library exports nothing more. R_NilValue where b64encode() gives it,
// but with no warning: the caller raises its error.
static SEXP breaklines(SEXP args)
{
    SEXP source = CAR(args);
    args = CDR(args);
    size_t width = linewidth(CAR(args));
    args = CDR(args);
    size_t first = linewidth(CAR(args));
    args = CDR(args);
    SEXP newline = CAR(args);
    int afterlast = Rf_asLogical(CADR(args));
    if ((TYPEOF(source) != STRSXP && TYPEOF(source) != RAWSXP) || TYPEOF(newline) != STRSXP
        || XLENGTH(newline) != 1 || STRING_ELT(newline, 0) == NA_STRING || first > width
        || afterlast == NA_LOGICAL)
        Rf_error("lines need a raw vector or texts, widths, one line end and a flag");
    const char *end = CHAR(STRING_ELT(newline, 0));
    // An ALTREP vector's length is asked once, as its R code may claim
    // another each time; the room for the longest result is found before
    // anything is allocated.
    bool raw = TYPEOF(source) == RAWSXP;
    R_xlen_t bytes = raw ? XLENGTH(source) : 0;
    if (bytes < 0 || bytes > maxinput)
        return R_NilValue;
    R_xlen_t count = raw ? 1 : XLENGTH(source);
    linesjob job = {source, static_cast<size_t>(bytes), R_NilValue, width, first, afterlast ? 0u : 1u,
                    end, strlen(end), count, nullptr, 0};
    size_t room = 0;
    for (R_xlen_t i = 0; i < count; i++) {
        SEXP text = raw ? R_NilValue : STRING_ELT(source, i);
        if (text == NA_STRING)
            continue;
        size_t n = raw ? velmoraencodedlength(job.bytes) : static_cast<size_t>(LENGTH(text));
        size_t need = linedlength(&job, n);
        if (need == SIZE_MAX)
            Rf_error("the lines would be longer than an R string can be");
        // A raw vector's text is made after its lines' room, then cut into it.
        if (raw)
            need += n;
        if (need > room)
            room = need;
    }

    job.result = PROTECT(Rf_allocVector(STRSXP, count));
    job.room = room;
    job.lines = static_cast<char *>(malloc(room ? room : 1));
    SEXP done = job.lines ? R_ExecWithCleanup(storelines, &job, releaselines, &job) : R_NilValue;
    if (done == R_NilValue) {
        UNPROTECT(1);
        return R_NilValue;
    }
    if (!raw)
        Rf_setAttrib(job.result, R_NamesSymbol, Rf_getAttrib(source, R_NamesSymbol));
    UNPROTECT(1);
    return job.result;
}

extern "C" VELMORA_EXPORT SEXP b64encode(SEXP x)
{
    if (TYPEOF(x) != RAWSXP) {
        if (TYPEOF(x) == VECSXP)
            return encodelist(x);
        if (TYPEOF(x) == LISTSXP && Rf_inherits(CAR(x), "NativeSymbolInfo"))
            return breaklines(CDR(x));
        refuse(Rf_lang2(Rf_install("refuse_input"), PROTECT(quoted(x))));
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
