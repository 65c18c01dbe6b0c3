#include "rstub.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool loaded = true;
long answered = 0;

typedef void anyfn(void);

struct symbol {
    const char *name;
    anyfn *fn;
};

// Every name of the C API, found as velmora's function of that name; the
// native suite has no R entry, so b64encode is rstub's.
using rstub::b64encode;
#define VELMORA_SYMBOL(name, attributes) {#name, reinterpret_cast<anyfn *>(name)},
const symbol symbols[] = {VELMORA_API(VELMORA_SYMBOL)};
#undef VELMORA_SYMBOL

}  // namespace

extern "C" DL_FUNC R_FindSymbol(char const *name, char const *pkg, R_RegisteredNativeSymbol *)
{
    answered++;
    if (!loaded || strcmp(pkg, "velmora") != 0)
        return nullptr;
    for (const symbol &s : symbols)
        if (strcmp(s.name, name) == 0)
            return reinterpret_cast<DL_FUNC>(s.fn);
    return nullptr;
}

extern "C" void Rf_error(const char *fmt, ...)
{
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    throw rstub::rerror(message);
}

namespace rstub {

void setloaded(bool now) { loaded = now; }

long lookups() { return answered; }

SEXP b64encode(SEXP x) { return x; }

velmoraapi bound()
{
    static velmoraapi api;
    if (const char *missing = velmorabind(&api))
        throw std::logic_error(std::string("not bound: ") + missing);
    return api;
}

}  // namespace rstub
