// Presentation as a person meets it, on whole runs of the built programs on the real clock: the
// window on an X server of the benchmark's own (Xvfb, no window manager) at several sizes, and
// the terminal in a pseudo-terminal that a reader drains at full speed or, for a slow link, at
// 50 kB/s. For each: how exactly the pauses hold (velaro's first banner against its 1,792 pauses
// of 3 ms, tirsen against its 393 of 10 ms), the CPU the whole run takes, the time to the first
// frame in a window, the terminal's bytes per second and how soon a key ends the demo on a slow
// link.
// qx's own headers first: X's names the same (None, ...) are macros.
#include "bench/frame_pattern.h"
#include "platform/core/settings.h"
#include "platform/display/display.h"
#include "platform/display/sdl/display_sdl.h"
#include "tests/video_states.h"

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/trace_read.h"
#include "tests/e2e/xvfb.h"
#ifdef QX_HAVE_XTST
#include "tests/e2e/velaro_pictures.h"
#include "tests/e2e/xvfb_pictures.h"
#endif

namespace {

using qx::test::read_trace;
using qx::test::trace_time;
using qx::test::VirtualScreen;
using qx::test::window_of;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Child {
    pid_t pid = -1;
    Clock::time_point start;
};

// Starts program from the build's bin folder with env added to a clean one; standard input,
// output and error on tty (a pseudo-terminal's slave, made the controlling terminal), else on
// /dev/null.
Child start(const std::string& program, const std::map<std::string, std::string>& env, int tty = -1,
            const std::vector<std::string>& through = {}) {
    std::vector<std::string> strings = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    if (const char* home = std::getenv("HOME"); home && !env.count("HOME"))
        strings.push_back(std::string("HOME=") + home);
    for (const auto& [k, v] : env)
        strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string exe = std::string(QX_BIN_DIR) + "/" + program;
    Child child;
    child.start = Clock::now();
    child.pid = fork();
    if (child.pid == 0) {
        if (tty >= 0) {
            setsid();
            ioctl(tty, TIOCSCTTY, 0);
            dup2(tty, 0), dup2(tty, 1), dup2(tty, 2);
        } else {
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0), dup2(null_fd, 1), dup2(null_fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : through)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(const_cast<char*>(exe.c_str()));
        argv.push_back(nullptr);
        execve(through.empty() ? exe.c_str() : through.front().c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

struct Ended {
    double wall_s = -1;
    double cpu_s = -1;
};

Ended finish(const Child& child) {
    Ended e;
    int status = 0;
    rusage usage{};
    if (child.pid < 0 || wait4(child.pid, &status, 0, &usage) != child.pid) return e;
    e.wall_s = seconds_since(child.start);
    e.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return e;
}

std::string temp_dir() {
    char name[] = "/tmp/qx-bench-XXXXXX";
    return mkdtemp(name) ? name : "/tmp";
}

// velaro's first banner: from its first pause (once the card is in text mode) to its second
// initgraph, against 1,792 × 3 ms.
double banner_ratio(const std::vector<qx::test::TraceLine>& trace) {
    const double first = trace_time(trace, "delay 3"), init = trace_time(trace, "initgraph", 2);
    return first < 0 || init < 0 ? -1 : (init - first) / (1792 * 3.0);
}

// Waits for pid's window and gives it width x height at the top left (no window manager
// stands in the way); false if no window came.
bool resize_window(const std::string& display_name, pid_t pid, int width, int height) {
    ::Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    Window window = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (window == 0 && Clock::now() < end) {
        window = window_of(display, pid);
        if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (window)
        XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
    XSync(display, False);
    XCloseDisplay(display);
    return window != 0;
}

// velaro in a window from start to a key at 22 s (the spiral's passes then), on a screen of
// screen_w x screen_h; with window_w > 0 the window is given that size as soon as it shows.
// With whole false it is stopped after its first banner.
void window_velaro(benchmark::State& state, int screen_w, int screen_h, int window_w, int window_h,
                   bool whole) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    for (auto _ : state) {
        const std::string geometry =
            std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24";
        VirtualScreen screen(geometry.c_str());
        std::remove(trace.c_str());
        const Child c = start("velaro", {{"DISPLAY", screen.name()},
                                         {"QX_VIDEO", "sdl"},
                                         {"QX_CLOCK", "real"},
                                         {"QX_KEYS", whole ? "22000:a" : "99999999:a"},
                                         {"QX_TRACE", trace}});
        if (window_w > 0 && !resize_window(screen.name(), c.pid, window_w, window_h))
            state.SkipWithError("no window");
        if (!whole) {
            while (trace_time(read_trace(trace), "initgraph", 2) < 0 && seconds_since(c.start) < 60)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(c.pid, SIGTERM);
        }
        const Ended e = finish(c);
        state.SetIterationTime(e.wall_s);
        const auto lines = read_trace(trace);
        state.counters["banner_ratio"] = banner_ratio(lines);
        if (!whole) continue;
        state.counters["cpu_traced_percent"] = 100 * e.cpu_s / e.wall_s;
        // The processor time as a user's run takes it: the same run without its trace.
        const Child plain = start("velaro", {{"DISPLAY", screen.name()},
                                             {"QX_VIDEO", "sdl"},
                                             {"QX_CLOCK", "real"},
                                             {"QX_KEYS", "22000:a"}});
        if (window_w > 0 && !resize_window(screen.name(), plain.pid, window_w, window_h))
            state.SkipWithError("no window");
        const Ended p = finish(plain);
        state.counters["cpu_percent"] = 100 * p.cpu_s / p.wall_s;
    }
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}

void BM_WindowVelaro640x480(benchmark::State& state) {
    window_velaro(state, 800, 600, 0, 0, true);
}
void BM_WindowVelaroDefault1280x960(benchmark::State& state) {
    window_velaro(state, 1280, 1024, 0, 0, true);
}
void BM_WindowVelaro1920x1080(benchmark::State& state) {
    window_velaro(state, 1920, 1080, 1920, 1080, true);
}
void BM_WindowVelaroFull3840x2160(benchmark::State& state) {
    window_velaro(state, 3840, 2160, 3840, 2160, false);
}
BENCHMARK(BM_WindowVelaro640x480)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WindowVelaroDefault1280x960)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WindowVelaro1920x1080)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WindowVelaroFull3840x2160)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

#ifdef QX_HAVE_XTST
// The pictures a second velaro's window at its default size (1280 x 960 on a 1280 x 1024 screen)
// sends the X server in each stage, counted by the server (RECORD) on its own clock, from a run
// ended 2.5 s into the spiral: the zoom, the countdown, the first banner and the spiral, each less
// its first and last 150 ms.
void BM_WindowPicturesPerStage(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    for (auto _ : state) {
        VirtualScreen screen("1280x1024x24");
        qx::test::PictureLog log(screen.name());
        if (!log.ok()) state.SkipWithError("no RECORD extension");
        std::remove(trace.c_str());
        const Child c = start("velaro", {{"DISPLAY", screen.name()},
                                         {"QX_VIDEO", "sdl"},
                                         {"QX_CLOCK", "real"},
                                         {"QX_KEYS", "99999999:a"},
                                         {"QX_TRACE", trace}});
        // The server's clock is the monotonic clock in ms, as steady_clock reads it.
        const auto started_ms = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(c.start.time_since_epoch())
                .count());
        while (trace_time(read_trace(trace), "initgraph", 4) < 0 && seconds_since(c.start) < 90)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const double ended_ms = seconds_since(c.start) * 1e3;
        kill(c.pid, SIGTERM);
        const Ended e = finish(c);
        state.SetIterationTime(e.wall_s);
        const auto pictures = log.stop();
        const char* counters[] = {"zoom_per_s", "countdown_per_s", "banner_per_s", "spiral_per_s"};
        int i = 0;
        for (const auto& stage : qx::test::traced_stages(read_trace(trace), ended_ms)) {
            double per_s = std::nan("");
            if (stage.from_ms >= 0 && stage.to_ms - stage.from_ms > 1300)
                per_s = qx::test::pictures_per_second(
                    pictures, started_ms + static_cast<uint32_t>(stage.from_ms + 150),
                    started_ms + static_cast<uint32_t>(stage.to_ms - 150));
            state.counters[counters[i++]] = per_s;
        }
    }
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_WindowPicturesPerStage)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
#endif

// tirsen in a 640 x 480 window: its 393 steps, from the first pause to its closegraph, against
// 393 × 10 ms (its counting between the pauses takes microseconds), and the CPU of the whole run,
// without a trace as a user runs it (and, beside it, with the trace the steps are timed by).
void BM_WindowTirsen(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    std::vector<double> ratios, cpu, cpu_traced;
    for (auto _ : state) {
        VirtualScreen screen("800x600x24");
        const Ended plain = finish(start("tirsen", {{"DISPLAY", screen.name()},
                                                    {"QX_VIDEO", "sdl"},
                                                    {"QX_CLOCK", "real"},
                                                    {"QX_KEYS", "99999999:a"}}));
        cpu.push_back(100 * plain.cpu_s / plain.wall_s);
        std::remove(trace.c_str());
        const Child c = start("tirsen", {{"DISPLAY", screen.name()},
                                         {"QX_VIDEO", "sdl"},
                                         {"QX_CLOCK", "real"},
                                         {"QX_KEYS", "99999999:a"},
                                         {"QX_TRACE", trace}});
        const Ended e = finish(c);
        state.SetIterationTime(e.wall_s);
        const auto lines = read_trace(trace);
        const double first = trace_time(lines, "delay"), end = trace_time(lines, "closegraph");
        ratios.push_back(first < 0 || end < 0 ? -1 : (end - first) / 3930.0);
        cpu_traced.push_back(100 * e.cpu_s / e.wall_s);
    }
    state.counters["ratio"] = median(ratios);
    state.counters["cpu_percent"] = median(cpu);
    state.counters["cpu_traced_percent"] = median(cpu_traced);
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_WindowTirsen)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// What opening and closing a window costs in processor time: tirsen ended by a key as soon as it
// has started, in a 640 x 480 window against headless, and against a minimal SDL program that
// opens the same window with SDL's software renderer and presents for as long (window_floor; and
// that program with an idle second thread), medians of nine, interleaved. Run as root, X keeps no
// compose cache; where the benchmark runs as root the window is also opened as nobody, with a
// home of its own, whose first run fills X's cache and the rest read it.
void BM_WindowOpenCpu(benchmark::State& state) {
    std::vector<double> window_ms, user_ms, headless_ms, floor_ms, floor_thread_ms;
    VirtualScreen screen("800x600x24");
    const std::string home = temp_dir();
    const bool root = geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
    if (root && chown(home.c_str(), 65534, 65534) != 0) state.SkipWithError("cannot chown");
    const std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
    auto cpu_ms = [&](const char* video, const std::vector<std::string>& through) {
        const Ended e = finish(start("tirsen",
                                     {{"DISPLAY", screen.name()},
                                      {"QX_VIDEO", video},
                                      {"QX_CLOCK", "real"},
                                      {"QX_KEYS", "200:a"},
                                      {"HOME", through.empty() ? "/nonexistent" : home}},
                                     -1, through));
        return e.cpu_s * 1e3;
    };
    // The floor, with the session bus the window would pick here (none: nothing launched).
    const std::string floor_exe = std::string(QX_BIN_DIR) + "/window_floor";
    auto floor_cpu_ms = [&](bool thread) {
        // Through itself, to be given the argument.
        const std::vector<std::string> through =
            thread ? std::vector<std::string>{floor_exe, "thread"} : std::vector<std::string>{};
        const Ended e = finish(start("window_floor",
                                     {{"DISPLAY", screen.name()},
                                      {"HOME", "/nonexistent"},
                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null"}},
                                     -1, through));
        return e.cpu_s * 1e3;
    };
    if (root) cpu_ms("sdl", nobody);  // fills the cache
    for (auto _ : state) {
        window_ms.push_back(cpu_ms("sdl", {}));
        headless_ms.push_back(cpu_ms("none", {}));
        floor_ms.push_back(floor_cpu_ms(false));
        floor_thread_ms.push_back(floor_cpu_ms(true));
        if (root) user_ms.push_back(cpu_ms("sdl", nobody));
        state.SetIterationTime(window_ms.back() / 1e3);
    }
    state.counters["window_ms"] = median(window_ms);
    state.counters["headless_ms"] = median(headless_ms);
    state.counters["floor_ms"] = median(floor_ms);
    state.counters["floor_thread_ms"] = median(floor_thread_ms);
    // Not measured apart where the benchmark is not root: its own window runs are a user's.
    state.counters["window_user_ms"] = user_ms.empty() ? std::nan("") : median(user_ms);
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_WindowOpenCpu)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

// From starting velaro to its first presented frame in a window: the window shows its first
// (black) frame before the program's first platform call returns, so the first trace line
// (initgraph) marks a time after it. Beside it, SDL_Init's own time in this process on the same
// screen. Medians of nine.
void BM_WindowFirstFrame(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    std::vector<double> first_ms, init_ms;
    VirtualScreen screen("1280x1024x24");
    for (auto _ : state) {
        std::remove(trace.c_str());
        const Child c = start("velaro", {{"DISPLAY", screen.name()},
                                         {"QX_VIDEO", "sdl"},
                                         {"QX_CLOCK", "real"},
                                         {"QX_KEYS", "99999999:a"},
                                         {"QX_TRACE", trace}});
        double ms = -1;
        for (;;) {
            std::ifstream in(trace);
            std::string line;
            if (std::getline(in, line) && line.find("initgraph") != std::string::npos) {
                ms = seconds_since(c.start) * 1e3;
                break;
            }
            int status = 0;
            if (waitpid(c.pid, &status, WNOHANG) == c.pid || seconds_since(c.start) > 20) break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        kill(c.pid, SIGTERM);
        finish(c);
        state.SetIterationTime(ms / 1e3);
        first_ms.push_back(ms);
    }
    setenv("DISPLAY", screen.name().c_str(), 1);
    for (int i = 0; i < 9; ++i) {
        const auto t = Clock::now();
        if (SDL_Init(SDL_INIT_VIDEO) == 0) init_ms.push_back(seconds_since(t) * 1e3);
        SDL_Quit();
    }
    state.counters["first_frame_ms"] = median(first_ms);
    state.counters["sdl_init_ms"] = median(init_ms);
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_WindowFirstFrame)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

// The processor time process pid has run, in ns (the scheduler's own count; else its ticks).
double run_ns(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    if (schedstat >> ns) return ns;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's name, which ends at the last ')': utime is the 14th.
    const size_t after = line.rfind(')');
    if (after == std::string::npos) return -1;
    std::istringstream fields(line.substr(after + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr int kServerPresents = 600;

// The frames both windows present: the pattern's first 70, as colour numbers.
const std::vector<qx::VideoState>& pattern_frames() {
    static const std::vector<qx::VideoState> frames = [] {
        std::vector<qx::Rgb> grey;
        for (int i = 0; i < 256; ++i)
            grey.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
        std::vector<qx::VideoState> v;
        for (int f = 0; f < 70; ++f) {
            qx::VideoState frame =
                qx::test::graphics_state(qx::bench::kPatternWidth, qx::bench::kPatternHeight, grey);
            for (int y = 0; y < qx::bench::kPatternHeight; ++y)
                for (int x = 0; x < qx::bench::kPatternWidth; ++x)
                    frame.framebuffer[static_cast<size_t>(y * qx::bench::kPatternWidth + x)] =
                        qx::bench::pattern_index(x, y, f);
            v.push_back(std::move(frame));
        }
        return v;
    }();
    return frames;
}

// The X server's processor time per present of qx's window (opened in this process at its
// default size: 640 x 480 on an 800 x 600 screen, 1280 x 960 on a 1280 x 1024 one), each present
// waited for.
double qx_server_ns(const VirtualScreen& screen) {
    setenv("DISPLAY", screen.name().c_str(), 1);
    qx::Settings settings;
    std::string why;
    qx::ProbedWindow window = qx::open_probed_window({"velaro", true, &settings, nullptr}, why);
    if (!window.display) return std::nan("");
    const auto& frames = pattern_frames();
    window.probe->present_now(frames[0]);
    window.probe->settle();
    const double before = run_ns(screen.pid());
    for (int i = 0; i < kServerPresents; ++i)
        window.probe->present_now(frames[static_cast<size_t>(i) % frames.size()]);
    const double after = run_ns(screen.pid());
    window.display->restore();
    return (after - before) / kServerPresents;
}

// The same for the minimal SDL program's width x height window (window_floor presents N W H),
// counted between its "ready" and its "done".
double floor_server_ns(const VirtualScreen& screen, int width, int height) {
    int to_floor[2], from_floor[2];
    if (pipe(to_floor) != 0) return std::nan("");
    if (pipe(from_floor) != 0) {
        close(to_floor[0]), close(to_floor[1]);
        return std::nan("");
    }
    const std::string exe = std::string(QX_BIN_DIR) + "/window_floor",
                      count = std::to_string(kServerPresents), w = std::to_string(width),
                      h = std::to_string(height), display = "DISPLAY=" + screen.name();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(to_floor[0], 0);
        dup2(from_floor[1], 1);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 2);
        const char* argv[] = {exe.c_str(), "presents", count.c_str(),
                              w.c_str(),   h.c_str(),  nullptr};
        const char* envp[] = {"PATH=/usr/bin:/bin", display.c_str(), "HOME=/nonexistent",
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null", nullptr};
        execve(exe.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        _exit(127);
    }
    close(to_floor[0]);
    close(from_floor[1]);
    FILE* in = fdopen(from_floor[0], "r");
    char line[64];
    double before = -1, after = -1;
    auto answer = [&] { return write(to_floor[1], "\n", 1) == 1; };
    if (in && std::fgets(line, sizeof line, in)) {
        before = run_ns(screen.pid());
        if (answer() && std::fgets(line, sizeof line, in)) {
            after = run_ns(screen.pid());
            answer();
        }
    }
    close(to_floor[1]);
    if (in) std::fclose(in);
    waitpid(pid, nullptr, 0);
    return before < 0 || after < 0 ? std::nan("") : (after - before) / kServerPresents;
}

// The X server's processor time per present of a window showing 320 x 200 frames that change
// whole, qx's against the minimal SDL program's (software renderer) at the same size, each on a
// server of its own, medians of interleaved runs (and of the ratio of each pair, which a load
// that drifts during the run moves least): 640 x 480 (arg 0) and 1280 x 960 (arg 1).
void BM_WindowServerCpuPerPresent(benchmark::State& state) {
    const bool large = state.range(0) == 1;
    const char* geometry = large ? "1280x1024x24" : "800x600x24";
    const int width = large ? 1280 : 640, height = large ? 960 : 480;
    std::vector<double> qx_us, floor_us, ratios;
    for (auto _ : state) {
        {
            VirtualScreen screen(geometry);
            qx_us.push_back(qx_server_ns(screen) / 1e3);
        }
        {
            VirtualScreen screen(geometry);
            floor_us.push_back(floor_server_ns(screen, width, height) / 1e3);
        }
        ratios.push_back(qx_us.back() / floor_us.back());
        state.SetIterationTime(qx_us.back() * kServerPresents / 1e6);
    }
    state.counters["qx_us"] = median(qx_us);
    state.counters["floor_us"] = median(floor_us);
    state.counters["ratio"] = median(ratios);
    state.SetLabel(large ? "1280x960" : "640x480");
}
BENCHMARK(BM_WindowServerCpuPerPresent)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

constexpr std::string_view kLeaveScreen = "\x1b[?1049l";

// A pseudo-terminal of 160 x 50 cells and a reader that drains it, at full speed or bounded to
// a rate; it counts the bytes by the time they came and notes when the screen was left.
class Terminal {
public:
    explicit Terminal(double bytes_per_s) : rate_(bytes_per_s) {
        winsize ws{};
        ws.ws_col = 160;
        ws.ws_row = 50;
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
        start_ = Clock::now();
        reader_ = std::thread([this] { read_all(); });
    }
    ~Terminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int slave() const { return slave_; }
    void type(char key) {
        if (write(master_, &key, 1) != 1) std::perror("typing");
    }
    // Once the program has ended and its last bytes are read.
    void drain() {
        close(slave_);
        slave_ = -1;
        done_.store(true);
        if (reader_.joinable()) reader_.join();
    }
    // Bytes read between a and b seconds after the reader started.
    double bytes_between(double a, double b) const {
        double n = 0;
        for (const auto& [t, bytes] : reads_)
            if (t >= a && t < b) n += static_cast<double>(bytes);
        return n;
    }
    double left_at_s() const { return left_at_s_; }
    Clock::time_point start() const { return start_; }

private:
    void read_all() {
        std::string tail;
        char buf[65536];
        double allowance = 0;
        auto last = Clock::now();
        while (!stop_) {
            size_t want = sizeof buf;
            if (rate_ > 0) {
                const auto now = Clock::now();
                allowance =
                    std::min(allowance + rate_ * std::chrono::duration<double>(now - last).count(),
                             rate_ / 50);
                last = now;
                want = static_cast<size_t>(allowance);
                if (want == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
            }
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                if (done_) break;
                continue;
            }
            const ssize_t n = read(master_, buf, std::min(want, sizeof buf));
            if (n <= 0) {
                if (done_ || n == 0) break;
                continue;
            }
            if (rate_ > 0) allowance -= static_cast<double>(n);
            const double t = seconds_since(start_);
            reads_.emplace_back(t, n);
            tail.append(buf, static_cast<size_t>(n));
            if (left_at_s_ < 0 && tail.find(kLeaveScreen) != std::string::npos) left_at_s_ = t;
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        }
    }

    double rate_;
    int master_ = -1, slave_ = -1;
    Clock::time_point start_;
    std::thread reader_;
    std::atomic<bool> stop_{false}, done_{false};
    std::vector<std::pair<double, ssize_t>> reads_;
    double left_at_s_ = -1;
};

std::map<std::string, std::string> terminal_env(const std::string& trace) {
    return {{"TERM", "xterm-256color"},
            {"COLORTERM", "truecolor"},
            {"QX_VIDEO", "tty"},
            {"QX_CLOCK", "real"},
            {"QX_TRACE", trace}};
}

// velaro in a 160 x 50 truecolor terminal drained at full speed, a key scripted at 22 s: the
// first banner, and the bytes per second written during the spiral (from half a second after
// its start to half a second before the key).
void BM_TerminalVelaro(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    for (auto _ : state) {
        std::remove(trace.c_str());
        Terminal terminal(0);
        auto env = terminal_env(trace);
        env["QX_KEYS"] = "22000:a";
        const Child c = start("velaro", env, terminal.slave());
        const Ended e = finish(c);
        terminal.drain();
        state.SetIterationTime(e.wall_s);
        const auto lines = read_trace(trace);
        state.counters["banner_ratio"] = banner_ratio(lines);
        // Program time starts a little after the process does: the spiral's window is taken on
        // the reader's clock shifted by that.
        const double offset = std::chrono::duration<double>(c.start - terminal.start()).count();
        const double spiral = trace_time(lines, "initgraph", 4) / 1e3 + offset + 0.5;
        const double end = 22.0 + offset - 0.5;
        state.counters["spiral_bytes_per_s"] = terminal.bytes_between(spiral, end) / (end - spiral);
        state.counters["cpu_percent"] = 100 * e.cpu_s / e.wall_s;
    }
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_TerminalVelaro)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The same terminal read at 50 kB/s, a key typed at 22 s: from the end of the spiral pass the
// key ends (its trace line) to the terminal's getting the screen back, and to the process's end.
void BM_TerminalSlowLink(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    for (auto _ : state) {
        std::remove(trace.c_str());
        Terminal terminal(50'000);
        const Child c = start("velaro", terminal_env(trace), terminal.slave());
        while (seconds_since(c.start) < 22)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        terminal.type('a');
        const Ended e = finish(c);
        terminal.drain();
        state.SetIterationTime(e.wall_s);
        const auto lines = read_trace(trace);
        const double offset = std::chrono::duration<double>(c.start - terminal.start()).count();
        const double pass_end = trace_time(lines, "key") / 1e3 + offset;
        state.counters["banner_ratio"] = banner_ratio(lines);
        state.counters["key_to_screen_back_s"] = terminal.left_at_s() - pass_end;
        state.counters["key_to_exit_s"] = e.wall_s + offset - pass_end;
    }
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_TerminalSlowLink)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
