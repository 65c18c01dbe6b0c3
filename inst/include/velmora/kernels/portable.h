/*
 * velmora/kernels/portable.h - the base64 mapping and the portable kernel.
 * A kernel writes the padded, unterminated text of in[0..n) to out, reading
 * nothing past in[n - 1]; in and out must not overlap.
 */
#ifndef VELMORA_KERNELS_PORTABLE_H
#define VELMORA_KERNELS_PORTABLE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Casts and a null that C++ does not flag (-Wold-style-cast, zero as null). */
#ifdef __cplusplus
#define VELMORA_CAST(type, value) static_cast<type>(value)
#define VELMORA_PUN(type, value) reinterpret_cast<type>(value)
#else
#define VELMORA_CAST(type, value) ((type) (value))
#define VELMORA_PUN(type, value) ((type) (value))
#endif
#if defined(__cplusplus) && __cplusplus >= 201103L
#define VELMORA_NULL nullptr
#else
#define VELMORA_NULL NULL
#endif

typedef void velmorakernelfn(const unsigned char *in, size_t n, char *out);

/* The caller checks that it cannot wrap. */
static inline size_t velmoraencodedlength(size_t n)
{
    return (n + 2) / 3 * 4;
}

static const char velmoraalphabet[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static inline void velmoramap3(unsigned b0, unsigned b1, unsigned b2, char *out)
{
    out[0] = velmoraalphabet[b0 >> 2];
    out[1] = velmoraalphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[2] = velmoraalphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out[3] = velmoraalphabet[b2 & 63];
}

/* n is 1 or 2; no byte past n is read. */
static inline void velmoraencodetail(const unsigned char *in, size_t n, char *out)
{
    velmoramap3(in[0], n > 1 ? in[1] : 0, 0, out);
    out[3] = '=';
    if (n == 1)
        out[2] = '=';
}

/* The reference the kernels are tested against. */
static inline void velmoraencodescalar(const unsigned char *in, size_t n, char *out)
{
    for (; n >= 3; n -= 3, in += 3, out += 4)
        velmoramap3(in[0], in[1], in[2], out);
    if (n)
        velmoraencodetail(in, n, out);
}

/* The two characters of each 12-bit value, spelled out: C has no constexpr. */
#define VELMORA_PAIRS(c)                                                                     \
    {c, 'A'}, {c, 'B'}, {c, 'C'}, {c, 'D'}, {c, 'E'}, {c, 'F'}, {c, 'G'}, {c, 'H'},           \
    {c, 'I'}, {c, 'J'}, {c, 'K'}, {c, 'L'}, {c, 'M'}, {c, 'N'}, {c, 'O'}, {c, 'P'},           \
    {c, 'Q'}, {c, 'R'}, {c, 'S'}, {c, 'T'}, {c, 'U'}, {c, 'V'}, {c, 'W'}, {c, 'X'},           \
    {c, 'Y'}, {c, 'Z'}, {c, 'a'}, {c, 'b'}, {c, 'c'}, {c, 'd'}, {c, 'e'}, {c, 'f'},           \
    {c, 'g'}, {c, 'h'}, {c, 'i'}, {c, 'j'}, {c, 'k'}, {c, 'l'}, {c, 'm'}, {c, 'n'},           \
    {c, 'o'}, {c, 'p'}, {c, 'q'}, {c, 'r'}, {c, 's'}, {c, 't'}, {c, 'u'}, {c, 'v'},           \
    {c, 'w'}, {c, 'x'}, {c, 'y'}, {c, 'z'}, {c, '0'}, {c, '1'}, {c, '2'}, {c, '3'},           \
    {c, '4'}, {c, '5'}, {c, '6'}, {c, '7'}, {c, '8'}, {c, '9'}, {c, '+'}, {c, '/'}
static const unsigned char velmorapairs[4096][2] = {
    VELMORA_PAIRS('A'), VELMORA_PAIRS('B'), VELMORA_PAIRS('C'), VELMORA_PAIRS('D'),
    VELMORA_PAIRS('E'), VELMORA_PAIRS('F'), VELMORA_PAIRS('G'), VELMORA_PAIRS('H'),
    VELMORA_PAIRS('I'), VELMORA_PAIRS('J'), VELMORA_PAIRS('K'), VELMORA_PAIRS('L'),
    VELMORA_PAIRS('M'), VELMORA_PAIRS('N'), VELMORA_PAIRS('O'), VELMORA_PAIRS('P'),
    VELMORA_PAIRS('Q'), VELMORA_PAIRS('R'), VELMORA_PAIRS('S'), VELMORA_PAIRS('T'),
    VELMORA_PAIRS('U'), VELMORA_PAIRS('V'), VELMORA_PAIRS('W'), VELMORA_PAIRS('X'),
    VELMORA_PAIRS('Y'), VELMORA_PAIRS('Z'), VELMORA_PAIRS('a'), VELMORA_PAIRS('b'),
    VELMORA_PAIRS('c'), VELMORA_PAIRS('d'), VELMORA_PAIRS('e'), VELMORA_PAIRS('f'),
    VELMORA_PAIRS('g'), VELMORA_PAIRS('h'), VELMORA_PAIRS('i'), VELMORA_PAIRS('j'),
    VELMORA_PAIRS('k'), VELMORA_PAIRS('l'), VELMORA_PAIRS('m'), VELMORA_PAIRS('n'),
    VELMORA_PAIRS('o'), VELMORA_PAIRS('p'), VELMORA_PAIRS('q'), VELMORA_PAIRS('r'),
    VELMORA_PAIRS('s'), VELMORA_PAIRS('t'), VELMORA_PAIRS('u'), VELMORA_PAIRS('v'),
    VELMORA_PAIRS('w'), VELMORA_PAIRS('x'), VELMORA_PAIRS('y'), VELMORA_PAIRS('z'),
    VELMORA_PAIRS('0'), VELMORA_PAIRS('1'), VELMORA_PAIRS('2'), VELMORA_PAIRS('3'),
    VELMORA_PAIRS('4'), VELMORA_PAIRS('5'), VELMORA_PAIRS('6'), VELMORA_PAIRS('7'),
    VELMORA_PAIRS('8'), VELMORA_PAIRS('9'), VELMORA_PAIRS('+'), VELMORA_PAIRS('/'),
};
#undef VELMORA_PAIRS

/* A big-endian word, which compilers make one load, and pairs copied in
 * text order: nothing depends on the machine's byte order. */
static inline void velmoraencodeportable(const unsigned char *in, size_t n, char *out)
{
    /* The word reads two bytes past the six it uses. */
    for (; n >= 8; n -= 6, in += 6, out += 8) {
        uint64_t v = VELMORA_CAST(uint64_t, in[0]) << 56 | VELMORA_CAST(uint64_t, in[1]) << 48 |
                     VELMORA_CAST(uint64_t, in[2]) << 40 | VELMORA_CAST(uint64_t, in[3]) << 32 |
                     VELMORA_CAST(uint64_t, in[4]) << 24 | VELMORA_CAST(uint64_t, in[5]) << 16 |
                     VELMORA_CAST(uint64_t, in[6]) << 8 | in[7];
        memcpy(out, velmorapairs[v >> 52], 2);
        memcpy(out + 2, velmorapairs[(v >> 40) & 0xFFF], 2);
        memcpy(out + 4, velmorapairs[(v >> 28) & 0xFFF], 2);
        memcpy(out + 6, velmorapairs[(v >> 16) & 0xFFF], 2);
    }
    for (; n >= 3; n -= 3, in += 3, out += 4) {
        unsigned v = VELMORA_CAST(unsigned, in[0]) << 16 | VELMORA_CAST(unsigned, in[1]) << 8 | in[2];
        memcpy(out, velmorapairs[v >> 12], 2);
        memcpy(out + 2, velmorapairs[v & 0xFFF], 2);
    }
    if (n)
        velmoraencodetail(in, n, out);
}

#endif /* VELMORA_KERNELS_PORTABLE_H */
