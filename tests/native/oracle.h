// The base64 oracle the tests hold velmora's text against.
#ifndef VELMORA_ORACLE_H
#define VELMORA_ORACLE_H

#include <cstdint>
#include <string>

// Two oracles that share no code with the package. The character of a six-bit
// value, by arithmetic on its range:
inline char oraclechar(unsigned v)
{
    if (v < 26) return static_cast<char>('A' + v);
    if (v < 52) return static_cast<char>('a' + v - 26);
    if (v < 62) return static_cast<char>('0' + v - 52);
    return v == 62 ? '+' : '/';
}

// And the text of any input: its bit string read six bits at a time, then
// padded to a multiple of four.
inline std::string standard(const std::string &in)
{
    std::string out;
    uint32_t bits = 0;
    int nbits = 0;
    for (unsigned char c : in) {
        bits = (bits << 8) | c;
        nbits += 8;
        while (nbits >= 6) {
            nbits -= 6;
            out += oraclechar((bits >> nbits) & 63);
        }
    }
    if (nbits)
        out += oraclechar((bits << (6 - nbits)) & 63);
    while (out.size() % 4)
        out += '=';
    return out;
}

#endif
