// For capi.R: the page of the vignette's page(), a text past one buffer,
// built in a velmora::text, against the floor of that work: its pieces,
// the images' texts made beforehand, copied into one block of the page's
// size.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <velmora/text.hpp>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

velmoraapi api;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const char *open = "<img src=\"data:image/png;base64,";

}  // namespace

extern "C" SEXP bind_page()
{
    const char *missing = velmorabind(&api);
    return missing ? Rf_mkString(missing) : R_NilValue;
}

// Seconds to build the page of the raw vectors in `images` in a text, and
// (when `check` is TRUE) the page itself instead.
extern "C" SEXP time_text(SEXP images, SEXP check)
{
    return velmora::entry([&] {
        double start = now();
        velmora::text html(api, 65536);
        bool ok = html.put("<html><body>\n");
        for (R_xlen_t i = 0; ok && i < XLENGTH(images); i++) {
            SEXP image = VECTOR_ELT(images, i);
            ok = html.put(open) && html.putbase64(RAW(image), static_cast<std::size_t>(XLENGTH(image))) &&
                 html.format("\" alt=\"image %ld\">\n", static_cast<long>(i + 1));
        }
        if (!ok || !html.put("</body></html>\n"))
            throw std::length_error("the page does not fit");
        if (Rf_asLogical(check))
            return velmora::rstring(html);
        double took = now() - start;
        return velmora::unwindprotect([&] { return Rf_ScalarReal(took); });
    });
}

// Seconds to copy the page's pieces, the images' texts among them (a
// character vector, made beforehand), into one new block of its size.
extern "C" SEXP time_copy(SEXP pieces)
{
    double start = now();
    std::size_t total = 0;
    for (R_xlen_t i = 0; i < XLENGTH(pieces); i++)
        total += static_cast<std::size_t>(LENGTH(STRING_ELT(pieces, i)));
    char *block = static_cast<char *>(std::malloc(total));
    if (!block)
        Rf_error("out of memory");
    char *at = block;
    for (R_xlen_t i = 0; i < XLENGTH(pieces); i++) {
        SEXP piece = STRING_ELT(pieces, i);
        std::memcpy(at, CHAR(piece), static_cast<std::size_t>(LENGTH(piece)));
        at += LENGTH(piece);
    }
    volatile char last = block[total - 1];
    (void) last;
    double took = now() - start;
    std::free(block);
    return Rf_ScalarReal(took);
}
