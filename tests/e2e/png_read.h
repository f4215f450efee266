// Reading the programs' screenshots back: the indexed ones one byte per pixel, the colour number;
// the pictures for people as 0xRRGGBB.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qx::test {

// What one read gives: the pixels as the file has them (indexed: one byte a pixel) or as RGB
// (three bytes a pixel, a palette's colours looked up), and the palette of an indexed file.
struct PngPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // row by row
    std::vector<png_color> palette;
};

enum class PngAs { Indexed, Rgb };

// The one reader: an 8-bit palette PNG (as Indexed or as Rgb), a palette PNG of fewer bits or an
// 8-bit RGB PNG (as Rgb only);
// false when the file is missing, is not a PNG or is not one of those.
inline bool read_png(const std::string& path, PngAs as, PngPixels& out) {
    out = {};
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_read_struct(png, info, nullptr); }
    } guard{&png, &info};
    if (!info) return false;
    // Declared before the jump point, so that a libpng error unwinds past no constructor.
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        out = {};
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    // Pictures for people of a few colours pack their palette numbers in 1, 2 or 4 bits; they
    // read as RGB all the same. An indexed read (the colour numbers themselves) takes 8 bits.
    const int depth = png_get_bit_depth(png, info);
    if (depth != 8 && !(as == PngAs::Rgb && type == PNG_COLOR_TYPE_PALETTE)) return false;
    if (as == PngAs::Indexed) {
        if (type != PNG_COLOR_TYPE_PALETTE) return false;
    } else {
        if (type == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        else if (type != PNG_COLOR_TYPE_RGB)
            return false;
        png_read_update_info(png, info);
    }
    width = static_cast<int>(png_get_image_width(png, info));
    height = static_cast<int>(png_get_image_height(png, info));
    const size_t row_bytes = png_get_rowbytes(png, info);
    bytes.resize(row_bytes * static_cast<size_t>(height));
    rows.resize(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = &bytes[static_cast<size_t>(y) * row_bytes];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_colorp colors = nullptr;
    int count = 0;
    if (as == PngAs::Indexed && png_get_PLTE(png, info, &colors, &count) == PNG_INFO_PLTE)
        out.palette.assign(colors, colors + count);
    out.width = width;
    out.height = height;
    out.bytes = std::move(bytes);
    return true;
}

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // row by row, width bytes per row
    std::vector<png_color> palette;
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Reads an 8-bit palette PNG; returns false (image left empty) when the file is missing, is not a
// PNG or is not 8-bit indexed.
inline bool read_indexed_png(const std::string& path, IndexedImage& image) {
    image = {};
    PngPixels read;
    if (!read_png(path, PngAs::Indexed, read)) return false;
    image.width = read.width;
    image.height = read.height;
    image.pixels = std::move(read.bytes);
    image.palette = std::move(read.palette);
    return true;
}

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Reads an 8-bit RGB or an indexed PNG as the colours a viewer shows; returns false (image left
// empty) when the file is missing, is not a PNG or is neither.
inline bool read_rgb_png(const std::string& path, RgbImage& image) {
    image = {};
    PngPixels read;
    if (!read_png(path, PngAs::Rgb, read)) return false;
    const std::vector<uint8_t>& bytes = read.bytes;
    image.width = read.width;
    image.height = read.height;
    image.pixels.resize(static_cast<size_t>(read.width) * static_cast<size_t>(read.height));
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] =
            uint32_t{bytes[i * 3]} << 16 | uint32_t{bytes[i * 3 + 1]} << 8 | bytes[i * 3 + 2];
    return true;
}

}  // namespace qx::test
