// The terminal backend, built on given file descriptors and a given size: how tests and
// benchmarks reach it without a terminal of their own. Programs get it from make_display_tty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/display/display.h"

namespace qx {

// At most this many frames a second reach the terminal, and about this many bytes, so that a fast
// scroll or a busy picture does not flood a link: a large frame holds the next one back for as
// long as its bytes take at that rate.
inline constexpr int64_t kTtyFrameIntervalNs = 1'000'000'000 / 30;
inline constexpr int64_t kTtyBytesPerSecond = 140'000;
// How long a frame that waits for the terminal waits while the terminal takes nothing at all: a
// terminal silent for longer has stopped reading, and its frames are skipped until it has taken
// the last one whole.
inline constexpr int64_t kTtyStallNs = 5'000'000'000;

struct TtyOptions {
    int out_fd = 1;
    bool graphics_program = true;  // the alternate screen and the rendered screen
    bool truecolor = true;
    bool square_pixels = false;
    bool repeat = false;  // the terminal knows REP (CSI n b) after an ASCII character
    bool erase = false;   // else it erases (ECH) in the background colour in force
    int columns = 0;  // columns and rows 0: the size of the terminal on out_fd, following resizes
    int rows = 0;
    int64_t min_frame_interval_ns = kTtyFrameIntervalNs;
    int64_t bytes_per_second = kTtyBytesPerSecond;
    std::function<int64_t()> now_ns;  // the clock the frame rate is bounded in; none: monotonic
    // A frame waits for the terminal to take the one before instead of being skipped (while the
    // terminal goes on taking bytes, kTtyStallNs at most without): on the virtual clock, where
    // waiting costs no program time, the terminal so gets the same frames however fast it reads.
    bool wait_for_terminal = false;
    TypedInput typed;  // read off the terminal before the backend started, for the keyboard
};

// The terminal backend on options' descriptors. A graphics program's backend enters the
// alternate screen at once.
std::unique_ptr<Display> make_display_tty_on(const TtyOptions& options);

}  // namespace qx
