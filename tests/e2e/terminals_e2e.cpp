// The terminal backend's picture in the terminals people run it in: velaro's output, as qx writes
// it for each of them, played into tmux (read back with capture-pane), into GNU screen (read back
// from what screen draws on its own terminal) and into xterm under Xvfb with its bitmap font and
// with a TrueType font (read back from the X server's pixels), each held against the picture the
// terminal emulator library gives for the same bytes. And velaro run in a plain xterm, which
// announces nothing, finds its direct colour by asking.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/driver_file.h"
#include "platform/display/tty/terminal_caps.h"
#include "platform/display/tty/terminal_identity.h"
#include "platform/display/tty/tty_render.h"
#include "pty_run.h"
#include "run.h"
#include "vterm_screen.h"
#include "xvfb.h"

// X names a constant None, as qx names an enumerator; this file uses only qx's.
#undef None

namespace {

using Clock = std::chrono::steady_clock;
using qx::test::PtyRun;

constexpr int kColumns = qx::test::kPtyColumns;
constexpr int kRows = qx::test::kPtyRows;

bool installed(const char* path) {
    return access(path, X_OK) == 0;
}

// A cell as a person sees it: a space or a block glyph as the colours of its upper and lower
// half; any other glyph as itself on its two colours.
struct Look {
    char32_t ch = U' ';
    uint32_t upper = 0, lower = 0;
    bool operator==(const Look&) const = default;
};

Look look_of(const qx::test::VtermCell& c) {
    switch (c.ch) {
        case U' ':
            return {U' ', c.bg, c.bg};
        case U'\u2588':
            return {U' ', c.fg, c.fg};
        case U'\u2580':
            return c.fg == c.bg ? Look{U' ', c.bg, c.bg} : Look{U'\u2580', c.fg, c.bg};
        case U'\u2584':
            return c.fg == c.bg ? Look{U' ', c.bg, c.bg} : Look{U'\u2580', c.bg, c.fg};
        default:
            return {c.ch, c.fg, c.bg};
    }
}

using Picture = std::vector<Look>;  // kRows x kColumns, row-major

Picture picture_of(const std::string& bytes) {
    qx::test::VtermScreen screen(kColumns, kRows);
    screen.feed(bytes);
    Picture p;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            p.push_back(look_of(screen.at(r, c)));
    return p;
}

int cells_differing(const Picture& a, const Picture& b, std::string& first) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (n++ == 0) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "first at row %zu col %zu: U+%X %06X/%06X for U+%X %06X/%06X",
                          i / kColumns, i % kColumns, static_cast<unsigned>(a[i].ch), a[i].upper,
                          a[i].lower, static_cast<unsigned>(b[i].ch), b[i].upper, b[i].lower);
            first = buf;
        }
    }
    return n;
}

// What qx writes in a terminal of this environment: velaro's whole run (its colour grid, the
// banners, the zoom, the spiral), cut at frame ends, without the way out.
struct Output {
    std::string bytes;
    bool asked = false;  // whether it asked the terminal for direct colour
    std::vector<size_t> frame_ends;
    // The output up to the end of the frame at fraction f of the run.
    std::string upto(double f) const {
        const size_t i = std::min(frame_ends.size() - 1,
                                  static_cast<size_t>(f * static_cast<double>(frame_ends.size())));
        return bytes.substr(0, frame_ends[i]);
    }
};

Output velaro_output(std::map<std::string, std::string> env) {
    env.insert({"QX_KEYS", "20000:a"});
    PtyRun run("velaro", env);
    Output o;
    if (!run.finish()) return o;
    o.bytes = run.out.substr(0, run.out.rfind(qx::test::kLeaveScreen));
    // The question whether the terminal takes direct colour is no part of the picture (and a
    // terminal's answer, with nobody reading, would be echoed onto it).
    const std::string query(qx::kDirectColourQuery);
    o.asked = o.bytes.find(query) != std::string::npos;
    if (o.asked) o.bytes.erase(o.bytes.find(query), query.size());
    // Nor is the question who the terminal is.
    const std::string identity(qx::kIdentityQuery);
    if (o.bytes.find(identity) != std::string::npos)
        o.bytes.erase(o.bytes.find(identity), identity.size());
    const std::string end = "\x1b[?2026l";
    for (size_t at = o.bytes.find(end); at != std::string::npos; at = o.bytes.find(end, at + 1))
        o.frame_ends.push_back(at + end.size());
    return o;
}

size_t count(const std::string& s, const std::string& what) {
    return qx::test::count(s, what);
}

// Whether the output repeats any cell (CSI n b).
bool repeats(const std::string& s) {
    for (size_t at = s.find("\x1b["); at != std::string::npos; at = s.find("\x1b[", at + 1)) {
        size_t k = at + 2;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9')
            ++k;
        if (k < s.size() && s[k] == 'b') return true;
    }
    return false;
}

// Whether some repeat follows a character that is not ASCII.
bool repeats_after_non_ascii(const std::string& s) {
    for (size_t at = s.find("\x1b["); at != std::string::npos; at = s.find("\x1b[", at + 1)) {
        size_t k = at + 2;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9')
            ++k;
        if (k < s.size() && s[k] == 'b' && at > 0 && (static_cast<uint8_t>(s[at - 1]) & 0x80))
            return true;
    }
    return false;
}

// The fractions of the run at which the pictures are compared: in the colour grid, in a banner,
// in the zoom, at the end of the spiral.
constexpr double kCuts[] = {0.05, 0.3, 0.6, 1.0};

// Written after the bytes played into a terminal: once the terminal shows it, it has taken in all
// the bytes before it (a terminal takes its input in order), so the picture is read back then
// rather than after some quiet time that a loaded machine may outlast. The library is given it
// too.
const std::string kShownMark = "\x1b[H\x1b[38;5;231;48;5;16mqx-shown";

// The most cells a terminal may show otherwise than the library: none in practice; the picture the
// repeats broke differed in thousands.
constexpr int kMostDiffering = 16;

TEST(RealTerminals, TmuxShowsWhatTheLibraryShows) {
    if (!installed("/usr/bin/tmux")) GTEST_SKIP() << "no tmux here";
    // Given what qx writes inside tmux (its TERM, TMUX set, no COLORTERM)
    const Output out = velaro_output(
        {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/qx-none,1,0"}, {"COLORTERM", "<unset>"}});
    ASSERT_GT(out.frame_ends.size(), 100u);
    // (256 colours, as tmux answers no question about direct colour; repeats after ASCII only)
    EXPECT_TRUE(out.asked);
    EXPECT_EQ(count(out.bytes, "48;2;"), 0u);
    EXPECT_GT(count(out.bytes, "48;5;"), 100u);
    EXPECT_TRUE(repeats(out.bytes));
    EXPECT_FALSE(repeats_after_non_ascii(out.bytes));
    const std::string dir = qx::test::make_temp_dir();
    const std::string socket = "qx-test-" + std::to_string(getpid());
    auto tmux = [&](std::vector<std::string> args) {
        qx::test::RunOptions o;
        o.args = {"-L", socket, "-f", "/dev/null"};
        // The pane's command runs in $SHELL, else the user's login shell, which for a system
        // user (nobody) refuses to run anything.
        o.env = {{"SHELL", "/bin/sh"}};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.timeout_s = 30;
        return qx::test::run_program("/usr/bin/tmux", o);
    };
    for (double cut : kCuts) {
        SCOPED_TRACE("at " + std::to_string(cut) + " of the run");
        const std::string bytes = out.upto(cut) + kShownMark;
        qx::test::write_file(dir + "/out", bytes);
        // When the bytes are played into a tmux pane of the same size, and the pane shows them
        // all
        const auto started = tmux({"new-session", "-d", "-x", std::to_string(kColumns), "-y",
                                   std::to_string(kRows), "cat " + dir + "/out; sleep 60"});
        ASSERT_EQ(started.status, 0) << started.err;
        bool marked = false;
        for (const auto end = Clock::now() + std::chrono::seconds(60);
             !marked && Clock::now() < end;) {
            const auto text = tmux({"capture-pane", "-p", "-S", "0", "-E", "0"});
            marked = text.status == 0 && text.out.rfind("qx-shown", 0) == 0;
            if (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(marked) << "the pane never showed all the bytes";
        const auto shown = tmux({"capture-pane", "-p", "-e", "-N"});
        tmux({"kill-server"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        // Then the pane, read back with its colours, is the library's picture
        std::string replay;
        for (char ch : shown.out)
            replay += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        while (replay.size() >= 2 && replay.compare(replay.size() - 2, 2, "\r\n") == 0)
            replay.resize(replay.size() - 2);
        std::string first;
        const int differing = cells_differing(picture_of(replay), picture_of(bytes), first);
        EXPECT_LE(differing, kMostDiffering) << first;
    }
}

TEST(RealTerminals, ScreenShowsWhatTheLibraryShows) {
    if (!installed("/usr/bin/screen")) GTEST_SKIP() << "no GNU screen here";
    // Given what qx writes inside GNU screen (STY set): 256 colours, no repeats
    const Output out =
        velaro_output({{"TERM", "screen"}, {"STY", "1.qx"}, {"COLORTERM", "truecolor"}});
    ASSERT_GT(out.frame_ends.size(), 100u);
    EXPECT_FALSE(out.asked);
    EXPECT_EQ(count(out.bytes, "48;2;"), 0u);
    EXPECT_FALSE(repeats(out.bytes));
    const std::string dir = qx::test::make_temp_dir();
    for (double cut : kCuts) {
        SCOPED_TRACE("at " + std::to_string(cut) + " of the run");
        const std::string bytes = out.upto(cut) + kShownMark;
        qx::test::write_file(dir + "/out", bytes);
        // When screen, in a terminal of the same size, shows the bytes
        PtyRun run(
            "/usr/bin/screen",
            {{"TERM", "xterm-256color"},
             {"COLORTERM", "<unset>"},
             {"HOME", dir},
             {"SCREENDIR", dir + "/sockets"}},
            dir, {"-S", "qx", "-c", "/dev/null", "/bin/sh", "-c", "cat " + dir + "/out; sleep 60"});
        mkdir((dir + "/sockets").c_str(), 0700);
        // Then what screen draws on its own terminal, once it has drawn them all, is the
        // library's picture
        ASSERT_TRUE(run.read_until(
            [&](const std::string& o) { return o.find("qx-shown") != std::string::npos; }, 60));
        std::string first;
        const int differing = cells_differing(picture_of(run.out), picture_of(bytes), first);
        EXPECT_LE(differing, kMostDiffering) << first;
        // screen's own process, which holds the window, goes with its session
        qx::test::RunOptions quit;
        quit.args = {"-S", "qx", "-X", "quit"};
        quit.env = {{"SCREENDIR", dir + "/sockets"}, {"HOME", dir}};
        quit.timeout_s = 10;
        qx::test::run_program("/usr/bin/screen", quit);
        kill(run.pid_, SIGKILL);
    }
}

// An xterm on an X server of the test's own showing a file's bytes, or running a program.
class Xterm {
public:
    Xterm(const std::string& display, const std::vector<std::string>& font,
          const std::vector<std::string>& command, const std::map<std::string, std::string>& env) {
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            std::vector<std::string> args = {
                "xterm",
                "-geometry",
                std::to_string(kColumns) + "x" + std::to_string(kRows) + "+0+0",
                "-b",
                "0",
                "+sb",
                "-bg",
                "white",
                "-fg",
                "black"};
            args.insert(args.end(), font.begin(), font.end());
            args.push_back("-e");
            args.insert(args.end(), command.begin(), command.end());
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            clearenv();
            setenv("DISPLAY", display.c_str(), 1);
            setenv("PATH", "/usr/bin:/bin", 1);
            setenv("LANG", "C.UTF-8", 1);
            setenv("HOME", "/tmp", 1);
            for (const auto& [k, v] : env)
                setenv(k.c_str(), v.c_str(), 1);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1), dup2(null_fd, 2);
            execv("/usr/bin/xterm", argv.data());
            _exit(127);
        }
    }
    ~Xterm() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xterm(const Xterm&) = delete;
    Xterm& operator=(const Xterm&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The window xterm shows its cells in: the largest mapped window under the root.
Window terminal_window(::Display* x) {
    XSetErrorHandler(qx::test::ignore_x_error);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window best = 0;
    int best_area = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable &&
            a.width * a.height > best_area) {
            best_area = a.width * a.height;
            best = children[i];
        }
    }
    if (children) XFree(children);
    return best;
}

struct Shot {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// The window's pixels once they stay the same for a moment; false on a time-out.
bool settled_shot(::Display* x, Window w, Shot& shot, int timeout_s) {
    const auto end = Clock::now() + std::chrono::seconds(timeout_s);
    Shot last;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!qx::test::capture_window(x, w, shot.pixels, shot.width, shot.height)) continue;
        if (shot.pixels == last.pixels) return true;
        last = shot;
    }
    return false;
}

// Whether pixel p is colour a, colour b, or a blend of the two (a font's smoothed edge).
bool between(uint32_t p, uint32_t a, uint32_t b) {
    double lo = 0, hi = 1;
    for (int shift : {16, 8, 0}) {
        const int pc = static_cast<int>((p >> shift) & 0xFF);
        const int ac = static_cast<int>((a >> shift) & 0xFF);
        const int bc = static_cast<int>((b >> shift) & 0xFF);
        if (ac == bc) {
            if (std::abs(pc - ac) > 2) return false;
            continue;
        }
        // p = a + t (b - a), give or take 2
        const double t1 = (pc - 2 - ac) / static_cast<double>(bc - ac);
        const double t2 = (pc + 2 - ac) / static_cast<double>(bc - ac);
        lo = std::max(lo, std::min(t1, t2));
        hi = std::min(hi, std::max(t1, t2));
    }
    return lo <= hi;
}

// How many cells the window shows otherwise than the picture: each cell of spaces and half
// blocks must show its upper colour in the middle of its upper half and its lower colour in the
// middle of its lower half, and no pixel of it may be any colour but those two or a blend of
// them (a font's smoothed edges): a pixel of another colour is an earlier background showing
// through a gap in a glyph. Cells of other glyphs are left out. first: the first cell that
// differs.
int cells_shown_otherwise(const Shot& s, const Picture& p, int& skipped, std::string& first) {
    const int cw = s.width / kColumns, ch = s.height / kRows;
    int n = 0;
    skipped = 0;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const Look& want = p[static_cast<size_t>(r * kColumns + c)];
            if (want.ch != U' ' && want.ch != U'\u2580') {
                ++skipped;
                continue;
            }
            const int x0 = c * cw, y0 = r * ch;
            int wrong = s.at(x0 + cw / 2, y0 + ch / 4) != want.upper ||
                        s.at(x0 + cw / 2, y0 + 3 * ch / 4) != want.lower;
            // A glyph's smoothed edge may reach a pixel into the next cell: on a cell's border
            // a blend with the neighbour's colour there is its edge, not a gap.
            auto colour_at = [&](int row, int col, bool upper, uint32_t otherwise) {
                if (row < 0 || row >= kRows || col < 0 || col >= kColumns) return otherwise;
                const Look& l = p[static_cast<size_t>(row * kColumns + col)];
                return upper ? l.upper : l.lower;
            };
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const uint32_t px = s.at(x0 + x, y0 + y);
                    if (between(px, want.upper, want.lower)) continue;
                    const bool upper = 2 * y < ch;
                    const uint32_t own = upper ? want.upper : want.lower;
                    bool edge = false;
                    if (x == 0) edge |= between(px, own, colour_at(r, c - 1, upper, own));
                    if (x == cw - 1) edge |= between(px, own, colour_at(r, c + 1, upper, own));
                    if (y == 0) edge |= between(px, own, colour_at(r - 1, c, false, own));
                    if (y == ch - 1) edge |= between(px, own, colour_at(r + 1, c, true, own));
                    wrong += !edge;
                }
            if (wrong == 0) continue;
            if (n++ == 0) {
                char buf[160];
                std::snprintf(buf, sizeof buf,
                              "first at row %d col %d (%d pixels): %06X/%06X shown as %06X/%06X", r,
                              c, wrong, want.upper, want.lower, s.at(x0 + cw / 2, y0 + ch / 4),
                              s.at(x0 + cw / 2, y0 + 3 * ch / 4));
                first = buf;
            }
        }
    return n;
}

struct Font {
    const char* name;
    std::vector<std::string> args;
};
const Font kFonts[] = {
    {"bitmap font", {}},  // xterm's own default, the fixed font in its ISO 10646 form
    {"TrueType font", {"-fa", "DejaVu Sans Mono", "-fs", "9"}},
};

bool have_xterm() {
    return installed("/usr/bin/xterm") && installed("/usr/bin/Xvfb");
}

TEST(RealTerminals, XtermShowsWhatTheLibraryShowsInEitherFont) {
    if (!have_xterm()) GTEST_SKIP() << "no xterm or Xvfb here";
    // Given what qx writes in xterm: direct colour (as it finds by asking), repeats
    const Output out = velaro_output({{"TERM", "xterm"}, {"COLORTERM", "truecolor"}});
    ASSERT_GT(out.frame_ends.size(), 100u);
    const std::string dir = qx::test::make_temp_dir();
    qx::test::VirtualScreen server("1400x1000x24");
    ASSERT_FALSE(server.name().empty());
    ::Display* x = XOpenDisplay(server.name().c_str());
    ASSERT_NE(x, nullptr);
    for (const Font& font : kFonts) {
        for (double cut : kCuts) {
            SCOPED_TRACE(std::string(font.name) + " at " + std::to_string(cut) + " of the run");
            const std::string bytes = out.upto(cut);
            qx::test::write_file(dir + "/out", bytes);
            const std::string done = dir + "/done";
            unlink(done.c_str());
            // When xterm shows the bytes
            Xterm term(server.name(), font.args,
                       {"/bin/sh", "-c", "cat " + dir + "/out; touch " + done + "; sleep 60"}, {});
            const auto end = Clock::now() + std::chrono::seconds(30);
            while (access(done.c_str(), F_OK) != 0 && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(access(done.c_str(), F_OK), 0) << "xterm never showed the bytes";
            const Window w = terminal_window(x);
            ASSERT_NE(w, 0u);
            Shot shot;
            ASSERT_TRUE(settled_shot(x, w, shot, 20));
            ASSERT_EQ(shot.width % kColumns, 0) << shot.width;
            ASSERT_EQ(shot.height % kRows, 0) << shot.height;
            // Then every cell of its pixels is the library's picture
            int skipped = 0;
            std::string first;
            const int differing = cells_shown_otherwise(shot, picture_of(bytes), skipped, first);
            EXPECT_LE(differing, kMostDiffering) << first;
            EXPECT_LE(skipped, kColumns * kRows / 100);
        }
    }
    XCloseDisplay(x);
}

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// An ssh server of the test's own on 127.0.0.1 (its own host key, one authorized key, logins as
// the user running the test), for mosh to start its server through.
class LoopbackSsh {
public:
    explicit LoopbackSsh(const std::string& dir) : dir_(dir) {
        for (const char* key : {"host", "user"}) {
            qx::test::RunOptions o;
            o.args = {"-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key};
            if (qx::test::run_program("/usr/bin/ssh-keygen", o).status != 0) return;
        }
        std::filesystem::copy_file(dir + "/user.pub", dir + "/authorized_keys");
        chmod((dir + "/authorized_keys").c_str(), 0600);
        port_ = free_port();
        qx::test::write_file(dir + "/sshd_config",
                             "Port " + std::to_string(port_) +
                                 "\nListenAddress 127.0.0.1\nHostKey " + dir +
                                 "/host\nAuthorizedKeysFile " + dir +
                                 "/authorized_keys\nLogLevel ERROR\nPasswordAuthentication no\n"
                                 "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                                 "PermitRootLogin prohibit-password\nPidFile " +
                                 dir + "/sshd.pid\nAcceptEnv LANG LC_*\n");
        // Run as root, the server wants the folder its unprivileged part runs in, which the
        // system's own service makes at its start.
        if (geteuid() == 0 && !std::filesystem::exists("/run/sshd") &&
            mkdir("/run/sshd", 0755) == 0)
            made_run_dir_ = true;
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f",
                  (dir + "/sshd_config").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !accepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready_ = accepts(port_);
    }
    ~LoopbackSsh() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (made_run_dir_) rmdir("/run/sshd");
    }
    LoopbackSsh(const LoopbackSsh&) = delete;
    LoopbackSsh& operator=(const LoopbackSsh&) = delete;

    bool ready() const { return ready_; }
    // The ssh command line that logs in to it.
    std::string ssh() const {
        return "ssh -p " + std::to_string(port_) + " -i " + dir_ +
               "/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
               "-o BatchMode=yes -o LogLevel=ERROR";
    }

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool made_run_dir_ = false;
};

TEST(RealTerminals, MoshShowsTheColourGrid) {
    for (const char* tool : {"/usr/bin/mosh", "/usr/bin/mosh-server", "/usr/sbin/sshd",
                             "/usr/bin/ssh-keygen", "/usr/bin/tmux"})
        if (!installed(tool)) GTEST_SKIP() << "no " << tool << " here";
    const std::string dir = qx::test::make_temp_dir();
    LoopbackSsh server(dir);
    ASSERT_TRUE(server.ready()) << "the test's own ssh server did not start";
    // Given velaro started over mosh (which sets TERM=xterm-256color, passes no COLORTERM and
    // repeats nothing on CSI n b), its client drawing in a tmux pane, on the real clock: the
    // colour grid shows for its first three seconds
    const std::string socket = "qx-mosh-" + std::to_string(getpid());
    auto tmux = [&](std::vector<std::string> args) {
        qx::test::RunOptions o;
        o.args = {"-L", socket, "-f", "/dev/null"};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env = {{"HOME", dir}};
        o.timeout_s = 30;
        return qx::test::run_program("/usr/bin/tmux", o);
    };
    const std::string velaro =
        "env QX_VIDEO=tty QX_KEYS=99999999:a " + qx::test::bin_dir() + "/velaro";
    const auto started =
        tmux({"new-session", "-d", "-x", std::to_string(kColumns), "-y", std::to_string(kRows),
              "LANG=C.UTF-8 mosh --ssh='" + server.ssh() +
                  "' --server='LANG=C.UTF-8 MOSH_SERVER_NETWORK_TMOUT=10 /usr/bin/mosh-server' "
                  "127.0.0.1 -- sh -c '" +
                  velaro + "'; touch " + dir + "/ended; sleep 60"});
    // (whatever happens, the pane and mosh's client go; its server, cut off, ends 10 s later)
    struct KillServer {
        std::function<void()> kill;
        ~KillServer() { kill(); }
    } kill_server{[&] { tmux({"kill-server"}); }};
    ASSERT_EQ(started.status, 0) << started.err;
    const auto driver = qx::load_driver_file("Svga256", {qx::test::bin_dir()});
    ASSERT_EQ(driver.error, qx::DriverLoadError::None) << driver.detail;
    const auto& palette = driver.driver.modes.at(0).palette;
    // Then the pane, read back with its colours, shows each cell of the grid in its colour (or
    // the nearest of the 256-colour palette, as the library shows that): every one but the one
    // the marker stands on
    std::vector<uint32_t> shown_256(256);
    for (int i = 16; i < 256; ++i)
        shown_256[static_cast<size_t>(i)] =
            picture_of("\x1b[48;5;" + std::to_string(i) + "m ")[0].upper;
    int best = 0;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (best < 250 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto shown = tmux({"capture-pane", "-p", "-e", "-N"});
        if (shown.status != 0) continue;
        std::string replay;
        for (char ch : shown.out)
            replay += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        const Picture p = picture_of(replay);
        // The 320 x 200 frame fills the pane as 4:3: 160 x 120 half blocks.
        int matching = 0;
        for (int n = 0; n < 256; ++n) {
            const int ux = (n % 16 * 20 + 10) * 160 / 320;
            const int uy = (n / 16 * 12 + 6) * 120 / 200;
            const Look& cell = p[static_cast<size_t>(uy / 2 * kColumns + ux)];
            const uint32_t got = uy % 2 ? cell.lower : cell.upper;
            const auto& c = palette[static_cast<size_t>(n)];
            const uint32_t want = static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
            matching += got == want || got == shown_256[qx::nearest_xterm256(want)];
        }
        best = std::max(best, matching);
    }
    // (Ctrl+C ends velaro, and with it mosh's server and client, after which the pane notes it)
    tmux({"send-keys", "C-c"});
    for (int i = 0; i < 100 && !std::filesystem::exists(dir + "/ended"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(std::filesystem::exists(dir + "/ended")) << "velaro did not end at Ctrl+C";
    EXPECT_GE(best, 250);
}

TEST(RealTerminals, XtermSaysWhoItIsAndWhetherItsEntryHasRgb) {
    if (!have_xterm()) GTEST_SKIP() << "no xterm or Xvfb here";
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool rgb;
    } cases[] = {
        {"as it starts", {}, false},
        {"as xterm-direct, its terminfo answers allowed",
         {"-xrm", "XTerm*allowTcapOps: true", "-tn", "xterm-direct"},
         true},
    };
    qx::test::VirtualScreen server("800x600x24");
    ASSERT_FALSE(server.name().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given the question velaro asks a terminal named xterm, asked in a real xterm
        const std::string dir = qx::test::make_temp_dir();
        qx::test::write_file(dir + "/query", std::string(qx::kIdentityQuery));
        Xterm term(server.name(), c.options,
                   {"/bin/sh", "-c",
                    "stty raw -echo; cat " + dir + "/query; timeout --foreground 5 dd bs=1 " +
                        "count=400 of=" + dir + "/answers 2>/dev/null"},
                   {});
        // When its answers are read
        qx::TerminalIdentity id;
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (!id.answered && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::filesystem::exists(dir + "/answers"))
                id = qx::read_identity_answers(qx::test::read_file(dir + "/answers"));
        }
        // Then it names itself (and so gets repeats), and says whether its entry has RGB
        ASSERT_TRUE(id.answered);
        EXPECT_TRUE(id.version.starts_with("XTerm(")) << id.version;
        EXPECT_TRUE(qx::honours_repeat("xterm", false, false, id));
        EXPECT_EQ(id.rgb, c.rgb);
    }
}

TEST(RealTerminals, PlainXtermGetsDirectColourByAsking) {
    if (!have_xterm()) GTEST_SKIP() << "no xterm or Xvfb here";
    // Given velaro started in an xterm that announces nothing (TERM=xterm, no COLORTERM), on the
    // real clock, its colour grid showing for its first three seconds
    qx::test::VirtualScreen server("1400x1000x24");
    ASSERT_FALSE(server.name().empty());
    ::Display* x = XOpenDisplay(server.name().c_str());
    ASSERT_NE(x, nullptr);
    const std::string dir = qx::test::make_temp_dir();
    Xterm term(server.name(), {}, {qx::test::bin_dir() + "/velaro"},
               {{"TERM", "xterm"}, {"QX_VIDEO", "tty"}, {"QX_KEYS", "99999999:a"}});
    const auto driver = qx::load_driver_file("Svga256", {qx::test::bin_dir()});
    ASSERT_EQ(driver.error, qx::DriverLoadError::None) << driver.detail;
    const auto& palette = driver.driver.modes.at(0).palette;
    // Then the grid shows in the palette's own colours: every one of the 256 (but for the one the
    // marker stands on), not the nearest of the 256-colour palette
    int best = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (best < 250 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Window w = terminal_window(x);
        Shot s;
        if (!w || !qx::test::capture_window(x, w, s.pixels, s.width, s.height) ||
            s.width < kColumns || s.height < kRows)
            continue;
        // The 320 x 200 frame fills the terminal as 4:3: 160 x 120 half blocks.
        int matching = 0;
        for (int n = 0; n < 256; ++n) {
            const int px = (n % 16 * 20 + 10) * s.width / 320;
            const int py = (n / 16 * 12 + 6) * s.height / 200;
            const auto& c = palette[static_cast<size_t>(n)];
            matching += s.at(px, py) == static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
        }
        best = std::max(best, matching);
    }
    EXPECT_GE(best, 250);
    XCloseDisplay(x);
}

}  // namespace
