// Program time on a real clock whose time source is a stand-in: every sleep wakes up as late as
// the case says, and the program's computing between pauses takes what it says. Pauses end on
// their deadlines in program time, so a late wake-up is made up by the pauses after it and a
// run of pauses keeps its sum exactly, while real time never runs away from program time.
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kUs = 1'000;

// Real time moves by sleeping (each sleep ends `late(n)` after its deadline, n counting the
// sleeps) and by the program's computing.
class FakeTime final : public qx::TimeSource {
public:
    explicit FakeTime(std::function<int64_t(int)> late) : late_(std::move(late)) {}
    int64_t monotonic_ns() override { return now_; }
    void sleep_until(int64_t t_ns) override { now_ = std::max(now_, t_ns) + late_(sleeps_++); }
    void work(int64_t ns) { now_ += ns; }
    int sleeps() const { return sleeps_; }

private:
    std::function<int64_t(int)> late_;
    int64_t now_ = 1'000 * kMs;  // the monotonic clock does not start at 0
    int sleeps_ = 0;
};

// A delay as the console service makes it: from program time now to now + pause.
void delay(qx::Clock& clock, int64_t pause_ns) {
    const int64_t start = clock.now_ns();
    clock.wait_until(start + pause_ns);
}

// tirsen's 393 pauses of 10 ms and the first banner's 1,792 of 3 ms, with wake-ups late by up to
// 0.9 ms, some later than a frame's part, one later than a whole 3 ms pause: the pauses start
// exactly one pause apart in program time, the sum is exact, and real time ends no later than
// the last wake-up's own lateness after it.
TEST(Clock, PausesKeepTheirSumWhateverTheWakeUpsLateness) {
    const struct {
        const char* name;
        int count;
        int64_t pause_ns;
        int64_t work_ns;  // the program's computing before each pause
        std::function<int64_t(int)> late;
    } cases[] = {
        {"tirsen, on time", 393, 10 * kMs, 3 * kUs, [](int) { return int64_t{0}; }},
        {"tirsen, late wake-ups", 393, 10 * kMs, 3 * kUs,
         [](int n) { return int64_t{50 * kUs + (n * 7919) % 850 * kUs}; }},
        {"tirsen, one wake-up 12 ms late", 393, 10 * kMs, 3 * kUs,
         [](int n) { return n == 100 ? int64_t{12 * kMs} : 80 * kUs; }},
        {"banner, late wake-ups", 1792, 3 * kMs, 20 * kUs,
         [](int n) { return int64_t{30 * kUs + (n * 104729) % 900 * kUs}; }},
        {"banner, a wake-up later than two pauses", 1792, 3 * kMs, 20 * kUs,
         [](int n) { return n == 500 ? int64_t{7 * kMs} : 100 * kUs; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time(c.late);
        qx::Clock clock(qx::ClockKind::Real, &time);
        const int64_t real_start = clock.real_ns();
        for (int i = 0; i < c.count; ++i) {
            time.work(c.work_ns);
            ASSERT_EQ(clock.now_ns(), i * c.pause_ns) << "pause " << i << " starts on its deadline";
            delay(clock, c.pause_ns);
        }
        const int64_t sum = c.count * c.pause_ns;
        EXPECT_EQ(clock.now_ns(), sum);
        EXPECT_GE(clock.real_ns() - real_start, sum);
        EXPECT_LE(clock.real_ns() - real_start, sum + c.late(time.sleeps() - 1));
        EXPECT_LE(time.sleeps(), c.count) << "one sleep a pause at most: no spinning";
    }
}

// The pause after a late wake-up is that much shorter in real time, and none is shorter than
// nothing: a wake-up later than the next pause's whole length is made up over several.
TEST(Clock, ThePausesAfterALateWakeUpMakeItUp) {
    FakeTime time([](int n) { return n == 0 ? int64_t{7 * kMs} : 0; });
    qx::Clock clock(qx::ClockKind::Real, &time);
    delay(clock, 3 * kMs);
    EXPECT_EQ(clock.now_ns(), 3 * kMs);
    EXPECT_EQ(clock.real_ns(), 10 * kMs);
    std::vector<int64_t> real_ends;
    for (int i = 0; i < 4; ++i) {
        delay(clock, 3 * kMs);
        real_ends.push_back(clock.real_ns());
    }
    EXPECT_EQ(real_ends, (std::vector<int64_t>{10 * kMs, 10 * kMs, 12 * kMs, 15 * kMs}));
    EXPECT_EQ(clock.now_ns(), 15 * kMs);
}

// A program stopped for a second (Ctrl+Z, a machine too busy to run it): the lost time is given
// up, not rushed through; program time is real time again and the pauses after are whole.
TEST(Clock, AStallLongerThanAFrameIsGivenUpNotRushed) {
    FakeTime time([](int n) { return n == 10 ? int64_t{1'000 * kMs} : 0; });
    qx::Clock clock(qx::ClockKind::Real, &time);
    for (int i = 0; i < 11; ++i)
        delay(clock, 10 * kMs);
    EXPECT_EQ(clock.now_ns(), clock.real_ns());
    const int64_t resumed = clock.real_ns();
    delay(clock, 10 * kMs);
    EXPECT_EQ(clock.real_ns() - resumed, 10 * kMs);
}

// Program time stays within a frame of real time: computing without pauses pulls it along once
// it is a frame behind; drawing costs carry it ahead, and waiting for its own time lets real time
// catch up; a wait for something from outside (a key) makes it real time.
TEST(Clock, ProgramTimeStaysWithinAFrameOfRealTime) {
    FakeTime time([](int) { return int64_t{0}; });
    qx::Clock clock(qx::ClockKind::Real, &time);
    time.work(qx::kFrameNs);
    EXPECT_EQ(clock.now_ns(), 0) << "a frame behind is still on the chain";
    time.work(1);
    EXPECT_EQ(clock.now_ns(), clock.real_ns());
    time.work(5 * kMs);
    EXPECT_EQ(clock.ahead_ns(), -5 * kMs);
    clock.catch_up();
    EXPECT_EQ(clock.ahead_ns(), 0);

    clock.charge(2 * qx::kFrameNs);
    EXPECT_EQ(clock.ahead_ns(), 2 * qx::kFrameNs);
    clock.wait_until(clock.now_ns());
    EXPECT_EQ(clock.ahead_ns(), 0);
}

// A pause whose deadline real time has reached already (a late wake-up before it, or computing
// that took longer) makes no sleep call at all; one still ahead makes exactly one.
TEST(Clock, ADeadlineRealTimeHasPassedCostsNoSleep) {
    const struct {
        const char* name;
        int64_t work_ns;   // real time spent after a first pause of 10 ms
        int64_t pause_ns;  // the next pause, from that first pause's end in program time
        int sleeps;
    } cases[] = {
        {"passed by far", 8 * kMs, 3 * kMs, 0},
        {"passed by a nanosecond", 3 * kMs + 1, 3 * kMs, 0},
        {"reached exactly", 3 * kMs, 3 * kMs, 0},
        {"a nanosecond ahead", 3 * kMs - 1, 3 * kMs, 1},
        {"a pause of nothing", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time([](int) { return int64_t{0}; });
        qx::Clock clock(qx::ClockKind::Real, &time);
        delay(clock, 10 * kMs);
        ASSERT_EQ(time.sleeps(), 1);
        time.work(c.work_ns);
        clock.wait_until(10 * kMs + c.pause_ns);
        EXPECT_EQ(time.sleeps(), 1 + c.sleeps);
        EXPECT_EQ(clock.now_ns(), 10 * kMs + c.pause_ns) << "program time is on the deadline";
    }
}

// The virtual clock never sleeps: a pause jumps to its deadline.
TEST(Clock, TheVirtualClockJumpsAndNeverSleeps) {
    FakeTime time([](int) { return int64_t{0}; });
    qx::Clock clock(qx::ClockKind::Virtual, &time);
    for (int i = 0; i < 393; ++i)
        delay(clock, 10 * kMs);
    EXPECT_EQ(clock.now_ns(), 3'930 * kMs);
    EXPECT_EQ(time.sleeps(), 0);
    clock.catch_up();
    EXPECT_EQ(clock.now_ns(), 3'930 * kMs);
}

}  // namespace

namespace {

TEST(Clock, ARestartMakesNowTheStartOfProgramAndRealTime) {
    // Given a real clock that waited 50 ms for its screen (a window opening) and has fallen
    // behind real time
    FakeTime time([](int) { return 0; });
    qx::Clock clock(qx::ClockKind::Real, &time);
    time.work(50 * kMs);
    // When it is restarted
    clock.restart();
    // Then program time and real time start again at 0, and a pause counts from there
    EXPECT_EQ(clock.now_ns(), 0);
    EXPECT_EQ(clock.real_ns(), 0);
    clock.wait_until(3 * kMs);
    EXPECT_EQ(clock.now_ns(), 3 * kMs);
    EXPECT_EQ(clock.real_ns(), 3 * kMs);
    // And a virtual clock, which moves only when told to, keeps its time
    qx::Clock virtual_clock(qx::ClockKind::Virtual);
    virtual_clock.charge(7 * kMs);
    virtual_clock.restart();
    EXPECT_EQ(virtual_clock.now_ns(), 7 * kMs);
}

}  // namespace
