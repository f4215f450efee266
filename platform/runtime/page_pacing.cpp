// The web build's pacing on the real clock. The program shares the page's one thread with the
// browser, which shows one picture per display refresh: so the program runs in bursts, one per
// animation frame. A wait whose deadline has passed returns at once; a wait whose deadline is
// still ahead presents the newest frame due and hands the thread to the browser until its next
// animation frame (a timer while the tab is hidden, whose time then stands still; a timer to the
// deadline too when the picture has not changed, which spares the browser a frame). Program time
// moves to each wait's deadline, never to where a late wake-up found real time, so the pauses
// keep their exact sum; a key wait catches program time up to real time (runtime.cpp).
#include "platform/runtime/runtime.h"

// Built only for the web build; the native lint sees an empty file.
#ifdef __EMSCRIPTEN__

#include <algorithm>

#include "platform/output/frame_argb.h"

// The page's side, in web/qx-library.js: back at the browser's next animation frame (timeout_ms
// negative) or after timeout_ms, or at once when a key is pressed; suspends the call.
extern "C" void qx_page_frame(int timeout_ms);

namespace qx {

void Runtime::page_turn(bool until_frame, int64_t wake_ns) {
    const int64_t now = clock_.now_ns();
    scan_and_read(now);
    // What the program drew since the last frame scanned out goes with the frame after it, as
    // the beam would have shown it; with nothing scanned out yet, the screen as it stands.
    const PresentOutcome shown = screen_.present_frame(now, std::min(now, clock_.real_ns()),
                                                       screen_.composer().newest() == nullptr);
    if (!until_frame) {
        host_yield();
    } else if (shown == PresentOutcome::Shown) {
        qx_page_frame(-1);  // the browser paces the pictures by its frames
    } else {
        // Nothing new to show: no frame of the browser's is needed until the wait ends or the
        // text screen's cursor next blinks.
        if (!video_.graphics) {
            constexpr int64_t kBlinkNs = kCursorHalfFrames * kFrameNs;
            wake_ns = std::min(wake_ns, (now / kBlinkNs + 1) * kBlinkNs);
        }
        const int64_t left_ns = std::clamp<int64_t>(wake_ns - now, 0, 1'000'000'000);
        qx_page_frame(static_cast<int>((left_ns + 999'999) / 1'000'000));
    }
    next_real_frame_ns_ = clock_.real_ns() + kFrameNs;
}

void Runtime::wait_in_page(int64_t t_ns) {
    for (;;) {
        const int64_t real = clock_.real_ns();
        if (real >= t_ns) break;
        // Real time up to the deadline is program time too: the frames in a long wait fall due.
        clock_.wait_until(real);
        page_turn(true, t_ns);
    }
    clock_.wait_until(t_ns);
    // A program that runs late keeps returning at once: the browser still gets its turn (and the
    // picture its present) once a frame of real time.
    if (clock_.real_ns() >= next_real_frame_ns_) page_turn(false);
}

}  // namespace qx

#endif  // __EMSCRIPTEN__
