#include "platform/core/canvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/fonts.h"

namespace {

// A small canvas with a one-pixel guard band around it, so that a write past an edge shows.
struct Fixture {
    static constexpr int kGuard = 1;
    int width, height;
    std::vector<uint8_t> memory;
    qx::Canvas canvas;

    Fixture(int w, int h)
        : width(w), height(h), memory(static_cast<size_t>((w + 2) * (h + 2)), 0xEE) {
        canvas = {memory.data() + (w + 2) + 1, w, h, w + 2};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                at(x, y) = 0;
    }
    uint8_t& at(int x, int y) { return memory[static_cast<size_t>((y + 1) * (width + 2) + x + 1)]; }
    bool guard_intact() const {
        for (int y = -1; y <= height; ++y)
            for (int x = -1; x <= width; ++x)
                if ((x < 0 || y < 0 || x >= width || y >= height) &&
                    memory[static_cast<size_t>((y + 1) * (width + 2) + x + 1)] != 0xEE)
                    return false;
        return true;
    }
    // Rows as strings: '.' for 0, the colour as a digit otherwise.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int y = 0; y < height; ++y) {
            std::string row;
            for (int x = 0; x < width; ++x)
                row += at(x, y) ? static_cast<char>('0' + at(x, y)) : '.';
            out.push_back(row);
        }
        return out;
    }
};

TEST(FillRect, FillsEdgesIncludedAndClips) {
    struct Case {
        int l, t, r, b;
        long pixels;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {1, 1, 2, 2, 4, {"....", ".11.", ".11.", "...."}},
        {2, 2, 1, 1, 4, {"....", ".11.", ".11.", "...."}},  // corners in either order
        {-5, -5, 0, 0, 1, {"1...", "....", "....", "...."}},
        {3, 3, 100, 100, 1, {"....", "....", "....", "...1"}},
        {-1, 1, 4, 1, 4, {"....", "1111", "....", "...."}},
        {4, 0, 9, 3, 0, {"....", "....", "....", "...."}},  // wholly off
        {0, -3, 3, -1, 0, {"....", "....", "....", "...."}},
    };
    for (const auto& c : cases) {
        Fixture f(4, 4);
        EXPECT_EQ(qx::fill_rect(f.canvas, c.l, c.t, c.r, c.b, 1), c.pixels);
        EXPECT_EQ(f.rows(), c.expected) << c.l << "," << c.t << "," << c.r << "," << c.b;
        EXPECT_TRUE(f.guard_intact());
    }
}

// Rows of every width around the sizes of the stores a row may be filled with, at an odd offset, as
// a whole and in parts that start and end inside rows: exactly the rectangle's pixels change. So
// with each way of filling rows the processor has, not only the one it would choose.
TEST(FillRect, WideAndNarrowRowsFillExactlyTheirPixels) {
    constexpr int kW = 1100, kH = 5;
    const struct {
        qx::RowFill fill;
        const char* name;
    } fills[] = {{qx::RowFill::Memset, "memset"},
                 {qx::RowFill::Avx2, "AVX2"},
                 {qx::RowFill::Avx512, "AVX-512"}};
    const qx::RowFill chosen = qx::use_row_fill(qx::RowFill::Memset);
    qx::use_row_fill(chosen);
    int tried = 0;
    for (const auto& fill : fills) {
        if (!qx::row_fill_supported(fill.fill)) continue;
        ++tried;
        qx::use_row_fill(fill.fill);
        for (const int width :
             {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 300, 1024, 1025}) {
            for (const long step : {qx::kAllPixels, 37L}) {
                SCOPED_TRACE(std::string(fill.name) + ", width " + std::to_string(width) +
                             ", parts of " + std::to_string(step));
                Fixture f(kW, kH);
                const int left = 3, top = 1, right = left + width - 1, bottom = 3;
                long drawn = 0;
                for (long first = 0; first < 3L * width; first += step)
                    drawn += qx::fill_rect_part(f.canvas, left, top, right, bottom, 5, first, step);
                EXPECT_EQ(drawn, 3L * width);
                int wrong = 0;
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x) {
                        const bool inside = x >= left && x <= right && y >= top && y <= bottom;
                        wrong += f.at(x, y) != (inside ? 5 : 0);
                    }
                EXPECT_EQ(wrong, 0);
                EXPECT_TRUE(f.guard_intact());
            }
        }
    }
    qx::use_row_fill(chosen);
    EXPECT_GE(tried, 1) << "memset is always there";
    EXPECT_EQ(qx::use_row_fill(chosen), chosen) << "the processor's own choice is back";
}

TEST(DrawLine, DrawsBothEndsAndKnownShapes) {
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, 0, 5, 0, {"111111", "......", "......"}}, {5, 2, 0, 2, {"......", "......", "111111"}},
        {0, 0, 5, 2, {"11....", "..11..", "....11"}},  // no ties: the same both ways
        {5, 2, 0, 0, {"11....", "..11..", "....11"}}, {0, 2, 2, 0, {"..1...", ".1....", "1....."}},
        {2, 1, 2, 1, {"......", "..1...", "......"}},  // a single point
        {1, 0, 1, 2, {".1....", ".1....", ".1...."}},
    };
    for (const auto& c : cases) {
        Fixture f(6, 3);
        qx::draw_line(f.canvas, c.x0, c.y0, c.x1, c.y1, 1);
        EXPECT_EQ(f.rows(), c.expected) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    }
}

// Clipping never moves a pixel: a line partly off a small canvas has exactly the pixels that the
// same line drawn on a canvas big enough to hold it has inside the small one's window.
TEST(DrawLine, ClippedLineKeepsTheUnclippedPixels) {
    struct Case {
        int x0, y0, x1, y1;
    };
    const Case cases[] = {{-7, -3, 12, 9}, {-20, 5, 25, 6},  {3, -15, 6, 20}, {11, 11, -9, -2},
                          {-3, 8, 14, -4}, {-30, -1, 40, 2}, {0, 0, 40, 39},  {-50, -50, -1, 30},
                          {7, 3, 7, -100}, {9, 9, 10, 10}};
    constexpr int kOffset = 60, kBig = 140;
    for (const auto& c : cases) {
        Fixture small(10, 10);
        Fixture big(kBig, kBig);
        const long written = qx::draw_line(small.canvas, c.x0, c.y0, c.x1, c.y1, 1);
        qx::draw_line(big.canvas, c.x0 + kOffset, c.y0 + kOffset, c.x1 + kOffset, c.y1 + kOffset,
                      1);
        long expected = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                EXPECT_EQ(small.at(x, y), big.at(x + kOffset, y + kOffset))
                    << "line " << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1 << " at "
                    << x << "," << y;
                expected += big.at(x + kOffset, y + kOffset);
            }
        EXPECT_EQ(written, expected);
        EXPECT_TRUE(small.guard_intact());
    }
}

TEST(DrawText, EachFontPixelBecomesAScaledBlock) {
    // A font of two glyphs, 2 rows each: glyph 0 empty, glyph 1 "X." over ".X".
    const std::vector<uint8_t> font = {0x00, 0x00, 0x80, 0x40};
    const std::vector<uint8_t> text = {1, 1};
    Fixture f(34, 5);
    const long written = qx::draw_text(f.canvas, 1, 1, text, font, 2, 2, 3);
    EXPECT_EQ(written, 16);
    const auto rows = f.rows();
    EXPECT_EQ(rows[0], std::string(34, '.'));
    EXPECT_EQ(rows[1], ".33..............33...............");
    EXPECT_EQ(rows[2], ".33..............33...............");
    EXPECT_EQ(rows[3], "...33..............33.............");
    EXPECT_EQ(rows[4], "...33..............33.............");
    EXPECT_TRUE(f.guard_intact());
}

TEST(DrawText, ClipsAtEveryEdge) {
    const std::vector<uint8_t> font = {0xFF, 0xFF};  // one glyph, solid
    const std::vector<uint8_t> text = {0};
    Fixture f(6, 6);
    qx::draw_text(f.canvas, -4, -4, text, font, 1, 5, 1);  // 40 x 5 of glyph, mostly off
    EXPECT_EQ(f.rows()[0], "111111");
    EXPECT_EQ(f.rows()[1], "......");
    EXPECT_TRUE(f.guard_intact());
}

}  // namespace

namespace {

// The walk every line must follow: plain Bresenham over the whole line, each pixel kept only when
// it lies on the canvas.
long reference_line(Fixture& f, int x0, int y0, int x1, int y1) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    long n = 0;
    for (;;) {
        if (x0 >= 0 && y0 >= 0 && x0 < f.width && y0 < f.height) {
            f.at(x0, y0) = 1;
            ++n;
        }
        if (x0 == x1 && y0 == y1) return n;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

TEST(DrawLine, ClippingMatchesTheWholeWalkOnManyLines) {
    uint32_t seed = 12345;
    auto next = [&seed](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
    };
    for (int i = 0; i < 20000; ++i) {
        const int w = next(1, 12), h = next(1, 12);
        const int span = i % 3 == 0 ? 3000 : 40;  // some lines from far away
        const int x0 = next(-span, span), y0 = next(-span, span);
        const int x1 = next(-span, span), y1 = next(-span, span);
        Fixture got(w, h), want(w, h);
        const long n = qx::draw_line(got.canvas, x0, y0, x1, y1, 1);
        const long m = reference_line(want, x0, y0, x1, y1);
        ASSERT_EQ(got.rows(), want.rows())
            << x0 << "," << y0 << " -> " << x1 << "," << y1 << " on " << w << "x" << h;
        ASSERT_EQ(n, m);
        ASSERT_TRUE(got.guard_intact());
    }
}

}  // namespace

namespace {

// Drawing a whole in parts, part after part, in the order the whole draws: each part writes the
// pixels after the ones before it, and all of them together are the whole.
TEST(CanvasParts, PartsDrawTheWholeInItsOwnOrder) {
    const uint8_t digit = '7';
    const struct {
        const char* what;
        std::function<long(const qx::Canvas&, uint8_t, long, long)> draw;
    } cases[] = {
        {"a fill clipped on the left",
         [](const qx::Canvas& c, uint8_t colour, long first, long count) {
             return qx::fill_rect_part(c, -2, 1, 5, 4, colour, first, count);
         }},
        {"a full-width fill",
         [](const qx::Canvas& c, uint8_t colour, long first, long count) {
             return qx::fill_rect_part(c, 0, 0, 8, 2, colour, first, count);
         }},
        {"a steep line leaving the canvas",
         [](const qx::Canvas& c, uint8_t colour, long first, long count) {
             return qx::draw_line_part(c, 1, -3, 6, 9, colour, first, count);
         }},
        {"a shallow line drawn right to left",
         [](const qx::Canvas& c, uint8_t colour, long first, long count) {
             return qx::draw_line_part(c, 8, 5, 0, 2, colour, first, count);
         }},
        {"text at twice its size, cut by the edges",
         [&](const qx::Canvas& c, uint8_t colour, long first, long count) {
             return qx::draw_text_part(c, -3, -1, {&digit, 1}, qx::graph_font_8x8,
                                       qx::kGraphGlyphHeight, 2, colour, first, count);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Given the whole drawn at once
        Fixture whole(9, 7);
        const long total = c.draw(whole.canvas, 1, 0, qx::kAllPixels);
        ASSERT_GT(total, 3);
        for (long step : {1L, 2L, 3L, 5L}) {
            // When it is drawn in parts of `step` pixels, each part in the next colour
            Fixture parts(9, 7);
            long drawn = 0;
            int part = 0;
            for (long first = 0; first < total + step; first += step, ++part)
                drawn += c.draw(parts.canvas, static_cast<uint8_t>(1 + part % 8), first, step);
            // Then the parts wrote the whole's pixels and no other, each once
            EXPECT_EQ(drawn, total) << "parts of " << step;
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x)
                    EXPECT_EQ(parts.at(x, y) != 0, whole.at(x, y) != 0) << x << "," << y;
            EXPECT_TRUE(parts.guard_intact());
        }
        // and a part past the end, or of nothing, draws nothing
        Fixture none(9, 7);
        EXPECT_EQ(c.draw(none.canvas, 1, total, 10), 0);
        EXPECT_EQ(c.draw(none.canvas, 1, 0, 0), 0);
    }
}

// The order itself: a fill row by row from the top, a line from its first point.
TEST(CanvasParts, AFillGoesRowByRowAndALineFromItsStart) {
    Fixture fill(4, 3);
    qx::fill_rect_part(fill.canvas, 0, 0, 3, 2, 1, 0, 6);
    EXPECT_EQ(fill.rows(), (std::vector<std::string>{"1111", "11..", "...."}));
    Fixture line(5, 1);
    qx::draw_line_part(line.canvas, 4, 0, 0, 0, 2, 1, 2);
    EXPECT_EQ(line.rows(), (std::vector<std::string>{"..22."}));
}

}  // namespace
