// PNG screenshots: written by qx's own encoder, read back with libpng.
#include "platform/output/png_write.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "unit/unprivileged.h"

namespace {

namespace fs = std::filesystem;

struct Decoded {
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    std::vector<qx::Rgb> palette;
    std::vector<uint8_t> data;  // rows as stored, no transformations (or as RGB, when asked)
};

enum class Read { AsStored, AsRgb };

Decoded decode(const std::string& file, Read as = Read::AsStored) {
    Decoded d;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) return d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        d.ok = false;
        return d;
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.bit_depth = png_get_bit_depth(png, info);
    d.color_type = png_get_color_type(png, info);
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) != 0) {
        for (int i = 0; i < entries; ++i)
            d.palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
    }
    if (as == Read::AsRgb) {
        png_set_palette_to_rgb(png);
        png_read_update_info(png, info);
    }
    const size_t row_bytes = png_get_rowbytes(png, info);
    d.data.resize(row_bytes * d.height);
    for (png_uint_32 y = 0; y < d.height; ++y)
        png_read_row(png, d.data.data() + y * row_bytes, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    d.ok = true;
    return d;
}

// Gives each test a fresh folder of its own, which lets a test check exactly which files a write
// left behind.
class PngWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qx-pngtest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // A test may have taken away write permission, without which the folder's entries could
        // not be removed.
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }
    // Directory iteration has no fixed order, so a test expecting several names would have to sort
    // them first.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename());
        return names;
    }
    fs::path dir_;
};

TEST_F(PngWrite, IndexedKeepsColourNumbersAndPalette) {
    // Given a 3 x 2 image using every colour of a 4-colour palette
    const std::vector<uint8_t> pixels = {0, 1, 2, 3, 2, 1};
    // The last colour has three different channel values, so swapped channels would show up in the
    // comparison.
    const std::vector<qx::Rgb> palette = {{0, 0, 0}, {0, 0, 0xAA}, {0xAA, 0x55, 0}, {1, 2, 3}};
    const std::string file = (dir_ / "shot-0001.png").string();
    // When it is written
    std::string error;
    ASSERT_TRUE(qx::write_indexed_png(file, 3, 2, pixels, palette, error)) << error;
    // Then it reads back as an 8-bit palette image with the same numbers and colours, and no
    // temporary file is left beside it
    const Decoded d = decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(d.color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.palette, palette);
    EXPECT_EQ(d.data, pixels);
    EXPECT_EQ(files(), std::vector<std::string>{"shot-0001.png"});
}

TEST_F(PngWrite, IndexedTakesAFull256ColourPalette) {
    std::vector<qx::Rgb> palette(256);
    // Red rises while blue falls, so no two entries are alike and a shifted or shortened palette
    // would be noticed.
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i)};
    // Uses both ends of the palette, 255 being the highest colour number a byte can hold.
    const std::vector<uint8_t> pixels = {255, 0};
    const std::string file = (dir_ / "a.png").string();
    std::string error;
    ASSERT_TRUE(qx::write_indexed_png(file, 1, 2, pixels, palette, error)) << error;
    const Decoded d = decode(file);
    EXPECT_EQ(d.palette, palette);
    EXPECT_EQ(d.data, pixels);
}

TEST_F(PngWrite, RgbKeepsEveryByteAndReplacesAnOldFile) {
    // Given an older file of the same name
    const std::string file = (dir_ / "big.png").string();
    std::FILE* old = std::fopen(file.c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("not a picture", old);
    std::fclose(old);
    const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 250, 251, 252, 0, 128, 255};
    // When a 2 x 2 RGB image is written over it
    std::string error;
    ASSERT_TRUE(qx::write_rgb_png(file, 2, 2, rgb, error)) << error;
    // Then the file holds the new image (its four colours a palette of 2 bits a pixel)
    const Decoded d = decode(file, Read::AsRgb);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(d.bit_depth, 2);
    EXPECT_EQ(d.width, 2u);
    EXPECT_EQ(d.data, rgb);
    EXPECT_EQ(files().size(), 1u);
}

// An RGB picture of n colours, width x height: colour i is (i, 255 - i, i * 3 % 256) for i < 256
// and then (i % 256, 7, i / 256), laid out in stripes and blocks so that rows repeat, change a
// little and change a lot.
std::vector<uint8_t> picture_of(int colors, int width, int height) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = ((y / 3) * 7 + x / 2 + (y % 5 == 0 ? x : 0)) % colors;
            if (i < 256)
                rgb.insert(rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                       static_cast<uint8_t>(i * 3 % 256)});
            else
                rgb.insert(rgb.end(),
                           {static_cast<uint8_t>(i % 256), 7, static_cast<uint8_t>(i / 256)});
        }
    }
    return rgb;
}

TEST_F(PngWrite, RgbOfFewColoursTakesAPaletteOfAsFewBitsAsHoldThem) {
    // Odd widths leave part of each row's last byte unused; 700 x 400 is past the size above
    // which a picture is compressed another way.
    const struct {
        int colors, width, height;
        int color_type, bit_depth;
    } cases[] = {
        {1, 13, 5, PNG_COLOR_TYPE_PALETTE, 1},     {2, 13, 5, PNG_COLOR_TYPE_PALETTE, 1},
        {3, 13, 9, PNG_COLOR_TYPE_PALETTE, 2},     {4, 7, 9, PNG_COLOR_TYPE_PALETTE, 2},
        {5, 13, 9, PNG_COLOR_TYPE_PALETTE, 4},     {16, 33, 20, PNG_COLOR_TYPE_PALETTE, 4},
        {17, 33, 20, PNG_COLOR_TYPE_PALETTE, 8},   {256, 600, 40, PNG_COLOR_TYPE_PALETTE, 8},
        {257, 600, 40, PNG_COLOR_TYPE_RGB, 8},     {2000, 301, 30, PNG_COLOR_TYPE_RGB, 8},
        {16, 700, 400, PNG_COLOR_TYPE_PALETTE, 4}, {300, 700, 400, PNG_COLOR_TYPE_RGB, 8},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.colors) + " colours " + std::to_string(c.width) +
                                 "x" + std::to_string(c.height);
        const std::vector<uint8_t> rgb = picture_of(c.colors, c.width, c.height);
        const std::string file = (dir_ / "p.png").string();
        std::string error;
        ASSERT_TRUE(qx::write_rgb_png(file, c.width, c.height, rgb, error)) << error;
        const Decoded d = decode(file, Read::AsRgb);
        ASSERT_TRUE(d.ok) << what;
        EXPECT_EQ(d.color_type, c.color_type) << what;
        EXPECT_EQ(d.bit_depth, c.bit_depth) << what;
        EXPECT_EQ(d.palette.size(), c.color_type == PNG_COLOR_TYPE_PALETTE ? size_t(c.colors) : 0)
            << what;
        EXPECT_TRUE(d.data == rgb) << what;
    }
}

TEST_F(PngWrite, EveryLevelGivesTheSamePixels) {
    // Given indexed pictures small and past the size compressed another way, with repeated rows,
    // gradients and noise (which each row filter suits), and an RGB one
    std::vector<qx::Rgb> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ 0x5A), 3};
    const struct { int width, height; } sizes[] = {{1, 1}, {320, 200}, {1280, 960}};
    for (const auto& size : sizes) {
        std::vector<uint8_t> pixels;
        uint32_t noise = 12345;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                noise = noise * 1103515245 + 12345;
                const int band = y / 4 % 4;  // rows in fours: the same, gradients, noise
                const int v = band == 0 ? 9 : band == 1 ? x + y : band == 2 ? x / 4 : noise >> 24;
                pixels.push_back(static_cast<uint8_t>(v));
            }
        }
        const std::vector<uint8_t> rgb = picture_of(1000, size.width, size.height);
        for (const int level : {-1, 0, 1, 6, 9, qx::kPngSmallest}) {
            const std::string what =
                std::to_string(size.width) + " wide at level " + std::to_string(level);
            const std::string file = (dir_ / "l.png").string();
            std::string error;
            // When each is written at that level
            ASSERT_TRUE(
                qx::write_indexed_png(file, size.width, size.height, pixels, palette, error, level))
                << error;
            // Then each reads back the same
            const Decoded d = decode(file);
            EXPECT_EQ(d.bit_depth, 8) << what;
            EXPECT_TRUE(d.data == pixels) << what;
            ASSERT_TRUE(qx::write_rgb_png(file, size.width, size.height, rgb, error, level))
                << error;
            EXPECT_TRUE(decode(file, Read::AsRgb).data == rgb) << what;
        }
    }
    // And a level zlib has not is refused, naming the file
    std::string error;
    const std::string file = (dir_ / "x.png").string();
    EXPECT_FALSE(qx::write_rgb_png(file, 1, 1, std::vector<uint8_t>{1, 2, 3}, error, 11));
    EXPECT_NE(error.find(file), std::string::npos) << error;
}

TEST_F(PngWrite, SmallestIsSmallerThanTheFastLevelOnAScreenOfBlocks) {
    // Given a 1280 x 960 view of 16 blocks of colour, each pixel four wide and rows repeated
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 1280; ++x)
            pixels.push_back(static_cast<uint8_t>((y / 240) * 4 + x / 320 + (x % 8 == 0)));
    std::vector<qx::Rgb> palette(256);
    std::string error;
    const std::string fast = (dir_ / "fast.png").string();
    const std::string small = (dir_ / "small.png").string();
    ASSERT_TRUE(qx::write_indexed_png(fast, 1280, 960, pixels, palette, error, 1)) << error;
    ASSERT_TRUE(qx::write_indexed_png(small, 1280, 960, pixels, palette, error)) << error;
    // Then the smallest way is no bigger than the fastest level's, by far
    EXPECT_LT(fs::file_size(small) * 2, fs::file_size(fast));
    EXPECT_TRUE(decode(small).data == pixels);
}

TEST_F(PngWrite, AMissingFolderFailsWithTheFileAndTheReason) {
    // The folder "nowhere" is never created, so opening a file in it fails with ENOENT.
    const std::string file = (dir_ / "nowhere" / "x.png").string();
    std::string error;
    EXPECT_FALSE(qx::write_rgb_png(file, 1, 1, std::vector<uint8_t>{1, 2, 3}, error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
}

TEST_F(PngWrite, AReadOnlyFolderFailsAndLeavesNothing) {
    if (qx::test::ran_unprivileged()) return;  // root reads and writes anything
    // Without write permission no file can be created here, which gives EACCES; read and execute
    // stay so that files() can still list the folder.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    std::string error;
    const std::vector<qx::Rgb> palette = {{0, 0, 0}};
    EXPECT_FALSE(qx::write_indexed_png((dir_ / "x.png").string(), 1, 1, std::vector<uint8_t>{0},
                                       palette, error));
    EXPECT_NE(error.find(std::strerror(EACCES)), std::string::npos) << error;
    EXPECT_TRUE(files().empty());
}

TEST_F(PngWrite, RejectsPixelsThatDoNotFitTheImage) {
    std::string error;
    const std::vector<qx::Rgb> palette = {{0, 0, 0}, {1, 1, 1}};
    const std::string file = (dir_ / "x.png").string();
    // A colour beyond the palette, too few pixels, and an empty image
    EXPECT_FALSE(qx::write_indexed_png(file, 2, 1, std::vector<uint8_t>{0, 2}, palette, error));
    // A 2 x 2 indexed image needs four bytes, one a pixel, and gets two.
    EXPECT_FALSE(qx::write_indexed_png(file, 2, 2, std::vector<uint8_t>{0, 1}, palette, error));
    EXPECT_FALSE(qx::write_rgb_png(file, 0, 0, std::vector<uint8_t>{}, error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
    // A refused image must leave neither the named file nor a temporary one.
    EXPECT_TRUE(files().empty());
}

}  // namespace
