// One graphics screenshot on a busy frame: both files velaro writes (the indexed frame and the
// 1280 x 960 view), beside the same view written as RGB at libpng's default compression, as it
// once was. And velaro's own screenshots (the colour grid, a banner's text screen, the spiral):
// their bytes beside what `optipng -o2` makes of the same files, and the time of the spiral's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/canvas.h"
#include "platform/output/png_write.h"
#include "platform/output/screenshot.h"
#include "tests/video_states.h"

namespace {

// A 320 x 200 frame in 256 colours full of lines of every colour, as a spiral pass leaves it: no
// long runs for the compressor to find.
qx::VideoState busy_frame() {
    std::vector<qx::Rgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(
            {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i)});
    qx::VideoState v = qx::test::graphics_state(320, 200, std::move(palette));
    const qx::Canvas canvas = v.canvas();
    for (int arm = 0; arm < 720; ++arm) {
        const double a = arm * 0.2269, r = 2.0 + arm * 0.3;
        draw_line(canvas, 160, 100, 160 + static_cast<int>(r * std::cos(a)),
                  100 + static_cast<int>(r * std::sin(a)), static_cast<uint8_t>(arm % 256));
    }
    return v;
}

// A folder for the run's files, removed with everything in it when the run ends.
struct BenchDir {
    std::string path;
    BenchDir() {
        path = std::filesystem::temp_directory_path() / "qx-shot-bench-XXXXXX";
        if (!mkdtemp(path.data())) std::abort();
    }
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& bench_dir() {
    static const BenchDir dir;
    return dir.path;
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

// The programs' environment without QX_ settings, these added.
std::vector<std::string> environment(const std::vector<std::string>& settings) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("QX_", 0) != 0) env.emplace_back(*e);
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

// Runs a program with args and settings, its input and output /dev/null; whether it exited 0.
bool run(const std::string& exe, const std::vector<std::string>& args,
         const std::vector<std::string>& settings) {
    std::vector<std::string> env = environment(settings);
    std::vector<std::string> arg_strings{exe};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : arg_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// velaro's screenshots at 2 s (the colour grid), 10 s (a banner's text screen) and 40 s (the
// spiral) of virtual time, in a folder of their own: velaro-0001..0003.
const std::string& velaro_shots() {
    static const std::string dir = [] {
        const std::string d = bench_dir() + "/velaro";
        std::filesystem::create_directory(d);
        if (!run(std::string(QX_BIN_DIR) + "/velaro", {},
                 {"QX_VIDEO=none", "QX_CLOCK=virtual", "QX_SHOT=" + d,
                  "QX_SHOT_AT=2000,10000,40000", "QX_KEYS=41000:a"}))
            return std::string();
        return d;
    }();
    return dir;
}

// The bytes of velaro's screenshots beside optipng's (-o2) of the same files, in counters
// <file>_bytes and <file>_optipng_bytes (the latter missing when optipng is not installed).
void BM_VelaroShotBytesAgainstOptipng(benchmark::State& state) {
    const std::string dir = velaro_shots();
    if (dir.empty()) {
        state.SkipWithError("velaro did not run");
        return;
    }
    const std::pair<const char*, const char*> files[] = {
        {"grid", "velaro-0001.png"},   {"grid_view", "velaro-0001-view.png"},
        {"text", "velaro-0002.png"},   {"text_view", "velaro-0002-view.png"},
        {"spiral", "velaro-0003.png"}, {"spiral_view", "velaro-0003-view.png"},
    };
    for (auto _ : state) {
        for (const auto& [name, file] : files) {
            const std::string path = dir + "/" + file;
            std::error_code missing;
            const auto bytes = std::filesystem::file_size(path, missing);
            if (missing) {
                state.SkipWithError((path + " was not written").c_str());
                return;
            }
            state.counters[std::string(name) + "_bytes"] = static_cast<double>(bytes);
            const std::string optimised = dir + "/optipng-" + file;
            std::filesystem::remove(optimised);
            if (run("optipng", {"-quiet", "-o2", "-out", optimised, path}, {}))
                state.counters[std::string(name) + "_optipng_bytes"] =
                    static_cast<double>(std::filesystem::file_size(optimised));
        }
    }
}
BENCHMARK(BM_VelaroShotBytesAgainstOptipng)->Iterations(1)->Unit(benchmark::kMillisecond);

// An indexed PNG read back: its colour numbers and palette (false when it is not one).
bool read_indexed(const std::string& path, qx::VideoState& v) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    png_colorp colors = nullptr;
    int count = 0;
    const bool ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                    png_get_bit_depth(png, info) == 8 &&
                    png_get_PLTE(png, info, &colors, &count) == PNG_INFO_PLTE;
    if (ok) {
        v = qx::test::graphics_state(static_cast<int>(png_get_image_width(png, info)),
                                     static_cast<int>(png_get_image_height(png, info)),
                                     std::vector<qx::Rgb>(256));
        for (int y = 0; y < v.height; ++y)
            rows.push_back(&v.framebuffer[static_cast<size_t>(y) * static_cast<size_t>(v.width)]);
        png_read_image(png, rows.data());
        for (int i = 0; i < count; ++i)
            v.palette[static_cast<size_t>(i)] = {colors[i].red, colors[i].green, colors[i].blue};
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

// A screenshot of velaro's spiral frame (both files), as velaro takes it.
void BM_VelaroSpiralScreenshot(benchmark::State& state) {
    qx::VideoState v;
    if (velaro_shots().empty() || !read_indexed(velaro_shots() + "/velaro-0003.png", v)) {
        state.SkipWithError("no spiral screenshot of velaro's");
        return;
    }
    const std::string dir = bench_dir() + "/spiral";
    std::filesystem::create_directory(dir);
    for (auto _ : state) {
        std::string error;
        int number = 1;
        if (qx::write_screenshot(v, dir, "bench", number, error).empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(dir + "/bench-0001.png");
        std::filesystem::remove(dir + "/bench-0001-view.png");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VelaroSpiralScreenshot)->Unit(benchmark::kMillisecond);

}  // namespace
