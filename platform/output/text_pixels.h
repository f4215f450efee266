// The text screen as pixels: 8 x 16 pixels a cell through the ROM font, with blink and cursor, in
// either form a sink takes: colour numbers 0-15 (an indexed picture: a recording) or 32-bit
// pixels through a table of the 16 text colours (a window, a page, a screenshot).
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/video.h"

namespace qx {

inline constexpr int kTextPixelWidth = kTextColumns * 8;  // 640
inline constexpr int kTextPixelHeight = kTextRows * 16;   // 400

// Blinking text is lit for 16 frames of the 70 Hz count, then dark for 16; the cursor for 8 and 8.
inline constexpr int kBlinkHalfFrames = 16;
inline constexpr int kCursorHalfFrames = 8;

// Draws the text screen of video into kTextPixelWidth x kTextPixelHeight colour numbers 0-15
// (rows pitch bytes apart) as it shows at frame number `frame` of the 70 Hz count: 8 x 16 cells of
// the ROM font in the 16 text colours; attribute bit 7 blinks the character (background 0-7);
// the cursor (cursor_type 2 scan lines 14-15, 1 the whole cell, 0 none) blinks in the cell's
// foreground colour.
void text_to_indexed(const VideoState& video, uint64_t frame, uint8_t* dst, int pitch);

// The same picture as 32-bit pixels (rows dst_pitch bytes apart, a multiple of 4), text colour i
// drawn as colors[i].
void text_to_pixels(const VideoState& video, uint64_t frame, const std::array<uint32_t, 16>& colors,
                    uint32_t* dst, int dst_pitch);

}  // namespace qx
