// The web build's pacing on the real clock. The program shares the page's one thread with the
// browser, which shows one picture per display refresh: so the program runs in bursts, one per
// animation frame. A wait whose deadline has passed returns at once; a wait whose deadline is
// still ahead presents the newest frame due and hands the thread to the browser until its next
// animation frame (a timer while the tab is hidden, whose time then stands still). Program time
// moves to each wait's deadline, never to where a late wake-up found real time, so the pauses
// keep their exact sum; a key wait catches program time up to real time (runtime.cpp).
#include "platform/runtime/runtime.h"

// The page's side, in web/qx-library.js: back at the browser's next animation frame, or at once
// when a key is pressed; suspends the call.
extern "C" void qx_page_frame();

namespace qx {

void Runtime::page_turn(bool until_frame) {
    const int64_t now = clock.now_ns();
    frame_due(now);
    // What the program drew since the last frame scanned out goes with the frame after it, as
    // the beam would have shown it; with nothing scanned out yet, the screen as it stands.
    present_frame(now, composed_ == nullptr);
    if (until_frame) {
        qx_page_frame();
    } else {
        host_yield();
    }
    next_real_frame_ns_ = clock.real_ns() + kFrameNs;
}

void Runtime::wait_in_page(int64_t t_ns) {
    for (;;) {
        const int64_t real = clock.real_ns();
        if (real >= t_ns) break;
        // Real time up to the deadline is program time too: the frames in a long wait fall due.
        clock.wait_until(real);
        page_turn(true);
    }
    clock.wait_until(t_ns);
    // A program that runs late keeps returning at once: the browser still gets its turn (and the
    // picture its present) once a frame of real time.
    if (clock.real_ns() >= next_real_frame_ns_) page_turn(false);
}

}  // namespace qx
