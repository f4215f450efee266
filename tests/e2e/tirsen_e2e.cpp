// tirsen as a user meets it: the built program, headless, on the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "run.h"

namespace {

struct Run {
    int status;
    std::string out, err;
    std::vector<std::string> events;  // trace lines without their times
};

Run run_tirsen(const std::string& keys, const std::string& exe = "tirsen",
               const std::string& cwd = "") {
    const std::string dir = qx::test::make_temp_dir();
    const std::string trace = dir + "/trace.txt";
    std::map<std::string, std::string> env = {{"QX_TRACE", trace}};
    if (!keys.empty()) env["QX_KEYS"] = keys;
    const auto r = qx::test::run_program(exe, {.env = env, .cwd = cwd});
    Run run{r.status, r.out, r.err, {}};
    for (const auto& line : qx::test::read_lines(trace))
        run.events.push_back(line.substr(line.find(' ') + 1));
    std::filesystem::remove_all(dir);
    return run;
}

// The trace of a whole run: initgraph, `delays` pauses of 10 ms, closegraph, exit.
std::vector<std::string> expected_run(const std::string& initgraph, int delays) {
    std::vector<std::string> e = {initgraph};
    e.insert(e.end(), static_cast<size_t>(delays), "delay 10");
    e.push_back("closegraph");
    e.push_back("exit 0");
    return e;
}

TEST(Tirsen, WithNoKeyMakes393StepsOnTheVgaDriver) {
    const auto r = run_tirsen("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.events, expected_run("initgraph 9 2 0", 393));
}

TEST(Tirsen, AKeyEndsTheLoopAfterTheCurrentStepAndStaysUnread) {
    const struct {
        const char* keys;
        int steps;
    } cases[] = {
        // The loop begins once the card is in graphics mode, 33.8 ms after the start.
        {"0:a", 0},         // waiting at the start: no step at all
        {"1029:a", 100},    // made waiting during step 100's pause
        {"1319:x", 129},    // during step 129, the first with finished rows
        {"3959:esc", 393},  // during the last step: the loop ends as it would anyway
    };
    for (const auto& c : cases) {
        const auto r = run_tirsen(c.keys);
        EXPECT_EQ(r.status, 0) << c.keys;
        EXPECT_EQ(r.events, expected_run("initgraph 9 2 0", c.steps)) << c.keys;
    }
}

TEST(Tirsen, WithoutItsDriverFileRunsTheLoopAllTheSame) {
    const std::string dir = qx::test::make_temp_dir();
    const std::string exe = dir + "/tirsen";
    std::filesystem::copy_file(qx::test::bin_dir() + "/tirsen", exe);
    const auto r = run_tirsen("", exe, dir);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "no message";
    EXPECT_EQ(r.err, qx::test::driver_not_found_line("tirsen", "EGAVGA.BGI", dir))
        << "the one line of why";
    EXPECT_EQ(r.events, expected_run("initgraph 9 2 -3", 393));
}

// On the real clock the pauses keep to their deadlines in program time: each step starts
// exactly 10 ms after the one before, however late the thread woke, so the 393 steps take
// 3.93 s of program time exactly. Only a stall longer than a frame (a machine too busy to run
// the program at all) is given up, and then a step starts later, never sooner.
TEST(Tirsen, OnTheRealClockThePausesKeepTheirSum) {
    const std::string dir = qx::test::make_temp_dir();
    const std::string trace = dir + "/trace.txt";
    const auto r = qx::test::run_program(
        "tirsen", {.env = {{"QX_CLOCK", "real"}, {"QX_KEYS", "100000000:a"}, {"QX_TRACE", trace}}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<long long> starts;  // each step's pause, then the end of the last one
    for (const auto& line : qx::test::read_trace(trace))
        if (line.event == "delay 10" || line.event == "closegraph") starts.push_back(line.us);
    ASSERT_EQ(starts.size(), 394u);
    EXPECT_EQ(qx::test::pauses_off_their_deadlines(starts, 10'000), "");
    std::filesystem::remove_all(dir);
}

}  // namespace
