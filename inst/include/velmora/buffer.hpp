/*
 * velmora/buffer.hpp - velmora::buffer, a C++ owner of one of velmora's
 * buffers over the binding; C++11 and later, with exceptions.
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
 *                 throw std::length_error(buf.reason());
 *             return velmora::rstring(buf);
 *         });
 *     }
 *
 * Name the binding anything but `velmora`, the namespace's name.
 *
 * The appends never throw: false when the data was dropped, the content
 * unchanged. A drop sticks (every later append is dropped and ok() turns
 * false), so one check at the end covers a whole text; failed() and
 * reason() say why. Appends may run on any thread once the binding is
 * filled; rstring() and write() call R and run on R's main thread only.
 */
#ifndef VELMORA_BUFFER_HPP
#define VELMORA_BUFFER_HPP

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "unwind.hpp"

#if __cplusplus >= 201703L
#define VELMORA_NODISCARD [[nodiscard]]
#elif defined(__GNUC__) || defined(__clang__)
#define VELMORA_NODISCARD __attribute__((warn_unused_result))
#else
#define VELMORA_NODISCARD
#endif


namespace velmora {

/* Why a buffer or a text is not ok(): its first dropped append or write. */
enum class failure {
    none,
    limit,  /* BUF_MAX_SIZE for a buffer, INT_MAX bytes for a text */
    memory,
    format, /* vsnprintf() refused the format */
    write,  /* reason() gives the system's word */
    moved
};

namespace detail {

class outcome {
public:
    VELMORA_HIDDEN outcome() noexcept : failed_(failure::none) { words_[0] = '\0'; }
    VELMORA_HIDDEN failure failed() const noexcept { return failed_; }
    VELMORA_HIDDEN const char *reason(const char *limit) const noexcept
    {
        return failed_ == failure::none     ? ""
               : failed_ == failure::limit  ? limit
               : failed_ == failure::memory ? "out of memory"
               : failed_ == failure::format ? "the format could not be formatted"
               : failed_ == failure::write  ? words_
                                            : "it was moved from";
    }
    /* Keeps the first failure; false, for `return fail(...)`. */
    VELMORA_HIDDEN bool fail(failure why) noexcept
    {
        if (failed_ == failure::none)
            failed_ = why;
        return false;
    }
    VELMORA_HIDDEN bool failwrite(const char *path, const char *why) noexcept
    {
        if (failed_ == failure::none)
            std::snprintf(words_, sizeof words_, "cannot write '%s': %s", path, why);
        return fail(failure::write);
    }
    VELMORA_HIDDEN bool failwrite(const char *words) noexcept
    {
        if (failed_ == failure::none)
            std::snprintf(words_, sizeof words_, "%s", words);
        return fail(failure::write);
    }
    VELMORA_HIDDEN void reset() noexcept { failed_ = failure::none; }

private:
    failure failed_;
    char words_[508];
};

/* Under unwindprotect(). */
VELMORA_HIDDEN inline SEXP callvelmora(const char *name, SEXP args)
{
    SEXP ns = PROTECT(R_FindNamespace(PROTECT(Rf_mkString("velmora"))));
    SEXP call = PROTECT(Rf_lcons(Rf_install(name), args));
    SEXP result = Rf_eval(call, ns);
    UNPROTECT(3);
    return result;
}

VELMORA_HIDDEN inline const char *firststring(SEXP x)
{
    return TYPEOF(x) == STRSXP && XLENGTH(x) > 0 ? CHAR(STRING_ELT(x, 0)) : "";
}

/* Closed, and removed unless it became the target, however the write ends. */
struct VELMORA_HIDDEN newfile {
    std::FILE *file;
    const char *unfinished;
    int close() noexcept
    {
        std::FILE *open = file;
        file = nullptr;
        return open ? std::fclose(open) : 0;
    }
    ~newfile()
    {
        close();
        if (unfinished)
            std::remove(unfinished);
    }
};

VELMORA_HIDDEN inline bool writepath(const bytebuf *const *parts, std::size_t count, const char *path, outcome &out)
{
    std::string dest, target, mode, refused;
    unwindprotect([&] {
        SEXP args = PROTECT(Rf_cons(R_NilValue, R_NilValue));
        SETCAR(args, Rf_mkString(path));
        SEXP where = PROTECT(callvelmora("write_target", args));
        if (XLENGTH(where) == 3) {
            dest = CHAR(STRING_ELT(where, 0));
            target = CHAR(STRING_ELT(where, 1));
            mode = CHAR(STRING_ELT(where, 2));
        } else {
            refused = firststring(where);
        }
        UNPROTECT(2);
    });
    if (!refused.empty())
        return out.failwrite(refused.c_str());
    errno = 0;
    newfile file = {std::fopen(dest.c_str(), "wb"), nullptr};
    if (!file.file)
        return out.failwrite(path, std::strerror(errno));
    if (!target.empty())
        file.unfinished = dest.c_str();
    for (std::size_t i = 0; i < count; i++) {
        if (parts[i]->fill && std::fwrite(parts[i]->storage, 1, parts[i]->fill, file.file) != parts[i]->fill)
            return out.failwrite(path, std::strerror(errno));
        unwindprotect([] { R_CheckUserInterrupt(); });
    }
    if (file.close() != 0)
        return out.failwrite(path, std::strerror(errno));
    if (target.empty())
        return true;
    unwindprotect([&] {
        SEXP args = PROTECT(Rf_list3(R_NilValue, R_NilValue, R_NilValue));
        SETCAR(args, Rf_mkString(dest.c_str()));
        SETCADR(args, Rf_mkString(target.c_str()));
        SETCADDR(args, Rf_mkString(mode.c_str()));
        refused = firststring(callvelmora("write_finish", args));
        UNPROTECT(1);
    });
    if (!refused.empty())
        return out.failwrite(path, refused.c_str());
    file.unfinished = nullptr;
    return true;
}

/* count buffers to `con`, a piece at a time, interruptible between. */
VELMORA_HIDDEN inline bool writeconnection(const bytebuf *const *parts, std::size_t count, SEXP con, outcome &out)
{
    std::string refused;
    bool opened = false;
    unwindprotect([&] {
        SEXP state = callvelmora("write_open", PROTECT(Rf_cons(con, R_NilValue)));
        if (TYPEOF(state) == LGLSXP)
            opened = LOGICAL(state)[0] == TRUE;
        else
            refused = firststring(state);
        UNPROTECT(1);
    });
    try {
        for (std::size_t i = 0; i < count && refused.empty(); i++) {
            unwindprotect([&] {
                SEXP piece = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(parts[i]->fill)));
                if (parts[i]->fill)
                    std::memcpy(RAW(piece), parts[i]->storage, parts[i]->fill);
                refused = firststring(callvelmora("write_piece", PROTECT(Rf_list2(con, piece))));
                UNPROTECT(2);
                R_CheckUserInterrupt();
            });
        }
    } catch (...) {
        if (opened)
            unwindprotect([&] { callvelmora("write_close", PROTECT(Rf_cons(con, R_NilValue))); UNPROTECT(1); });
        throw;
    }
    if (opened)
        unwindprotect([&] {
            const char *closing = firststring(callvelmora("write_close", PROTECT(Rf_cons(con, R_NilValue))));
            if (refused.empty())
                refused = closing;
            UNPROTECT(1);
        });
    if (!refused.empty())
        return out.failwrite(refused.c_str());
    return true;
}

}  // namespace detail

/* Owns one bytebuf, move-only; a moved-from buffer holds none. */
class buffer {
public:
    /* Throws std::bad_alloc, or std::invalid_argument for a unit of 0.
     * `api` must outlive the buffer. */
    VELMORA_HIDDEN buffer(const velmoraapi &api, std::size_t unit) : api_(&api), buf_(nullptr)
    {
        if (unit == 0)
            throw std::invalid_argument("velmora::buffer: the unit must not be 0");
        buf_ = api.bufnew(unit);
        if (!buf_)
            throw std::bad_alloc();
    }

    VELMORA_HIDDEN buffer(buffer &&other) noexcept
        : api_(other.api_), buf_(other.buf_), out_(other.out_)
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
            out_ = other.out_;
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

    VELMORA_NODISCARD VELMORA_HIDDEN bool put(const void *data, std::size_t len)
    {
        if (!ok())
            return false;
        std::size_t before = buf_->fill, fits = room();
        api_->bufput(buf_, data, len);
        return len == 0 || buf_->fill != before || out_.fail(len > fits ? failure::limit : failure::memory);
    }
    VELMORA_NODISCARD VELMORA_HIDDEN bool put(const char *text) { return put(text, std::strlen(text)); }

    /* The low 8 bits: put(0) appends a zero byte. */
    template <typename T>
    VELMORA_NODISCARD VELMORA_HIDDEN typename std::enable_if<std::is_integral<T>::value, bool>::type
    put(T byte)
    {
        if (!ok())
            return false;
        std::size_t before = buf_->fill, fits = room();
        api_->bufputc(buf_, static_cast<unsigned char>(byte));
        return buf_->fill != before || out_.fail(fits == 0 ? failure::limit : failure::memory);
    }

    /* Under bufprintf()'s rules. */
    VELMORA_NODISCARD VELMORA_HIDDEN bool format(const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);
    VELMORA_NODISCARD VELMORA_HIDDEN bool vformat(const char *fmt, va_list ap) BUF_PRINTF_FORMAT(2, 0)
    {
        if (!ok())
            return false;
        va_list again;
        va_copy(again, ap);
        std::size_t fits = room();
        bool went = velmoravprintf(api_, buf_, fmt, ap) == 0;
        int n = went ? 0 : std::vsnprintf(nullptr, 0, fmt, again);
        va_end(again);
        return went || out_.fail(n < 0 ? failure::format
                                 : static_cast<std::size_t>(n) >= fits ? failure::limit : failure::memory);
    }

    VELMORA_NODISCARD VELMORA_HIDDEN bool putbase64(const void *data, std::size_t len)
    {
        if (!ok())
            return false;
        std::size_t fits = room() / 4, groups = len / 3 + (len % 3 != 0);
        return velmoraputbase64(api_, buf_, data, len) == 0 ||
               out_.fail(groups > fits ? failure::limit : failure::memory);
    }

    VELMORA_HIDDEN bool ok() const noexcept { return failed() == failure::none; }
    VELMORA_HIDDEN failure failed() const noexcept { return buf_ ? out_.failed() : failure::moved; }
    VELMORA_HIDDEN const char *reason() const noexcept
    {
        return buf_ ? out_.reason("the text does not fit velmora's buffer") : "it was moved from";
    }

    /* Bytes an append may still take (format() needs one more), memory
     * permitting. */
    VELMORA_HIDDEN std::size_t room() const noexcept
    {
        if (!ok())
            return 0;
        return (buf_->capacity > BUF_MAX_SIZE ? buf_->capacity : BUF_MAX_SIZE) - buf_->fill;
    }

    /* As bufgrow(); a refusal is no dropped append. */
    VELMORA_HIDDEN bool reserve(std::size_t size) { return buf_ && api_->bufgrow(buf_, size) == 0; }

    VELMORA_HIDDEN void slurp(std::size_t len)
    {
        if (buf_)
            api_->bufslurp(buf_, len);
    }

    /* Frees the storage and forgets a dropped append. */
    VELMORA_HIDDEN void clear() noexcept
    {
        if (buf_)
            api_->bufreset(buf_);
        out_.reset();
    }

    /* Never NULL, not terminated; valid until the next call that can grow
     * or clear the buffer. */
    VELMORA_HIDDEN const char *data() const noexcept
    {
        return buf_ && buf_->fill ? reinterpret_cast<const char *>(buf_->storage) : "";
    }
    VELMORA_HIDDEN std::size_t size() const noexcept { return buf_ ? buf_->fill : 0; }
    VELMORA_HIDDEN std::size_t capacity() const noexcept { return buf_ ? buf_->capacity : 0; }

    /* release() hands the record over, for bufrelease(). */
    VELMORA_HIDDEN bytebuf *get() const noexcept { return buf_; }
    VELMORA_HIDDEN bytebuf *release() noexcept
    {
        bytebuf *held = buf_;
        buf_ = nullptr;
        return held;
    }

    /* The content to `path` as b64stream() writes one: all or nothing,
     * through a new file that replaces it, links followed and permissions
     * kept (a device, a FIFO, /dev or /proc in place). Or to the connection
     * `con`, opened "wb" and closed after if it was not open; what it was
     * given stays. false when !ok(), or with failure::write; an interrupt
     * comes as velmora::unwind, the file as it was and a connection opened
     * for the write closed. */
    VELMORA_NODISCARD VELMORA_HIDDEN bool write(const char *path)
    {
        const bytebuf *part = buf_;
        return ok() && detail::writepath(&part, 1, path, out_);
    }
    VELMORA_NODISCARD VELMORA_HIDDEN bool write(SEXP con)
    {
        const bytebuf *part = buf_;
        return ok() && detail::writeconnection(&part, 1, con, out_);
    }

private:
    const velmoraapi *api_;
    bytebuf *buf_;
    detail::outcome out_;
};

/* gcc takes no attribute on a definition's declarator. */
VELMORA_HIDDEN inline bool buffer::format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool went = vformat(fmt, ap);
    va_end(ap);
    return went;
}

/* A new unprotected UTF-8 string; throws std::length_error past INT_MAX
 * bytes, velmora::unwind when R cannot allocate it. */
VELMORA_HIDDEN inline SEXP rstring(const buffer &buf)
{
    if (buf.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("the text is too long for an R string");
    return unwindprotect([&] {
        return Rf_ScalarString(Rf_mkCharLenCE(buf.data(), static_cast<int>(buf.size()), CE_UTF8));
    });
}


}  // namespace velmora

#endif /* VELMORA_BUFFER_HPP */
