// The screen as terminal output: the text screen cell for cell, a graphics frame as half blocks
// (two pixels a cell), each frame written as the difference from the one before. Pure: frames in,
// bytes out; display_tty.cpp does the I/O.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/video.h"

namespace qx {

// One terminal cell as written: a code point and 0xRRGGBB colours.
struct TtyCell {
    static constexpr uint32_t kAnyColor = 0xFFFFFFFFu;  // a space: its foreground is never seen
    char32_t ch = U' ';
    uint32_t fg = kAnyColor;
    uint32_t bg = 0;
    bool operator==(const TtyCell&) const = default;
};

class TtyRenderer {
public:
    // A terminal of columns x rows cells; truecolor: 24-bit colour escapes, else the 256-colour
    // palette; square_pixels: graphics frames keep their pixel shape instead of filling 4:3;
    // repeat: the terminal knows REP (CSI n b) after an ASCII character, which writes a run of
    // equal cells as one; erase: where it does not, it erases with the background in force
    // (ECH, CSI n X), which writes a run of spaces as one.
    TtyRenderer(int columns, int rows, bool truecolor, bool square_pixels, bool repeat = false,
                bool erase = false);
    // The terminal has a new size: the next frame is drawn whole.
    void resize(int columns, int rows);
    // Appends to out what brings the terminal from the last frame rendered to video's screen:
    // only the cells that changed, a cell of one colour as a space on that background, a cell
    // of two as an upper or a lower half block (whichever needs fewer colour changes) with both
    // its colours set, colours only where they must change, the shortest cursor move, a run of
    // equal ASCII cells as one where the terminal can (a run of spaces as one erase where it
    // cannot); nothing when nothing changed. The first
    // frame, and the first after resize, is drawn whole.
    void render(const VideoState& video, std::string& out);
    int columns() const { return columns_; }
    int rows() const { return rows_; }

private:
    void compose_text(const VideoState& video);
    void compose_graphics(const VideoState& video);
    void move_to(int row, int col, std::string& out);
    // The cell as written with the colours in force, if it can be written so (no colour change).
    bool as_is(const TtyCell& look, TtyCell& written) const;
    // The cell as written, setting colours as few as need be.
    TtyCell written_form(const TtyCell& look, std::string& out);
    void set_colors(const TtyCell& cell, std::string& out);
    void color(bool foreground, uint32_t rgb, std::string& out) const;

    int columns_ = 0;
    int rows_ = 0;
    bool truecolor_ = true;
    bool square_pixels_ = false;
    bool repeat_ = false;
    bool erase_ = false;
    std::vector<TtyCell> want_;
    std::vector<TtyCell> shown_;
    bool shown_valid_ = false;
    // What the terminal is known to hold; -1 / kAnyColor: not known.
    int cursor_row_ = -1;
    int cursor_col_ = -1;
    uint32_t fg_ = TtyCell::kAnyColor;
    uint32_t bg_ = TtyCell::kAnyColor;
    int want_cursor_ = 0;  // 0 hidden, 1 block, 2 underline
    int want_cursor_row_ = 0;
    int want_cursor_col_ = 0;
    int shown_cursor_ = -1;
    // Palette entries looked up for colours, by a hash of the colour.
    static constexpr size_t kIndexCacheSize = 1024;
    mutable std::array<uint32_t, kIndexCacheSize> index_cache_key_ = [] {
        std::array<uint32_t, kIndexCacheSize> k{};
        k.fill(TtyCell::kAnyColor);
        return k;
    }();
    mutable std::array<uint8_t, kIndexCacheSize> index_cache_{};
};

// The 256-colour palette entry nearest to rgb (0xRRGGBB) as the eye sees it (the least distance
// in CIELAB), among its colour cube and grey ramp (16-255); never one of the 16 system colours,
// which each terminal sets itself.
int nearest_xterm256(uint32_t rgb);
// The colour of palette entry 16-255 as terminals share it: the 6 x 6 x 6 cube of the levels 0,
// 95, 135, 175, 215, 255, then 24 greys from 8 to 238.
uint32_t xterm256_rgb(int index);

}  // namespace qx
