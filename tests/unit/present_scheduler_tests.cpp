// The present scheduler on a fake clock and a fake screen whose presents cost what a case says:
// delays end at their deadlines whatever presenting costs, and a screen too slow for the frames
// gets fewer of them.
#include "platform/runtime/present_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/core/clock.h"

namespace {

constexpr int64_t kMs = 1'000'000;

// Real time moves only by sleeping and by presenting; program time is real time, or ahead of it
// by what drawing was charged.
class FakeScreen : public qx::PresentTarget {
public:
    explicit FakeScreen(int64_t present_cost_ns, bool virtual_time = false)
        : cost_ns_(present_cost_ns), virtual_time_(virtual_time) {}
    int64_t program_ns() override { return virtual_time_ ? program_ : std::max(real_, program_); }
    int64_t real_ns() override { return real_; }
    void sleep_until(int64_t t_ns) override {
        ++sleeps;
        real_ = std::max(real_, t_ns);
    }
    void due() override { due_at.push_back(program_ns()); }
    bool still() override { return is_still; }
    qx::PresentOutcome present(int64_t screen_ns) override {
        presented_at.push_back(screen_ns);
        presented_real_at.push_back(real_);
        if (presented_at.size() == slow_present) {
            real_ += slow_cost_ns;
        } else {
            real_ += cost_ns_;
        }
        return changing ? qx::PresentOutcome::Shown : qx::PresentOutcome::Unchanged;
    }
    // Drawing that costs cost_ns of program time, done in no real time.
    void charge(int64_t cost_ns) { program_ = program_ns() + cost_ns; }
    void work(int64_t real_cost_ns) { real_ += real_cost_ns; }

    bool changing = true;
    bool is_still = false;    // what the target says of its screen
    size_t slow_present = 0;  // this present (counting from 1) costs slow_cost_ns instead
    int64_t slow_cost_ns = 0;
    int sleeps = 0;
    std::vector<int64_t> due_at;
    std::vector<int64_t> presented_at;       // the screen time each was offered for
    std::vector<int64_t> presented_real_at;  // and the real time it was offered at

private:
    int64_t cost_ns_;
    bool virtual_time_;
    int64_t real_ = 0;
    int64_t program_ = 0;
};

// A program that makes one platform call, then pauses `count` times for `pause_ns` with `work_ns`
// of its own computing before each pause (as the banner does); returns the most any pause ended
// after its deadline.
int64_t run_pauses(qx::PresentScheduler& scheduler, FakeScreen& screen, int count, int64_t pause_ns,
                   int64_t work_ns) {
    scheduler.present_at_call(screen, qx::kFrameNs / 2);
    int64_t worst_late = 0;
    for (int i = 0; i < count; ++i) {
        screen.work(work_ns);
        const int64_t deadline = screen.program_ns() + pause_ns;
        scheduler.wait_until(screen, deadline);
        worst_late = std::max(worst_late, screen.real_ns() - deadline);
    }
    return worst_late;
}

TEST(PresentScheduler, PausesEndOnTimeAndSlowScreensGetFewerFrames) {
    const struct {
        const char* name;
        int64_t present_cost_ns;
        int count;
        int64_t pause_ns;
        int64_t work_ns;
        int min_shown, max_shown;  // frames shown in all (the first one included)
    } cases[] = {
        // The banner: 1,792 steps of 3 ms, some 380 frames due
        {"fast screen, 3 ms pauses", 300'000, 1792, 3 * kMs, 5'000, 370, 380},
        {"screen slower than a pause", 4 * kMs, 1792, 3 * kMs, 5'000, 1, 1},
        {"present just longer than what is left", 2'960'000, 1792, 3 * kMs, 5'000, 1, 1},
        // tirsen: 393 steps of 10 ms, some 275 frames due; a frame that falls due too late in
        // one pause goes out at the start of the next
        {"fast screen, 10 ms pauses", 1 * kMs, 393, 10 * kMs, 2'000, 274, 276},
        {"slow screen, 10 ms pauses", 9 * kMs, 393, 10 * kMs, 2'000, 274, 276},
        {"screen slower than a frame", 20 * kMs, 393, 10 * kMs, 2'000, 1, 1},
        // The walk: 35 cells of 50 ms, a 40 ms present fits in each pause
        {"very slow screen, 50 ms pauses", 40 * kMs, 35, 50 * kMs, 20'000, 30, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a screen whose presents cost present_cost_ns
        FakeScreen screen(c.present_cost_ns);
        qx::PresentScheduler scheduler(true);
        // When the program pauses count times
        const int64_t late = run_pauses(scheduler, screen, c.count, c.pause_ns, c.work_ns);
        // Then no pause ended late, and the frames that did not fit were dropped
        EXPECT_EQ(late, 0);
        const auto shown = static_cast<int>(scheduler.shown());
        EXPECT_GE(shown, c.min_shown);
        EXPECT_LE(shown, c.max_shown);
        const int64_t total_ns = screen.program_ns();
        EXPECT_GE(static_cast<int64_t>(scheduler.shown() + scheduler.dropped()) + 1,
                  total_ns / qx::kFrameNs)
            << "every frame due was either shown or dropped";
        // And never two frames in one frame period
        for (size_t i = 1; i < screen.presented_at.size(); ++i)
            EXPECT_GT(screen.presented_at[i] / qx::kFrameNs,
                      screen.presented_at[i - 1] / qx::kFrameNs);
    }
}

TEST(PresentScheduler, OnePresentMadeSlowByOthersDoesNotShutOutTheFramesAfterIt) {
    const struct {
        const char* name;
        int64_t usual_ns, slow_ns;
        int min_shown, max_shown;  // of some 380 frames due over the banner's 1,792 pauses
    } cases[] = {
        // One present of 5 ms (the thread preempted) among presents of 0.1 ms
        {"a fast screen, preempted once", 100'000, 5 * kMs, 370, 380},
        // A screen that has become slower than the pauses: one more present finds it out
        {"a screen slower than the pauses", 4 * kMs, 4 * kMs, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a screen whose tenth present costs slow_ns and the others usual_ns
        FakeScreen screen(c.usual_ns);
        screen.slow_present = 10;
        screen.slow_cost_ns = c.slow_ns;
        qx::PresentScheduler scheduler(true);
        // When the first banner's pauses are made
        const int64_t late = run_pauses(scheduler, screen, 1792, 3 * kMs, 5'000);
        // Then the frames keep coming after the slow one, and only that one made a pause late
        const auto shown = static_cast<int>(scheduler.shown());
        EXPECT_GE(shown, c.min_shown);
        EXPECT_LE(shown, c.max_shown);
        EXPECT_LE(late, c.slow_ns);
    }
}

TEST(PresentScheduler, DrawingAheadOfRealTimeIsPresentedWhileRealTimeCatchesUp) {
    // Given a first frame, then drawing charged 20 ms of program time in no real time, on a
    // 2 ms screen
    FakeScreen screen(2 * kMs);
    qx::PresentScheduler scheduler(true);
    scheduler.present_at_call(screen, qx::kFrameNs / 2);
    screen.charge(20 * kMs);
    // When real time is waited up to program time
    const int64_t until = screen.program_ns();
    scheduler.wait_until(screen, until);
    // Then it ends there, the frame due at 14.3 ms presented on the way, when real time reached it
    EXPECT_EQ(screen.real_ns(), until);
    EXPECT_EQ(scheduler.shown(), 2u);
    ASSERT_EQ(screen.presented_at.size(), 2u);
    EXPECT_EQ(screen.presented_at[1], qx::kFrameNs);
    EXPECT_EQ(screen.presented_real_at[1], qx::kFrameNs);
    EXPECT_EQ(scheduler.due_ns(), 2 * qx::kFrameNs);
}

TEST(PresentScheduler, CallsChargedLongerThanAFrameHaveEveryFramePresentedAtItsTime) {
    const struct {
        const char* name;
        int64_t call_ns;  // what each drawing call is charged
        int calls;
    } cases[] = {
        {"the countdown's full-screen fills, 32 ms each", 32 * kMs, 60},
        {"the zoom's last bars, 16 ms each", 16 * kMs, 120},
        {"a 640 x 480 clear, 154 ms", 154 * kMs, 12},
        {"short calls, 0.5 ms each", kMs / 2, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a 2 ms screen and calls charged in no real time, the program waiting for real
        // time whenever it is more than a frame ahead (as the runtime's drawing does)
        FakeScreen screen(2 * kMs);
        qx::PresentScheduler scheduler(true);
        scheduler.present_at_call(screen, qx::kFrameNs / 2);
        for (int i = 0; i < c.calls; ++i) {
            screen.charge(c.call_ns);
            if (screen.program_ns() - screen.real_ns() > qx::kFrameNs)
                scheduler.wait_until(screen, screen.program_ns());
            scheduler.present_at_call(screen, qx::kFrameNs / 2);
        }
        // Then every frame that fell due was presented, each once real time had reached it and
        // within the frame period it fell due in
        const int64_t frames = screen.program_ns() / qx::kFrameNs;
        EXPECT_GE(static_cast<int64_t>(scheduler.shown()), frames - 1);
        EXPECT_EQ(scheduler.dropped(), 0u);
        for (size_t i = 1; i < screen.presented_at.size(); ++i) {
            EXPECT_GE(screen.presented_real_at[i], screen.presented_at[i]);
            EXPECT_EQ(screen.presented_at[i] / qx::kFrameNs, static_cast<int64_t>(i));
        }
    }
}

TEST(PresentScheduler, OutsideWaitsAFrameGoesOutWhenItFitsOrHasWaitedLongEnough) {
    FakeScreen screen(3 * kMs);
    qx::PresentScheduler scheduler(true);
    scheduler.present_at_call(screen, qx::kFrameNs / 2);  // the first frame, at once
    ASSERT_EQ(scheduler.shown(), 1u);
    // A call just after the next frame fell due, with no time in hand: it waits
    screen.sleep_until(qx::kFrameNs + kMs);
    scheduler.present_at_call(screen, qx::kFrameNs / 2);
    EXPECT_EQ(scheduler.shown(), 1u);
    // A call with drawing charged ahead of real time by more than the cost: it goes out
    screen.charge(4 * kMs);
    scheduler.present_at_call(screen, qx::kFrameNs / 2);
    EXPECT_EQ(scheduler.shown(), 2u);
    // Or, with no time in hand, once it has waited half a frame; at once when 0 is allowed
    screen.sleep_until(2 * qx::kFrameNs + kMs);
    scheduler.present_at_call(screen, qx::kFrameNs / 2);
    EXPECT_EQ(scheduler.shown(), 2u);
    screen.sleep_until(2 * qx::kFrameNs + qx::kFrameNs / 2);
    scheduler.present_at_call(screen, qx::kFrameNs / 2);
    EXPECT_EQ(scheduler.shown(), 3u);
    screen.sleep_until(4 * qx::kFrameNs);
    scheduler.present_at_call(screen, 0);
    EXPECT_EQ(scheduler.shown(), 4u);
}

TEST(PresentScheduler, AnUnchangedScreenCostsNothingAndTeachesNothing) {
    // Given a screen that is offered a frame but has nothing new to show
    FakeScreen screen(0);
    qx::PresentScheduler scheduler(true);
    screen.changing = false;
    scheduler.present_at_call(screen, 0);
    // Then nothing is counted as shown or learnt of its cost
    EXPECT_EQ(scheduler.shown(), 0u);
    EXPECT_EQ(scheduler.cost_estimate_ns(), qx::kFrameNs);
    // And the next offer comes with the next frame, not at the next call
    scheduler.present_at_call(screen, 0);
    EXPECT_EQ(screen.presented_at.size(), 1u);
    EXPECT_EQ(scheduler.due_ns(), qx::kFrameNs);
}

TEST(PresentScheduler, EveryFrameIsAnnouncedOnceAtItsPhasePresentedOrNot) {
    // Given frames that fall due when a frame has been scanned out (12.7 ms into each period),
    // on a screen too slow for the 3 ms pauses of the banner
    constexpr int64_t kPhase = 12'700'000;
    FakeScreen screen(4 * kMs);
    qx::PresentScheduler scheduler(true, kPhase);
    // When the program makes its first call before the first frame is done
    scheduler.present_at_call(screen, 0);
    // Then nothing falls due yet
    EXPECT_TRUE(screen.due_at.empty());
    EXPECT_EQ(scheduler.due_ns(), kPhase);
    // And when it pauses on past it, each frame is announced once, at or after its phase, while
    // none is presented (a present not yet measured is taken to cost a whole frame)
    for (int i = 0; i < 100; ++i) {
        const int64_t deadline = screen.program_ns() + 3 * kMs;
        scheduler.wait_until(screen, deadline);
        EXPECT_EQ(screen.real_ns(), deadline);
    }
    EXPECT_TRUE(screen.presented_at.empty());
    ASSERT_EQ(screen.due_at.size(), static_cast<size_t>((300 * kMs - kPhase) / qx::kFrameNs + 1));
    for (size_t i = 0; i < screen.due_at.size(); ++i) {
        EXPECT_GE(screen.due_at[i], kPhase + static_cast<int64_t>(i) * qx::kFrameNs);
        EXPECT_LT(screen.due_at[i], kPhase + static_cast<int64_t>(i + 1) * qx::kFrameNs);
    }
}

TEST(PresentScheduler, OnVirtualTimeEveryDueFrameIsOffered) {
    FakeScreen screen(50 * kMs, true);  // real cost means nothing to program time here
    qx::PresentScheduler scheduler(false);
    for (int frame = 0; frame < 5; ++frame) {
        scheduler.present_at_call(screen, qx::kFrameNs / 2);
        screen.charge(qx::kFrameNs);
    }
    EXPECT_EQ(scheduler.shown(), 5u);
    EXPECT_EQ(scheduler.dropped(), 0u);
}

TEST(PresentScheduler, AStillScreenSleepsEachPauseToItsEndInOneSleep) {
    const struct {
        const char* name;
        bool still;
        int min_sleeps, max_sleeps;  // for 393 pauses of 10 ms
        int min_due, max_due;        // frames announced
    } cases[] = {
        // A frame falls due in about two pauses of three: woken for it, then for the deadline
        {"a screen that may change", false, 393 + 270, 393 + 280, 274, 276},
        // One sleep a pause: a frame that fell due inside one is looked at when the next
        // begins
        {"a still screen", true, 393, 393, 274, 276},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a picture shown once on a fast screen, then unchanging, still or not
        FakeScreen screen(100'000);
        qx::PresentScheduler scheduler(true);
        scheduler.present_at_call(screen, qx::kFrameNs / 2);
        screen.changing = false;
        screen.is_still = c.still;
        screen.due_at.clear();
        // When tirsen's 393 pauses are made
        const int64_t late = run_pauses(scheduler, screen, 393, 10 * kMs, 2'000);
        // Then each ends on time, after the sleeps the case says, and no frame counts dropped
        EXPECT_EQ(late, 0);
        EXPECT_GE(screen.sleeps, c.min_sleeps);
        EXPECT_LE(screen.sleeps, c.max_sleeps);
        EXPECT_GE(static_cast<int>(screen.due_at.size()), c.min_due);
        EXPECT_LE(static_cast<int>(screen.due_at.size()), c.max_due);
        EXPECT_EQ(scheduler.dropped(), 0u);
        // And the frame due next is the newest: none waits from a pause before
        EXPECT_GT(scheduler.due_ns(), screen.program_ns() - qx::kFrameNs);
    }
}

}  // namespace
