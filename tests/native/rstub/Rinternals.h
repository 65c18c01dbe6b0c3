/* Just enough of R's <Rinternals.h> for <velmora/binding.h> to compile in
 * the native suite, which builds without R: rstub.cpp plays R's part. */
#ifndef VELMORA_RSTUB_RINTERNALS_H
#define VELMORA_RSTUB_RINTERNALS_H

#define NORET __attribute__((noreturn))

typedef struct SEXPREC *SEXP;

#ifdef __cplusplus
extern "C" {
#endif

NORET void Rf_error(const char *, ...);

#ifdef __cplusplus
}
#endif

#endif
