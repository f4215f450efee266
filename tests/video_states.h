// Video states built for tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/core/rgb.h"
#include "platform/core/video.h"

namespace qx::test {

// A graphics mode of width x height pixels, all of colour number `fill`, in `palette`: as many
// colours as it holds. The text screen and the cursor are as a new state has them.
inline VideoState graphics_state(int width, int height, std::vector<Rgb> palette,
                                 uint8_t fill = 0) {
    VideoState v;
    v.graphics = true;
    v.width = width;
    v.height = height;
    v.colors = static_cast<int>(palette.size());
    v.palette = std::move(palette);
    v.framebuffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
    return v;
}

}  // namespace qx::test
