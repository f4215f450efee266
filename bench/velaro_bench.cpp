// velaro's inner loops through the real platform calls, headless at max speed, each beside the
// plain work it stands for: a spiral pass beside its arithmetic alone, a banner scroll step beside
// a memmove of the text screen, a full-screen bar beside a memset, the zoom and the countdown
// beside a memset of each of their calls' pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/plain_line.h"
#include "platform/core/canvas.h"
#include "platform/core/draw_op.h"

namespace {

// The machine is built on first use; these must be set before.
const bool g_env = [] {
    setenv("QX_VIDEO", "none", 1);
    setenv("QX_CLOCK", "virtual", 1);
    setenv("QX_SPEED", "max", 1);
    setenv("QX_KEYS", "100000000:a", 1);  // a key far beyond any run
    unsetenv("QX_TRACE");
    unsetenv("QX_SHOT_AT");
    return true;
}();

}  // namespace

// velaro itself, built in.
#define QX_PROGRAM_SOURCE "velaro/velaro.cpp"
#define QX_PROGRAM_MAIN velaro_main
#include "tests/program_source.h"

namespace {

// Passes per measurement. The process's generator runs on through Espiral's repetitions (the
// second draws passes 121-240, the third 241-360), so the arithmetic benchmarks keep generators
// that run on the same way: repetition k of each covers the same passes, whose pixel counts differ
// by up to a tenth from block to block.
constexpr int kPasses = 120;

// The platform's generator (the same rule), so the arithmetic pass picks what Espiral picks.
struct Lcg {
    uint32_t state = 1;
    int next() {
        state = state * 22695477u + 1u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }
};

void ensure_graphics() {
    if (dimx == 0 || getmaxx() == 0) Inicia_Graficos();
}

// One pass of Espiral with the moveto, lineto and setcolor calls replaced by line(x0, y0, x1, y1,
// colour): nothing for the arithmetic alone.
struct NoLines {
    void operator()(int, int, int, int, int) const {}
};
template <typename LineSink>
void spiral_arithmetic(Lcg& rng, const LineSink& line) {
    double ia = 0, ir = 0, isin = 0, icos = 0, rlim = 0, r = 0;
    double c = 0, s = 0, old_c = 0, old_s = 0, ca = 0, old_ca = 0;
    int16_t old_col = 0, ang = 0, x = 0, y = 0, old_x = 0, old_y = 0;
    rlim = centroY * 2.5;
    ia = (rng.next() % 3600) / 10.0;
    ir = (rng.next() % 200) / 100.0 + 1;
    isin = std::sin(ia * grad);
    icos = std::cos(ia * grad);
    old_col = static_cast<int16_t>(rng.next() % 96 + 1);
    benchmark::DoNotOptimize(old_col);
    for (ang = 1; ang < 180; ang++) {
        r = 0;
        old_s = std::sin(ang - 1);
        s = std::sin(ang);
        old_c = std::cos(ang - 1);
        c = std::cos(ang);
        old_x = x = centroX;
        old_y = y = centroY;
        while (r < rlim) {
            benchmark::DoNotOptimize(old_x);
            benchmark::DoNotOptimize(old_y);
            const int line_x = old_x, line_y = old_y;
            old_ca = old_c;
            old_c = old_c * icos - old_s * isin;
            old_s = old_s * icos + old_ca * isin;
            old_x = static_cast<int16_t>(centroX + std::floor(r * old_c * cuadra + 0.5));
            old_y = static_cast<int16_t>(centroY + std::floor(r * old_s + 0.5));
            benchmark::DoNotOptimize(old_x);
            benchmark::DoNotOptimize(old_y);
            line(line_x, line_y, old_x, old_y, 0);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
            ca = c;
            c = c * icos - s * isin;
            s = s * icos + ca * isin;
            const int from_x = x, from_y = y;
            x = static_cast<int16_t>(centroX + std::floor(r * c * cuadra + 0.5));
            y = static_cast<int16_t>(centroY + std::floor(r * s + 0.5));
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
            line(from_x, from_y, x, y, old_col);
            r = r + ir;
        }
    }
}

// Registered first: the process's generator then gives Espiral the passes Lcg{} gives the
// arithmetic (velaro calls rand nowhere else here).
void BM_SpiralPass(benchmark::State& state) {
    ensure_graphics();
    for (auto _ : state)
        for (int i = 0; i < kPasses; ++i)
            Espiral();
    state.counters["passes"] = kPasses;
    state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_SpiralPass)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SpiralArithmetic(benchmark::State& state) {
    ensure_graphics();  // the screen-derived globals
    static Lcg rng;     // on through the repetitions, as the process's generator is
    for (auto _ : state)
        for (int i = 0; i < kPasses; ++i)
            spiral_arithmetic(rng, NoLines{});
    // Untimed: the pixels the first passes put on the screen, to show what the drawing has to do.
    std::vector<uint8_t> pixels(size_t{320} * 200);
    const qx::Canvas canvas{pixels.data(), 320, 200, 320};
    double drawn = 0;
    Lcg first;
    for (int i = 0; i < kPasses; ++i)
        spiral_arithmetic(first, [&](int x0, int y0, int x1, int y1, int color) {
            drawn += static_cast<double>(
                qx::draw_line(canvas, x0, y0, x1, y1, static_cast<uint8_t>(color)));
        });
    state.counters["passes"] = kPasses;
    state.counters["pixels_per_pass"] = drawn / kPasses;
    state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_SpiralArithmetic)->Iterations(1)->Unit(benchmark::kMillisecond);

// The arithmetic with each segment drawn whole by a plain Bresenham loop, on a surface large
// enough for the arms that reach past the screen edges: the least a pass can cost with drawing.
void BM_SpiralPlainLines(benchmark::State& state) {
    ensure_graphics();
    constexpr int kMarginX = 320, kMarginY = 280, kBigWidth = 960, kBigHeight = 760;
    std::vector<uint8_t> pixels(size_t{kBigWidth} * kBigHeight);
    auto plain_line = [&](int x0, int y0, int x1, int y1, int color) {
        qx::bench::plain_line(pixels.data(), kBigWidth, x0 + kMarginX, y0 + kMarginY, x1 + kMarginX,
                              y1 + kMarginY, static_cast<uint8_t>(color));
    };
    static Lcg rng;  // on through the repetitions, as the process's generator is
    for (auto _ : state) {
        for (int i = 0; i < kPasses; ++i)
            spiral_arithmetic(rng, plain_line);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["passes"] = kPasses;
    state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_SpiralPlainLines)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullScreenBarCall(benchmark::State& state) {
    ensure_graphics();
    int16_t color = 0;
    for (auto _ : state) {
        setfillstyle(SOLID_FILL, ++color);
        bar(0, 0, 319, 199);
    }
}
BENCHMARK(BM_FullScreenBarCall);

void BM_Memset64000(benchmark::State& state) {
    std::vector<uint8_t> pixels(size_t{320} * 200);
    uint8_t color = 0;
    for (auto _ : state) {
        std::memset(pixels.data(), ++color, pixels.size());
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memset64000);

// The zoom and the countdown of the colour stage, as a run of velaro draws them: the walk's colour
// col_e is the generator's first number as Muestra_256c takes it, the walk ends on that colour's
// cell and the zoom grows from the cell after it (a corner of the grid, far from the middle: the
// rectangles are larger, for longer). Each drawing call as a DrawOp, for counting.
std::vector<qx::DrawOp> zoom_and_countdown() {
    std::vector<qx::DrawOp> ops;
    const auto col_e = static_cast<int16_t>((Lcg{}.next() % 2540) / 10 + 1);
    const auto c = static_cast<uint8_t>(col_e);
    constexpr int16_t a_x = 320 / 16, a_y = 200 / 16;
    int16_t x = 0, y = 0, col = 0;
    while (y < 16 && col != col_e) {
        x = 0;
        while (x < 16 && col != col_e) {
            col++;
            x++;
        }
        y++;
    }
    auto x_x = static_cast<int16_t>(x * a_x), y_y = static_cast<int16_t>(y * a_y);
    auto X_x = static_cast<int16_t>(x * a_x + a_x), Y_y = static_cast<int16_t>(y * a_y + a_y);
    while (x_x > 0 || X_x < 320 || y_y > 0 || Y_y < 200) {
        ops.push_back(qx::DrawOp::fill(x_x, y_y, X_x, Y_y, c));
        if (x_x > 0) x_x--;
        if (X_x < 320) X_x++;
        if (y_y > 0) y_y--;
        if (Y_y < 200) Y_y++;
    }
    for (int n = 5; n >= 0; n--) {
        for (int k = 0; k < 5; k++) {
            ops.push_back(qx::DrawOp::fill(0, 0, 320, 200, 0));
            ops.push_back(qx::DrawOp::fill(0, 0, 320, 200, c));
        }
        const char digit[2] = {static_cast<char>('0' + n), 0};
        ops.push_back(qx::DrawOp::glyphs(64, 4, digit, 24, 255));
    }
    return ops;
}

// The same calls through the graphics services: setfillstyle, bar, settextstyle, outtextxy.
void BM_ZoomAndCountdownCalls(benchmark::State& state) {
    ensure_graphics();
    const std::vector<qx::DrawOp> ops = zoom_and_countdown();
    double pixels = 0;
    for (const qx::DrawOp& op : ops)
        pixels += static_cast<double>(qx::draw_op_pixels(320, 200, op));
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 24);
    for (auto _ : state) {
        for (const qx::DrawOp& op : ops) {
            if (op.kind == qx::DrawOp::Kind::Text) {
                setcolor(op.color);
                outtextxy(static_cast<int16_t>(op.x0), static_cast<int16_t>(op.y0),
                          op.text.c_str());
            } else {
                setfillstyle(SOLID_FILL, op.color);
                bar(static_cast<int16_t>(op.x0), static_cast<int16_t>(op.y0),
                    static_cast<int16_t>(op.x1), static_cast<int16_t>(op.y1));
            }
        }
    }
    state.counters["pixels"] = pixels;
}
BENCHMARK(BM_ZoomAndCountdownCalls)->Unit(benchmark::kMillisecond);

// A memset of each call's pixels, on a buffer the size of the screen.
void BM_ZoomAndCountdownMemset(benchmark::State& state) {
    std::vector<size_t> sizes;
    for (const qx::DrawOp& op : zoom_and_countdown())
        sizes.push_back(static_cast<size_t>(qx::draw_op_pixels(320, 200, op)));
    std::vector<uint8_t> pixels(size_t{320} * 200);
    uint8_t color = 0;
    for (auto _ : state) {
        for (const size_t n : sizes)
            std::memset(pixels.data(), ++color, n);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZoomAndCountdownMemset)->Unit(benchmark::kMillisecond);

// The plain fills of the same rectangles, a memset a row, and the text's pixels in one memset:
// what a rectangle narrower than the screen costs at the least.
void BM_ZoomAndCountdownRowMemsets(benchmark::State& state) {
    struct Rect {
        int left, top, width, height;
    };
    std::vector<Rect> rects;
    for (const qx::DrawOp& op : zoom_and_countdown()) {
        if (op.kind == qx::DrawOp::Kind::Text) {
            rects.push_back({0, 0, static_cast<int>(qx::draw_op_pixels(320, 200, op)), 1});
            continue;
        }
        const int left = std::max(op.x0, 0), right = std::min(op.x1, 319);
        const int top = std::max(op.y0, 0), bottom = std::min(op.y1, 199);
        rects.push_back({left, top, right - left + 1, bottom - top + 1});
    }
    std::vector<uint8_t> pixels(size_t{320} * 200);
    uint8_t color = 0;
    for (auto _ : state) {
        for (const Rect& r : rects) {
            ++color;
            if (r.width == 320 || r.height == 1) {
                std::memset(pixels.data() + r.top * 320, color, size_t(r.width) * size_t(r.height));
                continue;
            }
            for (int y = r.top; y < r.top + r.height; ++y)
                std::memset(pixels.data() + y * 320 + r.left, color, static_cast<size_t>(r.width));
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZoomAndCountdownRowMemsets)->Unit(benchmark::kMillisecond);

void BM_ImprimeStep(benchmark::State& state) {
    closegraph();
    pone_atributos();
    char column[16] = {};
    int step = 0;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i)
            column[i] = ((step + i) / 3 % 2) ? char(0x80) : 0;
        imprime(column);
        ++step;
    }
    benchmark::DoNotOptimize(static_cast<uint8_t>(text_memory()[0]));
}
BENCHMARK(BM_ImprimeStep);

void BM_Memmove4000(benchmark::State& state) {
    std::vector<uint8_t> screen(4002, 0x20);
    for (auto _ : state) {
        std::memmove(screen.data(), screen.data() + 2, 4000);
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memmove4000);

}  // namespace
