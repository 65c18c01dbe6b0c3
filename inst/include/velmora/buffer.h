/*
 * velmora/buffer.h - a growable byte buffer, and a base64 block primitive.
 *
 * A bytebuf holds `fill` bytes in a heap block of `capacity` bytes, grown in
 * whole steps of `unit` bytes (linear, never doubling). The bytes between
 * fill and capacity are zeroed at every growth; the content is not
 * terminated (bufcstr() terminates it on demand).
 *
 * The limit: no growth is made for a request above BUF_MAX_SIZE, and
 * capacity is then rounded up to a whole unit, so capacity, and with it
 * fill, stays below BUF_MAX_SIZE + unit: with unit 3 fill can reach
 * 16,777,218, with a unit of 2^31 it can reach 2^31, which no int holds.
 * With a unit that divides 16 MiB (any power of two up to it) capacity never
 * exceeds BUF_MAX_SIZE and fill fits an int; with any other, check
 * fill <= INT_MAX before casting it to one (as for Rf_mkCharLenCE()). An
 * append that fits the capacity always succeeds, whatever the limit.
 *
 * Ownership: whoever calls bufnew() owns the record and its storage and gives
 * both back with bufrelease(). A pointer from bufcstr() points into `storage`
 * and stays valid until the next call that can grow, reset or release the
 * buffer.
 *
 * Failures are silent by design: bufnew() and bufcstr() return NULL and
 * bufgrow() -1; the appends return nothing, and when the buffer cannot grow
 * (the limit, or memory) they drop the data and leave fill and the content
 * as they were (bufprintf() may have grown the buffer: see there). Compare
 * fill before and after if you need to know.
 *
 * Every buffer function but bufnew(), bufrelease() and bufreset() requires a
 * non-NULL buffer with a non-zero `unit`; breaking that fires the assertion
 * "buf && buf->unit" and ends the process, in release builds too.
 *
 * Threads: the buffer functions and encodeblock() touch no R state and keep
 * no global state, so any thread may call them on buffers of its own; a
 * buffer passed between threads is ordered by them (a mutex, a join). The
 * binding and b64encode() are <velmora/binding.h>'s.
 *
 * A client does not link to these functions: velmorabind() from
 * <velmora/binding.h> resolves them all at once from velmora's loaded
 * library, and the client calls them through pointers of the types below,
 * named after each function with "fn" appended. The functions themselves
 * are declared only where velmora is built (VELMORA_BUILDING), so a client
 * may use the names for its own functions.
 *
 * This header needs none of R's headers. The vignette "Using velmora's C
 * API from another package" shows the steps.
 */
#ifndef VELMORA_BUFFER_H
#define VELMORA_BUFFER_H

#include <stddef.h>

/* The version of this C API, for `#if VELMORA_API_VERSION >= 2`. 1: the
 * buffer and block functions, b64encode and velmorabind(). 2: stand-ins
 * that heal once velmora is loaded, velmoraputbase64() and velmoravprintf()
 * in <velmora/binding.h>, and the C++ layer <velmora/buffer.hpp>. 3: the
 * C++ layer in headers of its own (<velmora/text.hpp> holds velmora::text),
 * with write(), failed() and reason(), rstring() of a moved text, and cpp11
 * and Rcpp joined. */
#define VELMORA_API_VERSION 3

#ifdef __cplusplus
extern "C" {
#endif

/* bufprintf()'s format is checked as printf's. MinGW's gcc would otherwise
 * apply Microsoft's rules and reject "%zu", which velmora formats. gcc keeps
 * the check on the function type, so pointers declared as bufprintffn * have
 * it; clang keeps it only on a declaration that carries the attribute, so
 * mark a pointer of your own with BUF_PRINTF_FORMAT(2, 3) too. */
#if defined(__MINGW32__) && defined(__GNUC__) && !defined(__clang__)
#define BUF_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__) || defined(__clang__)
#define BUF_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define BUF_PRINTF_FORMAT(fmt, args)
#endif

/* A result that says whether the call worked: in a client's code, ignoring
 * it draws a warning (-Wunused-result, on by default) where the compiler
 * can tell. gcc does not take a cast to void as using it; test the result
 * instead. velmora's own sources declare the functions without it. */
#if (defined(__GNUC__) || defined(__clang__)) && !defined(VELMORA_BUILDING)
#define BUF_CHECK_RESULT __attribute__((warn_unused_result))
#else
#define BUF_CHECK_RESULT
#endif

/* A size_t constant, cast as each language casts. */
#ifdef __cplusplus
#define BUF_SIZE_T(n) static_cast<size_t>(n)
#else
#define BUF_SIZE_T(n) ((size_t) (n))
#endif

/* The limit: the largest size a growth may be asked for, 16 MiB. */
#define BUF_MAX_SIZE BUF_SIZE_T(16777216)

typedef struct bytebuf {
    unsigned char *storage; /* the heap block, NULL until the first growth */
    size_t fill;            /* bytes in use, from the start of storage */
    size_t capacity;        /* bytes allocated in storage, a multiple of unit */
    size_t unit;            /* growth step in bytes, fixed at creation */
} bytebuf;

/* A new empty buffer growing by `unit` bytes, without storage; NULL when
 * the record cannot be allocated. A unit of 0 is accepted but unusable. */
typedef bytebuf *bufnewfn(size_t unit);

/* Make capacity cover `size` bytes. 0 on success (also when it already
 * does), -1 when size exceeds BUF_MAX_SIZE or memory runs out; on -1 the
 * buffer is unchanged. */
typedef int bufgrowfn(bytebuf *buf, size_t size);

/* Append one byte, the low 8 bits of c. */
typedef void bufputcfn(bytebuf *buf, int c);

/* The content followed by a zero byte (not counted in fill), or NULL if no
 * room can be made for that byte. Contents with embedded zeros end early. */
typedef char *bufcstrfn(bytebuf *buf);

/* Free the storage and the record. NULL does nothing. */
typedef void bufreleasefn(bytebuf *buf);

/* Append len bytes from data, which may point into buf's own content
 * (bufput(buf, buf->storage, buf->fill) doubles it): they are read where
 * the growth moved them. */
typedef void bufputfn(bytebuf *buf, const void *data, size_t len);

/* As bufput(), for a zero-terminated text without its terminator. */
typedef void bufputsfn(bytebuf *buf, const char *str);

/* Append printf-style text, formatted by vsnprintf() straight into the
 * spare area, and again after one growth if it did not fit. It needs room
 * for its terminator too, so it cannot use the very last byte of a 16 MiB
 * buffer. Refused (the limit, memory, a formatting error), it leaves fill
 * and the content as they were, but its first pass may have grown the
 * buffer and left partial text past fill. An argument that points into
 * buf's storage is undefined behaviour, as for snprintf() writing where it
 * reads. %n is not supported: glibc's fortified builds end the process on
 * it in a writable format, and elsewhere its count says nothing of the
 * buffer. velmoravprintf() in <velmora/binding.h> takes a va_list and
 * reports a refusal. */
typedef void bufprintffn(bytebuf *buf, const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);

/* Compare the start of the content with prefix, bytes read as unsigned.
 * 0 when the content starts with prefix, and also when the whole content
 * matches the start of a longer prefix (or either is empty); otherwise
 * content byte minus prefix byte at the first difference. */
typedef int bufprefixfn(const bytebuf *buf, const char *prefix);

/* Drop the first len bytes of the content (all of it if len >= fill).
 * Capacity is kept and the bytes past the new fill are not cleared. */
typedef void bufslurpfn(bytebuf *buf, size_t len);

/* Free the storage but keep the record and its unit, ready for reuse.
 * NULL does nothing. */
typedef void bufresetfn(bytebuf *buf);

/* Encode one block as four base64 characters into out[0..3], with no
 * terminator. nbytes is how many of in[0..2] count: 3 (or more) gives four
 * alphabet characters, 2 gives three and "=", 1 (or less) two and "==".
 * in[1] is always read and in[2] whenever nbytes >= 2, as they stand: for
 * the standard text of a short final group, pass zeros after the count.
 * velmoraputbase64() in <velmora/binding.h> appends a whole run's text. */
typedef void encodeblockfn(const unsigned char *in, char *out, int nbytes);

/* The functions of this header, each once as X(name, attributes), where
 * name##fn is its type and the attributes go after a declaration of it.
 * VELMORA_API in <velmora/binding.h> adds b64encode: together they are the
 * C API, the library's exports, and the members of velmoraapi. */
#define VELMORA_BUFFER_API(X) \
    X(bufnew, BUF_CHECK_RESULT) \
    X(bufgrow, BUF_CHECK_RESULT) \
    X(bufputc, ) \
    X(bufcstr, BUF_CHECK_RESULT) \
    X(bufrelease, ) \
    X(bufput, ) \
    X(bufputs, ) \
    X(bufprintf, BUF_PRINTF_FORMAT(2, 3)) \
    X(bufprefix, ) \
    X(bufslurp, ) \
    X(bufreset, ) \
    X(encodeblock, )

/* For velmora's own sources only (see the top). */
#ifdef VELMORA_BUILDING
#define VELMORA_DECLARE(name, attributes) name##fn name attributes;
VELMORA_BUFFER_API(VELMORA_DECLARE)
#undef VELMORA_DECLARE
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_BUFFER_H */
