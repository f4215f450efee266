// The screen as a window's ARGB pixels: palette lookup, text cells, blink and cursor.
#include "platform/output/frame_argb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/fonts.h"
#include "platform/output/text_look.h"
#include "platform/output/text_pixels.h"

namespace {

constexpr uint32_t kBlue = 0xFF0000AA, kYellow = 0xFFFFFF55, kLightGrey = 0xFFAAAAAA,
                   kBrown = 0xFFAA5500, kWhite = 0xFFFFFFFF;

TEST(FrameArgb, PaletteLutIsOpaqueAndBlackPastThePalette) {
    const std::vector<qx::Rgb> palette = {{0, 0, 0}, {0x12, 0x34, 0x56}, {0xFF, 0x80, 0x01}};
    const qx::ArgbLut lut = qx::palette_lut(palette);
    EXPECT_EQ(lut[0], 0xFF000000u);
    EXPECT_EQ(lut[1], 0xFF123456u);
    EXPECT_EQ(lut[2], 0xFFFF8001u);
    for (int i = 3; i < 256; ++i)
        ASSERT_EQ(lut[static_cast<size_t>(i)], 0xFF000000u) << i;
}

TEST(FrameArgb, ThePagesOrderPutsTheBytesRedGreenBlueAlphaInMemory) {
    const std::vector<qx::Rgb> palette = {{0x12, 0x34, 0x56}};
    const qx::ArgbLut lut = qx::palette_lut(palette, qx::PixelOrder::RgbaBytes);
    const uint8_t want[][4] = {{0x12, 0x34, 0x56, 0xFF}, {0, 0, 0, 0xFF}};  // then black
    for (size_t i = 0; i < 2; ++i) {
        uint8_t bytes[4];
        std::memcpy(bytes, &lut[i], 4);
        EXPECT_EQ(std::memcmp(bytes, want[i], 4), 0) << i;
    }
    // The text screen in that order is the ARGB picture with each pixel's bytes so reordered
    qx::VideoState video;
    video.text.write(0, 'Q');
    video.text.write(1, 0x4E);
    std::vector<uint32_t> a(static_cast<size_t>(qx::kTextPixelWidth) * qx::kTextPixelHeight);
    std::vector<uint32_t> b(a.size());
    qx::text_to_argb(video, 0, a.data(), qx::kTextPixelWidth * 4);
    qx::text_to_argb(video, 0, b.data(), qx::kTextPixelWidth * 4, qx::PixelOrder::RgbaBytes);
    for (size_t i = 0; i < a.size(); ++i) {
        const qx::Rgb c{uint8_t(a[i] >> 16), uint8_t(a[i] >> 8), uint8_t(a[i])};
        ASSERT_EQ(b[i], qx::pixel(c, qx::PixelOrder::RgbaBytes)) << i;
    }
}

TEST(FrameArgb, IndexedToArgbFollowsBothStridesAndWritesNothingElse) {
    // Given 7 x 2 colour numbers in rows 9 bytes apart (7: the four-at-a-time loop and its tail)
    qx::ArgbLut lut{};
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = 0xFF000000u | static_cast<uint32_t>(i * 3);
    std::vector<uint8_t> src(18, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x)
            src[static_cast<size_t>(y * 9 + x)] = uint8_t(y * 100 + x + 1);
    // When converted into rows 10 pixels apart
    std::vector<uint32_t> dst(20, 0xDEADBEEF);
    qx::indexed_to_argb(src.data(), 7, 2, 9, lut, dst.data(), 10 * 4);
    // Then each pixel is its colour's entry and the padding keeps its bytes
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 10; ++x) {
            const uint32_t want = x < 7 ? lut[static_cast<size_t>(y * 100 + x + 1)] : 0xDEADBEEF;
            EXPECT_EQ(dst[static_cast<size_t>(y * 10 + x)], want) << x << "," << y;
        }
    }
}

class TextArgb : public ::testing::Test {
protected:
    void SetUp() override { video.cursor_type = 0; }

    void put(int row, int col, uint8_t ch, uint8_t attr) {
        video.text.write(row * 160 + col * 2, ch);
        video.text.write(row * 160 + col * 2 + 1, attr);
    }
    std::vector<uint32_t> render(uint64_t frame) {
        std::vector<uint32_t> img(qx::kTextPixelWidth * qx::kTextPixelHeight, 0);
        qx::text_to_argb(video, frame, img.data(), qx::kTextPixelWidth * 4);
        return img;
    }
    static uint32_t at(const std::vector<uint32_t>& img, int row, int col, int x, int y) {
        return img[static_cast<size_t>((row * 16 + y) * qx::kTextPixelWidth + col * 8 + x)];
    }
    static bool font_bit(uint8_t ch, int x, int y) {
        return (qx::rom_font_8x16[static_cast<size_t>(ch) * 16 + static_cast<size_t>(y)] &
                (0x80 >> x)) != 0;
    }
    // Whether the cell shows exactly glyph ch in fg on bg.
    static ::testing::AssertionResult shows(const std::vector<uint32_t>& img, int row, int col,
                                            uint8_t ch, uint32_t fg, uint32_t bg) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
                if (at(img, row, col, x, y) != (font_bit(ch, x, y) ? fg : bg))
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is "
                                                         << std::hex << at(img, row, col, x, y);
        return ::testing::AssertionSuccess();
    }

    qx::VideoState video;
};

TEST_F(TextArgb, CellsShowTheRomGlyphInTheirAttributeColours) {
    put(2, 3, 'A', 0x1E);
    put(24, 79, 0xDB, 0x06);
    const auto img = render(0);
    EXPECT_TRUE(shows(img, 2, 3, 'A', kYellow, kBlue));
    EXPECT_TRUE(shows(img, 24, 79, 0xDB, kBrown, 0xFF000000));
    EXPECT_TRUE(shows(img, 0, 0, ' ', kLightGrey, 0xFF000000));
}

TEST_F(TextArgb, BlinkingCellsHideTheirGlyphHalfOfEvery32Frames) {
    // Given a blinking cell whose background nibble reads bright white (0xF)
    put(5, 10, 'B', 0xF1);
    for (uint64_t frame : {0, 15, 32, 47}) {
        // Then it shows the glyph on light grey (background 0-7) in the lit half
        EXPECT_TRUE(shows(render(frame), 5, 10, 'B', kBlue, kLightGrey)) << frame;
    }
    for (uint64_t frame : {16, 31, 48}) {
        // and the bare background in the dark half
        EXPECT_TRUE(shows(render(frame), 5, 10, ' ', kBlue, kLightGrey)) << frame;
    }
}

TEST_F(TextArgb, CursorCoversItsScanLinesInTheForegroundAndBlinksEvery8Frames) {
    const struct {
        int type;
        int first, last;  // scan lines covered, none when first > last
    } cases[] = {{2, 14, 15}, {1, 0, 15}, {0, 1, 0}};
    put(7, 40, ' ', 0x1F);
    video.cursor_row = 7;
    video.cursor_col = 40;
    for (const auto& c : cases) {
        video.cursor_type = c.type;
        for (uint64_t frame : {0, 7, 8, 15, 16}) {
            const bool lit = (frame / 8) % 2 == 0;
            const auto img = render(frame);
            for (int y = 0; y < 16; ++y) {
                const bool cursor = lit && y >= c.first && y <= c.last;
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(at(img, 7, 40, x, y), cursor ? kWhite : kBlue)
                        << "type " << c.type << " frame " << frame << " line " << y;
            }
            // The cell beside it has no cursor.
            ASSERT_EQ(at(img, 7, 41, 0, 15), 0xFF000000u);
        }
    }
}

TEST_F(TextArgb, TheRecordingsColourNumbersShowWhatTheWindowShows) {
    // Given every attribute on a row of its own, blinking ones among them, and an underline cursor
    for (int a = 0; a < 256; ++a)
        put(a / 80, a % 80, static_cast<uint8_t>('A' + a % 26), static_cast<uint8_t>(a));
    video.cursor_type = 2;
    video.cursor_row = 1;
    video.cursor_col = 5;
    std::vector<uint8_t> numbers(static_cast<size_t>(qx::kTextPixelWidth) * qx::kTextPixelHeight);
    for (uint64_t frame : {0, 8, 16, 24}) {
        qx::text_to_indexed(video, frame, numbers.data(), qx::kTextPixelWidth);
        const auto img = render(frame);
        // Then each colour number, through the text colours, is the window's pixel there
        for (size_t i = 0; i < img.size(); ++i) {
            ASSERT_LT(numbers[i], 16) << i;
            ASSERT_EQ(qx::argb(qx::text_color(numbers[i])), img[i])
                << "frame " << frame << " pixel " << i;
        }
    }
}

// Sharp scaling of a tiny picture whose pixels are all different, into sizes chosen to show each
// case: at whole multiples nothing blends; otherwise a row (or column) of the output is either one
// source row or a blend of two neighbouring ones, never of others, the blend lying between them
// channel by channel, and each source row covers the same share of the output.
TEST(SharpScale, OnlyTheEdgesBetweenSourcePixelsBlend) {
    constexpr int kW = 4, kH = 3;
    std::vector<uint32_t> src(kW * kH);
    for (int i = 0; i < kW * kH; ++i)
        src[static_cast<size_t>(i)] = 0xFF000000u | static_cast<uint32_t>(i * 0x151515 + 0x0A0A0A);
    const struct {
        int out_w, out_h;
    } sizes[] = {{4, 3}, {12, 9}, {8, 7}, {12, 11}, {13, 10}, {3, 2}};
    qx::SharpScaler scaler;  // one for every size, as a window keeps one through its resizes
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.out_w) + " x " + std::to_string(size.out_h));
        const int pitch = size.out_w + 2;  // rows further apart than they are long
        std::vector<uint32_t> dst(static_cast<size_t>(pitch * size.out_h), 0x12345678);
        scaler.scale_whole(src.data(), kW, kH, dst.data(), pitch * 4, size.out_w, size.out_h);
        const int n = std::max(1, std::min(size.out_w / kW, size.out_h / kH));
        std::vector<double> row_share(kH, 0.0);
        for (int y = 0; y < size.out_h; ++y) {
            for (int x = 0; x < size.out_w; ++x) {
                const uint32_t got = dst[static_cast<size_t>(y * pitch + x)];
                // The source pixels under the centre of this output pixel, a pixel of the n-times
                // picture either way at most
                auto near = [n](int i, int out, int in, int& lo, int& hi) {
                    const double u = (i + 0.5) * n * in / out - 0.5;
                    lo = std::clamp(static_cast<int>(std::floor(u)), 0, n * in - 1) / n;
                    hi = std::clamp(static_cast<int>(std::ceil(u)), 0, n * in - 1) / n;
                };
                int x0, x1, y0, y1;
                near(x, size.out_w, kW, x0, x1);
                near(y, size.out_h, kH, y0, y1);
                for (int shift : {0, 8, 16, 24}) {
                    int lo = 255, hi = 0;
                    for (int sy = y0; sy <= y1; ++sy)
                        for (int sx = x0; sx <= x1; ++sx) {
                            const int c = (src[static_cast<size_t>(sy * kW + sx)] >> shift) & 0xFF;
                            lo = std::min(lo, c), hi = std::max(hi, c);
                        }
                    const int c = static_cast<int>((got >> shift) & 0xFF);
                    ASSERT_GE(c, lo) << x << "," << y;
                    ASSERT_LE(c, hi) << x << "," << y;
                }
                if (size.out_w == n * kW && size.out_h == n * kH) {
                    ASSERT_EQ(got, src[static_cast<size_t>(y / n * kW + x / n)]) << x << "," << y;
                }
            }
            // The padding between rows is left as it was
            for (int x = size.out_w; x < pitch; ++x)
                ASSERT_EQ(dst[static_cast<size_t>(y * pitch + x)], 0x12345678u);
            // Share of the rows: by the first column's blue channel
            if (size.out_w == n * kW) {
                const double c = dst[static_cast<size_t>(y * pitch)] & 0xFF;
                for (int sy = 0; sy + 1 < kH; ++sy) {
                    const double a = src[static_cast<size_t>(sy * kW)] & 0xFF;
                    const double b = src[static_cast<size_t>((sy + 1) * kW)] & 0xFF;
                    if (c >= a && c <= b) {
                        const double share = (b - c) / (b - a);
                        row_share[static_cast<size_t>(sy)] += share;
                        row_share[static_cast<size_t>(sy + 1)] += 1 - share;
                        break;
                    }
                }
            }
        }
        if (size.out_w == n * kW) {
            // Inner rows each cover out_h / kH output rows, within a rounding (the outer ones
            // are clamped at the edges)
            const double want = static_cast<double>(size.out_h) / kH;
            EXPECT_NEAR(row_share[1], want, 0.1);
        }
    }
}

TEST(SharpScale, ReachingStepsAreTheSmallestWholeStepsAtLeastTheOutputEachWay) {
    const struct {
        int src_w, src_h, out_w, out_h;
        qx::ScaleSteps want;
    } cases[] = {
        {640, 400, 853, 640, {2, 2}},    // text mode in a 1280 x 720 window
        {320, 200, 853, 640, {3, 4}},    // a 320 x 200 mode there
        {640, 400, 1280, 800, {2, 2}},   // a whole multiple
        {640, 400, 1281, 800, {3, 2}},   // one pixel past it
        {640, 400, 390, 292, {1, 1}},    // smaller than the frame: never less than 1
        {640, 400, 2800, 2100, {5, 6}},  // 3840 x 2160
        {0, 400, 853, 640, {1, 1}},      // no frame
    };
    for (const auto& c : cases) {
        const qx::ScaleSteps got = qx::reaching_steps(c.src_w, c.src_h, c.out_w, c.out_h);
        EXPECT_EQ(got, c.want) << c.src_w << " x " << c.src_h << " to " << c.out_w << " x "
                               << c.out_h << ": " << got.across << ", " << got.down;
    }
}

// A tiny picture, its rows 1 to 3 alike (a run scaled once), the others all different pixels.
std::vector<uint32_t> run_picture(int w, int h) {
    std::vector<uint32_t> p(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[static_cast<size_t>(y * w + x)] =
                0xFF000000u | static_cast<uint32_t>(((y >= 1 && y <= 3) ? 1 : y) * 0x2F1B07 +
                                                    x * 0x0B3D59 + 0x101010);
    return p;
}

// The output pixel's expected value from the picture at the given steps sampled at the pixel's
// centre, worked out in floating point.
void expect_sampled(const std::vector<uint32_t>& src, int w, int h, const uint32_t* dst, int pitch,
                    int out_w, int out_h, qx::ScaleSteps steps) {
    auto at = [](int i, int out, int in, int n, int& lo, int& hi, double& f) {
        const double u = (i + 0.5) * n * in / out - 0.5;
        const int big = n * in;
        const int l = std::clamp(static_cast<int>(std::floor(u)), 0, big - 1);
        lo = l / n;
        hi = std::min(l + 1, big - 1) / n;
        f = u < 0 || lo == hi ? 0.0 : u - std::floor(u);
    };
    for (int y = 0; y < out_h; ++y) {
        for (int x = 0; x < out_w; ++x) {
            int x0, x1, y0, y1;
            double fx, fy;
            at(x, out_w, w, steps.across, x0, x1, fx);
            at(y, out_h, h, steps.down, y0, y1, fy);
            const uint32_t got = dst[static_cast<size_t>(y * pitch + x)];
            for (int shift : {0, 8, 16}) {
                auto c = [&](int sx, int sy) {
                    return static_cast<double>((src[static_cast<size_t>(sy * w + sx)] >> shift) &
                                               0xFF);
                };
                const double want = (c(x0, y0) * (1 - fx) + c(x1, y0) * fx) * (1 - fy) +
                                    (c(x0, y1) * (1 - fx) + c(x1, y1) * fx) * fy;
                // Each of the two passes rounds down
                ASSERT_NEAR(static_cast<double>((got >> shift) & 0xFF), want, 3.0)
                    << "pixel " << x << ", " << y;
            }
        }
    }
}

// The scaler at the steps that reach the output, across and down apart, in each of its paths:
// whole steps across (rows repeated), other sizes (rows scaled across once), smaller than the
// picture.
const struct ScaleCase {
    int out_w, out_h;
} kScaleCases[] = {{10, 12}, {15, 6}, {13, 11}, {17, 19}, {4, 5}};

TEST(SharpScale, AtReachingStepsEachPixelSamplesTheRepeatedPictureAtItsCentre) {
    constexpr int kW = 5, kH = 6;
    const std::vector<uint32_t> src = run_picture(kW, kH);
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(std::to_string(c.out_w) + " x " + std::to_string(c.out_h));
        const int pitch = c.out_w + 3;
        std::vector<uint32_t> dst(static_cast<size_t>(pitch * c.out_h), 0x12345678);
        const qx::ScaleSteps steps = qx::reaching_steps(kW, kH, c.out_w, c.out_h);
        qx::SharpScaler scaler;
        const qx::RowSpan rows =
            scaler.scale(src.data(), kW, kH, dst.data(), pitch * 4, c.out_w, c.out_h, steps);
        EXPECT_EQ(rows, (qx::RowSpan{0, c.out_h}));
        expect_sampled(src, kW, kH, dst.data(), pitch, c.out_w, c.out_h, steps);
        for (int y = 0; y < c.out_h; ++y)
            for (int x = c.out_w; x < pitch; ++x)
                ASSERT_EQ(dst[static_cast<size_t>(y * pitch + x)], 0x12345678u) << "padding";
        // Again, the same sizes: the same picture
        std::vector<uint32_t> again(dst.size(), 0x12345678);
        scaler.scale(src.data(), kW, kH, again.data(), pitch * 4, c.out_w, c.out_h, steps);
        EXPECT_EQ(again, dst);
    }
}

// Frame after frame, with the rows that changed named: the output is what scaling the new
// picture whole gives, and only the rows that sample a changed row are written.
TEST(SharpScale, OnlyTheRowsThatSampleAChangedRowAreWrittenAndTheResultIsTheWholeScale) {
    constexpr int kW = 5, kH = 6;
    const struct {
        const char* what;
        std::vector<int> rows;
    } changes[] = {
        {"nothing", {}},
        {"the first row", {0}},
        {"inside the run of like rows, which splits it", {2}},
        {"the same row back, the run whole again", {2}},
        {"the last row", {5}},
        {"two rows apart", {1, 4}},
        {"every row", {0, 1, 2, 3, 4, 5}},
    };
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(std::to_string(c.out_w) + " x " + std::to_string(c.out_h));
        const qx::ScaleSteps steps = qx::reaching_steps(kW, kH, c.out_w, c.out_h);
        std::vector<uint32_t> src = run_picture(kW, kH);
        const std::vector<uint32_t> first = src;
        qx::SharpScaler scaler;
        std::vector<uint32_t> dst(static_cast<size_t>(c.out_w * c.out_h));
        scaler.scale(src.data(), kW, kH, dst.data(), c.out_w * 4, c.out_w, c.out_h, steps);
        for (const auto& change : changes) {
            SCOPED_TRACE(change.what);
            std::vector<uint8_t> changed(kH, 0);
            for (int y : change.rows) {
                changed[static_cast<size_t>(y)] = 1;
                for (int x = 0; x < kW; ++x) {
                    uint32_t& p = src[static_cast<size_t>(y * kW + x)];
                    p = p == first[static_cast<size_t>(y * kW + x)]
                            ? p ^ 0x00C0FFEEu
                            : first[static_cast<size_t>(y * kW + x)];
                }
            }
            const std::vector<uint32_t> before = dst;
            const qx::RowSpan rows = scaler.scale(src.data(), kW, kH, dst.data(), c.out_w * 4,
                                                  c.out_w, c.out_h, steps, changed);
            std::vector<uint32_t> whole(dst.size());
            qx::SharpScaler().scale(src.data(), kW, kH, whole.data(), c.out_w * 4, c.out_w, c.out_h,
                                    steps);
            ASSERT_EQ(dst, whole);
            // The rows written hold every row that looks other than before
            for (int y = 0; y < c.out_h; ++y) {
                const uint32_t* was = before.data() + y * c.out_w;
                const bool differs = !std::equal(was, was + c.out_w, whole.data() + y * c.out_w);
                if (differs) {
                    EXPECT_GE(y, rows.first);
                    EXPECT_LT(y, rows.first + rows.count);
                }
            }
            if (change.rows.empty()) {
                EXPECT_EQ(rows.count, 0);
            }
            // Rows outside them are as they were
            for (int y = 0; y < c.out_h; ++y) {
                if (y >= rows.first && y < rows.first + rows.count) continue;
                for (int x = 0; x < c.out_w; ++x)
                    ASSERT_EQ(dst[static_cast<size_t>(y * c.out_w + x)],
                              before[static_cast<size_t>(y * c.out_w + x)])
                        << "row " << y;
            }
        }
    }
}

}  // namespace
