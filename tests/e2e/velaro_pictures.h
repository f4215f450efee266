// velaro's pictures as its window sent them to the X server (xvfb_pictures.h): cut into the demo's
// stages by the run's trace, or by what they show when they carry their pixels, with the rate at
// which each stage reached the server and whether a picture shows a countdown digit whole. The
// colours are the driver's palette, given by the caller as 0xRRGGBB for a colour number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/fonts.h"
#include "trace_read.h"
#include "xvfb_pictures.h"

namespace qx::test {

// The pictures a second that reached the server between its times t0_ms and t1_ms.
inline double pictures_per_second(const std::vector<Picture>& pictures, uint32_t t0_ms,
                                  uint32_t t1_ms) {
    long count = 0;
    for (const Picture& p : pictures)
        count += static_cast<int32_t>(p.server_ms - t0_ms) >= 0 &&
                 static_cast<int32_t>(p.server_ms - t1_ms) < 0;
    const auto span = static_cast<int32_t>(t1_ms - t0_ms);
    return span > 0 ? 1000.0 * static_cast<double>(count) / span : -1;
}

struct TimedStage {
    const char* name;
    double from_ms = -1, to_ms = -1;  // program time
};

// The zoom, the countdown, the first banner and the spiral (to end_ms) in program time, from a
// run's trace: the walk ends with its last 50 ms pause, the countdown's 60 fills of 32 ms (some
// 1.96 s at the period PC's speed) end at the first closegraph, the banner runs from its first
// 3 ms pause to the next initgraph, the spiral from the fourth initgraph on.
inline std::vector<TimedStage> traced_stages(const std::vector<TraceLine>& trace, double end_ms) {
    double walk_end = -1;
    for (const TraceLine& line : trace)
        if (line.event == "delay 50") walk_end = line.ms() + 50;
    const double close = trace_time(trace, "closegraph");
    const double spiral = trace_time(trace, "initgraph", 4);
    return {{"zoom", walk_end, close - 2000},
            {"countdown", close - 1900, close},
            {"first banner", trace_time(trace, "delay 3"), trace_time(trace, "initgraph", 2)},
            {"spiral", spiral < 0 ? -1 : spiral + 40, end_ms}};
}

using PaletteRgb = std::function<uint32_t(uint8_t colour)>;

class VelaroPictures {
public:
    static constexpr uint8_t kPicked = 35;        // the walk's colour: the first random number
    static constexpr uint8_t kDigitColour = 255;  // the drawing colour start-up leaves

    // The points to read from each picture of a window of width x height (a whole multiple of
    // 640 x 480): one that tells the zoom and the countdown apart, eight in the banners' red band,
    // then four inside the corners of each of the countdown digit's 8 x 8 glyph cells (24 x 24
    // pixels of the mode at (64, 4)).
    static std::vector<std::pair<int, int>> points(int width, int height) {
        const auto in_window = [&](int x, int y) {
            // The middle of the 320 x 200 mode's pixel (x, y), each a block of w / 320 x h / 200
            return std::pair<int, int>{x * width / 320 + width / 640,
                                       static_cast<int>((y + 0.5) * height / 200)};
        };
        // The cell the zoom starts from: the grid's colour 51, then the picked colour, then black
        // once the countdown's first black fill has passed it
        std::vector<std::pair<int, int>> p = {in_window(70, 42)};
        // Text columns 0 to 38, eight cells apart: the letters that pass never cover them all
        for (int i = 0; i < 8; ++i)
            p.push_back({((1 + 5 * i) * 8 + 4) * width / 640, (1 + 3 * i) * height / 25 + 5});
        for (int g = 0; g < 8; ++g)
            for (int c = 0; c < 8; ++c)
                for (int corner = 0; corner < 4; ++corner)
                    p.push_back(in_window(64 + 24 * c + (corner & 1 ? 22 : 1),
                                          4 + 24 * g + (corner & 2 ? 22 : 1)));
        return p;
    }

    struct Stage {
        const char* name;
        size_t first = 0, end = 0;  // pictures [first, end)
    };

    // pictures: a run of velaro from its start, read at points().
    VelaroPictures(std::vector<Picture> pictures, PaletteRgb rgb)
        : pictures_(std::move(pictures)), rgb_(std::move(rgb)) {
        const auto find = [&](size_t from, auto shows) {
            while (from < pictures_.size() &&
                   (pictures_[from].samples.empty() || !shows(pictures_[from].samples)))
                ++from;
            return from;
        };
        const uint32_t picked = rgb_(kPicked), black = rgb_(0);
        const size_t zoom = find(0, [&](const auto& s) { return s[kZoomCell] == picked; });
        const size_t countdown = find(zoom, [&](const auto& s) { return s[kZoomCell] == black; });
        size_t banner = countdown, banner_end = countdown, spiral = countdown;
        for (int n = 0; n < 3; ++n) {
            const size_t start = find(spiral, [](const auto& s) { return shows_band(s); });
            spiral = find(start, [](const auto& s) { return !shows_band(s); });
            if (n == 0) banner = start, banner_end = spiral;
        }
        stages_ = {{"zoom", zoom, countdown},
                   {"countdown", countdown, banner},
                   {"first banner", banner, banner_end},
                   {"spiral", spiral, pictures_.size()}};
    }

    const std::vector<Picture>& pictures() const { return pictures_; }
    // The zoom, the countdown, the first banner and the spiral (to the end of the run).
    const std::vector<Stage>& stages() const { return stages_; }

    // The pictures a second the stage reached the server with, by the server's clock, over the
    // stage less its first and last 150 ms; -1 when that leaves less than a second.
    double per_second(const Stage& stage) const {
        if (stage.first >= stage.end) return -1;
        const uint32_t t0 = pictures_[stage.first].server_ms + 150;
        const uint32_t t1 = pictures_[stage.end - 1].server_ms - 150;
        if (static_cast<int32_t>(t1 - t0) < 1000) return -1;
        return pictures_per_second(pictures_, t0, t1);
    }

    // Whether picture i shows digit n whole: every glyph cell in the digit's colour where its
    // font bit is set and in the picked colour where not, at all four corners.
    bool shows_digit(size_t i, int n) const {
        const std::vector<uint32_t>& s = pictures_[i].samples;
        if (s.empty()) return false;
        for (int g = 0; g < 8; ++g) {
            const uint8_t bits =
                qx::graph_font_8x8[static_cast<size_t>('0' + n) * 8 + static_cast<size_t>(g)];
            for (int c = 0; c < 8; ++c) {
                const uint32_t want = rgb_(bits & (0x80 >> c) ? kDigitColour : kPicked);
                for (int corner = 0; corner < 4; ++corner)
                    if (s[static_cast<size_t>(kFirstGlyphPoint + (g * 8 + c) * 4 + corner)] != want)
                        return false;
            }
        }
        return true;
    }

    // The countdown digits that stood whole in some picture of the countdown, as "543210".
    std::string digits_whole() const {
        std::string out;
        const Stage& countdown = stages_[1];
        for (int n = 5; n >= 0; --n)
            for (size_t i = countdown.first; i < countdown.end; ++i)
                if (shows_digit(i, n)) {
                    out += static_cast<char>('0' + n);
                    break;
                }
        return out;
    }

private:
    enum Point { kZoomCell, kBand, kFirstGlyphPoint = kBand + 8 };

    static bool red(uint32_t rgb) {
        return (rgb >> 16) > 0x80 && ((rgb >> 8) & 0xFF) < 0x40 && (rgb & 0xFF) < 0x40;
    }
    static bool shows_band(const std::vector<uint32_t>& samples) {
        return std::any_of(samples.begin() + kBand, samples.begin() + kFirstGlyphPoint, red);
    }

    std::vector<Picture> pictures_;
    PaletteRgb rgb_;
    std::vector<Stage> stages_;
};

}  // namespace qx::test
