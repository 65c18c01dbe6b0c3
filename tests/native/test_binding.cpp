// velmorabind() and its stand-ins, against the R stand-in of rstub.cpp:
// a binding made before velmora is loaded raises the R error until velmora
// is loaded, and then heals.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "rstub.h"
#include "testbuf.h"

namespace {

const velmoraapi found = rstub::bound();

#define VELMORA_ONE(name, attributes) +1
constexpr int functions = 0 VELMORA_API(VELMORA_ONE);
#undef VELMORA_ONE

// How many members of `api` differ from velmora's own functions.
int standins(const velmoraapi &api)
{
    int n = 0;
#define VELMORA_COUNT(name, attributes) n += api.name != found.name;
    VELMORA_API(VELMORA_COUNT)
#undef VELMORA_COUNT
    return n;
}

// A binding made while velmora is not loaded; velmora stays unloaded.
velmoraapi *unbound()
{
    static velmoraapi api;
    rstub::setloaded(false);
    EXPECT_STREQ("bufnew", velmorabind(&api));
    EXPECT_EQ(functions, standins(api));
    return &api;
}

std::string rerror(const std::function<void()> &call)
{
    try {
        call();
    } catch (const rstub::rerror &e) {
        return e.what();
    }
    return "no error";
}

struct Loaded : ::testing::Test {
    void TearDown() override { rstub::setloaded(true); }
};

}  // namespace

using Binding = Loaded;

TEST_F(Binding, StandInsRaiseTheRErrorUntilVelmoraIsLoaded)
{
    velmoraapi *api = unbound();
    const unsigned char in[3] = {'M', 'a', 'n'};
    char out[4];
    for (int attempt = 0; attempt < 2; attempt++) {
        EXPECT_EQ("velmora's C API: bufnew() was not found; velmora's library is not loaded "
                  "(import from velmora in your package's NAMESPACE)",
                  rerror([&] { api->bufnew(16); }));
        EXPECT_EQ(0u, rerror([&] { api->encodeblock(in, out, 3); }).find("velmora's C API: encodeblock()"));
        EXPECT_EQ(0u, rerror([&] { api->bufprintf(nullptr, "%d", 1); }).find("velmora's C API: bufprintf()"));
    }
    // Each call looked again, and found nothing.
    long before = rstub::lookups();
    rerror([&] { api->bufreset(nullptr); });
    EXPECT_LT(before, rstub::lookups());
    EXPECT_EQ(functions, standins(*api));
}

TEST_F(Binding, OneStandInRefillsEveryMemberAndCallsThrough)
{
    velmoraapi *api = unbound();
    rstub::setloaded(true);
    const unsigned char in[3] = {'M', 'a', 'n'};
    char out[5] = "????";
    api->encodeblock(in, out, 3);
    EXPECT_STREQ("TWFu", out);
    EXPECT_EQ(0, standins(*api));
    long before = rstub::lookups();
    bufrelease(api->bufnew(8));
    EXPECT_EQ(before, rstub::lookups());  // no stand-in left to look again
}

// Every stand-in passes its own arguments on and gives back its function's
// result, bufprintf's through velmoravprintf().
TEST_F(Binding, EveryStandInCallsItsOwnFunction)
{
    const unsigned char in[3] = {'M', 'a', 0};
    std::function<std::string(const velmoraapi &, bytebuf *)> calls[] = {
        [](const velmoraapi &a, bytebuf *) {
            bytebuf *b = a.bufnew(24);
            std::string unit = std::to_string(b->unit);
            bufrelease(b);
            return unit;
        },
        [](const velmoraapi &a, bytebuf *b) {
            std::string status = std::to_string(a.bufgrow(b, 20));
            return status + std::to_string(b->capacity);
        },
        [](const velmoraapi &a, bytebuf *b) { a.bufputc(b, 'z'); return Buf::text(b); },
        [](const velmoraapi &a, bytebuf *b) { bufputs(b, "cs"); return std::string(a.bufcstr(b)); },
        [](const velmoraapi &a, bytebuf *) { a.bufrelease(nullptr); return std::string("released"); },
        [](const velmoraapi &a, bytebuf *b) { a.bufput(b, "abcdef", 3); return Buf::text(b); },
        [](const velmoraapi &a, bytebuf *b) { a.bufputs(b, "puts"); return Buf::text(b); },
        [](const velmoraapi &a, bytebuf *b) { a.bufprintf(b, "%s-%d-%zu", "ab", -12, size_t(7)); return Buf::text(b); },
        [](const velmoraapi &a, bytebuf *b) { bufputs(b, "abc"); return std::to_string(a.bufprefix(b, "abb")); },
        [](const velmoraapi &a, bytebuf *b) { bufputs(b, "abcdef"); a.bufslurp(b, 2); return Buf::text(b); },
        [](const velmoraapi &a, bytebuf *b) { bufputs(b, "x"); a.bufreset(b); return std::to_string(b->capacity); },
        [&in](const velmoraapi &a, bytebuf *) { char out[5] = "????"; a.encodeblock(in, out, 2); return std::string(out); },
        [](const velmoraapi &a, bytebuf *b) {
            SEXP x = reinterpret_cast<SEXP>(b);
            return std::string(a.b64encode(x) == x ? "same" : "other");
        },
    };
    const char *want[] = {"24", "032", "z", "cs", "released", "abc", "puts", "ab--12-7",
                          "1", "cdef", "0", "TWE=", "same"};
    static_assert(sizeof want / sizeof *want == functions, "a call for every member");
    for (size_t i = 0; i < sizeof want / sizeof *want; i++) {
        velmoraapi *api = unbound();
        rstub::setloaded(true);
        Buf buf(16);
        EXPECT_EQ(want[i], calls[i](*api, buf)) << "member " << i;
        EXPECT_EQ(0, standins(*api)) << "member " << i;
    }
}

// A copy's stand-in refills the binding that was passed to velmorabind(),
// and its own call still goes through.
TEST_F(Binding, ACopyHealsTheBindingLastPassedToVelmorabind)
{
    velmoraapi *api = unbound();
    velmoraapi copy = *api;
    rstub::setloaded(true);
    Buf buf(16);
    copy.bufputs(buf, "copied");
    EXPECT_EQ("copied", buf.content());
    EXPECT_EQ(0, standins(*api));
    EXPECT_EQ(functions, standins(copy));
}

// The export names, as configure reads them from src/velmora-win.def for
// the linker, are the functions of VELMORA_API, each once.
TEST(Exports, ConfigureListsTheFunctionsOfTheBinding)
{
    std::istringstream exports(VELMORA_EXPORTS);
    std::vector<std::string> listed;
    for (std::string name; exports >> name;)
        listed.push_back(name);
#define VELMORA_NAME(name, attributes) #name,
    std::vector<std::string> api = {VELMORA_API(VELMORA_NAME)};
#undef VELMORA_NAME
    std::sort(listed.begin(), listed.end());
    std::sort(api.begin(), api.end());
    EXPECT_EQ(api, listed);
    EXPECT_EQ(api.end(), std::adjacent_find(api.begin(), api.end()));
}
