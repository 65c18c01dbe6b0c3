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
 * R_init_<pkg>(). A function it cannot find (velmora not loaded) gets a
 * stand-in that raises the R error "velmora's C API: bufnew() was not found
 * ..." when it is called, from the .Call that called it, so a missing
 * velmora is never a crash. velmorabind() returns the name of the first
 * function it could not find, or NULL when it found them all; call it again
 * (on R's main thread) once velmora is loaded to replace the stand-ins.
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
 * (R_UnwindProtect() does the same and also lets C++ destructors run.) The
 * text goes to R with Rf_mkCharLenCE(storage, fill, ...): the length makes
 * the terminator unnecessary and fill never exceeds BUF_MAX_SIZE, which fits
 * an int.
 */
#ifndef VELMORA_BINDING_H
#define VELMORA_BINDING_H

#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The R entry behind velmora::b64encode(), for bulk encoding: given a raw
 * vector, a new (unprotected) character vector holding its base64 text, or,
 * with the warning "Out of memory!", R_NilValue for an input beyond
 * 12,582,909 bytes. Any other argument is an R error. On large inputs it is
 * about twice as fast as encodeblock() block by block. */
typedef SEXP b64encodefn(SEXP x);

typedef struct velmoraapi {
    bufnewfn *bufnew;
    bufgrowfn *bufgrow;
    bufputcfn *bufputc;
    bufcstrfn *bufcstr;
    bufreleasefn *bufrelease;
    bufputfn *bufput;
    bufputsfn *bufputs;
    bufprintffn *bufprintf BUF_PRINTF_FORMAT(2, 3);
    bufprefixfn *bufprefix;
    bufslurpfn *bufslurp;
    bufresetfn *bufreset;
    encodeblockfn *encodeblock;
    b64encodefn *b64encode;
} velmoraapi;

/* Below: the stand-ins for missing functions and the lookup, all defined
 * here, static inline, so that nothing needs linking. */

static inline void NORET velmoramissing(const char *name)
{
    Rf_error("velmora's C API: %s() was not found; velmora's library is not "
             "loaded (import from velmora in your package's NAMESPACE)", name);
}

static inline bytebuf *velmoranobufnew(size_t unit)
{
    (void) unit;
    velmoramissing("bufnew");
}

static inline int velmoranobufgrow(bytebuf *buf, size_t size)
{
    (void) buf, (void) size;
    velmoramissing("bufgrow");
}

static inline void velmoranobufputc(bytebuf *buf, int c)
{
    (void) buf, (void) c;
    velmoramissing("bufputc");
}

static inline char *velmoranobufcstr(bytebuf *buf)
{
    (void) buf;
    velmoramissing("bufcstr");
}

static inline void velmoranobufrelease(bytebuf *buf)
{
    (void) buf;
    velmoramissing("bufrelease");
}

static inline void velmoranobufput(bytebuf *buf, const void *data, size_t len)
{
    (void) buf, (void) data, (void) len;
    velmoramissing("bufput");
}

static inline void velmoranobufputs(bytebuf *buf, const char *str)
{
    (void) buf, (void) str;
    velmoramissing("bufputs");
}

static inline void velmoranobufprintf(bytebuf *buf, const char *fmt, ...)
{
    (void) buf, (void) fmt;
    velmoramissing("bufprintf");
}

static inline int velmoranobufprefix(const bytebuf *buf, const char *prefix)
{
    (void) buf, (void) prefix;
    velmoramissing("bufprefix");
}

static inline void velmoranobufslurp(bytebuf *buf, size_t len)
{
    (void) buf, (void) len;
    velmoramissing("bufslurp");
}

static inline void velmoranobufreset(bytebuf *buf)
{
    (void) buf;
    velmoramissing("bufreset");
}

static inline void velmoranoencodeblock(const unsigned char *in, char *out, int nbytes)
{
    (void) in, (void) out, (void) nbytes;
    velmoramissing("encodeblock");
}

static inline SEXP velmoranob64encode(SEXP x)
{
    (void) x;
    velmoramissing("b64encode");
}

/* Any function pointer passes through this type: gcc's -Wcast-function-type
 * exempts casts to and from void (*)(void), and the member it is finally
 * cast to has the function's own type. */
typedef void velmoraanyfn(void);

static inline velmoraanyfn *velmorafind(const char *name, velmoraanyfn *standin,
                                        const char **missing)
{
    velmoraanyfn *found = (velmoraanyfn *) R_FindSymbol(name, "velmora", NULL);
    if (found)
        return found;
    if (!*missing)
        *missing = name;
    return standin;
}

static inline const char *velmorabind(velmoraapi *api)
{
    const char *missing = NULL;
#define VELMORA_BIND(name) \
    api->name = (name##fn *) velmorafind(#name, (velmoraanyfn *) velmorano##name, &missing)
    VELMORA_BIND(bufnew);
    VELMORA_BIND(bufgrow);
    VELMORA_BIND(bufputc);
    VELMORA_BIND(bufcstr);
    VELMORA_BIND(bufrelease);
    VELMORA_BIND(bufput);
    VELMORA_BIND(bufputs);
    VELMORA_BIND(bufprintf);
    VELMORA_BIND(bufprefix);
    VELMORA_BIND(bufslurp);
    VELMORA_BIND(bufreset);
    VELMORA_BIND(encodeblock);
    VELMORA_BIND(b64encode);
#undef VELMORA_BIND
    return missing;
}

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_BINDING_H */
