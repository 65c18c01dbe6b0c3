// The portable kernel: plain C++ for any CPU, either byte order. Each 12-bit
// half of a group is looked up as a pair of characters, and six input bytes
// are read as one word and eight characters stored as one.

#include <cstdint>
#include <cstring>

#include "base64.h"

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool bigendian = true;
#else
constexpr bool bigendian = false;
#endif

// pairs.c[v] holds the two characters of the 12-bit value v, in the byte
// order that puts them in memory as text.
struct pairtable {
    uint16_t c[4096];
    constexpr pairtable() : c{}
    {
        for (int v = 0; v < 4096; v++) {
            unsigned first = static_cast<unsigned char>(alphabet[v >> 6]);
            unsigned second = static_cast<unsigned char>(alphabet[v & 63]);
            c[v] = static_cast<uint16_t>(bigendian ? first << 8 | second : second << 8 | first);
        }
    }
};
constexpr pairtable pairs;

// in[0..7] as a big-endian number: in[0..5] are its top 48 bits.
inline uint64_t load8(const unsigned char *in)
{
    uint64_t v;
    memcpy(&v, in, 8);
    return bigendian ? v : __builtin_bswap64(v);
}

// The four pairs as eight characters in text order.
inline void store8(char *out, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3)
{
    uint64_t w = bigendian ? p0 << 48 | p1 << 32 | p2 << 16 | p3
                           : p3 << 48 | p2 << 32 | p1 << 16 | p0;
    memcpy(out, &w, 8);
}

} // namespace

void encodeportable(const unsigned char *in, size_t n, char *out)
{
    // The word load reads two bytes past the six it uses: stop while eight
    // remain.
    for (; n >= 8; n -= 6, in += 6, out += 8) {
        uint64_t v = load8(in);
        store8(out, pairs.c[v >> 52], pairs.c[(v >> 40) & 0xFFF],
               pairs.c[(v >> 28) & 0xFFF], pairs.c[(v >> 16) & 0xFFF]);
    }
    for (; n >= 3; n -= 3, in += 3, out += 4) {
        unsigned v = static_cast<unsigned>(in[0]) << 16 | static_cast<unsigned>(in[1]) << 8 | in[2];
        uint16_t p[2] = {pairs.c[v >> 12], pairs.c[v & 0xFFF]};
        memcpy(out, p, 4);
    }
    if (n)
        encodetail(in, n, out);
}
