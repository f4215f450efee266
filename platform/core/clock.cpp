#include "platform/core/clock.h"

#include <time.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>  // emscripten_sleep
#else
#include <sys/prctl.h>
#endif

#include <cerrno>

namespace qx {
namespace {

#ifdef __EMSCRIPTEN__
// In a web page the program runs on the page's one thread, and the browser's clock reads in steps
// of 100 µs (5 µs at best). A wait hands the thread to the browser: a timer for all but the last
// few ms (timers come late by a few ms), then a spin until the clock shows a time within half a
// step of the deadline, going the shortest way round the browser's task loop once a ms so that the
// page stays alive. (Going round it all the time would flood the browser with tasks, whose clean-up
// then takes the thread for ms at a time.)
constexpr int64_t kTimerMarginNs = 5'000'000;
constexpr int64_t kYieldEveryNs = 1'000'000;
constexpr int64_t kHalfClockStepNs = 50'000;

// Back once the browser has gone round its task loop (web/qx-library.js); suspends the call.
extern "C" void qx_host_yield();

void wait_in_page(int64_t deadline) {
    int64_t next_yield = monotonic_ns() + kYieldEveryNs;
    for (;;) {
        const int64_t now = monotonic_ns();
        const int64_t left = deadline - now;
        if (left <= kHalfClockStepNs) return;
        if (left > kTimerMarginNs + 1'000'000) {
            emscripten_sleep(static_cast<unsigned>((left - kTimerMarginNs) / 1'000'000));
            next_yield = monotonic_ns() + kYieldEveryNs;
        } else if (now >= next_yield) {
            qx_host_yield();
            next_yield = monotonic_ns() + kYieldEveryNs;
        }
    }
}
#endif

// The host's clock: an absolute-deadline sleep, so that a signal that interrupts it (a resize,
// a stop and continue) does not move its end.
class HostTime final : public TimeSource {
public:
    int64_t monotonic_ns() override { return qx::monotonic_ns(); }
    void sleep_until(int64_t t_ns) override {
#ifdef __EMSCRIPTEN__
        wait_in_page(t_ns);
#else
        const timespec ts{static_cast<time_t>(t_ns / 1'000'000'000),
                          static_cast<long>(t_ns % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
#endif
    }
};

}  // namespace

TimeSource& host_time() {
    static HostTime host;
    return host;
}

void host_yield() {
#ifdef __EMSCRIPTEN__
    qx_host_yield();
#endif
}

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Clock::Clock(ClockKind kind, TimeSource* source)
    : kind_(kind), source_(source ? source : &host_time()), start_ns_(source_->monotonic_ns()) {
#ifndef __EMSCRIPTEN__
    if (kind_ == ClockKind::Real && !source) prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0UL, 0UL, 0UL);
#endif
}

int64_t Clock::real_ns() const {
    return source_->monotonic_ns() - start_ns_;
}

int64_t Clock::now_ns() {
    if (kind_ == ClockKind::Real) {
        const int64_t real = real_ns();
        if (real - program_ns_ > kMaxBehindNs) program_ns_ = real;
    }
    return program_ns_;
}

void Clock::wait_until(int64_t t_ns) {
    if (kind_ == ClockKind::Real) source_->sleep_until(monotonic_at(t_ns));
    if (t_ns > program_ns_) program_ns_ = t_ns;
}

void Clock::catch_up() {
    if (kind_ == ClockKind::Virtual) return;
    const int64_t real = real_ns();
    if (real > program_ns_) program_ns_ = real;
}

void Clock::charge(int64_t cost_ns) {
    if (cost_ns <= 0) return;
    if (kind_ == ClockKind::Virtual) {
        program_ns_ += cost_ns;
        return;
    }
    program_ns_ = now_ns() + cost_ns;
}

int64_t Clock::ahead_ns() {
    if (kind_ == ClockKind::Virtual) return 0;
    return now_ns() - real_ns();
}

}  // namespace qx
