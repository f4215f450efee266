#include "platform/core/canvas.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

// The one place where rectangles meet the canvas edges: clamps an inclusive rectangle and says
// whether anything is left, so the loops after it need no checks.
bool clip_rect(const Canvas& c, int& left, int& top, int& right, int& bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, c.width - 1);
    bottom = std::min(bottom, c.height - 1);
    return left <= right && top <= bottom;
}

// Fills `rows` rows of `width` pixels, `stride` bytes apart. A call to memset costs more than a
// row of a narrow rectangle takes to fill, so where the processor has wide vector stores a row is
// filled with them in line, the last store overlapping the one before.
void fill_rows_memset(uint8_t* row, long stride, long width, long rows, uint8_t color) {
    for (long y = 0; y < rows; ++y, row += stride)
        std::memset(row, color, static_cast<size_t>(width));
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
// One row with stores of N bytes, for width >= N.
template <int N>
[[gnu::always_inline]] inline void fill_row_stores(uint8_t* row, long width, uint8_t color) {
    typedef uint8_t Bytes __attribute__((vector_size(N)));  // NOLINT(modernize-use-using)
    const Bytes bytes = Bytes{} + color;
    long x = 0;
    for (; x < width - N; x += N)
        __builtin_memcpy(row + x, &bytes, N);
    __builtin_memcpy(row + width - N, &bytes, N);
}

[[gnu::target("avx2")]] void fill_rows_avx2(uint8_t* row, long stride, long width, long rows,
                                            uint8_t color) {
    if (width < 32) return fill_rows_memset(row, stride, width, rows, color);
    for (long y = 0; y < rows; ++y, row += stride)
        fill_row_stores<32>(row, width, color);
}

[[gnu::target("avx512f,avx512bw")]] void fill_rows_avx512(uint8_t* row, long stride, long width,
                                                          long rows, uint8_t color) {
    if (width < 32) return fill_rows_memset(row, stride, width, rows, color);
    for (long y = 0; y < rows; ++y, row += stride) {
        if (width < 64) {
            fill_row_stores<32>(row, width, color);
        } else {
            fill_row_stores<64>(row, width, color);
        }
    }
}

using RowFillFn = void (*)(uint8_t*, long, long, long, uint8_t);

struct RowFillChoice {
    RowFill kind;
    RowFillFn fn;
};

RowFillChoice& row_fill_choice() {
    static RowFillChoice choice = [] {
        if (row_fill_supported(RowFill::Avx512))
            return RowFillChoice{RowFill::Avx512, fill_rows_avx512};
        if (row_fill_supported(RowFill::Avx2)) return RowFillChoice{RowFill::Avx2, fill_rows_avx2};
        return RowFillChoice{RowFill::Memset, fill_rows_memset};
    }();
    return choice;
}

void fill_rows(uint8_t* row, long stride, long width, long rows, uint8_t color) {
    // A row the width of the screen is one memset with the rows below it, done by the caller;
    // wide rows are where memset itself is best.
    if (width > 1024) return fill_rows_memset(row, stride, width, rows, color);
    row_fill_choice().fn(row, stride, width, rows, color);
}
#else
void fill_rows(uint8_t* row, long stride, long width, long rows, uint8_t color) {
    fill_rows_memset(row, stride, width, rows, color);
}
#endif

}  // namespace

bool row_fill_supported(RowFill fill) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
    __builtin_cpu_init();
    switch (fill) {
        case RowFill::Memset:
            return true;
        case RowFill::Avx2:
            return __builtin_cpu_supports("avx2");
        case RowFill::Avx512:
            return __builtin_cpu_supports("avx512bw");
    }
    return false;
#else
    return fill == RowFill::Memset;
#endif
}

RowFill use_row_fill(RowFill fill) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
    RowFillChoice& choice = row_fill_choice();
    const RowFill before = choice.kind;
    if (!row_fill_supported(fill)) return before;
    choice.kind = fill;
    choice.fn = fill == RowFill::Avx512 ? fill_rows_avx512
                : fill == RowFill::Avx2 ? fill_rows_avx2
                                        : fill_rows_memset;
    return before;
#else
    static_cast<void>(fill);
    return RowFill::Memset;
#endif
}

long put_pixel(const Canvas& canvas, int x, int y, uint8_t color) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return 0;
    if (!canvas.pixels) return 1;
    canvas.pixels[static_cast<long>(y) * canvas.stride + x] = color;
    return 1;
}

long fill_rect(const Canvas& canvas, int left, int top, int right, int bottom, uint8_t color) {
    return fill_rect_part(canvas, left, top, right, bottom, color, 0, kAllPixels);
}

long fill_rect_part(const Canvas& canvas, int left, int top, int right, int bottom, uint8_t color,
                    long first, long count) {
    if (!clip_rect(canvas, left, top, right, bottom)) return 0;
    const long w = right - left + 1;
    const long total = w * (bottom - top + 1);
    first = std::max(first, 0L);
    const long end = count >= total - first ? total : first + std::max(count, 0L);
    if (first >= end) return 0;
    if (!canvas.pixels) return end - first;
    uint8_t* row = canvas.pixels + static_cast<long>(top) * canvas.stride + left;
    if (left == 0 && w == canvas.stride) {
        std::memset(row + first, color, static_cast<size_t>(end - first));
        return end - first;
    }
    // A partial first row, whole rows, a partial last row.
    uint8_t* at_row = row + (first / w) * canvas.stride;
    long at = first;
    if (const long x = first % w; x != 0) {
        const long n = std::min(w - x, end - at);
        std::memset(at_row + x, color, static_cast<size_t>(n));
        at += n;
        at_row += canvas.stride;
    }
    const long whole = (end - at) / w;
    fill_rows(at_row, canvas.stride, w, whole, color);
    at += whole * w;
    at_row += whole * canvas.stride;
    if (at < end) std::memset(at_row, color, static_cast<size_t>(end - at));
    return end - first;
}

// The line walk takes one step along its major axis per pixel (the axis with the larger extent,
// x on a tie) and steps the minor axis when the error term overflows. Pixel i of the line thus
// lies i steps along the major axis and floor((2 i minor + major) / (2 major)) along the minor
// one, so the first and last pixel on the canvas follow from a few divisions and the walk touches
// only pixels it draws: a long line that is mostly off the canvas costs what its visible part
// does, and clipping never moves a pixel.
namespace {

// Rounds a / b up, for b > 0.
int64_t ceil_div(int64_t a, int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// The steps [lo, hi] of a line whose coordinate along an axis is start + step * k lies in
// 0 .. limit - 1, as bounds on k.
void axis_window(int start, int step, int limit, int64_t& lo, int64_t& hi) {
    if (step > 0) {
        lo = -static_cast<int64_t>(start);
        hi = static_cast<int64_t>(limit) - 1 - start;
    } else {
        lo = static_cast<int64_t>(start) - (limit - 1);
        hi = start;
    }
}

}  // namespace

long draw_line(const Canvas& canvas, int x0, int y0, int x1, int y1, uint8_t color) {
    return draw_line_part(canvas, x0, y0, x1, y1, color, 0, kAllPixels);
}

long draw_line_part(const Canvas& canvas, int x0, int y0, int x1, int y1, uint8_t color, long first,
                    long count) {
    if (first < 0) first = 0;
    if (count <= 0) return 0;
    const int64_t dx = std::abs(static_cast<int64_t>(x1) - x0);
    const int64_t dy = std::abs(static_cast<int64_t>(y1) - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    if (dx == 0 && dy == 0) return first == 0 ? put_pixel(canvas, x0, y0, color) : 0;
    const bool x_major = dx >= dy;
    const int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
    int64_t lo = 0, hi = major;  // the pixels 0 .. major, narrowed to those on the canvas
    int64_t k_lo = 0, k_hi = 0;  // the same along the major axis, then the minor one
    axis_window(x_major ? x0 : y0, x_major ? sx : sy, x_major ? canvas.width : canvas.height, k_lo,
                k_hi);
    lo = std::max(lo, k_lo);
    hi = std::min(hi, k_hi);
    axis_window(x_major ? y0 : x0, x_major ? sy : sx, x_major ? canvas.height : canvas.width, k_lo,
                k_hi);
    if (k_hi < 0 || k_lo > minor) return 0;
    if (minor > 0) {
        // Minor steps after pixel i reach k exactly when 2 i minor >= (2 k - 1) major.
        if (k_lo > 0) lo = std::max(lo, ceil_div((2 * k_lo - 1) * major, 2 * minor));
        if (k_hi < minor) hi = std::min(hi, ceil_div((2 * k_hi + 1) * major, 2 * minor) - 1);
    }
    // The part: the visible pixels from the first-th on.
    lo += first;
    hi = std::min(hi, lo + count - 1);
    if (lo > hi) return 0;
    if (!canvas.pixels) return static_cast<long>(hi - lo + 1);

    const int64_t minor_at_lo = (2 * lo * minor + major) / (2 * major);
    const int64_t fx = x_major ? lo : minor_at_lo, fy = x_major ? minor_at_lo : lo;
    uint8_t* p =
        canvas.pixels + (y0 + sy * fy) * static_cast<int64_t>(canvas.stride) + x0 + sx * fx;
    const ptrdiff_t step_x = sx, step_y = static_cast<ptrdiff_t>(sy) * canvas.stride;
    const ptrdiff_t major_step = x_major ? step_x : step_y, minor_step = x_major ? step_y : step_x;
    // r: 2 i minor + major modulo 2 major, the part of a minor step the walk has made.
    int64_t r = (2 * lo * minor + major) % (2 * major);
    const int64_t twice_minor = 2 * minor, twice_major = 2 * major;
    for (int64_t i = lo;; ++i) {
        *p = color;
        if (i == hi) break;
        p += major_step;
        r += twice_minor;
        if (r >= twice_major) {
            r -= twice_major;
            p += minor_step;
        }
    }
    return static_cast<long>(hi - lo + 1);
}

long draw_text(const Canvas& canvas, int x, int y, std::span<const uint8_t> text,
               std::span<const uint8_t> font, int glyph_height, int scale, uint8_t color) {
    return draw_text_part(canvas, x, y, text, font, glyph_height, scale, color, 0, kAllPixels);
}

long draw_text_part(const Canvas& canvas, int x, int y, std::span<const uint8_t> text,
                    std::span<const uint8_t> font, int glyph_height, int scale, uint8_t color,
                    long first, long count) {
    if (scale < 1 || glyph_height < 1 || count <= 0) return 0;
    long skip = std::max(first, 0L);  // pixels of the whole before the part
    long written = 0;
    for (size_t i = 0; i < text.size() && written < count; ++i) {
        const size_t glyph = static_cast<size_t>(text[i]) * static_cast<size_t>(glyph_height);
        if (glyph + static_cast<size_t>(glyph_height) > font.size()) continue;
        const int gx = x + static_cast<int>(i) * 8 * scale;
        if (gx >= canvas.width) break;
        for (int row = 0; row < glyph_height; ++row) {
            const uint8_t bits = font[glyph + static_cast<size_t>(row)];
            for (int col = 0; col < 8; ++col) {
                if (!(bits & (0x80 >> col))) continue;
                const int px = gx + col * scale, py = y + row * scale;
                int l = px, t = py, r = px + scale - 1, b = py + scale - 1;
                if (!clip_rect(canvas, l, t, r, b)) continue;
                const long area = static_cast<long>(r - l + 1) * (b - t + 1);
                if (skip >= area) {
                    skip -= area;
                    continue;
                }
                written += fill_rect_part(canvas, l, t, r, b, color, skip, count - written);
                skip = 0;
                if (written >= count) return written;
            }
        }
    }
    return written;
}

}  // namespace qx
