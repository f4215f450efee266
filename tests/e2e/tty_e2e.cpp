// The terminal backend as a user meets it: the built programs inside a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/driver_file.h"
#include "platform/display/tty/terminal_caps.h"
#include "platform/display/tty/terminal_identity.h"
#include "pty_run.h"
#include "run.h"
#include "term_model.h"
#include "vterm_screen.h"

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
    const auto driver = qx::load_driver_file("Svga256", {qx::test::bin_dir()});
    ASSERT_EQ(driver.error, qx::DriverLoadError::None) << driver.detail;
    const auto& palette = driver.driver.modes.at(0).palette;
    // The cells of the 256-colour grid (20 x 12 pixels) that a frame shows in the driver's
    // palette.
    const auto grid_cells = [&](const auto& frame) {
        int matching = 0;
        for (int n = 0; n < 256; ++n)
            if (shown_pixel(frame, n % 16 * 20 + 10, n / 16 * 12 + 6) ==
                rgb(palette[static_cast<size_t>(n)]))
                ++matching;
        return matching;
    };
    // Given velaro in a 160 x 60 terminal that announces truecolor
    // When it runs to its end (on the virtual clock a frame waits for the terminal to take the one
    // before, so the terminal gets the same frames however slowly its reader is let run)
    PtyRun run("velaro", {{"QX_KEYS", "20000:a"}});
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string& out = run.out;
    int best = 0;
    TermModel grids(kColumns, kRows);
    grids.feed(out);
    for (const auto& frame : grids.frames)
        best = std::max(best, grid_cells(frame));
    expect_screen_left(out);
    TermModel model(kColumns, kRows);
    model.feed(out);
    ASSERT_FALSE(model.frames.empty());

    // Then a frame shows the 256-colour grid in the driver's palette: every cell in its own
    // colour but for the one the flashing marker stands on
    EXPECT_GE(best, 255) << "no frame shows the colour grid";

    // And a frame shows a banner: the 80 x 25 screen at twice its size (the most the terminal
    // holds), centred, columns 0-38 red, 39-79 black, letters of full blocks black on red and
    // red on black, each text cell a block of 2 x 2 cells (each cell one colour all over,
    // written as a space on that colour: a full block's gaps would show the colour before)
    const int scale = 2;
    const int left = (kColumns - 80 * scale) / 2, top = (kRows - 25 * scale) / 2;
    int banner_frames = 0;
    for (const auto& grid : model.frames) {
        bool bands = true;
        int blocks_left = 0, blocks_right = 0;
        for (int r = 0; r < 25 * scale && bands; ++r) {
            for (int c = 0; c < 80 * scale && bands; ++c) {
                const ModelCell& cell = grid[static_cast<size_t>((top + r) * kColumns + left + c)];
                const ModelCell& corner = grid[static_cast<size_t>(
                    (top + r / scale * scale) * kColumns + left + c / scale * scale)];
                const auto [upper, lower] = TermModel::halves(cell);
                const uint32_t band = c / scale <= 38 ? 0xAA0000 : 0x000000;
                const uint32_t letter = c / scale <= 38 ? 0x000000 : 0xAA0000;
                bands = upper == lower && cell.ch == U' ' && cell.bg == upper &&
                        (upper == band || upper == letter) &&
                        TermModel::halves(corner) == TermModel::halves(cell);
                if (upper == letter) ++(c / scale <= 38 ? blocks_left : blocks_right);
            }
        }
        if (bands && blocks_left > 0 && blocks_right > 0) ++banner_frames;
    }
    EXPECT_GT(banner_frames, 0) << "no frame shows a banner crossing both bands";
    // And the banners are seen as they scroll, not only where they stop: frames come during
    // their pauses too (12.9 s of them, 30 frames a second at most)
    EXPECT_GE(banner_frames, 100);
}

// On the virtual clock the terminal gets every frame, however slowly it reads: a terminal that
// stops taking output for a while (Ctrl+S, a link that stalls for a second) gets the very bytes
// one that reads at once gets.
TEST(TtyVelaro, OnTheVirtualClockASlowTerminalGetsTheSameFrames) {
    PtyRun prompt("velaro", {{"QX_KEYS", "3000:a"}});
    ASSERT_TRUE(prompt.finish());
    ASSERT_GT(count(prompt.out, "\x1b[?2026l"), 20u);
    PtyRun slow("velaro", {{"QX_KEYS", "3000:a"}});
    ASSERT_TRUE(slow.read_until([](const std::string& o) { return count(o, "\x1b[?2026l") > 0; }));
    for (int pause = 0; pause < 2; ++pause) {
        slow.stop_output(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        slow.stop_output(false);
        const size_t frames = count(slow.out, "\x1b[?2026l");
        ASSERT_TRUE(slow.read_until(
            [&](const std::string& o) { return count(o, "\x1b[?2026l") > frames + 5; }));
    }
    ASSERT_TRUE(slow.finish());
    EXPECT_EQ(slow.status, prompt.status);
    EXPECT_EQ(count(slow.out, "\x1b[?2026l"), count(prompt.out, "\x1b[?2026l"))
        << slow.out.size() << " " << prompt.out.size();
    EXPECT_TRUE(slow.out == prompt.out)
        << "the bytes differ from byte "
        << std::mismatch(slow.out.begin(), slow.out.end(), prompt.out.begin(), prompt.out.end())
                   .first -
               slow.out.begin();
}

// The program time at which velaro's spiral passes begin (its fourth start-up done, where that
// run reads its key), from a headless run whose key, typed during the grid, ends it after the
// third banner.
double spiral_start_ms() {
    const std::string dir = qx::test::make_temp_dir();
    qx::test::RunOptions options;
    options.env = {{"QX_KEYS", "100:a"}, {"QX_TRACE", dir + "/trace.txt"}};
    qx::test::run_program("velaro", options);
    double start = -1;
    for (const auto& line : qx::test::read_lines(dir + "/trace.txt"))
        if (line.find(" key ") != std::string::npos) start = std::stod(line);
    return start;
}

TEST(TtyVelaro, TheSpiralsThinLinesStayWholeIn80x25) {
    // Given velaro in an 80 x 25 terminal, its key typed early in the first spiral pass (the
    // run ends with that pass)
    const double start = spiral_start_ms();
    ASSERT_GT(start, 0);
    char key[64];
    std::snprintf(key, sizeof key, "%.3f:a", start + 1);
    PtyRun run("velaro", {{"QX_KEYS", key}});
    run.resize(80, 25);
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    // When the screen it showed last, before giving the terminal back, is read as a terminal
    // emulator's cells
    const size_t leave = run.out.rfind(kLeave);
    ASSERT_NE(leave, std::string::npos);
    qx::test::VtermScreen screen(80, 25);
    screen.feed(std::string_view(run.out).substr(0, leave));
    // Then the pass's colour (35) stands in half blocks that join up into lines: hardly any
    // stands alone (a cell taking the pixel at its centre scatters them into dots)
    const auto driver = qx::load_driver_file("Svga256", {qx::test::bin_dir()});
    ASSERT_EQ(driver.error, qx::DriverLoadError::None) << driver.detail;
    const uint32_t colour = rgb(driver.driver.modes.at(0).palette.at(35));
    std::vector<std::vector<bool>> lit(50, std::vector<bool>(80, false));
    int units = 0;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            const auto cell = screen.at(r, c);
            const uint32_t upper = cell.ch == U'\u2580' ? cell.fg : cell.bg;
            lit[static_cast<size_t>(2 * r)][static_cast<size_t>(c)] = upper == colour;
            lit[static_cast<size_t>(2 * r + 1)][static_cast<size_t>(c)] = cell.bg == colour;
            units += (upper == colour) + (cell.bg == colour);
        }
    int alone = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 80; ++x) {
            if (!lit[static_cast<size_t>(y)][static_cast<size_t>(x)]) continue;
            bool neighbour = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dy || dx) && y + dy >= 0 && y + dy < 50 && x + dx >= 0 && x + dx < 80 &&
                        lit[static_cast<size_t>(y + dy)][static_cast<size_t>(x + dx)])
                        neighbour = true;
            alone += !neighbour;
        }
    EXPECT_GT(units, 40);
    EXPECT_LE(alone * 20, units) << alone << " of " << units << " half blocks stand alone";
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
    PtyRun run("velaro", {{"QX_KEYS", "22000:a"}});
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
    // (after the question who the terminal is, which a terminal named xterm is asked)
    const std::string identity(qx::kIdentityQuery);
    EXPECT_EQ(run.out.rfind(kEnter, 0) == 0 ? 0 : run.out.rfind(identity + kEnter, 0), 0u);
    EXPECT_EQ(count(run.out, kLeave), 1u);
}

TEST(TtyVelaro, AStormOfResizesStaysWithinTheTerminalsByteBudget) {
    // Given velaro drawing in real time, past its first frame
    PtyRun run("velaro", {{"QX_CLOCK", "real"}, {"QX_KEYS", "99999999:a"}});
    ASSERT_TRUE(run.read_until(
        [](const std::string& o) { return o.find("\x1b[?2026l") != std::string::npos; }));
    // When the terminal changes size every 5 ms for 2 s, as a window dragged by its corner does
    const size_t before = run.out.size();
    std::atomic<bool> storm{true};
    std::thread resizer([&] {
        for (int i = 0; storm; ++i) {
            run.resize(i % 2 ? 150 : 160, i % 2 ? 55 : 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = Clock::now();
    run.read_until(
        [&](const std::string&) { return Clock::now() - start > std::chrono::seconds(2); });
    storm = false;
    resizer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t during = run.out.size() - before;
    // Then the terminal got no more than its budget of about 140 kB a second (and the frame
    // being written when the storm began), each resize asking only for a whole frame in turn;
    // and it still got frames
    EXPECT_LT(static_cast<double>(during), 140'000 * seconds * 1.15 + 40'000)
        << during << " bytes in " << seconds << " s";
    EXPECT_GE(count(run.out.substr(before), "\x1b[?2026l"), 10u);
    kill(run.pid_, SIGTERM);
    ASSERT_TRUE(run.finish());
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
        ASSERT_TRUE(run.read_until([&](const std::string&) {
            for (const auto& line : qx::test::read_lines(trace))
                if (line.find(" closegraph") != std::string::npos) return true;
            return false;
        }));
        const size_t text_from = run.out.size();
        ASSERT_TRUE(run.read_until(
            [&](const std::string& o) { return count(o.substr(text_from), "\x1b[?2026l") >= 2; }));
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

namespace {

// A terminal that announces no direct colour, so that tirsen asks it, and that does not answer
// unless the test does.
const std::map<std::string, std::string> kAskedTerminal = {{"TERM", "xterm-256color"},
                                                           {"COLORTERM", "<unset>"}};

bool asked(const std::string& out) {
    return out.find(qx::kDirectColourQuery) != std::string::npos;
}

size_t steps(const std::string& trace) {
    size_t n = 0;
    for (const auto& line : qx::test::read_lines(trace))
        n += line.find(" delay ") != std::string::npos;
    return n;
}

TEST(TtyColourQuery, EveryWayOutDuringTheQuestionPutsTheTerminalBack) {
    const struct {
        const char* name;
        std::function<void(PtyRun&)> act;  // while tirsen waits for the answer
        int signal;
    } cases[] = {
        {"Ctrl+C", [](PtyRun& r) { r.type("\x03"); }, SIGINT},
        {"SIGTERM", [](PtyRun& r) { kill(r.pid_, SIGTERM); }, SIGTERM},
        {"SIGHUP", [](PtyRun& r) { kill(r.pid_, SIGHUP); }, SIGHUP},
        {"an answer that carries Ctrl+C", [](PtyRun& r) { r.type("\x1bP1$r\x03"); }, SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given tirsen asking its terminal whether it keeps direct colour
        auto env = kAskedTerminal;
        env["QX_CLOCK"] = "real";
        PtyRun run("tirsen", env);
        ASSERT_TRUE(run.read_until(asked, 30));
        ASSERT_TRUE(run.wait_raw());
        // When it is ended this way before the answer came
        c.act(run);
        ASSERT_TRUE(run.finish());
        // Then the terminal has its echo and line editing back
        qx::test::expect_ended(run, -1, c.signal);
        EXPECT_TRUE(same_modes(run.now(), run.before_));
    }
}

TEST(TtyColourQuery, AKeyTypedBeforeTirsenStartsIsKeptAndMeansNoStep) {
    const std::string dir = qx::test::make_temp_dir();
    const std::string trace = dir + "/trace.txt";
    // Given a key typed into the terminal before tirsen starts there (echoed by it)
    auto env = kAskedTerminal;
    env["QX_TRACE"] = trace;
    env["QX_CLOCK"] = "real";
    PtyRun run("/bin/sh", env, dir,
               {"-c", "while [ ! -e go ]; do sleep 0.02; done; exec \"$0\"",
                qx::test::bin_dir() + "/tirsen"});
    run.type("k");
    ASSERT_TRUE(run.read_until([](const std::string& out) { return count(out, "k") >= 1; }, 30));
    qx::test::write_file(dir + "/go", "");
    // When tirsen asks its terminal, which does not answer, and runs
    ASSERT_TRUE(run.finish());
    // Then the key waiting made its loop end before a step, and stayed unread
    qx::test::expect_ended(run, 0, 0);
    EXPECT_TRUE(asked(run.out));
    EXPECT_EQ(steps(trace), 0u);
    EXPECT_TRUE(same_modes(run.now(), run.before_));
}

TEST(TtyColourQuery, ALateAnswerInPiecesIsNoKey) {
    const std::string report = "\x1bP1$r0;48:2::1:2:3m\x1b\\";
    const std::string da = "\x1b[?64;1;2;6;22c";
    const struct {
        const char* name;
        std::vector<std::string> pieces;  // sent 150 ms apart once the question is given up
    } cases[] = {
        {"split between Esc and \\", {report.substr(0, report.size() - 1), "\\" + da}},
        {"split after its first Esc", {"\x1b", report.substr(1) + da}},
        {"in pieces", {report.substr(0, 2), report.substr(2, 5), report.substr(7), da}},
        {"over a kilobyte", {"\x1bP1$r" + std::string(1500, '1') + "m", "\x1b\\" + da}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = qx::test::make_temp_dir();
        const std::string trace = dir + "/trace.txt";
        // Given tirsen on the real clock, its question given up unanswered
        auto env = kAskedTerminal;
        env["QX_TRACE"] = trace;
        env["QX_CLOCK"] = "real";
        PtyRun run("tirsen", env);
        ASSERT_TRUE(run.read_until(
            [](const std::string& out) { return out.find(kEnter) != std::string::npos; }, 30));
        // When the answer comes late, in pieces
        for (const auto& piece : c.pieces) {
            run.type(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        ASSERT_TRUE(run.finish());
        // Then no key was waiting at any loop test: all 393 steps ran
        qx::test::expect_ended(run, 0, 0);
        EXPECT_EQ(steps(trace), 393u);
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
