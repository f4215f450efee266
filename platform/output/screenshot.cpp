#include "platform/output/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/fonts.h"
#include "platform/output/png_write.h"

namespace qx {

const Rgb& text_color(int index) {
    static const Rgb colors[16] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    return colors[index & 15];
}

std::vector<uint8_t> render_text_screen(const TextScreen& text) {
    constexpr int kWidth = kTextColumns * 8, kHeight = kTextRows * kRomGlyphHeight;
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    const auto& bytes = text.bytes();
    for (int row = 0; row < kTextRows; ++row) {
        for (int col = 0; col < kTextColumns; ++col) {
            const size_t cell = static_cast<size_t>(row * kTextColumns + col) * 2;
            const uint8_t ch = bytes[cell], attr = bytes[cell + 1];
            const Rgb& fg = text_color(attr & 0x0F);
            const Rgb& bg = text_color((attr >> 4) & 0x07);
            for (int y = 0; y < kRomGlyphHeight; ++y) {
                const uint8_t bits = rom_font_8x16[static_cast<size_t>(ch) * kRomGlyphHeight +
                                                   static_cast<size_t>(y)];
                uint8_t* p = &rgb[(static_cast<size_t>(row * kRomGlyphHeight + y) * kWidth +
                                   static_cast<size_t>(col * 8)) *
                                  3];
                for (int x = 0; x < 8; ++x, p += 3) {
                    const Rgb& c = (bits & (0x80 >> x)) ? fg : bg;
                    p[0] = c.r;
                    p[1] = c.g;
                    p[2] = c.b;
                }
            }
        }
    }
    return rgb;
}

std::vector<uint8_t> render_view(const VideoState& video, int& out_width, int& out_height) {
    const int sx = std::max(1, 1280 / std::max(1, video.width));
    out_width = video.width * sx;
    out_height = out_width * 3 / 4;
    std::vector<uint8_t> rgb(static_cast<size_t>(out_width) * static_cast<size_t>(out_height) * 3);
    for (int y = 0; y < out_height; ++y) {
        const int src_y = static_cast<int>(static_cast<long>(y) * video.height / out_height);
        const uint8_t* src =
            &video.framebuffer[static_cast<size_t>(src_y) * static_cast<size_t>(video.width)];
        uint8_t* p = &rgb[static_cast<size_t>(y) * static_cast<size_t>(out_width) * 3];
        for (int x = 0; x < video.width; ++x) {
            const Rgb c = src[x] < video.palette.size() ? video.palette[src[x]] : Rgb{};
            for (int k = 0; k < sx; ++k, p += 3) {
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        }
    }
    return rgb;
}

namespace {

bool write_bytes(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
    // A hidden name of this process's own, never an existing file or a link someone planted in
    // a shared folder; renamed into place once whole.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string tmp = dir + "/." + base + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = tmp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error = tmp + ": " + std::strerror(errno);
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(w);
    }
    if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string write_screenshot(const VideoState& video, const std::string& dir,
                             const std::string& program, int number, std::string& error) {
    char stem[64];
    std::snprintf(stem, sizeof stem, "%s-%04d", program.c_str(), number);
    const std::string folder = dir.empty() ? std::string(".") : dir;
    // A folder named for screenshots is made when it is not there yet.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return {};
    }
    const std::string base = folder + "/" + stem;
    if (video.graphics) {
        std::string file = base + ".png";
        if (!write_indexed_png(file, video.width, video.height, video.framebuffer, video.palette,
                               error))
            return {};
        int w = 0, h = 0;
        const auto view = render_view(video, w, h);
        if (!write_rgb_png(base + "-view.png", w, h, view, error)) return {};
        return file;
    }
    std::string file = base + ".scr";
    if (!write_bytes(file, video.text.bytes().data(), video.text.bytes().size(), error)) return {};
    const auto rgb = render_text_screen(video.text);
    if (!write_rgb_png(base + ".png", kTextColumns * 8, kTextRows * kRomGlyphHeight, rgb, error))
        return {};
    return file;
}

}  // namespace qx
