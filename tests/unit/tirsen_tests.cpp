// tirsen's counting loop, built into the test with its counters watched after every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Step {
    int16_t c1, c3, ac3, c4;
};
std::vector<Step> g_steps;
long g_inner = 0;

const bool g_env = [] {
    setenv("QX_VIDEO", "none", 1);
    setenv("QX_CLOCK", "virtual", 1);
    setenv("QX_KEYS", "100000000:a", 1);  // a key far beyond the loop's end
    return true;
}();

}  // namespace

// tirsen itself, built in with its hooks counting into the globals above.
#define TIRSEN_STEP_DONE(c1, c3, ac3, c4) g_steps.push_back({c1, c3, ac3, c4})
#define TIRSEN_INNER_PASS() ++g_inner
#define QX_PROGRAM_SOURCE "tirsen/tirsen.cpp"
#define QX_PROGRAM_MAIN tirsen_main
#include "tests/program_source.h"

namespace {

TEST(TirsenCounting, RunsItsStepsAsTheScrollerCounts) {
    g_steps.clear();
    g_inner = 0;
    muevel();
    // 393 steps, ending with c3 = ac3 = 41 and c1 = 640 - 3930.
    ASSERT_EQ(g_steps.size(), 393u);
    EXPECT_EQ(g_steps.back().c3, 41);
    EXPECT_EQ(g_steps.back().ac3, 41);
    EXPECT_EQ(g_steps.back().c1, -3290);
    EXPECT_EQ(g_inner, 2'257'696);
    // Steps 1 to 64 only pause; in the single-row phase c3 counts up and leaps from 39 to 42,
    // never equal to the message's 41 letters, so the loop goes on.
    EXPECT_EQ(g_steps[63].c1, 0);
    EXPECT_EQ(g_steps[63].c3, 0);
    const std::pair<int, int16_t> c3_after[] = {{71, 0},  {79, 8},  {91, 36},
                                                {92, 39}, {93, 42}, {127, 224}};
    for (const auto& [step, c3] : c3_after)
        EXPECT_EQ(g_steps[step - 1].c3, c3) << "step " << step;
    for (int s = 65; s <= 127; ++s)
        EXPECT_NE(g_steps[s - 1].c3, 41) << "step " << s;
    // Step 128 (c1 = -640) passes no row but still counts towards c4; ac3 reaches k after
    // step 64 + 8k.
    EXPECT_EQ(g_steps[127].c1, -640);
    EXPECT_EQ(g_steps[127].c3, g_steps[126].c3);
    for (int k = 1; k <= 41; ++k) {
        EXPECT_EQ(g_steps[64 + 8 * k - 1].ac3, k);
        EXPECT_EQ(g_steps[64 + 8 * k - 2].ac3, k - 1);
    }
}

}  // namespace
