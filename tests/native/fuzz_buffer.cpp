// libFuzzer target: random sequences of buffer operations, each checked
// against a model of what content, fill and capacity must then be.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <velmora/buffer.h>

#include "planted.h"

namespace {

struct Model {
    std::string content;
    size_t capacity = 0;
    size_t unit;

    bool grow(size_t size)
    {
        if (size > BUF_MAX_SIZE)
            return false;
        if (size > capacity)
            capacity += (size - capacity + unit - 1) / unit * unit;
        return true;
    }
    bool room(size_t extra)
    {
        size_t fill = content.size();
        if (extra <= capacity - fill)
            return true;
        return extra <= SIZE_MAX - fill && grow(fill + extra);
    }
};

int currentop = -1;  // for the report

// Source of the large appends, and what a zeroed spare area must equal;
// capacity may pass the limit by less than one unit (at most 64 here).
unsigned char zeros[BUF_MAX_SIZE + 64];

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "buffer and model disagree after operation %d: %s\n", currentop, what);
        abort();
    }
}

void compare(const bytebuf *buf, const Model &m, bool grew)
{
    check(buf->fill == m.content.size(), "fill");
    check(buf->capacity == m.capacity, "capacity");
    check(buf->capacity % buf->unit == 0, "capacity is a multiple of unit");
    check(buf->fill == 0 || memcmp(buf->storage, m.content.data(), buf->fill) == 0, "content");
    if (grew)
        check(memcmp(buf->storage + buf->fill, zeros, buf->capacity - buf->fill) == 0,
              "spare area zeroed at growth");
}

int modelprefix(const std::string &content, const std::string &prefix)
{
    for (size_t i = 0; i < content.size(); i++) {
        if (i == prefix.size())
            return 0;
        if (content[i] != prefix[i])
            return (unsigned char)content[i] - (unsigned char)prefix[i];
    }
    return 0;
}

// A request near 0, near the limit or near SIZE_MAX. One that would really
// allocate near the limit spends the input's single allowance for that.
size_t request(FuzzedDataProvider &in, size_t fill, bool &nearlimit)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange<size_t>(0, 4096);
    case 1:
        if (!nearlimit)
            return BUF_MAX_SIZE + 1 + in.ConsumeIntegralInRange<size_t>(0, 2);
        nearlimit = false;
        return BUF_MAX_SIZE - 2 + in.ConsumeIntegralInRange<size_t>(0, 4);
    case 2: return SIZE_MAX - in.ConsumeIntegralInRange<size_t>(0, 4);
    default: return fill + in.ConsumeIntegralInRange<size_t>(0, 64);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortifplanted();
    FuzzedDataProvider in(data, size);
    // Filling the buffer up to the limit costs milliseconds: only inputs
    // that ask for it (one value of the first byte taken) do it, once,
    // followed by a few more steps, so that most runs stay fast.
    bool nearlimit = in.ConsumeIntegral<uint8_t>() == 0xA5;
    int steps = 64;
    Model m;
    m.unit = in.ConsumeIntegralInRange<size_t>(1, 64);
    bytebuf *buf = bufnew(m.unit);
    if (!buf)
        return 0;

    for (int step = 0; step < steps && in.remaining_bytes(); step++) {
        size_t before = buf->capacity;
        bool formatted = true;
        bool couldfill = nearlimit;
        switch (currentop = in.ConsumeIntegralInRange(0, 9)) {
        case 0: {
            int c = in.ConsumeIntegral<int>();
            bufputc(buf, c);
            if (m.room(1))
                m.content += static_cast<char>(c);
            break;
        }
        case 1: {
            std::string s = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 64));
            bufput(buf, s.data(), s.size());
            if (m.room(s.size()))
                m.content += s;
            break;
        }
        case 2: {
            std::string s = in.ConsumeRandomLengthString(64);
            s = s.c_str();
            bufputs(buf, s.c_str());
            if (m.room(s.size()))
                m.content += s;
            break;
        }
        case 3: {
            std::string s = in.ConsumeRandomLengthString(40);
            s = s.c_str();
            int v = in.ConsumeIntegral<int>();
            bufprintf(buf, "%s|%d", s.c_str(), v);
            std::string text = s + "|" + std::to_string(v);
            // A refused second pass leaves the first pass's output in the
            // spare area, uncounted.
            formatted = m.room(1) &&
                        (text.size() < m.capacity - m.content.size() || m.room(text.size() + 1));
            if (formatted)
                m.content += text;
            break;
        }
        case 4: {
            size_t r = request(in, buf->fill, nearlimit);
            int got = bufgrow(buf, r);
            check(got == (m.grow(r) ? 0 : -1), "bufgrow result");
            break;
        }
        case 5: {
            size_t n = in.ConsumeIntegralInRange<size_t>(0, buf->fill + 2);
            bufslurp(buf, n);
            m.content.erase(0, n);
            break;
        }
        case 6:
            bufreset(buf);
            m.content.clear();
            m.capacity = 0;
            check(buf->storage == nullptr, "reset frees storage");
            break;
        case 7: {
            char *s = bufcstr(buf);
            bool room = m.content.size() < m.capacity || m.room(1);
            check((s != nullptr) == room, "bufcstr result");
            if (s)
                check(s[m.content.size()] == 0 && s == (char *)buf->storage, "terminated in place");
            break;
        }
        case 8: {
            std::string p = in.ConsumeRandomLengthString(16);
            p = p.c_str();
            check(bufprefix(buf, p.c_str()) == modelprefix(m.content, p), "bufprefix");
            break;
        }
        default: {
            // An append that lands just under, at or over the limit; without
            // the allowance, always over it, which is refused before copying.
            size_t target = nearlimit ? BUF_MAX_SIZE - 2 + in.ConsumeIntegralInRange<size_t>(0, 4)
                                      : BUF_MAX_SIZE + 1 + in.ConsumeIntegralInRange<size_t>(0, 2);
            nearlimit = false;
            size_t len = target > buf->fill ? target - buf->fill : 0;
            bufput(buf, zeros, len);
            if (len && m.room(len))
                m.content.append(len, '\0');
            break;
        }
        }
        if (couldfill && !nearlimit)
            steps = step + 8;
        compare(buf, m, buf->capacity > before && formatted);
    }
    bufrelease(buf);
    return 0;
}
