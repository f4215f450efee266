// What the terminal backend writes: bytes per banner scroll step and per graphics frame, the
// numbers that decide whether a run stays smooth over a slow link.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/display/tty/tty_render.h"
#include "tests/video_states.h"

namespace {

constexpr int kColumns = 160;
constexpr int kRows = 60;
constexpr bool kRepeat = true;  // a terminal that repeats characters, as xterm and its kin do

// The banner stage's screen: a red band (columns 0-38) and a black one, and giant letters of
// full blocks; each step moves every character one column left and fills column 79 anew.
qx::VideoState banner_screen() {
    qx::VideoState video;
    video.cursor_type = 0;
    for (int r = 0; r < qx::kTextRows; ++r)
        for (int c = 0; c < qx::kTextColumns; ++c) {
            const long at = (r * qx::kTextColumns + c) * 2;
            video.text.write(at, ((c / 8 + r / 4) % 3 == 0) ? 0xDB : 0x20);
            video.text.write(at + 1, c <= 38 ? 0x40 : 0x04);
        }
    return video;
}

void scroll_step(qx::VideoState& video, int step) {
    for (int r = 0; r < qx::kTextRows; ++r) {
        for (int c = 1; c < qx::kTextColumns; ++c)
            video.text.write((r * qx::kTextColumns + c - 1) * 2,
                             video.text.read((r * qx::kTextColumns + c) * 2));
        video.text.write((r * qx::kTextColumns + 79) * 2,
                         ((step / 8 + r / 4) % 3 == 0) ? 0xDB : 0x20);
    }
}

void BM_BannerScrollStep(benchmark::State& state) {
    qx::TtyRenderer renderer(kColumns, kRows, state.range(0) != 0, false, kRepeat);
    qx::VideoState video = banner_screen();
    std::string out;
    renderer.render(video, out);
    int step = 0;
    size_t bytes = 0, cells = 0;
    for (auto _ : state) {
        const auto before = video.text.bytes();
        scroll_step(video, step++);
        const auto& after = video.text.bytes();
        for (size_t i = 0; i < before.size(); i += 2)
            cells += before[i] != after[i] || before[i + 1] != after[i + 1];
        out.clear();
        renderer.render(video, out);
        bytes += out.size();
    }
    state.counters["bytes_per_step"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    // Text cells whose character or attribute the step changed.
    state.counters["cells_changed_per_step"] =
        benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BannerScrollStep)->ArgName("truecolor")->Arg(1)->Arg(0);

// A 320 x 200 frame of the 256-colour grid, drawn whole (as after a resize).
void BM_FullGraphicsFrame(benchmark::State& state) {
    qx::TtyRenderer renderer(kColumns, kRows, state.range(0) != 0, false, kRepeat);
    std::vector<qx::Rgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(
            {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    qx::VideoState video = qx::test::graphics_state(320, 200, std::move(palette));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            video.framebuffer[static_cast<size_t>(y * 320 + x)] =
                static_cast<uint8_t>(y / 12 * 16 + x / 20);
    std::string out;
    size_t bytes = 0;
    for (auto _ : state) {
        renderer.resize(kColumns, kRows);
        out.clear();
        renderer.render(video, out);
        bytes += out.size();
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    // A frame drawn whole changes every terminal cell.
    state.counters["cells_changed_per_frame"] = kColumns * kRows;
}
BENCHMARK(BM_FullGraphicsFrame)->ArgName("truecolor")->Arg(1)->Arg(0);

}  // namespace
