// GoogleTest's main, and two things the harness needs from it: a run that
// selects no test fails (a filter or a build that leaves every test out
// must not pass), and the planted failure of planted.h. The planted test is
// left out of --gtest_list_tests, so that the test list ctest caches never
// holds it; planted.cmake adds it to ctest's run when the switch is on.
// With the switch set to "leak", the planted test passes but leaks a
// buffer, which only a memory checker reports; set to "hang", it never
// ends, and ctest's time limit must stop it.
#include <gtest/gtest.h>

#include <cstring>

#include <velmora/buffer.h>

#include "planted.h"

namespace {

class PlantedFailure : public testing::Test {
    void TestBody() override
    {
        const char *kind = getenv("VELMORA_PLANT_FAILURE");
        if (strcmp(kind, "leak") == 0) {
            fprintf(stderr, "%s: leaking a buffer\n", PLANTED_MESSAGE);
            bytebuf *leaked = bufnew(16);
            bufputs(leaked, "planted");
            leaked = nullptr;
        } else if (strcmp(kind, "hang") == 0) {
            fprintf(stderr, "%s: looping forever\n", PLANTED_MESSAGE);
            for (volatile bool forever = true; forever;) {
            }
        } else {
            FAIL() << PLANTED_MESSAGE;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    bool listing = GTEST_FLAG_GET(list_tests);
    if (failureplanted() && !listing)
        testing::RegisterTest("Harness", "PlantedFailure", nullptr, nullptr, __FILE__, __LINE__,
                              []() -> testing::Test * { return new PlantedFailure; });
    int status = RUN_ALL_TESTS();
    if (status == 0 && !listing && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        fprintf(stderr, "no test ran\n");
        return 1;
    }
    return status;
}
