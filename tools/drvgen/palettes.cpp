// The 256-colour default palette is laid out as
//   0..15    the 16 standard colours (red, green, blue and intensity bits; colour 6 brown)
//   16..31   a grey ramp from black to white
//   32..247  hue wheels: for each brightness (full, dark, darker), for each saturation (high,
//            medium, low), 24 hues from blue through magenta, red, yellow, green and cyan
//   248..255 black
// Levels are 6-bit DAC values, as the hardware took them, scaled to 8 bits at the end.
#include "palettes.h"

#include <array>

namespace qx::drvgen {

namespace {

struct Level3 {
    int r = 0, g = 0, b = 0;
};

constexpr int kDacMax = 63;

// Standard colour i: bit 0 blue, bit 1 green, bit 2 red at two thirds, bit 3 adds one third to
// each channel. Brown (6) takes half the green so that it is not a dark yellow.
Level3 standard_color(int i) {
    const int base = kDacMax * 2 / 3;              // 42
    const int bright = (i & 8) ? kDacMax / 3 : 0;  // 21
    Level3 c{(i & 4) ? base : 0, (i & 2) ? base : 0, (i & 1) ? base : 0};
    if (i == 6) c.g = base / 2;
    c.r += bright;
    c.g += bright;
    c.b += bright;
    return c;
}

// One wheel of 24 hues through five levels: levels[0] is the wheel's floor (its saturation: how
// much of the missing channels shows), levels[4] its top (its brightness). Six sides of four steps;
// on each side one channel moves through the levels while the other two hold.
std::array<Level3, 24> hue_wheel(const std::array<int, 5>& levels) {
    const int floor = levels[0];
    const int top = levels[4];
    std::array<Level3, 24> wheel{};
    for (int k = 0; k < 4; ++k) {
        wheel[0 + k] = {levels[k], floor, top};       // blue -> magenta: red rises
        wheel[4 + k] = {top, floor, levels[4 - k]};   // magenta -> red: blue falls
        wheel[8 + k] = {top, levels[k], floor};       // red -> yellow: green rises
        wheel[12 + k] = {levels[4 - k], top, floor};  // yellow -> green: red falls
        wheel[16 + k] = {floor, top, levels[k]};      // green -> cyan: blue rises
        wheel[20 + k] = {floor, levels[4 - k], top};  // cyan -> blue: green falls
    }
    return wheel;
}

std::vector<Rgb> to_rgb(const std::vector<Level3>& levels) {
    std::vector<Rgb> out;
    out.reserve(levels.size());
    for (const Level3& c : levels)
        out.push_back({dac_to_8bit(c.r), dac_to_8bit(c.g), dac_to_8bit(c.b)});
    return out;
}

std::vector<Level3> rgbi16() {
    std::vector<Level3> out;
    out.reserve(16);
    for (int i = 0; i < 16; ++i)
        out.push_back(standard_color(i));
    return out;
}

std::vector<Level3> vga256() {
    std::vector<Level3> out = rgbi16();
    constexpr std::array<int, 16> kGreys = {0,  5,  8,  11, 14, 17, 20, 24,
                                            28, 32, 36, 40, 45, 50, 56, 63};
    for (const int grey : kGreys)
        out.push_back({grey, grey, grey});
    // The levels of the nine wheels: for each brightness (top 63, 28, 16), for each saturation
    // (high, medium, low). They are those of the standard 256-colour default palette, spaced by
    // eye rather than by a formula, so they are written out.
    constexpr std::array<std::array<int, 5>, 9> kWheels = {{
        {0, 16, 31, 47, 63},
        {31, 39, 47, 55, 63},
        {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},
        {14, 17, 21, 24, 28},
        {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},
        {8, 10, 12, 14, 16},
        {11, 12, 13, 15, 16},
    }};
    for (const auto& levels : kWheels) {
        for (const Level3& c : hue_wheel(levels))
            out.push_back(c);
    }
    while (out.size() < 256)
        out.push_back({0, 0, 0});
    return out;
}

}  // namespace

uint8_t dac_to_8bit(int level) {
    return static_cast<uint8_t>((level << 2) | (level >> 4));
}

std::vector<Rgb> make_palette(const std::string& kind) {
    if (kind == "rgbi") return to_rgb(rgbi16());
    if (kind == "vga256") return to_rgb(vga256());
    return {};
}

}  // namespace qx::drvgen
