/*
 * velmora/buffer.h - a growable byte buffer and a base64 block primitive,
 * without R's headers. A bytebuf holds `fill` bytes in `capacity` bytes of
 * heap, grown in whole `unit` steps (never doubling), zeroed past fill at
 * every growth and not terminated (see bufcstr()).
 *
 * The limit: no growth is made for a request above BUF_MAX_SIZE and
 * capacity is rounded up to a whole unit, so fill stays below
 * BUF_MAX_SIZE + unit: 16,777,218 with unit 3, 2^31 (past any int) with unit
 * 2^31. With a unit that divides 16 MiB fill fits an int; with any other,
 * check fill <= INT_MAX before casting (as for Rf_mkCharLenCE()). An append
 * that fits the capacity always succeeds.
 *
 * The caller of bufnew() owns the record and its storage and frees both
 * with bufrelease(). Failures are silent: bufnew() and bufcstr() return
 * NULL, bufgrow() -1, and an append the buffer cannot grow for (the limit,
 * memory) drops its data, fill and the content as they were (but see
 * bufprintf()). Every function but bufnew(), bufrelease() and bufreset()
 * needs a non-NULL buffer with a non-zero unit, or the assertion
 * "buf && buf->unit" ends the process, in release builds too.
 *
 * Threads: no function touches R or global state, so any thread may use
 * buffers of its own; one passed between threads is ordered by them.
 *
 * Clients call the functions through pointers of the types below (each
 * function's name and "fn"), filled by velmorabind() (<velmora/binding.h>);
 * the functions are declared only under VELMORA_BUILDING.
 */
#ifndef VELMORA_BUFFER_H
#define VELMORA_BUFFER_H

#include <stddef.h>

/* 1: the buffer and block functions, b64encode, velmorabind(); 2: healing
 * stand-ins, velmoraputbase64(), velmoravprintf(), buffer.hpp; 3: text.hpp,
 * write(), failed(), reason(), rstring() of a moved text, cpp11 and Rcpp. */
#define VELMORA_API_VERSION 3

#ifdef __cplusplus
extern "C" {
#endif

/* MinGW's gcc would apply Microsoft's rules and reject "%zu". clang checks
 * only a declaration that carries it: mark your own bufprintffn pointers. */
#if defined(__MINGW32__) && defined(__GNUC__) && !defined(__clang__)
#define BUF_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__) || defined(__clang__)
#define BUF_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define BUF_PRINTF_FORMAT(fmt, args)
#endif

/* Ignoring such a result warns in a client's code; gcc does not take a
 * cast to void as a use, so test it. */
#if (defined(__GNUC__) || defined(__clang__)) && !defined(VELMORA_BUILDING)
#define BUF_CHECK_RESULT __attribute__((warn_unused_result))
#else
#define BUF_CHECK_RESULT
#endif

#ifdef __cplusplus
#define BUF_SIZE_T(n) static_cast<size_t>(n)
#else
#define BUF_SIZE_T(n) ((size_t) (n))
#endif

/* The limit: the largest size a growth may be asked for, 16 MiB. */
#define BUF_MAX_SIZE BUF_SIZE_T(16777216)

typedef struct bytebuf {
    unsigned char *storage; /* NULL until the first growth */
    size_t fill;
    size_t capacity;        /* a multiple of unit */
    size_t unit;            /* fixed at creation */
} bytebuf;

/* No storage yet; NULL if the record cannot be allocated; unit 0 is unusable. */
typedef bytebuf *bufnewfn(size_t unit);

/* 0, or -1 (the limit, memory) with the buffer unchanged. */
typedef int bufgrowfn(bytebuf *buf, size_t size);

typedef void bufputcfn(bytebuf *buf, int c);

/* The content and a zero byte not counted in fill, valid until the next
 * call that can grow, reset or release; NULL if no room can be made. */
typedef char *bufcstrfn(bytebuf *buf);

typedef void bufreleasefn(bytebuf *buf);

/* data may point into buf's content: it is read where a growth moved it. */
typedef void bufputfn(bytebuf *buf, const void *data, size_t len);

typedef void bufputsfn(bytebuf *buf, const char *str);

/* vsnprintf() into the spare area, again after one growth if needed; its
 * terminator needs room too. Refused (the limit, memory, the format), fill
 * and the content stay, but the buffer may have grown, with text past fill.
 * Arguments pointing into buf's storage are undefined behaviour; %n is not
 * supported (fortified glibc aborts on it). See also velmoravprintf(). */
typedef void bufprintffn(bytebuf *buf, const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);

/* 0 when the content starts with prefix or is the start of it; else content
 * byte minus prefix byte (unsigned) at the first difference. */
typedef int bufprefixfn(const bytebuf *buf, const char *prefix);

/* Drops the first len bytes (all if len >= fill); capacity and bytes stay. */
typedef void bufslurpfn(bytebuf *buf, size_t len);

/* Frees the storage, keeping the record and its unit; NULL does nothing. */
typedef void bufresetfn(bytebuf *buf);

/* out[0..3], unterminated, from the nbytes of in[0..2] that count (2: "=",
 * 1 or less: "=="). in[1] is always read, in[2] when nbytes >= 2: for the
 * standard text of a short group, pass zeros after the count. */
typedef void encodeblockfn(const unsigned char *in, char *out, int nbytes);

/* X(name, attributes); binding.h's VELMORA_API adds b64encode: the exports. */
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

#ifdef VELMORA_BUILDING
#define VELMORA_DECLARE(name, attributes) name##fn name attributes;
VELMORA_BUFFER_API(VELMORA_DECLARE)
#undef VELMORA_DECLARE
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_BUFFER_H */
