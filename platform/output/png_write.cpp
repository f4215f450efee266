// Screenshots as PNG files through libpng, each written all or nothing (atomic_file.h).
#include "platform/output/png_write.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/quote.h"
#include "platform/core/write_all.h"
#include "platform/output/atomic_file.h"

namespace qx {

namespace {

// What the libpng callbacks share with the code that drives them.
struct PngSink {
    int fd = -1;
    int write_errno = 0;     // errno of a failed write, 0 if none
    char message[256] = {};  // libpng's own message when it gave up
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (!write_all(sink->fd, data, length)) {
        sink->write_errno = errno;
        png_error(png, "write failed");
    }
}

void on_png_flush(png_structp) {}

struct PngImage {
    int width = 0;
    int height = 0;
    int color_type = 0;
    int level = kPngFastLevel;
    std::span<const Rgb> palette;  // indexed images only
    std::vector<png_bytep> rows;
};

// Runs libpng over one image. Its errors arrive by longjmp, so nothing here may own anything
// that needs a destructor: the caller owns the rows, the sink and the file.
bool encode_png(PngSink& sink, const PngImage& image) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(sink.message, sizeof sink.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (sink.message[0] == '\0') std::snprintf(sink.message, sizeof sink.message, "libpng");
        return false;
    }
    png_set_write_fn(png, &sink, on_png_write, on_png_flush);
    if (image.level >= 0) png_set_compression_level(png, image.level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, image.color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color plte[PNG_MAX_PALETTE_LENGTH] = {};
    if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
        for (size_t i = 0; i < image.palette.size(); ++i) {
            plte[i] = png_color{image.palette[i].r, image.palette[i].g, image.palette[i].b};
        }
        png_set_PLTE(png, info, plte, static_cast<int>(image.palette.size()));
    }
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(image.rows.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Writes the image to a new hidden file beside file, then puts it at the name.
bool write_png_file(const std::string& file, PngImage& image, const uint8_t* data, size_t row_bytes,
                    std::string& error, FileAt at, FileSet* set) {
    for (int y = 0; y < image.height; ++y) {
        image.rows.push_back(const_cast<png_bytep>(data + static_cast<size_t>(y) * row_bytes));
    }
    return write_file_atomically(
        file,
        [&image](int fd, std::string& detail) {
            PngSink sink;
            sink.fd = fd;
            if (encode_png(sink, image)) return 0;
            if (sink.write_errno != 0) return sink.write_errno;
            detail = sink.message;
            return -1;
        },
        error, at, set);
}

bool check_size(const std::string& file, int width, int height, size_t bytes_per_pixel, size_t have,
                std::string& error) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        error = quoted(file) + ": image size " + std::to_string(width) + "x" +
                std::to_string(height) + " cannot be written";
        return false;
    }
    const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * bytes_per_pixel;
    if (have != need) {
        error = quoted(file) + ": " + std::to_string(have) + " bytes of pixels given, " +
                std::to_string(need) + " needed";
        return false;
    }
    return true;
}

}  // namespace

bool write_indexed_png(const std::string& file, int width, int height,
                       std::span<const uint8_t> pixels, std::span<const Rgb> palette,
                       std::string& error, int level, FileAt at, FileSet* set) {
    if (!check_size(file, width, height, 1, pixels.size(), error)) return false;
    if (palette.empty() || palette.size() > PNG_MAX_PALETTE_LENGTH) {
        error = quoted(file) + ": a palette of " + std::to_string(palette.size()) + " colours";
        return false;
    }
    // A pixel beyond the palette would make a PNG that readers reject. (Every byte is within a
    // palette of 256.)
    for (const uint8_t p : palette.size() < 256 ? pixels : std::span<const uint8_t>{}) {
        if (p >= palette.size()) {
            error = quoted(file) + ": colour " + std::to_string(p) + " is outside the palette of " +
                    std::to_string(palette.size());
            return false;
        }
    }
    PngImage image;
    image.width = width;
    image.height = height;
    image.color_type = PNG_COLOR_TYPE_PALETTE;
    image.level = level;
    image.palette = palette;
    return write_png_file(file, image, pixels.data(), static_cast<size_t>(width), error, at, set);
}

bool write_rgb_png(const std::string& file, int width, int height, std::span<const uint8_t> rgb,
                   std::string& error, int level, FileAt at, FileSet* set) {
    if (!check_size(file, width, height, 3, rgb.size(), error)) return false;
    PngImage image;
    image.width = width;
    image.height = height;
    image.color_type = PNG_COLOR_TYPE_RGB;
    image.level = level;
    return write_png_file(file, image, rgb.data(), static_cast<size_t>(width) * 3, error, at, set);
}

}  // namespace qx
