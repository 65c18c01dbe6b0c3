/*
 * velmora/unwind.hpp - R's jumps and C++ exceptions kept apart; C++11 and
 * later, with exceptions; R's main thread only.
 *
 * - unwindprotect(f) runs f's R calls so that an R error, interrupt or
 *   restart becomes velmora::unwind and the C++ frames around it unwind; f
 *   itself must hold nothing with a destructor. Run in it every R call that
 *   can raise: allocation, evaluation, Rf_mkChar*(), unchecked accessors.
 * - entry(f), a .Call entry's whole body, turns a C++ exception into an R
 *   error and resumes a jump once the C++ frames are gone. Capture by
 *   reference ([&]): a jump leaves the entry's frame.
 * - An R error in an unwindprotect() of a destructor run by an exception is
 *   std::terminate(): keep such clean-ups infallible.
 * - ready(api) first, where a stand-in's error could cross C++ frames.
 *
 * With cpp11 or Rcpp on the include path, velmora::unwind is also its jump
 * exception, so [[cpp11::register]] and // [[Rcpp::export]] functions need no
 * entry(), and the framework's jumps and Rcpp's interrupt pass as raised.
 * Define its macros (CPP11_USE_FMT, ...) before any include and follow its
 * rule for R's headers. Included before R's headers, these include them
 * with R_NO_REMAP: use the Rf_ names then.
 */
#ifndef VELMORA_UNWIND_HPP
#define VELMORA_UNWIND_HPP

#if !defined(__cpp_exceptions) && !defined(__EXCEPTIONS) && !defined(_CPPUNWIND)
#error "velmora's C++ layer needs C++ exceptions (R errors unwind C++ frames as exceptions); do not compile with -fno-exceptions"
#endif

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <type_traits>

#if defined(__has_include)
#if __has_include(<cpp11/protect.hpp>)
#include <cpp11/protect.hpp>
#define VELMORA_CPP11 1
#endif
#if __has_include(<Rcpp.h>)
#include <Rcpp.h>
#define VELMORA_RCPP 1
#endif
#endif

#if !defined(R_INTERNALS_H_) && !defined(R_NO_REMAP)
#define R_NO_REMAP
#endif
#include "binding.h"

/* No symbol may pin a client's library against dyn.unload(); classes stay
 * visible, for a client's class to hold one. */
#if defined(__GNUC__) || defined(__clang__)
#define VELMORA_HIDDEN __attribute__((visibility("hidden")))
#else
#define VELMORA_HIDDEN
#endif


namespace velmora {

class unwind;

namespace detail {

template <typename... Bases>
class VELMORA_HIDDEN jumpbases : public Bases... {
protected:
    explicit jumpbases(SEXP token) : Bases(token)... { (void) token; }
};

#if defined(VELMORA_CPP11) && defined(VELMORA_RCPP)
typedef jumpbases<cpp11::unwind_exception, Rcpp::LongjumpException> frameworkjump;
#elif defined(VELMORA_CPP11)
typedef jumpbases<cpp11::unwind_exception> frameworkjump;
#elif defined(VELMORA_RCPP)
typedef jumpbases<Rcpp::LongjumpException> frameworkjump;
#else
typedef jumpbases<> frameworkjump;
#endif

struct VELMORA_HIDDEN handover {
    static SEXP take(const unwind &e) noexcept;
};

}  // namespace detail

/* R's continuation, preserved until destroyed, for entry() or the framework
 * to resume. No std::exception (but through cpp11's), so catch it only to
 * clean up and throw it on, or the error never reaches R. */
class VELMORA_HIDDEN unwind : public detail::frameworkjump {
public:
    explicit unwind(SEXP token) noexcept : detail::frameworkjump(token), token_(token), held_(token) {}
    /* A copy takes the token over, so that it is released once. */
    unwind(const unwind &other) noexcept : detail::frameworkjump(other), token_(other.token_), held_(other.held_)
    {
        other.held_ = nullptr;
    }
    unwind &operator=(const unwind &) = delete;
    ~unwind()
    {
        if (held_)
            R_ReleaseObject(held_);
    }
    SEXP token() const noexcept { return token_; }

private:
    friend struct detail::handover;
    SEXP token_;
    mutable SEXP held_;
};

namespace detail {

inline SEXP handover::take(const unwind &e) noexcept
{
    e.held_ = nullptr;
    return e.token_;
}

/* cpp11 keeps its token for good, so it is preserved once more for unwind
 * to release; Rcpp preserved its token for this jump. */
#ifdef VELMORA_CPP11
#define VELMORA_CATCH_CPP11(into) \
    catch (const cpp11::unwind_exception &e) { R_PreserveObject(into = e.token); }
#else
#define VELMORA_CATCH_CPP11(into)
#endif
#ifdef VELMORA_RCPP
#define VELMORA_CATCH_RCPP(into, interrupted) \
    catch (const Rcpp::LongjumpException &e) { into = e.token; } \
    catch (const Rcpp::internal::InterruptedException &) { interrupted = 1; }
#else
#define VELMORA_CATCH_RCPP(into, interrupted)
#endif

/* With libc++ in an R process that also holds libstdc++, an exception
 * through std::exception_ptr arrives as something else: it passes on as a
 * std::runtime_error with its what() instead. */
#ifdef _LIBCPP_VERSION
#define VELMORA_KEEP_WHAT 1
#else
#define VELMORA_KEEP_WHAT 0
#endif

template <typename F>
struct protectedcall {
    F *f;
    SEXP token, jumped;
    std::exception_ptr failure;
    std::jmp_buf jump;
    int interrupted, failed;
    char what[1024];
};

/* The next call's continuation, made while R's jumps are caught: outside,
 * an allocation may collect and run a pending interrupt. */
VELMORA_HIDDEN inline SEXP &sparetoken() noexcept
{
    static SEXP spare = nullptr;
    return spare;
}

VELMORA_HIDDEN inline SEXP newtoken()
{
    SEXP token = PROTECT(R_MakeUnwindCont());
    R_PreserveObject(token);
    UNPROTECT(1);
    return token;
}

/* No C++ exception may leave R_UnwindProtect(): thrown again outside. */
template <typename F>
VELMORA_HIDDEN SEXP runprotected(void *data)
{
    protectedcall<F> *call = static_cast<protectedcall<F> *>(data);
    if (!sparetoken())
        sparetoken() = newtoken();
    try {
        return (*call->f)();
    } catch (const unwind &e) {
        call->jumped = handover::take(e);
    }
    VELMORA_CATCH_CPP11(call->jumped)
    VELMORA_CATCH_RCPP(call->jumped, call->interrupted)
    catch (const std::exception &e) {
        call->failed = 1;
        if (VELMORA_KEEP_WHAT)
            std::snprintf(call->what, sizeof call->what, "%s", e.what());
        else
            call->failure = std::current_exception();
    } catch (...) {
        call->failed = 1;
        if (!VELMORA_KEEP_WHAT)
            call->failure = std::current_exception();
    }
    return R_NilValue;
}

template <typename F>
VELMORA_HIDDEN void jumpback(void *data, Rboolean jump)
{
    if (jump)
        std::longjmp(static_cast<protectedcall<F> *>(data)->jump, 1);
}

/* A continuation per call: a shared one would let a later call (nested,
 * or a destructor's) overwrite a jump not yet resumed. */
template <typename F>
VELMORA_HIDDEN SEXP protectsexp(F &f)
{
    protectedcall<F> call;
    call.f = &f;
    call.jumped = nullptr;
    call.interrupted = 0;
    call.failed = 0;
    std::snprintf(call.what, sizeof call.what, "an unknown C++ exception");
    /* In the record, not a local, which longjmp() could clobber. */
    call.token = sparetoken();
    sparetoken() = nullptr;
    if (!call.token)
        call.token = newtoken();
    if (setjmp(call.jump))
        throw unwind(call.token);
    SEXP result = R_UnwindProtect(runprotected<F>, &call, jumpback<F>, &call, call.token);
    R_ReleaseObject(call.token);
    if (call.jumped)
        throw unwind(call.jumped);
#ifdef VELMORA_RCPP
    if (call.interrupted)
        throw Rcpp::internal::InterruptedException();
#endif
    if (call.failure)
        std::rethrow_exception(call.failure);
    if (call.failed)
        throw std::runtime_error(call.what);
    return result;
}

/* The function R runs returns a SEXP; other results pass by pointer. */
template <typename F, typename R>
struct VELMORA_HIDDEN keepresult {
    F *f;
    R *result;
    SEXP operator()() const
    {
        *result = (*f)();
        return R_NilValue;
    }
};

template <typename F>
struct VELMORA_HIDDEN noresult {
    F *f;
    SEXP operator()() const
    {
        (*f)();
        return R_NilValue;
    }
};

}  // namespace detail

/* f()'s result (a SEXP as f() left it) or exception (VELMORA_KEEP_WHAT). */
template <typename F>
VELMORA_HIDDEN auto unwindprotect(F &&f) ->
    typename std::enable_if<std::is_same<decltype(f()), SEXP>::value, SEXP>::type
{
    return detail::protectsexp(f);
}

template <typename F>
VELMORA_HIDDEN auto unwindprotect(F &&f) ->
    typename std::enable_if<std::is_void<decltype(f())>::value>::type
{
    typedef typename std::remove_reference<F>::type fn;
    detail::noresult<fn> call = {&f};
    detail::protectsexp(call);
}

template <typename F>
VELMORA_HIDDEN auto unwindprotect(F &&f) -> typename std::enable_if<
    !std::is_void<decltype(f())>::value && !std::is_same<decltype(f()), SEXP>::value,
    decltype(f())>::type
{
    typedef typename std::remove_reference<F>::type fn;
    typedef decltype(f()) result;
    result value = result();
    detail::keepresult<fn, result> call = {&f, &value};
    detail::protectsexp(call);
    return value;
}

template <typename F>
VELMORA_HIDDEN SEXP entry(F &&f) noexcept
{
    char message[1024];
    SEXP token = nullptr;
    bool interrupted = false;
    try {
        return f();
    } catch (const unwind &e) {
        token = detail::handover::take(e);
    }
    VELMORA_CATCH_CPP11(token)
    VELMORA_CATCH_RCPP(token, interrupted)
    catch (const std::exception &e) {
        std::snprintf(message, sizeof message, "%s", e.what());
    } catch (...) {
        std::snprintf(message, sizeof message, "an unknown C++ exception");
    }
    if (token) {
        /* Nothing allocates between the release and R's reading the token. */
        R_ReleaseObject(token);
        R_ContinueUnwind(token);
    }
#ifdef VELMORA_RCPP
    if (interrupted)
        Rf_onintr();
#else
    (void) interrupted;
#endif
    Rf_error("%s", message);
}

/* Binds `api` again, or throws the stand-in's R error as velmora::unwind;
 * never needed after binding in R_init_<pkg>() with velmora imported. */
VELMORA_HIDDEN inline void ready(velmoraapi &api)
{
    unwindprotect([&] {
        if (const char *missing = velmorabind(&api))
            velmoramissing(missing);
    });
}

}  // namespace velmora

#endif /* VELMORA_UNWIND_HPP */
