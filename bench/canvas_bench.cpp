// The rasterizer against the plain memory operations it stands on.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/canvas.h"

namespace {

constexpr int kWidth = 320, kHeight = 200;

void BM_FullScreenBar(benchmark::State& state) {
    std::vector<uint8_t> pixels(kWidth * kHeight);
    qx::Canvas canvas{pixels.data(), kWidth, kHeight, kWidth};
    uint8_t color = 0;
    for (auto _ : state) {
        qx::fill_rect(canvas, 0, 0, kWidth, kHeight, ++color);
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

}  // namespace
