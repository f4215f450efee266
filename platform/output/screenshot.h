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
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/core/video.h"

namespace qx {

// Writes a screenshot into dir (made when missing) under the first number that is at least
// `number` and above every number of a screenshot of program already there (<prog>-NNNN.png,
// -view.png or .scr): an earlier run's files are never replaced, and a set never mixes with one
// of theirs. Each file is created only where no file is (as O_EXCL does), so that a program
// taking the same number meanwhile makes this one move on. Returns the main file's path (the
// .png in graphics mode, the .scr in text mode), with the number taken in number, or "" with the
// reason in error.
std::string write_screenshot(const VideoState& video, const std::string& dir,
                             const std::string& program, int& number, std::string& error);

// The highest NNNN of a file <program>-NNNN<suffix> in dir, for any of the suffixes; 0 when there
// is none (or dir cannot be read).
int highest_number(const std::string& dir, const std::string& program,
                   std::initializer_list<const char*> suffixes);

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
