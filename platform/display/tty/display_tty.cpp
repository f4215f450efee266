// The terminal backend: the alternate screen while a graphics program runs, the screen drawn in
// text cells and half blocks. The keys typed there are the keyboard's to read. Everything happens
// on the program's own thread, inside the platform calls that present.
#include "platform/display/tty/display_tty.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/core/write_all.h"
#include "platform/display/tty/tty_render.h"

namespace qx {
namespace {

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
// Ends an update left open, resets colours and cursor shape, shows the cursor, leaves.
constexpr std::string_view kLeaveScreen = "\x1b[?2026l\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
// How long the way out waits for a terminal that does not take its last bytes.
constexpr int kLeaveBudgetMs = 250;

volatile sig_atomic_t g_resized = 0;

void on_resize(int) {
    g_resized = 1;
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

    void restore() override {
        if (!restored_) {
            std::fflush(stdout);
            leave_screen();
            restored_ = true;
        }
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
    void send(std::string_view bytes) {
        if (!broken_ && !write_all(options_.out_fd, bytes.data(), bytes.size())) broken_ = true;
    }

    // Async-signal-safe: bounded plain writes (a terminal that has stopped reading cannot keep
    // the program from ending), flags that only ever go one way.
    void leave_screen() noexcept {
        if (alternate_.exchange(false)) {
            write_all_within(options_.out_fd, kLeaveScreen.data(), kLeaveScreen.size(),
                             kLeaveBudgetMs);
        } else if (cursor_hidden_.exchange(false)) {
            write_all_within(options_.out_fd, kShowCursor.data(), kShowCursor.size(),
                             kLeaveBudgetMs);
        }
    }

    TtyOptions options_;
    TtyRenderer renderer_;
    std::string buffer_;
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
