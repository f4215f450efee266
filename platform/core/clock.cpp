#include "platform/core/clock.h"

#include <time.h>

#ifndef __EMSCRIPTEN__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>

namespace qx {
namespace {

// How early the sleep ends before a deadline; the rest is spun. With the timer slack at 1 ns the
// kernel wakes a sleeper within some tens of µs, but how many depends on the machine and its
// load: the margin follows the latest wake-ups seen (a peak that decays by 1/64 a sleep), with a
// quarter and 10 µs to spare. Spinning less than needed makes delays late; more burns a core. A
// wake-up later than 400 µs is the process being preempted, which no spinning would have saved.
class SpinMargin {
public:
    int64_t ns() const { return margin_ns_; }
    // A sleep ended late_ns after the time it was asked to end.
    void observe(int64_t late_ns) {
        if (late_ns > kPreemptedNs) return;
        peak_ns_ = std::max(late_ns, peak_ns_ - peak_ns_ / 64);
        margin_ns_ = std::clamp<int64_t>(peak_ns_ + peak_ns_ / 4 + 10'000, 20'000, 300'000);
    }

private:
    static constexpr int64_t kPreemptedNs = 400'000;
    int64_t peak_ns_ = 100'000;
    int64_t margin_ns_ = 120'000;
};
[[maybe_unused]] SpinMargin
    g_spin;  // one per process: the machine's wake-up latency, whatever the clock

// Per-call and per-pixel costs of the period PC.
constexpr double kPixelNs = 125.0;
constexpr double kDrawCallNs = 12'000.0;
constexpr double kStateCallNs = 2'500.0;

#ifdef __EMSCRIPTEN__
// The page's time in ms (web/qx-library.js): the browser's monotonic clock less the time the tab
// was hidden, so that a hidden page's program stands still and goes on where it was.
extern "C" double qx_page_time_ms();
// Back once the browser has gone round its task loop (web/qx-library.js); suspends the call.
extern "C" void qx_host_yield();
#endif

}  // namespace

void host_yield() {
#ifdef __EMSCRIPTEN__
    qx_host_yield();
#endif
}

int64_t monotonic_ns() {
#ifdef __EMSCRIPTEN__
    return static_cast<int64_t>(qx_page_time_ms() * 1'000'000.0);
#endif
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Clock::Clock(ClockKind kind) : kind_(kind), start_ns_(monotonic_ns()) {
#ifndef __EMSCRIPTEN__
    if (kind_ == ClockKind::Real) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

int64_t Clock::real_ns() const {
    return monotonic_ns() - start_ns_;
}

int64_t Clock::now_ns() {
#ifdef __EMSCRIPTEN__
    // In a page the runtime paces the program by the browser's frames (runtime/page_pacing.cpp):
    // program time moves only by waits and charges, never to where a late wake-up found real time.
    return program_ns_;
#endif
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
#ifdef __EMSCRIPTEN__
    // The page's pacing has waited for the browser already; the program goes on at t_ns.
    static_cast<void>(deadline);
#else
    for (;;) {
        const int64_t now = monotonic_ns();
        if (now >= deadline) break;
        if (deadline - now > g_spin.ns()) {
            const int64_t wake = deadline - g_spin.ns();
            timespec ts{static_cast<time_t>(wake / 1'000'000'000),
                        static_cast<long>(wake % 1'000'000'000)};
            if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == 0)
                g_spin.observe(monotonic_ns() - wake);
        }
    }
#endif
    if (t_ns > program_ns_) program_ns_ = t_ns;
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

int64_t drawing_cost_ns(long pixels, double speed) {
    if (speed <= 0) return 0;
    return static_cast<int64_t>((kDrawCallNs + kPixelNs * static_cast<double>(pixels)) / speed);
}

int64_t state_call_cost_ns(double speed) {
    if (speed <= 0) return 0;
    return static_cast<int64_t>(kStateCallNs / speed);
}

}  // namespace qx
