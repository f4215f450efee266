/*
 * Turns the text screen's character and attribute bytes into pixels. Both entry points run the
 * same template, which walks the cells, picks glyph and colours for each, and writes sixteen rows
 * of eight pixels. They differ in pixel type, colour table and row step. Nothing is kept between
 * calls: blink and cursor phase come from the frame number alone, so the same screen and frame
 * give the same picture.
 */
#include "platform/output/text_pixels.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/core/fonts.h"
#include "platform/output/text_look.h"

namespace qx {
namespace {

// Each glyph row's eight bits as eight bytes in memory order, 0xFF where a bit is set (the
// leftmost pixel is the highest bit).
constexpr std::array<uint64_t, 256> kSpread = [] {
    std::array<uint64_t, 256> t{};
    // The shift depends on byte order so that the leftmost pixel lands at the lowest address: 0x81
    // becomes FF 00 00 00 00 00 00 FF in memory on either kind of machine.
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned x = 0; x < 8; ++x)
            if (b & (0x80u >> x))
                t[b] |= uint64_t{0xFF}
                        << (std::endian::native == std::endian::little ? 8 * x : 56 - 8 * x);
    return t;
}();

// The one rasteriser of the text screen: text colour i is written as colors[i], rows row_step
// pixels apart.
template <typename Pixel>
void draw_text(const VideoState& video, uint64_t frame, const std::array<Pixel, 16>& colors,
               Pixel* dst, ptrdiff_t row_step) {
    const bool blink_lit = (frame / kBlinkHalfFrames) % 2 == 0;
    const bool cursor_lit = (frame / kCursorHalfFrames) % 2 == 0;
    const CursorLines cursor = cursor_lines(video.cursor_type);
    const auto& bytes = video.text.bytes();
    for (int row = 0; row < kTextRows; ++row) {
        for (int col = 0; col < kTextColumns; ++col) {
            // Two bytes a cell, character then attribute: with 80 columns, row 1 column 0 starts
            // at byte 160.
            const size_t cell = static_cast<size_t>(row * kTextColumns + col) * 2;
            const TextCellLook look = text_cell_look(bytes[cell], bytes[cell + 1], blink_lit);
            // The masks keep both lookups inside the 16-entry table, the background in its first
            // eight.
            const Pixel fg = colors[look.fg_index & 15u];
            const Pixel bg = colors[look.bg_index & 7u];
            const bool cursor_here =
                cursor_lit && row == video.cursor_row && col == video.cursor_col;
            const uint8_t* glyph =
                &rom_font_8x16[static_cast<size_t>(look.glyph) * kRomGlyphHeight];
            // Steps are in pixels, not bytes: with a row step of 640, row 1 column 2 starts at 16
            // * 640 + 16 = 10256.
            Pixel* out = dst + static_cast<ptrdiff_t>(row) * kRomGlyphHeight * row_step + col * 8;
            for (int y = 0; y < kRomGlyphHeight; ++y, out += row_step) {
                uint8_t bits = look.glyph_shown ? glyph[y] : 0;
                // Comes after the blink choice, so the cursor shows even over a character that is
                // blinked off.
                if (cursor_here && y >= cursor.first && y <= cursor.last) bits = 0xFF;
                if constexpr (sizeof(Pixel) == 1) {
                    // Eight colour numbers at once: fg where the glyph's bits are set.
                    const uint64_t set = kSpread[bits];
                    // The multiplication copies one colour number into all eight bytes: with bits
                    // 0x80, fg 7 and bg 1 the row is 07 01 01 01 01 01 01 01.
                    const uint64_t eight =
                        (set & (0x0101010101010101u * fg)) | (~set & (0x0101010101010101u * bg));
                    // A byte pointer need not be aligned for a 64-bit store, hence the copy.
                    std::memcpy(out, &eight, sizeof eight);
                } else {
                    for (int x = 0; x < 8; ++x)
                        out[x] = (bits & (0x80 >> x)) ? fg : bg;
                }
            }
        }
    }
}

}  // namespace

void text_to_indexed(const VideoState& video, uint64_t frame, uint8_t* dst, int pitch) {
    // Maps each colour to its own number, so the shared rasteriser writes plain indices.
    static constexpr std::array<uint8_t, 16> kNumbers = {0, 1, 2,  3,  4,  5,  6,  7,
                                                         8, 9, 10, 11, 12, 13, 14, 15};
    draw_text(video, frame, kNumbers, dst, pitch);
}

void text_to_pixels(const VideoState& video, uint64_t frame, const std::array<uint32_t, 16>& colors,
                    uint32_t* dst, int dst_pitch) {
    // Bytes to pixels: a pitch of 2560 is a step of 640. A remainder would be cut off and each row
    // would start too early.
    draw_text(video, frame, colors, dst, dst_pitch / 4);
}

}  // namespace qx
