// velmora's C++ layer as a package author uses it: buffers owned by
// velmora::buffer, R calls under velmora::unwindprotect(), every entry
// under velmora::entry().
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <velmora/buffer.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

velmoraapi api;

// How many sentinels were destroyed: one more after every call of hold(),
// however it ended, shows that its C++ frame was unwound.
int destroyedcount = 0;
struct sentinel {
    ~sentinel() { destroyedcount++; }
};

}  // namespace

// "<text>" and the base64 of text, built in two buffers; on the way, as
// `mode` says, an R error from an R API call ("r"), an R error from the R
// function `fun` ("callback") or a C++ exception ("cpp"), while both
// buffers are held.
extern "C" SEXP hold(SEXP mode, SEXP text, SEXP fun)
{
    return velmora::entry([&] {
        sentinel guard;
        velmora::buffer a(api, 16), b(api, 64);
        std::string how = CHAR(STRING_ELT(mode, 0));
        const char *t = CHAR(STRING_ELT(text, 0));
        if (!a.format("<%s>", t) || !b.putbase64(t, std::strlen(t)))
            throw std::length_error("dropped");
        if (how == "r")
            velmora::unwindprotect([&] { Rf_error("an R error with %d buffers held", 2); });
        if (how == "callback")
            velmora::unwindprotect([&] {
                SEXP call = PROTECT(Rf_lang1(fun));
                Rf_eval(call, R_GlobalEnv);
                UNPROTECT(1);
            });
        if (how == "cpp")
            throw std::runtime_error("a C++ exception with 2 buffers held");
        if (!a.put(b.data(), b.size()))
            throw std::length_error("dropped");
        return velmora::rstring(a);
    });
}

extern "C" SEXP destroyed()
{
    return Rf_ScalarInteger(destroyedcount);
}

// The base64 text of the raw vector x, through a buffer growing by unit.
extern "C" SEXP encode(SEXP x, SEXP unit)
{
    return velmora::entry([&] {
        velmora::buffer buf(api, static_cast<std::size_t>(REAL(unit)[0]));
        if (!buf.putbase64(RAW(x), static_cast<std::size_t>(XLENGTH(x))))
            throw std::length_error("the text does not fit velmora's buffer");
        return velmora::rstring(buf);
    });
}

// The name of the kernel this library picks, and whether its kept choice,
// the one putbase64() writes through, is that kernel.
extern "C" SEXP kernel_choice()
{
    const velmorakernelrow *picked = velmorapickkernel();
    bool kept = velmorachosenkernel() == picked->encode;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, Rf_mkString(picked->name));
    SET_VECTOR_ELT(out, 1, Rf_ScalarLogical(kept));
    UNPROTECT(1);
    return out;
}

// What the owner and its appends report, each case as TRUE or FALSE.
extern "C" SEXP behaviour()
{
    return velmora::entry([&] {
        const char *names[] = {"moved", "formatted", "limit", "unit0", "released", "slurped"};
        bool result[6];

        velmora::buffer a(api, 8);
        bool put = a.put("abc") && a.put('d') && a.put("efg", 2);
        velmora::buffer b(std::move(a));
        result[0] = put && !a.put("x") && a.size() == 0 && std::strcmp(a.data(), "") == 0 &&
                    a.get() == nullptr && std::string(b.data(), b.size()) == "abcdef";

        velmora::buffer f(api, 4);
        result[1] = f.format("%s=%zu;%c", "n", static_cast<std::size_t>(42), 'z') &&
                    std::string(f.data(), f.size()) == "n=42;z";

        velmora::buffer full(api, 1024);
        std::string big(BUF_MAX_SIZE, 'b');
        bool filled = full.put(big.data(), big.size());
        std::size_t size = full.size();
        result[2] = filled && !full.put("x") && !full.put('x') && !full.format("%d", 1) &&
                    !full.putbase64("abc", 3) && !full.reserve(BUF_MAX_SIZE + 1) &&
                    full.size() == size && full.put("", 0) && full.putbase64(nullptr, 0);

        try {
            velmora::buffer zero(api, 0);
            result[3] = false;
        } catch (const std::invalid_argument &) {
            result[3] = true;
        }

        velmora::buffer r(api, 8);
        bool held = r.put("x");
        bytebuf *raw = r.release();
        result[4] = held && raw && raw->fill == 1 && r.get() == nullptr && !r.put("y");
        api.bufrelease(raw);

        velmora::buffer s(api, 8);
        bool wrote = s.put("abcdef");
        s.slurp(2);
        result[5] = wrote && std::string(s.data(), s.size()) == "cdef";
        s.clear();
        result[5] = result[5] && s.size() == 0 && s.capacity() == 0;

        return velmora::unwindprotect([&] {
            SEXP out = PROTECT(Rf_allocVector(LGLSXP, 6));
            SEXP outnames = PROTECT(Rf_allocVector(STRSXP, 6));
            for (int i = 0; i < 6; i++) {
                LOGICAL(out)[i] = result[i];
                SET_STRING_ELT(outnames, i, Rf_mkChar(names[i]));
            }
            Rf_setAttrib(out, R_NamesSymbol, outnames);
            UNPROTECT(2);
            return out;
        });
    });
}

static const R_CallMethodDef calls[] = {
    {"C_hold", reinterpret_cast<DL_FUNC>(hold), 3},
    {"C_destroyed", reinterpret_cast<DL_FUNC>(destroyed), 0},
    {"C_encode", reinterpret_cast<DL_FUNC>(encode), 2},
    {"C_behaviour", reinterpret_cast<DL_FUNC>(behaviour), 0},
    {"C_kernel_choice", reinterpret_cast<DL_FUNC>(kernel_choice), 0},
    {nullptr, nullptr, 0}
};

extern "C" void R_init_velmoraclientcpp(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, calls, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    velmorabind(&api);
}
