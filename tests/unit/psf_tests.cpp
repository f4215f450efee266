// PSF font reading and glyph assembly, on fonts of a few glyphs built in memory.
#include "tools/fontgen/psf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void append_le32(Bytes& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// A PSF1 font of 256 glyphs 8 x 2 with a table; glyph g's rows are g and ~g. `entries[g]` is
// glyph g's table entry without its 0xFFFF; glyphs past the list have empty entries.
Bytes psf1_font(const std::vector<std::vector<uint16_t>>& entries, uint8_t mode = 0x02) {
    Bytes bytes = {0x36, 0x04, mode, 2};
    for (int g = 0; g < 256; ++g) {
        bytes.push_back(static_cast<uint8_t>(g));
        bytes.push_back(static_cast<uint8_t>(~g));
    }
    for (size_t g = 0; g < 256; ++g) {
        if (g < entries.size()) {
            for (const uint16_t value : entries[g]) {
                bytes.push_back(static_cast<uint8_t>(value));
                bytes.push_back(static_cast<uint8_t>(value >> 8));
            }
        }
        bytes.push_back(0xFF);
        bytes.push_back(0xFF);
    }
    return bytes;
}

// A PSF2 header for `length` glyphs of 8 x `height`, with a Unicode table.
Bytes psf2_header(uint32_t length, uint32_t height, uint32_t header_size = 32,
                  uint32_t charsize = 0) {
    Bytes bytes = {0x72, 0xB5, 0x4A, 0x86};
    append_le32(bytes, 0);
    append_le32(bytes, header_size);
    append_le32(bytes, 1);
    append_le32(bytes, length);
    append_le32(bytes, charsize != 0 ? charsize : height);
    append_le32(bytes, height);
    append_le32(bytes, 8);
    bytes.resize(header_size, 0);
    return bytes;
}

// Three glyphs 8 x 2: 'A'; e-acute with the sequence "e + combining acute"; U+263A.
Bytes psf2_font() {
    Bytes bytes = psf2_header(3, 2);
    bytes.insert(bytes.end(), {0x18, 0x24, 0x3C, 0x42, 0x7E, 0x81});
    bytes.insert(bytes.end(), {'A', 0xFF});
    bytes.insert(bytes.end(), {0xC3, 0xA9, 0xFE, 'e', 0xCC, 0x81, 0xFF});
    bytes.insert(bytes.end(), {0xE2, 0x98, 0xBA, 0xFF});
    return bytes;
}

Bytes glyph_of(const qx::psf::Font& font, char32_t code_point) {
    const auto glyph = qx::psf::find_glyph(font, code_point);
    return glyph ? Bytes(glyph->begin(), glyph->end()) : Bytes{};
}

TEST(PsfRead, Psf1TableMapsCodePointsAndSkipsSequences) {
    // Given glyph 1 listed for 'A' and U+0391 plus the sequence A + U+0301, glyph 2 for U+263A
    const Bytes bytes = psf1_font({{}, {0x41, 0x391, 0xFFFE, 0x41, 0x301}, {0x263A}});

    // When it is read
    const qx::psf::ParseResult result = qx::psf::parse(bytes);

    // Then each listed code point finds its glyph, and no code point of a sequence does
    ASSERT_TRUE(result.font) << result.error;
    EXPECT_EQ(result.font->version, 1);
    EXPECT_EQ(result.font->glyph_count, 256);
    EXPECT_EQ(glyph_of(*result.font, 0x41), (Bytes{1, 0xFE}));
    EXPECT_EQ(glyph_of(*result.font, 0x391), (Bytes{1, 0xFE}));
    EXPECT_EQ(glyph_of(*result.font, 0x263A), (Bytes{2, 0xFD}));
    EXPECT_FALSE(qx::psf::find_glyph(*result.font, 0x301));
}

TEST(PsfRead, Psf1With512GlyphsReadsThemAll) {
    // Given a 512-glyph font whose last glyph is listed for U+2302
    Bytes bytes = {0x36, 0x04, 0x03, 1};
    for (int g = 0; g < 512; ++g)
        bytes.push_back(static_cast<uint8_t>(g / 2));
    for (int g = 0; g < 512; ++g) {
        if (g == 511) bytes.insert(bytes.end(), {0x02, 0x23});
        bytes.insert(bytes.end(), {0xFF, 0xFF});
    }

    // When it is read, then U+2302 finds the last glyph
    const qx::psf::ParseResult result = qx::psf::parse(bytes);
    ASSERT_TRUE(result.font) << result.error;
    EXPECT_EQ(glyph_of(*result.font, 0x2302), (Bytes{255}));
}

TEST(PsfRead, Psf2TableDecodesUtf8AndSkipsSequences) {
    // Given a three-glyph PSF2 font
    const Bytes bytes = psf2_font();

    // When it is read
    const qx::psf::ParseResult result = qx::psf::parse(bytes);

    // Then its UTF-8 entries find their glyphs and the sequence adds nothing
    ASSERT_TRUE(result.font) << result.error;
    EXPECT_EQ(result.font->version, 2);
    EXPECT_EQ(result.font->width, 8);
    EXPECT_EQ(result.font->height, 2);
    EXPECT_EQ(glyph_of(*result.font, 'A'), (Bytes{0x18, 0x24}));
    EXPECT_EQ(glyph_of(*result.font, 0xE9), (Bytes{0x3C, 0x42}));
    EXPECT_EQ(glyph_of(*result.font, 0x263A), (Bytes{0x7E, 0x81}));
    EXPECT_FALSE(qx::psf::find_glyph(*result.font, 'e'));
    EXPECT_FALSE(qx::psf::find_glyph(*result.font, 0x301));
}

struct BadFont {
    const char* name;
    Bytes bytes;
    const char* error;  // a part of the message
};

Bytes with_table(Bytes header_and_glyphs, const Bytes& table) {
    header_and_glyphs.insert(header_and_glyphs.end(), table.begin(), table.end());
    return header_and_glyphs;
}

Bytes psf2_glyphs(Bytes header, size_t glyph_bytes) {
    header.resize(header.size() + glyph_bytes, 0x55);
    return header;
}

TEST(PsfRead, MalformedInputIsRefusedWithAReason) {
    Bytes psf1 = psf1_font({});
    Bytes psf1_short_table(psf1.begin(), psf1.end() - 1);
    Bytes psf1_short_glyphs(psf1.begin(), psf1.begin() + 100);
    Bytes psf1_stray = psf1;
    psf1_stray.push_back(0);
    Bytes psf2_short_header = psf2_header(3, 2);
    psf2_short_header.resize(31);
    const Bytes three = psf2_glyphs(psf2_header(3, 2), 6);
    const std::vector<BadFont> cases = {
        {"empty", {}, "bad magic"},
        {"unknown magic", {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0}, "bad magic"},
        {"PSF1 header cut", {0x36, 0x04, 0x02}, "PSF1 header truncated"},
        {"PSF1 unknown mode", {0x36, 0x04, 0x08, 2}, "unknown mode"},
        {"PSF1 glyphs of no rows", {0x36, 0x04, 0x00, 0}, "0 rows"},
        {"PSF1 glyphs cut", psf1_short_glyphs, "glyph data truncated"},
        {"PSF1 table cut", psf1_short_table, "ends inside the entry of glyph 255"},
        {"PSF1 bytes after table", psf1_stray, "stray bytes"},
        {"PSF2 header cut", psf2_short_header, "PSF2 header truncated"},
        {"PSF2 header size too small", psf2_glyphs(psf2_header(3, 2, 32), 6), ""},
        {"PSF2 header size past end", psf2_header(3, 2, 33), ""},
        {"PSF2 no glyphs", psf2_header(0, 2), "glyph count 0"},
        {"PSF2 vast glyph count", psf2_header(0xFFFFFFFF, 2), "glyph count"},
        {"PSF2 charsize wrong", psf2_glyphs(psf2_header(3, 2, 32, 3), 9), "bytes per glyph"},
        {"PSF2 glyphs cut", psf2_glyphs(psf2_header(3, 2), 5), "glyph data truncated"},
        {"PSF2 table cut", with_table(three, {'A', 0xFF, 'B', 0xFF, 'C'}),
         "ends inside the entry of glyph 2"},
        {"PSF2 overlong UTF-8", with_table(three, {0xC1, 0x81, 0xFF, 0xFF, 0xFF}), "bad UTF-8"},
        {"PSF2 surrogate", with_table(three, {0xED, 0xA0, 0x80, 0xFF, 0xFF, 0xFF}), "bad UTF-8"},
        {"PSF2 UTF-8 cut at end", with_table(three, {0xFF, 0xFF, 0xE2, 0x98}), "bad UTF-8"},
        {"PSF2 stray continuation", with_table(three, {0x98, 0xFF, 0xFF, 0xFF}), "bad UTF-8"},
        {"PSF2 bytes after table", with_table(three, {0xFF, 0xFF, 0xFF, 'x'}), "stray bytes"},
    };
    // The header-size cases are built here, as they need a header field changed.
    Bytes small_header = three;
    small_header[8] = 31;
    Bytes past_end = psf2_header(3, 2);
    past_end[8] = 64;

    for (BadFont bad : cases) {
        if (std::string(bad.name) == "PSF2 header size too small") bad.bytes = small_header;
        if (std::string(bad.name) == "PSF2 header size past end") bad.bytes = past_end;
        if (std::string(bad.error).empty()) bad.error = "header size";
        // Given malformed bytes, when they are read, then no font comes back and the reason does
        const qx::psf::ParseResult result = qx::psf::parse(bad.bytes);
        EXPECT_FALSE(result.font) << bad.name;
        EXPECT_NE(result.error.find(bad.error), std::string::npos)
            << bad.name << ": " << result.error;
    }
}

qx::psf::Font font_of(const Bytes& bytes) {
    qx::psf::ParseResult result = qx::psf::parse(bytes);
    EXPECT_TRUE(result.font) << result.error;
    return result.font ? std::move(*result.font) : qx::psf::Font{};
}

TEST(PsfAssemble, FontsAreTriedInOrderThenAlternatesAndMissingOnesNamed) {
    // Given a first font with 'A' and U+25B6, a second with 'A', e-acute and U+263A
    Bytes first = psf2_header(2, 2);
    first.insert(first.end(), {1, 1, 2, 2, 'A', 0xFF, 0xE2, 0x96, 0xB6, 0xFF});
    const std::vector<qx::psf::Font> fonts = {font_of(first), font_of(psf2_font())};
    const std::vector<qx::psf::Alternate> alternates = {{0x25BA, 0x25B6}};

    // When U+0000, 'A', U+263A, U+25BA, U+2302 and U+00E5 are assembled
    const std::vector<char32_t> wanted = {0x0000, 'A', 0x263A, 0x25BA, 0x2302, 0xE5};
    const qx::psf::Assembled out = qx::psf::assemble(fonts, wanted, 2, alternates);

    // Then U+0000 is blank, 'A' comes from the first font, U+263A from the second, U+25BA
    // through its alternate, and the two found nowhere are named in order
    EXPECT_EQ(out.bitmap, (Bytes{0, 0, 1, 1, 0x7E, 0x81, 2, 2, 0, 0, 0, 0}));
    EXPECT_EQ(out.missing, (std::vector<char32_t>{0x2302, 0xE5}));
    EXPECT_TRUE(out.shared.empty());
}

TEST(PsfAssemble, AGlyphListedForTwoWantedCodePointsGivesWayToAFontsOwn) {
    // Given a first font that draws U+2192 and U+25B6 with one arrow glyph, and U+2502 and
    // U+2551 with one bar glyph, and a second font with a glyph of its own for U+25B6
    Bytes first = psf2_header(2, 2);
    first.insert(first.end(), {9, 9, 3, 3});
    first.insert(first.end(), {0xE2, 0x86, 0x92, 0xE2, 0x96, 0xB6, 0xFF});
    first.insert(first.end(), {0xE2, 0x94, 0x82, 0xE2, 0x95, 0x91, 0xFF});
    Bytes second = psf2_header(1, 2);
    second.insert(second.end(), {4, 4, 0xE2, 0x96, 0xB6, 0xFF});
    const std::vector<qx::psf::Font> fonts = {font_of(first), font_of(second)};
    const std::vector<qx::psf::Alternate> alternates = {{0x25BA, 0x25B6}};

    // When U+2192, U+25BA (standing in with U+25B6), U+2502 and U+2551 are assembled
    const std::vector<char32_t> wanted = {0x2192, 0x25BA, 0x2502, 0x2551};
    const qx::psf::Assembled out = qx::psf::assemble(fonts, wanted, 2, alternates);

    // Then U+25BA takes the second font's own triangle rather than the arrow of U+2192, and the
    // bar, the only glyph for two wanted code points, serves both and is reported as shared
    EXPECT_EQ(out.bitmap, (Bytes{9, 9, 4, 4, 3, 3, 3, 3}));
    EXPECT_TRUE(out.missing.empty());
    EXPECT_EQ(out.shared, (std::vector<char32_t>{0x2502, 0x2551}));
}

TEST(PsfAssemble, FontsOfAnotherHeightArePassedOver) {
    // Given a font of 2-row glyphs, when glyphs of 4 rows are assembled, then none is found
    const std::vector<qx::psf::Font> fonts = {font_of(psf2_font())};
    const std::vector<char32_t> wanted = {'A'};
    const qx::psf::Assembled out = qx::psf::assemble(fonts, wanted, 4, {});
    EXPECT_EQ(out.bitmap, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(out.missing, (std::vector<char32_t>{'A'}));
}

TEST(PsfHalve, BarsThreeRowsApartStayThreeBars) {
    // Given three one-row bars three rows apart, which pairs of rows alone would fuse
    const Bytes tall = {0, 0, 0, 0, 0xFE, 0, 0, 0xFE, 0, 0, 0xFE, 0, 0, 0, 0, 0};

    // When the glyph is halved
    const Bytes half = qx::psf::halve_height(tall);

    // Then it shows three bars with a blank row between each two
    ASSERT_EQ(half.size(), 8u);
    int bars = 0;
    for (size_t row = 0; row < half.size(); ++row) {
        EXPECT_TRUE(half[row] == 0 || half[row] == 0xFE) << row;
        if (half[row] == 0xFE) {
            ++bars;
            if (row > 0) {
                EXPECT_EQ(half[row - 1], 0) << row;
            }
        }
    }
    EXPECT_EQ(bars, 3);
}

TEST(PsfHalve, StrokesSurvive) {
    struct Case {
        const char* name;
        Bytes tall;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        // A one-row stroke on an odd row is kept.
        {"odd row", {0, 0, 0, 0x81, 0, 0, 0, 0}, {0, 0x81, 0, 0}},
        // Doubled rows halve exactly.
        {"doubled rows", {0x18, 0x18, 0x24, 0x24, 0x42, 0x42, 0, 0}, {0x18, 0x24, 0x42, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qx::psf::halve_height(c.tall), c.expected) << c.name;
    }
}

}  // namespace
