// A page of images in HTML, built in a velmora::text. For capi.R: the page
// of the vignette's page(), a text past one buffer, against the floor of
// that work: its pieces, the images' texts made beforehand, copied into one
// block of the page's size. For page.R: a report's page given as a file or
// an R string, against the same page built in a std::string by a plain
// scalar base64 loop.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <velmora/text.hpp>

#include <cstdint>
#include <cstdio>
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

const char *head = "<html><body>\n", *open = "<img src=\"data:image/png;base64,",
           *close = "\" alt=\"image %ld\">\n", *tail = "</body></html>\n";

void build(velmora::text &html, SEXP images)
{
    bool ok = html.put(head);
    for (R_xlen_t i = 0; ok && i < XLENGTH(images); i++) {
        SEXP image = VECTOR_ELT(images, i);
        ok = html.put(open) && html.putbase64(RAW(image), static_cast<std::size_t>(XLENGTH(image))) &&
             html.format(close, static_cast<long>(i + 1));
    }
    if (!ok || !html.put(tail))
        throw std::runtime_error(html.reason());
}

void putscalar(std::string &out, const unsigned char *in, std::size_t n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4);
    char *to = &out[at];
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, to += 4) {
        std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16 | static_cast<std::uint32_t>(in[i + 1]) << 8 | in[i + 2];
        to[0] = alphabet[v >> 18];
        to[1] = alphabet[v >> 12 & 63];
        to[2] = alphabet[v >> 6 & 63];
        to[3] = alphabet[v & 63];
    }
    if (i < n) {
        std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16 | (i + 1 < n ? static_cast<std::uint32_t>(in[i + 1]) << 8 : 0);
        to[0] = alphabet[v >> 18];
        to[1] = alphabet[v >> 12 & 63];
        to[2] = i + 1 < n ? alphabet[v >> 6 & 63] : '=';
        to[3] = '=';
    }
}

void build(std::string &html, SEXP images)
{
    html += head;
    char end[64];
    for (R_xlen_t i = 0; i < XLENGTH(images); i++) {
        SEXP image = VECTOR_ELT(images, i);
        html += open;
        putscalar(html, RAW(image), static_cast<std::size_t>(XLENGTH(image)));
        std::snprintf(end, sizeof end, close, static_cast<long>(i + 1));
        html += end;
    }
    html += tail;
}

SEXP rstring(const std::string &html)
{
    return velmora::unwindprotect(
        [&] { return Rf_ScalarString(Rf_mkCharLenCE(html.data(), static_cast<int>(html.size()), CE_UTF8)); });
}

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
        build(html, images);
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

extern "C" SEXP kernel_name()
{
    return Rf_mkString(velmorapickkernel()->name);
}

// Raw vectors of the given sizes, of random bytes from the stream `from`.
extern "C" SEXP make_images(SEXP sizes, SEXP from)
{
    std::uint64_t state = static_cast<std::uint64_t>(Rf_asReal(from)) * 0x9E3779B97F4A7C15u + 1;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, XLENGTH(sizes)));
    for (R_xlen_t i = 0; i < XLENGTH(sizes); i++) {
        SEXP x = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(REAL(sizes)[i]));
        SET_VECTOR_ELT(out, i, x);
        for (R_xlen_t j = 0; j < XLENGTH(x); j++) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            RAW(x)[j] = static_cast<Rbyte>(state >> 56);
        }
    }
    UNPROTECT(1);
    return out;
}

// The page of `images` made by `method`, and the seconds that took:
// list(seconds, the page's string or NULL when it went to `path`).
//   write   a velmora::text, text.write(path)
//   move    a velmora::text, rstring(std::move(text))
//   copy    a velmora::text, rstring(text), the text kept
//   fwrite  a std::string, fwrite() to path
//   string  a std::string, made an R string
extern "C" SEXP make_page(SEXP method, SEXP images, SEXP path)
{
    return velmora::entry([&] {
        std::string how = CHAR(STRING_ELT(method, 0)), to = CHAR(STRING_ELT(path, 0));
        SEXP page = R_NilValue;
        double start = now();
        if (how == "fwrite" || how == "string") {
            std::string html;
            build(html, images);
            if (how == "string") {
                page = rstring(html);
            } else {
                std::FILE *file = std::fopen(to.c_str(), "wb");
                bool written = file && std::fwrite(html.data(), 1, html.size(), file) == html.size();
                if ((file && std::fclose(file) != 0) || !written)
                    throw std::runtime_error("cannot write the page");
            }
        } else {
            velmora::text html(api, 65536);
            build(html, images);
            if (how == "write" && !html.write(to.c_str()))
                throw std::runtime_error(html.reason());
            if (how == "move")
                page = velmora::rstring(std::move(html));
            if (how == "copy")
                page = velmora::rstring(html);
        }
        double took = now() - start;
        return velmora::unwindprotect([&] {
            PROTECT(page);
            SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
            SET_VECTOR_ELT(out, 1, page);
            SET_VECTOR_ELT(out, 0, Rf_ScalarReal(took));
            UNPROTECT(2);
            return out;
        });
    });
}
