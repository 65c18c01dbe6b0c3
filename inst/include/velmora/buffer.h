/*
 * velmora/buffer.h - a growable byte buffer, and a base64 block primitive.
 *
 * A bytebuf holds `fill` bytes in a heap block of `capacity` bytes. It grows
 * in whole steps of `unit` bytes (linear, never doubling), and no growth is
 * ever made for a request above BUF_MAX_SIZE. The bytes between `fill` and
 * `capacity` are zeroed at every growth. The content is not terminated:
 * bufcstr() places a zero byte after it on demand.
 *
 * Ownership: whoever calls bufnew() owns the record and its storage and gives
 * both back with bufrelease(). A pointer from bufcstr() points into `storage`
 * and stays valid until the next call that can grow, reset or release the
 * buffer.
 *
 * Failures are silent by design. bufnew() and bufcstr() return NULL and
 * bufgrow() returns -1. bufputc(), bufput(), bufputs() and bufprintf() return
 * nothing: when the buffer cannot grow (limit reached, or out of memory) they
 * drop the data and leave the buffer exactly as it was. Check `fill` if you
 * need to know.
 *
 * Every buffer function but bufnew(), bufrelease() and bufreset() requires a
 * non-NULL buffer with a non-zero `unit`. Breaking that is a programming
 * error: the assertion "buf && buf->unit" fires and the process ends, in
 * release builds too.
 *
 * Using it from another R package: list velmora under LinkingTo (for this
 * header) and Imports in DESCRIPTION, import from it in NAMESPACE (for
 * example importFrom(velmora, b64encode)) so that its library is loaded
 * before yours, then resolve each function once, for example in your
 * R_init_<pkg>():
 *
 *     #include <R_ext/Rdynload.h>
 *     #include <velmora/buffer.h>
 *
 *     static bytebuf *(*p_bufnew)(size_t);
 *     static void (*p_bufrelease)(bytebuf *);
 *
 *     p_bufnew = (bytebuf *(*)(size_t)) R_FindSymbol("bufnew", "velmora", NULL);
 *     p_bufrelease = (void (*)(bytebuf *)) R_FindSymbol("bufrelease", "velmora", NULL);
 *
 * velmora registers no routine table: R_FindSymbol() finds the functions by
 * these exported names, and returns NULL if velmora is not loaded.
 */
#ifndef VELMORA_BUFFER_H
#define VELMORA_BUFFER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows, GCC's "printf" means the Microsoft C library's rules, but
 * bufprintf() formats by C99's there too (%zu, %lld). Clang has no
 * gnu_printf and checks C99's rules anyway. */
#if defined(__GNUC__) && !defined(__clang__) && defined(_WIN32)
#define BUF_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__) || defined(__clang__)
#define BUF_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define BUF_PRINTF_FORMAT(fmt, args)
#endif

/* The largest capacity a growth may be asked for: 16 MiB. */
#define BUF_MAX_SIZE ((size_t)16777216)

typedef struct bytebuf {
    unsigned char *storage; /* the heap block, NULL until the first growth */
    size_t fill;            /* bytes in use, from the start of storage */
    size_t capacity;        /* bytes allocated in storage, a multiple of unit */
    size_t unit;            /* growth step in bytes, fixed at creation */
} bytebuf;

/* A new empty buffer growing by `unit` bytes; no storage yet. NULL when the
 * record cannot be allocated. A unit of 0 is accepted but unusable. */
bytebuf *bufnew(size_t unit);

/* Make capacity cover `size` bytes. 0 on success (also when it already
 * does), -1 when size exceeds BUF_MAX_SIZE or memory runs out; on -1 the
 * buffer is unchanged. */
int bufgrow(bytebuf *buf, size_t size);

/* Append one byte, the low 8 bits of c. Dropped if the buffer cannot grow. */
void bufputc(bytebuf *buf, int c);

/* The content followed by a zero byte (not counted in fill), or NULL if no
 * room can be made for that byte. Contents with embedded zeros end early. */
char *bufcstr(bytebuf *buf);

/* Free the storage and the record. NULL does nothing. */
void bufrelease(bytebuf *buf);

/* Append len bytes from data, which must not point into buf's own storage.
 * Nothing is appended if the buffer cannot grow. */
void bufput(bytebuf *buf, const void *data, size_t len);

/* Append a zero-terminated text without its terminator, as bufput(). */
void bufputs(bytebuf *buf, const char *str);

/* Append printf-style formatted text, formatted with vsnprintf() in at most
 * two passes. Nothing is appended on a formatting error or if the buffer
 * cannot grow. The arguments must not point into buf's own storage. */
void bufprintf(bytebuf *buf, const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);

/* Compare the start of the content with prefix, bytes read as unsigned.
 * 0 when the content starts with prefix, and also when the whole content
 * matches the start of a longer prefix (or either is empty); otherwise
 * content byte minus prefix byte at the first difference. */
int bufprefix(const bytebuf *buf, const char *prefix);

/* Drop the first len bytes of the content (all of it if len >= fill).
 * Capacity is kept and the bytes past the new fill are not cleared. */
void bufslurp(bytebuf *buf, size_t len);

/* Free the storage but keep the record and its unit, ready for reuse.
 * NULL does nothing. */
void bufreset(bytebuf *buf);

/* Encode one block as four base64 characters into out[0..3], with no
 * terminator. nbytes is how many of in[0..2] count: 3 (or more) gives four
 * alphabet characters, 2 gives three and "=", 1 (or less) two and "==".
 * in[1] is always read and in[2] whenever nbytes >= 2, as they stand: for
 * the standard text of a short final group, pass zeros after the count. */
void encodeblock(const unsigned char *in, char *out, int nbytes);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_BUFFER_H */
