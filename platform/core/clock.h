// Program time: the clock that delay and the pacing advance.
//
// Real: program time is real time since start-up, kept on deadlines. A pause ends at its deadline
// in program time, whenever the thread really woke, so the next pause counts from that deadline
// and a late wake-up is made up by the pauses after it instead of adding up. Program time so
// stays a little behind real time between pauses (the computing and the wake-up's lateness); once
// it falls more than a frame behind (the program was stopped, or the machine too busy to run it)
// it gives the lost time up and jumps to real time. Drawing costs may carry it ahead of real time
// (the runtime waits when that passes a frame). A wait for something from outside (a key, a
// device) catches it up with real time. Virtual: it starts at 0 and moves only when told to
// (delays, drawing costs, polls, waits), never sleeping.
#pragma once

#include <cstdint>

#include "platform/core/settings.h"

namespace qx {

inline constexpr int64_t kFrameNs = 1'000'000'000 / 70;  // the 70 Hz refresh of the period modes

// How far program time may stay behind real time before it gives the difference up.
inline constexpr int64_t kMaxBehindNs = kFrameNs;

// The timer slack a real clock asks of the kernel: how late it lets a sleep end so that it can
// wake several sleepers at once.
inline constexpr unsigned long kTimerSlackNs = 50'000;

// Where a real clock reads the time and sleeps: the host's monotonic clock, or a test's stand-in.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual int64_t monotonic_ns() = 0;
    // Returns once the monotonic clock has reached t_ns (maybe later; never earlier).
    virtual void sleep_until(int64_t t_ns) = 0;
};

// The host's monotonic clock and its absolute-deadline sleep.
TimeSource& host_time();

class Clock {
public:
    // A real clock reads and sleeps on source (the host's when null) and asks the kernel for the
    // timer slack above.
    explicit Clock(ClockKind kind, TimeSource* source = nullptr);
    bool is_virtual() const { return kind_ == ClockKind::Virtual; }
    // The program time now, in ns.
    int64_t now_ns();
    // A pause to t_ns: a virtual clock jumps there; a real one sleeps until real time reaches it
    // (one absolute-deadline sleep, none when it is already there; no spinning). Program time is
    // then exactly t_ns (or later, if it already was), however late the thread woke.
    void wait_until(int64_t t_ns);
    // After waiting for something from outside: program time catches up with real time.
    void catch_up();
    // Charges work its cost on a period PC: program time moves on by cost_ns.
    void charge(int64_t cost_ns);
    // How far program time is ahead of real time (0 on the virtual clock; negative while it is
    // behind).
    int64_t ahead_ns();
    // Real time since start-up, in ns, whatever the kind.
    int64_t real_ns() const;
    // Start-up is now: a real clock's program time and real time start again at 0 (a virtual
    // clock, which moves only when told to, is left as it is). For a clock nothing has read yet
    // but for the machine's own setting up.
    void restart();
    // The reading of the source's monotonic clock at which program time t_ns falls (real clock).
    int64_t monotonic_at(int64_t t_ns) const { return start_ns_ + t_ns; }

private:
    ClockKind kind_;
    TimeSource* source_;
    int64_t start_ns_ = 0;
    int64_t program_ns_ = 0;
};

// The monotonic clock in ns, for timing input and the like.
int64_t monotonic_ns();

// Hands the thread to the host for a moment: in a web page the browser runs what it has waiting
// (drawing the page, key presses) before the call returns. Elsewhere it does nothing.
void host_yield();

// What a kbhit that finds no key costs in virtual time.
inline constexpr int64_t kPollCostNs = 10'000;

}  // namespace qx
