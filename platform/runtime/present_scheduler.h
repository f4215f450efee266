// When frames reach the screen, so that presenting never makes the program late.
//
// Frames fall due 70 times a second of program time (at a phase of the frame period the caller
// chooses: when a frame has been scanned out, say). Inside a wait (a delay, or drawing waiting
// for real time to catch up with the period cost it was charged) a due frame is presented only
// when the presents before it say that this one ends before the wait's deadline: the wait ends on
// time whether or not a frame was presented in it. A frame that does not fit waits for the next
// chance; one still waiting when the next falls due is dropped for it, so a screen that cannot
// keep up shows fewer frames, never later ones. At a platform call outside a wait a due frame is
// presented when it fits in the time program time is ahead of real time, or once it has waited as
// long as the caller allows.
//
// On the real clock frames fall due by program time, but never before real time reaches them:
// drawing charged ahead of real time (a long fill) has its frames scanned out at once, and each
// is shown as real time comes to it, while the program waits for real time to catch up.
#pragma once

#include <cstdint>

namespace qx {

enum class PresentOutcome {
    Shown,      // the picture went to the screen
    Unchanged,  // the picture is the one shown last: nothing was done
    Refused,    // the screen could not take it now (its output still busy): dropped
};

// The world a scheduler works in; the runtime gives it the real clock and display, tests fakes.
// Times are program time in ns: on the real clock that is real time since start-up, or ahead of
// it by drawing cost charged and not yet waited for.
class PresentTarget {
public:
    virtual ~PresentTarget() = default;
    virtual int64_t program_ns() = 0;
    virtual int64_t real_ns() = 0;
    // Returns once real time has reached t_ns, exactly.
    virtual void sleep_until(int64_t t_ns) = 0;
    // A frame fell due: the bookkeeping every frame needs whether or not it is presented (once a
    // frame).
    virtual void due() {}
    // Offers the screen as it stands at screen_ns (program time, never ahead of real time): the
    // newest frame scanned out by then.
    virtual PresentOutcome present(int64_t screen_ns) = 0;
    // Whether, until the program's next call, no frame could look other than the one shown, nor
    // need looking at: the screen shown is the screen as it stands, nothing on it blinks, and
    // nothing reads the frames or input as they fall due. A wait then sleeps to its end at once.
    virtual bool still() { return false; }
};

class PresentScheduler {
public:
    // real_time false (the virtual clock): no deadline can be missed, every due frame is offered.
    // Frames fall due at phase_ns after each multiple of the frame period.
    explicit PresentScheduler(bool real_time, int64_t phase_ns = 0)
        : real_time_(real_time), phase_ns_(phase_ns), due_ns_(phase_ns) {}

    // Returns when real time reaches deadline_ns, having presented the due frames that fit. A
    // still screen (PresentTarget::still) is one sleep to the deadline once its due frame has
    // been offered; the frames that fell due in it are neither presented nor counted dropped.
    void wait_until(PresentTarget& target, int64_t deadline_ns);
    // At a platform call: presents a due frame that fits before program time, or that has been
    // due for late_ok_ns or more, or the first frame of all.
    void present_at_call(PresentTarget& target, int64_t late_ok_ns);

    // The program time at which the next frame falls due (or fell due, not yet presented).
    int64_t due_ns() const { return due_ns_; }
    // What the next present is expected to cost: the dearest of the recent ones (each counted at
    // the cheaper of its own cost and the one before's).
    int64_t cost_estimate_ns() const { return peak_ns_; }
    uint64_t shown() const { return shown_; }
    uint64_t dropped() const { return dropped_; }

private:
    // Program time, or real time when program time is ahead of it (the real clock).
    int64_t screen_ns(PresentTarget& target) const;
    bool fits(int64_t real_ns, int64_t deadline_ns) const;
    int64_t latest_tick(int64_t now_ns) const;
    void overtake(int64_t now_ns);
    void announce(PresentTarget& target);
    void offer(PresentTarget& target, int64_t now_ns);

    // Until a present has been measured (present_at_call makes the first) it is taken to cost a
    // frame.
    static constexpr int64_t kUnmeasuredNs = 1'000'000'000 / 70;
    // Kept free after a present's expected end: what a present may vary by.
    static constexpr int64_t kMarginNs = 50'000;

    bool real_time_;
    int64_t phase_ns_;
    bool measured_ = false;
    int64_t peak_ns_ = kUnmeasuredNs;
    int64_t last_cost_ns_ = kUnmeasuredNs;  // what the last present cost
    int64_t due_ns_;
    int64_t announced_ns_ = -1;
    uint64_t shown_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace qx
