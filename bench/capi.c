/* Helpers compiled by capi.R for the benchmark only: three ways for a
 * client's C code to put the base64 text of a raw vector into a buffer,
 * the way a JSON builder does ({"data":"<text>"}), the copy they are
 * measured against, and a timer.
 *
 *  0. velmoraputbase64(): the text written straight into the buffer by the
 *     kernel this library picked (capi.R builds this file a second time
 *     with VELMORA_PORTABLE, for the portable kernel alone);
 *  1. a loop of encodeblock() and bufput(), 4 characters at a time, into a
 *     buffer reserved once;
 *  2. b64encode(): R makes the string, which the client then copies in;
 *  3. the floor: bufput() of a finished text of the same size, which grows
 *     the buffer as velmoraputbase64() does and copies;
 *  4. velmoraputbase64()'s growth and write through the kernel of the row
 *     of the table that force_row() chose, so that each kernel this
 *     machine runs is timed.
 *
 * Every buffer grows by 64 KiB, a unit that divides 16 MiB. */
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <Rinternals.h>
#include <velmora/binding.h>

static velmoraapi velmora;

SEXP bind_velmora(void)
{
    const char *missing = velmorabind(&velmora);
    return missing ? Rf_mkString(missing) : R_NilValue;
}

static size_t viaputbase64(bytebuf *buf, SEXP x)
{
    if (velmoraputbase64(&velmora, buf, RAW(x), (size_t) XLENGTH(x)) < 0)
        Rf_error("velmoraputbase64() refused the text");
    return buf->fill;
}

static size_t vialoop(bytebuf *buf, SEXP x)
{
    const unsigned char *in = RAW(x);
    size_t n = (size_t) XLENGTH(x), i;
    char block[4];
    if (velmora.bufgrow(buf, buf->fill + (n + 2) / 3 * 4) < 0)
        Rf_error("the text does not fit");
    for (i = 0; i + 3 <= n; i += 3) {
        velmora.encodeblock(in + i, block, 3);
        velmora.bufput(buf, block, 4);
    }
    if (i < n) {
        unsigned char last[3] = {0, 0, 0};
        memcpy(last, in + i, n - i);
        velmora.encodeblock(last, block, (int) (n - i));
        velmora.bufput(buf, block, 4);
    }
    return buf->fill;
}

static size_t viab64encode(bytebuf *buf, SEXP x)
{
    SEXP text = PROTECT(velmora.b64encode(x));
    SEXP chars = STRING_ELT(text, 0);
    size_t len = (size_t) LENGTH(chars);
    if (velmora.bufgrow(buf, buf->fill + len) < 0)
        Rf_error("the text does not fit");
    velmora.bufput(buf, CHAR(chars), len);
    UNPROTECT(1);
    return buf->fill;
}

/* x is the text itself here, made beforehand. */
static size_t viacopy(bytebuf *buf, SEXP x)
{
    size_t before = buf->fill;
    velmora.bufput(buf, RAW(x), (size_t) XLENGTH(x));
    if (buf->fill == before)
        Rf_error("the text does not fit");
    return buf->fill;
}

static size_t forced;

static size_t viarow(bytebuf *buf, SEXP x)
{
    size_t n = (size_t) XLENGTH(x), textlen = velmoraencodedlength(n);
    if (textlen > buf->capacity - buf->fill && velmora.bufgrow(buf, buf->fill + textlen) < 0)
        Rf_error("the text does not fit");
    velmorakernels[forced].encode(RAW(x), n, (char *) buf->storage + buf->fill);
    buf->fill += textlen;
    return buf->fill;
}

typedef size_t method(bytebuf *, SEXP);
static method *const methods[] = {viaputbase64, vialoop, viab64encode, viacopy, viarow};

/* The names of the table's rows that this machine runs, in order. */
SEXP kernel_rows(void)
{
    SEXP out = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) VELMORA_KERNEL_COUNT));
    R_xlen_t k, n = 0;
    for (k = 0; k < (R_xlen_t) VELMORA_KERNEL_COUNT; k++)
        if (velmorakernels[k].canrun())
            SET_STRING_ELT(out, n++, Rf_mkChar(velmorakernels[k].name));
    out = Rf_lengthgets(out, n);
    UNPROTECT(1);
    return out;
}

/* Method 4 writes through the row named `name`. */
SEXP force_row(SEXP name)
{
    size_t k;
    for (k = 0; k < VELMORA_KERNEL_COUNT; k++)
        if (strcmp(velmorakernels[k].name, CHAR(STRING_ELT(name, 0))) == 0)
            forced = k;
    return R_NilValue;
}

/* The JSON text of one call, with the method's buffer released. Errors
 * here leak the buffer: this runs only to check the texts once. */
static bytebuf *build(int which, SEXP x)
{
    bytebuf *buf = velmora.bufnew(65536);
    velmora.bufputs(buf, "{\"data\":\"");
    methods[which](buf, x);
    velmora.bufputs(buf, "\"}");
    return buf;
}

/* The name of the kernel velmoraputbase64() writes through here. */
SEXP kernel_name(void)
{
    return Rf_mkString(velmorapickkernel()->name);
}

SEXP json_text(SEXP which, SEXP x)
{
    bytebuf *buf = build(Rf_asInteger(which), x);
    SEXP out = Rf_allocVector(RAWSXP, (R_xlen_t) buf->fill);
    memcpy(RAW(out), buf->storage, buf->fill);
    velmora.bufrelease(buf);
    return out;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

/* Seconds that method `which` took for the JSON text of each input in the
 * list, one after another. */
SEXP time_method(SEXP which, SEXP inputs)
{
    int w = Rf_asInteger(which);
    R_xlen_t n = XLENGTH(inputs);
    double start = now();
    for (R_xlen_t i = 0; i < n; i++)
        velmora.bufrelease(build(w, VECTOR_ELT(inputs, i)));
    return Rf_ScalarReal(now() - start);
}

/* count new raw vectors of len pseudo-random bytes each, from stream
 * number `stream`. */
SEXP make_inputs(SEXP len, SEXP count, SEXP stream)
{
    R_xlen_t n = (R_xlen_t) Rf_asReal(len), k = (R_xlen_t) Rf_asReal(count);
    uint64_t s = (uint64_t) Rf_asReal(stream) * 0x9E3779B97F4A7C15u + 1;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, k));
    for (R_xlen_t i = 0; i < k; i++) {
        SEXP x = Rf_allocVector(RAWSXP, n);
        SET_VECTOR_ELT(out, i, x);
        Rbyte *to = RAW(x);
        for (R_xlen_t j = 0; j < n; j++) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            to[j] = (Rbyte) (s >> 32);
        }
    }
    UNPROTECT(1);
    return out;
}
