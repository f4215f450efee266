// The 256-colour driver's default palette, as the built driver file holds it: what the frames of
// velaro's graphics are judged in.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/driver_file.h"
#include "run.h"

namespace qx::test {

// Colour number colour of SVGA256.BGI's mode 0 as 0xRRGGBB (black where the file cannot be read).
inline uint32_t driver_rgb(uint8_t colour) {
    static const std::vector<qx::Rgb> palette = [] {
        const auto loaded = qx::load_driver_file("SVGA256", {bin_dir()});
        return loaded.driver.modes.empty() ? std::vector<qx::Rgb>(256)
                                           : loaded.driver.modes.front().palette;
    }();
    const qx::Rgb& c = palette[colour];
    return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

// The whole of that palette, colour number by colour number, as 0xRRGGBB; empty where the file
// cannot be read.
inline std::vector<uint32_t> driver_palette() {
    const auto loaded = qx::load_driver_file("SVGA256", {bin_dir()});
    std::vector<uint32_t> palette;
    if (loaded.driver.modes.empty()) return palette;
    for (const qx::Rgb& c : loaded.driver.modes.front().palette)
        palette.push_back((uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b);
    return palette;
}

}  // namespace qx::test
