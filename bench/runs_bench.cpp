// Whole runs of the built programs on the real clock, headless: how long the screen stays up
// against the pauses the program asks for.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs program with the given QX_ settings added; returns the wall time in seconds.
double run_seconds(const std::string& program, const std::vector<std::string>& settings) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QX_", 0) != 0) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string exe = std::string(QX_BIN_DIR) + "/" + program;
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// tirsen: 393 pauses of 10 ms plus the counting; the ratio against 3.93 s should stay near 1.
void BM_TirsenRealClock(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        seconds = run_seconds("tirsen", {"QX_VIDEO=none", "QX_CLOCK=real", "QX_KEYS=100000000:a"});
        state.SetIterationTime(seconds);
    }
    state.counters["wall_s"] = seconds;
    state.counters["ratio_to_3.93s"] = seconds / 3.93;
}
BENCHMARK(BM_TirsenRealClock)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
