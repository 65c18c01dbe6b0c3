#include <Rcpp.h>
#include <velmora/text.hpp>

#include <chrono>
#include <cstring>

#include "fixture.h"

// "stop": Rcpp::stop(); "callback": fun() through Rcpp::Function, whose error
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
            Rcpp::stop("Rcpp::stop() with %d held", 1);
        if (std::strcmp(what, "callback") == 0 || std::strcmp(what, "interrupt") == 0) {
            Rcpp::Function callback(fun);
            callback();
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::strcmp(what, "interrupt") == 0 && std::chrono::steady_clock::now() < end)
            Rcpp::checkUserInterrupt();
        return velmora::rstring(t);
    });
}
