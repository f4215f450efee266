// What reaches the screen of velaro in its window, judged from outside the program: every
// picture its window sends the X server, counted by the server's own clock and read from the
// pixels the server was sent (an X server of the test's own, without shared memory, so that each
// picture comes with its pixels). At the default size (1280 x 960 on a 1280 x 1024 screen) the
// window shows the monitor's 70 frames a second in every stage, the long fills of the zoom and
// the countdown too, and each countdown digit stands whole on the screen in some picture.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver_palette.h"
#include "platform/core/fonts.h"
#include "run.h"
#include "trace_read.h"

#if defined(QX_HAVE_X11) && defined(QX_HAVE_XTEST)
#include "xvfb.h"
#include "xvfb_pictures.h"

namespace {

using qx::test::Picture;

constexpr int kWindowW = 1280, kWindowH = 960;
constexpr uint8_t kPicked = 35;        // the walk's colour: the generator's first number
constexpr uint8_t kDigitColour = 255;  // the drawing colour start-up leaves

// Where the middle of the 320 x 200 mode's pixel (x, y) falls in the window (4 x 4.8 each).
std::pair<int, int> in_window(int x, int y) {
    return {x * kWindowW / 320 + kWindowW / 640, static_cast<int>((y + 0.5) * kWindowH / 200)};
}

// The points read from each picture: two that tell the stages apart, then four inside each
// corner of each of the digit's 8 x 8 glyph cells (24 x 24 pixels of the mode at (64, 4)).
enum Point { kZoomCell, kBand, kFirstGlyphPoint = kBand + 8 };
std::vector<std::pair<int, int>> points() {
    std::vector<std::pair<int, int>> p = {
        // The cell the zoom starts from: the grid's colour 51, then the picked colour, then black
        // once the countdown's first black fill has passed it
        in_window(70, 42),
    };
    // The banners' red band (text columns 0 to 38), in eight cells apart: the letters that pass
    // never cover them all
    for (int i = 0; i < 8; ++i)
        p.push_back({(1 + 5 * i) * 16 + 8, (1 + 3 * i) * kWindowH / 25 + 10});
    for (int g = 0; g < 8; ++g)
        for (int c = 0; c < 8; ++c)
            for (int corner = 0; corner < 4; ++corner)
                p.push_back(in_window(64 + 24 * c + (corner & 1 ? 22 : 1),
                                      4 + 24 * g + (corner & 2 ? 22 : 1)));
    return p;
}

bool red(uint32_t rgb) {
    return (rgb >> 16) > 0x80 && ((rgb >> 8) & 0xFF) < 0x40 && (rgb & 0xFF) < 0x40;
}

bool shows_band(const std::vector<uint32_t>& samples) {
    return std::any_of(samples.begin() + kBand, samples.begin() + kFirstGlyphPoint, red);
}

// Whether the picture shows digit n whole: every glyph cell in the digit's colour where its font
// bit is set and in the picked colour where not, at all four corners.
bool shows_digit(const Picture& p, int n) {
    for (int g = 0; g < 8; ++g) {
        const uint8_t bits =
            qx::graph_font_8x8[static_cast<size_t>('0' + n) * 8 + static_cast<size_t>(g)];
        for (int c = 0; c < 8; ++c) {
            const uint32_t want = qx::test::driver_rgb(bits & (0x80 >> c) ? kDigitColour : kPicked);
            for (int corner = 0; corner < 4; ++corner)
                if (p.samples[static_cast<size_t>(kFirstGlyphPoint + (g * 8 + c) * 4 + corner)] !=
                    want)
                    return false;
        }
    }
    return true;
}

struct Stage {
    const char* name;
    size_t first = 0, end = 0;  // pictures [first, end)
};

TEST(Pictures, TheWindowShowsEveryFrameTheMonitorScansAndEachCountdownDigitWhole) {
    qx::test::VirtualScreen screen("1280x1024x24", false);
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    qx::test::PictureLog log(screen.name(), points());
    if (!log.ok()) GTEST_SKIP() << "no RECORD extension on this X server";
    ASSERT_FALSE(log.shared_memory());
    // Given velaro in its window on the real clock, run to two and a half seconds into its spiral
    const std::string dir = qx::test::make_temp_dir(), trace = dir + "/trace.txt";
    qx::test::RunOptions options;
    options.env = {{"QX_VIDEO", "sdl"},
                   {"QX_CLOCK", "real"},
                   {"DISPLAY", screen.name()},
                   {"QX_TRACE", trace},
                   {"ASAN_OPTIONS", "detect_leaks=0"}};
    options.while_running = [&](int pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (qx::test::trace_time(qx::test::read_trace(trace), "initgraph", 4) < 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        kill(pid, SIGTERM);
    };
    const auto result = qx::test::run_program("velaro", options);
    const std::vector<Picture> pictures = log.stop();
    if (result.err.find("no window") != std::string::npos)
        GTEST_SKIP() << "SDL here cannot open one";
    ASSERT_GT(pictures.size(), 100u) << result.err;
    for (const Picture& p : pictures) {
        ASSERT_EQ(p.width, kWindowW);
        ASSERT_EQ(p.height, kWindowH);
        ASSERT_FALSE(p.samples.empty()) << "a picture without its pixels";
    }
    // When the pictures are cut into the stages by what they show
    const auto find = [&](size_t from, auto shows) {
        while (from < pictures.size() && !shows(pictures[from].samples))
            ++from;
        return from;
    };
    const uint32_t picked = qx::test::driver_rgb(kPicked), black = qx::test::driver_rgb(0);
    const size_t zoom = find(0, [&](const auto& s) { return s[kZoomCell] == picked; });
    const size_t countdown = find(zoom, [&](const auto& s) { return s[kZoomCell] == black; });
    size_t banner = countdown, banner_end = countdown, spiral = countdown;
    for (int n = 0; n < 3; ++n) {
        const size_t start = find(spiral, [](const auto& s) { return shows_band(s); });
        spiral = find(start, [](const auto& s) { return !shows_band(s); });
        if (n == 0) banner = start, banner_end = spiral;
    }
    const Stage stages[] = {{"zoom", zoom, countdown},
                            {"countdown", countdown, banner},
                            {"first banner", banner, banner_end},
                            {"spiral", spiral, pictures.size()}};
    // Then the window got at least 63 pictures a second in each (the monitor scans 70), counted
    // by the server's clock over each stage less its first and last 150 ms
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        ASSERT_LT(stage.first, stage.end) << "the stage was not seen";
        const uint32_t t0 = pictures[stage.first].server_ms + 150;
        const uint32_t t1 = pictures[stage.end - 1].server_ms - 150;
        ASSERT_GT(static_cast<int32_t>(t1 - t0), 1000) << "the stage lasted under 1.3 s";
        long count = 0;
        for (size_t i = stage.first; i < stage.end; ++i)
            count += static_cast<int32_t>(pictures[i].server_ms - t0) >= 0 &&
                     static_cast<int32_t>(pictures[i].server_ms - t1) < 0;
        const double per_s = 1000.0 * static_cast<double>(count) / static_cast<double>(t1 - t0);
        std::printf("%s: %.1f pictures a second\n", stage.name, per_s);
        EXPECT_GE(per_s, 63.0);
    }
    // And each countdown digit, 5 to 0, stood whole on the screen in some picture
    std::set<int> whole;
    for (size_t i = countdown; i < banner; ++i)
        for (int n = 0; n <= 5; ++n)
            if (shows_digit(pictures[i], n)) whole.insert(n);
    for (int n = 5; n >= 0; --n)
        EXPECT_TRUE(whole.count(n)) << "the digit " << n << " was never shown whole";
}

}  // namespace

#endif
