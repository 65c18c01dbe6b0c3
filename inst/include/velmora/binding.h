/*
 * velmora/binding.h - velmora's C API for another package's compiled code,
 * resolved in one call.
 *
 * velmora registers no C-callables and another package cannot link to its
 * library; its functions are found at run time in the loaded library, by
 * name. velmorabind() does that for all of them at once and fills a
 * velmoraapi, whose members are named and typed after the functions:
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
 * List velmora under LinkingTo and Imports in DESCRIPTION and import from it
 * in NAMESPACE (importFrom(velmora, b64encode)), so that its library is
 * loaded before yours.
 *
 * velmorabind() never raises an R error, so it is safe inside
 * R_init_<pkg>(). It returns the name of the first function it could not
 * find, or NULL when it found them all. A function it cannot find (velmora
 * not loaded) gets a stand-in, which heals: called, it looks velmora's
 * functions up again, and once they are found it refills every member of
 * the velmoraapi last passed to velmorabind() from the same source file,
 * and the call goes through. Until then it raises the R error "velmora's C
 * API: bufnew() was not found ..." from the .Call that called it, so a
 * missing velmora is never a crash. Keep that velmoraapi in static storage,
 * as above, and call through it, never through a copy, which no stand-in
 * refills (each call through the copy would look every function up
 * again). Binding the same velmoraapi again is safe at any time on R's main
 * thread, also while workers call through it: only members that change are
 * written.
 *
 * Threads. Once the binding is filled, any thread may call the buffer
 * functions, encodeblock(), velmoraputbase64() and velmoravprintf() through
 * it, as <velmora/buffer.h> allows. velmorabind(), the stand-ins and
 * b64encode() use R's API and must run on R's main thread; a stand-in that
 * raises its R error on another thread is undefined behaviour, so bind on
 * R's main thread before any worker starts.
 *
 * Lifetime. The bound pointers point into velmora's loaded library and stay
 * valid only while it is loaded. R refuses unloadNamespace("velmora") while
 * a package that imports velmora is loaded, but pkgload::unload("velmora")
 * (the first step of devtools::load_all() on velmora), dyn.unload() and
 * library.dynam.unload() of velmora's library get past that refusal: a call
 * through the binding afterwards jumps into unmapped memory and ends the
 * process. Bind again after velmora is loaded anew.
 *
 * R errors and buffers. An R error (a longjmp) skips the rest of your C code,
 * so a buffer held across any R API call that can raise one (allocation,
 * Rf_mkCharLenCE(), evaluation, b64encode()) leaks unless a cleanup releases
 * it. Let R run the work and the cleanup:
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
 *
 * (R_UnwindProtect() does the same and also lets C++ destructors run;
 * <velmora/buffer.hpp> builds on it.) The text goes to R with
 * Rf_mkCharLenCE(storage, fill, ...): the length makes the terminator
 * unnecessary, and the top of buffer.h says when fill fits its int.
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

/* The R entry behind velmora::b64encode(): given a raw vector (or a list
 * of them), a new unprotected character vector of its base64 text, or
 * R_NilValue with the warning "Out of memory!" for an input whose text
 * and terminator would pass BUF_MAX_SIZE (past 12,582,909 bytes) or when
 * velmora's own allocation fails. Any other argument is an R error. R's
 * main thread only. For text that goes into a buffer, velmoraputbase64()
 * is faster: R makes no string of it. Through .Call it takes exactly one
 * argument: it is no registered routine, so R checks no count. */
typedef SEXP b64encodefn(SEXP x);

/* The C API, each function once as X(name, attributes) (see
 * VELMORA_BUFFER_API in buffer.h): velmora's library exports exactly these,
 * and velmoraapi has a member for each, named and typed after it. */
#define VELMORA_API(X) VELMORA_BUFFER_API(X) X(b64encode, )

typedef struct velmoraapi {
#define VELMORA_MEMBER(name, attributes) name##fn *name attributes;
    VELMORA_API(VELMORA_MEMBER)
#undef VELMORA_MEMBER
} velmoraapi;

/* Two appends built on the binding, defined here so that velmora exports
 * nothing more; `buf` as the buffer functions need it (<velmora/buffer.h>). */

/* Append the base64 text of len bytes at data, unterminated, written in
 * place by velmorachosenkernel() of <velmora/kernels.h>, compiled into the
 * caller's own library. Text that does not fit the capacity grows the
 * buffer once, to fill plus the text. 0 on success; -1 when the buffer
 * cannot grow (the limit, memory, a text size that would wrap) or an
 * overlapping source cannot be copied, and then fill and the content are
 * unchanged. len 0 returns 0 (data may then be NULL). data may point
 * anywhere in buf's storage and is encoded as it was at the call: a source
 * that reaches past fill, where the text goes, is first copied to a
 * temporary block of len bytes. */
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
    /* Past fill the kernel would overwrite bytes it has still to read, and a
     * growth zeroes them; before fill a growth may only move them. */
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

/* As bufprintf() (its rules on the spare area, %n and arguments in buf's
 * storage hold here too), with the arguments as a va_list, for a variadic
 * wrapper of your own, and reporting a refusal: 0 on success; -1 when the
 * text is refused, and then fill and the content are unchanged. ap is used
 * up, as by vprintf(): va_end() it, and va_copy() first to use it again. */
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

/* The stand-ins and the lookup, static inline so that nothing needs
 * linking. */

static inline const char *velmorabind(velmoraapi *api);

/* The velmoraapi last passed to velmorabind() from this source file, which
 * its stand-ins refill: each source file has its own stand-ins and its own. */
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

/* Every stand-in's first step: the last binding filled again, or the R
 * error. */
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

/* A member is written only when it changes, so that binding again while
 * other threads call through the binding is no data race. R's symbol is
 * copied into the member's type: a cast between function types is flagged
 * by one compiler or another. */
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
