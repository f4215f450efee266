#include "platform/core/clock.h"

#include <time.h>

#ifndef __EMSCRIPTEN__
#include <sys/prctl.h>
#endif

#include <cerrno>

namespace qx {
namespace {

#ifdef __EMSCRIPTEN__
// The page's time in ms (web/qx-library.js): the browser's monotonic clock less the time the tab
// was hidden, so that a hidden page's program stands still and goes on where it was.
extern "C" double qx_page_time_ms();
// Back once the browser has gone round its task loop (web/qx-library.js); suspends the call.
extern "C" void qx_host_yield();
#endif

// The host's clock: an absolute-deadline sleep, so that a signal that interrupts it (a resize,
// a stop and continue) does not move its end.
class HostTime final : public TimeSource {
public:
    int64_t monotonic_ns() override { return qx::monotonic_ns(); }
    void sleep_until(int64_t t_ns) override {
#ifdef __EMSCRIPTEN__
        // A page never sleeps on the host's clock: its waits are the runtime's, paced by the
        // browser's frames (runtime/page_pacing.cpp).
        static_cast<void>(t_ns);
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
#ifdef __EMSCRIPTEN__
    return static_cast<int64_t>(qx_page_time_ms() * 1'000'000.0);
#endif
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

void Clock::restart() {
    if (kind_ != ClockKind::Real) return;
    start_ns_ = source_->monotonic_ns();
    program_ns_ = 0;
}

int64_t Clock::real_ns() const {
    return source_->monotonic_ns() - start_ns_;
}

int64_t Clock::now_ns() {
#ifdef __EMSCRIPTEN__
    // In a page the runtime paces the program by the browser's frames (runtime/page_pacing.cpp):
    // program time moves only by waits and charges, never to where a late wake-up found real time.
    return program_ns_;
#endif
    if (kind_ == ClockKind::Real) {
        const int64_t real = real_ns();
        if (real - program_ns_ > kMaxBehindNs) program_ns_ = real;
    }
    return program_ns_;
}

void Clock::wait_until(int64_t t_ns) {
#ifndef __EMSCRIPTEN__
    // A deadline real time has passed already (a wait that slept to it in parts) costs no call.
    if (kind_ == ClockKind::Real && source_->monotonic_ns() < monotonic_at(t_ns))
        source_->sleep_until(monotonic_at(t_ns));
#endif
    // In a page the runtime's pacing (runtime/page_pacing.cpp) has waited for the browser already.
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
