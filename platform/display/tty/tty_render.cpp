#include "platform/display/tty/tty_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/core/charset.h"
#include "platform/core/utf8.h"
#include "platform/output/text_look.h"

namespace qx {
namespace {

void append_number(int n, std::string& out) {
    char buf[12];
    const int len = std::snprintf(buf, sizeof buf, "%d", n);
    out.append(buf, static_cast<size_t>(len));
}

constexpr char32_t kUpperHalf = U'\u2580';

}  // namespace

int nearest_xterm256(uint32_t rgb) {
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    const int c[3] = {static_cast<int>(rgb >> 16) & 0xFF, static_cast<int>(rgb >> 8) & 0xFF,
                      static_cast<int>(rgb) & 0xFF};
    int index[3] = {0, 0, 0};
    int cube_error = 0;
    for (int k = 0; k < 3; ++k) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(kLevels[i] - c[k]) < std::abs(kLevels[best] - c[k])) best = i;
        index[k] = best;
        cube_error += (kLevels[best] - c[k]) * (kLevels[best] - c[k]);
    }
    const int mean = (c[0] + c[1] + c[2]) / 3;
    const int grey = std::clamp((mean - 8 + 5) / 10, 0, 23);
    const int level = 8 + 10 * grey;
    int grey_error = 0;
    for (int k = 0; k < 3; ++k)
        grey_error += (level - c[k]) * (level - c[k]);
    if (grey_error < cube_error) return 232 + grey;
    return 16 + 36 * index[0] + 6 * index[1] + index[2];
}

TtyRenderer::TtyRenderer(int columns, int rows, bool truecolor, bool square_pixels)
    : truecolor_(truecolor), square_pixels_(square_pixels) {
    resize(columns, rows);
}

void TtyRenderer::resize(int columns, int rows) {
    // A terminal may claim any size up to 65535 x 65535; past this nothing more is drawn.
    constexpr int kMaxCells = 1000;
    columns_ = std::clamp(columns, 1, kMaxCells);
    rows_ = std::clamp(rows, 1, kMaxCells);
    const size_t cells = static_cast<size_t>(columns_) * static_cast<size_t>(rows_);
    want_.assign(cells, TtyCell{});
    shown_.assign(cells, TtyCell{});
    shown_valid_ = false;
    cursor_row_ = cursor_col_ = -1;
}

void TtyRenderer::compose_text(const VideoState& video) {
    // The 80 x 25 screen sits in the middle of a bigger terminal; a smaller one shows its top left.
    const int left = std::max(0, (columns_ - kTextColumns) / 2);
    const int top = std::max(0, (rows_ - kTextRows) / 2);
    const auto& bytes = video.text.bytes();
    for (int row = 0; row < kTextRows && top + row < rows_; ++row) {
        for (int col = 0; col < kTextColumns && left + col < columns_; ++col) {
            const size_t at = static_cast<size_t>(row * kTextColumns + col) * 2;
            // Blinking characters are shown steadily.
            const TextCellLook look = text_cell_look(bytes[at], bytes[at + 1], true);
            TtyCell& cell = want_[static_cast<size_t>((top + row) * columns_ + left + col)];
            cell.bg = rgb_value(look.bg);
            if (look.glyph == 0x00 || look.glyph == 0x20 || look.glyph == 0xFF) {
                cell.ch = U' ';
                cell.fg = TtyCell::kAnyColor;
            } else {
                cell.ch = cp437_to_unicode(look.glyph);
                cell.fg = rgb_value(look.fg);
            }
        }
    }
    want_cursor_ = video.cursor_type == 1 ? 1 : video.cursor_type == 2 ? 2 : 0;
    want_cursor_row_ = top + video.cursor_row;
    want_cursor_col_ = left + video.cursor_col;
    if (video.cursor_row < 0 || video.cursor_col < 0 || want_cursor_row_ >= rows_ ||
        want_cursor_col_ >= columns_ || video.cursor_row >= kTextRows ||
        video.cursor_col >= kTextColumns)
        want_cursor_ = 0;
}

void TtyRenderer::compose_graphics(const VideoState& video) {
    want_cursor_ = 0;
    const int src_w = video.width;
    const int src_h = video.height;
    if (src_w <= 0 || src_h <= 0 ||
        video.framebuffer.size() < static_cast<size_t>(src_w) * static_cast<size_t>(src_h))
        return;
    // A half block is a square pixel: the terminal offers columns x 2 rows of them. The picture
    // fills the largest 4:3 area that fits (the shape of the period monitor), centred, and is
    // never drawn with more pixels across than the frame has.
    const double aspect = square_pixels_ ? static_cast<double>(src_w) / src_h : 4.0 / 3.0;
    const int units_h = rows_ * 2;
    int img_h = units_h;
    int img_w = static_cast<int>(img_h * aspect + 0.5);
    if (img_w > columns_) {
        img_w = columns_;
        img_h = static_cast<int>(img_w / aspect + 0.5);
    }
    if (img_w > src_w) {
        img_w = src_w;
        img_h = static_cast<int>(img_w / aspect + 0.5);
    }
    img_w = std::clamp(img_w, 1, columns_);
    img_h = std::clamp(img_h, 1, units_h);
    const int left = (columns_ - img_w) / 2;
    const int top = ((units_h - img_h) / 2) & ~1;  // starts on a cell boundary

    uint32_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<size_t>(i) < video.palette.size()
                     ? rgb_value(video.palette[static_cast<size_t>(i)])
                     : 0;
    std::vector<int> src_x(static_cast<size_t>(img_w));
    for (int x = 0; x < img_w; ++x)
        src_x[static_cast<size_t>(x)] =
            static_cast<int>((static_cast<int64_t>(2 * x + 1) * src_w) / (2 * img_w));
    auto pixel = [&](int unit_y, int x) -> uint32_t {
        const int y = unit_y - top;
        if (y < 0 || y >= img_h) return 0;
        const int sy = static_cast<int>((static_cast<int64_t>(2 * y + 1) * src_h) / (2 * img_h));
        return lut[video.framebuffer[static_cast<size_t>(sy) * static_cast<size_t>(src_w) +
                                     static_cast<size_t>(src_x[static_cast<size_t>(x)])]];
    };
    for (int row = 0; row < rows_; ++row) {
        for (int x = 0; x < img_w; ++x) {
            const uint32_t upper = pixel(row * 2, x);
            const uint32_t lower = pixel(row * 2 + 1, x);
            TtyCell& cell = want_[static_cast<size_t>(row * columns_ + left + x)];
            cell.bg = lower;
            if (upper == lower) {
                cell.ch = U' ';
                cell.fg = TtyCell::kAnyColor;
            } else {
                cell.ch = kUpperHalf;
                cell.fg = upper;
            }
        }
    }
}

void TtyRenderer::move_to(int row, int col, std::string& out) {
    if (row == cursor_row_ && col == cursor_col_) return;
    if (row == cursor_row_ && cursor_col_ >= 0 && col > cursor_col_) {
        out += "\x1b[";
        if (col - cursor_col_ > 1) append_number(col - cursor_col_, out);
        out += 'C';
    } else {
        out += "\x1b[";
        append_number(row + 1, out);
        out += ';';
        append_number(col + 1, out);
        out += 'H';
    }
    cursor_row_ = row;
    cursor_col_ = col;
}

void TtyRenderer::color(bool foreground, uint32_t rgb, std::string& out) const {
    out += foreground ? "38;" : "48;";
    if (truecolor_) {
        out += "2;";
        append_number(static_cast<int>(rgb >> 16) & 0xFF, out);
        out += ';';
        append_number(static_cast<int>(rgb >> 8) & 0xFF, out);
        out += ';';
        append_number(static_cast<int>(rgb) & 0xFF, out);
    } else {
        out += "5;";
        append_number(nearest_xterm256(rgb), out);
    }
}

void TtyRenderer::set_colors(const TtyCell& cell, std::string& out) {
    const bool fg_change = cell.fg != TtyCell::kAnyColor && cell.fg != fg_;
    const bool bg_change = cell.bg != bg_;
    if (!fg_change && !bg_change) return;
    out += "\x1b[";
    if (fg_change) color(true, cell.fg, out);
    if (fg_change && bg_change) out += ';';
    if (bg_change) color(false, cell.bg, out);
    out += 'm';
    if (fg_change) fg_ = cell.fg;
    bg_ = cell.bg;
}

void TtyRenderer::render(const VideoState& video, std::string& out) {
    std::fill(want_.begin(), want_.end(), TtyCell{});
    if (video.graphics)
        compose_graphics(video);
    else
        compose_text(video);

    std::string frame;
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < columns_; ++col) {
            const size_t i = static_cast<size_t>(row * columns_ + col);
            if (shown_valid_ && shown_[i] == want_[i]) continue;
            move_to(row, col, frame);
            set_colors(want_[i], frame);
            append_utf8(frame, want_[i].ch);
            shown_[i] = want_[i];
            // Past the last column the terminal's next move is its own business: say where.
            if (++cursor_col_ >= columns_) cursor_row_ = cursor_col_ = -1;
        }
    }
    shown_valid_ = true;
    if (want_cursor_ != shown_cursor_) {
        if (want_cursor_ == 0) {
            frame += "\x1b[?25l";
        } else {
            frame += want_cursor_ == 1 ? "\x1b[1 q" : "\x1b[3 q";
            if (shown_cursor_ <= 0) frame += "\x1b[?25h";
        }
        shown_cursor_ = want_cursor_;
    }
    if (want_cursor_ != 0) move_to(want_cursor_row_, want_cursor_col_, frame);
    if (frame.empty()) return;
    // One synchronised update: terminals that know it show the frame at once, others ignore it.
    out += "\x1b[?2026h";
    out += frame;
    out += "\x1b[?2026l";
}

}  // namespace qx
