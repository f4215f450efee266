// The screen as ARGB pixels for a window.
#include "platform/output/frame_argb.h"

#include <cstddef>
#include <cstring>

#include "platform/core/fonts.h"
#include "platform/output/text_look.h"

namespace qx {

ArgbLut palette_lut(std::span<const Rgb> palette) {
    ArgbLut lut{};
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = i < palette.size() ? argb(palette[i]) : argb({});
    return lut;
}

void indexed_to_argb(const uint8_t* src, int width, int height, int src_stride, const ArgbLut& lut,
                     uint32_t* dst, int dst_pitch) {
    const uint32_t* table = lut.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * src_stride;
        uint32_t* out = dst + static_cast<ptrdiff_t>(y) * (dst_pitch / 4);
        int x = 0;
        // Four independent lookups a step, which the processor overlaps: loads and stores alone
        // set the pace.
        for (; x + 4 <= width; x += 4) {
            const uint32_t a = table[in[x]], b = table[in[x + 1]];
            const uint32_t c = table[in[x + 2]], d = table[in[x + 3]];
            out[x] = a;
            out[x + 1] = b;
            out[x + 2] = c;
            out[x + 3] = d;
        }
        for (; x < width; ++x)
            out[x] = table[in[x]];
    }
}

void text_to_argb(const VideoState& video, uint64_t frame, uint32_t* dst, int dst_pitch) {
    const bool blink_lit = (frame / kBlinkHalfFrames) % 2 == 0;
    const bool cursor_lit = (frame / kCursorHalfFrames) % 2 == 0;
    const CursorLines cursor = cursor_lines(video.cursor_type);
    const auto& bytes = video.text.bytes();
    const ptrdiff_t row_step = dst_pitch / 4;
    for (int row = 0; row < kTextRows; ++row) {
        for (int col = 0; col < kTextColumns; ++col) {
            const size_t cell = static_cast<size_t>(row * kTextColumns + col) * 2;
            const TextCellLook look = text_cell_look(bytes[cell], bytes[cell + 1], blink_lit);
            const uint32_t fg = argb(look.fg);
            const uint32_t bg = argb(look.bg);
            const bool cursor_here =
                cursor_lit && row == video.cursor_row && col == video.cursor_col;
            const uint8_t* glyph =
                &rom_font_8x16[static_cast<size_t>(look.glyph) * kRomGlyphHeight];
            uint32_t* out =
                dst + static_cast<ptrdiff_t>(row) * kRomGlyphHeight * row_step + col * 8;
            for (int y = 0; y < kRomGlyphHeight; ++y, out += row_step) {
                uint8_t bits = look.glyph_shown ? glyph[y] : 0;
                if (cursor_here && y >= cursor.first && y <= cursor.last) bits = 0xFF;
                for (int x = 0; x < 8; ++x)
                    out[x] = (bits & (0x80 >> x)) ? fg : bg;
            }
        }
    }
}

}  // namespace qx
