#include "clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace qx {
namespace {

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// How early the sleep ends before a deadline; the rest is spun. With the timer slack at 1 ns the
// kernel wakes a sleeper within some tens of µs.
constexpr int64_t kSpinNs = 120'000;

// Per-call and per-pixel costs of the period PC.
constexpr double kPixelNs = 125.0;
constexpr double kDrawCallNs = 12'000.0;
constexpr double kStateCallNs = 2'500.0;

}  // namespace

Clock::Clock(ClockKind kind) : kind_(kind), start_ns_(monotonic_ns()) {
    if (kind_ == ClockKind::Real) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

int64_t Clock::real_ns() const { return monotonic_ns() - start_ns_; }

int64_t Clock::now_ns() {
    if (kind_ == ClockKind::Real) {
        const int64_t real = real_ns();
        if (real > program_ns_) program_ns_ = real;
    }
    return program_ns_;
}

void Clock::wait_until(int64_t t_ns) {
    if (kind_ == ClockKind::Virtual) {
        if (t_ns > program_ns_) program_ns_ = t_ns;
        return;
    }
    const int64_t deadline = start_ns_ + t_ns;
    for (;;) {
        const int64_t now = monotonic_ns();
        if (now >= deadline) break;
        if (deadline - now > kSpinNs) {
            const int64_t wake = deadline - kSpinNs;
            timespec ts{static_cast<time_t>(wake / 1'000'000'000),
                        static_cast<long>(wake % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        }
    }
    if (t_ns > program_ns_) program_ns_ = t_ns;
}

void Clock::charge(int64_t cost_ns) {
    if (cost_ns <= 0) return;
    if (kind_ == ClockKind::Virtual) {
        program_ns_ += cost_ns;
        return;
    }
    program_ns_ = now_ns() + cost_ns;
    // Never more than a frame ahead of the real clock: then the drawing takes its time for real.
    if (program_ns_ - real_ns() > kFrameNs) wait_until(program_ns_);
}

int64_t drawing_cost_ns(long pixels, double speed) {
    if (speed <= 0) return 0;
    return static_cast<int64_t>((kDrawCallNs + kPixelNs * static_cast<double>(pixels)) / speed);
}

int64_t state_call_cost_ns(double speed) {
    if (speed <= 0) return 0;
    return static_cast<int64_t>(kStateCallNs / speed);
}

}  // namespace qx
