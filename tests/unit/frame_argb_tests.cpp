// The screen as a window's ARGB pixels: palette lookup, text cells, blink and cursor.
#include "platform/output/frame_argb.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/fonts.h"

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

}  // namespace
