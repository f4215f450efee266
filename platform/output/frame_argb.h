// The screen as 32-bit ARGB pixels (0xAARRGGBB, alpha opaque), the form a window takes: graphics
// frames through a palette lookup, the text screen through the ROM font with blink and cursor.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/core/video.h"
#include "platform/output/text_pixels.h"

namespace qx {

using ArgbLut = std::array<uint32_t, 256>;

// One opaque ARGB pixel.
constexpr uint32_t argb(const Rgb& c) {
    return 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | uint32_t{c.b};
}

// The ARGB of each colour number: palette entries as given, numbers past its end black.
ArgbLut palette_lut(std::span<const Rgb> palette);

// Converts width x height colour numbers (rows src_stride bytes apart) into ARGB pixels (rows
// dst_pitch bytes apart, a multiple of 4) through lut.
void indexed_to_argb(const uint8_t* src, int width, int height, int src_stride, const ArgbLut& lut,
                     uint32_t* dst, int dst_pitch);

// Draws the text screen of video into kTextPixelWidth x kTextPixelHeight ARGB pixels (rows
// dst_pitch bytes apart) as it shows at frame number `frame` of the 70 Hz count (see
// text_to_indexed): the text screen's one rasteriser through the 16 text colours as ARGB.
void text_to_argb(const VideoState& video, uint64_t frame, uint32_t* dst, int dst_pitch);

// Scales src_w x src_h ARGB pixels (rows packed) sharply to out_w x out_h (rows dst_pitch bytes
// apart): as if up by the largest whole multiple n that fits, pixels repeated, then to the output
// size with linear filtering, each output pixel sampling that picture at its centre; so only the
// edges between source pixels blend, and at a whole multiple nothing does. The rows of the
// picture at n times are worked out once each, so a scale that stays whole across (as the
// window's always does) costs little more than a copy.
void sharp_scale_argb(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int dst_pitch,
                      int out_w, int out_h);

}  // namespace qx
