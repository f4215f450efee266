// What reaches the screen of velaro in its window, judged from outside the program: every
// picture its window sends the X server, counted by the server's own clock on an X server of the
// test's own. At the default size (1280 x 960 on a 1280 x 1024 screen) the window shows the
// monitor's 70 frames a second in every stage, the long fills of the zoom and the countdown too;
// and, read from the pixels the server was sent (a server without shared memory, so that each
// picture comes with its pixels), each countdown digit stands whole on the screen in some picture.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver_palette.h"
#include "run.h"
#include "trace_read.h"

#if defined(QX_HAVE_X11) && defined(QX_HAVE_XTEST)
#include "velaro_pictures.h"
#include "xvfb.h"
#include "xvfb_pictures.h"

namespace {

using qx::test::Picture;
using qx::test::VelaroPictures;

// The X server's clock: the monotonic clock in ms, as 32 bits.
uint32_t server_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1'000'000);
}

struct WindowRun {
    qx::test::RunResult result;
    std::vector<Picture> pictures;
    std::vector<qx::test::TraceLine> trace;
    uint32_t started_ms = 0;  // the server's time when the program started
    double ended_ms = 0;      // the program time at which it was ended
};

// velaro in its window on the real clock on screen, ended once its trace has its n-th line
// starting with until and after_ms more; log counts its pictures meanwhile.
WindowRun run_in_window(const qx::test::VirtualScreen& screen, qx::test::PictureLog& log,
                        const std::string& until, int n, int after_ms) {
    WindowRun run;
    const std::string dir = qx::test::make_temp_dir(), trace = dir + "/trace.txt";
    qx::test::RunOptions options;
    options.env = {{"QX_VIDEO", "sdl"},
                   {"QX_CLOCK", "real"},
                   {"DISPLAY", screen.name()},
                   {"QX_TRACE", trace},
                   {"ASAN_OPTIONS", "detect_leaks=0"}};
    options.while_running = [&](int pid) {
        run.started_ms = server_clock_ms();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (qx::test::trace_time(qx::test::read_trace(trace), until, n) < 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        run.ended_ms = static_cast<int32_t>(server_clock_ms() - run.started_ms);
        kill(pid, SIGTERM);
    };
    run.result = qx::test::run_program("velaro", options);
    run.pictures = log.stop();
    // The program is ended by a signal at a moment of its own: without shared memory a picture
    // goes in bands of rows, and the one it was sending then may stop part way down. Only that
    // last picture is left out; every other one must be whole.
    if (run.pictures.size() > 1 && run.pictures.back().height < run.pictures.front().height)
        run.pictures.pop_back();
    run.trace = qx::test::read_trace(trace);
    return run;
}

TEST(Pictures, AtTheDefaultSizeTheWindowGetsEveryFrameTheMonitorScansInEveryStage) {
    // Given velaro in its window on an X server as a desktop has it (with shared memory), run to
    // two and a half seconds into its spiral
    qx::test::VirtualScreen screen("1280x1024x24");
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    qx::test::PictureLog log(screen.name());
    if (!log.ok()) GTEST_SKIP() << "no RECORD extension on this X server";
    const WindowRun run = run_in_window(screen, log, "initgraph", 4, 2500);
    if (run.result.err.find("no window") != std::string::npos)
        GTEST_SKIP() << "SDL here cannot open one";
    ASSERT_GT(run.pictures.size(), 100u) << run.result.err;
    for (const Picture& p : run.pictures) {
        ASSERT_EQ(p.width, 1280);
        ASSERT_EQ(p.height, 960);
    }
    // When the pictures are counted by the server's clock in each stage, less its first and last
    // 150 ms (the stages' times from the trace; program time starts with the program)
    for (const auto& stage : qx::test::traced_stages(run.trace, run.ended_ms)) {
        SCOPED_TRACE(stage.name);
        ASSERT_GE(stage.from_ms, 0) << "the stage is not in the trace";
        ASSERT_GT(stage.to_ms - stage.from_ms, 1300);
        const double per_s = qx::test::pictures_per_second(
            run.pictures, run.started_ms + static_cast<uint32_t>(stage.from_ms + 150),
            run.started_ms + static_cast<uint32_t>(stage.to_ms - 150));
        std::printf("%s: %.1f pictures a second\n", stage.name, per_s);
        // Then the window got at least 63 pictures a second (the monitor scans 70)
        EXPECT_GE(per_s, 63.0);
    }
}

// Each digit stands whole in one frame the monitor scans (the black fill of the next one comes
// down right after it), the same frames as on the virtual clock, since program time starts with
// the window: a window that presents fewer frames than are scanned loses most of them. The
// pictures travel with their pixels here, four times lighter at 640 x 480 (on an 800 x 600
// screen), so that a loaded machine keeps up with them.
TEST(Pictures, EachCountdownDigitStandsWholeOnTheScreenInSomePicture) {
    // Given velaro in its window on an X server without shared memory, run through its countdown
    qx::test::VirtualScreen screen("800x600x24", false);
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    qx::test::PictureLog log(screen.name(), VelaroPictures::points(640, 480));
    if (!log.ok()) GTEST_SKIP() << "no RECORD extension on this X server";
    ASSERT_FALSE(log.shared_memory());
    WindowRun run = run_in_window(screen, log, "closegraph", 1, 300);
    if (run.result.err.find("no window") != std::string::npos)
        GTEST_SKIP() << "SDL here cannot open one";
    // When its pictures are read where the digit's glyph cells stand
    const VelaroPictures pictures(std::move(run.pictures), qx::test::driver_rgb);
    ASSERT_GT(pictures.pictures().size(), 100u) << run.result.err;
    for (const Picture& p : pictures.pictures()) {
        ASSERT_EQ(p.width, 640);
        ASSERT_EQ(p.height, 480);
        ASSERT_FALSE(p.samples.empty()) << "a picture without its pixels";
    }
    ASSERT_LT(pictures.stages()[1].first, pictures.stages()[1].end) << "no countdown seen";
    // Then each digit, 5 to 0, stood whole in some picture
    EXPECT_EQ(pictures.digits_whole(), "543210");
}

}  // namespace

#endif
