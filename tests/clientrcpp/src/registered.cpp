// velmora's header before Rcpp's; plain.cpp has them the other way round.
#include <velmora/text.hpp>
#include <Rcpp.h>

#include <chrono>
#include <string>

#include "fixture.h"

velmoraapi fixture_api;
int fixture_live = 0;

namespace {

void call(SEXP fun)
{
    velmora::unwindprotect([&] {
        SEXP call = PROTECT(Rf_lang1(fun));
        Rf_eval(call, R_GlobalEnv);
        UNPROTECT(1);
    });
}

}  // namespace

// [[Rcpp::init]]
void bind_velmora(DllInfo* dll)
{
    (void) dll;
    velmorabind(&fixture_api);
}

// [[Rcpp::export]]
SEXP nul_string()
{
    sentinel guard;
    velmora::text t(fixture_api, 64);
    if (!t.put("a") || !t.put(0) || !t.put("b"))
        Rcpp::stop("dropped");
    return velmora::rstring(t);
}

// A text of n bytes in one buffer, made an R string after `squeeze`
// has had its say.
// [[Rcpp::export]]
SEXP big_string(double n, SEXP squeeze)
{
    sentinel guard;
    velmora::text t(fixture_api, static_cast<std::size_t>(n));
    const std::string chunk(65536, 'x');
    for (double left = n; left > 0; left -= chunk.size())
        if (!t.put(chunk.data(), left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size()))
            Rcpp::stop("%s", t.reason());
    call(squeeze);
    return velmora::rstring(t);
}

// [[Rcpp::export]]
SEXP call_back(SEXP fun)
{
    sentinel guard;
    velmora::text t(fixture_api, 64);
    call(fun);
    if (!t.put("returned"))
        Rcpp::stop("dropped");
    return velmora::rstring(t);
}

// Appends and checks for an interrupt until one comes, or a minute has
// passed; `started` is called first.
// [[Rcpp::export]]
int spin(SEXP started)
{
    sentinel guard;
    velmora::text t(fixture_api, 4096);
    call(started);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (!t.put("spin "))
            Rcpp::stop("dropped");
        if (t.size() > (1u << 20))
            t.clear();
        velmora::unwindprotect([&] { R_CheckUserInterrupt(); });
        rounds++;
    }
    return rounds;
}

// [[Rcpp::export]]
int live()
{
    return fixture_live;
}
