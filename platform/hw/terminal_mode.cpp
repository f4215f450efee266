#include "platform/hw/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>

namespace qx {
namespace {

// Plain globals: the signal handler reads them.
termios g_saved{};
volatile sig_atomic_t g_fd = -1;
volatile sig_atomic_t g_order = -1;  // its number in the order of saving
int g_last_order = 0;

// Raw mode made from the settings t holds. Ctrl+C still ends the program and Ctrl+Z still stops
// it, but Ctrl+\ is no quit signal: on the PC it was a key (0x1C), and so it is here. Neither key
// makes the terminal drop the output queued for it (NOFLSH): that would cut a frame anywhere, in
// the middle of a sequence; the way out ends the frame's last sequence itself.
void make_raw(termios& t) noexcept {
    t.c_iflag &=
        static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    t.c_iflag |= BRKINT;
    t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
    t.c_lflag |= ISIG | NOFLSH;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

bool terminal_enter_raw(int fd) {
    if (g_fd >= 0) return true;
    termios t{};
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) return false;
    g_saved = t;
    g_order = next_settings_order();
    // Noted before raw mode is on: a signal arriving the moment it is on must find what to put
    // back (putting back settings not yet changed does no harm).
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_fd = fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    make_raw(t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        g_fd = -1;
        return false;
    }
    return true;
}

void terminal_restore() noexcept {
    if (g_fd < 0) return;
    tcsetattr(g_fd, TCSANOW, &g_saved);
    g_fd = -1;
}

int next_settings_order() noexcept {
    return ++g_last_order;
}

int terminal_raw_order() noexcept {
    return g_fd >= 0 ? static_cast<int>(g_order) : -1;
}

void terminal_suspend() noexcept {
    if (g_fd >= 0) tcsetattr(g_fd, TCSANOW, &g_saved);
}

void terminal_resume() noexcept {
    if (g_fd < 0) return;
    // The user may have changed the terminal while the program was stopped: that is what the
    // way out puts back, and what raw mode is made from.
    termios t{};
    if (tcgetattr(g_fd, &t) != 0) return;
    g_saved = t;
    make_raw(t);
    tcsetattr(g_fd, TCSANOW, &t);
}

}  // namespace qx
