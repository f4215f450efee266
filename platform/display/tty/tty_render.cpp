#include "platform/display/tty/tty_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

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
constexpr char32_t kLowerHalf = U'\u2584';
constexpr char32_t kFullBlock = U'\u2588';
constexpr uint32_t kAny = TtyCell::kAnyColor;

// A cell in its one canonical form, the form cells are compared in: a cell of one colour all
// over is a space on that background, a lower half block an upper one with its colours swapped.
TtyCell look_of(const TtyCell& c) {
    if (c.ch == U' ') return {U' ', kAny, c.bg};
    if (c.ch == kFullBlock) return {U' ', kAny, c.fg};
    if ((c.ch == kUpperHalf || c.ch == kLowerHalf) && c.fg == c.bg) return {U' ', kAny, c.bg};
    if (c.ch == kLowerHalf) return {kUpperHalf, c.bg, c.fg};
    return c;
}

size_t utf8_size(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

size_t digits(int n) {
    size_t d = 1;
    while (n >= 10)
        n /= 10, ++d;
    return d;
}

// CSI n final, n left out where it is 1 (the default of every sequence used here).
void append_csi(int n, char final_byte, std::string& out) {
    out += "\x1b[";
    if (n != 1) append_number(n, out);
    out += final_byte;
}
size_t csi_size(int n) {
    return 3 + (n != 1 ? digits(n) : 0);
}

}  // namespace

namespace {

struct Lab {
    double l, a, b;
};

// sRGB (0-255 a channel) to CIELAB under the D65 white.
Lab to_lab(uint32_t rgb) {
    auto linear = [](int c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double r = linear(static_cast<int>(rgb >> 16) & 0xFF);
    const double g = linear(static_cast<int>(rgb >> 8) & 0xFF);
    const double b = linear(static_cast<int>(rgb) & 0xFF);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    auto f = [](double t) {
        constexpr double d = 6.0 / 29.0;
        return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
    };
    const double fx = f(x), fy = f(y), fz = f(z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

}  // namespace

uint32_t xterm256_rgb(int index) {
    static constexpr uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    if (index >= 232) {
        const uint32_t grey = 8 + 10 * static_cast<uint32_t>(std::min(index, 255) - 232);
        return grey << 16 | grey << 8 | grey;
    }
    const int n = std::max(index, 16) - 16;
    return kLevels[n / 36] << 16 | kLevels[n / 6 % 6] << 8 | kLevels[n % 6];
}

int nearest_xterm256(uint32_t rgb) {
    static const std::array<Lab, 240> palette = [] {
        std::array<Lab, 240> p{};
        for (int i = 0; i < 240; ++i)
            p[static_cast<size_t>(i)] = to_lab(xterm256_rgb(16 + i));
        return p;
    }();
    const Lab c = to_lab(rgb & 0xFFFFFFu);
    int best = 0;
    double best_d = 1e300;
    for (int i = 0; i < 240; ++i) {
        const Lab& p = palette[static_cast<size_t>(i)];
        const double d =
            (p.l - c.l) * (p.l - c.l) + (p.a - c.a) * (p.a - c.a) + (p.b - c.b) * (p.b - c.b);
        if (d < best_d) {  // the lower index on a tie
            best_d = d;
            best = i;
        }
    }
    return 16 + best;
}

TtyRenderer::TtyRenderer(int columns, int rows, bool truecolor, bool square_pixels, bool repeat,
                         bool erase)
    : truecolor_(truecolor), square_pixels_(square_pixels), repeat_(repeat), erase_(erase) {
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

namespace {

// How a character looks when its cell is drawn k x k cells large: block characters fill their
// part of the block (a full block all of it, a half block its half, which at an odd k splits one
// row or column of cells), spaces and shades repeat; any other character stands once, in the
// block's top-left cell, on its background.
enum class Fill { Whole, Lower, Upper, Left, Right, Once };

Fill fill_of(uint8_t ch) {
    switch (ch) {
        case 0x00:
        case 0x20:
        case 0xFF:
        case 0xB0:
        case 0xB1:
        case 0xB2:
        case 0xDB:
            return Fill::Whole;
        case 0xDC:
            return Fill::Lower;
        case 0xDF:
            return Fill::Upper;
        case 0xDD:
            return Fill::Left;
        case 0xDE:
            return Fill::Right;
        default:
            return Fill::Once;
    }
}

constexpr char32_t kLeftHalf = U'\u258C';
constexpr char32_t kRightHalf = U'\u2590';

// The part of a block cell (i along the halved axis, of k) that a half covers: all of it, none,
// or half of it (the cell through the middle at an odd k).
enum class Part { All, None, Half };
Part part_of(int i, int k, bool second_half) {
    // Cell i covers [i, i + 1) of k; the half covers [k / 2, k) or [0, k / 2).
    const int lo2 = 2 * i, hi2 = 2 * (i + 1);  // in halves of a cell
    const int start2 = second_half ? k : 0, end2 = second_half ? 2 * k : k;
    if (lo2 >= start2 && hi2 <= end2) return Part::All;
    if (hi2 <= start2 || lo2 >= end2) return Part::None;
    return Part::Half;
}

}  // namespace

void TtyRenderer::compose_text(const VideoState& video) {
    // The 80 x 25 screen at the largest whole size the terminal holds, centred; a smaller
    // terminal shows its top left.
    const int k = std::max(1, std::min(columns_ / kTextColumns, rows_ / kTextRows));
    const int left = std::max(0, (columns_ - k * kTextColumns) / 2);
    const int top = std::max(0, (rows_ - k * kTextRows) / 2);
    const auto& bytes = video.text.bytes();
    auto put = [&](int row, int col, const TtyCell& cell) {
        if (row < rows_ && col < columns_) want_[static_cast<size_t>(row * columns_ + col)] = cell;
    };
    for (int row = 0; row < kTextRows && top + row * k < rows_; ++row) {
        for (int col = 0; col < kTextColumns && left + col * k < columns_; ++col) {
            const size_t at = static_cast<size_t>(row * kTextColumns + col) * 2;
            // Blinking characters are shown steadily.
            const TextCellLook look = text_cell_look(bytes[at], bytes[at + 1], true);
            const uint8_t ch = look.glyph;
            TtyCell cell;
            cell.bg = rgb_value(look.bg);
            const uint32_t fg = rgb_value(look.fg);
            if (ch == 0x00 || ch == 0x20 || ch == 0xFF) {
                cell.ch = U' ';
                cell.fg = TtyCell::kAnyColor;
            } else {
                cell.ch = cp437_to_unicode(ch);
                cell.fg = fg;
            }
            const Fill fill = k == 1 ? Fill::Whole : fill_of(ch);
            TtyCell blank;
            blank.bg = cell.bg;
            TtyCell solid;
            solid.ch = kFullBlock;
            solid.fg = fg;
            solid.bg = cell.bg;
            for (int i = 0; i < k; ++i) {
                for (int j = 0; j < k; ++j) {
                    TtyCell c = blank;
                    switch (fill) {
                        case Fill::Whole:
                            c = cell;
                            break;
                        case Fill::Once:
                            if (i == 0 && j == 0) c = cell;
                            break;
                        case Fill::Lower:
                        case Fill::Upper: {
                            const Part p = part_of(i, k, fill == Fill::Lower);
                            if (p == Part::All) c = solid;
                            if (p == Part::Half) {
                                c = cell;
                                c.ch = fill == Fill::Lower ? kLowerHalf : kUpperHalf;
                            }
                            break;
                        }
                        case Fill::Left:
                        case Fill::Right: {
                            const Part p = part_of(j, k, fill == Fill::Right);
                            if (p == Part::All) c = solid;
                            if (p == Part::Half) {
                                c = cell;
                                c.ch = fill == Fill::Right ? kRightHalf : kLeftHalf;
                            }
                            break;
                        }
                    }
                    put(top + row * k + i, left + col * k + j, c);
                }
            }
        }
    }
    want_cursor_ = video.cursor_type == 1 ? 1 : video.cursor_type == 2 ? 2 : 0;
    // The cursor in the block's top-left cell, where its character stands.
    want_cursor_row_ = top + video.cursor_row * k;
    want_cursor_col_ = left + video.cursor_col * k;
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
    // The background: the colour that covers most of the frame (the lower number on a tie). A
    // half block stands for an area of the frame and shows the colour drawn most in it other
    // than the background, the background only where nothing else is: a line one pixel thin
    // stays whole.
    std::array<int, 256> count{};
    const uint8_t* pixels = video.framebuffer.data();
    const size_t total = static_cast<size_t>(src_w) * static_cast<size_t>(src_h);
    for (size_t i = 0; i < total; ++i)
        ++count[pixels[i]];
    const auto background =
        static_cast<uint8_t>(std::max_element(count.begin(), count.end()) - count.begin());
    // Unit x covers source columns [x0[x], x0[x + 1]), at least one; rows likewise.
    std::vector<int> x0(static_cast<size_t>(img_w) + 1), y0(static_cast<size_t>(img_h) + 1);
    for (int x = 0; x <= img_w; ++x)
        x0[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * src_w / img_w);
    for (int y = 0; y <= img_h; ++y)
        y0[static_cast<size_t>(y)] = static_cast<int>(static_cast<int64_t>(y) * src_h / img_h);
    std::vector<uint8_t> shown(static_cast<size_t>(img_w) * static_cast<size_t>(img_h));
    std::vector<std::pair<uint8_t, int>> seen;
    for (int uy = 0; uy < img_h; ++uy) {
        const int ya = y0[static_cast<size_t>(uy)];
        const int yb = std::max(ya + 1, y0[static_cast<size_t>(uy) + 1]);
        for (int ux = 0; ux < img_w; ++ux) {
            const int xa = x0[static_cast<size_t>(ux)];
            const int xb = std::max(xa + 1, x0[static_cast<size_t>(ux) + 1]);
            seen.clear();
            for (int y = ya; y < yb; ++y) {
                const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * src_w;
                for (int x = xa; x < xb; ++x) {
                    if (row[x] == background) continue;
                    auto it = std::find_if(seen.begin(), seen.end(),
                                           [&](const auto& e) { return e.first == row[x]; });
                    if (it == seen.end())
                        seen.emplace_back(row[x], 1);
                    else
                        ++it->second;
                }
            }
            uint8_t c = background;
            int best = 0;
            for (const auto& [colour, n] : seen)
                if (n > best) {  // the first seen wins a tie
                    best = n;
                    c = colour;
                }
            shown[static_cast<size_t>(uy) * static_cast<size_t>(img_w) + static_cast<size_t>(ux)] =
                c;
        }
    }
    auto pixel = [&](int unit_y, int x) -> uint32_t {
        const int y = unit_y - top;
        if (y < 0 || y >= img_h) return 0;
        return lut[shown[static_cast<size_t>(y) * static_cast<size_t>(img_w) +
                         static_cast<size_t>(x)]];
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
    // Absolute: CUP, its column left out when it is the first.
    std::string best = "\x1b[";
    append_number(row + 1, best);
    if (col > 0) {
        best += ';';
        append_number(col + 1, best);
    }
    best += 'H';
    if (cursor_row_ >= 0 && cursor_col_ >= 0) {
        // Relative: a row move (VPA, or CUD / CUU), then a column move (CHA, or CUF / CUB).
        std::string step;
        if (row != cursor_row_) {
            const int n = std::abs(row - cursor_row_);
            if (csi_size(n) <= csi_size(row + 1))
                append_csi(n, row > cursor_row_ ? 'B' : 'A', step);
            else
                append_csi(row + 1, 'd', step);
        }
        if (col != cursor_col_) {
            const int n = std::abs(col - cursor_col_);
            if (csi_size(n) <= csi_size(col + 1))
                append_csi(n, col > cursor_col_ ? 'C' : 'D', step);
            else
                append_csi(col + 1, 'G', step);
        }
        if (step.size() < best.size()) best = step;
    }
    out += best;
    cursor_row_ = row;
    cursor_col_ = col;
}

bool TtyRenderer::as_is(const TtyCell& look, TtyCell& written) const {
    // A cell of one colour is a space on that background, never a full block in it: fonts
    // leave gaps around their block glyphs, and the background in force shows through them.
    if (look.ch == U' ') {
        if (look.bg != bg_) return false;
        written = {U' ', kAny, bg_};
        return true;
    }
    if (look.fg == fg_ && look.bg == bg_) {
        written = look;
        return true;
    }
    if (look.ch == kUpperHalf && look.fg == bg_ && look.bg == fg_) {
        written = {kLowerHalf, fg_, bg_};
        return true;
    }
    return false;
}

TtyCell TtyRenderer::written_form(const TtyCell& look, std::string& out) {
    TtyCell written;
    if (!as_is(look, written)) {
        if (look.ch == kUpperHalf && (look.bg == fg_ || look.fg == bg_) && look.fg != fg_ &&
            look.bg != bg_) {
            // One of its colours is in force on the other side: a lower half block with the
            // colours swapped changes only the other one.
            written = {kLowerHalf, look.bg, look.fg};
        } else {
            written = look;
        }
        set_colors(written, out);
    }
    return written;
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
        // A frame holds at most 256 colours: they are looked up once each.
        const size_t slot = (rgb * 2654435761u >> 22) & (kIndexCacheSize - 1);
        if (index_cache_key_[slot] != rgb) {
            index_cache_key_[slot] = rgb;
            index_cache_[slot] = static_cast<uint8_t>(nearest_xterm256(rgb));
        }
        append_number(index_cache_[slot], out);
    }
}

void TtyRenderer::set_colors(const TtyCell& cell, std::string& out) {
    const bool fg_change = cell.fg != TtyCell::kAnyColor && cell.fg != fg_;
    // A full block hides its background.
    const bool bg_change = cell.bg != bg_;
    if (!fg_change && !bg_change) return;
    out += "\x1b[";
    if (fg_change) color(true, cell.fg, out);
    if (fg_change && bg_change) out += ';';
    if (bg_change) color(false, cell.bg, out);
    out += 'm';
    if (fg_change) fg_ = cell.fg;
    if (bg_change) bg_ = cell.bg;
}

void TtyRenderer::render(const VideoState& video, std::string& out) {
    std::fill(want_.begin(), want_.end(), TtyCell{});
    if (video.graphics)
        compose_graphics(video);
    else
        compose_text(video);

    for (TtyCell& cell : want_)
        cell = look_of(cell);

    std::string frame;
    for (int row = 0; row < rows_; ++row) {
        const size_t row_start = static_cast<size_t>(row) * static_cast<size_t>(columns_);
        auto changed = [&](int col) {
            const size_t i = row_start + static_cast<size_t>(col);
            return !shown_valid_ || !(shown_[i] == want_[i]);
        };
        for (int col = 0; col < columns_; ++col) {
            if (!changed(col)) continue;
            const TtyCell& look = want_[row_start + static_cast<size_t>(col)];
            // Unchanged cells just before this one are written again where that is shorter
            // than moving over them and needs no colour change.
            if (row == cursor_row_ && cursor_col_ >= 0 && cursor_col_ < col) {
                std::string gap;
                TtyCell w;
                bool fits = true;
                for (int c = cursor_col_; c < col && fits; ++c) {
                    fits = as_is(want_[row_start + static_cast<size_t>(c)], w);
                    if (fits) append_utf8(gap, w.ch);
                }
                if (fits && gap.size() < csi_size(col - cursor_col_)) {
                    frame += gap;
                    cursor_col_ = col;
                }
            }
            if (erase_ && !repeat_ && look.ch == U' ') {
                // A run of spaces on one background, up to the last changed cell among them, as
                // one erase (ECH) in that background, which every terminal of the VT kind with
                // background colour erase takes; the cursor stays where it was.
                int last = col;
                for (int c = col + 1; c < columns_; ++c) {
                    if (!(want_[row_start + static_cast<size_t>(c)] == look)) break;
                    if (changed(c)) last = c;
                }
                const int n = last - col + 1;
                if (2 * csi_size(n) < static_cast<size_t>(n)) {
                    move_to(row, col, frame);
                    written_form(look, frame);
                    append_csi(n, 'X', frame);
                    for (int c = col; c <= last; ++c)
                        shown_[row_start + static_cast<size_t>(c)] = look;
                    col = last;
                    continue;
                }
            }
            move_to(row, col, frame);
            const TtyCell written = written_form(look, frame);
            append_utf8(frame, written.ch);
            shown_[row_start + static_cast<size_t>(col)] = look;
            int end = col + 1;  // one past the last cell written
            if (repeat_ && written.ch < 0x80) {
                // Equal cells after it, up to the last changed one among them, as one repeat;
                // only after an ASCII character (some terminals, and tmux up to 3.4, repeat
                // nothing else); never into the last two columns: terminals differ on wrapping
                // there, and some take a repeat that leaves the cursor on the last column as one
                // that filled it.
                int last = col;
                for (int c = col + 1; c < columns_ - 2; ++c) {
                    if (!(want_[row_start + static_cast<size_t>(c)] == look)) break;
                    if (changed(c)) last = c;
                }
                const int n = last - col;
                if (n > 0) {
                    if (csi_size(n) < static_cast<size_t>(n) * utf8_size(written.ch)) {
                        append_csi(n, 'b', frame);
                    } else {
                        for (int k = 0; k < n; ++k)
                            append_utf8(frame, written.ch);
                    }
                    for (int c = col + 1; c <= last; ++c)
                        shown_[row_start + static_cast<size_t>(c)] = look;
                    end = last + 1;
                }
            }
            col = end - 1;
            cursor_col_ = end;
            // Past the last column the terminal's next move is its own business: say where.
            if (cursor_col_ >= columns_) cursor_row_ = cursor_col_ = -1;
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
