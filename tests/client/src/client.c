#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <velmora/buffer.h>

static bytebuf *(*p_bufnew)(size_t);
static void (*p_bufprintf)(bytebuf *, const char *, ...);
static int (*p_bufprefix)(const bytebuf *, const char *);
static void (*p_bufslurp)(bytebuf *, size_t);
static char *(*p_bufcstr)(bytebuf *);
static void (*p_bufrelease)(bytebuf *);
static void (*p_encodeblock)(const unsigned char *, char *, int);

static DL_FUNC resolve(const char *name)
{
    DL_FUNC f = R_FindSymbol(name, "velmora", NULL);
    if (!f)
        Rf_error("velmora does not export %s", name);
    return f;
}

/* bufprintf "Hello, <name> #<n>!", check its prefix, drop "Hello, " and
 * hand back the rest with the prefix results and the fill. */
static SEXP greeting(SEXP name, SEXP n)
{
    bytebuf *buf = p_bufnew(8);
    if (!buf)
        Rf_error("out of memory");
    p_bufprintf(buf, "Hello, %s #%d!", CHAR(STRING_ELT(name, 0)), INTEGER(n)[0]);
    int match = p_bufprefix(buf, "Hello, ");
    int differ = p_bufprefix(buf, "Help");
    p_bufslurp(buf, strlen("Hello, "));

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
    const char *text = p_bufcstr(buf);
    SET_VECTOR_ELT(out, 0, Rf_mkString(text ? text : ""));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(match));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(differ));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal((double) buf->fill));
    SET_VECTOR_ELT(out, 4, Rf_ScalarReal((double) buf->capacity));
    p_bufrelease(buf);
    UNPROTECT(1);
    return out;
}

static SEXP encode_block(SEXP bytes, SEXP nbytes)
{
    unsigned char in[3] = {0, 0, 0};
    memcpy(in, RAW(bytes), XLENGTH(bytes) < 3 ? XLENGTH(bytes) : 3);
    char out[5] = {0};
    p_encodeblock(in, out, INTEGER(nbytes)[0]);
    return Rf_mkString(out);
}

static const R_CallMethodDef calls[] = {
    {"C_greeting", (DL_FUNC) greeting, 2},
    {"C_encode_block", (DL_FUNC) encode_block, 2},
    {NULL, NULL, 0}
};

/* velmora's namespace is loaded before this library (NAMESPACE imports it),
 * so its exported functions can be resolved here, once. */
void R_init_velmoraclient(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, calls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    p_bufnew = (bytebuf *(*)(size_t)) resolve("bufnew");
    p_bufprintf = (void (*)(bytebuf *, const char *, ...)) resolve("bufprintf");
    p_bufprefix = (int (*)(const bytebuf *, const char *)) resolve("bufprefix");
    p_bufslurp = (void (*)(bytebuf *, size_t)) resolve("bufslurp");
    p_bufcstr = (char *(*)(bytebuf *)) resolve("bufcstr");
    p_bufrelease = (void (*)(bytebuf *)) resolve("bufrelease");
    p_encodeblock = (void (*)(const unsigned char *, char *, int)) resolve("encodeblock");
}
