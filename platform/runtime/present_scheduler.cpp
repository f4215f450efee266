#include "platform/runtime/present_scheduler.h"

#include <algorithm>

#include "platform/core/clock.h"

namespace qx {

int64_t PresentScheduler::screen_ns(PresentTarget& target) const {
    const int64_t program = target.program_ns();
    return real_time_ ? std::min(program, target.real_ns()) : program;
}

bool PresentScheduler::fits(int64_t real_ns, int64_t deadline_ns) const {
    return !real_time_ || real_ns + peak_ns_ + kMarginNs <= deadline_ns;
}

int64_t PresentScheduler::latest_tick(int64_t now_ns) const {
    const int64_t since = now_ns - phase_ns_;
    const int64_t k = since >= 0 ? since / kFrameNs : -((-since + kFrameNs - 1) / kFrameNs);
    return k * kFrameNs + phase_ns_;
}

// A frame still waiting when the next one falls due gives way to it.
void PresentScheduler::overtake(int64_t now_ns) {
    if (now_ns < due_ns_ + kFrameNs) return;
    const int64_t latest = latest_tick(now_ns);
    dropped_ += static_cast<uint64_t>((latest - due_ns_) / kFrameNs);
    due_ns_ = latest;
}

// The first look at a frame that fell due, whether or not it is presented.
void PresentScheduler::announce(PresentTarget& target) {
    if (announced_ns_ == due_ns_) return;
    announced_ns_ = due_ns_;
    target.due();
}

void PresentScheduler::offer(PresentTarget& target, int64_t now_ns) {
    const int64_t start = target.real_ns();
    const PresentOutcome outcome = target.present(now_ns);
    if (outcome != PresentOutcome::Unchanged) {
        // The dearest recent present, fading by an eighth a present: one slow present (a whole
        // screen redrawn) is remembered for some frames, not for ever. A present counts for the
        // cheaper of its cost and the one before's: one made slow by something else (the thread
        // preempted on a busy machine) does not alone shut out the frames of pauses it would fit
        // in, for a screen that has become slower shows it again at its next present.
        const int64_t cost = std::max<int64_t>(0, target.real_ns() - start);
        const int64_t counted = measured_ ? std::min(cost, last_cost_ns_) : cost;
        last_cost_ns_ = cost;
        peak_ns_ = measured_ ? std::max(counted, peak_ns_ - peak_ns_ / 8) : cost;
        measured_ = true;
    }
    if (outcome == PresentOutcome::Shown) ++shown_;
    if (outcome == PresentOutcome::Refused) ++dropped_;
    due_ns_ = latest_tick(now_ns) + kFrameNs;
}

void PresentScheduler::wait_until(PresentTarget& target, int64_t deadline_ns) {
    for (;;) {
        const int64_t real = target.real_ns();
        if (real >= deadline_ns) return;
        const int64_t now = screen_ns(target);
        overtake(now);
        if (now >= due_ns_) {
            announce(target);
            if (fits(real, deadline_ns)) {
                offer(target, now);
                continue;
            }
            // Less time is left later in this wait: the frame waits for the next chance, and the
            // one after it is announced when it falls due.
            if (!target.still()) {
                target.sleep_until(std::min(deadline_ns, due_ns_ + kFrameNs));
                continue;
            }
        } else if (!target.still()) {
            // A frame not yet due falls due when real time reaches it (program time stands still
            // while it is ahead of real time, and follows real time's sleeps when it is not).
            target.sleep_until(std::min(deadline_ns, due_ns_));
            continue;
        }
        // Nothing to show or look at before the program's next call: one sleep to the end. The
        // next look takes up the newest frame due then; those before it showed the same.
        target.sleep_until(deadline_ns);
        due_ns_ = std::max(due_ns_, latest_tick(screen_ns(target)));
        return;
    }
}

void PresentScheduler::present_at_call(PresentTarget& target, int64_t late_ok_ns) {
    const int64_t now = screen_ns(target);
    if (now < due_ns_) return;
    overtake(now);
    announce(target);
    // The first present is made at the first chance: from then on its cost is known. One fits
    // in the time program time is ahead of real time.
    if (!measured_ || fits(target.real_ns(), target.program_ns()) || now - due_ns_ >= late_ok_ns)
        offer(target, now);
}

}  // namespace qx
