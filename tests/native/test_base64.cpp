// The scalar reference kernel behind b64encode().
#include <gtest/gtest.h>

#include <string>

#include "base64.h"

namespace {
std::string encode(encodekernel *kernel, const std::string &in)
{
    std::string out(encodedlength(in.size()), '?');
    kernel(reinterpret_cast<const unsigned char *>(in.data()), in.size(), &out[0]);
    return out;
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

TEST(Scalar, BytesAreUnsigned)
{
    EXPECT_EQ("AA==", encode(encodescalar, std::string(1, '\0')));
    EXPECT_EQ("////", encode(encodescalar, std::string(3, '\xff')));
    EXPECT_EQ("gIGC", encode(encodescalar, "\x80\x81\x82"));
}
