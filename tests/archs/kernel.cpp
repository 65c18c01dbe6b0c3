// Built inside an architecture's root from the package's own sources: names
// the kernel that b64encode() picks on this machine, after checking that it
// writes what the scalar reference writes for every length up to 300 bytes.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base64.h"

int main()
{
    const kernelrow *k = pickkernel();
    std::vector<unsigned char> in(300);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<unsigned char>(i * 151 + 7);
    for (size_t n = 0; n <= in.size(); n++) {
        std::vector<char> want(encodedlength(n) + 1), got(encodedlength(n) + 1);
        encodescalar(in.data(), n, want.data());
        k->encode(in.data(), n, got.data());
        if (std::memcmp(want.data(), got.data(), encodedlength(n)) != 0) {
            std::fprintf(stderr, "kernel %s differs from the scalar path at %zu bytes\n", k->name, n);
            return 1;
        }
    }
    std::printf("%s\n", k->name);
    return 0;
}
