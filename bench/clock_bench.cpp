// delay on the real clock beside a plain clock_nanosleep of the same length: how late each one
// returns after its deadline (p50, p99), and how much processor time the delays burn against
// their wall time. The delays run back to back as a program makes them, each deadline one pause
// after the one before in program time, so a pause's lateness is how long after that deadline
// it really returned.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/api/console.h"
#include "platform/runtime/runtime.h"

namespace {

const bool g_env = [] {
    setenv("QX_VIDEO", "none", 1);
    setenv("QX_CLOCK", "real", 1);
    unsetenv("QX_KEYS");
    unsetenv("QX_TRACE");
    unsetenv("QX_SHOT_AT");
    return true;
}();

int64_t clock_ns(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Enough samples per length for a p99, within about a second each.
int samples_for(int ms) {
    return std::max(40, 1000 / ms);
}

void report(benchmark::State& state, std::vector<int64_t>& late_ns, int64_t cpu_ns,
            int64_t wall_ns) {
    std::sort(late_ns.begin(), late_ns.end());
    const auto at = [&](double q) {
        return static_cast<double>(late_ns[static_cast<size_t>(q * (late_ns.size() - 1))]) / 1e3;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = static_cast<double>(late_ns.back()) / 1e3;
    state.counters["cpu_share"] = static_cast<double>(cpu_ns) / static_cast<double>(wall_ns);
    state.counters["samples"] = static_cast<double>(late_ns.size());
}

void BM_Delay(benchmark::State& state) {
    const int ms = static_cast<int>(state.range(0));
    delay(0);  // the machine is built outside the measurement
    std::vector<int64_t> late;
    int64_t cpu = 0, wall = 0;
    for (auto _ : state) {
        const int64_t cpu0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID), wall0 = clock_ns(CLOCK_MONOTONIC);
        qx::Runtime& r = qx::Runtime::get();
        for (int i = 0; i < samples_for(ms); ++i) {
            const int64_t deadline =
                r.program_clock().monotonic_at(r.now_ns() + int64_t{ms} * 1'000'000);
            delay(static_cast<unsigned>(ms));
            late.push_back(clock_ns(CLOCK_MONOTONIC) - deadline);
        }
        cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        wall = clock_ns(CLOCK_MONOTONIC) - wall0;
    }
    report(state, late, cpu, wall);
}
BENCHMARK(BM_Delay)->ArgName("ms")->Arg(1)->Arg(3)->Arg(10)->Arg(50)->Iterations(1)->Unit(
    benchmark::kMillisecond);

// A plain absolute-deadline sleep of the same length, with the timer slack the real clock uses.
void BM_Nanosleep(benchmark::State& state) {
    const int ms = static_cast<int>(state.range(0));
    delay(0);  // the same process set-up (the real clock sets the timer slack)
    std::vector<int64_t> late;
    int64_t cpu = 0, wall = 0;
    for (auto _ : state) {
        const int64_t cpu0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID), wall0 = clock_ns(CLOCK_MONOTONIC);
        for (int i = 0; i < samples_for(ms); ++i) {
            const int64_t t0 = clock_ns(CLOCK_MONOTONIC), deadline = t0 + int64_t{ms} * 1'000'000;
            const timespec ts{static_cast<time_t>(deadline / 1'000'000'000),
                              static_cast<long>(deadline % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            late.push_back(clock_ns(CLOCK_MONOTONIC) - deadline);
        }
        cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        wall = clock_ns(CLOCK_MONOTONIC) - wall0;
    }
    report(state, late, cpu, wall);
}
BENCHMARK(BM_Nanosleep)
    ->ArgName("ms")
    ->Arg(1)
    ->Arg(3)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
