// One graphics screenshot on a busy frame: both files velaro writes (the indexed frame and the
// 1280 x 960 view), beside the same view written as RGB at libpng's default compression, as it
// once was.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/canvas.h"
#include "platform/output/png_write.h"
#include "platform/output/screenshot.h"

namespace {

// A 320 x 200 frame in 256 colours full of lines of every colour, as a spiral pass leaves it: no
// long runs for the compressor to find.
qx::VideoState busy_frame() {
    qx::VideoState v;
    v.graphics = true;
    v.width = 320;
    v.height = 200;
    v.colors = 256;
    v.framebuffer.assign(320 * 200, 0);
    v.palette.resize(256);
    for (int i = 0; i < 256; ++i)
        v.palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7),
                                             static_cast<uint8_t>(255 - i)};
    const qx::Canvas canvas = v.canvas();
    for (int arm = 0; arm < 720; ++arm) {
        const double a = arm * 0.2269, r = 2.0 + arm * 0.3;
        draw_line(canvas, 160, 100, 160 + static_cast<int>(r * std::cos(a)),
                  100 + static_cast<int>(r * std::sin(a)), static_cast<uint8_t>(arm % 256));
    }
    return v;
}

std::string bench_dir() {
    static const std::string dir = [] {
        std::string d = std::filesystem::temp_directory_path() / "qx-shot-bench-XXXXXX";
        if (!mkdtemp(d.data())) std::abort();
        return d;
    }();
    return dir;
}

void BM_GraphicsScreenshot(benchmark::State& state) {
    const qx::VideoState v = busy_frame();
    uintmax_t view_bytes = 0;
    for (auto _ : state) {
        std::string error;
        int number = 1;
        if (qx::write_screenshot(v, bench_dir(), "bench", number, error).empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        // A shot never replaces another: each is taken into a folder that holds none yet.
        if (number != 1) continue;
        state.PauseTiming();
        view_bytes = std::filesystem::file_size(bench_dir() + "/bench-0001-view.png");
        std::filesystem::remove(bench_dir() + "/bench-0001.png");
        std::filesystem::remove(bench_dir() + "/bench-0001-view.png");
        state.ResumeTiming();
    }
    state.counters["view_kb"] = static_cast<double>(view_bytes) / 1024;
}
BENCHMARK(BM_GraphicsScreenshot)->Unit(benchmark::kMillisecond);

// The view as RGB pixels at the default level: what a shot cost before it went indexed.
void BM_RgbViewDefaultLevel(benchmark::State& state) {
    const qx::VideoState v = busy_frame();
    int w = 0, h = 0;
    const std::vector<uint8_t> view = qx::render_view(v, w, h);
    for (auto _ : state) {
        std::vector<uint8_t> rgb(view.size() * 3);
        for (size_t i = 0; i < view.size(); ++i) {
            const qx::Rgb c = v.palette[view[i]];
            rgb[i * 3] = c.r;
            rgb[i * 3 + 1] = c.g;
            rgb[i * 3 + 2] = c.b;
        }
        std::string error;
        if (!qx::write_rgb_png(bench_dir() + "/rgb.png", w, h, rgb, error, -1)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_RgbViewDefaultLevel)->Unit(benchmark::kMillisecond);

}  // namespace
