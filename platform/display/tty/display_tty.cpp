// The terminal backend: the alternate screen while a graphics program runs, the screen drawn in
// text cells and half blocks. The keys typed there are the keyboard's to read. Everything happens
// on the program's own thread, inside the platform calls that present.
//
// Frames never make the program wait for the terminal: they are written without blocking, and
// while the terminal (or the link to it) has not taken the last frame whole, newer frames are
// skipped; the newest goes out once it has. On the virtual clock, where waiting costs no program
// time, a frame waits for the terminal instead, so that a run's frames are the same every time.
#include "platform/display/tty/display_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/write_all.h"
#include "platform/display/tty/terminal_caps.h"
#include "platform/display/tty/terminal_identity.h"
#include "platform/display/tty/tty_render.h"

namespace qx {
namespace {

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
// Ends an update left open, resets colours and cursor shape, shows the cursor, leaves.
constexpr std::string_view kLeaveScreen = "\x1b[?2026l\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";
// Ends whatever sequence the terminal is in the middle of (CAN), where what it was sent last was
// dropped at a point nobody knows.
constexpr char kCancel = '\x18';
// The longest sequence (or character) a frame holds: a colour change of both colours.
constexpr size_t kLongestSequence = 48;
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
// How long the way out waits for a terminal that does not take its last bytes.
constexpr int kLeaveBudgetMs = 250;
// How long the start waits for a terminal to answer whether it takes direct colour.
constexpr int kQueryTimeoutMs = 200;

volatile sig_atomic_t g_resized = 0;

void on_resize(int) {
    g_resized = 1;
}

// A descriptor of the terminal on fd of its own, so that it can be made non-blocking without
// making the program's standard streams so; -1 when fd is no terminal that can be opened again.
int own_terminal_descriptor(int fd) {
    char name[256];
    if (!isatty(fd) || ttyname_r(fd, name, sizeof name) != 0) return -1;
    return ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Where the sequence or UTF-8 character that frame[at] is part of ends: at itself when at starts a
// new one (or the frame's end).
size_t end_of_sequence(std::string_view frame, size_t at) {
    if (at >= frame.size()) return frame.size();
    // The rest of a character cut short.
    size_t end = at;
    while (end < frame.size() && (static_cast<unsigned char>(frame[end]) & 0xC0) == 0x80)
        ++end;
    if (end > at) return end;
    // The rest of a control sequence: ESC [, parameters and intermediates, a final byte.
    if (at == 0) return at;
    const size_t esc = frame.rfind('\x1b', at - 1);
    if (esc == std::string_view::npos || at - esc > kLongestSequence) return at;
    size_t k = esc + 1;
    if (k < frame.size() && frame[k] == '[') {
        ++k;
        while (k < frame.size() && frame[k] >= 0x20 && frame[k] <= 0x3F)
            ++k;
    }
    if (k < frame.size() && k >= at) return k + 1;  // its final byte is still to come
    return at;
}

bool terminal_size(int fd, int& columns, int& rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

class TtyDisplay final : public Display {
public:
    explicit TtyDisplay(const TtyOptions& options)
        : options_(options),
          renderer_(80, 25, options.truecolor, options.square_pixels, options.repeat,
                    options.erase) {
        if (!options_.now_ns) options_.now_ns = monotonic_ns;
        if (options_.graphics_program) frame_fd_ = own_terminal_descriptor(options_.out_fd);
        follow_size_ = options_.columns <= 0 || options_.rows <= 0;
        int columns = 80, rows = 25;
        if (follow_size_) {
            terminal_size(options_.out_fd, columns, rows);
            struct sigaction sa {};
            sa.sa_handler = on_resize;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            sigaction(SIGWINCH, &sa, nullptr);
        } else {
            columns = options_.columns;
            rows = options_.rows;
        }
        renderer_.resize(columns, rows);
        if (options_.graphics_program) {
            std::fflush(stdout);
            alternate_ = true;
            send(kEnterScreen);
        }
    }

    void present(const VideoState& video) override {
        if (restored_ || broken_) return;
        if (!options_.graphics_program) {
            // The program's own output is on the terminal; only the cursor follows the machine.
            const bool hide = video.cursor_type == 0;
            if (hide != cursor_hidden_) {
                std::fflush(stdout);
                send(hide ? kHideCursor : kShowCursor);
                cursor_hidden_ = hide;
            }
            return;
        }
        bool redraw = false;
        if (redraw_whole_.exchange(false)) {
            // Back from a stop: a renderer that knows nothing of what the terminal shows, and no
            // use for what was still to be written for the screen before.
            pending_.clear();
            pending_at_ = 0;
            cut_size_ = 0;
            int columns = renderer_.columns(), rows = renderer_.rows();
            if (follow_size_) terminal_size(options_.out_fd, columns, rows);
            renderer_ = TtyRenderer(columns, rows, options_.truecolor, options_.square_pixels,
                                    options_.repeat, options_.erase);
            redraw = true;
        }
        // The terminal has not taken the last frame whole: this one is skipped.
        if (!flush() && !wait_flushed()) return;
        if (follow_size_ && g_resized) {
            // The next frame is drawn whole at the new size, within the same bound as any
            // other: a storm of resizes cannot flood the link.
            g_resized = 0;
            int columns = renderer_.columns(), rows = renderer_.rows();
            terminal_size(options_.out_fd, columns, rows);
            renderer_.resize(columns, rows);
        }
        // Too soon after the last frame written: skipped; the next present after the interval
        // writes whatever the screen holds then.
        const int64_t now = options_.now_ns();
        const int64_t interval =
            std::max(options_.min_frame_interval_ns,
                     static_cast<int64_t>(last_bytes_) * 1'000'000'000 / options_.bytes_per_second);
        if (!redraw && written_ && now - last_write_ns_ < interval) {
            behind_ = true;
            return;
        }
        behind_ = false;
        buffer_.clear();
        renderer_.render(video, buffer_);
        if (buffer_.empty()) return;
        std::fflush(stdout);
        pending_.swap(buffer_);
        pending_at_ = 0;
        last_bytes_ = pending_.size();
        written_ = true;
        last_write_ns_ = now;
        flush();
    }

    bool wants_frame() const override {
        if (restored_ || broken_ || !options_.graphics_program) return false;
        return pending_at_ < pending_.size() || behind_ || redraw_whole_ ||
               (follow_size_ && g_resized);
    }

    void restore() override {
        if (!restored_) {
            std::fflush(stdout);
            // Where frames wait for the terminal, those it has been taking are all shown: the
            // way out waits for them as a frame would.
            leave_screen(options_.wait_for_terminal && !stalled_);
            restored_ = true;
            pending_.clear();
            pending_at_ = 0;
            if (frame_fd_ >= 0) ::close(frame_fd_);
            frame_fd_ = -1;
        }
    }

    void emergency_restore() noexcept override { leave_screen(); }

    void suspend() noexcept override {
        if (alternate_.exchange(false)) {
            leave_after_frame(kLeaveBudgetMs);
            suspended_alternate_ = true;
        } else if (cursor_hidden_.exchange(false)) {
            write_all(options_.out_fd, kShowCursor.data(), kShowCursor.size());
            suspended_cursor_hidden_ = true;
        }
    }

    void resume() noexcept override {
        if (suspended_alternate_.exchange(false)) {
            write_all(options_.out_fd, kEnterScreen.data(), kEnterScreen.size());
            alternate_ = true;
            redraw_whole_ = true;  // the screen, its colours and its cursor are not known now
        } else if (suspended_cursor_hidden_.exchange(false)) {
            write_all(options_.out_fd, kHideCursor.data(), kHideCursor.size());
            cursor_hidden_ = true;
        }
    }

    TypedInput take_typed_input() override { return std::exchange(options_.typed, {}); }

    void text_cleared() override {
        if (options_.graphics_program || restored_ || broken_) return;
        std::fflush(stdout);
        send("\x1b[H\x1b[2J");
    }

private:
    void send(std::string_view bytes) {
        if (!broken_ && !write_all(options_.out_fd, bytes.data(), bytes.size())) broken_ = true;
    }

    // Writes what the terminal takes of the pending frame without waiting; true once all of it
    // is out.
    bool flush() {
        while (pending_at_ < pending_.size() && !broken_) {
            const ssize_t n =
                write_some(pending_.data() + pending_at_, pending_.size() - pending_at_);
            if (n > 0) {
                pending_at_ += static_cast<size_t>(n);
                note_cut();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            broken_ = true;
        }
        pending_.clear();
        pending_at_ = 0;
        cut_size_ = 0;
        stalled_ = false;
        return true;
    }

    // Where frames wait for the terminal: waits until it has taken the pending frame whole; false
    // when it has taken nothing for kTtyStallNs (it has stopped reading: frames are skipped until
    // it has taken one whole again), on a stop or a broken link.
    bool wait_flushed() {
        if (!options_.wait_for_terminal || stalled_) return false;
        const int fd = frame_fd_ >= 0 ? frame_fd_ : options_.out_fd;
        int64_t silent_since = monotonic_ns();
        for (;;) {
            const size_t at = pending_at_;
            if (flush()) return true;
            if (broken_ || redraw_whole_) return false;
            const int64_t now = monotonic_ns();
            if (pending_at_ != at) silent_since = now;
            const int64_t left_ns = silent_since + kTtyStallNs - now;
            if (left_ns <= 0) {
                stalled_ = true;
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left_ns / 1'000'000 + 1, 100)));
        }
    }

    // What the way out must send first if it ends here: the rest of the sequence or character
    // the pending frame stops in. Kept where a signal handler can read it.
    void note_cut() {
        cut_size_ = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const size_t end = end_of_sequence(pending_, pending_at_);
        const size_t size = std::min(end - pending_at_, sizeof cut_);
        std::memcpy(cut_, pending_.data() + pending_at_, size);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        cut_size_ = static_cast<sig_atomic_t>(size);
    }

    // One write that never blocks: on the terminal's own descriptor, else on out_fd made
    // non-blocking for the call (a pipe, in tests).
    ssize_t write_some(const char* data, size_t size) {
        if (frame_fd_ >= 0) return ::write(frame_fd_, data, size);
        const int flags = fcntl(options_.out_fd, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK))
            fcntl(options_.out_fd, F_SETFL, flags | O_NONBLOCK);
        const ssize_t n = ::write(options_.out_fd, data, size);
        const int saved = errno;
        if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(options_.out_fd, F_SETFL, flags);
        errno = saved;
        return n;
    }

    // The screen left after the last frame: the rest of the sequence that frame was cut in, then
    // the way back, so that the terminal's parser reads whole sequences to the end. A terminal
    // that does not take them in a moment is too far behind: what is still queued for it, of
    // no use once the screen is left, is dropped, and as that may cut a sequence anywhere, a
    // CAN ends it before the way back. Async-signal-safe: bounded plain writes (a terminal that
    // has stopped reading cannot keep the program from ending).
    void leave_after_frame(int budget_ms) noexcept {
        char bytes[sizeof cut_ + kLeaveScreen.size() + 1];
        size_t size = 0;
        const auto cut = static_cast<size_t>(cut_size_);
        if (cut <= sizeof cut_) {
            std::memcpy(bytes, cut_, cut);
            size = cut;
        }
        cut_size_ = 0;
        std::memcpy(bytes + size, kLeaveScreen.data(), kLeaveScreen.size());
        size += kLeaveScreen.size();
        if (write_all_within(options_.out_fd, bytes, size, budget_ms)) return;
        tcflush(options_.out_fd, TCOFLUSH);
        bytes[0] = kCancel;
        std::memcpy(bytes + 1, kLeaveScreen.data(), kLeaveScreen.size());
        write_all_within(options_.out_fd, bytes, kLeaveScreen.size() + 1, budget_ms);
    }

    // Async-signal-safe, flags that only ever go one way. keep_frames: frames the terminal has
    // been taking are waited for as a frame would be, before anything is dropped.
    void leave_screen(bool keep_frames = false) noexcept {
        if (alternate_.exchange(false)) {
            leave_after_frame(keep_frames ? static_cast<int>(kTtyStallNs / 1'000'000)
                                          : kLeaveBudgetMs);
        } else if (cursor_hidden_.exchange(false)) {
            write_all_within(options_.out_fd, kShowCursor.data(), kShowCursor.size(),
                             kLeaveBudgetMs);
        }
    }

    TtyOptions options_;
    TtyRenderer renderer_;
    std::string buffer_;
    std::string pending_;  // the frame being written, from pending_at_ on
    size_t pending_at_ = 0;
    size_t last_bytes_ = 0;  // the size of the last frame written
    int frame_fd_ = -1;
    bool behind_ = false;   // a frame was skipped: the next present writes even if unchanged
    bool stalled_ = false;  // frames wait for the terminal, but it stopped taking them
    // The rest of the sequence the frame being written stops in (cut_size_ bytes of cut_).
    char cut_[kLongestSequence] = {};
    volatile sig_atomic_t cut_size_ = 0;
    bool follow_size_ = false;
    bool restored_ = false;
    bool broken_ = false;
    bool written_ = false;
    int64_t last_write_ns_ = 0;
    std::atomic<bool> alternate_{false};
    std::atomic<bool> cursor_hidden_{false};
    // Set by suspend for resume to undo; the stop handler and the program share them.
    std::atomic<bool> suspended_alternate_{false};
    std::atomic<bool> suspended_cursor_hidden_{false};
    std::atomic<bool> redraw_whole_{false};
};

}  // namespace

namespace {

// Whether the program may ask the terminal on standard input and output: the answer comes back
// to it (standard input the same terminal), and the terminal would not print the question as
// text (the Linux console would).
bool may_ask(const char* term) {
    if (term && std::strncmp(term, "linux", 5) == 0) return false;
    struct stat in {
    }, out{};
    return isatty(0) && fstat(0, &in) == 0 && fstat(1, &out) == 0 && in.st_rdev == out.st_rdev;
}

// Whether the terminal on standard input and output takes direct (24-bit) colour: as COLORTERM
// announces, or its terminfo entry (RGB or Tc), or as it answers when asked; else the 256-colour
// palette is used.
bool direct_colour(const char* term, TypedInput& typed) {
    if (const char* colorterm = std::getenv("COLORTERM");
        colorterm &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return true;
    if (term && terminfo_announces_direct_colour(read_terminfo_entry(term))) return true;
    if (!may_ask(term)) return false;
    QueryLeftOver left;
    const bool direct = query_direct_colour(0, 1, kQueryTimeoutMs, &left);
    typed.bytes += left.typed;
    typed.answers_to_come = left.answers_to_come;
    return direct;
}

}  // namespace

std::unique_ptr<Display> make_display_tty_on(const TtyOptions& options) {
    return std::make_unique<TtyDisplay>(options);
}

std::unique_ptr<Display> make_display_tty(const DisplayContext& context, std::string& why) {
    if (!isatty(1)) {
        why = "standard output is not a terminal";
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    if (context.graphics_program && term && std::strcmp(term, "dumb") == 0) {
        why = "the terminal (TERM=dumb) cannot place the cursor";
        return nullptr;
    }
    // GNU screen (up to its version 4) keeps 256 colours and repeats nothing, whatever the
    // terminal around it announces.
    const bool inside_screen =
        std::getenv("STY") != nullptr || (term && std::strncmp(term, "screen", 6) == 0);
    TtyOptions options;
    options.graphics_program = context.graphics_program;
    options.truecolor =
        context.graphics_program && !inside_screen && direct_colour(term, options.typed);
    options.square_pixels = context.settings && context.settings->square_pixels;
    // TERM=xterm is claimed by terminals that repeat nothing (mosh's), and over ssh COLORTERM
    // stays behind: the terminal is asked who it is where that is still open.
    const bool in_tmux = std::getenv("TMUX") != nullptr;
    TerminalIdentity identity;
    if (context.graphics_program && term &&
        identity_needed(term, inside_screen, in_tmux, options.truecolor) && may_ask(term)) {
        QueryLeftOver left;
        identity = query_terminal_identity(0, 1, kQueryTimeoutMs, &left);
        options.typed.bytes += left.typed;
        options.typed.answers_to_come = options.typed.answers_to_come || left.answers_to_come;
    }
    if (context.graphics_program && !inside_screen && identity.rgb) options.truecolor = true;
    options.repeat = term && honours_repeat(term, inside_screen, in_tmux, identity);
    options.erase =
        term && !options.repeat && terminfo_erases_in_background(read_terminfo_entry(term));
    // The frame rate is bounded in program time: on the real clock that is real time (or up to a
    // frame ahead of it), on the virtual clock it makes a run's output the same every time.
    Clock* clock = context.clock;
    options.now_ns = [clock] { return clock ? clock->now_ns() : 0; };
    options.wait_for_terminal = clock && clock->is_virtual();
    return make_display_tty_on(options);
}

}  // namespace qx
