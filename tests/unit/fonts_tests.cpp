// The bitmap fonts generated at build time from the system's console fonts.
#include "platform/core/fonts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace {

// Both tests walk the same list of fonts and take one character's bitmap at a time as a slice of
// the font's bytes, one byte per row of eight pixels. The first checks the solid and blank
// characters, the second that the rest are drawn and differ within their font.
struct FontView {
    const char* name;
    std::span<const uint8_t> bytes;
    int height;

    // Glyphs lie back to back in code order, so at height 16 'A' (65) is bytes 1040 to 1055. The
    // slice must fit inside bytes, as subspan does not check it.
    std::span<const uint8_t> glyph(int c) const {
        return bytes.subspan(static_cast<size_t>(c * height), static_cast<size_t>(height));
    }
};

const std::vector<FontView>& fonts() {
    static const std::vector<FontView> views = {
        {"8x16", qx::rom_font_8x16, qx::kRomGlyphHeight},
        {"8x8", qx::graph_font_8x8, qx::kGraphGlyphHeight},
    };
    return views;
}

bool blank(std::span<const uint8_t> glyph) {
    for (const uint8_t row : glyph) {
        if (row != 0) return false;
    }
    return true;
}

TEST(Fonts, FullBlockIsSolidAndBlanksAreEmpty) {
    for (const FontView& font : fonts()) {
        for (const uint8_t row : font.glyph(0xDB))
            EXPECT_EQ(row, 0xFF) << font.name;
        EXPECT_TRUE(blank(font.glyph(0x00))) << font.name;
        EXPECT_TRUE(blank(font.glyph(0x20))) << font.name;
        EXPECT_TRUE(blank(font.glyph(0xFF))) << font.name;
        EXPECT_FALSE(blank(font.glyph('A'))) << font.name;
    }
}

TEST(Fonts, EveryPrintableGlyphIsDrawnAndUnlikeAnyOther) {
    // Two bytes drawn alike would mean a font listed a rough stand-in, or the wrong bitmap.
    for (const FontView& font : fonts()) {
        std::map<std::vector<uint8_t>, int> seen;
        // 0x00, 0x20 and 0xFF are left out because all three are blank and would fail both checks.
        for (int c = 0x01; c <= 0xFE; ++c) {
            if (c == 0x20) continue;
            const auto glyph = font.glyph(c);
            EXPECT_FALSE(blank(glyph)) << font.name << " glyph 0x" << std::hex << c;
            // On a duplicate, emplace keeps the earlier entry, so it->second is the first code
            // with that bitmap.
            const auto [it, added] =
                seen.emplace(std::vector<uint8_t>(glyph.begin(), glyph.end()), c);
            EXPECT_TRUE(added) << font.name << " glyphs 0x" << std::hex << it->second << " and 0x"
                               << c << " are the same";
        }
    }
}

}  // namespace
