// The programs in a real window, under an X server of the test's own: hotkeys typed into it and
// what it shows read back; and asked for where none can be seen, as a user may: the programs never
// run on in an invisible one, they say why in one line and go on in the terminal or headless.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_display.h"
#include "pty_run.h"
#include "run.h"

#ifdef QX_HAVE_X11
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <cmath>

#include "gif_read.h"
#include "platform/core/driver_file.h"
#include "xvfb.h"
#ifdef QX_HAVE_XTEST
#include <X11/Xproto.h>

#include "x_record.h"
#endif
#endif

namespace {

#ifdef QX_HAVE_X11

using qx::test::VirtualScreen;

using qx::test::read_trace;

// Waits up to 30 s for the window of the program running as pid.
Window wait_for_window(Display* display, int pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Window window = 0;
    while (window == 0 && std::chrono::steady_clock::now() < end) {
        window = qx::test::window_of(display, pid);
        if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return window;
}

#endif

#if defined(QX_HAVE_X11) && defined(QX_HAVE_XTEST)

TEST(Window, CtrlShiftF5OrCtrlAltF5StartsAndStopsARecordingAndNeverReachesTheProgram) {
    // Given tirsen in a window on the real clock, with keys from the window (a key waiting would
    // end its loop early), and a recording already in the screenshot folder
    VirtualScreen screen;
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    Display* display = XOpenDisplay(screen.name().c_str());
    ASSERT_NE(display, nullptr);
    const std::string dir = qx::test::make_temp_dir();
    qx::test::write_file(dir + "/tirsen-0001.gif", "a recording of before");
    qx::test::RunOptions options;
    options.env = {{"QX_VIDEO", "sdl"},
                   {"QX_CLOCK", "real"},
                   {"DISPLAY", screen.name()},
                   {"QX_SHOT", dir},
                   {"QX_TRACE", dir + "/trace.txt"},
                   {"ASAN_OPTIONS", "detect_leaks=0"}};
    bool no_window = false;
    options.while_running = [&](int pid) {
        const Window window = wait_for_window(display, pid);
        if (window == 0) {
            no_window = true;
            return;
        }
        // When Ctrl+Shift+F5 is pressed, and a second later Ctrl+Alt+F5 (the X server taking
        // that no more). A window just mapped may not take keys yet: a chord is pressed again
        // when the trace has not shown its effect a second later.
        auto press_until = [&](const std::vector<KeySym>& chord, const char* event) {
            for (int attempt = 0; attempt < 5; ++attempt) {
                qx::test::press_chord(display, window, chord);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                for (const auto& t : read_trace(dir + "/trace.txt"))
                    if (t.name() == event) return;
            }
        };
        press_until({XK_Control_L, XK_Shift_L, XK_F5}, "record");
        qx::test::drop_server_action(display, XK_F5);
        press_until({XK_Control_R, XK_Alt_L, XK_F5}, "record-end");
    };
    const auto result = qx::test::run_program("tirsen", options);
    XCloseDisplay(display);
    if (no_window && result.err.find("no window") != std::string::npos)
        GTEST_SKIP() << "SDL here cannot open one";
    ASSERT_FALSE(no_window) << result.err;
    ASSERT_EQ(result.status, 0) << result.err;
    // Then tirsen ran all its 393 steps: no key reached it
    const auto trace = read_trace(dir + "/trace.txt");
    int steps = 0;
    double started = -1, ended = -1;
    std::string file;
    for (const auto& t : trace) {
        steps += t.name() == "delay";
        EXPECT_NE(t.name(), "key");
        if (t.name() == "record") {
            started = t.ms();
            file = t.fields();
        }
        if (t.name() == "record-end") {
            ended = t.ms();
            EXPECT_EQ(t.fields(), file);
        }
    }
    EXPECT_EQ(steps, 393);
    // and the recording went to the number after the one there, leaving that as it was
    EXPECT_EQ(file, dir + "/tirsen-0002.gif");
    EXPECT_EQ(qx::test::read_file(dir + "/tirsen-0001.gif"), "a recording of before");
    ASSERT_GT(ended, started);
    // and it holds the black 640 x 480 screen for the time between the two presses
    qx::test::GifPlayback playback;
    bool black = true;
    ASSERT_TRUE(qx::test::play_gif(file, playback, [&](const auto&, const auto& canvas) {
        for (uint32_t p : canvas)
            black &= p == 0;
    })) << playback.error;
    EXPECT_EQ(playback.width, 640);
    EXPECT_EQ(playback.height, 480);
    EXPECT_TRUE(black);
    EXPECT_NEAR(static_cast<double>(playback.total_cs) * 10, ended - started, 14.3 + 10);
    EXPECT_GE(ended - started, 900.0);
}

#endif

#if defined(QX_HAVE_X11) && defined(QX_HAVE_XTEST)

TEST(Window, AComposedCharacterReachesTheProgramAsItsCodePage437Byte) {
    // Given an X server whose keyboard has a dead acute on a key of its own
    VirtualScreen screen;
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    Display* display = XOpenDisplay(screen.name().c_str());
    ASSERT_NE(display, nullptr);
    int low = 0, high = 0;
    XDisplayKeycodes(display, &low, &high);
    int per_key = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_key);
    ASSERT_NE(map, nullptr);
    KeyCode dead = 0;
    for (int k = high; k >= low && dead == 0; --k)
        if (map[(k - low) * per_key] == NoSymbol) dead = static_cast<KeyCode>(k);
    XFree(map);
    ASSERT_NE(dead, 0);
    KeySym acute = XK_dead_acute;
    XChangeKeyboardMapping(display, dead, 1, &acute, 1);
    XSync(display, False);
    struct ComposeCase {
        const char* name;
        bool unprivileged;  // as nobody, whose compose table X caches: the second run reads it
    };
    const ComposeCase kCases[] = {
        {"root, the table parsed", false},
        {"a user, the table cached", true},
        {"a user, the table read from the cache", true},
    };
    const std::string home = qx::test::make_temp_dir();
    if (geteuid() == 0) {
        ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    }
    for (const ComposeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        if (!c.unprivileged && geteuid() != 0) continue;
        // When velaro, in its spiral, is typed the dead acute and then e
        const std::string dir = qx::test::make_temp_dir();
        chmod(dir.c_str(), 0777);
        const std::string trace = dir + "/trace.txt";
        bool no_window = false;
        qx::test::RunOptions options{.env = {{"QX_VIDEO", "sdl"},
                                             {"DISPLAY", screen.name()},
                                             {"HOME", home},
                                             {"QX_TRACE", trace},
                                             {"ASAN_OPTIONS", "detect_leaks=0"}},
                                     .cwd = qx::test::bin_dir(),
                                     .timeout_s = 60};
        options.while_running = [&](int pid) {
            const Window window = wait_for_window(display, pid);
            if (window == 0) {
                no_window = true;
                return;
            }
            auto count = [&](const char* name) {
                int n = 0;
                for (const auto& t : read_trace(trace))
                    n += t.name() == name;
                return n;
            };
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (count("initgraph") < 4 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int attempt = 0; attempt < 5 && count("key") == 0; ++attempt) {
                XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
                for (KeyCode k : {dead, XKeysymToKeycode(display, XK_e)}) {
                    XTestFakeKeyEvent(display, k, True, 0);
                    XTestFakeKeyEvent(display, k, False, 0);
                }
                XFlush(display);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        };
        const auto r = c.unprivileged ? qx::test::run_unprivileged("velaro", options)
                                      : qx::test::run_program("velaro", options);
        if (no_window && r.err.find("no window") != std::string::npos)
            GTEST_SKIP() << "SDL here cannot open one";
        ASSERT_FALSE(no_window) << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        // Then it read é, code page 437's 0x82, and nothing else
        std::vector<std::string> keys;
        for (const auto& t : read_trace(trace))
            if (t.name() == "key") keys.push_back(t.fields());
        EXPECT_EQ(keys, std::vector<std::string>{"82"});
        if (c.unprivileged) {
            EXPECT_FALSE(std::filesystem::is_empty(home + "/.cache/qx/compose"));
        }
    }
    XCloseDisplay(display);
}

#endif

#ifdef QX_HAVE_X11

TEST(Window, ScalingBlendsRowsOnlyAtTheEdgesBetweenSourcePixels) {
    // Given velaro in a 640 x 480 window, the 320 x 200 grid scaled twice across and 2.4 times
    // down, during the walk (the grid stands still but for one cell at a time)
    VirtualScreen screen;
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    Display* display = XOpenDisplay(screen.name().c_str());
    ASSERT_NE(display, nullptr);
    qx::test::RunOptions options;
    options.env = {{"QX_VIDEO", "sdl"},
                   {"QX_CLOCK", "real"},
                   {"DISPLAY", screen.name()},
                   {"QX_KEYS", "99999999:a"},
                   {"ASAN_OPTIONS", "detect_leaks=0"}};
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    bool captured = false;
    options.while_running = [&](int pid) {
        const Window window = wait_for_window(display, pid);
        if (window != 0) {
            // When what it shows is read back halfway through the walk
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            captured = qx::test::capture_window(display, window, pixels, width, height);
        }
        kill(pid, SIGTERM);
    };
    const auto result = qx::test::run_program("velaro", options);
    XCloseDisplay(display);
    if (!captured && result.err.find("no window") != std::string::npos)
        GTEST_SKIP() << "SDL here cannot open one";
    ASSERT_TRUE(captured) << result.err;
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    const auto driver = qx::load_driver_file("SVGA256", {qx::test::bin_dir()});
    ASSERT_FALSE(driver.driver.modes.empty()) << driver.detail;  // (X11 has a macro None)
    std::vector<uint32_t> palette;
    for (const qx::Rgb& c : driver.driver.modes.front().palette)
        palette.push_back((uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b);
    auto in_palette = [&](uint32_t p) {
        return std::find(palette.begin(), palette.end(), p) != palette.end();
    };
    // Then no column is blended: each source pixel is two whole window columns
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 2)
            ASSERT_EQ(pixels[static_cast<size_t>(y * width + x)],
                      pixels[static_cast<size_t>(y * width + x + 1)])
                << x << "," << y;
    // and a window row shows colours of the palette, unblended, unless it lies at an edge between
    // source rows of different colours, where it blends the two: the grid's cells are 12 rows
    // tall, each sharing its top row with the cell above, which the cell drawn later covers (the
    // walk draws the upper one again), and the rows from 193 down are black
    int blended_rows = 0;
    for (int y = 0; y < height; ++y) {
        const double v = (y + 0.5) * 200 / height;  // where the row's centre falls, in source rows
        double edge = std::abs(v - 193);
        for (int e = 0; e <= 192; e += 12)
            edge = std::min({edge, std::abs(v - e), std::abs(v - (e + 1))});
        bool blended = false;
        for (int x = 0; x < width; x += 2)
            blended |= !in_palette(pixels[static_cast<size_t>(y * width + x)]);
        if (blended) {
            ++blended_rows;
            EXPECT_LT(edge, 1.0) << "window row " << y << " is blended away from any edge";
        }
    }
    // and the edges do blend: the rows there fall between two source rows
    EXPECT_GT(blended_rows, 10);
}

#endif

#if defined(QX_HAVE_X11) && defined(QX_HAVE_XTEST)

// The images clients put on an X server while it counts: the core PutImage request and MIT-SHM's
// ShmPutImage, the two ways a window's picture reaches the server, as the server received them
// (x_record.h).
class ImageCounter {
public:
    explicit ImageCounter(const std::string& display_name)
        : record_(display_name, {{X_PutImage}, {"MIT-SHM"}}, [this](const qx::test::XRequest& r) {
              if (r.bytes[0] == X_PutImage || (r.extension == 0 && r.bytes[1] == 3)) ++images_;
          }) {}
    bool ok() const { return record_.ok(); }
    // Stops counting; the images put until now.
    long stop() {
        record_.stop();
        return images_;
    }

private:
    std::atomic<long> images_{0};
    qx::test::XRecord record_;  // last: it counts from its construction to its stop
};

// A still screen presents nothing: tirsen holds a blank screen for its 3.93 s, some 275 frames,
// and its window is sent a picture only for the first frames (the mode set, the window mapped),
// not for every frame that shows the same.
TEST(Window, AStillScreenIsNotPresentedAgain) {
    VirtualScreen screen;
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    ImageCounter images(screen.name());
    if (!images.ok()) GTEST_SKIP() << "no RECORD extension on this X server";
    Display* display = XOpenDisplay(screen.name().c_str());
    ASSERT_NE(display, nullptr);
    qx::test::RunOptions options;
    const std::string dir = qx::test::make_temp_dir();
    options.env = {{"QX_VIDEO", "sdl"},
                   {"QX_CLOCK", "real"},
                   {"DISPLAY", screen.name()},
                   {"QX_TRACE", dir + "/trace.txt"},
                   {"ASAN_OPTIONS", "detect_leaks=0"}};
    bool no_window = false;
    options.while_running = [&](int pid) { no_window = wait_for_window(display, pid) == 0; };
    const auto result = qx::test::run_program("tirsen", options);
    XCloseDisplay(display);
    const long put = images.stop();
    if (no_window && result.err.find("no window") != std::string::npos)
        GTEST_SKIP() << "SDL here cannot open one";
    ASSERT_EQ(result.status, 0) << result.err;
    int steps = 0;
    for (const auto& t : read_trace(dir + "/trace.txt"))
        steps += t.name() == "delay";
    ASSERT_EQ(steps, 393);
    EXPECT_GT(put, 0) << "the window showed a picture";
    EXPECT_LE(put, 20) << "pictures sent for a screen that never changed";
}

#endif

#ifdef QX_HAVE_X11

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

TEST(NoWindow, ADisplayThatNeverAnswersIsGivenUpAfterOneLine) {
    using Where = qx::test::FakeDisplay::Where;
    struct MuteCase {
        const char* name;
        Where where;
        std::vector<std::string> pieces;  // what the display says to each connection
        const char* program;
        bool terminal;  // started from a terminal, else with its output in a pipe
        const char* why;
    };
    const MuteCase kCases[] = {
        {"an X socket that takes the connection and says nothing",
         Where::XAbstract,
         {},
         "velaro",
         true,
         "did not answer within 2 s"},
        {"the same in /tmp/.X11-unix",
         Where::XFile,
         {},
         "tirsen",
         false,
         "did not answer within 2 s"},
        {"a forwarded TCP display that says nothing",
         Where::XTcp,
         {},
         "velaro",
         false,
         "did not answer within 2 s"},
        {"an answer's head whose rest never comes",
         Where::XAbstract,
         {std::string("\x01\x00\x0b\x00\x00\x00\xff\xff", 8)},
         "tirsen",
         true,
         "did not answer within 2 s"},
        {"junk",
         Where::XAbstract,
         {"SSH-2.0-OpenSSH_9.2\r\n"},
         "velaro",
         false,
         "did not answer as an X server"},
        {"a Wayland socket that says nothing",
         Where::Wayland,
         {},
         "tirsen",
         true,
         "did not answer within 2 s"},
    };
    const std::string dir = qx::test::make_temp_dir();
    chmod(dir.c_str(), 0700);
    for (const MuteCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Given a display that never answers, and no display asked for
        qx::test::FakeDisplay fake(c.where, c.pieces, dir);
        ASSERT_FALSE(fake.name().empty());
        const bool wayland = c.where == Where::Wayland;
        std::map<std::string, std::string> env = {
            {"QX_VIDEO", "<unset>"},
            {"QX_KEYS", "20000:a"},
            {"DISPLAY", wayland ? "<unset>" : fake.name()},
            {"WAYLAND_DISPLAY", wayland ? fake.name() : "<unset>"},
            {"XDG_RUNTIME_DIR", dir},
            kNoLeakCheck};
        const std::string display =
            wayland ? "the Wayland display " + fake.name() : "the display " + fake.name();
        const std::string line = std::string(c.program) + ": no window (" + display + " " + c.why +
                                 "); using the terminal";
        std::string said;
        if (c.terminal) {
            // When it starts from a terminal
            PtyRun run(c.program, env);
            ASSERT_TRUE(run.finish());
            // Then it says so in one line and runs its course in the terminal
            qx::test::expect_ended(run, 0, 0);
            EXPECT_EQ(run.out.rfind(line + "\r\n", 0), 0u) << run.out.substr(0, 300);
            EXPECT_EQ(qx::test::count(run.out, qx::test::kEnterScreen), 1u);
            EXPECT_EQ(qx::test::count(run.out, qx::test::kLeaveScreen), 1u);
        } else {
            // When it starts with its output in a pipe
            const auto r = run_program(c.program, {.env = env});
            // Then it says so in one line and runs its course headless
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, line + "\n" + c.program +
                                 ": standard output is not a terminal; running headless\n");
        }
        EXPECT_GE(fake.connections(), 1);
    }
}

#endif

#ifdef QX_HAVE_X11

// A session bus that answers nobody: a socket at path that takes each connection and closes it at
// once, counting them.
class SilentBus {
public:
    explicit SilentBus(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 8) != 0)
            return;
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++connections_;
                close(c);
            }
        });
    }
    ~SilentBus() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool listening() const { return thread_.joinable(); }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
};

TEST(WindowEnvironment, ASessionBusIsUsedWhereOneIsSetAndNoneIsLaunchedWhereNone) {
    VirtualScreen screen;
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    struct BusCase {
        const char* name;
        const char* address;  // DBUS_SESSION_BUS_ADDRESS, "<bus>" for the silent bus's, or unset
        bool runtime_bus;     // the silent bus where D-Bus looks without an address
        bool connected;       // the silent bus was reached
        bool launched;        // D-Bus's launcher was run
    };
    const BusCase kCases[] = {
        {"no bus anywhere, as under Xvfb or over ssh", "<unset>", false, false, false},
        {"the desktop's bus", "<bus>", false, true, false},
        {"a bus in the user's runtime folder", "<unset>", true, true, false},
        {"a bus the user asks to be launched", "autolaunch:", false, false, true},
    };
    // D-Bus runs its launcher from the folder it was built for, and from the PATH only where
    // none is there: where one is installed the test's takes its place in a mount namespace.
    const std::string kLauncher = "/usr/bin/dbus-launch";
    const bool launcher_installed = access(kLauncher.c_str(), F_OK) == 0;
    std::vector<std::string> launcher_namespace = {"--mount"};
    if (geteuid() != 0) launcher_namespace = {"--user", "--map-root-user", "--mount"};
    if (launcher_installed) {
        auto args = launcher_namespace;
        args.push_back("/bin/true");
        if (qx::test::run_program("/usr/bin/unshare", {.args = args}).status != 0)
            GTEST_SKIP() << "D-Bus's launcher installed, and no mount namespace to replace it in";
    }
    for (const BusCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Given D-Bus's launcher as a script that says it ran, and a silent bus
        const std::string dir = qx::test::make_temp_dir();
        std::filesystem::create_directories(dir + "/bin");
        std::filesystem::create_directories(dir + "/runtime");
        chmod((dir + "/runtime").c_str(), 0700);
        qx::test::write_file(dir + "/bin/dbus-launch",
                             "#!/bin/sh\necho \"$*\" >> '" + dir + "/launched'\nexit 1\n");
        chmod((dir + "/bin/dbus-launch").c_str(), 0755);
        const std::string socket = c.runtime_bus ? dir + "/runtime/bus" : dir + "/bus";
        SilentBus bus(socket);
        ASSERT_TRUE(bus.listening());
        const std::string address =
            std::string(c.address) == "<bus>" ? "unix:path=" + socket : std::string(c.address);
        // When tirsen opens its window and ends at a key
        qx::test::RunOptions options{.env = {{"QX_VIDEO", "sdl"},
                                             {"DISPLAY", screen.name()},
                                             {"WAYLAND_DISPLAY", "<unset>"},
                                             {"QX_KEYS", "300:a"},
                                             {"PATH", dir + "/bin:/usr/bin:/bin"},
                                             {"XDG_RUNTIME_DIR", dir + "/runtime"},
                                             {"DBUS_SESSION_BUS_ADDRESS", address},
                                             {"ASAN_OPTIONS", "detect_leaks=0"}}};
        std::string program = "tirsen";
        if (launcher_installed) {
            options.args = launcher_namespace;
            options.args.insert(
                options.args.end(),
                {"/bin/sh", "-c", "mount --bind \"$1\" " + kLauncher + " && exec \"$0\"",
                 qx::test::bin_dir() + "/tirsen", dir + "/bin/dbus-launch"});
            program = "/usr/bin/unshare";
        }
        const auto r = qx::test::run_program(program, options);
        if (r.err.find("no window") != std::string::npos)
            GTEST_SKIP() << "SDL here cannot open one";
        ASSERT_EQ(r.status, 0) << r.err;
        // Then the bus set or found is the one used, and a launch happens only when asked for
        EXPECT_EQ(bus.connections() > 0, c.connected);
        EXPECT_EQ(std::filesystem::exists(dir + "/launched"), c.launched);
    }
}

TEST(WindowEnvironment, XsComposeTableIsReadFromItsCacheKeptInTheUsersCacheFolder) {
    VirtualScreen screen;
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    struct CacheCase {
        const char* name;
        bool unprivileged;      // run as nobody (X keeps no cache for root)
        bool own_cache;         // XCOMPOSECACHE names a folder of the user's
        const char* cached_in;  // the folder below the home holding the cache, "" for none
    };
    const CacheCase kCases[] = {
        {"a user", true, false, ".cache/qx/compose"},
        {"a user with a cache folder of their own", true, true, "mine"},
        {"root", false, false, ""},
    };
    for (const CacheCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Given a home of the user's own
        const std::string home = qx::test::make_temp_dir();
        std::map<std::string, std::string> env = {{"QX_VIDEO", "sdl"},
                                                  {"DISPLAY", screen.name()},
                                                  {"QX_KEYS", "300:a"},
                                                  {"HOME", home},
                                                  {"ASAN_OPTIONS", "detect_leaks=0"}};
        if (c.own_cache) {
            mkdir((home + "/mine").c_str(), 0700);
            env["XCOMPOSECACHE"] = home + "/mine";
        }
        if (c.unprivileged) {
            if (geteuid() == 0) {
                ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
                if (c.own_cache) {
                    ASSERT_EQ(chown((home + "/mine").c_str(), 65534, 65534), 0);
                }
            }
        }
        // When tirsen opens its window (its driver files found in the current folder) and ends;
        // root's case, run by another user, as root of a user namespace of its own
        qx::test::RunOptions options{.env = env, .cwd = qx::test::bin_dir()};
        std::string program = "tirsen";
        if (!c.unprivileged && geteuid() != 0) {
            options.args = {"--user", "--map-root-user", qx::test::bin_dir() + "/tirsen"};
            program = "/usr/bin/unshare";
        }
        const auto r = c.unprivileged ? qx::test::run_unprivileged(program, options)
                                      : qx::test::run_program(program, options);
        if (program != "tirsen" && r.status != 0 && r.err.find("unshare") != std::string::npos)
            GTEST_SKIP() << "root's case needs root or a user namespace";
        if (r.err.find("no window") != std::string::npos)
            GTEST_SKIP() << "SDL here cannot open one";
        ASSERT_EQ(r.status, 0) << r.err;
        // Then X's compiled table is in the cache folder, private to the user, and qx made no
        // folder where it is not the one used
        const std::string folder = home + "/" + c.cached_in;
        if (*c.cached_in) {
            struct stat s {};
            ASSERT_EQ(stat(folder.c_str(), &s), 0);
            EXPECT_EQ(s.st_mode & 0777, 0700u);
            EXPECT_FALSE(std::filesystem::is_empty(folder));
        }
        EXPECT_EQ(std::filesystem::exists(home + "/.cache/qx"),
                  std::string(c.cached_in) == ".cache/qx/compose");
    }
}

#endif

// The shared libraries a run brought into the process, as the dynamic loader's own log
// (LD_DEBUG=libs) names them as it starts each one.
std::vector<std::string> libraries_started(const std::string& loader_log) {
    std::vector<std::string> started;
    std::istringstream in(loader_log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("calling init: ");
        if (at != std::string::npos) started.push_back(line.substr(line.rfind('/') + 1));
    }
    return started;
}

bool any_named(const std::vector<std::string>& libraries, const std::string& prefix) {
    return std::any_of(libraries.begin(), libraries.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

TEST(WindowLibraries, SdlAndXComeIntoTheProcessOnlyWhenAWindowOpens) {
    qx::test::VirtualScreen screen;
    struct LibraryCase {
        const char* name;
        const char* video;
        bool window;  // whether a window opens, and SDL with it
    };
    const LibraryCase kCases[] = {
        {"headless, with a desktop there", "none", false},
        {"in a window", "sdl", true},
    };
    for (const LibraryCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The headless case first: a skip for want of a window leaves it checked.
        if (c.window && screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
        // Given tirsen run with the dynamic loader telling what it starts
        const std::string dir = qx::test::make_temp_dir();
        const auto r = qx::test::run_program(
            "tirsen", {.env = {{"QX_VIDEO", c.video},
                               {"DISPLAY", screen.name().empty() ? ":0" : screen.name()},
                               {"QX_TRACE", dir + "/trace.txt"},
                               {"LD_DEBUG", "libs"},
                               {"ASAN_OPTIONS", "detect_leaks=0"}}});
        if (c.window && r.err.find("no window") != std::string::npos)
            GTEST_SKIP() << "SDL here cannot open one";
        ASSERT_EQ(r.status, 0) << r.err;
        int steps = 0;
        for (const auto& t : qx::test::read_trace(dir + "/trace.txt"))
            steps += t.name() == "delay";
        EXPECT_EQ(steps, 393);
        // Then SDL and Xlib were started only for the window; the run's own libraries always
        const auto started = libraries_started(r.err);
        EXPECT_TRUE(any_named(started, "libz.so")) << r.err.substr(0, 2000);
        EXPECT_EQ(any_named(started, "libSDL2-2.0.so"), c.window) << r.err.substr(0, 4000);
        EXPECT_EQ(any_named(started, "libX11.so"), c.window) << r.err.substr(0, 4000);
    }
}

TEST(WindowLibraries, WithoutALoadableSdlAWindowAskedForFallsThroughWithOneLine) {
    // Given a mount namespace of its own in which SDL's library reads as an empty file (in a user
    // namespace of its own too, without root)
    std::vector<std::string> args = {"--mount"};
    if (geteuid() != 0) args = {"--user", "--map-root-user", "--mount"};
    {
        auto probe = args;
        probe.push_back("/bin/true");
        if (qx::test::run_program("/usr/bin/unshare", {.args = probe}).status != 0)
            GTEST_SKIP() << "no mount namespace to hide a system library in";
    }
    const std::string dir = qx::test::make_temp_dir();
    const std::string hide =
        "lib=$(PATH=/usr/sbin:/sbin:$PATH ldconfig -p | awk '$1 == \"libSDL2-2.0.so.0\" {print "
        "$NF; exit}'); "
        "[ -n \"$lib\" ] || exit 77; mount --bind /dev/null \"$(readlink -f \"$lib\")\" && "
        "exec \"$0\"";
    // When tirsen is asked for a window there, its output in a pipe
    args.insert(args.end(), {"/bin/sh", "-c", hide, qx::test::bin_dir() + "/tirsen"});
    const auto r =
        qx::test::run_program("/usr/bin/unshare", {.args = args,
                                                   .env = {{"QX_VIDEO", "sdl"},
                                                           {"DISPLAY", ":0"},
                                                           {"QX_TRACE", dir + "/trace.txt"},
                                                           {"ASAN_OPTIONS", "detect_leaks=0"}}});
    if (r.status == 77) GTEST_SKIP() << "no SDL library installed to hide";
    // Then it says in one line that SDL cannot be loaded and why, and runs its course headless
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = r.err.substr(0, r.err.find('\n'));
    EXPECT_TRUE(line.starts_with("tirsen: no window (cannot load SDL: ")) << r.err;
    EXPECT_NE(line.find("libSDL2-2.0.so.0"), std::string::npos) << r.err;
    EXPECT_TRUE(line.ends_with("); using the terminal")) << r.err;
    EXPECT_EQ(r.err.substr(line.size() + 1),
              "tirsen: standard output is not a terminal; running headless\n");
    int steps = 0;
    for (const auto& t : qx::test::read_trace(dir + "/trace.txt"))
        steps += t.name() == "delay";
    EXPECT_EQ(steps, 393);
}

}  // namespace
