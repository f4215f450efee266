// Asking for a window where none can be seen, as a user may: the programs never run on in an
// invisible one, they say why in one line and go on in the terminal or headless.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pty_run.h"
#include "run.h"
#include "virtual_screen.h"

namespace {

using qx::test::PtyRun;
using qx::test::run_program;

// A display number no X server answers on.
std::string unreachable_display() {
    for (int n = 199; n < 299; ++n) {
        struct stat st {};
        if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0)
            return ":" + std::to_string(n);
    }
    return ":299";
}

struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* why;  // the reason the line gives
};

// SDL and the libraries it loads keep some memory to the end of the process, also when no
// window opens: not velaro's to free.
const std::pair<const std::string, std::string> kNoLeakCheck{"ASAN_OPTIONS", "detect_leaks=0"};

std::vector<Case> cases(const std::string& screen) {
    return {
        {"a stale DISPLAY, the window chosen by default",
         {{"QX_VIDEO", "<unset>"}, {"DISPLAY", unreachable_display()}},
         "cannot reach the display :"},
        {"a stale DISPLAY, the window asked for",
         {{"QX_VIDEO", "sdl"}, {"DISPLAY", unreachable_display()}},
         "cannot reach the display :"},
        {"SDL's offscreen driver asked for",
         {{"QX_VIDEO", "sdl"}, {"DISPLAY", screen}, {"SDL_VIDEODRIVER", "offscreen"}},
         "SDL's offscreen video driver shows nothing"},
        {"SDL's dummy driver asked for",
         {{"QX_VIDEO", "sdl"}, {"DISPLAY", screen}, {"SDL_VIDEODRIVER", "dummy"}},
         "SDL's dummy video driver shows nothing"},
    };
}

TEST(NoWindow, WithoutATerminalVelaroRunsHeadlessAfterOneLineEach) {
    qx::test::VirtualScreen screen;  // reachable, for the drivers that would ignore it
    for (const Case& c : cases(screen.name())) {
        SCOPED_TRACE(c.name);
        // Given velaro with its output in a pipe and a window that cannot be shown
        auto env = c.env;
        env["QX_KEYS"] = "20000:a";
        env.insert(kNoLeakCheck);
        const auto r = run_program("velaro", {.env = env});
        // Then it says so, once, and runs its whole course headless
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string line = r.err.substr(0, r.err.find('\n'));
        EXPECT_TRUE(line.starts_with("velaro: no window (")) << r.err;
        EXPECT_TRUE(line.ends_with("); using the terminal")) << r.err;
        EXPECT_NE(line.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(line.size() + 1),
                  "velaro: standard output is not a terminal; running headless\n");
    }
}

TEST(NoWindow, InATerminalVelaroDrawsThereAfterOneLine) {
    qx::test::VirtualScreen screen;
    for (const Case& c : cases(screen.name())) {
        SCOPED_TRACE(c.name);
        // Given velaro started from a terminal, with a window that cannot be shown
        auto env = c.env;
        env["QX_KEYS"] = "20000:a";
        env.insert(kNoLeakCheck);
        PtyRun run("velaro", env);
        ASSERT_TRUE(run.finish());
        // Then the line comes first, then the program's screen in the terminal, given back at
        // the end
        qx::test::expect_ended(run, 0, 0);
        const size_t line_end = run.out.find("; using the terminal\r\n");
        ASSERT_NE(line_end, std::string::npos) << run.out.substr(0, 300);
        EXPECT_EQ(run.out.rfind("velaro: no window (", 0), 0u) << run.out.substr(0, 300);
        EXPECT_NE(run.out.substr(0, line_end).find(c.why), std::string::npos);
        const size_t enter = run.out.find(qx::test::kEnterScreen);
        EXPECT_GT(enter, line_end);
        EXPECT_EQ(qx::test::count(run.out, qx::test::kEnterScreen), 1u);
        EXPECT_EQ(qx::test::count(run.out, qx::test::kLeaveScreen), 1u);
    }
}

}  // namespace
