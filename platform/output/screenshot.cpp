#include "platform/output/screenshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/quote.h"
#include "platform/core/write_all.h"
#include "platform/output/atomic_file.h"
#include "platform/output/frame_argb.h"
#include "platform/output/png_write.h"

namespace qx {

std::vector<uint8_t> render_text_screen(const VideoState& video) {
    std::vector<uint32_t> argb(static_cast<size_t>(kTextPixelWidth) * kTextPixelHeight);
    text_to_argb(video, 0, argb.data(), kTextPixelWidth * 4);
    std::vector<uint8_t> rgb(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgb[i * 3] = static_cast<uint8_t>(argb[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(argb[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(argb[i]);
    }
    return rgb;
}

std::vector<uint8_t> render_view(const VideoState& video, int& out_width, int& out_height) {
    const int sx = std::max(1, 1280 / std::max(1, video.width));
    out_width = video.width * sx;
    out_height = out_width * 3 / 4;
    const size_t row_bytes = static_cast<size_t>(out_width);
    std::vector<uint8_t> view(row_bytes * static_cast<size_t>(out_height));
    const size_t colors = video.palette.size();
    int made_from = -1;  // the frame row the last view row was made from
    for (int y = 0; y < out_height; ++y) {
        const int src_y = static_cast<int>(static_cast<long>(y) * video.height / out_height);
        uint8_t* out = &view[static_cast<size_t>(y) * row_bytes];
        if (src_y == made_from) {
            std::memcpy(out, out - row_bytes, row_bytes);  // a repeated row
            continue;
        }
        made_from = src_y;
        const uint8_t* src =
            &video.framebuffer[static_cast<size_t>(src_y) * static_cast<size_t>(video.width)];
        for (int x = 0; x < video.width; ++x) {
            std::memset(out, src[x] < colors ? src[x] : 0, static_cast<size_t>(sx));
            out += sx;
        }
    }
    return view;
}

std::vector<uint8_t> render_text_view(const std::vector<uint8_t>& text_rgb) {
    constexpr int kViewHeight = kTextPixelWidth * 3 / 4;  // 480
    constexpr size_t kRowBytes = static_cast<size_t>(kTextPixelWidth) * 3;
    std::vector<uint8_t> rgb(kRowBytes * kViewHeight);
    if (text_rgb.size() < kRowBytes * kTextPixelHeight) return rgb;
    for (int y = 0; y < kViewHeight; ++y) {
        const int src_y = y * kTextPixelHeight / kViewHeight;
        std::copy_n(&text_rgb[static_cast<size_t>(src_y) * kRowBytes], kRowBytes,
                    &rgb[static_cast<size_t>(y) * kRowBytes]);
    }
    return rgb;
}

std::string write_screenshot(const VideoState& video, const std::string& dir,
                             const std::string& program, int number, std::string& error) {
    char stem[64];
    std::snprintf(stem, sizeof stem, "%s-%04d", program.c_str(), number);
    const std::string folder = dir.empty() ? std::string(".") : dir;
    // A folder named for screenshots is made when it is not there yet.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = quoted(folder) + ": " + std::strerror(errno);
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
        if (!write_indexed_png(base + "-view.png", w, h, view, video.palette, error)) return {};
        return file;
    }
    std::string file = base + ".scr";
    const auto& bytes = video.text.bytes();
    if (!write_file_atomically(
            file,
            [&bytes](int fd, std::string&) {
                return write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
            },
            error))
        return {};
    const auto rgb = render_text_screen(video);
    if (!write_rgb_png(base + ".png", kTextPixelWidth, kTextPixelHeight, rgb, error)) return {};
    if (!write_rgb_png(base + "-view.png", kTextPixelWidth, kTextPixelWidth * 3 / 4,
                       render_text_view(rgb), error))
        return {};
    return file;
}

}  // namespace qx
