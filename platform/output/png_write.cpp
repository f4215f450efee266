// Screenshots as PNG files, each written all or nothing (atomic_file.h). The file is put
// together here around zlib's deflate: the rows filtered as the picture suits, a few ways of
// compressing tried and the smallest kept.
#include "platform/output/png_write.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/quote.h"
#include "platform/core/write_all.h"
#include "platform/output/atomic_file.h"

namespace qx {

namespace {

constexpr uint8_t kColorPalette = 3;
constexpr uint8_t kColorRgb = 2;

// A picture as the file holds it: rows of row_bytes bytes (pixels of bit_depth bits packed
// as PNG packs them), top down.
struct Picture {
    int width = 0;
    int height = 0;
    uint8_t bit_depth = 8;
    uint8_t color_type = kColorPalette;
    size_t pixel_bytes = 1;  // bytes a pixel for the row filters (1 when packed)
    size_t row_bytes = 0;
    const uint8_t* data = nullptr;
    std::vector<Rgb> palette;  // palette pictures only
};

enum class Filters { None, Adaptive };

// How the picture's rows are filtered and compressed. chain caps how many earlier places deflate
// looks at for each match (0: the level's own): the busiest pictures otherwise take level 9 tens
// of milliseconds for a few per cent.
struct Method {
    Filters filters = Filters::None;
    int level = Z_BEST_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    int chain = 0;
};

// The ways tried for kPngSmallest, by the size of the picture's rows. Unfiltered rows suit flat
// colour, whose runs and repeated rows deflate finds itself; filtered rows suit rows that change
// little from the pixel before or the row above (the view's repeated pixels and rows). Runs alone
// (Z_RLE) find almost as much in filtered rows of a large picture, in a fraction of the time.
constexpr size_t kLargePicture = 256 * 1024;
constexpr std::array<Method, 2> kSmallPictureMethods = {{
    {Filters::None, Z_BEST_COMPRESSION, Z_DEFAULT_STRATEGY, 64},
    {Filters::Adaptive, Z_BEST_COMPRESSION, Z_DEFAULT_STRATEGY, 16},
}};
constexpr std::array<Method, 1> kLargePictureMethods = {{
    {Filters::Adaptive, Z_BEST_COMPRESSION, Z_RLE, 0},
}};

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The sum of a filtered row's bytes taken as signed: the smaller, the better it compresses, as a
// rule.
long row_cost(const uint8_t* row, size_t n) {
    long sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += row[i] < 128 ? row[i] : 256 - row[i];
    return sum;
}

// A row filtered with PNG's filter f (0 none, 1 sub, 2 up, 3 average, 4 Paeth) into out.
void filter_row(int f, const uint8_t* row, const uint8_t* above, size_t n, size_t bpp,
                uint8_t* out) {
    const size_t lead = std::min(bpp, n);  // the first pixel has nothing to its left
    switch (f) {
        case 0:
            std::memcpy(out, row, n);
            break;
        case 1:
            std::memcpy(out, row, lead);
            for (size_t i = lead; i < n; ++i)
                out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(row[i] - above[i]);
            break;
        case 3:
            for (size_t i = 0; i < lead; ++i)
                out[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
            for (size_t i = lead; i < n; ++i)
                out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
            break;
        default:
            for (size_t i = 0; i < lead; ++i)
                out[i] = static_cast<uint8_t>(row[i] - above[i]);
            for (size_t i = lead; i < n; ++i)
                out[i] =
                    static_cast<uint8_t>(row[i] - paeth(row[i - bpp], above[i], above[i - bpp]));
            break;
    }
}

// Filters one row for deflate into out (the filter byte, then the row). Adaptive takes the
// filter whose bytes are smallest, and for a row the same as the one above "up" at once (all
// zeros) without trying the others. trial holds a row.
void filtered_row(const Picture& p, Filters filters, int y, const uint8_t* zeros, uint8_t* trial,
                  uint8_t* out) {
    const size_t n = p.row_bytes;
    const uint8_t* row = p.data + static_cast<size_t>(y) * n;
    const uint8_t* above = y > 0 ? row - n : zeros;
    if (filters == Filters::None) {
        out[0] = 0;
        std::memcpy(out + 1, row, n);
        return;
    }
    if (y > 0 && std::memcmp(row, above, n) == 0) {
        out[0] = 2;
        std::memset(out + 1, 0, n);
        return;
    }
    long best_cost = -1;
    for (int f = 0; f < 5; ++f) {
        filter_row(f, row, above, n, p.pixel_bytes, trial);
        const long cost = row_cost(trial, n);
        if (best_cost < 0 || cost < best_cost) {
            best_cost = cost;
            out[0] = static_cast<uint8_t>(f);
            std::memcpy(out + 1, trial, n);
        }
    }
}

// The zlib stream of the picture's rows, filtered and compressed as method says, a row at a time
// (no copy of the whole picture is made); false only when zlib could not start (out of memory).
bool compress_rows(const Picture& p, const Method& method, std::vector<uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, method.level, Z_DEFLATED, 15, 9, method.strategy) != Z_OK) return false;
    if (method.chain > 0) deflateTune(&z, 8, 258, 258, method.chain);
    const size_t n = p.row_bytes;
    const std::vector<uint8_t> zeros(n, 0);
    std::vector<uint8_t> trial(n);
    std::vector<uint8_t> row(n + 1);
    constexpr size_t kGrowth = 64 * 1024;
    out.resize(kGrowth);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = Z_OK;
    for (int y = 0; y < p.height && status == Z_OK; ++y) {
        filtered_row(p, method.filters, y, zeros.data(), trial.data(), row.data());
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == p.height ? Z_FINISH : Z_NO_FLUSH;
        do {
            if (z.avail_out == 0) {
                const size_t used = out.size();
                out.resize(used + kGrowth);
                z.next_out = out.data() + used;
                z.avail_out = static_cast<uInt>(kGrowth);
            }
            status = deflate(&z, flush);
        } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0 || flush == Z_FINISH));
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return status == Z_STREAM_END;
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    out.insert(out.end(), bytes, bytes + 4);
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    put_u32(out, static_cast<uint32_t>(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(size + 4));
    put_u32(out, static_cast<uint32_t>(crc));
}

// The whole file in memory: the one way level names, or the smallest of kPngSmallest's.
bool make_png(const Picture& p, int level, std::vector<uint8_t>& file, std::string& detail) {
    std::vector<uint8_t> best;
    std::vector<uint8_t> trial;
    auto attempt = [&](const Method& method) {
        if (!compress_rows(p, method, trial)) return false;
        if (best.empty() || trial.size() < best.size()) best.swap(trial);
        return true;
    };
    bool done = true;
    if (level != kPngSmallest) {
        // As the usual encoders do: palette rows unfiltered, RGB rows filtered.
        done = attempt({p.color_type == kColorPalette ? Filters::None : Filters::Adaptive, level,
                        Z_DEFAULT_STRATEGY, 0});
    } else {
        const bool large = p.row_bytes * static_cast<size_t>(p.height) > kLargePicture;
        const std::span<const Method> methods =
            large ? std::span<const Method>(kLargePictureMethods) : kSmallPictureMethods;
        for (const Method& method : methods)
            done = done && attempt(method);
    }
    if (!done) {
        detail = "out of memory";
        return false;
    }
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    put_u32(header, static_cast<uint32_t>(p.width));
    put_u32(header, static_cast<uint32_t>(p.height));
    // Bit depth, colour type, then deflate, the standard filters and no interlacing.
    header.insert(header.end(), {p.bit_depth, p.color_type, 0, 0, 0});
    put_chunk(file, "IHDR", header.data(), header.size());
    if (p.color_type == kColorPalette) {
        std::vector<uint8_t> plte;
        for (const Rgb& c : p.palette)
            plte.insert(plte.end(), {c.r, c.g, c.b});
        put_chunk(file, "PLTE", plte.data(), plte.size());
    }
    put_chunk(file, "IDAT", best.data(), best.size());
    put_chunk(file, "IEND", nullptr, 0);
    return true;
}

// Writes the picture to a new hidden file beside file, then puts it at the name.
bool write_png_file(const std::string& file, const Picture& picture, int level, std::string& error,
                    FileAt at, FileSet* set) {
    std::vector<uint8_t> bytes;
    std::string detail;
    if (!make_png(picture, level, bytes, detail)) {
        error = quoted(file) + ": " + detail;
        return false;
    }
    return write_file_atomically(
        file,
        [&bytes](int fd, std::string&) {
            return write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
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
    // The limits above keep this product in range of a 64-bit size_t: at most 65535 x 65535 x 3 =
    // 12884508675. A 320 x 200 image needs exactly 64000 bytes indexed or 192000 as RGB; a longer
    // buffer is refused as well as a shorter one.
    const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * bytes_per_pixel;
    if (have != need) {
        error = quoted(file) + ": " + std::to_string(have) + " bytes of pixels given, " +
                std::to_string(need) + " needed";
        return false;
    }
    return true;
}

bool check_level(const std::string& file, int level, std::string& error) {
    if (level == kPngSmallest || (level >= -1 && level <= 9)) return true;
    error = quoted(file) + ": no compression level " + std::to_string(level);
    return false;
}

// The colours of RGB pixels as a palette, in the order they first appear, and each pixel's
// number in it; false when there are more than 256.
bool rgb_to_palette(std::span<const uint8_t> rgb, std::vector<Rgb>& palette,
                    std::vector<uint8_t>& numbers) {
    // Open addressing over 0xRRGGBB: 512 slots hold 256 colours with room to spare.
    constexpr size_t kSlots = 512;
    std::array<uint32_t, kSlots> keys{};  // colour + 1, 0 for an empty slot
    std::array<uint8_t, kSlots> slot_number{};
    numbers.resize(rgb.size() / 3);
    uint32_t last = 0xFFFFFFFF;  // pictures of few colours come in runs: the last one looked up
    uint8_t last_number = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const Rgb c{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
        const uint32_t value = rgb_value(c);
        if (value != last) {
            size_t slot = ((value * 0x9E3779B1U) >> 23) & (kSlots - 1);
            while (keys[slot] != 0 && keys[slot] != value + 1)
                slot = (slot + 1) & (kSlots - 1);
            if (keys[slot] == 0) {
                if (palette.size() == 256) return false;
                keys[slot] = value + 1;
                slot_number[slot] = static_cast<uint8_t>(palette.size());
                palette.push_back(c);
            }
            last = value;
            last_number = slot_number[slot];
        }
        numbers[i] = last_number;
    }
    return true;
}

// Colour numbers, one a byte, packed depth bits a pixel (1, 2 or 4), leftmost pixel in the high
// bits, each row starting on a byte.
std::vector<uint8_t> pack_pixels(const std::vector<uint8_t>& numbers, int width, int height,
                                 int depth, size_t& row_bytes) {
    const int per_byte = 8 / depth;
    row_bytes = (static_cast<size_t>(width) + static_cast<size_t>(per_byte) - 1) /
                static_cast<size_t>(per_byte);
    std::vector<uint8_t> packed(row_bytes * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = &numbers[static_cast<size_t>(y) * static_cast<size_t>(width)];
        uint8_t* to = &packed[static_cast<size_t>(y) * row_bytes];
        for (int x = 0; x < width; ++x) {
            const int shift = 8 - depth * (x % per_byte + 1);
            to[x / per_byte] = static_cast<uint8_t>(to[x / per_byte] | (from[x] << shift));
        }
    }
    return packed;
}

}  // namespace

bool write_indexed_png(const std::string& file, int width, int height,
                       std::span<const uint8_t> pixels, std::span<const Rgb> palette,
                       std::string& error, int level, FileAt at, FileSet* set) {
    if (!check_size(file, width, height, 1, pixels.size(), error)) return false;
    if (!check_level(file, level, error)) return false;
    if (palette.empty() || palette.size() > 256) {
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
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.row_bytes = static_cast<size_t>(width);
    picture.data = pixels.data();
    picture.palette.assign(palette.begin(), palette.end());
    return write_png_file(file, picture, level, error, at, set);
}

bool write_rgb_png(const std::string& file, int width, int height, std::span<const uint8_t> rgb,
                   std::string& error, int level, FileAt at, FileSet* set) {
    if (!check_size(file, width, height, 3, rgb.size(), error)) return false;
    if (!check_level(file, level, error)) return false;
    Picture picture;
    picture.width = width;
    picture.height = height;
    std::vector<uint8_t> numbers;
    std::vector<uint8_t> packed;
    if (rgb_to_palette(rgb, picture.palette, numbers)) {
        const size_t colors = picture.palette.size();
        const int depth = colors <= 2 ? 1 : colors <= 4 ? 2 : colors <= 16 ? 4 : 8;
        picture.bit_depth = static_cast<uint8_t>(depth);
        if (depth < 8) {
            packed = pack_pixels(numbers, width, height, depth, picture.row_bytes);
            picture.data = packed.data();
        } else {
            picture.row_bytes = static_cast<size_t>(width);
            picture.data = numbers.data();
        }
    } else {
        picture.palette.clear();
        picture.color_type = kColorRgb;
        picture.pixel_bytes = 3;
        picture.row_bytes = static_cast<size_t>(width) * 3;
        picture.data = rgb.data();
    }
    return write_png_file(file, picture, level, error, at, set);
}

}  // namespace qx
