/*
 * velmora/text.hpp - velmora::text, velmora::buffer's appends and rules over
 * as many buffers as a text up to the longest R string needs.
 *
 *     #include <velmora/text.hpp>
 *
 *     static velmoraapi api;            // velmorabind(&api) in R_init_<pkg>()
 *
 *     extern "C" SEXP greetings(SEXP path)
 *     {
 *         return velmora::entry([&] {
 *             velmora::text page(api, 1 << 16);
 *             bool ok = page.put("<html><body>\n");
 *             for (int i = 1; ok && i <= 100000; i++)
 *                 ok = page.format("<p>Hello, %d!</p>\n", i);
 *             if (!ok || !page.put("</body></html>\n"))
 *                 throw std::runtime_error(page.reason());
 *             if (TYPEOF(path) != STRSXP)
 *                 return velmora::rstring(std::move(page));
 *             const char *file = velmora::unwindprotect([&] {
 *                 return Rf_translateChar(STRING_ELT(path, 0));
 *             });
 *             if (!page.write(file))
 *                 throw std::runtime_error(page.reason());
 *             return R_NilValue;
 *         });
 *     }
 */
#ifndef VELMORA_TEXT_HPP
#define VELMORA_TEXT_HPP

#include "buffer.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif


namespace velmora {

class text;
VELMORA_HIDDEN inline SEXP rstring(text &&t);

/* An append goes on in a new buffer where the last one reaches the limit,
 * or where one over 1 MiB would grow a last one holding as much: a growth
 * may copy, a new buffer copies nothing. One format() makes at most
 * BUF_MAX_SIZE - 1 bytes. Move-only; the destructor releases the buffers,
 * also when an R error unwinds the text; `api` must outlive it. */
class text {
public:
    /* No buffer yet; std::invalid_argument for a unit of 0. */
    VELMORA_HIDDEN text(const velmoraapi &api, std::size_t unit)
        : api_(&api), parts_(nullptr), count_(0), slots_(0), unit_(unit), size_(0)
    {
        if (unit == 0)
            throw std::invalid_argument("velmora::text: the unit must not be 0");
    }

    VELMORA_HIDDEN text(text &&other) noexcept
        : api_(other.api_), parts_(other.parts_), count_(other.count_), slots_(other.slots_),
          unit_(other.unit_), size_(other.size_), out_(other.out_)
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
            out_ = other.out_;
            other.api_ = nullptr;
            other.parts_ = nullptr;
            other.count_ = other.slots_ = other.size_ = 0;
        }
        return *this;
    }

    text(const text &) = delete;
    text &operator=(const text &) = delete;

    VELMORA_HIDDEN ~text() { releaseall(); }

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
        if (n < 0)
            return out_.fail(failure::format);
        if (static_cast<std::size_t>(n) >= BUF_MAX_SIZE || !fits(static_cast<std::size_t>(n)))
            return out_.fail(failure::limit);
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

    VELMORA_HIDDEN bool ok() const noexcept { return failed() == failure::none; }
    VELMORA_HIDDEN failure failed() const noexcept { return api_ ? out_.failed() : failure::moved; }
    VELMORA_HIDDEN const char *reason() const noexcept
    {
        return api_ ? out_.reason("the text is too long for an R string") : "it was moved from";
    }
    VELMORA_HIDDEN std::size_t room() const noexcept { return ok() ? maxsize - size_ : 0; }
    VELMORA_HIDDEN std::size_t size() const noexcept { return size_; }

    VELMORA_HIDDEN void copy(char *out) const noexcept
    {
        for (std::size_t i = 0; i < count_; i++) {
            if (parts_[i]->fill)
                std::memcpy(out, parts_[i]->storage, parts_[i]->fill);
            out += parts_[i]->fill;
        }
    }

    /* The buffers in order, valid until the next append or clear(). */
    VELMORA_HIDDEN std::size_t count() const noexcept { return count_; }
    VELMORA_HIDDEN const bytebuf *part(std::size_t i) const noexcept { return parts_[i]; }

    VELMORA_HIDDEN void clear() noexcept
    {
        releaseall();
        size_ = 0;
        out_.reset();
    }

    VELMORA_NODISCARD VELMORA_HIDDEN bool write(const char *path)
    {
        return ok() && detail::writepath(parts_, count_, path, out_);
    }
    VELMORA_NODISCARD VELMORA_HIDDEN bool write(SEXP con)
    {
        return ok() && detail::writeconnection(parts_, count_, con, out_);
    }

private:
    static const std::size_t maxsize = static_cast<std::size_t>(INT_MAX);

    struct mark {
        std::size_t count, fill, size;
    };

    VELMORA_HIDDEN bool fits(std::size_t len) const noexcept { return len <= maxsize - size_; }

    VELMORA_HIDDEN mark here() const noexcept
    {
        mark at = {count_, count_ ? parts_[count_ - 1]->fill : 0, size_};
        return at;
    }

    /* A dropped append leaves the content as it was. */
    VELMORA_HIDDEN bool undo(const mark &at) noexcept
    {
        while (count_ > at.count)
            api_->bufrelease(parts_[--count_]);
        if (count_)
            parts_[count_ - 1]->fill = at.fill;
        size_ = at.size;
        return out_.fail(failure::memory);
    }

    /* The buffer for `want` more bytes, taking at least `need`. */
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

    /* A growth may move a source in the last buffer: found again per piece. */
    VELMORA_HIDDEN bool append(const void *data, std::size_t len, bool base64) noexcept
    {
        if (!ok())
            return false;
        std::size_t need = len, groups = len / 3 + (len % 3 != 0);
        if (base64)
            need = groups > maxsize / 4 ? maxsize + 1 : 4 * groups;
        if (!fits(need))
            return out_.fail(failure::limit);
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

    friend SEXP rstring(text &&t);

    const velmoraapi *api_;
    bytebuf **parts_;
    std::size_t count_, slots_, unit_, size_;
    detail::outcome out_;
};

VELMORA_HIDDEN inline bool text::format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool went = vformat(fmt, ap);
    va_end(ap);
    return went;
}

/* As rstring(buffer), through a copy of the whole where there are more
 * buffers than one (std::bad_alloc). */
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


/* Each buffer released once copied, so that the text and its copy are
 * never both held whole; t is left empty (untouched on std::bad_alloc). */
VELMORA_HIDDEN inline SEXP rstring(text &&t)
{
    if (t.count_ <= 1) {
        SEXP out = rstring(static_cast<const text &>(t));
        t.clear();
        return out;
    }
    char *joined = new char[t.size_], *at = joined;
    for (std::size_t i = 0; i < t.count_; i++) {
        if (t.parts_[i]->fill)
            std::memcpy(at, t.parts_[i]->storage, t.parts_[i]->fill);
        at += t.parts_[i]->fill;
        t.api_->bufrelease(t.parts_[i]);
        t.parts_[i] = nullptr;
    }
    int size = static_cast<int>(t.size_);
    t.clear();
#ifdef __GLIBC__
    /* Buffers below glibc's mmap threshold (which rises with each large
     * block freed) leave their pages resident until trimmed. */
    malloc_trim(0);
#endif
    try {
        SEXP out = unwindprotect([&] { return Rf_ScalarString(Rf_mkCharLenCE(joined, size, CE_UTF8)); });
        delete[] joined;
        return out;
    } catch (...) {
        delete[] joined;
        throw;
    }
}

}  // namespace velmora

#endif /* VELMORA_TEXT_HPP */
