// Screenshots of the machine's screen.
//
// Graphics mode: <prog>-NNNN.png, an indexed 8-bit PNG whose pixel values are the colour numbers,
// and <prog>-NNNN-view.png, upscaled with the 4:3 shape of a period monitor, for people (indexed
// too, with the same palette: a third of the bytes of RGB to make and to compress).
// Text mode: <prog>-NNNN.scr, the 4000 bytes of the text screen, <prog>-NNNN.png rendered with
// the ROM font, and <prog>-NNNN-view.png, that picture at 640 x 480 with the 4:3 shape of the
// monitor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/video.h"

namespace qx {

// Writes the screenshot numbered `number` into dir; returns the main file's path (the .png in
// graphics mode, the .scr in text mode), or "" with the reason in error.
std::string write_screenshot(const VideoState& video, const std::string& dir,
                             const std::string& program, int number, std::string& error);

// The text screen as RGB pixels, 8 x 16 per cell (640 x 400), as the window shows it at the
// start of a blink: blinking characters and the cursor lit.
std::vector<uint8_t> render_text_screen(const VideoState& video);

// A graphics frame scaled to a 4:3 picture about 1280 pixels wide, as colour numbers: each pixel
// repeated sx times across and rows repeated to fill out_height; out_width and out_height receive
// the size. Colour numbers beyond the palette become 0.
std::vector<uint8_t> render_view(const VideoState& video, int& out_width, int& out_height);

// The rendered text screen (640 x 400 RGB) as a 640 x 480 picture: rows in order, one in five
// repeated.
std::vector<uint8_t> render_text_view(const std::vector<uint8_t>& text_rgb);

}  // namespace qx
