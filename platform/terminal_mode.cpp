/*
 * Switches one terminal at a time to raw input and back; g_fd is -1 while there is nothing to put
 * back.
 */
#include "terminal_mode.h"

#include <termios.h>
#include <unistd.h>

namespace qx {
namespace {

// Plain globals: the signal handler reads them.
termios g_saved{};
int g_fd = -1;

}  // namespace

bool terminal_enter_raw(int fd) {
    // Saving again here would overwrite the user's settings in g_saved with the raw ones.
    if (g_fd >= 0) return true;
    termios t{};
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) return false;
    g_saved = t;
    // With ICRNL off, Enter reads as 13, not 10.
    t.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    t.c_iflag |= BRKINT;
    t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
    t.c_lflag |= ISIG;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    g_fd = fd;
    return true;
}

void terminal_restore() noexcept {
    if (g_fd < 0) return;
    tcsetattr(g_fd, TCSANOW, &g_saved);
    g_fd = -1;
}

}  // namespace qx
