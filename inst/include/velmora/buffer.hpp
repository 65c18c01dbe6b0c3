/*
 * velmora/buffer.hpp - a C++ layer over velmora's C API: header-only, for
 * C++11 and later, with exceptions enabled.
 *
 *     #include <velmora/buffer.hpp>
 *
 *     static velmoraapi api;            // velmorabind(&api) in R_init_<pkg>()
 *
 *     extern "C" SEXP hello(SEXP name)
 *     {
 *         return velmora::entry([&] {
 *             velmora::buffer buf(api, 256);
 *             const char *who = velmora::unwindprotect([&] {
 *                 return CHAR(STRING_ELT(name, 0));
 *             });
 *             if (!buf.format("Hello, %s!", who))
 *                 throw std::length_error("the greeting does not fit");
 *             return velmora::rstring(buf);
 *         });
 *     }
 *
 * Name the binding anything but `velmora`, the namespace's name.
 *
 * - velmora::buffer owns one bytebuf, is move-only and releases it in its
 *   destructor.
 * - Its appends return true when the data went in and false when it was
 *   dropped (the limit, memory, a size that would wrap, a formatting error,
 *   or a moved-from buffer), and the content is then unchanged. A drop
 *   sticks: every later append is dropped too and ok() turns false, so one
 *   check at the end covers a whole text. The compiler warns about an
 *   append whose result is ignored. They never throw.
 * - velmora::unwindprotect(f) runs f, a function that makes R API calls, so
 *   that an R error in it becomes a C++ exception (velmora::unwind): the
 *   C++ frames around it unwind and their destructors run. f itself must
 *   hold no object with a destructor, since R's jump leaves it directly.
 *   Any R call that can raise an error runs in it: allocation, evaluation,
 *   Rf_mkChar*(), and accessors (RAW(), INTEGER(), STRING_ELT(), ...) on an
 *   argument whose type was not checked.
 * - velmora::entry(f), the whole body of a .Call entry, turns any C++
 *   exception into an R error and lets an R error caught by unwindprotect()
 *   continue, once the C++ frames are gone: nothing crosses into R. Capture
 *   by reference ([&]), as the entry's own frame is left by a jump.
 * - An R error inside an unwindprotect() that a destructor calls while an
 *   exception unwinds ends the process (std::terminate(), C++'s rule for a
 *   second exception): keep such clean-ups to calls that cannot fail.
 *
 * R_NO_REMAP. Included after R's headers, this header works as they were
 * included. Included before them, it includes them with R_NO_REMAP, so
 * that R's macros (length, error, ...) cannot break standard headers
 * included later: call R's functions by their Rf_ names then.
 *
 * Threads. velmora::buffer and its appends may run on any thread, once the
 * binding is filled (as the C API's buffer functions). unwindprotect(),
 * entry() and rstring() call R and run on R's main thread only.
 *
 * The binding's stand-ins (velmora not loaded yet) raise an R error, which
 * must not cross C++ frames either: a package that may be called before
 * velmora is loaded calls velmora::ready(api) first, on the main thread.
 */
#ifndef VELMORA_BUFFER_HPP
#define VELMORA_BUFFER_HPP

#if !defined(__cpp_exceptions) && !defined(__EXCEPTIONS) && !defined(_CPPUNWIND)
#error "velmora/buffer.hpp needs C++ exceptions (R errors unwind C++ frames as exceptions); do not compile with -fno-exceptions"
#endif

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#if !defined(R_INTERNALS_H_) && !defined(R_NO_REMAP)
#define R_NO_REMAP
#endif
#include "binding.h"

#if __cplusplus >= 201703L
#define VELMORA_NODISCARD [[nodiscard]]
#elif defined(__GNUC__) || defined(__clang__)
#define VELMORA_NODISCARD __attribute__((warn_unused_result))
#else
#define VELMORA_NODISCARD
#endif

/* Everything below has hidden visibility where the compiler knows it: a
 * client's library exports nothing of this header's, and no symbol of it
 * can pin the library in memory, so dyn.unload() really unloads it. The
 * types stay visible (but for unwind, which only the library itself
 * throws and catches), so that a client's own class may hold a buffer. */
#if defined(__GNUC__) || defined(__clang__)
#define VELMORA_HIDDEN __attribute__((visibility("hidden")))
#else
#define VELMORA_HIDDEN
#endif

namespace velmora {

/* What unwindprotect() throws when R jumps out of the R calls it runs: an
 * error, an interrupt, a restart. It carries R's continuation, which
 * entry() resumes once the C++ frames have unwound. It is no
 * std::exception, so that the everyday catch (const std::exception &)
 * lets it through; catch it by name, or with catch (...), only to clean
 * up, and throw it on (one that never reaches entry() keeps R's value of
 * the jump from the collector for good, and the error or interrupt never
 * reaches R). */
class VELMORA_HIDDEN unwind {
public:
    explicit unwind(SEXP token) noexcept : token_(token) {}
    SEXP token() const noexcept { return token_; }

private:
    SEXP token_;
};

namespace detail {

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
    SEXP jumped;
    std::exception_ptr failure;
    bool failed;
    char what[1024];
    std::jmp_buf jump;
};

/* Runs under R_UnwindProtect(): no C++ exception may leave it, so one is
 * kept and thrown again outside R's frames. A nested call's unwind is kept
 * as its token. */
template <typename F>
VELMORA_HIDDEN SEXP runprotected(void *data)
{
    protectedcall<F> *call = static_cast<protectedcall<F> *>(data);
    try {
        return (*call->f)();
    } catch (const unwind &e) {
        call->jumped = e.token();
    } catch (const std::exception &e) {
        call->failed = true;
        if (VELMORA_KEEP_WHAT)
            std::snprintf(call->what, sizeof call->what, "%s", e.what());
        else
            call->failure = std::current_exception();
    } catch (...) {
        call->failed = true;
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
 * returns or entry() resumes its jump, and nothing holds it after that. */
template <typename F>
VELMORA_HIDDEN SEXP protectsexp(F &f)
{
    protectedcall<F> call;
    call.f = &f;
    call.jumped = nullptr;
    call.failed = false;
    std::snprintf(call.what, sizeof call.what, "an unknown C++ exception");
    SEXP token = PROTECT(R_MakeUnwindCont());
    R_PreserveObject(token);
    UNPROTECT(1);
    if (setjmp(call.jump))
        throw unwind(token);
    SEXP result = R_UnwindProtect(runprotected<F>, &call, jumpback<F>, &call, token);
    R_ReleaseObject(token);
    if (call.jumped)
        throw unwind(call.jumped);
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
    try {
        return f();
    } catch (const unwind &e) {
        token = e.token();
    } catch (const std::exception &e) {
        std::snprintf(message, sizeof message, "%s", e.what());
    } catch (...) {
        std::snprintf(message, sizeof message, "an unknown C++ exception");
    }
    if (token) {
        /* Nothing allocates between the release and R's reading the token. */
        R_ReleaseObject(token);
        R_ContinueUnwind(token);
    }
    Rf_error("%s", message);
}

/* One bytebuf of velmora's, made and released through a filled binding; a
 * moved-from buffer holds none. It holds one whole text, at most
 * BUF_MAX_SIZE bytes: room() says how much more fits. */
class buffer {
public:
    /* A new empty buffer growing by `unit` bytes. Throws std::bad_alloc
     * when the record cannot be allocated and std::invalid_argument for a
     * unit of 0. `api` must outlive the buffer. */
    VELMORA_HIDDEN buffer(const velmoraapi &api, std::size_t unit) : api_(&api), buf_(nullptr), dropped_(false)
    {
        if (unit == 0)
            throw std::invalid_argument("velmora::buffer: the unit must not be 0");
        buf_ = api.bufnew(unit);
        if (!buf_)
            throw std::bad_alloc();
    }

    VELMORA_HIDDEN buffer(buffer &&other) noexcept
        : api_(other.api_), buf_(other.buf_), dropped_(other.dropped_)
    {
        other.buf_ = nullptr;
    }

    VELMORA_HIDDEN buffer &operator=(buffer &&other) noexcept
    {
        if (this != &other) {
            if (buf_)
                api_->bufrelease(buf_);
            api_ = other.api_;
            buf_ = other.buf_;
            dropped_ = other.dropped_;
            other.buf_ = nullptr;
        }
        return *this;
    }

    buffer(const buffer &) = delete;
    buffer &operator=(const buffer &) = delete;

    VELMORA_HIDDEN ~buffer()
    {
        if (buf_)
            api_->bufrelease(buf_);
    }

    /* The data may be this buffer's own content, as for bufput(). */
    VELMORA_NODISCARD VELMORA_HIDDEN bool put(const void *data, std::size_t len)
    {
        if (!ok())
            return false;
        std::size_t before = buf_->fill;
        api_->bufput(buf_, data, len);
        return kept(len == 0 || buf_->fill != before);
    }
    VELMORA_NODISCARD VELMORA_HIDDEN bool put(const char *text) { return put(text, std::strlen(text)); }

    /* One byte: a char, or the low 8 bits of an integer (put(0) appends a
     * zero byte). */
    template <typename T>
    VELMORA_NODISCARD VELMORA_HIDDEN typename std::enable_if<std::is_integral<T>::value, bool>::type
    put(T byte)
    {
        if (!ok())
            return false;
        std::size_t before = buf_->fill;
        api_->bufputc(buf_, static_cast<unsigned char>(byte));
        return kept(buf_->fill != before);
    }

    /* Under bufprintf()'s rules (%n, arguments in the buffer). */
    VELMORA_NODISCARD VELMORA_HIDDEN bool format(const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);
    VELMORA_NODISCARD VELMORA_HIDDEN bool vformat(const char *fmt, va_list ap) BUF_PRINTF_FORMAT(2, 0)
    {
        return ok() && kept(velmoravprintf(api_, buf_, fmt, ap) == 0);
    }

    /* As velmoraputbase64(). */
    VELMORA_NODISCARD VELMORA_HIDDEN bool putbase64(const void *data, std::size_t len)
    {
        return ok() && kept(velmoraputbase64(api_, buf_, data, len) == 0);
    }

    /* Whether every append so far went in (false for a moved-from buffer);
     * clear() starts afresh. */
    VELMORA_HIDDEN bool ok() const noexcept { return buf_ && !dropped_; }

    /* How many more bytes an append can still take (format() needs one
     * more for its terminator): up to the limit, or to the capacity where
     * that is larger. Memory may run out before that. 0 once !ok(). */
    VELMORA_HIDDEN std::size_t room() const noexcept
    {
        if (!ok())
            return 0;
        return (buf_->capacity > BUF_MAX_SIZE ? buf_->capacity : BUF_MAX_SIZE) - buf_->fill;
    }

    /* Capacity for `size` bytes in all, as bufgrow(): once it returned
     * true, appends that fit go in without growing. A refusal changes
     * nothing and is no dropped append. */
    VELMORA_HIDDEN bool reserve(std::size_t size) { return buf_ && api_->bufgrow(buf_, size) == 0; }

    /* As bufslurp(). */
    VELMORA_HIDDEN void slurp(std::size_t len)
    {
        if (buf_)
            api_->bufslurp(buf_, len);
    }

    /* Empty the buffer, free its storage and forget a dropped append: it
     * can be filled again. */
    VELMORA_HIDDEN void clear() noexcept
    {
        if (buf_)
            api_->bufreset(buf_);
        dropped_ = false;
    }

    /* The text: size() bytes at data(), not terminated; data() is never
     * NULL. Valid until the next call that can grow or clear the buffer. */
    VELMORA_HIDDEN const char *data() const noexcept
    {
        return buf_ && buf_->fill ? reinterpret_cast<const char *>(buf_->storage) : "";
    }
    VELMORA_HIDDEN std::size_t size() const noexcept { return buf_ ? buf_->fill : 0; }
    VELMORA_HIDDEN std::size_t capacity() const noexcept { return buf_ ? buf_->capacity : 0; }

    /* The record itself, for the C API; release() hands it over, and the
     * caller then gives it back with bufrelease(). */
    VELMORA_HIDDEN bytebuf *get() const noexcept { return buf_; }
    VELMORA_HIDDEN bytebuf *release() noexcept
    {
        bytebuf *held = buf_;
        buf_ = nullptr;
        return held;
    }

private:
    VELMORA_HIDDEN bool kept(bool went) noexcept
    {
        if (!went)
            dropped_ = true;
        return went;
    }

    const velmoraapi *api_;
    bytebuf *buf_;
    bool dropped_;
};

/* The definition outside the class, since gcc takes no attribute on a
 * function definition's declarator. */
VELMORA_HIDDEN inline bool buffer::format(const char *fmt, ...)
{
    if (!ok())
        return false;
    va_list ap;
    va_start(ap, fmt);
    int status = velmoravprintf(api_, buf_, fmt, ap);
    va_end(ap);
    return kept(status == 0);
}

/* The buffer's text as a new (unprotected) character vector of length one,
 * in UTF-8. Throws std::length_error when it is longer than an R string can
 * be, and velmora::unwind when R cannot allocate it. */
VELMORA_HIDDEN inline SEXP rstring(const buffer &buf)
{
    if (buf.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("the text is too long for an R string");
    return unwindprotect([&] {
        return Rf_ScalarString(Rf_mkCharLenCE(buf.data(), static_cast<int>(buf.size()), CE_UTF8));
    });
}

/* A text past one buffer, up to the longest R string (INT_MAX bytes): the
 * appends of velmora::buffer, under its rules (the top of this file), over
 * as many of velmora's buffers as the text needs; rstring(text) gives it as
 * one R string. An append goes on in a new buffer where the last one
 * reaches the limit, and a large one (over 1 MiB) also where the last one,
 * already holding as much, would have to grow for it: a growth may copy
 * what it holds, a new buffer copies nothing. One format() makes at most
 * BUF_MAX_SIZE - 1 bytes. The buffers are released in the destructor, so an
 * R error that unwinds the text leaves nothing behind. Move-only; `api`
 * must outlive the text. */
class text {
public:
    /* An empty text whose buffers grow by `unit` bytes; no buffer yet.
     * Throws std::invalid_argument for a unit of 0. */
    VELMORA_HIDDEN text(const velmoraapi &api, std::size_t unit)
        : api_(&api), parts_(nullptr), count_(0), slots_(0), unit_(unit), size_(0), dropped_(false)
    {
        if (unit == 0)
            throw std::invalid_argument("velmora::text: the unit must not be 0");
    }

    VELMORA_HIDDEN text(text &&other) noexcept
        : api_(other.api_), parts_(other.parts_), count_(other.count_), slots_(other.slots_),
          unit_(other.unit_), size_(other.size_), dropped_(other.dropped_)
    {
        other.api_ = nullptr;
        other.parts_ = nullptr;
        other.count_ = other.slots_ = other.size_ = 0;
    }

    VELMORA_HIDDEN text &operator=(text &&other) noexcept
    {
        if (this != &other) {
            releaseall();
            api_ = other.api_;
            parts_ = other.parts_;
            count_ = other.count_;
            slots_ = other.slots_;
            unit_ = other.unit_;
            size_ = other.size_;
            dropped_ = other.dropped_;
            other.api_ = nullptr;
            other.parts_ = nullptr;
            other.count_ = other.slots_ = other.size_ = 0;
        }
        return *this;
    }

    text(const text &) = delete;
    text &operator=(const text &) = delete;

    VELMORA_HIDDEN ~text() { releaseall(); }

    /* Appends, as velmora::buffer's. */
    VELMORA_NODISCARD VELMORA_HIDDEN bool put(const void *data, std::size_t len)
    {
        return append(data, len, false);
    }
    VELMORA_NODISCARD VELMORA_HIDDEN bool put(const char *str) { return put(str, std::strlen(str)); }
    template <typename T>
    VELMORA_NODISCARD VELMORA_HIDDEN typename std::enable_if<std::is_integral<T>::value, bool>::type
    put(T byte)
    {
        unsigned char c = static_cast<unsigned char>(byte);
        return put(&c, 1);
    }
    VELMORA_NODISCARD VELMORA_HIDDEN bool format(const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);
    VELMORA_NODISCARD VELMORA_HIDDEN bool vformat(const char *fmt, va_list ap) BUF_PRINTF_FORMAT(2, 0)
    {
        if (!ok())
            return false;
        va_list measure;
        va_copy(measure, ap);
        int n = std::vsnprintf(nullptr, 0, fmt, measure);
        va_end(measure);
        if (n < 0 || static_cast<std::size_t>(n) >= BUF_MAX_SIZE || !fits(static_cast<std::size_t>(n)))
            return drop();
        mark at = here();
        bytebuf *b = last(static_cast<std::size_t>(n) + 1, static_cast<std::size_t>(n) + 1);
        if (!b)
            return undo(at);
        std::size_t before = b->fill;
        if (velmoravprintf(api_, b, fmt, ap) != 0)
            return undo(at);
        size_ += b->fill - before;
        return true;
    }
    VELMORA_NODISCARD VELMORA_HIDDEN bool putbase64(const void *data, std::size_t len)
    {
        return append(data, len, true);
    }

    /* As velmora::buffer's: whether every append so far went in; how many
     * more bytes fit (memory may run out first); the length. */
    VELMORA_HIDDEN bool ok() const noexcept { return api_ && !dropped_; }
    VELMORA_HIDDEN std::size_t room() const noexcept { return ok() ? maxsize - size_ : 0; }
    VELMORA_HIDDEN std::size_t size() const noexcept { return size_; }

    /* The whole text, size() bytes, copied to out. */
    VELMORA_HIDDEN void copy(char *out) const noexcept
    {
        for (std::size_t i = 0; i < count_; i++) {
            if (parts_[i]->fill)
                std::memcpy(out, parts_[i]->storage, parts_[i]->fill);
            out += parts_[i]->fill;
        }
    }

    /* The buffers the text is held in, in order: count() of them, each
     * read with part(i). Valid until the next append or clear(). */
    VELMORA_HIDDEN std::size_t count() const noexcept { return count_; }
    VELMORA_HIDDEN const bytebuf *part(std::size_t i) const noexcept { return parts_[i]; }

    /* Empty the text, release its buffers and forget a dropped append. */
    VELMORA_HIDDEN void clear() noexcept
    {
        releaseall();
        size_ = 0;
        dropped_ = false;
    }

private:
    static const std::size_t maxsize = static_cast<std::size_t>(INT_MAX);

    struct mark {
        std::size_t count, fill, size;
    };

    VELMORA_HIDDEN bool drop() noexcept
    {
        dropped_ = true;
        return false;
    }

    VELMORA_HIDDEN bool fits(std::size_t len) const noexcept { return len <= maxsize - size_; }

    VELMORA_HIDDEN mark here() const noexcept
    {
        mark at = {count_, count_ ? parts_[count_ - 1]->fill : 0, size_};
        return at;
    }

    /* A dropped append leaves the content as it was: buffers begun for it
     * are released and the one it began in is cut back. */
    VELMORA_HIDDEN bool undo(const mark &at) noexcept
    {
        while (count_ > at.count)
            api_->bufrelease(parts_[--count_]);
        if (count_)
            parts_[count_ - 1]->fill = at.fill;
        size_ = at.size;
        return drop();
    }

    /* The buffer to append `want` more bytes to, of which it must take at
     * least `need`, by the rule above the class; NULL when memory runs out. */
    VELMORA_HIDDEN bytebuf *last(std::size_t need, std::size_t want) noexcept
    {
        const std::size_t much = std::size_t(1) << 20;
        if (count_) {
            const bytebuf *b = parts_[count_ - 1];
            bool grows = want > b->capacity - b->fill;
            if (BUF_MAX_SIZE - b->fill >= need && !(grows && want > much && b->fill > much))
                return parts_[count_ - 1];
        }
        if (count_ == slots_) {
            std::size_t slots = slots_ ? 2 * slots_ : 4;
            void *grown = std::realloc(parts_, slots * sizeof *parts_);
            if (!grown)
                return nullptr;
            parts_ = static_cast<bytebuf **>(grown);
            slots_ = slots;
        }
        bytebuf *b = api_->bufnew(unit_);
        if (b)
            parts_[count_++] = b;
        return b;
    }

    /* len bytes of data, or their base64 text, in pieces that fill each
     * buffer to the limit (whole groups of three bytes for the text). A
     * source in the last buffer is found again after each piece, as a
     * growth may move it. */
    VELMORA_HIDDEN bool append(const void *data, std::size_t len, bool base64) noexcept
    {
        if (!ok())
            return false;
        std::size_t need = len, groups = len / 3 + (len % 3 != 0);
        if (base64)
            need = groups > maxsize / 4 ? maxsize + 1 : 4 * groups;
        if (!fits(need))
            return drop();
        const unsigned char *from = static_cast<const unsigned char *>(data);
        mark at = here();
        while (len) {
            bytebuf *b = last(base64 ? 4 : 1, base64 ? (len + 2) / 3 * 4 : len);
            if (!b)
                return undo(at);
            std::size_t room = BUF_MAX_SIZE - b->fill;
            std::size_t take = base64 ? (room / 4 * 3 < len ? room / 4 * 3 : len) : (room < len ? room : len);
            std::uintptr_t where = reinterpret_cast<std::uintptr_t>(from),
                           base = reinterpret_cast<std::uintptr_t>(b->storage);
            bool own = b->storage && where >= base && where - base < b->capacity;
            std::size_t before = b->fill;
            if (base64) {
                if (velmoraputbase64(api_, b, from, take) != 0)
                    return undo(at);
            } else {
                api_->bufput(b, from, take);
                if (b->fill == before)
                    return undo(at);
            }
            size_ += b->fill - before;
            from = (own ? b->storage + (where - base) : from) + take;
            len -= take;
        }
        return true;
    }

    VELMORA_HIDDEN void releaseall() noexcept
    {
        while (count_)
            api_->bufrelease(parts_[--count_]);
        std::free(parts_);
        parts_ = nullptr;
        slots_ = 0;
    }

    const velmoraapi *api_;
    bytebuf **parts_;
    std::size_t count_, slots_, unit_, size_;
    bool dropped_;
};

VELMORA_HIDDEN inline bool text::format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool went = vformat(fmt, ap);
    va_end(ap);
    return went;
}

/* The whole text as a new (unprotected) character vector of length one,
 * in UTF-8: from its one buffer, or through a copy of the whole when there
 * are more (std::bad_alloc when that cannot be allocated). Throws
 * velmora::unwind when R cannot allocate the string. */
VELMORA_HIDDEN inline SEXP rstring(const text &t)
{
    const char *whole = t.size() ? reinterpret_cast<const char *>(t.part(0)->storage) : "";
    char *joined = nullptr;
    if (t.count() > 1) {
        joined = new char[t.size()];
        t.copy(joined);
        whole = joined;
    }
    try {
        SEXP out = unwindprotect([&] {
            return Rf_ScalarString(Rf_mkCharLenCE(whole, static_cast<int>(t.size()), CE_UTF8));
        });
        delete[] joined;
        return out;
    } catch (...) {
        delete[] joined;
        throw;
    }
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

#endif /* VELMORA_BUFFER_HPP */
