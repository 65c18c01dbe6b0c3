#include <cpp11.hpp>
#include <velmora/text.hpp>

#include <chrono>
#include <cstring>

#include "fixture.h"

// "stop": cpp11::stop(); "callback": fun() through cpp11::function, whose error
// stays fun's; "interrupt": fun(), then a minute of checks for an
// interrupt.
extern "C" SEXP C_plain(SEXP how, SEXP fun)
{
    return velmora::entry([&] {
        sentinel guard;
        velmora::text t(fixture_api, 64);
        if (!t.put("held"))
            throw std::length_error("dropped");
        const char *what = CHAR(STRING_ELT(how, 0));
        if (std::strcmp(what, "stop") == 0)
            cpp11::stop("cpp11::stop() with %d held", 1);
        if (std::strcmp(what, "callback") == 0 || std::strcmp(what, "interrupt") == 0) {
            cpp11::function callback(fun);
            callback();
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::strcmp(what, "interrupt") == 0 && std::chrono::steady_clock::now() < end)
            cpp11::check_user_interrupt();
        return velmora::rstring(t);
    });
}
