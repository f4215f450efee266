/*
 * Checks the text screen's bytes through reads and writes: the blank start, the bounds at both
 * ends, and clearing, each on a fresh screen.
 */
#include "platform/core/text_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

TEST(TextScreen, StartsBlankInLightGrey) {
    qx::TextScreen s;
    for (long i = 0; i < qx::kTextBytes; i += 2) {
        ASSERT_EQ(s.read(i), ' ');
        ASSERT_EQ(s.read(i + 1), 0x07);
    }
}

TEST(TextScreen, WritesOutsideTheShownBytesAreDropped) {
    // What lies next to the screen in memory is left alone too.
    struct {
        std::array<uint8_t, 16> before{};
        qx::TextScreen s;
        std::array<uint8_t, 16> after{};
    } m;
    // Without padding, a stray write at -1 would land in before[15] and one at 4000 in after[0],
    // where the comparisons below would catch it.
    static_assert(sizeof m == 16 + qx::kTextBytes + 16, "the neighbours touch the screen");
    qx::TextScreen& s = m.s;
    const auto before = s.bytes();
    for (long offset : {-1L, -16L, -160L, 4000L, 4001L, 4015L, 5118L}) {
        s.write(offset, 0xDB);
        EXPECT_EQ(s.read(offset), 0) << offset;
    }
    EXPECT_EQ(s.bytes(), before);
    EXPECT_EQ(m.before, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(m.after, (std::array<uint8_t, 16>{}));
    s.write(0, 'A');
    s.write(3999, 0x40);
    EXPECT_EQ(s.read(0), 'A');
    EXPECT_EQ(s.read(3999), 0x40);
}

TEST(TextScreen, ClearUsesTheGivenAttribute) {
    qx::TextScreen s;
    // Row 3, column 5: 160 bytes a row and two a cell put the character at 490 and its attribute
    // at 491.
    s.write(160 * 3 + 2 * 5, 'x');
    s.clear(0x1E);
    EXPECT_EQ(s.read(160 * 3 + 2 * 5), ' ');
    EXPECT_EQ(s.read(160 * 3 + 2 * 5 + 1), 0x1E);
}

}  // namespace
