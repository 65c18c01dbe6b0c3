// Buffers on several threads at once, each thread with buffers of its own,
// through every buffer function, encodeblock() and the two appends of
// binding.h. The ThreadSanitizer build (make tsan) reports any state they
// share; any build checks that every thread got its own text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "kernels_c.h"
#include "oracle.h"
#include "rstub.h"

namespace {

// Bound on the main thread, before any worker starts, as the API requires.
const velmoraapi api = rstub::bound();

int putformat(bytebuf *buf, const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);
int putformat(bytebuf *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int status = velmoravprintf(&api, buf, fmt, ap);
    va_end(ap);
    return status;
}

std::string text(const bytebuf *b) { return std::string(reinterpret_cast<char *>(b->storage), b->fill); }

// One round of a thread's work on two buffers of its own, through `api`;
// what went wrong, or "" when nothing did.
std::string round(int thread, int i, const velmoraapi &api = ::api)
{
    const std::string data = "thread " + std::to_string(thread) + " round " + std::to_string(i);
    bytebuf *a = api.bufnew(size_t(1) + (thread + i) % 64);
    bytebuf *b = api.bufnew(4096);
    if (!a || !b)
        return "bufnew failed";
    std::string failed;
    std::string want;
    if (api.bufgrow(b, 4096) != 0)
        failed += "bufgrow; ";
    api.bufputc(a, '<');
    api.bufput(a, data.data(), data.size());
    api.bufputs(a, ">");
    api.bufprintf(a, "[%d:%d]", thread, i);
    want = "<" + data + ">[" + std::to_string(thread) + ":" + std::to_string(i) + "]";
    if (velmoraputbase64(&api, a, data.data(), data.size()) != 0)
        failed += "putbase64; ";
    want += standard(data);
    if (putformat(a, "%s|%zu", data.c_str(), data.size()) != 0)
        failed += "vprintf; ";
    want += data + "|" + std::to_string(data.size());
    char block[4];
    for (size_t at = 0; at + 3 <= data.size(); at += 3) {
        api.encodeblock(reinterpret_cast<const unsigned char *>(data.data()) + at, block, 3);
        api.bufput(b, block, 4);
    }
    const std::string blocks = standard(data.substr(0, data.size() / 3 * 3));
    if (text(a) != want)
        failed += "content of a; ";
    if (text(b) != blocks)
        failed += "content of b; ";
    if (api.bufprefix(a, "<thread") != 0)
        failed += "bufprefix; ";
    api.bufslurp(a, 1);
    const char *c = api.bufcstr(a);
    if (!c || want.substr(1) != c)
        failed += "bufcstr after bufslurp; ";
    api.bufreset(b);
    if (b->capacity != 0 || b->storage)
        failed += "bufreset; ";
    api.bufrelease(a);
    api.bufrelease(b);
    return failed;
}

// Runs `rounds` rounds of work on each of `threads` threads, started
// together so that their calls overlap, while the calling thread runs
// meanwhile() until they are done; what went wrong on each thread.
template <typename F>
std::vector<std::string> onthreads(int threads, int rounds, const velmoraapi &through, F meanwhile)
{
    std::vector<std::string> failures(threads);
    std::atomic<int> waiting(threads), running(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t, rounds, &through, &failures, &waiting, &running] {
            waiting--;
            while (waiting.load() > 0)
                std::this_thread::yield();
            for (int i = 0; i < rounds && failures[t].empty(); i++) {
                std::string failed = round(t, i, through);
                if (!failed.empty())
                    failures[t] = "round " + std::to_string(i) + ": " + failed;
            }
            running--;
        });
    }
    while (running.load() > 0)
        meanwhile();
    for (std::thread &th : pool)
        th.join();
    return failures;
}

}  // namespace

TEST(Threads, EachThreadsBuffersAreItsOwn)
{
    std::vector<std::string> failures = onthreads(8, 2000, api, [] { std::this_thread::yield(); });
    for (size_t t = 0; t < failures.size(); t++)
        EXPECT_EQ("", failures[t]) << "thread " << t;
}

// Binding again, on the main thread, a binding that workers call through
// writes nothing that changes nothing: no data race.
TEST(Threads, BindingAgainWhileWorkersCallThroughTheBinding)
{
    static velmoraapi shared;
    ASSERT_EQ(nullptr, velmorabind(&shared));
    const char *missing = nullptr;
    std::vector<std::string> failures = onthreads(4, 500, shared, [&missing] {
        if (const char *now = velmorabind(&shared))
            missing = now;
    });
    EXPECT_EQ(nullptr, missing);
    for (size_t t = 0; t < failures.size(); t++)
        EXPECT_EQ("", failures[t]) << "thread " << t;
}

// The kept kernel is chosen once, while the library is loaded, and only
// read after that, by any thread: a choice made again on a call is
// counted, and one written while other threads read it is a race that
// ThreadSanitizer reports.
TEST(Threads, TheKernelIsChosenOnceAndReadByEveryThread)
{
    size_t count;
    const velmorakernelrow *row = cxxkernels(&count);
    while (!row->canrun())
        row++;
    EXPECT_EQ(1, cxxpicks());
    std::atomic<int> wrong(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; t++)
        pool.emplace_back([row, &wrong] {
            for (int i = 0; i < 1000; i++)
                if (cxxchosenkernel() != row->encode)
                    wrong++;
        });
    for (std::thread &th : pool)
        th.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(1, cxxpicks());
}
