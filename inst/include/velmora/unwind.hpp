/*
 * velmora/unwind.hpp - R's jumps and C++ exceptions, each kept on its own
 * side: the base of velmora's C++ layer (<velmora/buffer.hpp>,
 * <velmora/text.hpp>), header-only, for C++11 and later with exceptions.
 *
 * - velmora::unwindprotect(f) runs f, a function that makes R API calls, so
 *   that an R error (an interrupt, a restart) in it becomes a C++ exception,
 *   velmora::unwind: the C++ frames around it unwind and their destructors
 *   run. f itself must hold no object with a destructor, since R's jump
 *   leaves it directly. Any R call that can raise an error runs in it:
 *   allocation, evaluation, Rf_mkChar*(), and accessors (RAW(), INTEGER(),
 *   STRING_ELT(), ...) on an argument whose type was not checked.
 * - velmora::entry(f), the whole body of a .Call entry, turns any C++
 *   exception into an R error with its what() and lets a jump caught by
 *   unwindprotect() continue, once the C++ frames are gone: nothing crosses
 *   into R. Capture by reference ([&]), as the entry's own frame is left by
 *   a jump.
 * - An R error inside an unwindprotect() that a destructor calls while an
 *   exception unwinds ends the process (std::terminate(), C++'s rule for a
 *   second exception): keep such clean-ups to calls that cannot fail.
 *
 * cpp11 and Rcpp. In a package that links to cpp11 or Rcpp (LinkingTo, which
 * puts <cpp11/protect.hpp> or <Rcpp.h> on the include path), these
 * headers include that framework's and join it both ways:
 * - velmora::unwind is also the framework's own jump exception
 *   (cpp11::unwind_exception, Rcpp::LongjumpException), so a function
 *   registered with [[cpp11::register]] or // [[Rcpp::export]] resumes it as
 *   the R error, interrupt or allocation failure it was, and needs no
 *   entry();
 * - entry() and unwindprotect() pass on the framework's own jumps
 *   (cpp11::stop(), cpp11::safe[], Rcpp::stop()'s R call, an Rcpp::Function's
 *   error) and Rcpp's interrupt as they were raised.
 * The include path is the same for every file of a package, so every file
 * makes the same choice whatever order it includes headers in. Define a
 * framework's own macros (CPP11_USE_FMT, ...) before any include, or in
 * Makevars, and follow its rule for R's headers: after it, or with
 * R_NO_REMAP (and cpp11's STRICT_R_HEADERS). Plain C++ needs neither.
 *
 * R_NO_REMAP. Included after R's headers, these headers work as they were
 * included. Included before them, they include them with R_NO_REMAP, so
 * that R's macros (length, error, ...) cannot break standard headers
 * included later: call R's functions by their Rf_ names then.
 *
 * Threads: unwindprotect(), entry() and ready() call R and run on R's main
 * thread only.
 *
 * The binding's stand-ins (velmora not loaded yet) raise an R error, which
 * must not cross C++ frames either: a package that may be called before
 * velmora is loaded calls velmora::ready(api) first, on the main thread.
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

/* Everything below has hidden visibility where the compiler knows it: a
 * client's library exports nothing of these headers', and no symbol of
 * them can pin the library in memory, so dyn.unload() really unloads it.
 * The classes stay visible, so that a client's own class may hold one. */
#if defined(__GNUC__) || defined(__clang__)
#define VELMORA_HIDDEN __attribute__((visibility("hidden")))
#else
#define VELMORA_HIDDEN
#endif


namespace velmora {

class unwind;

namespace detail {

/* The framework's own jump exceptions, made from the same token. */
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

/* What unwindprotect() throws when R jumps out of the R calls it runs: an
 * error, an interrupt, a restart. It carries R's continuation (token()),
 * which entry() or the framework's wrapper resumes once the C++ frames have
 * unwound, and keeps it from the collector until then: the exception
 * releases it when it is destroyed, at the end of the handler that caught
 * it. It is no std::exception (but where cpp11's base makes it one), so
 * that the everyday catch (const std::exception &) lets it through; catch
 * it by name, or with catch (...), only to clean up, and throw it on: one
 * that is swallowed ends the jump, and the error or interrupt never reaches
 * R. */
class VELMORA_HIDDEN unwind : public detail::frameworkjump {
public:
    /* Takes over the token's R_PreserveObject(). */
    explicit unwind(SEXP token) noexcept : detail::frameworkjump(token), token_(token), held_(token) {}
    /* A copy takes it over in turn, so that it is released once. */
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

/* A jump of the framework's own, caught where velmora's frames must be left
 * first, as velmora's: cpp11 keeps its token for good, so it is preserved
 * once more for unwind to release; Rcpp preserved its token for this jump. */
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

/* Where libc++ is the C++ runtime, std::exception_ptr cannot be trusted:
 * in an R process that already holds libstdc++ (R's own libraries may
 * bring it), an exception passed through one arrives as something else.
 * There a C++ exception from f() passes on as a std::runtime_error with
 * its what(); elsewhere as it is. */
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

/* The continuation the next call takes, made while R's jumps are caught:
 * an allocation outside them may collect, and a collection runs a pending
 * interrupt, which would jump past the caller's C++ frames. Only the first
 * call makes its own. */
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

/* Runs under R_UnwindProtect(): no C++ exception may leave it, so one is
 * kept and thrown again outside R's frames. A nested call's jump is kept
 * as its token. */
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

/* Every call has a continuation of its own, in which R stores the call's
 * result or its jump: a shared one would let a later call (nested in f, or
 * made by a destructor while the jump unwinds) overwrite the value of a
 * jump not yet resumed. It is kept from the collector until the call
 * returns or its unwind is destroyed, and nothing holds it after that. */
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

/* A result of another type passes through a local of the caller's, so
 * that the function R runs returns a SEXP. */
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

/* unwindprotect(f), as the top of this file has it, gives f()'s result: a
 * SEXP (unprotected, as f() left it), another value, or nothing. A C++
 * exception from f() passes on (with libc++ as a std::runtime_error: see
 * VELMORA_KEEP_WHAT). */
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

/* entry(f), as the top of this file has it: f()'s SEXP, or an R error with
 * a C++ exception's what() as its message. */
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

/* Makes sure `api` is filled: bound again if velmora is loaded by now,
 * else the stand-in's R error comes as velmora::unwind. A package that
 * binds in R_init_<pkg>() and imports velmora never needs it. */
VELMORA_HIDDEN inline void ready(velmoraapi &api)
{
    unwindprotect([&] {
        if (const char *missing = velmorabind(&api))
            velmoramissing(missing);
    });
}

}  // namespace velmora

#endif /* VELMORA_UNWIND_HPP */
