// Where a recording's picture stands in its file, and the rows of an image of the file that
// shows it: shared by the recorder and by its rewrite at a larger size.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/core/driver_file.h"

namespace qx {

// Where a picture of width x height stands in a file of file_w x file_h: scaled up by the largest
// whole factor that fits and centred, on black.
struct Placement {
    int scale = 1;
    int left = 0;
    int top = 0;
};

Placement place(int file_w, int file_h, int width, int height);

// The colour number of black in colors, else of the darkest colour.
int black_in(std::span<const Rgb> colors);

// Rows 0 .. out_h - 1 of an image of the file at (out_x, out_y), out_w wide, packed into out:
// the width x height colour numbers `pixels` (rows packed) placed at p, through map, each pixel
// scale times across and down, black outside. Each row of the picture is made once, its repeats
// copied.
void placed_rows(const uint8_t* pixels, int width, int height, const Placement& p, int out_x,
                 int out_y, int out_w, int out_h, const std::array<uint8_t, 256>& map,
                 uint8_t black, uint8_t* out);

}  // namespace qx
