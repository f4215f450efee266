// Recording presented frames (QX_RECORD) beside presenting the same frames in the window: a run
// that records must not be slowed by it, so a frame should cost the recording no more than it
// costs the window. Three kinds of frame, as velaro presents them: a spiral pass growing (a few
// short lines a frame), a banner scrolling (the text screen, most of it changed), the countdown
// flickering (the whole screen refilled).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/canvas.h"
#include "platform/core/clock.h"
#include "platform/core/fonts.h"
#include "platform/display/display.h"
#include "platform/display/sdl/display_sdl.h"
#include "platform/output/gif_record.h"
#include "platform/output/text_look.h"
#include "tests/e2e/xvfb_server.h"
#include "tests/video_states.h"

namespace {

constexpr int kFrames = 70;  // one second of frames per kind

std::vector<qx::Rgb> vga_like_palette() {
    std::vector<qx::Rgb> p;
    for (int i = 0; i < 256; ++i)
        p.push_back(i < 16 ? qx::text_color(i)
                           : qx::Rgb{uint8_t(i * 37), uint8_t(i * 11), uint8_t(255 - i)});
    return p;
}

qx::VideoState graphics_mode() {
    return qx::test::graphics_state(320, 200, vga_like_palette());
}

// A spiral arm turning, a few dozen short segments a frame, each frame erasing the arm before.
std::vector<qx::VideoState> spiral_frames() {
    std::vector<qx::VideoState> frames;
    qx::VideoState v = graphics_mode();
    const double twist = 13.0 * 3.14159265 / 180;
    for (int f = 0; f < kFrames; ++f) {
        for (int arm = 0; arm < 6; ++arm) {
            const int ang = f * 6 + arm;
            for (int pass = 0; pass < 2; ++pass) {
                const double start = ang - 1 + pass;
                int x0 = 160, y0 = 100;
                for (int k = 0; k < 89; ++k) {
                    const double r = k * 2.82, dir = start + (k + 1) * twist;
                    const int x = 160 + static_cast<int>(std::floor(r * std::cos(dir) * 1.2 + 0.5));
                    const int y = 100 + static_cast<int>(std::floor(r * std::sin(dir) + 0.5));
                    qx::draw_line(v.canvas(), x0, y0, x, y, pass == 0 ? 0 : 35);
                    x0 = x;
                    y0 = y;
                }
            }
        }
        frames.push_back(v);
    }
    return frames;
}

// Giant letters scrolling through two colour bands, about five scroll steps a frame.
std::vector<qx::VideoState> banner_frames() {
    std::vector<qx::VideoState> frames;
    qx::VideoState v;
    v.cursor_type = 0;
    for (int r = 0; r < qx::kTextRows; ++r)
        for (int c = 0; c < qx::kTextColumns; ++c)
            v.text.write(r * 160 + c * 2 + 1, c < 39 ? 0x40 : 0x04);
    const char* text = "Esto es solo una demostacion";
    int step = 0;
    for (int f = 0; f < kFrames; ++f) {
        for (int s = 0; s < 5; ++s, ++step) {
            for (int r = 0; r < qx::kTextRows; ++r)
                for (int c = 1; c < qx::kTextColumns; ++c)
                    v.text.write(r * 160 + (c - 1) * 2, v.text.read(r * 160 + c * 2));
            const auto ch = static_cast<uint8_t>(text[(step / 64) % 28]);
            for (int g = 0; g < 13; ++g) {
                const uint8_t bits = qx::rom_font_8x16[ch * 16u + static_cast<unsigned>(g)];
                const bool set = bits & (0x80 >> ((step / 8) % 8));
                for (int r = 2 * g; r < 2 * g + 2 && r < qx::kTextRows; ++r)
                    v.text.write(r * 160 + 79 * 2, set ? 0xDB : 0x20);
            }
        }
        frames.push_back(v);
    }
    return frames;
}

// The whole screen filled black or in the picked colour, a giant digit on every other frame.
std::vector<qx::VideoState> countdown_frames() {
    std::vector<qx::VideoState> frames;
    qx::VideoState v = graphics_mode();
    for (int f = 0; f < kFrames; ++f) {
        qx::fill_rect(v.canvas(), 0, 0, 319, 199, f % 3 == 0 ? 0 : 35);
        if (f % 2 == 0) {
            const uint8_t digit = static_cast<uint8_t>('0' + f % 6);
            qx::draw_text(v.canvas(), 64, 4, {&digit, 1}, qx::graph_font_8x8, 8, 24, 255);
        }
        frames.push_back(v);
    }
    return frames;
}

const std::vector<qx::VideoState>& frames_of(int kind) {
    static const std::vector<qx::VideoState> spiral = spiral_frames();
    static const std::vector<qx::VideoState> banner = banner_frames();
    static const std::vector<qx::VideoState> countdown = countdown_frames();
    return kind == 0 ? spiral : kind == 1 ? banner : countdown;
}

const char* const kKinds[] = {"spiral", "banner", "countdown"};

// Each frame added to a recording, written to a real file; per frame.
void BM_RecordFrame(benchmark::State& state) {
    const auto& frames = frames_of(static_cast<int>(state.range(0)));
    const std::string path = "/tmp/qx-record-bench-" + std::to_string(getpid()) + ".gif";
    std::string error;
    int64_t t = 0;
    // Exact timing encodes every frame; the browser's 20 ms steps leave some out.
    auto recording =
        qx::GifRecording::open(path, qx::GifRecording::Create::Replace, qx::RecordTiming::Exact,
                               qx::RecordShape::Monitor, error);
    size_t i = 0;
    for (auto _ : state) {
        if (!recording->add(frames[i], t, error)) state.SkipWithError(error.c_str());
        t += qx::kFrameNs;
        if (++i == frames.size()) i = 0;
    }
    recording->finish(t, error);
    unlink(path.c_str());
    state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_RecordFrame)->Arg(0)->Arg(1)->Arg(2);

// Each frame presented in the window, a 1280 x 960 one on an X server of the benchmark's own:
// per frame, waiting for each present to be done (the window presents on a thread of its own).
void BM_PresentFrameInWindow(benchmark::State& state) {
    const auto& frames = frames_of(static_cast<int>(state.range(0)));
    qx::test::VirtualScreen screen("1280x1024x24");
    setenv("DISPLAY", screen.name().c_str(), 1);
    qx::Settings settings;
    std::string why;
    qx::ProbedWindow window = qx::open_probed_window({"velaro", true, &settings, nullptr}, why);
    std::unique_ptr<qx::Display>& display = window.display;
    if (!display) {
        state.SkipWithError(("no window: " + why).c_str());
        for (auto _ : state) {
        }
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        window.probe->present_now(frames[i]);
        display->poll();
        if (++i == frames.size()) i = 0;
    }
    display->restore();
    state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_PresentFrameInWindow)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
