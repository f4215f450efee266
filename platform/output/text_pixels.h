// The text screen as colour numbers: 8 x 16 pixels a cell, each pixel one of the 16 text colours,
// the form an indexed picture (a recording) takes.
#pragma once

#include <cstdint>

#include "platform/core/video.h"

namespace qx {

// Draws the text screen of video into kTextColumns * 8 x kTextRows * 16 colour numbers 0-15
// (rows pitch bytes apart) as it shows at frame number `frame` of the 70 Hz count, with blink and
// cursor as the window shows them (see text_to_argb).
void text_to_indexed(const VideoState& video, uint64_t frame, uint8_t* dst, int pitch);

}  // namespace qx
