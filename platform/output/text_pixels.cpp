#include "platform/output/text_pixels.h"

#include <cstddef>

#include "platform/core/fonts.h"
#include "platform/output/frame_argb.h"
#include "platform/output/text_look.h"

namespace qx {

void text_to_indexed(const VideoState& video, uint64_t frame, uint8_t* dst, int pitch) {
    const bool blink_lit = (frame / kBlinkHalfFrames) % 2 == 0;
    const bool cursor_lit = (frame / kCursorHalfFrames) % 2 == 0;
    const CursorLines cursor = cursor_lines(video.cursor_type);
    const auto& bytes = video.text.bytes();
    for (int row = 0; row < kTextRows; ++row) {
        for (int col = 0; col < kTextColumns; ++col) {
            const size_t cell = static_cast<size_t>(row * kTextColumns + col) * 2;
            const TextCellLook look = text_cell_look(bytes[cell], bytes[cell + 1], blink_lit);
            const bool cursor_here =
                cursor_lit && row == video.cursor_row && col == video.cursor_col;
            const uint8_t* glyph =
                &rom_font_8x16[static_cast<size_t>(look.glyph) * kRomGlyphHeight];
            uint8_t* out = dst + static_cast<ptrdiff_t>(row) * kRomGlyphHeight * pitch + col * 8;
            for (int y = 0; y < kRomGlyphHeight; ++y, out += pitch) {
                uint8_t bits = look.glyph_shown ? glyph[y] : 0;
                if (cursor_here && y >= cursor.first && y <= cursor.last) bits = 0xFF;
                for (int x = 0; x < 8; ++x)
                    out[x] = (bits & (0x80 >> x)) ? look.fg_index : look.bg_index;
            }
        }
    }
}

}  // namespace qx
