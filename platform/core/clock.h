// Program time: the clock that delay and the pacing advance.
//
// Real: program time follows the monotonic clock from start-up, but drawing costs may carry it
// ahead (the runtime waits when that passes a frame). Virtual: it starts
// at 0 and moves only when told to (delays, drawing costs, polls, waits), never sleeping.
#pragma once

#include <cstdint>

#include "platform/core/settings.h"

namespace qx {

inline constexpr int64_t kFrameNs = 1'000'000'000 / 70;  // the 70 Hz refresh of the period modes

class Clock {
public:
    explicit Clock(ClockKind kind);
    bool is_virtual() const { return kind_ == ClockKind::Virtual; }
    // The program time now, in ns.
    int64_t now_ns();
    // Returns when program time has reached t_ns: a virtual clock jumps there; a real one sleeps
    // until shortly before and spins the rest, so it is accurate to tens of µs without burning a
    // core. Program time is then exactly t_ns (or later, if it already was).
    void wait_until(int64_t t_ns);
    // Charges work its cost on a period PC: program time moves on by cost_ns.
    void charge(int64_t cost_ns);
    // How far program time is ahead of real time (0 on the virtual clock).
    int64_t ahead_ns();
    // Real time since start-up, in ns, whatever the kind.
    int64_t real_ns() const;

private:
    ClockKind kind_;
    int64_t start_ns_ = 0;
    int64_t program_ns_ = 0;
};

// The monotonic clock in ns, for timing input and the like.
int64_t monotonic_ns();

// Hands the thread to the host for a moment: in a web page the browser runs what it has waiting
// (drawing the page, key presses) before the call returns. Elsewhere it does nothing.
void host_yield();

// The cost of one drawing call that wrote `pixels` pixels on a 486-class PC with a fast VGA
// (a few µs per call and about 125 ns per pixel), at speed factor `speed` (0: free).
int64_t drawing_cost_ns(long pixels, double speed);
// The cost of a call that only changes state (setcolor, moveto...).
int64_t state_call_cost_ns(double speed);
// What a kbhit that finds no key costs in virtual time.
inline constexpr int64_t kPollCostNs = 10'000;

}  // namespace qx
