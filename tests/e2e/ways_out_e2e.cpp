// Every way a program can end or be stopped, on the built programs in a real pseudo-terminal:
// whatever the program changed (the terminal's modes, the screen, the serial line's settings)
// is as it was afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pty_run.h"
#include "run.h"

#ifdef QX_HAVE_X11
#include "xvfb.h"
#endif

namespace {

using qx::test::count;
using qx::test::kEnterScreen;
using qx::test::kLeaveScreen;
using qx::test::PtyRun;
using qx::test::same_modes;

struct WayOut {
    const char* name;
    std::function<void(PtyRun&)> act;  // once the program waits in raw mode
    int exit_status;                   // -1: ended by the signal
    int signal;
};

void type_esc(PtyRun& r) {
    r.type("\x1b");
}
void type_ctrl_c(PtyRun& r) {
    r.type("\x03");
}
// Ctrl+\ is the key 0x1C, as on the PC, and ends nothing: the Esc after it does.
void type_ctrl_backslash_then_esc(PtyRun& r) {
    r.type("\x1c");
    r.type("\x1b");
}
void send_term(PtyRun& r) {
    kill(r.pid_, SIGTERM);
}
void send_hup(PtyRun& r) {
    kill(r.pid_, SIGHUP);
}
void send_pipe(PtyRun& r) {  // as a write to a closed output pipe does
    kill(r.pid_, SIGPIPE);
}
void send_abort(PtyRun& r) {  // as std::terminate or a failed allocation does
    kill(r.pid_, SIGABRT);
}

// Signals whose default action ends a program that nobody types but scripts, timers and limits
// send: each must put everything back as SIGTERM does.
const std::vector<std::pair<const char*, int>> kOtherEndingSignals = {
    {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM},
    {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGXCPU", SIGXCPU},
};

// ways and then one way per signal of kOtherEndingSignals.
std::vector<WayOut> with_other_signals(std::vector<WayOut> ways) {
    for (const auto& [name, sig] : kOtherEndingSignals)
        ways.push_back({name, [sig = sig](PtyRun& r) { kill(r.pid_, sig); }, -1, sig});
    return ways;
}

void expect_ended(const PtyRun& run, const WayOut& way) {
    qx::test::expect_ended(run, way.exit_status, way.signal);
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(WaysOut, KobrelPutsTheTerminalBack) {
    const std::vector<WayOut> ways = with_other_signals({
        {"Esc", type_esc, 0, 0},
        {"Ctrl+C", type_ctrl_c, -1, SIGINT},
        {"Ctrl+\\ then Esc", type_ctrl_backslash_then_esc, 0, 0},
        {"SIGTERM", send_term, -1, SIGTERM},
        {"SIGHUP", send_hup, -1, SIGHUP},
        {"SIGPIPE", send_pipe, -1, SIGPIPE},
        {"SIGABRT", send_abort, -1, SIGABRT},
    });
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Given kobrel on the simulated ports, waiting for a key in raw mode
        PtyRun run("kobrel", {{"QX_PORTS", "sim"}}, "", {"378"});
        ASSERT_TRUE(run.read_until([](const std::string& o) { return contains(o, "(Press key"); }));
        ASSERT_TRUE(run.wait_raw());
        // When it is ended this way
        way.act(run);
        ASSERT_TRUE(run.finish(30));
        // Then it ended so, with the terminal's modes as they were
        expect_ended(run, way);
        EXPECT_TRUE(same_modes(run.now(), run.before_));
    }
}

TEST(WaysOut, TirsenPutsTheTerminalAndTheScreenBack) {
    const std::vector<WayOut> ways = with_other_signals({
        {"its own end", [](PtyRun&) {}, 0, 0},
        {"SIGTERM", send_term, -1, SIGTERM},
    });
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Given tirsen drawing in the terminal on the real clock (some four seconds of steps)
        PtyRun run("tirsen", {{"QX_CLOCK", "real"}});
        ASSERT_TRUE(
            run.read_until([](const std::string& o) { return contains(o, "\x1b[?2026l"); }));
        // When it ends this way
        way.act(run);
        ASSERT_TRUE(run.finish(60));
        // Then the terminal's modes are as before and the screen was left once, at the end
        expect_ended(run, way);
        EXPECT_TRUE(same_modes(run.now(), run.before_));
        EXPECT_EQ(count(run.out, kEnterScreen), 1u);
        ASSERT_EQ(count(run.out, kLeaveScreen), 1u);
        EXPECT_GT(run.out.find(kLeaveScreen), run.out.rfind("\x1b[?2026l"));
    }
}

// A second pseudo-terminal stands for the serial device; the test holds its far end.
class SerialDevice {
public:
    SerialDevice() {
        if (openpty(&far_, &device_, nullptr, nullptr, nullptr) != 0) return;
        path_ = ttyname(device_);
        // Settings of the device's own, so that their return shows.
        termios t{};
        tcgetattr(device_, &t);
        cfsetospeed(&t, B9600);
        cfsetispeed(&t, B9600);
        t.c_lflag |= ICANON | ECHO | ISIG;
        tcsetattr(device_, TCSANOW, &t);
        tcgetattr(device_, &before_);
    }
    ~SerialDevice() {
        if (far_ >= 0) close(far_);
        if (device_ >= 0) close(device_);
    }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    const std::string& path() const { return path_; }
    // Waits until the line runs at 110 bit/s, that is until serie has set it up.
    bool wait_for_setup() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            termios t{};
            if (tcgetattr(device_, &t) == 0 && cfgetospeed(&t) == B110) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool settings_back() const {
        termios t{};
        tcgetattr(device_, &t);
        return same_modes(t, before_) && cfgetospeed(&t) == cfgetospeed(&before_);
    }

private:
    int far_ = -1;
    int device_ = -1;
    std::string path_;
    termios before_{};
};

TEST(WaysOut, SeriePutsTheLineAndTheTerminalBack) {
    const std::vector<WayOut> ways = with_other_signals({
        {"Esc", type_esc, 0, 0},
        {"Ctrl+C", type_ctrl_c, -1, SIGINT},
        {"Ctrl+\\ then Esc", type_ctrl_backslash_then_esc, 0, 0},
        {"SIGHUP", send_hup, -1, SIGHUP},
    });
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Given serie holding its line at 110 bit/s, reading keys from the terminal
        SerialDevice line;
        ASSERT_FALSE(line.path().empty());
        PtyRun run("serie", {{"QX_COM2", line.path()}});
        ASSERT_TRUE(line.wait_for_setup());
        ASSERT_TRUE(run.wait_raw());
        // When it is ended this way
        way.act(run);
        ASSERT_TRUE(run.finish(30));
        // Then the line's settings and the terminal's modes are as they were
        expect_ended(run, way);
        EXPECT_TRUE(line.settings_back());
        EXPECT_TRUE(same_modes(run.now(), run.before_));
    }
}

TEST(WaysOut, AStalledTerminalDoesNotKeepVelaroFromEnding) {
    const WayOut ways[] = {
        {"SIGTERM", send_term, -1, SIGTERM},
        {"SIGINT", [](PtyRun& r) { kill(r.pid_, SIGINT); }, -1, SIGINT},
        {"SIGHUP", send_hup, -1, SIGHUP},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Given velaro drawing in the terminal
        PtyRun run("velaro", {{"QX_KEYS", "99999999:a"}});
        ASSERT_TRUE(
            run.read_until([](const std::string& o) { return contains(o, "\x1b[?2026l"); }));
        // And a terminal that has stopped taking output: velaro draws on all the same, never
        // waiting in a write (its frames are skipped)
        run.stop_output(true);
        EXPECT_FALSE(run.wait_blocked_writing(2));
        // When it is ended this way
        way.act(run);
        // Then it ends all the same, with the terminal's modes as they were
        ASSERT_TRUE(run.wait_gone(20)) << "still running after 20 s";
        run.stop_output(false);
        ASSERT_TRUE(run.finish(30));
        expect_ended(run, way);
        EXPECT_TRUE(same_modes(run.now(), run.before_));
    }
}

// Where the output read from a terminal has an escape sequence cut short: an ESC (or any byte
// that no sequence holds) inside a control sequence, as a terminal's parser reads them; CAN and
// SUB end a sequence, as they do in every terminal of the VT kind. Empty when there is none.
std::string cut_sequence(const std::string& bytes) {
    enum { Ground, Escape, Csi } state = Ground;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x18 || c == 0x1A) {
            state = Ground;
            continue;
        }
        switch (state) {
            case Ground:
                if (c == 0x1B) state = Escape, start = i;
                break;
            case Escape:
                if (c == '[')
                    state = Csi;
                else if (c == 0x1B)
                    return "ESC ESC at byte " + std::to_string(i);
                else
                    state = Ground;
                break;
            case Csi:
                if (c >= 0x40 && c <= 0x7E) {
                    state = Ground;
                } else if (c < 0x20 || c > 0x7E) {
                    const size_t from = start > 20 ? start - 20 : 0;
                    std::string seen;
                    for (size_t k = from; k <= i + 20 && k < bytes.size(); ++k) {
                        const auto b = static_cast<unsigned char>(bytes[k]);
                        seen += b == 0x1B              ? std::string("\\e")
                                : b < 0x20 || b > 0x7E ? "."
                                                       : std::string(1, bytes[k]);
                    }
                    return "a sequence cut at byte " + std::to_string(i) + ": " + seen;
                }
                break;
        }
    }
    return state == Ground ? "" : "the output ends inside a sequence";
}

TEST(WaysOut, VelarosLastFrameEndsWholeBeforeTheScreenIsPutBack) {
    const struct {
        WayOut way;
        bool reads_again;  // the terminal reads again as the program ends, or only once it ended
    } cases[] = {
        {{"Ctrl+C", type_ctrl_c, -1, SIGINT}, true},
        {{"Ctrl+C again", type_ctrl_c, -1, SIGINT}, true},
        {{"Ctrl+C a third time", type_ctrl_c, -1, SIGINT}, true},
        {{"SIGTERM", send_term, -1, SIGTERM}, true},
        {{"SIGHUP", send_hup, -1, SIGHUP}, true},
        {{"SIGTERM, the terminal still behind", send_term, -1, SIGTERM}, false},
        {{"Ctrl+C, the terminal still behind", type_ctrl_c, -1, SIGINT}, false},
    };
    for (const auto& [way, reads_again] : cases) {
        SCOPED_TRACE(way.name);
        // Given velaro drawing in a terminal that falls behind: its reader stalls for a second
        PtyRun run("velaro", {{"QX_KEYS", "99999999:a"}});
        ASSERT_TRUE(
            run.read_until([](const std::string& o) { return contains(o, "\x1b[?2026l"); }));
        ASSERT_TRUE(run.wait_raw());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // When it is ended this way
        way.act(run);
        if (!reads_again) {
            ASSERT_TRUE(run.wait_unread(30));
        }
        ASSERT_TRUE(run.finish(30));
        expect_ended(run, way);
        // Then what the terminal read holds no sequence cut short, and ends with the screen
        // put back
        EXPECT_EQ(cut_sequence(run.out), "");
        EXPECT_EQ(count(run.out, kLeaveScreen), 1u);
        EXPECT_EQ(run.out.substr(run.out.rfind(kLeaveScreen)), kLeaveScreen);
    }
}

TEST(WaysOut, CtrlZGivesTheUserTheTerminalUntilTheProgramGoesOn) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool own_screen;  // a graphics program: on the alternate screen while it runs
    } cases[] = {
        {"velaro", {}, {{"QX_KEYS", "99999999:a"}}, true},
        {"kobrel", {"378"}, {{"QX_PORTS", "sim"}}, false},
    };
    const std::string frame_end = "\x1b[?2026l";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // Given the program started from a shell, running in raw mode
        PtyRun run(c.program, c.env, "", c.args, true);
        if (c.own_screen) {
            ASSERT_TRUE(
                run.read_until([&](const std::string& o) { return contains(o, frame_end); }));
        }
        ASSERT_TRUE(run.wait_raw());

        // When Ctrl+Z is typed
        const size_t before_stop = run.out.size();
        run.type("\x1a");
        // Then it stops with the terminal's modes and the user's screen back
        ASSERT_TRUE(run.wait_stopped(true));
        ASSERT_TRUE(run.wait_raw(10, false));
        EXPECT_TRUE(same_modes(run.now(), run.before_));
        if (c.own_screen) {
            ASSERT_TRUE(run.read_until(
                [&](const std::string& o) { return contains(o.substr(before_stop), kLeaveScreen); },
                10));
        }

        // When it is continued (fg)
        const size_t before_continue = run.out.size();
        kill(run.pid_, SIGCONT);
        // Then it is in raw mode again, and a graphics program back on its screen, drawn whole
        ASSERT_TRUE(run.wait_stopped(false));
        ASSERT_TRUE(run.wait_raw());
        if (c.own_screen) {
            ASSERT_TRUE(run.read_until([&](const std::string& o) {
                const std::string after = o.substr(before_continue);
                const size_t enter = after.find(kEnterScreen);
                return enter != std::string::npos &&
                       after.find(frame_end, enter) != std::string::npos;
            }));
            EXPECT_EQ(count(run.out, kEnterScreen), 2u);
        }

        // And a later way out still puts everything back
        kill(run.pid_, SIGTERM);
        ASSERT_TRUE(run.finish(30));
        qx::test::expect_ended(run, -1, SIGTERM);
        EXPECT_TRUE(same_modes(run.now(), run.before_));
        if (c.own_screen) {
            EXPECT_EQ(count(run.out, kLeaveScreen), 2u);
        }
    }
}

#ifdef QX_HAVE_X11

using qx::test::VirtualScreen;
using qx::test::window_of;

// As a window manager asks a window to close.
void ask_to_close(Display* display, Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
}

// The window destroyed by another client (xdotool windowclose).
void destroy(Display* display, Window window) {
    XDestroyWindow(display, window);
}

// The window's client cut off from the server (xkill).
void kill_client(Display* display, Window window) {
    XKillClient(display, window);
}

TEST(WaysOut, AWindowClosedDestroyedOrCutOffFromOutsideEndsVelaroWithStatus0) {
    const struct {
        const char* name;
        void (*act)(Display*, Window);
    } cases[] = {
        {"closed as a window manager asks", ask_to_close},
        // Every time: once the program went on drawing into the destroyed window before it
        // noticed, and once it crashed on the way out.
        {"destroyed, first run", destroy},
        {"destroyed, second run", destroy},
        {"destroyed, third run", destroy},
        {"destroyed, fourth run", destroy},
        {"its connection killed", kill_client},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given velaro in a window of its own on a screen of its own, started from a terminal
        VirtualScreen screen;
        if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
        Display* display = XOpenDisplay(screen.name().c_str());
        ASSERT_NE(display, nullptr);
        // The X libraries keep some memory to the end of the process: not velaro's to free.
        PtyRun run("velaro", {{"QX_VIDEO", "sdl"},
                              {"DISPLAY", screen.name()},
                              {"QX_CLOCK", "real"},
                              {"QX_KEYS", "99999999:a"},
                              {"ASAN_OPTIONS", "detect_leaks=0"}});
        Window window = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (window == 0 && std::chrono::steady_clock::now() < end) {
            window = window_of(display, run.pid_);
            if (window == 0) run.read_until([](const std::string&) { return false; }, 1);
        }
        if (window == 0 && contains(run.out, "no window"))
            GTEST_SKIP() << "SDL here cannot open one";
        ASSERT_NE(window, 0u) << run.out.substr(0, 400);
        // drawing in it for a moment
        run.read_until([](const std::string&) { return false; }, 1);

        // When the window goes this way
        c.act(display, window);
        XFlush(display);

        // Then velaro ends with status 0, saying nothing, its window gone and the terminal as
        // it was
        ASSERT_TRUE(run.finish(30));
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status << " " << run.out.substr(0, 400);
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out.substr(0, 400);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(window_of(display, run.pid_), 0u);
        EXPECT_TRUE(same_modes(run.now(), run.before_));
        XCloseDisplay(display);
    }
}

#endif

}  // namespace
