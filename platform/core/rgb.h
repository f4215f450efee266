// One colour as the screen shows it: 8 bits each of red, green and blue.
#pragma once

#include <cstdint>

namespace qx {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// 0xRRGGBB.
constexpr uint32_t rgb_value(const Rgb& c) {
    return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | uint32_t{c.b};
}

}  // namespace qx
