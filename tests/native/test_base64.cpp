// The block primitive and the encoding kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base64.h"
#include <velmora/buffer.h>

namespace {

std::string encode(encodekernel *kernel, const std::string &in)
{
    std::string out(encodedlength(in.size()), '?');
    kernel(reinterpret_cast<const unsigned char *>(in.data()), in.size(), &out[0]);
    return out;
}

// An oracle written independently of the package: the bit string of the
// input, read six bits at a time, then padded to a multiple of four.
std::string standard(const std::string &in)
{
    static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int nbits = 0;
    for (unsigned char c : in) {
        bits = (bits << 8) | c;
        nbits += 8;
        while (nbits >= 6) {
            nbits -= 6;
            out += abc[(bits >> nbits) & 63];
        }
    }
    if (nbits)
        out += abc[(bits << (6 - nbits)) & 63];
    while (out.size() % 4)
        out += '=';
    return out;
}

std::string block(const unsigned char *in, int nbytes)
{
    char out[5] = "????";
    encodeblock(in, out, nbytes);
    return std::string(out, 4);
}

} // namespace

TEST(Scalar, Rfc4648Vectors)
{
    const char *cases[][2] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c[1], encode(encodescalar, c[0])) << c[0];
}

TEST(Scalar, AgreesWithTheOracleOnEveryShortInputOfEachByte)
{
    for (int b = 0; b < 256; b++)
        for (size_t n = 1; n <= 7; n++) {
            std::string in(n, static_cast<char>(b));
            in[n / 2] = static_cast<char>(255 - b);
            ASSERT_EQ(standard(in), encode(encodescalar, in)) << "byte " << b << " length " << n;
        }
}

TEST(EncodeBlock, Cases)
{
    struct {
        unsigned char in[3];
        int nbytes;
        const char *out;
    } cases[] = {
        {{0x4D, 0x61, 0x6E}, 3, "TWFu"},
        {{0x4D, 0x61, 0x00}, 2, "TWE="},
        {{0x4D, 0x00, 0x00}, 1, "TQ=="},
        {{0x4D, 0x61, 0x6E}, 2, "TWF="},  // the upper bits of in[2] reach out[2]
        {{0x4D, 0x61, 0x6E}, 1, "TW=="},  // out[1] takes the upper bits of in[1]
        {{0x4D, 0x61, 0x6E}, 0, "TW=="},
        {{0x4D, 0x61, 0x6E}, -5, "TW=="},
        {{0x4D, 0x61, 0x6E}, 7, "TWFu"},
        {{0xFF, 0xFF, 0xFF}, 3, "////"},
        {{0x00, 0x00, 0x00}, 1, "AA=="},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.out, block(c.in, c.nbytes)) << c.out << " from nbytes " << c.nbytes;
}

// The block needs only in[0] and in[1] when one byte counts.
TEST(EncodeBlock, OneByteReadsNoFurtherThanInOne)
{
    unsigned char two[2] = {0x4D, 0x00};
    EXPECT_EQ("TQ==", block(two, 1));
}

TEST(EncodeBlock, EveryThreeByteBlockAgreesWithTheEntrysMapping)
{
    unsigned char in[3];
    char viaentry[4];
    for (uint32_t v = 0; v < (1u << 24); v++) {
        in[0] = v >> 16;
        in[1] = (v >> 8) & 0xFF;
        in[2] = v & 0xFF;
        encodescalar(in, 3, viaentry);
        ASSERT_EQ(std::string(viaentry, 4), block(in, 3)) << "block " << v;
    }
}

TEST(EncodeBlock, ShortGroupsWithZeroTailsGiveTheStandardText)
{
    for (uint32_t v = 0; v < (1u << 16); v++) {
        unsigned char in[3] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v), 0};
        ASSERT_EQ(standard(std::string(reinterpret_cast<char *>(in), 2)), block(in, 2)) << v;
        if (v < 256) {
            unsigned char one[3] = {static_cast<unsigned char>(v), 0, 0};
            ASSERT_EQ(standard(std::string(1, static_cast<char>(v))), block(one, 1)) << v;
        }
    }
}

// Every fast kernel against the scalar reference, on all lengths up to a few
// hundred bytes and at every alignment of input and output, with guard bytes
// around the output so that a write outside the text shows.
struct NamedKernel {
    const char *name;
    encodekernel *run;
};

std::ostream &operator<<(std::ostream &os, const NamedKernel &k) { return os << k.name; }

class Kernel : public ::testing::TestWithParam<NamedKernel> {};

TEST_P(Kernel, AgreesWithTheScalarPathAtEveryLengthAndAlignment)
{
    encodekernel *fast = GetParam().run;
    std::string pool(512 + 32, '\0');
    uint32_t x = 12345;
    for (char &c : pool) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(pool.data());
    for (size_t n = 0; n <= 400; n++)
        for (size_t inoff = 0; inoff < 32; inoff++)
            for (size_t outoff = 0; outoff < 32; outoff += 7) {
                std::string want(encodedlength(n), '\0');
                encodescalar(bytes + inoff, n, &want[0]);
                std::string got(outoff + encodedlength(n) + 32, '#');
                fast(bytes + inoff, n, &got[outoff]);
                ASSERT_EQ(std::string(outoff, '#'), got.substr(0, outoff)) << n << " " << inoff;
                ASSERT_EQ(want, got.substr(outoff, want.size())) << n << " " << inoff;
                ASSERT_EQ(std::string(32, '#'), got.substr(outoff + want.size())) << n << " " << inoff;
            }
}

TEST_P(Kernel, EncodesEveryByteValueInEveryPosition)
{
    encodekernel *fast = GetParam().run;
    std::string in;
    for (int shift = 0; shift < 3; shift++)
        for (int b = 0; b < 256; b++)
            in += std::string(shift, '\x5a') + static_cast<char>(b);
    EXPECT_EQ(standard(in), encode(fast, in));
}

std::vector<NamedKernel> fastkernels()
{
    std::vector<NamedKernel> k = {{"pairs", encodepairs}, {"picked", pickkernel()}};
#ifdef VELMORA_HAVE_AVX2_KERNEL
    if (haveavx2())
        k.push_back({"avx2", encodeavx2});
#endif
    return k;
}

INSTANTIATE_TEST_SUITE_P(Base64, Kernel, ::testing::ValuesIn(fastkernels()),
                         [](const ::testing::TestParamInfo<NamedKernel> &info) {
                             return std::string(info.param.name);
                         });

TEST(Kernel, PickedKernelIsTheVectorOneWhereTheCpuHasIt)
{
#ifdef VELMORA_HAVE_AVX2_KERNEL
    EXPECT_EQ(haveavx2() ? encodeavx2 : encodepairs, pickkernel());
#else
    EXPECT_EQ(encodepairs, pickkernel());
#endif
}
