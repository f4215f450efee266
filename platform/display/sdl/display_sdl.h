// The window backend's pieces that tests reach: the picture's place in the window, the first
// window's size, and hooks that drive a display made by make_display_sdl (on its presenter's
// thread; they do nothing on any other display).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/video.h"
#include "platform/display/display.h"

namespace qx {

struct PictureRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PictureRect&) const = default;
};

// Where a src_w x src_h picture goes in an out_w x out_h output: with the 4:3 shape of a period
// monitor (its own shape when square_pixels), centred, at the largest whole multiple of that
// shape's size that fits, else as the largest rectangle of that shape.
PictureRect fit_picture(int out_w, int out_h, int src_w, int src_h, bool square_pixels);
// The first window is 640 x 480 times this: the largest whole multiple that fits a desktop whose
// usable area is usable_w x usable_h, with room for a title bar.
int initial_window_scale(int usable_w, int usable_h);

// Renders video as present does and reads the window's pixels (ARGB, rows top down) back before
// showing them; false when display is no window display or the read fails.
bool sdl_present_and_read(Display& display, const VideoState& video, std::vector<uint32_t>& argb,
                          int& width, int& height);
// Presents video in the window and returns once it is shown (a present hands the screen over and
// returns at once); false when display is no window display.
bool sdl_present_now(Display& display, const VideoState& video);
// Reads back what the window shows now, without presenting (the software renderer only: its
// pixels stay in the window's surface); false when it cannot.
bool sdl_read_shown(Display& display, std::vector<uint32_t>& argb, int& width, int& height);
// Resizes the window to width x height pixels and lets it take the new size.
void sdl_resize_window(Display& display, int width, int height);
// The window's title, or "" when display is no window display.
std::string sdl_window_title(Display& display);
// Returns once the window has handled every event queued before the call.
void sdl_settle(Display& display);
// The name of the SDL renderer the window draws with ("software", "opengl", ...).
std::string sdl_renderer_name(Display& display);

}  // namespace qx
