// The block primitive, the scalar reference path and every kernel of the
// header's table, as the C++ compiler and as the C compiler build it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "kernels_c.h"
#include "oracle.h"
#include <velmora/buffer.h>
#include <velmora/kernels.h>

namespace {

// A row of either table: the C compiler's rows are named with "_c".
struct kernel {
    std::string name;
    velmorakernelfn *encode;
    int (*canrun)(void);
    std::string needs;
};

std::vector<kernel> rows(const velmorakernelrow *table, size_t count, const char *suffix)
{
    std::vector<kernel> out;
    for (size_t k = 0; k < count; k++)
        out.push_back({std::string(table[k].name) + suffix, table[k].encode, table[k].canrun, table[k].needs});
    return out;
}

std::vector<kernel> cpprows()
{
    size_t count;
    const velmorakernelrow *table = cxxkernels(&count);
    return rows(table, count, "");
}

std::vector<kernel> crows()
{
    size_t count;
    const velmorakernelrow *table = ckernels(&count);
    return rows(table, count, "_c");
}

std::vector<kernel> allrows()
{
    std::vector<kernel> all = cpprows(), c = crows();
    all.insert(all.end(), c.begin(), c.end());
    return all;
}

std::string encode(velmorakernelfn *kernel, const std::string &in)
{
    std::string out(velmoraencodedlength(in.size()), '?');
    kernel(reinterpret_cast<const unsigned char *>(in.data()), in.size(), &out[0]);
    return out;
}

std::string block(const unsigned char *in, int nbytes)
{
    char out[5] = "????";
    encodeblock(in, out, nbytes);
    return std::string(out, 4);
}

// Bytes that end exactly where a page the process may not read begins, so
// that a read one byte past the end faults in any build.
class Guarded {
public:
    explicit Guarded(size_t n) : size_(n)
    {
#ifdef _WIN32
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
        span_ = (n + page_ - 1) / page_ * page_ + page_;
#ifdef _WIN32
        base_ = static_cast<unsigned char *>(VirtualAlloc(nullptr, span_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        if (base_)
            VirtualProtect(base_ + span_ - page_, page_, PAGE_NOACCESS, &old);
#else
        void *p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
        if (base_)
            mprotect(base_ + span_ - page_, page_, PROT_NONE);
#endif
    }
    ~Guarded()
    {
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, span_);
#endif
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    bool ok() const { return base_ != nullptr; }
    unsigned char *data() const { return base_ + span_ - page_ - size_; }

private:
    size_t size_, page_, span_;
    unsigned char *base_;
};

std::vector<unsigned char> randombytes(size_t n)
{
    std::vector<unsigned char> v(n);
    uint32_t x = 12345;
    for (auto &c : v) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 23);
    }
    return v;
}

} // namespace

TEST(Scalar, Rfc4648Vectors)
{
    const char *cases[][2] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c[1], encode(velmoraencodescalar, c[0])) << c[0];
}

TEST(Scalar, AgreesWithTheOracleOnEveryShortInputOfEachByte)
{
    for (int b = 0; b < 256; b++)
        for (size_t n = 1; n <= 7; n++) {
            std::string in(n, static_cast<char>(b));
            in[n / 2] = static_cast<char>(255 - b);
            ASSERT_EQ(standard(in), encode(velmoraencodescalar, in)) << "byte " << b << " length " << n;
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

// With one byte counting, the block reads in[0] and in[1] only.
TEST(EncodeBlock, OneByteReadsNoFurtherThanInOne)
{
    Guarded two(2);
    ASSERT_TRUE(two.ok());
    two.data()[0] = 0x4D;
    two.data()[1] = 0x00;
    EXPECT_EQ("TQ==", block(two.data(), 1));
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

// All 2^24 three-byte blocks, one after another in one input: the scalar
// path and every kernel of both tables that this machine can run against
// the arithmetic oracle, and the block primitive against their text.
TEST(Mapping, EveryThreeByteBlockMatchesTheOracleOnEveryPath)
{
    const size_t count = size_t(1) << 24;
    std::vector<unsigned char> in(3 * count);
    for (uint32_t v = 0; v < count; v++) {
        in[3 * v] = static_cast<unsigned char>(v >> 16);
        in[3 * v + 1] = static_cast<unsigned char>(v >> 8);
        in[3 * v + 2] = static_cast<unsigned char>(v);
    }
    std::vector<velmorakernelfn *> paths = {velmoraencodescalar};
    std::vector<std::string> names = {"scalar"};
    for (const kernel &k : allrows())
        if (k.canrun()) {
            paths.push_back(k.encode);
            names.push_back(k.name);
        }
    std::vector<char> out(4 * count);
    for (size_t p = 0; p < paths.size(); p++) {
        paths[p](in.data(), in.size(), out.data());
        for (uint32_t v = 0; v < count; v++) {
            const char want[4] = {oraclechar(v >> 18), oraclechar((v >> 12) & 63),
                                  oraclechar((v >> 6) & 63), oraclechar(v & 63)};
            ASSERT_EQ(0, memcmp(want, &out[4 * v], 4)) << names[p] << ", block " << v;
        }
    }
    char viablock[4];
    for (uint32_t v = 0; v < count; v++) {
        encodeblock(&in[3 * v], viablock, 3);
        ASSERT_EQ(0, memcmp(&out[4 * v], viablock, 4)) << "encodeblock, block " << v;
    }
}

// Each row of both tables, a test of its own that skips where this machine
// cannot run the row's kernel.
namespace {
std::ostream &operator<<(std::ostream &os, const kernel &k) { return os << k.name; }
}  // namespace

class Kernel : public ::testing::TestWithParam<kernel> {
protected:
    void SetUp() override
    {
        if (!GetParam().canrun())
            GTEST_SKIP() << GetParam().name << " does not run on this machine";
    }
};

// Inputs at every alignment, output at several, with guard bytes around the
// output so that a write outside the text shows. Each input is copied into a
// heap block of exactly its own end, so that under AddressSanitizer a read
// past it shows too.
TEST_P(Kernel, AgreesWithTheScalarPathAtEveryLengthAndAlignment)
{
    velmorakernelfn *fast = GetParam().encode;
    const std::vector<unsigned char> pool = randombytes(400 + 32);
    for (size_t n = 0; n <= 400; n++)
        for (size_t inoff = 0; inoff < 32; inoff++) {
            size_t size = inoff + n;
            unsigned char *exact = static_cast<unsigned char *>(malloc(size ? size : 1));
            ASSERT_NE(nullptr, exact);
            memcpy(exact + inoff, pool.data() + inoff, n);
            std::string want(velmoraencodedlength(n), '\0');
            velmoraencodescalar(pool.data() + inoff, n, &want[0]);
            for (size_t outoff = 0; outoff < 32; outoff += 7) {
                std::string got(outoff + velmoraencodedlength(n) + 32, '#');
                fast(exact + inoff, n, &got[outoff]);
                ASSERT_EQ(std::string(outoff, '#'), got.substr(0, outoff)) << n << " " << inoff;
                ASSERT_EQ(want, got.substr(outoff, want.size())) << n << " " << inoff;
                ASSERT_EQ(std::string(32, '#'), got.substr(outoff + want.size())) << n << " " << inoff;
            }
            free(exact);
        }
}

// The same inputs, ending where an unreadable page begins: a read past the
// end faults even without a sanitizer.
TEST_P(Kernel, ReadsNothingPastTheEndOfItsInput)
{
    velmorakernelfn *fast = GetParam().encode;
    const std::vector<unsigned char> pool = randombytes(600);
    for (size_t n = 0; n <= 600; n++) {
        Guarded in(n);
        ASSERT_TRUE(in.ok());
        memcpy(in.data(), pool.data(), n);
        std::string want(velmoraencodedlength(n), '\0'), got(velmoraencodedlength(n), '\0');
        velmoraencodescalar(pool.data(), n, &want[0]);
        fast(in.data(), n, &got[0]);
        ASSERT_EQ(want, got) << n;
    }
}

TEST_P(Kernel, EncodesEveryByteValueInEveryPosition)
{
    std::string in;
    for (int shift = 0; shift < 3; shift++)
        for (int b = 0; b < 256; b++)
            in += std::string(shift, '\x5a') + static_cast<char>(b);
    EXPECT_EQ(standard(in), encode(GetParam().encode, in));
}

INSTANTIATE_TEST_SUITE_P(Table, Kernel, ::testing::ValuesIn(allrows()),
                         [](const ::testing::TestParamInfo<kernel> &info) { return info.param.name; });

// Whether this machine runs code that needs `feature` (named as in the
// table), as the compiler's own detection says, which asks the operating
// system too; -1 for a feature it has no name for here.
int cpuhas(const std::string &feature)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (feature == "avx2")
        return __builtin_cpu_supports("avx2") != 0;
    if (feature == "avx512f")
        return __builtin_cpu_supports("avx512f") != 0;
    if (feature == "avx512bw")
        return __builtin_cpu_supports("avx512bw") != 0;
    if (feature == "avx512vbmi")
        return __builtin_cpu_supports("avx512vbmi") != 0;
#endif
    return -1;
}

// The table's answers against the features each row names, so that a
// broken check cannot silently leave a kernel untested and unused, nor let
// one run where it faults.
TEST(KernelTable, CanRunAgreesWithTheFeaturesEachRowNeeds)
{
    for (const kernel &k : allrows()) {
        std::istringstream needs(k.needs);
        std::string feature;
        bool expected = true;
        while (needs >> feature) {
            int has = cpuhas(feature);
            ASSERT_NE(-1, has) << k.name << " needs " << feature << ", which cpuhas() cannot tell";
            expected = expected && has;
        }
        EXPECT_EQ(expected, k.canrun() != 0) << k.name << " needs " << k.needs;
    }
}

// The C and the C++ compiler build the same table, of distinct names; its
// last row needs no feature and runs here, and on x86_64 and aarch64 rows
// come before it, unless the build asked for the portable kernel alone.
TEST(KernelTable, HoldsTheSameRowsForCAndCxxEndingInOneThatRunsEverywhere)
{
    size_t count, cxxcount;
    const velmorakernelrow *c = ckernels(&count), *cxx = cxxkernels(&cxxcount);
    ASSERT_EQ(count, cxxcount);
    for (size_t k = 0; k < count; k++) {
        EXPECT_STREQ(cxx[k].name, c[k].name);
        EXPECT_STREQ(cxx[k].needs, c[k].needs);
        for (size_t j = 0; j < k; j++)
            EXPECT_STRNE(cxx[j].name, cxx[k].name);
    }
    const velmorakernelrow &last = cxx[count - 1];
    EXPECT_STREQ("", last.needs);
    EXPECT_TRUE(last.canrun());
#if !defined(VELMORA_PORTABLE) && (defined(__x86_64__) || defined(__aarch64__))
    EXPECT_GT(count, 1u);
#else
    EXPECT_EQ(1u, count);
#endif
}

// The chooser takes the first row this machine can run, and the kept choice
// of each translation unit is that row's kernel, asked again or not.
TEST(KernelTable, ChooserTakesTheFirstRowThisMachineCanRun)
{
    const velmorakernelrow *picked = velmorapickkernel();
    size_t first = 0;
    while (!velmorakernels[first].canrun())
        first++;
    EXPECT_EQ(&velmorakernels[first], picked);
    for (int again = 0; again < 2; again++) {
        EXPECT_EQ(picked->encode, velmorachosenkernel());
        size_t count;
        const velmorakernelrow *c = ckernels(&count);
        while (!c->canrun())
            c++;
        EXPECT_EQ(c->encode, cchosenkernel());
        EXPECT_STREQ(picked->name, c->name);
    }
    // As kernels.h tells a client to write into memory of its own.
    const std::string in = "any bytes, 31 of them, at last.";
    EXPECT_EQ(standard(in), encode(velmorachosenkernel(), in));
    std::cout << "kernel: " << picked->name << std::endl;
}
