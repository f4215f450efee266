// The frames the window's presents are measured with, in qx and in the minimal SDL program beside
// it: 320 x 200, every pixel changed from one frame to the next, colour number i shown as grey i.
#pragma once

#include <cstdint>

namespace qx::bench {

inline constexpr int kPatternWidth = 320, kPatternHeight = 200;

inline uint8_t pattern_index(int x, int y, int frame) {
    return static_cast<uint8_t>(x + 2 * y + 3 * frame);
}

}  // namespace qx::bench
