// The rasterizer against the plain memory operations it stands on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/plain_line.h"
#include "platform/core/canvas.h"

namespace {

// Two pairs of timings: a full-canvas fill against memset over the same 64,000 bytes, and
// draw_line against an unclipped Bresenham loop over the same lines. Both sides of a pair report
// the same unit, bytes or lines per second, so their rates compare directly. Buffers and line
// lists are built outside the timed loops.
constexpr int kWidth = 320, kHeight = 200;

void BM_FullScreenBar(benchmark::State& state) {
    std::vector<uint8_t> pixels(kWidth * kHeight);
    qx::Canvas canvas{pixels.data(), kWidth, kHeight, kWidth};
    uint8_t color = 0;
    for (auto _ : state) {
        // The colour changes on each pass, wrapping from 255 to 0, so a pass never rewrites the
        // values already there.
        qx::fill_rect(canvas, 0, 0, kWidth, kHeight, ++color);
        // Together these two make the compiler assume the pixels are read, so it cannot drop the
        // stores as dead.
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_FullScreenBar);

void BM_MemsetSameBytes(benchmark::State& state) {
    std::vector<uint8_t> pixels(kWidth * kHeight);
    uint8_t color = 0;
    for (auto _ : state) {
        std::memset(pixels.data(), ++color, pixels.size());
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_MemsetSameBytes);

// A mix of lines as the spiral draws them: half short, half long, about a third of their length
// off the canvas.
struct Line {
    int x0, y0, x1, y1;
};
std::vector<Line> line_mix() {
    // The fixed seed gives both line benchmarks the same list.
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> x(-74, 393), y(-44, 243), near(-6, 6);
    std::vector<Line> lines;
    for (int i = 0; i < 2000; ++i) {
        const int x0 = x(gen), y0 = y(gen);
        if (i % 2 == 0)
            lines.push_back({x0, y0, x0 + near(gen), y0 + near(gen)});
        else
            lines.push_back({x0, y0, x(gen), y(gen)});
    }
    return lines;
}

void BM_LineMix(benchmark::State& state) {
    std::vector<uint8_t> pixels(kWidth * kHeight);
    qx::Canvas canvas{pixels.data(), kWidth, kHeight, kWidth};
    const std::vector<Line> lines = line_mix();
    uint8_t color = 0;
    for (auto _ : state) {
        ++color;
        for (const Line& l : lines)
            qx::draw_line(canvas, l.x0, l.y0, l.x1, l.y1, color);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    // One item is one line, 2,000 per iteration, whatever its length.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_LineMix);

// The same lines drawn whole by a plain Bresenham loop on a surface large enough to hold them.
void BM_PlainBresenhamMix(benchmark::State& state) {
    // The margins must cover the ranges in line_mix: x runs from -74 - 6 = -80 to 393 + 6 = 399,
    // shifted to 0..479; y from -50 to 249, shifted to 0..299. Widening those ranges means
    // enlarging this surface, since plain_line checks no bounds.
    constexpr int kMarginX = 80, kMarginY = 50, kBigWidth = 480, kBigHeight = 300;
    std::vector<uint8_t> pixels(kBigWidth * kBigHeight);
    const std::vector<Line> lines = line_mix();
    uint8_t color = 0;
    for (auto _ : state) {
        ++color;
        for (const Line& l : lines) {
            qx::bench::plain_line(pixels.data(), kBigWidth, l.x0 + kMarginX, l.y0 + kMarginY,
                                  l.x1 + kMarginX, l.y1 + kMarginY, color);
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_PlainBresenhamMix);

}  // namespace
