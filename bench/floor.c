/* Helpers compiled by bench.R and bench/helpers.R for the benchmarks only.
 *
 * make_string() is the floor: what R itself spends to turn a finished text
 * (held in a raw vector, so that no string of it exists yet) into a
 * one-element character vector. make_strings() is the floor for a list:
 * the character vector of a list of such texts, one string each.
 *
 * make_inputs() cuts a pool of random bytes into the inputs of one method,
 * so that every method's inputs are made alike, one after another, with
 * nothing else allocated between them to spread them over memory.
 *
 * time_calls() calls an R function on a run of inputs and returns the
 * seconds the run took and the page faults it caused. The loop is in C so
 * that the harness adds the same few nanoseconds to every method and no
 * R-level loop of its own. Page faults are counted because a call that gets
 * fresh pages from the system pays for each of them, and which call gets
 * them depends on the heap that all the methods share. */
#include <string.h>
#include <time.h>
#include <sys/resource.h>
#include <Rinternals.h>

SEXP make_string(SEXP text)
{
    SEXP out = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(out, 0, Rf_mkCharLenCE((const char *) RAW(text), LENGTH(text), CE_NATIVE));
    UNPROTECT(1);
    return out;
}

SEXP make_strings(SEXP texts)
{
    R_xlen_t n = XLENGTH(texts);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; i++) {
        SEXP text = VECTOR_ELT(texts, i);
        SET_STRING_ELT(out, i, Rf_mkCharLenCE((const char *) RAW(text), LENGTH(text), CE_NATIVE));
    }
    UNPROTECT(1);
    return out;
}

/* count raw vectors of len bytes each, cut from pool in turn; with a
 * 64-character alphabet, each byte b becomes alphabet[b % 64], which makes
 * the texts of the floor. */
SEXP make_inputs(SEXP pool, SEXP len, SEXP count, SEXP alphabet)
{
    R_xlen_t n = (R_xlen_t) Rf_asReal(len), k = (R_xlen_t) Rf_asReal(count);
    int map = TYPEOF(alphabet) == RAWSXP;
    if (n < 0 || k < 0 || (k && n > XLENGTH(pool) / k) || (map && XLENGTH(alphabet) != 64))
        Rf_error("make_inputs(): %ld inputs of %ld bytes do not fit the pool", (long) k, (long) n);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, k));
    const Rbyte *from = RAW(pool);
    for (R_xlen_t i = 0; i < k; i++, from += n) {
        SEXP x = Rf_allocVector(RAWSXP, n);
        SET_VECTOR_ELT(out, i, x);
        Rbyte *to = RAW(x);
        if (map)
            for (R_xlen_t j = 0; j < n; j++)
                to[j] = RAW(alphabet)[from[j] & 63];
        else
            memcpy(to, from, (size_t) n);
    }
    UNPROTECT(1);
    return out;
}

static double minorfaults(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double) usage.ru_minflt;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

/* Calls fun(inputs[[i]]) for i in first, ..., first + count - 1 (counted from
 * one, as in R) and returns c(seconds, minor page faults). The call object
 * is made once and only its argument changes, so the loop allocates nothing
 * itself; each result is dropped at once. */
SEXP time_calls(SEXP fun, SEXP inputs, SEXP first, SEXP count)
{
    R_xlen_t from = (R_xlen_t) Rf_asReal(first) - 1, n = (R_xlen_t) Rf_asReal(count);
    if (from < 0 || n < 0 || from + n > XLENGTH(inputs))
        Rf_error("time_calls(): inputs %ld to %ld are out of range",
                 (long) from + 1, (long) (from + n));
    SEXP call = PROTECT(Rf_lang2(fun, R_NilValue));
    SEXP result = PROTECT(Rf_allocVector(REALSXP, 2));
    double faults = minorfaults(), start = now();
    for (R_xlen_t i = from; i < from + n; i++) {
        SETCADR(call, VECTOR_ELT(inputs, i));
        Rf_eval(call, R_GlobalEnv);
    }
    REAL(result)[0] = now() - start;
    REAL(result)[1] = minorfaults() - faults;
    UNPROTECT(2);
    return result;
}
