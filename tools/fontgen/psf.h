// Reading PSF console fonts (versions 1 and 2) from bytes in memory, looking glyphs up through
// their Unicode tables, and assembling a 256-glyph font from an ordered list of such fonts.
// Used by qx_fontgen at build time; every input is checked, since a font file is outside data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::psf {

// One parsed font. Glyph g occupies bytes [g * bytes_per_glyph, (g + 1) * bytes_per_glyph) of
// `glyphs`: `height` rows of (width + 7) / 8 bytes, bit 7 of a row's first byte the leftmost pixel.
struct Font {
    int version = 0;  // 1 or 2
    int width = 0;
    int height = 0;
    int glyph_count = 0;
    int bytes_per_glyph = 0;
    std::vector<uint8_t> glyphs;
    // Code point -> glyph index, from the Unicode table (the first glyph listing a code point
    // wins). Multi-code-point sequences are not recorded. Empty when the font has no table.
    std::map<char32_t, int> unicode;
};

// The outcome of parse(): a font, or an error message saying what is wrong with the bytes.
struct ParseResult {
    std::optional<Font> font;
    std::string error;
};

// Parses a whole PSF1 or PSF2 file held in `bytes` (already decompressed). Never reads outside
// `bytes`; a bad magic, header, glyph count, size or Unicode table gives an empty font and an
// error.
ParseResult parse(std::span<const uint8_t> bytes);

// The bitmap of the glyph the font's Unicode table gives for `code_point`, or nothing if none does.
std::optional<std::span<const uint8_t>> find_glyph(const Font& font, char32_t code_point);

// A code point to try, in place of `code_point`, when no font has a glyph for it.
struct Alternate {
    char32_t code_point = 0;
    char32_t stand_in = 0;
};

// The outcome of assemble(): `height` bytes per wanted code point, in order; the code points
// found nowhere (their glyphs left blank), and those that had to take a glyph the font also lists
// for another wanted code point, each in the order wanted.
struct Assembled {
    std::vector<uint8_t> bitmap;
    std::vector<char32_t> missing;
    std::vector<char32_t> shared;
};

// Builds an 8-pixel-wide font of the glyphs for `wanted`. Each code point takes, from the first
// font in `fonts` that has one, a glyph listed for no other wanted code point (its own, trying the
// code point, then its alternates in order); failing that, the first glyph listed for it or an
// alternate. U+0000 is always the blank glyph. Fonts not 8 x `height` are passed over.
Assembled assemble(std::span<const Font> fonts, std::span<const char32_t> wanted, int height,
                   std::span<const Alternate> alternates);

// Halves an 8-pixel-wide glyph of 2 n rows (n at least 1) into n rows, each the OR of a run of
// neighbouring rows, mostly pairs: no stroke is lost, and strokes stay apart where they can.
std::vector<uint8_t> halve_height(std::span<const uint8_t> glyph);

// "U+25BA" style name of a code point, for messages.
std::string code_point_name(char32_t code_point);

}  // namespace qx::psf
