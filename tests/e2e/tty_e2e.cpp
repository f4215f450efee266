// The terminal backend as a user meets it: the built programs inside a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/driver_file.h"
#include "pty_run.h"
#include "run.h"
#include "term_model.h"

namespace {

using qx::test::ModelCell;
using qx::test::TermModel;
using Clock = std::chrono::steady_clock;

using qx::test::count;
using qx::test::PtyRun;
using qx::test::same_modes;

constexpr int kColumns = qx::test::kPtyColumns;
constexpr int kRows = qx::test::kPtyRows;

const std::string& kEnter = qx::test::kEnterScreen;
const std::string& kLeave = qx::test::kLeaveScreen;

// The alternate screen was entered once and left once, at the end of the screen output.
void expect_screen_left(const std::string& out) {
    EXPECT_EQ(count(out, kEnter), 1u);
    ASSERT_EQ(count(out, kLeave), 1u);
    EXPECT_LT(out.find(kEnter), out.find(kLeave));
}

uint32_t rgb(const qx::Rgb& c) {
    return static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
}

// The colour the model shows at pixel (x, y) of a 320 x 200 frame filling the 160 x 60 terminal
// as 4:3 (160 x 120 square half blocks).
uint32_t shown_pixel(const std::vector<ModelCell>& grid, int x, int y) {
    const int col = x * kColumns / 320;
    const int unit = y * 120 / 200;
    const auto [upper, lower] =
        TermModel::halves(grid[static_cast<size_t>(unit / 2 * kColumns + col)]);
    return unit % 2 == 0 ? upper : lower;
}

TEST(TtyVelaro, ShowsTheColourGridAndTheBannerInTheTerminal) {
    // Given velaro in a 160 x 60 terminal that announces truecolor
    PtyRun run("velaro", {{"QX_KEYS", "20000:a"}});
    // When it runs to its end
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    expect_screen_left(run.out);
    TermModel model(kColumns, kRows);
    model.feed(run.out);
    ASSERT_FALSE(model.frames.empty());

    // Then a frame shows the 256-colour grid (20 x 12 pixel cells) in the driver's palette: every
    // cell in its own colour but for the one the flashing marker stands on
    const auto driver = qx::load_driver_file("Svga256", {qx::test::bin_dir()});
    ASSERT_EQ(driver.error, qx::DriverLoadError::None) << driver.detail;
    const auto& palette = driver.driver.modes.at(0).palette;
    int best = 0;
    for (const auto& grid : model.frames) {
        int matching = 0;
        for (int n = 0; n < 256; ++n)
            if (shown_pixel(grid, n % 16 * 20 + 10, n / 16 * 12 + 6) ==
                rgb(palette[static_cast<size_t>(n)]))
                ++matching;
        best = std::max(best, matching);
    }
    EXPECT_GE(best, 255) << "no frame shows the colour grid";

    // And a frame shows a banner: the 80 x 25 screen centred, columns 0-38 red, 39-79 black,
    // letters of full blocks black on red and red on black (each cell one colour all over,
    // written as a space or as a full block)
    const int left = (kColumns - 80) / 2, top = (kRows - 25) / 2;
    int banner_frames = 0;
    for (const auto& grid : model.frames) {
        bool bands = true;
        int blocks_left = 0, blocks_right = 0;
        for (int r = 0; r < 25 && bands; ++r) {
            for (int c = 0; c < 80 && bands; ++c) {
                const ModelCell& cell = grid[static_cast<size_t>((top + r) * kColumns + left + c)];
                const auto [upper, lower] = TermModel::halves(cell);
                const uint32_t band = c <= 38 ? 0xAA0000 : 0x000000;
                const uint32_t letter = c <= 38 ? 0x000000 : 0xAA0000;
                bands = upper == lower && (cell.ch == U' ' || cell.ch == U'\u2588') &&
                        (upper == band || upper == letter);
                if (upper == letter) ++(c <= 38 ? blocks_left : blocks_right);
            }
        }
        if (bands && blocks_left > 0 && blocks_right > 0) ++banner_frames;
    }
    EXPECT_GT(banner_frames, 0) << "no frame shows a banner crossing both bands";
    // And the banners are seen as they scroll, not only where they stop: frames come during
    // their pauses too (12.9 s of them, 30 frames a second at most)
    EXPECT_GE(banner_frames, 100);
}

TEST(TtyVelaro, TerminalModesComeBackOnEveryWayOut) {
    const std::string lone = qx::test::make_temp_dir();
    std::filesystem::copy_file(qx::test::bin_dir() + "/velaro", lone + "/velaro");
    const struct {
        const char* name;
        std::function<void(PtyRun&)> act;  // after raw mode is on
        int exit_status;                   // -1: ended by the signal
        int signal;
        bool lone_copy;
    } cases[] = {
        {"normal end", [](PtyRun&) {}, 0, 0, false},
        {"status 255", [](PtyRun&) {}, 255, 0, true},
        {"Ctrl+C", [](PtyRun& r) { r.type("\x03"); }, -1, SIGINT, false},
        {"SIGTERM", [](PtyRun& r) { kill(r.pid_, SIGTERM); }, -1, SIGTERM, false},
        {"SIGHUP", [](PtyRun& r) { kill(r.pid_, SIGHUP); }, -1, SIGHUP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given velaro running in the terminal, in raw mode, past its first frame
        const bool ends_itself = c.signal == 0;
        PtyRun run(c.lone_copy ? lone + "/velaro" : "velaro",
                   {{"QX_KEYS", ends_itself ? "20000:a" : "99999999:a"}}, c.lone_copy ? lone : "");
        if (!c.lone_copy) {
            ASSERT_TRUE(run.read_until(
                [](const std::string& o) { return o.find("\x1b[?2026l") != std::string::npos; }));
            ASSERT_TRUE(run.wait_raw());
        }
        // When it is ended this way
        c.act(run);
        ASSERT_TRUE(run.finish());
        // Then it ended as asked, with the terminal's modes as before and the screen left
        qx::test::expect_ended(run, c.exit_status, c.signal);
        EXPECT_TRUE(same_modes(run.now(), run.before_));
        expect_screen_left(run.out);
        if (c.lone_copy) {
            const size_t error = run.out.find("BGI Error: Graphics not initialized");
            ASSERT_NE(error, std::string::npos) << run.out;
            EXPECT_GT(error, run.out.find(kLeave)) << "the message is written on the user's screen";
            const size_t why = run.out.find("velaro: SVGA256.BGI not found in");
            ASSERT_NE(why, std::string::npos) << run.out;
            EXPECT_GT(why, run.out.find(kLeave)) << "and so is the line of why";
        }
    }
    std::filesystem::remove_all(lone);
}

TEST(TtyVelaro, ATerminalThatStopsReadingNeverHoldsTheProgramOrItsWayOut) {
    // Given velaro in a terminal that reads nothing while it runs (a stalled link), with a key
    // scripted for the spiral
    PtyRun run("velaro", {{"QX_KEYS", "20000:a"}});
    // When it runs: it ends all the same
    ASSERT_TRUE(run.wait_unread()) << "the program waits for the terminal";
    // Then what the terminal gets afterwards is its screen back, soon: frames not yet shown were
    // dropped, so on a link of 50 kB/s less than 8 kB (0.16 s) stand before it
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_TRUE(same_modes(run.now(), run.before_));
    const size_t leave = run.out.find(kLeave);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(leave, 8192u);
    EXPECT_EQ(run.out.rfind(kEnter, 0), 0u);
    EXPECT_EQ(count(run.out, kLeave), 1u);
}

TEST(TtyVelaro, KeysTypedInTheTerminalReachTheProgram) {
    const struct {
        const char* name;
        std::string typed;
        const char* key_traced;
    } cases[] = {
        {"a lone Esc", "\x1b", "key 1b"},
        {"UTF-8 text", "\xc3\xa9", "key 82"},
        {"an arrow", "\x1b[A", "key 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = qx::test::make_temp_dir();
        const std::string trace = dir + "/trace.txt";
        // Given velaro without a key script, past its type-ahead check (showing a banner)
        PtyRun run("velaro", {{"QX_TRACE", trace}});
        ASSERT_TRUE(run.read_until(
            [](const std::string& o) { return o.find("\xe2\x96\x88") != std::string::npos; }));
        // When a key is typed
        run.type(c.typed);
        // Then the spiral stops and the key is read
        ASSERT_TRUE(run.finish(60));
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        std::vector<std::string> keys;
        for (const auto& line : qx::test::read_lines(trace))
            if (line.find(" key ") != std::string::npos)
                keys.push_back(line.substr(line.find(' ') + 1));
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys.front(), c.key_traced);
        EXPECT_TRUE(same_modes(run.now(), run.before_));
        std::filesystem::remove_all(dir);
    }
}

TEST(TtyKobrel, KeysTypedInTheTerminalReachThePortTester) {
    // Through the terminal backend, and headless with the keys still read from the terminal
    for (const char* video : {"tty", "none"}) {
        SCOPED_TRACE(video);
        // Given kobrel sending from port 378 to 379 on the simulated ports, waiting for a key
        PtyRun run("kobrel", {{"QX_PORTS", "sim"}, {"QX_VIDEO", video}}, "", {"378", "379"});
        ASSERT_TRUE(run.read_until([](const std::string& o) {
            return o.find("(Press key to send)") != std::string::npos;
        }));
        // When an arrow key (0, 48h: the Esc inside ends nothing), "a", Ctrl+\ and a lone Esc
        // are typed
        run.type("\x1b[A");
        ASSERT_TRUE(run.read_until([](const std::string& o) {
            return o.find("Send: 48 (H)") != std::string::npos;
        })) << run.out;
        run.type("a");
        ASSERT_TRUE(run.read_until([](const std::string& o) {
            return o.find("Send: 61 (a)") != std::string::npos;
        })) << run.out;
        // Ctrl+\ is the PC's key 0x1C, not a signal that ends the program
        run.type("\x1c");
        ASSERT_TRUE(run.read_until([](const std::string& o) {
            return o.find("Send: 1C (\u221F)") != std::string::npos;
        })) << run.out;
        run.type("\x1b");
        // Then it sent the key bytes, ended at the Esc, and left the terminal as it was
        ASSERT_TRUE(run.finish(30));
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        EXPECT_EQ(count(run.out, kEnter), 0u) << "the line testers keep the user's screen";
        EXPECT_NE(run.out.find("\r\nSend: 61 (a)"), std::string::npos)
            << "line breaks reach the screen";
        EXPECT_TRUE(same_modes(run.now(), run.before_));
    }
}

}  // namespace
