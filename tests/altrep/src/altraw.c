#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

/* data1 holds the bytes (a plain raw vector), data2 the claimed length and
 * how often the length has been asked. */
static R_altrep_class_t erring, warns, lying, readonly, changing, growing;

static R_xlen_t truelength(SEXP x) { return XLENGTH(R_altrep_data1(x)); }
/* Stored as a double, so it may pass the int range: with 3 bytes in data1 and 1e10 here, XLENGTH()
   reports 1e10 while plaindata() still points at 3 bytes. */
static R_xlen_t claimedlength(SEXP x) { return (R_xlen_t) REAL(R_altrep_data2(x))[0]; }

/* The true length when first asked, the claimed one ever after. */
static R_xlen_t changinglength(SEXP x)
{
    return REAL(R_altrep_data2(x))[1]++ == 0 ? truelength(x) : claimedlength(x);
}

/* The claimed length when first asked, the true one ever after. */
static R_xlen_t growinglength(SEXP x)
{
    return REAL(R_altrep_data2(x))[1]++ == 0 ? claimedlength(x) : truelength(x);
}

static void *erringdata(SEXP x, Rboolean writable)
{
    Rf_error("these bytes cannot be read");
    return NULL;
}

static void *warningdata(SEXP x, Rboolean writable)
{
    /* With options(warn = 2) this becomes an error, and the pointer below is never returned. */
    Rf_warning("these bytes were read");
    return RAW(R_altrep_data1(x));
}

static void *plaindata(SEXP x, Rboolean writable) { return RAW(R_altrep_data1(x)); }

/* As bytes in read-only memory would: readable, never writable. */
static void *readonlydata(SEXP x, Rboolean writable)
{
    /* RAW() in firstbyte() asks for a writable pointer and ends here; DATAPTR_RO() does not. */
    if (writable)
        Rf_error("these bytes are read-only");
    return RAW(R_altrep_data1(x));
}

/* No shortcut around the data method. */
static const void *nodata(SEXP x) { return NULL; }

static Rboolean inspect(SEXP x, int pre, int deep, int pvec, void (*f)(SEXP, int, int, int))
{
    Rprintf("velmoraaltrep raw\n");
    return TRUE;
}

/* One text, the first of data1's two when its element is first asked for
 * and the second ever after; data2 counts the asks. */
static R_altrep_class_t changingtext;

static R_xlen_t onetext(SEXP x) { return 1; }

static SEXP changingelt(SEXP x, R_xlen_t i)
{
    return STRING_ELT(R_altrep_data1(x), INTEGER(R_altrep_data2(x))[0]++ == 0 ? 0 : 1);
}

static SEXP alttext(SEXP texts)
{
    SEXP asked = PROTECT(Rf_ScalarInteger(0));
    SEXP x = R_new_altrep(changingtext, texts, asked);
    UNPROTECT(1);
    return x;
}

static SEXP altraw(SEXP bytes, SEXP how, SEXP length)
{
    const char *kind = CHAR(STRING_ELT(how, 0));
    R_altrep_class_t cls = strcmp(kind, "error") == 0 ? erring
                         : strcmp(kind, "warning") == 0 ? warns
                         : strcmp(kind, "readonly") == 0 ? readonly
                         : strcmp(kind, "changing") == 0 ? changing
                         : strcmp(kind, "growing") == 0 ? growing : lying;
    return R_new_altrep(cls, bytes, length);
}

static R_altrep_class_t makeclass(const char *name, DllInfo *dll,
                                  R_altrep_Length_method_t length,
                                  R_altvec_Dataptr_method_t data)
{
    R_altrep_class_t cls = R_make_altraw_class(name, "velmoraaltrep", dll);
    R_set_altrep_Length_method(cls, length);
    R_set_altrep_Inspect_method(cls, inspect);
    R_set_altvec_Dataptr_method(cls, data);
    R_set_altvec_Dataptr_or_null_method(cls, nodata);
    return cls;
}

/* The first byte, through a writable pointer. */
static SEXP firstbyte(SEXP x) { return Rf_ScalarRaw(RAW(x)[0]); }

static const R_CallMethodDef calls[] = {
    {"C_altraw", (DL_FUNC) altraw, 3},
    {"C_firstbyte", (DL_FUNC) firstbyte, 1},
    {"C_alttext", (DL_FUNC) alttext, 1},
    {NULL, NULL, 0}
};

void R_init_velmoraaltrep(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, calls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    erring = makeclass("erring", dll, truelength, erringdata);
    warns = makeclass("warning", dll, truelength, warningdata);
    lying = makeclass("lying", dll, claimedlength, plaindata);
    readonly = makeclass("readonly", dll, truelength, readonlydata);
    changing = makeclass("changing", dll, changinglength, plaindata);
    growing = makeclass("growing", dll, growinglength, plaindata);
    changingtext = R_make_altstring_class("changingtext", "velmoraaltrep", dll);
    R_set_altrep_Length_method(changingtext, onetext);
    R_set_altstring_Elt_method(changingtext, changingelt);
}
