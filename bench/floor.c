/* The floor of the benchmark: what R itself spends to turn a finished text
 * (held in a raw vector) into a one-element character vector. Built by
 * bench.R for the benchmark only. */
#include <Rinternals.h>

SEXP make_string(SEXP text)
{
    SEXP out = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(out, 0, Rf_mkCharLenCE((const char *) RAW(text), LENGTH(text), CE_NATIVE));
    UNPROTECT(1);
    return out;
}
