// The window backend's pieces that tests reach: the picture's place in the window (fit_picture,
// in frame_argb.h), the first
// window's size, and a probe that drives a window display on its presenter's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/video.h"
#include "platform/display/display.h"
#include "platform/output/frame_argb.h"

namespace qx {

// The first window is 640 x 480 times this: the largest whole multiple that fits a desktop whose
// usable area is usable_w x usable_h, with room for a title bar.
int initial_window_scale(int usable_w, int usable_h);

// What tests and benchmarks ask of a window display, each on its presenter's thread.
class WindowProbe {
public:
    virtual ~WindowProbe() = default;
    // Renders video as present does and reads the window's pixels (ARGB, rows top down) back
    // before showing them; false when the read fails.
    virtual bool present_and_read(const VideoState& video, std::vector<uint32_t>& argb, int& width,
                                  int& height) = 0;
    // Presents video in the window and returns once it is shown (a present hands the screen over
    // and returns at once).
    virtual bool present_now(const VideoState& video) = 0;
    // Reads back what the window shows now, without presenting (the software renderer only: its
    // pixels stay in the window's surface); false when it cannot.
    virtual bool read_shown(std::vector<uint32_t>& argb, int& width, int& height) = 0;
    // Resizes the window to width x height pixels and lets it take the new size.
    virtual void resize(int width, int height) = 0;
    // The window's title.
    virtual std::string title() = 0;
    // Returns once the window has handled every event queued before the call.
    virtual void settle() = 0;
    // The name of the SDL renderer the window draws with ("software", "opengl", ...).
    virtual std::string renderer_name() = 0;
};

// A window display and its probe, which is the same object.
struct ProbedWindow {
    std::unique_ptr<Display> display;
    WindowProbe* probe = nullptr;
};
// The window make_display_sdl makes, with its probe; display is null (and why says why) when
// none opens.
ProbedWindow open_probed_window(const DisplayContext& context, std::string& why);

}  // namespace qx
