// The two bitmap fonts of qx, 256 glyphs each in code page 437 order, generated at build time.
// Each glyph is one byte per scan line from the top, bit 7 the leftmost pixel.
#pragma once

#include <array>
#include <cstdint>

namespace qx {

inline constexpr int kRomGlyphHeight = 16;
inline constexpr int kGraphGlyphHeight = 8;

// The 8 x 16 ROM font: glyph c at byte 16 c.
extern const std::array<uint8_t, 256 * kRomGlyphHeight> rom_font_8x16;
// The 8 x 8 graphics font of outtextxy: glyph c at byte 8 c.
extern const std::array<uint8_t, 256 * kGraphGlyphHeight> graph_font_8x8;

}  // namespace qx
