#include "platform/output/gif_place.h"

#include <cstddef>
#include <cstring>

#include "platform/output/frame_argb.h"

namespace qx {

Placement place(int file_w, int file_h, int width, int height) {
    Placement p;
    p.scale = whole_multiple(width, height, file_w, file_h);
    p.left = (file_w - p.scale * width) / 2;
    p.top = (file_h - p.scale * height) / 2;
    return p;
}

int black_in(std::span<const Rgb> colors) {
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

void placed_row(const uint8_t* pixels, int width, int height, const Placement& p, int out_x,
                int out_y, int out_w, const std::array<uint8_t, 256>& map, uint8_t black, int r,
                uint8_t* row) {
    const int k = p.scale;
    const int y = out_y + r - p.top;
    if (y < 0 || y >= height * k) {
        std::memset(row, black, static_cast<size_t>(out_w));
        return;
    }
    const uint8_t* src = pixels + static_cast<ptrdiff_t>(y / k) * width;
    for (int i = 0; i < out_w; ++i) {
        const int x = out_x + i - p.left;
        row[i] = x < 0 || x >= width * k ? black : map[src[x / k]];
    }
}

}  // namespace qx
