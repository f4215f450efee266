// The window's per-frame conversion of colour numbers to ARGB pixels, beside a plain copy of the
// bytes it writes (320 x 200 x 4 = 256,000).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/output/frame_argb.h"

namespace {

// Input and output buffers are filled or allocated before each timed loop, so the loops measure
// the conversion or the copy and not the setup. Throughput counts bytes written, four per output
// pixel, which lets the indexed conversion, the plain copy and the text conversion be compared as
// rates although the text image has its own size.
constexpr int kWidth = 320, kHeight = 200;
constexpr size_t kArgbBytes = size_t{kWidth} * kHeight * 4;

std::vector<qx::Rgb> test_palette() {
    std::vector<qx::Rgb> p;
    // The narrowing to eight bits wraps the green ramp: entry 100 becomes {100, 44, 155}, since
    // 300 - 256 = 44.
    for (int i = 0; i < 256; ++i)
        p.push_back({uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
    return p;
}

void BM_IndexedToArgbFrame(benchmark::State& state) {
    std::vector<uint8_t> frame(size_t{kWidth} * kHeight);
    // Neighbours differ by 7 modulo 256 and the row term shifts each line: pixel 0 is 0, pixel 320
    // is 2241 mod 256 = 193.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 7 + i / kWidth);
    std::vector<uint32_t> out(frame.size());
    const std::vector<qx::Rgb> palette = test_palette();
    for (auto _ : state) {
        // The lookup is built per frame, as the window does.
        qx::indexed_to_argb(frame.data(), kWidth, kHeight, kWidth, qx::palette_lut(palette),
                            out.data(), kWidth * 4);
        // Nothing reads the pixels afterwards, so these two calls keep the compiler from dropping
        // the writes.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArgbBytes));
}
BENCHMARK(BM_IndexedToArgbFrame);

void BM_MemcpySameBytes(benchmark::State& state) {
    std::vector<uint8_t> src(kArgbBytes, 0x5A), dst(kArgbBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kArgbBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArgbBytes));
}
BENCHMARK(BM_MemcpySameBytes);

void BM_TextScreenToArgb(benchmark::State& state) {
    qx::VideoState video;
    // Characters sit at even offsets and attributes at odd ones; offset 28 gets 'C' (28 % 26 = 2)
    // and offset 29 gets attribute 28.
    for (long i = 0; i < qx::kTextBytes; i += 2) {
        video.text.write(i, uint8_t('A' + i % 26));
        video.text.write(i + 1, uint8_t(i));
    }
    std::vector<uint32_t> out(size_t{qx::kTextPixelWidth} * qx::kTextPixelHeight);
    // Advances once per iteration, so successive conversions get successive frame numbers.
    uint64_t frame = 0;
    for (auto _ : state) {
        qx::text_to_argb(video, frame++, out.data(), qx::kTextPixelWidth * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size() * 4));
}
BENCHMARK(BM_TextScreenToArgb);

}  // namespace
