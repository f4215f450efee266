/*
 * Turns a picture's colour numbers into rows of a larger file image. The placement computed first
 * is undone for each output pixel: subtract the margin, divide by the scale, and what falls
 * outside the picture gets the border's number. Nothing is kept between calls, and the caller's
 * buffer must hold out_w * out_h bytes.
 */
#include "platform/output/gif_place.h"

#include <cstddef>
#include <cstring>

#include "platform/output/frame_argb.h"

namespace qx {

Placement place(int file_w, int file_h, int width, int height) {
    Placement p;
    p.scale = whole_multiple(width, height, file_w, file_h);
    // An odd spare pixel goes to the right or bottom: 5 spare columns give left = 2.
    p.left = (file_w - p.scale * width) / 2;
    p.top = (file_h - p.scale * height) / 2;
    return p;
}

int black_in(std::span<const Rgb> colors) {
    // Above any possible sum (765); equal sums keep the lowest number, and an empty table gives 0.
    int best = 0, best_sum = 1 << 30;
    for (size_t i = 0; i < colors.size(); ++i) {
        const int sum = colors[i].r + colors[i].g + colors[i].b;
        if (sum < best_sum) {
            best_sum = sum;
            best = static_cast<int>(i);
        }
    }
    return best;
}

void placed_rows(const uint8_t* pixels, int width, int height, const Placement& p, int out_x,
                 int out_y, int out_w, int out_h, const std::array<uint8_t, 256>& map,
                 uint8_t black, uint8_t* out) {
    const int k = p.scale;
    int made_from = -1;  // the picture's row the row before shows, -1 for none or the border
    for (int r = 0; r < out_h; ++r) {
        uint8_t* row = out + static_cast<ptrdiff_t>(r) * out_w;
        const int y = out_y + r - p.top;
        // Negative y is tested first, since -1 / 2 is 0 and would show row 0 in the border.
        const int src_y = y < 0 || y >= height * k ? -1 : y / k;
        // made_from starts equal to the border's -1, so without r > 0 a first border row would
        // copy from before out.
        if (r > 0 && src_y == made_from) {
            std::memcpy(row, row - out_w, static_cast<size_t>(out_w));
            continue;
        }
        made_from = src_y;
        if (src_y < 0) {
            std::memset(row, black, static_cast<size_t>(out_w));
            continue;
        }
        const uint8_t* src = pixels + static_cast<ptrdiff_t>(src_y) * width;
        int x = out_x - p.left;  // in the picture, scaled
        int i = 0;
        for (; i < out_w && x < 0; ++i, ++x)
            row[i] = black;
        if (k == 1) {
            for (; i < out_w && x < width; ++i, ++x)
                row[i] = map[src[x]];
            if (i < out_w) std::memset(row + i, black, static_cast<size_t>(out_w - i));
            continue;
        }
        // An image may start inside a repeated pixel: x = 4 at k = 3 gives column 1 with 2 left.
        int sx = x / k, left = k - x % k;  // the picture's column, and how many more of it
        for (; i < out_w && sx < width; ++i) {
            row[i] = map[src[sx]];
            if (--left == 0) {
                ++sx;
                left = k;
            }
        }
        if (i < out_w) std::memset(row + i, black, static_cast<size_t>(out_w - i));
    }
}

}  // namespace qx
