// The terminal backend: the alternate screen while a graphics program runs, the screen drawn in
// text cells and half blocks, keys read from the terminal in raw mode. Everything happens on the
// program's own thread, inside the platform calls that present and poll.
#include "platform/display/tty/display_tty.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/core/term_keys.h"
#include "platform/display/tty/tty_render.h"
#include "platform/hw/terminal_mode.h"
#include "platform/runtime/keyboard.h"

namespace qx {
namespace {

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
// Ends an update left open, resets colours and cursor shape, shows the cursor, leaves.
constexpr std::string_view kLeaveScreen = "\x1b[?2026l\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";

volatile sig_atomic_t g_resized = 0;

void on_resize(int) {
    g_resized = 1;
}

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Writes all of data; false once the terminal is gone. Async-signal-safe.
bool write_all(int fd, const char* data, size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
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
        : options_(options), renderer_(80, 25, options.truecolor, options.square_pixels) {
        if (!options_.now_ns) options_.now_ns = monotonic_ns;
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

    const char* name() const override { return "tty"; }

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
            // Back from a stop: a renderer that knows nothing of what the terminal shows.
            int columns = renderer_.columns(), rows = renderer_.rows();
            if (follow_size_) terminal_size(options_.out_fd, columns, rows);
            renderer_ = TtyRenderer(columns, rows, options_.truecolor, options_.square_pixels);
            redraw = true;
        }
        if (follow_size_ && g_resized) {
            g_resized = 0;
            int columns = renderer_.columns(), rows = renderer_.rows();
            terminal_size(options_.out_fd, columns, rows);
            renderer_.resize(columns, rows);
            redraw = true;
        }
        // Too soon after the last frame written: skipped; the next present after the interval
        // writes whatever the screen holds then.
        const int64_t now = options_.now_ns();
        if (!redraw && written_ && now - last_write_ns_ < options_.min_frame_interval_ns) return;
        buffer_.clear();
        renderer_.render(video, buffer_);
        if (buffer_.empty()) return;
        std::fflush(stdout);
        send(buffer_);
        written_ = true;
        last_write_ns_ = now;
    }

    HostRequests poll(std::deque<uint8_t>& keys) override {
        if (!keys_open()) return {};
        // Raw mode only once the program reads keys, never again after the way out.
        if (!raw_) raw_ = terminal_enter_raw(options_.in_fd);
        // Bounded like the keyboard's own reading: what does not fit stays in the terminal.
        while (keys.size() < Keyboard::kMaxWaitingBytes) {
            pollfd p{options_.in_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            uint8_t buf[256];
            const ssize_t n = ::read(options_.in_fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
            if (n <= 0) {  // hung up or closed: no key can come any more
                input_ended_ = true;
                decoder_.finish(keys);
                return {};
            }
            decoder_.feed({buf, static_cast<size_t>(n)}, monotonic_ns(), keys);
            if (n < static_cast<ssize_t>(sizeof buf)) break;
        }
        decoder_.settle(monotonic_ns(), keys);
        return {};
    }

    void wait(int64_t timeout_ns) override {
        if (!keys_open()) {
            timespec ts{static_cast<time_t>(timeout_ns / 1'000'000'000),
                        static_cast<long>(timeout_ns % 1'000'000'000)};
            nanosleep(&ts, nullptr);
            return;
        }
        // A lone Esc is settled on time, whatever the caller's timeout.
        const int64_t deadline = decoder_.settle_deadline_ns();
        if (deadline >= 0) timeout_ns = std::min(timeout_ns, deadline - monotonic_ns());
        const int timeout_ms =
            static_cast<int>(std::clamp<int64_t>((timeout_ns + 999'999) / 1'000'000, 0, 60'000));
        pollfd p{options_.in_fd, POLLIN, 0};
        ::poll(&p, 1, timeout_ms);  // interrupted (a resize, say): the caller comes back
    }

    bool has_keyboard() const override { return options_.in_fd >= 0 && !input_ended_; }

    void restore() override {
        if (!restored_) {
            std::fflush(stdout);
            leave_screen();
            restored_ = true;
        }
        if (raw_) terminal_restore();
    }

    void emergency_restore() noexcept override { leave_screen(); }

    void suspend() noexcept override {
        if (alternate_.exchange(false)) {
            write_all(options_.out_fd, kLeaveScreen.data(), kLeaveScreen.size());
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

    void text_cleared() override {
        if (options_.graphics_program || restored_ || broken_) return;
        std::fflush(stdout);
        send("\x1b[H\x1b[2J");
    }

private:
    bool keys_open() const { return options_.in_fd >= 0 && !input_ended_ && !restored_; }

    void send(std::string_view bytes) {
        if (!broken_ && !write_all(options_.out_fd, bytes.data(), bytes.size())) broken_ = true;
    }

    // Async-signal-safe: plain writes, flags that only ever go one way.
    void leave_screen() noexcept {
        if (alternate_.exchange(false)) {
            write_all(options_.out_fd, kLeaveScreen.data(), kLeaveScreen.size());
        } else if (cursor_hidden_.exchange(false)) {
            write_all(options_.out_fd, kShowCursor.data(), kShowCursor.size());
        }
    }

    TtyOptions options_;
    TtyRenderer renderer_;
    TermKeyDecoder decoder_;
    std::string buffer_;
    bool follow_size_ = false;
    bool raw_ = false;
    bool restored_ = false;
    bool broken_ = false;
    bool input_ended_ = false;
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
    const char* colorterm = std::getenv("COLORTERM");
    TtyOptions options;
    options.in_fd = isatty(0) ? 0 : -1;
    options.graphics_program = context.graphics_program;
    options.truecolor = colorterm && (std::strcmp(colorterm, "truecolor") == 0 ||
                                      std::strcmp(colorterm, "24bit") == 0);
    options.square_pixels = context.settings && context.settings->square_pixels;
    // The frame rate is bounded in program time: on the real clock that is real time (or up to a
    // frame ahead of it), on the virtual clock it makes a run's output the same every time.
    Clock* clock = context.clock;
    options.now_ns = [clock] { return clock ? clock->now_ns() : 0; };
    return make_display_tty_on(options);
}

}  // namespace qx
