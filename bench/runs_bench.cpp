// Whole runs of the built programs, headless: on the real clock, the pauses' sums in program time
// against what the program asks for, the processor time the runs take and how soon the process
// ends after its last traced time; the period-speed drawing against the speed model's own
// figures, the time to the first frame, and each program's peak memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/canvas.h"
#include "platform/core/clock.h"
#include "platform/core/fonts.h"
#include "platform/core/period_pc.h"
#include "tests/e2e/trace_read.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    Clock::time_point start;
};

// Starts program (from the build's bin folder) with args, the QX_ settings given replacing the
// caller's, standard input from /dev/null, output discarded, in folder cwd ("" for this one).
Child start(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& settings, const std::string& cwd = "") {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QX_", 0) != 0) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = std::string(QX_BIN_DIR) + "/" + program;
    std::vector<std::string> arg_strings{exe};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    Child child;
    child.start = Clock::now();
    if (posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

struct Ended {
    double seconds = -1;
    double cpu_seconds = -1;  // user and system
    double max_rss_mb = -1;
};

Ended finish(const Child& child) {
    Ended e;
    if (child.pid < 0) return e;
    int status = 0;
    rusage usage{};
    wait4(child.pid, &status, 0, &usage);
    e.seconds = std::chrono::duration<double>(Clock::now() - child.start).count();
    e.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    e.max_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return e;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string temp_dir() {
    char name[] = "/tmp/qx-bench-XXXXXX";
    return mkdtemp(name) ? name : "/tmp";
}

bool trace_has(const std::string& path, const std::string& event, int count) {
    int seen = 0;
    for (const qx::test::TraceLine& line : qx::test::read_trace(path))
        if (line.event.rfind(event, 0) == 0 && ++seen >= count) return true;
    return false;
}

// The least those pauses can cost here: a process that does nothing but sleep 393 times to
// deadlines 10 ms apart, as tirsen's clock does, forked from this one (so no start-up either).
// What is left of tirsen's processor time over this is qx's own.
Ended bare_sleeps() {
    Child child;
    child.start = Clock::now();
    child.pid = fork();
    if (child.pid == 0) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        for (int i = 0; i < 393; ++i) {
            deadline.tv_nsec += 10'000'000;
            if (deadline.tv_nsec >= 1'000'000'000) {
                deadline.tv_nsec -= 1'000'000'000;
                ++deadline.tv_sec;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
            }
        }
        _exit(0);
    }
    return finish(child);
}

// tirsen on the real clock: its 393 pauses of 10 ms in program time (from the first pause to
// closegraph) against 3.93 s, the processor time of the whole run, and how long after its last
// traced time the process had ended (program time must not run away from real time). Medians of
// the runs. The processor time is that of a run without a trace, as a user runs it; the traced
// runs' own (a line written a pause) is reported beside it.
void BM_TirsenRealClock(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    std::vector<double> ratios, cpu, cpu_traced, end_lag, floor_cpu;
    for (auto _ : state) {
        const Ended bare = bare_sleeps();
        floor_cpu.push_back(100 * bare.cpu_seconds / bare.seconds);
        const Ended plain =
            finish(start("tirsen", {}, {"QX_VIDEO=none", "QX_CLOCK=real", "QX_KEYS=100000000:a"}));
        cpu.push_back(100 * plain.cpu_seconds / plain.seconds);
        std::remove(trace.c_str());
        const Ended e = finish(
            start("tirsen", {},
                  {"QX_VIDEO=none", "QX_CLOCK=real", "QX_KEYS=100000000:a", "QX_TRACE=" + trace}));
        state.SetIterationTime(e.seconds);
        double first = -1, close = -1, last = -1;
        for (const qx::test::TraceLine& line : qx::test::read_trace(trace)) {
            const double t = line.ms();
            const std::string& ev = line.event;
            if (ev == "delay 10" && first < 0) first = t;
            if (ev == "closegraph") close = t;
            last = t;
        }
        ratios.push_back(first < 0 || close < 0 ? -1 : (close - first) / 3930.0);
        cpu_traced.push_back(100 * e.cpu_seconds / e.seconds);
        end_lag.push_back(e.seconds - last / 1e3);
    }
    state.counters["ratio"] = median(ratios);
    state.counters["cpu_percent"] = median(cpu);
    state.counters["cpu_traced_percent"] = median(cpu_traced);
    state.counters["bare_sleeps_cpu_percent"] = median(floor_cpu);
    state.counters["end_lag_s"] = median(end_lag);
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_TirsenRealClock)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// What the speed model charges for the zoom and the countdown of the colour stage: the fill
// colour, 240 growing bars from the cell after the walk's last, the text size, then six digits,
// each after five black and coloured full-screen bar pairs.
double zoom_and_countdown_model_ms() {
    std::vector<uint8_t> pixels(size_t{320} * 200);
    const qx::Canvas canvas{pixels.data(), 320, 200, 320};
    int64_t ns = qx::state_call_cost_ns(1.0);
    int x0 = 60, y0 = 36, x1 = 80, y1 = 48;  // every run walks to colour 35
    while (x0 > 0 || x1 < 320 || y0 > 0 || y1 < 200) {
        ns += qx::drawing_cost_ns(qx::fill_rect(canvas, x0, y0, x1, y1, 1), 1.0);
        if (x0 > 0) x0--;
        if (x1 < 320) x1++;
        if (y0 > 0) y0--;
        if (y1 < 200) y1++;
    }
    ns += qx::state_call_cost_ns(1.0);
    for (int n = 5; n >= 0; n--) {
        for (int k = 0; k < 10; ++k)
            ns += qx::state_call_cost_ns(1.0) +
                  qx::drawing_cost_ns(qx::fill_rect(canvas, 0, 0, 320, 200, 1), 1.0);
        const uint8_t digit = static_cast<uint8_t>('0' + n);
        ns += qx::drawing_cost_ns(qx::draw_text(canvas, 64, 4, {&digit, 1}, qx::graph_font_8x8,
                                                qx::kGraphGlyphHeight, 24, 1),
                                  1.0);
    }
    return static_cast<double>(ns) / 1e6;
}

// velaro on the real clock at period speed, headless, through its three banners (up to its
// fourth start of graphics): the first banner in program time (from its first pause, once the
// card is in text mode) against its 1,792 pauses of 3 ms,
// the zoom and countdown against the model, and the processor time of the run: of a run without
// a trace (a line written each of its thousands of pauses), stopped after as long as the traced
// one took to its fourth start of graphics, and the traced run's own beside it.
void BM_VelaroFirstBanner(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    double cpu = -1, cpu_traced = -1;
    for (auto _ : state) {
        std::remove(trace.c_str());
        const Child c = start("velaro", {},
                              {"QX_VIDEO=none", "QX_CLOCK=real", "QX_SPEED=period",
                               "QX_KEYS=100000000:a", "QX_TRACE=" + trace});
        while (!trace_has(trace, "initgraph", 4))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(c.pid, SIGTERM);
        const Ended e = finish(c);
        state.SetIterationTime(e.seconds);
        cpu_traced = 100 * e.cpu_seconds / e.seconds;
        const Child plain =
            start("velaro", {},
                  {"QX_VIDEO=none", "QX_CLOCK=real", "QX_SPEED=period", "QX_KEYS=100000000:a"});
        std::this_thread::sleep_until(plain.start + std::chrono::duration<double>(e.seconds));
        kill(plain.pid, SIGTERM);
        const Ended p = finish(plain);
        cpu = 100 * p.cpu_seconds / p.seconds;
    }
    state.counters["cpu_percent"] = cpu;
    state.counters["cpu_traced_percent"] = cpu_traced;
    double last_walk_delay = -1, first_close = -1, first_step = -1, second_init = -1;
    int inits = 0;
    for (const qx::test::TraceLine& line : qx::test::read_trace(trace)) {
        const double t = line.ms();
        const std::string& e = line.event;
        if (e == "delay 50" && first_close < 0) last_walk_delay = t;
        if (e == "closegraph" && first_close < 0) first_close = t;
        if (e == "delay 3" && first_step < 0) first_step = t;  // the card is in text mode
        if (e.rfind("initgraph", 0) == 0 && ++inits == 2) second_init = t;
    }
    const double banner_ms = second_init - first_step;
    const double zoom_ms = first_close - (last_walk_delay + 50);
    const double model_ms = zoom_and_countdown_model_ms();
    state.counters["banner_ms"] = banner_ms;
    state.counters["banner_ratio"] = banner_ms / (1792 * 3.0);
    state.counters["zoom_countdown_ms"] = zoom_ms;
    state.counters["zoom_countdown_model_ms"] = model_ms;
    state.counters["zoom_countdown_ratio"] = zoom_ms / model_ms;
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_VelaroFirstBanner)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// What the speed model charges for the first spiral pass (twist 13.0°, step 2.82, colour 35):
// its colour and the clearing of the screen, then 179 arms, each point an erasing and a drawing
// line with their moveto and setcolor, each lineto with the arithmetic of its point.
double first_pass_model_ms() {
    std::vector<uint8_t> pixels(size_t{320} * 200);
    const qx::Canvas canvas{pixels.data(), 320, 200, 320};
    const double grad = 4 * std::atan(1.0) / 180, cuadra = (320.0 / 200.0) / (4.0 / 3.0);
    const double ia = 13.0, ir = 2.82, rlim = 100 * 2.5;
    const double isin = std::sin(ia * grad), icos = std::cos(ia * grad);
    int64_t ns = qx::state_call_cost_ns(1.0) +
                 qx::drawing_cost_ns(qx::fill_rect(canvas, 0, 0, 319, 199, 0), 1.0);
    int x = 160, y = 100, old_x = 160, old_y = 100;
    const auto line_to = [&](int& at_x, int& at_y, double c, double s, double r, uint8_t colour) {
        const int to_x = static_cast<int16_t>(160 + std::floor(r * c * cuadra + 0.5));
        const int to_y = static_cast<int16_t>(100 + std::floor(r * s + 0.5));
        ns += 2 * qx::state_call_cost_ns(1.0) + qx::plotted_point_cost_ns(1.0) +
              qx::drawing_cost_ns(qx::draw_line(canvas, at_x, at_y, to_x, to_y, colour), 1.0);
        at_x = to_x;
        at_y = to_y;
    };
    for (int ang = 1; ang < 180; ++ang) {
        double old_s = std::sin(ang - 1), s = std::sin(ang), old_c = std::cos(ang - 1),
               c = std::cos(ang);
        old_x = x = 160;
        old_y = y = 100;
        for (double r = 0; r < rlim; r += ir) {
            const double old_ca = old_c;
            old_c = old_c * icos - old_s * isin;
            old_s = old_s * icos + old_ca * isin;
            line_to(old_x, old_y, old_c, old_s, r, 0);
            const double ca = c;
            c = c * icos - s * isin;
            s = s * icos + ca * isin;
            line_to(x, y, c, s, r, 35);
        }
    }
    return static_cast<double>(ns) / 1e6;
}

// velaro's first spiral pass on the real clock at period speed, headless, in program time (from
// the moment its passes begin to the key read after it) against the model. Where the passes
// begin comes from a headless run on the virtual clock whose key ends it before the first.
void BM_VelaroFirstPass(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    finish(start("velaro", {},
                 {"QX_VIDEO=none", "QX_CLOCK=virtual", "QX_KEYS=100:a", "QX_TRACE=" + trace}));
    double spiral = -1;
    for (const qx::test::TraceLine& line : qx::test::read_trace(trace))
        if (line.event.rfind("key", 0) == 0) spiral = line.ms();
    double pass_ms = -1;
    for (auto _ : state) {
        std::remove(trace.c_str());
        char key[64];
        std::snprintf(key, sizeof key, "QX_KEYS=%.3f:a", spiral + 1);
        const Ended e = finish(
            start("velaro", {},
                  {"QX_VIDEO=none", "QX_CLOCK=real", "QX_SPEED=period", key, "QX_TRACE=" + trace}));
        state.SetIterationTime(e.seconds);
        for (const qx::test::TraceLine& line : qx::test::read_trace(trace))
            if (line.event.rfind("key", 0) == 0) pass_ms = line.ms() - spiral;
    }
    const double model_ms = first_pass_model_ms();
    state.counters["pass_ms"] = pass_ms;
    state.counters["pass_model_ms"] = model_ms;
    state.counters["pass_ratio"] = pass_ms / model_ms;
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_VelaroFirstPass)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// From starting velaro to its first presented frame, headless. The first platform call presents
// the first frame, so the program has presented one by the time its first initgraph line reaches
// the trace: the time until that line shows is an upper bound. (The window's is measured by
// present_bench.)
void BM_VelaroFirstFrame(benchmark::State& state) {
    const std::string backend = "none";
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    double best_ms = 1e9;
    for (auto _ : state) {
        std::remove(trace.c_str());
        const Child c = start(
            "velaro", {},
            {"QX_VIDEO=" + backend, "QX_CLOCK=real", "QX_KEYS=100000000:a", "QX_TRACE=" + trace});
        double ms = -1;
        for (;;) {
            std::ifstream in(trace);
            std::string line;
            if (std::getline(in, line) && line.find("initgraph") != std::string::npos) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - c.start).count();
                break;
            }
            int status = 0;
            if (waitpid(c.pid, &status, WNOHANG) == c.pid) break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        kill(c.pid, SIGTERM);
        finish(c);
        state.SetIterationTime(ms / 1e3);
        if (ms >= 0) best_ms = std::min(best_ms, ms);
    }
    state.counters["first_frame_ms"] = best_ms;
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_VelaroFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The sleeps a headless run on the real clock makes, from a trace of the same run on the virtual
// clock: the end of each pause, and between pauses (drawing, the card set to a mode) one a frame,
// as program time is held within a frame of real time; up to until_ms, in ms from the start.
std::vector<double> sleeps_of(const std::string& trace, double until_ms) {
    std::vector<double> ends;
    double free_from = 0;  // program time since which no pause was made
    const double frame_ms = static_cast<double>(qx::kFrameNs) / 1e6;
    for (const qx::test::TraceLine& line : qx::test::read_trace(trace)) {
        if (line.name() != "delay") continue;
        const double t = line.ms();
        for (double at = free_from + frame_ms; at < t && at < until_ms; at += frame_ms)
            ends.push_back(at);
        const double end = t + std::atof(line.fields().c_str());
        if (end >= until_ms) break;
        ends.push_back(end);
        free_from = end;
    }
    for (double at = free_from + frame_ms; at < until_ms; at += frame_ms)
        ends.push_back(at);
    ends.push_back(until_ms);
    return ends;
}

// A process doing nothing but those sleeps, to absolute deadlines from its start, forked from
// this one (so no start-up either).
Child start_sleeps(const std::vector<double>& ends_ms) {
    Child child;
    child.start = Clock::now();
    child.pid = fork();
    if (child.pid == 0) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (const double ms : ends_ms) {
            const auto ns = static_cast<int64_t>(ms * 1e6) + start.tv_nsec;
            timespec deadline{start.tv_sec + static_cast<time_t>(ns / 1'000'000'000),
                              static_cast<long>(ns % 1'000'000'000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
            }
        }
        _exit(0);
    }
    return child;
}

// Where velaro's spiral starts (its fourth start of graphics, after the zoom, the countdown and
// the three banners), in program time, from a run on the virtual clock with the keys given that
// leaves its trace in trace; -1 when the trace holds no such start.
double spiral_start_ms(const std::string& keys, const std::string& trace) {
    finish(start("velaro", {}, {"QX_VIDEO=none", "QX_CLOCK=virtual", keys, "QX_TRACE=" + trace}));
    int inits = 0;
    for (const qx::test::TraceLine& line : qx::test::read_trace(trace))
        if (line.name() == "initgraph" && ++inits == 4) return line.ms();
    return -1;
}

// velaro on the real clock at its default speed, headless, from its start to its spiral (its
// fourth start of graphics, after the zoom, the countdown and the three banners; its key comes
// at 21 s, after the banners), stopped there: the processor time of the run against a process
// doing only the same sleeps, measured beside it. Where the spiral starts, and the sleeps, come
// from the same run on the virtual clock. Medians of the runs.
void BM_VelaroToSpiralCpu(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt";
    const std::string keys = "QX_KEYS=21000:a";
    const double spiral_ms = spiral_start_ms(keys, trace);
    const std::vector<double> ends = sleeps_of(trace, spiral_ms);
    std::vector<double> ratios, cpu_ms, floor_ms;
    for (auto _ : state) {
        const Child run = start("velaro", {}, {"QX_VIDEO=none", "QX_CLOCK=real", keys});
        const Child sleeps = start_sleeps(ends);
        std::this_thread::sleep_until(run.start + std::chrono::duration<double>(spiral_ms / 1e3));
        kill(run.pid, SIGTERM);
        const Ended e = finish(run);
        const Ended f = finish(sleeps);
        state.SetIterationTime(e.seconds);
        cpu_ms.push_back(1e3 * e.cpu_seconds);
        floor_ms.push_back(1e3 * f.cpu_seconds);
        ratios.push_back(f.cpu_seconds > 0 ? e.cpu_seconds / f.cpu_seconds : -1);
    }
    state.counters["ratio"] = median(ratios);
    state.counters["cpu_ms"] = median(cpu_ms);
    state.counters["floor_cpu_ms"] = median(floor_ms);
    state.counters["sleeps"] = static_cast<double>(ends.size());
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_VelaroToSpiralCpu)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The same run recorded (QX_RECORD, the default timing and shape) against the run without,
// started side by side and stopped at the spiral: their processor times, medians of the runs. Of
// the last recording, its size against gifsicle -O3's of the same file (when gifsicle is there).
void BM_VelaroToSpiralRecordCpu(benchmark::State& state) {
    const std::string dir = temp_dir(), trace = dir + "/trace.txt", gif = dir + "/run.gif";
    const std::string keys = "QX_KEYS=21000:a";
    const double spiral_ms = spiral_start_ms(keys, trace);
    std::vector<double> ratios, cpu_ms, plain_ms;
    for (auto _ : state) {
        std::remove(gif.c_str());
        const Child recorded =
            start("velaro", {}, {"QX_VIDEO=none", "QX_CLOCK=real", keys, "QX_RECORD=" + gif});
        const Child plain = start("velaro", {}, {"QX_VIDEO=none", "QX_CLOCK=real", keys});
        std::this_thread::sleep_until(recorded.start +
                                      std::chrono::duration<double>(spiral_ms / 1e3));
        kill(recorded.pid, SIGTERM);
        kill(plain.pid, SIGTERM);
        const Ended e = finish(recorded);
        const Ended p = finish(plain);
        state.SetIterationTime(e.seconds);
        cpu_ms.push_back(1e3 * e.cpu_seconds);
        plain_ms.push_back(1e3 * p.cpu_seconds);
        ratios.push_back(p.cpu_seconds > 0 ? e.cpu_seconds / p.cpu_seconds : -1);
    }
    state.counters["ratio"] = median(ratios);
    state.counters["cpu_ms"] = median(cpu_ms);
    state.counters["plain_cpu_ms"] = median(plain_ms);
    const auto size_of = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : -1.0;
    };
    const std::string optimized = dir + "/o3.gif";
    const std::string command = "gifsicle -O3 -o '" + optimized + "' '" + gif + "' 2>/dev/null";
    if (std::system(command.c_str()) == 0) {
        state.counters["gif_bytes"] = size_of(gif);
        state.counters["gifsicle_bytes"] = size_of(optimized);
    }
    std::remove(optimized.c_str());
    std::remove(gif.c_str());
    std::remove(trace.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_VelaroToSpiralRecordCpu)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Peak resident memory of each program over a short headless run on the virtual clock.
void BM_PeakMemory(benchmark::State& state) {
    const std::string dir = temp_dir();
    {
        std::ofstream f(dir + "/p.sve", std::ios::binary);
        f << std::string(64 * 1024, '\x5A');
    }
    const std::vector<std::string> headless = {"QX_VIDEO=none", "QX_CLOCK=virtual",
                                               "QX_CHARSET=cp437"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), headless.begin(), headless.end());
        return more;
    };
    for (auto _ : state) {
        state.counters["velaro_mb"] =
            finish(start("velaro", {}, with({"QX_KEYS=30000:a"}))).max_rss_mb;
        state.counters["tirsen_mb"] =
            finish(start("tirsen", {}, with({"QX_KEYS=100000000:a"}))).max_rss_mb;
        state.counters["kobrel_mb"] =
            finish(start("kobrel", {}, with({"QX_PORTS=sim", "QX_KEYS=500:a,2000:esc"})))
                .max_rss_mb;
        // serie talks to a pseudo-terminal standing for its serial port.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
            const std::string device = ptsname(master);
            state.counters["serie_mb"] =
                finish(start("serie", {}, with({"QX_COM2=" + device, "QX_KEYS=300:a,1000:esc"})))
                    .max_rss_mb;
        }
        if (master >= 0) close(master);
        state.counters["dinero_mb"] = finish(start("dinero", {"p.sve"}, headless, dir)).max_rss_mb;
        state.counters["bralto_mb"] = finish(start("bralto", {"p.sve"}, headless, dir)).max_rss_mb;
    }
    std::remove((dir + "/p.sve").c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
