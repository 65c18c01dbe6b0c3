/*
 * velmora/binding.h - velmora's C API, which velmorabind() finds by name in
 * the loaded library (no package can link to it) and puts in a velmoraapi:
 *
 *     #include <velmora/binding.h>
 *
 *     static velmoraapi velmora;
 *
 *     void R_init_mypkg(DllInfo *dll)
 *     {
 *         ...register your routines...
 *         velmorabind(&velmora);
 *     }
 *
 *     bytebuf *buf = velmora.bufnew(256);
 *     velmora.bufprintf(buf, "%zu items", n);
 *
 * List velmora under LinkingTo and Imports and import from it in NAMESPACE
 * (importFrom(velmora, b64encode)), so that its library is loaded first.
 *
 * velmorabind() raises no R error (safe in R_init_<pkg>()) and returns the
 * name of the first function not found, or NULL. Each such gets a stand-in
 * that, called, binds again the velmoraapi last bound in its source file, or
 * raises the R error "velmora's C API: bufnew() was not found ...". Keep
 * that velmoraapi static and call through it, never a copy. Binding it
 * again is safe on R's main thread, even while workers call through it.
 * velmorabind(), the stand-ins and b64encode() use R's API and run on R's
 * main thread only: bind before any worker starts.
 *
 * The pointers die with velmora's library: after pkgload::unload("velmora"),
 * dyn.unload() or library.dynam.unload() (which get past R's refusal to
 * unload an imported namespace) a call through them ends the process.
 *
 * An R error (a longjmp) skips the rest of your C code, so a buffer held
 * across an R call that can raise one (allocation, Rf_mkCharLenCE(),
 * evaluation, b64encode()) leaks unless a cleanup releases it:
 *
 *     struct job { bytebuf *buf; SEXP x; };
 *
 *     static SEXP work(void *data)        // may raise R errors
 *     {
 *         struct job *job = data;
 *         velmora.bufputs(job->buf, "...");
 *         if (job->buf->fill > INT_MAX)
 *             Rf_error("the text is too long for an R string");
 *         return Rf_ScalarString(Rf_mkCharLenCE(
 *             (const char *) job->buf->storage, (int) job->buf->fill, CE_UTF8));
 *     }
 *
 *     static void release(void *data)     // runs after work, and on an error
 *     {
 *         velmora.bufrelease(((struct job *) data)->buf);
 *     }
 *
 *     bytebuf *buf = velmora.bufnew(256);
 *     if (!buf)
 *         Rf_error("out of memory");
 *     struct job job = {buf, x};
 *     return R_ExecWithCleanup(work, &job, release, &job);
 */
#ifndef VELMORA_BINDING_H
#define VELMORA_BINDING_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "buffer.h"
#include "kernels.h"

#ifdef __cplusplus
extern "C" {
#endif

/* velmora::b64encode()'s entry: a new unprotected character vector, or
 * R_NilValue and the warning "Out of memory!" past BUF_MAX_SIZE (past
 * 12,582,909 bytes) or when an allocation fails; an R error for an argument
 * neither raw nor a list of raw. R checks no argument count. */
typedef SEXP b64encodefn(SEXP x);

#define VELMORA_API(X) VELMORA_BUFFER_API(X) X(b64encode, )

typedef struct velmoraapi {
#define VELMORA_MEMBER(name, attributes) name##fn *name attributes;
    VELMORA_API(VELMORA_MEMBER)
#undef VELMORA_MEMBER
} velmoraapi;

/* Defined here, so that velmora exports nothing more: appends the text of
 * len bytes, unterminated, by the caller's velmorachosenkernel(), growing
 * buf at most once. data may be NULL for len 0; in buf's storage, it is
 * encoded as it was at the call. 0, or -1 (the limit, memory, a size that
 * would wrap) with fill and the content unchanged. */
static inline int velmoraputbase64(const velmoraapi *api, bytebuf *buf, const void *data,
                                   size_t len) BUF_CHECK_RESULT;
static inline int velmoraputbase64(const velmoraapi *api, bytebuf *buf, const void *data,
                                   size_t len)
{
    const unsigned char *in = VELMORA_PUN(const unsigned char *, data);
    unsigned char *copy = VELMORA_NULL;
    uintptr_t at = VELMORA_PUN(uintptr_t, in), base = VELMORA_PUN(uintptr_t, buf->storage);
    size_t offset = VELMORA_CAST(size_t, at - base), groups, textlen;
    int own = buf->storage && at >= base && offset < buf->fill;
    if (len == 0)
        return 0;
    groups = len / 3 + (len % 3 != 0);
    if (groups > (SIZE_MAX - buf->fill) / 4)
        return -1;
    textlen = 4 * groups;
    /* Past fill the text would overwrite the source and a growth zero it. */
    if (buf->storage && at < base + buf->capacity && at + len > base + buf->fill) {
        copy = VELMORA_CAST(unsigned char *, malloc(len));
        if (!copy)
            return -1;
        memcpy(copy, in, len);
        in = copy;
        own = 0;
    }
    if (textlen > buf->capacity - buf->fill && api->bufgrow(buf, buf->fill + textlen) < 0) {
        free(copy);
        return -1;
    }
    if (own)
        in = buf->storage + offset;
    velmorachosenkernel()(in, len, VELMORA_PUN(char *, buf->storage) + buf->fill);
    free(copy);
    buf->fill += textlen;
    return 0;
}

/* bufprintf() under its rules with a va_list, which it uses up (as
 * vprintf()): 0, or -1 with fill and the content unchanged. */
static inline int velmoravprintf(const velmoraapi *api, bytebuf *buf, const char *fmt,
                                 va_list ap) BUF_PRINTF_FORMAT(3, 0) BUF_CHECK_RESULT;
static inline int velmoravprintf(const velmoraapi *api, bytebuf *buf, const char *fmt,
                                 va_list ap)
{
    va_list again;
    size_t room;
    int n;
    if (buf->fill >= buf->capacity && api->bufgrow(buf, buf->fill + 1) < 0)
        return -1;
    va_copy(again, ap);
    room = buf->capacity - buf->fill;
    n = vsnprintf(VELMORA_PUN(char *, buf->storage) + buf->fill, room, fmt, ap);
    if (n >= 0 && VELMORA_CAST(size_t, n) >= room) {
        if (VELMORA_CAST(size_t, n) >= SIZE_MAX - buf->fill ||
            api->bufgrow(buf, buf->fill + VELMORA_CAST(size_t, n) + 1) < 0) {
            n = -1;
        } else {
            room = buf->capacity - buf->fill;
            n = vsnprintf(VELMORA_PUN(char *, buf->storage) + buf->fill, room, fmt, again);
            if (n >= 0 && VELMORA_CAST(size_t, n) >= room)
                n = -1;
        }
    }
    va_end(again);
    if (n < 0)
        return -1;
    buf->fill += VELMORA_CAST(size_t, n);
    return 0;
}

static inline const char *velmorabind(velmoraapi *api);

/* Per source file, as the stand-ins are. */
static inline velmoraapi **velmoralast(void)
{
    static velmoraapi *last;
    return &last;
}

NORET static inline void velmoramissing(const char *name)
{
    Rf_error("velmora's C API: %s() was not found; velmora's library is not "
             "loaded (import from velmora in your package's NAMESPACE)", name);
}

static inline const velmoraapi *velmoraheal(const char *name)
{
    velmoraapi *api = *velmoralast();
    if (!api || velmorabind(api))
        velmoramissing(name);
    return api;
}

static inline bytebuf *velmoranobufnew(size_t unit)
{
    return velmoraheal("bufnew")->bufnew(unit);
}

static inline int velmoranobufgrow(bytebuf *buf, size_t size)
{
    return velmoraheal("bufgrow")->bufgrow(buf, size);
}

static inline void velmoranobufputc(bytebuf *buf, int c)
{
    velmoraheal("bufputc")->bufputc(buf, c);
}

static inline char *velmoranobufcstr(bytebuf *buf)
{
    return velmoraheal("bufcstr")->bufcstr(buf);
}

static inline void velmoranobufrelease(bytebuf *buf)
{
    velmoraheal("bufrelease")->bufrelease(buf);
}

static inline void velmoranobufput(bytebuf *buf, const void *data, size_t len)
{
    velmoraheal("bufput")->bufput(buf, data, len);
}

static inline void velmoranobufputs(bytebuf *buf, const char *str)
{
    velmoraheal("bufputs")->bufputs(buf, str);
}

static inline void velmoranobufprintf(bytebuf *buf, const char *fmt, ...)
    BUF_PRINTF_FORMAT(2, 3);
static inline void velmoranobufprintf(bytebuf *buf, const char *fmt, ...)
{
    const velmoraapi *api = velmoraheal("bufprintf");
    va_list ap;
    int refused;
    va_start(ap, fmt);
    refused = velmoravprintf(api, buf, fmt, ap);  /* bufprintf() reports nothing */
    va_end(ap);
    (void) refused;
}

static inline int velmoranobufprefix(const bytebuf *buf, const char *prefix)
{
    return velmoraheal("bufprefix")->bufprefix(buf, prefix);
}

static inline void velmoranobufslurp(bytebuf *buf, size_t len)
{
    velmoraheal("bufslurp")->bufslurp(buf, len);
}

static inline void velmoranobufreset(bytebuf *buf)
{
    velmoraheal("bufreset")->bufreset(buf);
}

static inline void velmoranoencodeblock(const unsigned char *in, char *out, int nbytes)
{
    velmoraheal("encodeblock")->encodeblock(in, out, nbytes);
}

static inline SEXP velmoranob64encode(SEXP x)
{
    return velmoraheal("b64encode")->b64encode(x);
}

/* Only members that change are written: no data race with callers. R's
 * symbol is copied into the member, as some compiler flags every cast
 * between function types. */
static inline const char *velmorabind(velmoraapi *api)
{
    const char *missing = VELMORA_NULL;
    if (*velmoralast() != api)
        *velmoralast() = api;
#define VELMORA_BIND(name, attributes) \
    { \
        DL_FUNC symbol = R_FindSymbol(#name, "velmora", VELMORA_NULL); \
        name##fn *found = velmorano##name; \
        if (symbol) \
            memcpy(&found, &symbol, sizeof found); \
        else if (!missing) \
            missing = #name; \
        if (api->name != found) \
            api->name = found; \
    }
    VELMORA_API(VELMORA_BIND)
#undef VELMORA_BIND
    return missing;
}

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_BINDING_H */
