/* Just enough of R's <R_ext/Rdynload.h> for <velmora/binding.h>. */
#ifndef VELMORA_RSTUB_RDYNLOAD_H
#define VELMORA_RSTUB_RDYNLOAD_H

typedef void *(*DL_FUNC)(void);
typedef struct Rf_RegisteredNativeSymbol R_RegisteredNativeSymbol;

#ifdef __cplusplus
extern "C" {
#endif

DL_FUNC R_FindSymbol(char const *, char const *, R_RegisteredNativeSymbol *);

#ifdef __cplusplus
}
#endif

#endif
