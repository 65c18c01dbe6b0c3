// libFuzzer target: every kernel's text for the input, decoded by a decoder
// written here, must give the input back; the kernels must agree; and the
// block primitive must match the text of its first three bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <velmora/kernels.h>
#include <velmora/buffer.h>

#include "planted.h"

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "encoder fault: %s\n", what);
        abort();
    }
}

// Gives -1 for "=" too, so decode() refuses a pad character that stands among a quad's data.
int value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict: only whole quads, "=" only at the end, zero bits under padding.
bool decode(const std::string &text, std::string &out)
{
    if (text.size() % 4)
        return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = (text[i + 3] == '=') + (text[i + 2] == '=');
        if (pad && !last)
            return false;
        // Refuses "AB=C", whose pad count of 1 would otherwise pass for a single "=" at the end.
        if (text[i + 2] == '=' && text[i + 3] != '=')
            return false;
        int v[4];
        for (int k = 0; k < 4 - pad; k++)
            if ((v[k] = value(text[i + k])) < 0)
                return false;
        // Unset entries of v are never read, as pad guards them. "QQ==" has values 16 and 16, so
        // bits is 0x410000 and the byte is "A"; "QR==" gives 0x411000, whose low 16 bits are not
        // zero, and is refused.
        uint32_t bits = v[0] << 18 | v[1] << 12 | (pad < 2 ? v[2] << 6 : 0) | (pad < 1 ? v[3] : 0);
        if ((pad == 1 && (bits & 0xFF)) || (pad == 2 && (bits & 0xFFFF)))
            return false;
        out += static_cast<char>(bits >> 16);
        if (pad < 2) out += static_cast<char>(bits >> 8);
        if (pad < 1) out += static_cast<char>(bits);
    }
    return true;
}

std::string run(velmorakernelfn *kernel, const std::string &in)
{
    // The kernel writes straight into the string, which must have its full length before the call.
    std::string out(velmoraencodedlength(in.size()), '\0');
    kernel(reinterpret_cast<const unsigned char *>(in.data()), in.size(), &out[0]);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortifplanted();
    FuzzedDataProvider fdp(data, size);
    // Signed, so that encodeblock() also meets negative counts and ones above 3. The provider
    // takes integers from the end of the data, so the text under test is what stands before that
    // byte.
    int nbytes = fdp.ConsumeIntegral<int8_t>();
    std::string in = fdp.ConsumeRemainingBytesAsString();

    std::string text = run(velmoraencodescalar, in);
    std::string back;
    // The scalar text is proved by decoding first, because it is then the reference for the other
    // kernels and for the block check.
    check(decode(text, back), "the text does not decode");
    check(back == in, "the text decodes to other bytes");
    for (const velmorakernelrow &k : velmorakernels)
        if (k.canrun() && run(k.encode, in) != text) {
            fprintf(stderr, "kernel %s: ", k.name);
            check(false, "a kernel's text differs from the scalar path's");
        }

    // An input shorter than three bytes leaves zeros in the rest of the block.
    unsigned char block[3] = {0, 0, 0};
    memcpy(block, in.data(), in.size() < 3 ? in.size() : 3);
    std::string full = run(velmoraencodescalar, std::string(reinterpret_cast<char *>(block), 3));
    char out[4];
    encodeblock(block, out, nbytes);
    // Bytes past nbytes still show in the text: for the block 0, 0, 0xC0 and nbytes 2, the third
    // character carries the last byte's top two bits, giving "AAD=". Any count below 2, negative
    // ones included, expects two characters and "==".
    std::string want = nbytes >= 3 ? full : nbytes == 2 ? full.substr(0, 3) + "=" : full.substr(0, 2) + "==";
    check(std::string(out, 4) == want, "encodeblock");
    return 0;
}
