// velaro's window on a Wayland compositor: weston, on its X backend inside an X server of the
// test's own and drawing with its software renderer (pixman), so that no GPU is used, the picture
// read back with weston's own screenshooter; and weston's headless backend, which offers no seat.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_palette.h"
#include "run.h"
#ifdef QX_HAVE_X11
#include "xvfb.h"
#endif

namespace {

bool installed(const char* path) {
    return access(path, X_OK) == 0;
}

// A weston of the test's own in a private runtime folder, killed with its clients at the end.
class Weston {
public:
    Weston(const std::vector<std::string>& args, const std::string& x_display) {
        runtime_ = qx::test::make_temp_dir();
        chmod(runtime_.c_str(), 0700);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            if (x_display.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", x_display.c_str(), 1);
            std::vector<std::string> all = {"/usr/bin/weston", "--socket=qx-test", "--idle-time=0"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
        // Up once its socket is there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(runtime_ + "/qx-test") &&
               std::chrono::steady_clock::now() < deadline && waitpid(pid_, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        up_ = std::filesystem::exists(runtime_ + "/qx-test");
    }
    ~Weston() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool up() const { return up_; }
    const std::string& runtime() const { return runtime_; }

    // The compositor's whole output, taken by weston-screenshooter, as 0xRRGGBB; empty if none.
    std::vector<uint32_t> screenshot(int& width, int& height) const {
        const std::string dir = qx::test::make_temp_dir();
        qx::test::run_program("/usr/bin/weston-screenshooter",
                              {.env = {{"XDG_RUNTIME_DIR", runtime_},
                                       {"WAYLAND_DISPLAY", "qx-test"},
                                       {"DISPLAY", "<unset>"}},
                               .cwd = dir,
                               .timeout_s = 30});
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().extension() == ".png") return read_png(e.path().string(), width, height);
        return {};
    }

private:
    static std::vector<uint32_t> read_png(const std::string& path, int& width, int& height) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
        width = static_cast<int>(image.width);
        height = static_cast<int>(image.height);
        std::vector<uint32_t> pixels(rgb.size() / 3);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint32_t{rgb[i * 3]} << 16 | uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
        return pixels;
    }

    std::string runtime_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// The most cells of the grid (16 x 16 cells of 20 x 12 pixels of the 320 x 200 screen, shown in
// a 640 x 480 window) that show their colour at their centre, wherever the window stands in the
// compositor's picture: each pixel of cell 17's colour is tried as that cell's centre.
int grid_cells_shown(const std::vector<uint32_t>& pixels, int width, int height,
                     const std::vector<uint32_t>& palette) {
    auto centre = [](int n, int& x, int& y) {
        x = ((n % 16) * 20 + 10) * 2;
        y = ((n / 16) * 12 + 6) * 480 / 200;
    };
    int best = 0;
    int x17 = 0, y17 = 0;
    centre(17, x17, y17);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (pixels[static_cast<size_t>(y * width + x)] != palette[17]) continue;
            const int left = x - x17, top = y - y17;
            if (left < 0 || top < 0 || left + 640 > width || top + 480 > height) continue;
            int shown = 0;
            for (int n = 0; n < 256; ++n) {
                int cx = 0, cy = 0;
                centre(n, cx, cy);
                shown += pixels[static_cast<size_t>((top + cy) * width + left + cx)] ==
                         palette[static_cast<size_t>(n)];
            }
            best = std::max(best, shown);
        }
    return best;
}

#ifdef QX_HAVE_X11

TEST(Wayland, AWindowDrawnWithoutAGpuShowsTheGridAsTheProgramDrewIt) {
    if (!installed("/usr/bin/weston") || !installed("/usr/bin/weston-screenshooter"))
        GTEST_SKIP() << "weston is not installed";
    qx::test::VirtualScreen screen("1280x1024x24");
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    // Given weston drawing in software on an X server, its screenshooter allowed (--debug)
    Weston weston(
        {"--backend=x11-backend.so", "--use-pixman", "--width=1024", "--height=768", "--debug"},
        screen.name());
    ASSERT_TRUE(weston.up()) << "weston did not start";
    const std::vector<uint32_t> palette = qx::test::driver_palette();
    ASSERT_EQ(palette.size(), 256u);
    // When velaro opens its window there, with no X display of its own
    int best = 0;
    qx::test::RunOptions options{.env = {{"QX_VIDEO", "sdl"},
                                         {"QX_CLOCK", "real"},
                                         {"XDG_RUNTIME_DIR", weston.runtime()},
                                         {"WAYLAND_DISPLAY", "qx-test"},
                                         {"DISPLAY", "<unset>"},
                                         {"QX_KEYS", "99999999:a"},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}},
                                 .timeout_s = 60};
    options.while_running = [&](int pid) {
        // Then during the grid and the walk (its first 3.5 s), the compositor's picture holds the
        // grid: every cell's centre in the colour the program gave it, but the walk's marker
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (best < 250 && std::chrono::steady_clock::now() < deadline) {
            int width = 0, height = 0;
            const std::vector<uint32_t> pixels = weston.screenshot(width, height);
            if (!pixels.empty())
                best = std::max(best, grid_cells_shown(pixels, width, height, palette));
        }
        kill(pid, SIGTERM);
    };
    const auto result = qx::test::run_program("velaro", options);
    EXPECT_EQ(result.err.find("no window"), std::string::npos) << result.err;
    EXPECT_GE(best, 250) << result.err;
}

#endif

TEST(Wayland, ADisplayWithoutASeatIsPassedOverWithOneLineInsteadOfCrashing) {
    if (!installed("/usr/bin/weston")) GTEST_SKIP() << "weston is not installed";
    // Given a compositor with no seat (weston's headless backend)
    Weston weston({"--backend=headless-backend.so"}, "");
    ASSERT_TRUE(weston.up()) << "weston did not start";
    std::map<std::string, std::string> env = {
        {"QX_VIDEO", "<unset>"},        {"XDG_RUNTIME_DIR", weston.runtime()},
        {"WAYLAND_DISPLAY", "qx-test"}, {"DISPLAY", "<unset>"},
        {"QX_KEYS", "0:esc"},           {"ASAN_OPTIONS", "detect_leaks=0"}};
    // When a graphics program starts there with nothing else to show a window on
    const auto alone = qx::test::run_program("tirsen", {.env = env, .timeout_s = 60});
    // Then it says so in one line and goes on without a window
    EXPECT_EQ(alone.signal, 0) << alone.err;
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(qx::test::lines_of(alone.err).at(0),
              "tirsen: no window (the Wayland display qx-test offers no seat); using the terminal")
        << alone.err;
#ifdef QX_HAVE_X11
    // and with an X display besides, that one takes over
    qx::test::VirtualScreen screen;
    if (screen.name().empty()) return;
    env["DISPLAY"] = screen.name();
    env["QX_CLOCK"] = "real";
    env["QX_KEYS"] = "99999999:a";
    ::Display* display = XOpenDisplay(screen.name().c_str());
    ASSERT_NE(display, nullptr);
    bool window = false;
    qx::test::RunOptions options{.env = env, .timeout_s = 60};
    options.while_running = [&](int pid) {
        // (up to 30 s for its window)
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!window && std::chrono::steady_clock::now() < end) {
            window = qx::test::window_of(display, pid) != 0;
            if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGTERM);
    };
    const auto both = qx::test::run_program("tirsen", options);
    XCloseDisplay(display);
    EXPECT_EQ(
        qx::test::lines_of(both.err).at(0),
        "tirsen: the Wayland display qx-test offers no seat; using the X display " + screen.name())
        << both.err;
    EXPECT_TRUE(window) << both.err;
#endif
}

}  // namespace
