// The terminal backend, built on given file descriptors and a given size: how tests and
// benchmarks reach it without a terminal of their own. Programs get it from make_display_tty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/display/display.h"

namespace qx {

// At most this many frames a second reach the terminal, so that a fast scroll does not flood a
// slow link.
inline constexpr int64_t kTtyFrameIntervalNs = 1'000'000'000 / 30;

struct TtyOptions {
    int out_fd = 1;
    bool graphics_program = true;  // the alternate screen and the rendered screen
    bool truecolor = true;
    bool square_pixels = false;
    int columns = 0;  // columns and rows 0: the size of the terminal on out_fd, following resizes
    int rows = 0;
    int64_t min_frame_interval_ns = kTtyFrameIntervalNs;
    std::function<int64_t()> now_ns;  // the clock the frame rate is bounded in; none: monotonic
};

// The terminal backend on options' descriptors. A graphics program's backend enters the
// alternate screen at once.
std::unique_ptr<Display> make_display_tty_on(const TtyOptions& options);

}  // namespace qx
