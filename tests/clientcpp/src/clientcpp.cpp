// velmora's C++ layer as a package author uses it: buffers owned by
// velmora::buffer, R calls under velmora::unwindprotect(), every entry
// under velmora::entry().
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <velmora/text.hpp>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

velmoraapi api;
// A second binding, bound after api, as a package with two would: the one
// that a stand-in heals.
velmoraapi later;

// How many sentinels were destroyed: one more after every call of hold(),
// however it ended, shows that its C++ frame was unwound.
int destroyedcount = 0;
struct sentinel {
    ~sentinel() { destroyedcount++; }
};

}  // namespace

// This library's own array allocations (the joined copy rstring() makes of
// a text in more than one buffer), counted: made, and held. Makevars links
// the library with its references to new[] and delete[] wrapped (GNU ld's
// and lld's --wrap, under the names of a 64-bit and a 32-bit size_t), so
// that nothing else's allocations come here.
namespace {
long arraysmade = 0, arraysheld = 0;

void *newarray(std::size_t n)
{
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    arraysmade++;
    arraysheld++;
    return p;
}
}  // namespace

extern "C" void *__wrap__Znam(std::size_t n) { return newarray(n); }
extern "C" void *__wrap__Znaj(std::size_t n) { return newarray(n); }
extern "C" void __wrap__ZdaPv(void *p)
{
    arraysheld -= p != nullptr;
    std::free(p);
}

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

// The kernel table as this library has it: each row's name, the features
// it needs and whether it runs here; the name of the row it picks; and
// whether its kept choice, the one putbase64() writes through, is that
// row's kernel.
extern "C" SEXP kernel_choice()
{
    return velmora::entry([&] {
        return velmora::unwindprotect([&] {
            const R_xlen_t rows = static_cast<R_xlen_t>(VELMORA_KERNEL_COUNT);
            const velmorakernelrow *picked = velmorapickkernel();
            SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
            SEXP names = SET_VECTOR_ELT(out, 0, Rf_allocVector(STRSXP, rows));
            SEXP needs = SET_VECTOR_ELT(out, 1, Rf_allocVector(STRSXP, rows));
            SEXP canrun = SET_VECTOR_ELT(out, 2, Rf_allocVector(LGLSXP, rows));
            for (R_xlen_t k = 0; k < rows; k++) {
                SET_STRING_ELT(names, k, Rf_mkChar(velmorakernels[k].name));
                SET_STRING_ELT(needs, k, Rf_mkChar(velmorakernels[k].needs));
                LOGICAL(canrun)[k] = velmorakernels[k].canrun() != 0;
            }
            SET_VECTOR_ELT(out, 3, Rf_mkString(picked->name));
            SET_VECTOR_ELT(out, 4, Rf_ScalarLogical(velmorachosenkernel() == picked->encode));
            UNPROTECT(1);
            return out;
        });
    });
}

namespace {

bool vformatted(velmora::buffer &buf, const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);
bool vformatted(velmora::buffer &buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool went = buf.vformat(fmt, ap);
    va_end(ap);
    return went;
}

struct pair {
    int n;
    double x;
};

}  // namespace

namespace {

// The cases' results as a named logical vector.
SEXP cases(const char *const *names, const bool *result, int count)
{
    return velmora::unwindprotect([&] {
        SEXP out = PROTECT(Rf_allocVector(LGLSXP, count));
        SEXP outnames = PROTECT(Rf_allocVector(STRSXP, count));
        for (int i = 0; i < count; i++) {
            LOGICAL(out)[i] = result[i];
            SET_STRING_ELT(outnames, i, Rf_mkChar(names[i]));
        }
        Rf_setAttrib(out, R_NamesSymbol, outnames);
        UNPROTECT(2);
        return out;
    });
}

}  // namespace

// What the owner and its appends report, each case as TRUE or FALSE.
extern "C" SEXP behaviour()
{
    return velmora::entry([&] {
        const char *names[] = {"moved", "formatted", "limit", "unit0", "released", "slurped",
                               "assigned", "movedfrom", "empty", "reserved", "results", "thrown"};
        const int count = sizeof names / sizeof names[0];
        bool result[count];

        velmora::buffer a(api, 8);
        bool put = a.put("abc") && a.put('d') && a.put("efg", 2) && a.put(0) && a.put(0x141L);
        velmora::buffer b(std::move(a));
        result[0] = put && !a.put("x") && !a.ok() && a.room() == 0 && a.size() == 0 &&
                    std::strcmp(a.data(), "") == 0 && a.get() == nullptr && b.ok() &&
                    std::string(b.data(), b.size()) == std::string("abcdef\0A", 8) &&
                    b.room() == BUF_MAX_SIZE - 8;

        velmora::buffer f(api, 4);
        result[1] = f.format("%s=%zu;%c", "n", static_cast<std::size_t>(42), 'z') &&
                    std::string(f.data(), f.size()) == "n=42;z";

        velmora::buffer full(api, 1024);
        std::string big(BUF_MAX_SIZE, 'b');
        bool filled = full.put(big.data(), big.size());
        std::size_t size = full.size();
        bool empty = full.put("", 0) && full.putbase64(nullptr, 0) && full.room() == 0;
        // The first drop sticks: even empty appends are dropped after it,
        // until clear().
        result[2] = filled && empty && full.ok() && !full.put("x") && !full.ok() && !full.put(0) &&
                    !full.format("%d", 1) && !full.putbase64("abc", 3) && !full.put("", 0) &&
                    !full.reserve(BUF_MAX_SIZE + 1) && full.size() == size && full.room() == 0;
        full.clear();
        result[2] = result[2] && full.ok() && full.room() == BUF_MAX_SIZE && full.put('y');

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

        // Both hold a buffer: the target's old one must be released (the
        // counting build sees a leak) and the source must hold none (or
        // both destructors release the same one).
        velmora::buffer from(api, 8), to(api, 8);
        bool filled2 = from.put("from") && to.put("to");
        to = std::move(from);
        bool self = to.put('!');
        velmora::buffer &alias = to;
        to = std::move(alias);
        result[6] = filled2 && self && from.get() == nullptr && !from.ok() && to.ok() &&
                    std::string(to.data(), to.size()) == "from!";

        // A moved-from buffer drops every append and has nothing to give.
        velmora::buffer gone(api, 8);
        velmora::buffer taker(std::move(gone));
        gone.slurp(1);
        result[7] = !gone.format("%d", 1) && !vformatted(gone, "%d", 2) && !gone.putbase64("abc", 3) &&
                    !gone.put(0) && !gone.put("", 0) && !gone.reserve(16) && gone.size() == 0 &&
                    gone.capacity() == 0 && gone.room() == 0 && gone.data() != nullptr &&
                    gone.data()[0] == 0 && taker.ok();
        gone.clear();
        result[7] = result[7] && !gone.ok() && !gone.put("x");

        // A new buffer, and one cleared, have storage of none: data() is
        // still a pointer to an empty text.
        velmora::buffer fresh(api, 8);
        const char *freshdata = fresh.data();
        bool freshok = freshdata != nullptr && freshdata[0] == 0 && fresh.size() == 0 && fresh.ok() &&
                       fresh.room() == BUF_MAX_SIZE;
        velmora::buffer emptied(api, 8);
        bool wentin = emptied.put("xyz");
        emptied.clear();
        result[8] = freshok && wentin && emptied.data() != nullptr && emptied.data()[0] == 0 &&
                    emptied.size() == 0;

        // reserve(): capacity for that much, appends within it do not move
        // the storage; vformat() appends as format() does.
        velmora::buffer grown(api, 7);
        bool reserved = grown.reserve(100);
        const unsigned char *storage = grown.get()->storage;
        bool within = grown.put(std::string(60, 'r').c_str()) && vformatted(grown, "%s-%d", "v", 7) &&
                      grown.put('.') && grown.putbase64("\xff\x00", 2);
        result[9] = reserved && grown.capacity() >= 100 && within && grown.get()->storage == storage &&
                    std::string(grown.data(), grown.size()) == std::string(60, 'r') + "v-7./wA=" &&
                    grown.room() == BUF_MAX_SIZE - grown.size() && grown.reserve(0);

        // unwindprotect() gives f()'s own value, whatever its type.
        int n = velmora::unwindprotect([&] { return 42; });
        const char *text = velmora::unwindprotect([&] { return "a C string"; });
        pair both = velmora::unwindprotect([&] {
            pair p = {-7, 2.5};
            return p;
        });
        R_xlen_t len = velmora::unwindprotect([&] { return Rf_xlength(R_NilValue) + 3; });
        result[10] = n == 42 && std::strcmp(text, "a C string") == 0 && both.n == -7 && both.x == 2.5 &&
                     len == 3;

        // A C++ exception from inside unwindprotect() leaves it as an
        // exception, whatever f() returns.
        int thrown = 0;
        try {
            velmora::unwindprotect([&]() -> int { throw std::out_of_range("an int's"); });
        } catch (const std::exception &e) {
            thrown += std::strcmp(e.what(), "an int's") == 0;
        }
        try {
            velmora::unwindprotect([&] { throw std::out_of_range("nothing's"); });
        } catch (const std::exception &e) {
            thrown += std::strcmp(e.what(), "nothing's") == 0;
        }
        try {
            velmora::unwindprotect([&]() -> const char * { throw 3; });
        } catch (...) {
            thrown++;
        }
        result[11] = thrown == 3;

        return cases(names, result, count);
    });
}

namespace {

std::string whole(const velmora::text &t)
{
    std::string out(t.size(), '\0');
    t.copy(&out[0]);
    return out;
}

// Whether the R string s holds exactly `want`.
bool holds(SEXP s, const std::string &want)
{
    return velmora::unwindprotect([&] {
        SEXP c = STRING_ELT(s, 0);
        return static_cast<std::size_t>(LENGTH(c)) == want.size() && std::memcmp(CHAR(c), want.data(), want.size()) == 0;
    });
}

}  // namespace

// What a text past one buffer and its appends report, each case as TRUE
// or FALSE. `refuse`, an R function that makes the counting build refuse
// velmora's allocations (or NULL, to leave that case out), is called in
// the middle of the last case.
extern "C" SEXP textbehaviour(SEXP refuse)
{
    return velmora::entry([&] {
        const char *names[] = {"parts", "sticky", "toolong", "own", "format", "moved", "refused", "empty",
                               "many", "joined", "movedfailed"};
        const int count = sizeof names / sizeof names[0];
        bool result[count];

        // 10 MiB, the text of 7 MB and 5 bytes: past one buffer, in more.
        const std::string ten(10u << 20, 'a'), seven(7000000, '\x5c');
        velmora::text big(api, 65536);
        bool went = big.put(ten.data(), ten.size()) && big.putbase64(seven.data(), seven.size()) &&
                    big.put("tail");
        std::string got = whole(big);
        bool textok = got.compare(0, ten.size(), ten) == 0 && got.size() == ten.size() + 9333336 + 4 &&
                      got.compare(got.size() - 4, 4, "tail") == 0;
        // "\x5c\x5c\x5c" encodes as "XFxc"; 7000000 = 3 * 2333333 + 1: "XA==" last.
        std::string unit = "XFxc", want;
        for (int i = 0; i < 2333333; i++)
            want += unit;
        want += "XA==";
        result[0] = went && big.ok() && big.count() >= 2 && textok &&
                    got.compare(ten.size(), want.size(), want) == 0 && big.room() == INT_MAX - big.size();

        // A drop leaves the content as it was and sticks until clear().
        velmora::text t(api, 16);
        bool in = t.put("abc");
        result[1] = in && !t.putbase64("xyz", SIZE_MAX / 2) && !t.ok() && t.size() == 3 && !t.put("d") &&
                    !t.format("%d", 1) && whole(t) == "abc" && t.room() == 0;
        t.clear();
        result[1] = result[1] && t.ok() && t.size() == 0 && t.count() == 0 && t.put("e") && whole(t) == "e";

        // Past R's limit nothing is read: the data need not be there.
        velmora::text l(api, 16);
        result[2] = !l.put("x", static_cast<std::size_t>(INT_MAX) + 1) && l.size() == 0 && !l.ok();

        // The text's own content, across a growth and a new buffer.
        velmora::text o(api, 8);
        bool own = o.put("Man Ma") && o.put(o.part(0)->storage, 6) &&
                   o.putbase64(o.part(0)->storage, 6) && whole(o) == "Man MaMan MaTWFuIE1h";
        result[3] = own;

        // A format that does not fit the last buffer goes whole into a new one.
        velmora::text f(api, 65536);
        const std::string nearly(BUF_MAX_SIZE - 3, 'n');
        result[4] = f.put(nearly.data(), nearly.size()) && f.format("%s=%d", "five", 5) &&
                    f.count() == 2 && whole(f) == nearly + "five=5" &&
                    !f.format("%s", std::string(BUF_MAX_SIZE, 'x').c_str()) && f.size() == nearly.size() + 6;

        // A moved-from text drops every append; the target holds the text.
        velmora::text from(api, 8);
        bool put = from.put("moved");
        velmora::text to(std::move(from));
        velmora::text other(api, 8);
        bool put2 = other.put("other");
        other = std::move(to);
        result[5] = put && put2 && !from.ok() && !from.put("x") && from.size() == 0 && from.count() == 0 &&
                    other.ok() && whole(other) == "moved" && !to.put("y");

        // Empty: no buffer, an empty R string.
        velmora::text e(api, 8);
        SEXP es = velmora::rstring(e);
        result[7] = e.put("", 0) && e.putbase64(nullptr, 0) && e.count() == 0 &&
                    velmora::unwindprotect([&] { return Rf_length(STRING_ELT(es, 0)); }) == 0;

        // Six appends of 1.5 MiB each, every one into a buffer of its own,
        // which grows the table of buffers past its first four slots.
        velmora::text many(api, 65536);
        std::string manywant;
        bool manywent = true;
        for (int i = 0; i < 6; i++) {
            const std::string piece((3u << 19) + static_cast<unsigned>(i), static_cast<char>('0' + i));
            manywent = manywent && many.put(piece.data(), piece.size());
            manywant += piece;
        }
        result[8] = manywent && many.ok() && many.count() == 6 && whole(many) == manywant;

        // rstring() of a text in many buffers joins them in a copy of its
        // own, freed once the string is made, from a text kept and from one
        // given up alike.
        long made = arraysmade, held = arraysheld;
        bool kept = holds(velmora::rstring(many), manywant) && arraysheld == held;
        bool givenup = holds(velmora::rstring(std::move(many)), manywant) && arraysheld == held;
        result[9] = kept && givenup && many.count() == 0 && arraysmade == made + 2;

        // A dropped append moves with the text: the target is as failed as
        // the source was, and holds what it held.
        velmora::text dropped(api, 16);
        bool before = dropped.put("abc") && !dropped.putbase64("xyz", SIZE_MAX / 2);
        velmora::text constructed(std::move(dropped));
        bool constructedfailed = !constructed.ok() && constructed.failed() == velmora::failure::limit &&
                                 whole(constructed) == "abc" && !constructed.put("d") && constructed.size() == 3;
        velmora::text assigned(api, 16);
        bool target = assigned.put("target");
        assigned = std::move(constructed);
        result[10] = before && constructedfailed && target && !assigned.ok() &&
                     assigned.failed() == velmora::failure::limit && whole(assigned) == "abc" &&
                     !assigned.put("e") && assigned.room() == 0 && dropped.failed() == velmora::failure::moved &&
                     constructed.failed() == velmora::failure::moved;

        // velmora's allocations refused (by the R function `refuse`) in
        // the middle of an append that spans two buffers: the first piece
        // went in, the second's buffer cannot be made, and the content is
        // as it was, the piece cut back out.
        result[6] = true;
        if (refuse != R_NilValue) {
            velmora::text r(api, 65536);
            const std::string half(1u << 19, 'h'), full(BUF_MAX_SIZE, 'f');
            bool first = r.put(half.data(), half.size());
            velmora::unwindprotect([&] {
                SEXP call = PROTECT(Rf_lang1(refuse));
                Rf_eval(call, R_GlobalEnv);
                UNPROTECT(1);
            });
            bool second = r.put(full.data(), full.size());
            result[6] = first && !second && !r.ok() && r.count() == 1 && whole(r) == half;
        }

        return cases(names, result, count);
    });
}

namespace {

const char *const imgopen = "<img src=\"data:image/png;base64,", *const imgclose = "\">\n";

}  // namespace

// An HTML page of the raw vectors in `images`, each as a data URI, checked
// once at its end: whether the page is whole, whether its last append went
// in, the first image whose append was dropped and the first that room()
// said would not fit (0 for none), and the page when it is whole.
extern "C" SEXP page(SEXP images)
{
    return velmora::entry([&] {
        const char *open = imgopen, *close = imgclose;
        velmora::buffer page(api, 65536);
        bool last = page.put("<html><body>\n");
        int dropped = 0, toolarge = 0;
        R_xlen_t count = velmora::unwindprotect([&] { return Rf_xlength(images); });
        for (R_xlen_t i = 0; i < count; i++) {
            SEXP image = VECTOR_ELT(images, i);
            const Rbyte *bytes = velmora::unwindprotect([&] { return RAW(image); });
            std::size_t size = static_cast<std::size_t>(XLENGTH(image));
            if (!toolarge && page.room() < std::strlen(open) + 4 * ((size + 2) / 3) + std::strlen(close))
                toolarge = static_cast<int>(i + 1);
            last = page.put(open) && page.putbase64(bytes, size) && page.put(close);
            if (!last && !dropped)
                dropped = static_cast<int>(i + 1);
        }
        last = page.put("</body></html>\n");
        bool whole = page.ok();
        return velmora::unwindprotect([&] {
            SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
            SET_VECTOR_ELT(out, 0, Rf_ScalarLogical(whole));
            SET_VECTOR_ELT(out, 1, Rf_ScalarLogical(last));
            SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(dropped));
            SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(toolarge));
            if (whole)
                SET_VECTOR_ELT(out, 4, velmora::rstring(page));
            UNPROTECT(1);
            return out;
        });
    });
}

// Calls the R function fun, whose jump (an error, a restart, an escape)
// must reach R with its own value, from where `how` says: in an
// unwindprotect() nested in another ("nested"), or with a clean-up that
// makes R calls of its own while that jump unwinds the C++ frames, in a
// catch block ("catch") or in a destructor ("destructor"); or ("throw") a
// C++ exception from inside an unwindprotect(), which passes on as it is.
namespace {

SEXP callr(SEXP fun)
{
    SEXP call = PROTECT(Rf_lang1(fun));
    SEXP value = Rf_eval(call, R_GlobalEnv);
    UNPROTECT(1);
    return value;
}

struct rcleanup {
    ~rcleanup()
    {
        velmora::unwindprotect([&] { return Rf_mkString("the clean-up's string"); });
    }
};

}  // namespace

extern "C" SEXP jump(SEXP how, SEXP fun)
{
    return velmora::entry([&] {
        std::string where = CHAR(STRING_ELT(how, 0));
        if (where == "nested")
            return velmora::unwindprotect([&] { return velmora::unwindprotect([&] { return callr(fun); }); });
        if (where == "throw")  // a C++ exception, not a jump, from inside
            return velmora::unwindprotect([&]() -> SEXP { throw std::length_error("thrown inside"); });
        if (where == "catch") {
            try {
                return velmora::unwindprotect([&] { return callr(fun); });
            } catch (const velmora::unwind &) {
                velmora::buffer b(api, 16);
                if (b.put("the clean-up's string"))
                    velmora::rstring(b);
                throw;
            }
        }
        rcleanup guard;
        return velmora::unwindprotect([&] { return callr(fun); });
    });
}

// Calls the R function fun inside C++ code's everyday catch of
// std::exception, which must let the R error or interrupt that fun raises
// through to R: "swallowed" comes back only if the catch took it.
extern "C" SEXP swallow(SEXP fun)
{
    return velmora::entry([&] {
        try {
            return velmora::unwindprotect([&] { return callr(fun); });
        } catch (const std::exception &) {
            return velmora::unwindprotect([&] { return Rf_mkString("swallowed"); });
        }
    });
}

namespace {

// What one write, or one failed append, came to.
struct result {
    bool went;
    velmora::failure failed;
    std::string reason;
};

template <typename Owner>
result resultof(const Owner &owner, bool went)
{
    result r = {went, owner.failed(), owner.reason()};
    return r;
}

// The results as a list of lists (went, failed, reason), named by `names`.
SEXP results(const result *each, const char *const *names, R_xlen_t count)
{
    static const char *const failures[] = {"none", "limit", "memory", "format", "write", "moved"};
    static const char *fields[] = {"went", "failed", "reason", ""};
    return velmora::unwindprotect([&] {
        SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
        SEXP outnames = PROTECT(Rf_allocVector(STRSXP, count));
        for (R_xlen_t i = 0; i < count; i++) {
            SEXP one = SET_VECTOR_ELT(out, i, Rf_mkNamed(VECSXP, fields));
            SET_VECTOR_ELT(one, 0, Rf_ScalarLogical(each[i].went));
            SET_VECTOR_ELT(one, 1, Rf_mkString(failures[static_cast<int>(each[i].failed)]));
            SET_VECTOR_ELT(one, 2, Rf_mkString(each[i].reason.c_str()));
            if (names)
                SET_STRING_ELT(outnames, i, Rf_mkChar(names[i]));
        }
        if (names)
            Rf_setAttrib(out, R_NamesSymbol, outnames);
        UNPROTECT(2);
        return out;
    });
}

// The page of html_page(), whole or not: a drop sticks.
template <typename Page>
bool putpage(Page &page, SEXP images)
{
    bool went = page.put("<html><body>\n");
    R_xlen_t count = velmora::unwindprotect([&] { return Rf_xlength(images); });
    for (R_xlen_t i = 0; i < count && went; i++) {
        SEXP image = VECTOR_ELT(images, i);
        const Rbyte *bytes = velmora::unwindprotect([&] { return RAW(image); });
        went = page.put(imgopen) && page.putbase64(bytes, static_cast<std::size_t>(XLENGTH(image))) &&
               page.put(imgclose);
    }
    return went && page.put("</body></html>\n");
}

template <typename Page>
SEXP writeeach(Page &page, SEXP images, SEXP outputs)
{
    putpage(page, images);
    R_xlen_t count = velmora::unwindprotect([&] { return Rf_xlength(outputs); });
    std::vector<result> each;
    for (R_xlen_t i = 0; i < count; i++) {
        SEXP output = VECTOR_ELT(outputs, i);
        bool went = TYPEOF(output) == STRSXP ? page.write(CHAR(STRING_ELT(output, 0))) : page.write(output);
        each.push_back(resultof(page, went));
    }
    return results(each.data(), nullptr, count);
}

}  // namespace

// The page of html_page() built in a velmora::text ("text") or a
// velmora::buffer, written to each of `outputs` (paths and connections) in
// turn; what each write came to.
extern "C" SEXP write_page(SEXP images, SEXP outputs, SEXP kind)
{
    return velmora::entry([&] {
        if (std::strcmp(CHAR(STRING_ELT(kind, 0)), "text") == 0) {
            velmora::text page(api, 65536);
            return writeeach(page, images, outputs);
        }
        velmora::buffer page(api, 65536);
        return writeeach(page, images, outputs);
    });
}

// The page of html_page() built in a velmora::text and given up to
// rstring(); then whether the text is empty and can be filled again.
extern "C" SEXP page_string(SEXP images)
{
    return velmora::entry([&] {
        velmora::text page(api, 65536);
        bool whole = putpage(page, images);
        std::size_t parts = page.count();
        SEXP out = velmora::rstring(std::move(page));
        velmora::unwindprotect([&] { R_PreserveObject(out); });
        bool emptied = page.ok() && page.size() == 0 && page.count() == 0 && page.put("again") &&
                       page.size() == 5;
        return velmora::unwindprotect([&] {
            SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
            SET_VECTOR_ELT(result, 0, out);
            R_ReleaseObject(out);
            SET_VECTOR_ELT(result, 1, Rf_ScalarLogical(whole && emptied));
            SET_VECTOR_ELT(result, 2, Rf_ScalarInteger(static_cast<int>(parts)));
            UNPROTECT(1);
            return result;
        });
    });
}

// Each cause of a failure in a buffer and a text, and the write to `path`
// that each then refuses. Memory runs out, where `refuse` (an R function,
// or NULL) makes velmora's allocations fail, after it is called; and,
// when `fill` is TRUE, where a text is filled until memory runs out (under
// a limit on the process's memory), after which a buffer cannot grow
// either. Formats need a locale in which L"\u0100" has no multibyte form.
extern "C" SEXP failures(SEXP path, SEXP refuse, SEXP fill)
{
    return velmora::entry([&] {
        const char *to = CHAR(STRING_ELT(path, 0));
        const std::string past(BUF_MAX_SIZE + 1, 'p'), piece(1u << 20, 'm'), half(BUF_MAX_SIZE / 2, 'h');
        std::vector<const char *> names;
        std::vector<result> each;
        auto probe = [&](const char *name, auto &owner, bool appended) {
            bool wrote = owner.write(to);
            names.push_back(name);
            each.push_back(resultof(owner, appended || wrote));
        };

        velmora::buffer bl(api, 1024);
        probe("buffer limit", bl, bl.put(past.data(), past.size()));
        velmora::text tl(api, 1024);
        probe("text limit", tl, tl.putbase64("abc", static_cast<std::size_t>(INT_MAX) / 4 * 3 + 1));

        const wchar_t *wide = L"\u0100";
        velmora::buffer bf(api, 1024);
        probe("buffer format", bf, bf.format("%ls", wide));
        velmora::text tf(api, 1024);
        probe("text format", tf, tf.format("%ls", wide));

        velmora::buffer bm(api, 16);
        velmora::buffer btaker(std::move(bm));
        probe("buffer moved", bm, bm.put("x"));
        velmora::text tm(api, 16);
        velmora::text ttaker(std::move(tm));
        probe("text moved", tm, tm.put("x"));

        if (refuse != R_NilValue) {
            velmora::buffer br(api, 1024);
            velmora::text tr(api, 1024);
            velmora::unwindprotect([&] { callr(refuse); });
            probe("buffer refused", br, br.put(half.data(), half.size()));
            probe("text refused", tr, tr.put(half.data(), half.size()));
        }

        if (Rf_asLogical(fill) == TRUE) {
            velmora::text tx(api, 1u << 20);
            bool went = true;
            while (went && tx.size() < static_cast<std::size_t>(INT_MAX) - piece.size())
                went = tx.put(piece.data(), piece.size());
            probe("text filled", tx, went);
            velmora::buffer bx(api, 1u << 20);
            probe("buffer filled", bx, bx.put(half.data(), half.size()));
        }
        return results(each.data(), names.data(), static_cast<R_xlen_t>(each.size()));
    });
}

// Which build of this source the loaded library is: the reload test builds
// it twice at one path.
#ifndef CLIENT_GENERATION
#define CLIENT_GENERATION 1
#endif
extern "C" SEXP generation()
{
    return velmora::entry([&] { return velmora::unwindprotect([&] { return Rf_ScalarInteger(CLIENT_GENERATION); }); });
}

// Whether velmora::ready(api) left api itself, not only the binding bound
// last, holding velmora's own functions.
extern "C" SEXP readyapi()
{
    return velmora::entry([&] {
        sentinel guard;  // its destructor runs also when ready() fails
        velmora::ready(api);
        return velmora::unwindprotect([&] {
            return Rf_ScalarLogical(
                reinterpret_cast<DL_FUNC>(api.bufnew) == R_FindSymbol("bufnew", "velmora", nullptr) &&
                reinterpret_cast<DL_FUNC>(api.bufprintf) == R_FindSymbol("bufprintf", "velmora", nullptr) &&
                reinterpret_cast<DL_FUNC>(api.b64encode) == R_FindSymbol("b64encode", "velmora", nullptr));
        });
    });
}

// The base64 text of the raw vector x appended to a text whose first
// buffer has `room` bytes left: the text of each of its buffers, the first
// without what filled it, or NULL when the append was dropped.
extern "C" SEXP textsplit(SEXP room, SEXP x)
{
    return velmora::entry([&] {
        velmora::text t(api, 65536);
        const std::string filler(BUF_MAX_SIZE - static_cast<std::size_t>(REAL(room)[0]), 'f');
        if (!t.put(filler.data(), filler.size()) || !t.putbase64(RAW(x), static_cast<std::size_t>(XLENGTH(x))))
            return R_NilValue;
        return velmora::unwindprotect([&] {
            R_xlen_t parts = static_cast<R_xlen_t>(t.count());
            SEXP out = PROTECT(Rf_allocVector(STRSXP, parts));
            for (R_xlen_t i = 0; i < parts; i++) {
                const bytebuf *b = t.part(static_cast<std::size_t>(i));
                std::size_t skip = i == 0 ? filler.size() : 0;
                SET_STRING_ELT(out, i, Rf_mkCharLen(reinterpret_cast<const char *>(b->storage) + skip,
                                                    static_cast<int>(b->fill - skip)));
            }
            UNPROTECT(1);
            return out;
        });
    });
}

// What a new buffer and its first append come to when velmora's
// allocations are refused: "bad_alloc" (no record), "dropped" (no storage)
// or "made".
extern "C" SEXP newbuffer()
{
    return velmora::entry([&] {
        const char *how = "made";
        try {
            velmora::buffer buf(api, 8);
            if (!buf.put("x") || buf.size() != 1)
                how = "dropped";
        } catch (const std::bad_alloc &) {
            how = "bad_alloc";
        }
        return velmora::unwindprotect([&] { return Rf_mkString(how); });
    });
}

static const R_CallMethodDef calls[] = {
    {"C_newbuffer", reinterpret_cast<DL_FUNC>(newbuffer), 0},
    {"C_ready", reinterpret_cast<DL_FUNC>(readyapi), 0},
    {"C_jump", reinterpret_cast<DL_FUNC>(jump), 2},
    {"C_swallow", reinterpret_cast<DL_FUNC>(swallow), 1},
    {"C_page", reinterpret_cast<DL_FUNC>(page), 1},
    {"C_write_page", reinterpret_cast<DL_FUNC>(write_page), 3},
    {"C_page_string", reinterpret_cast<DL_FUNC>(page_string), 1},
    {"C_failures", reinterpret_cast<DL_FUNC>(failures), 3},
    {"C_generation", reinterpret_cast<DL_FUNC>(generation), 0},
    {"C_hold", reinterpret_cast<DL_FUNC>(hold), 3},
    {"C_destroyed", reinterpret_cast<DL_FUNC>(destroyed), 0},
    {"C_encode", reinterpret_cast<DL_FUNC>(encode), 2},
    {"C_behaviour", reinterpret_cast<DL_FUNC>(behaviour), 0},
    {"C_textbehaviour", reinterpret_cast<DL_FUNC>(textbehaviour), 1},
    {"C_textsplit", reinterpret_cast<DL_FUNC>(textsplit), 2},
    {"C_kernel_choice", reinterpret_cast<DL_FUNC>(kernel_choice), 0},
    {nullptr, nullptr, 0}
};

extern "C" void R_init_velmoraclientcpp(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, calls, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    velmorabind(&api);
    velmorabind(&later);
}
