#include "platform/hw/serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/clock.h"
#include "platform/hw/terminal_mode.h"

namespace qx {
namespace {

// What the signal handler needs to put a line back: plain globals, the descriptor written last.
struct Saved {
    volatile sig_atomic_t fd = -1;
    termios settings{};
    volatile sig_atomic_t clear_exclusive = 0;  // the exclusive flag is ours to clear
    volatile sig_atomic_t order = 0;            // its number in the order of saving
    LineSettings line{};                        // what it was set to (for draining)
};
constexpr int kSlots = 4;
Saved g_saved[kSlots];

int claim_slot(int fd, const termios& settings, bool clear_exclusive, const LineSettings& line) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_saved[i].fd >= 0) continue;
        g_saved[i].settings = settings;
        g_saved[i].clear_exclusive = clear_exclusive ? 1 : 0;
        g_saved[i].order = next_settings_order();
        g_saved[i].line = line;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_saved[i].fd = fd;
        return i;
    }
    return -1;
}

// Puts the original settings of the line open on fd back and gives up the exclusive use it took;
// the caller still holds the fd. Nothing when they are back already.
void restore_slot(int slot, int fd) noexcept {
    if (g_saved[slot].fd != fd || fd < 0) return;
    g_saved[slot].fd = -1;
    tcsetattr(fd, TCSANOW, &g_saved[slot].settings);
    if (g_saved[slot].clear_exclusive) ioctl(fd, TIOCNXCL);
}

speed_t speed_code(int rate_bps) {
    switch (rate_bps) {
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 134:
            return B134;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

tcflag_t size_flag(int data_bits) {
    switch (data_bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

constexpr tcflag_t kLineFlags =
    CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;

// Raw: every byte passes as it is, no echo, no signals, no flow control, modem lines ignored.
termios make_raw(const termios& from, const LineSettings& line, speed_t speed) {
    termios t = from;
    cfmakeraw(&t);
    // cfmakeraw stops XON/XOFF for output only: none at all here, and parity checked only below.
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK);
    t.c_cflag &= ~kLineFlags;
    t.c_cflag |= size_flag(line.data_bits) | CREAD | CLOCAL;
    if (line.stop_bits == 2) t.c_cflag |= CSTOPB;
    switch (line.parity) {
        case Parity::None:
            break;
        case Parity::Odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            t.c_cflag |= PARENB;
            break;
        case Parity::Mark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    if (line.parity != Parity::None) t.c_iflag |= INPCK;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetospeed(&t, speed);
    cfsetispeed(&t, speed);
    return t;
}

// Whether the device took what was asked; a driver may quietly keep settings it cannot do.
bool took(const termios& got, const termios& want) {
    constexpr tcflag_t iflags = IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP;
    constexpr tcflag_t lflags = ICANON | ECHO | ISIG | IEXTEN;
    const speed_t in = cfgetispeed(&got);
    return (got.c_cflag & kLineFlags) == (want.c_cflag & kLineFlags) &&
           cfgetospeed(&got) == cfgetospeed(&want) && (in == B0 || in == cfgetispeed(&want)) &&
           (got.c_iflag & iflags) == (want.c_iflag & iflags) &&
           (got.c_lflag & lflags) == (want.c_lflag & lflags) && (got.c_oflag & OPOST) == 0;
}

std::string describe(const LineSettings& line) {
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d bit/s %d%c%d", line.rate_bps, line.data_bits,
                  kParity[static_cast<int>(line.parity)], line.stop_bits);
    return buf;
}

// Waits up to timeout_ns for events on fd; the events that came, 0 on time-out, -1 on error.
int wait_for(int fd, short events, int64_t timeout_ns) {
    // Whole ms, rounded up: the wait never ends before the time asked.
    const int64_t t = timeout_ns > 0 ? (timeout_ns + 999'999) / 1'000'000 : 0;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(t, INT_MAX)));
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r == 0 ? 0 : p.revents;
}

// Drops what is still queued for sending, which would otherwise hold the close up for as long as
// the driver likes. Only when the driver says something is queued: a pseudo-terminal counts
// nothing queued, and flushing it would drop bytes already handed to the far end.
void drop_output(int fd) noexcept {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued > 0) tcflush(fd, TCOFLUSH);
}

// Lets what is queued on fd leave, bounded by the time it needs on the line plus a margin.
void wait_for_queue(int fd, const LineSettings& line) noexcept {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    // Each queued byte needs bits_per_char bits on the line; a margin covers the driver.
    const long need_ms =
        static_cast<long>(queued) * bits_per_char(line) * 1000 / line.rate_bps + 500;
    const int64_t deadline = monotonic_ns() + int64_t{need_ms} * 1'000'000;
    // Sleeps as long as what is queued needs on the line, then looks again.
    while (queued > 0 && monotonic_ns() < deadline) {
        const int64_t need_ns = std::max<int64_t>(
            int64_t{queued} * bits_per_char(line) * 1'000'000'000 / line.rate_bps, 1'000'000);
        host_time().sleep_until(std::min(deadline, monotonic_ns() + need_ns));
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) break;
    }
}

// Whether the device open on fd is the program's own terminal: its controlling terminal (the
// terminal whose session is the program's, by any name, /dev/tty among them, whatever its
// standard descriptors are), or the one a standard descriptor is on: the same file, the same
// device number, or the same controlling terminal, which alone answers tcgetsid.
bool is_own_terminal(int fd) {
    struct stat line {};
    if (fstat(fd, &line) != 0) return false;
    const pid_t session = tcgetsid(fd);
    if (session >= 0 && session == getsid(0)) return true;
    for (const int std_fd : {0, 1, 2}) {
        struct stat st {};
        if (fstat(std_fd, &st) != 0) continue;
        if (st.st_dev == line.st_dev && st.st_ino == line.st_ino) return true;
        if (S_ISCHR(st.st_mode) && S_ISCHR(line.st_mode) && st.st_rdev == line.st_rdev) return true;
        if (session >= 0 && isatty(std_fd) && tcgetsid(std_fd) == session) return true;
    }
    return false;
}

// Whether the exclusive flag on the line open on fd was left by a program that is gone (killed
// before it could clear it): no session has the line as its controlling terminal, and no other
// process has it open, every process's open files having been looked at. Anything that cannot
// be looked at (another user's processes, without root) counts as a holder.
bool exclusive_flag_left_over(int fd) {
    struct stat line {};
    if (fstat(fd, &line) != 0 || !S_ISCHR(line.st_mode) || tcgetsid(fd) >= 0) return false;
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    const std::string self = std::to_string(getpid());
    bool held = false;
    while (!held) {
        const dirent* process = readdir(proc);
        if (!process) break;
        const char* name = process->d_name;
        if (name[0] < '0' || name[0] > '9' || self == name) continue;
        const std::string fds = std::string("/proc/") + name + "/fd";
        DIR* open_files = opendir(fds.c_str());
        if (!open_files) {
            held = errno != ENOENT;  // gone meanwhile, or not ours to look at
            continue;
        }
        while (const dirent* file = readdir(open_files)) {
            if (file->d_name[0] == '.') continue;
            struct stat st {};
            if (stat((fds + "/" + file->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == line.st_rdev) {
                held = true;
                break;
            }
        }
        closedir(open_files);
    }
    closedir(proc);
    return !held;
}

// Closes fd unless released: the failure paths of open.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

int bits_per_char(const LineSettings& line) {
    return 1 + line.data_bits + (line.parity == Parity::None ? 0 : 1) + line.stop_bits;
}

std::optional<SerialLine> SerialLine::open(const std::string& device, const LineSettings& line,
                                           std::string& error) {
    const speed_t speed = speed_code(line.rate_bps);
    if (speed == B0 || line.data_bits < 5 || line.data_bits > 8 || line.stop_bits < 1 ||
        line.stop_bits > 2) {
        error = "unsupported line settings (" + describe(line) + ")";
        return std::nullopt;
    }
    FdGuard guard{::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (guard.fd < 0) {
        // A terminal's open refused so is its exclusive flag at work (only root gets past it).
        error = errno == EBUSY ? "held by another program" : std::strerror(errno);
        return std::nullopt;
    }
    termios saved{};
    if (!isatty(guard.fd) || tcgetattr(guard.fd, &saved) != 0) {
        error = "not a terminal device";
        return std::nullopt;
    }
    // The terminal the program is run from is no serial line: its keys are read from it, and
    // its settings are the user's.
    if (is_own_terminal(guard.fd)) {
        error =
            "the program's own terminal (its controlling terminal, standard input, output or "
            "error)";
        return std::nullopt;
    }
    // The advisory lock keeps out other programs that lock too (a second qx among them, even as
    // root); TIOCEXCL keeps out every later open but root's. Root gets past another program's
    // TIOCEXCL, so the flag is looked at after opening: a line already held exclusively is
    // refused as a locked one is, and only a flag set here is cleared at the end.
    if (flock(guard.fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "held by another program" : std::strerror(errno);
        return std::nullopt;
    }
    int exclusive = 0;
    const bool flag_known = ioctl(guard.fd, TIOCGEXCL, &exclusive) == 0;
    // A flag that nothing holds any more (its program killed) is taken over, and cleared at the
    // end as one set here.
    if (flag_known && exclusive != 0 && !exclusive_flag_left_over(guard.fd)) {
        error = "held by another program";
        return std::nullopt;
    }
    // A kernel that cannot say whether the flag is set is left with it as it was: the lock above
    // still keeps other locking programs out.
    if (flag_known && ioctl(guard.fd, TIOCEXCL) != 0) {
        error = std::string("cannot get exclusive use: ") + std::strerror(errno);
        return std::nullopt;
    }
    const int slot = claim_slot(guard.fd, saved, flag_known, line);
    if (slot < 0) {
        if (flag_known) ioctl(guard.fd, TIOCNXCL);
        error = "too many serial lines open";
        return std::nullopt;
    }
    const termios want = make_raw(saved, line, speed);
    termios got{};
    const bool set = tcsetattr(guard.fd, TCSANOW, &want) == 0;
    const int set_errno = errno;
    if (!set || tcgetattr(guard.fd, &got) != 0 || !took(got, want)) {
        restore_slot(slot, guard.fd);
        error = set ? "the device does not take " + describe(line)
                    : std::string("cannot set the line: ") + std::strerror(set_errno);
        return std::nullopt;
    }
    if (line.send_break && ioctl(guard.fd, TIOCSBRK) != 0) {
        error = std::string("cannot send a break: ") + std::strerror(errno);
        restore_slot(slot, guard.fd);
        return std::nullopt;
    }
    const int fd = guard.fd;
    guard.fd = -1;
    return SerialLine(fd, slot, line);
}

SerialLine::SerialLine(SerialLine&& other) noexcept
    : fd_(other.fd_), slot_(other.slot_), line_(other.line_) {
    other.fd_ = -1;
    other.slot_ = -1;
}

SerialLine& SerialLine::operator=(SerialLine&& other) noexcept {
    if (this != &other) {
        close(Drain::Wait);
        fd_ = other.fd_;
        slot_ = other.slot_;
        line_ = other.line_;
        other.fd_ = -1;
        other.slot_ = -1;
    }
    return *this;
}

SerialLine::~SerialLine() {
    close(Drain::Wait);
}

void SerialLine::close(Drain drain) noexcept {
    if (fd_ < 0) return;
    if (drain == Drain::Wait) wait_for_queue(fd_, line_);
    drop_output(fd_);
    if (line_.send_break) ioctl(fd_, TIOCCBRK);
    if (slot_ >= 0) restore_slot(slot_, fd_);
    flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    slot_ = -1;
}

bool SerialLine::send(uint8_t byte, int64_t deadline_ns, bool* waited) {
    if (waited) *waited = false;
    if (fd_ < 0) return false;
    bool hung_up = false;
    for (;;) {
        const ssize_t n = ::write(fd_, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;  // EIO, EPIPE, ENXIO...
        const int64_t left = deadline_ns - monotonic_ns();
        if (hung_up || left <= 0) return false;
        if (waited) *waited = true;
        const int events = wait_for(fd_, POLLOUT, left);
        if (events < 0) return false;
        hung_up = (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
}

uint8_t SerialLine::line_status() const {
    if (fd_ < 0) return kLineTimeout;
    uint8_t status = 0;
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) status |= kLineDataReady;
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) == 0) {
        if (queued == 0)
            status |= kLineHoldingEmpty | kLineTransmitterEmpty;
        else if (wait_for(fd_, POLLOUT, 0) & POLLOUT)
            status |= kLineHoldingEmpty;
    }
    return status;
}

uint8_t SerialLine::modem_status() const {
    int lines = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCMGET, &lines) != 0) return 0;
    return static_cast<uint8_t>(
        ((lines & TIOCM_CTS) ? 0x10 : 0) | ((lines & TIOCM_DSR) ? 0x20 : 0) |
        ((lines & TIOCM_RNG) ? 0x40 : 0) | ((lines & TIOCM_CAR) ? 0x80 : 0));
}

void put_back_device_settings(SerialLine::Drain drain) noexcept {
    for (;;) {
        // The newest saved settings still changed: the terminal's raw mode or a line.
        int newest = terminal_raw_order();
        int slot = -1;
        for (int i = 0; i < kSlots; ++i) {
            if (g_saved[i].fd >= 0 && g_saved[i].order > newest) {
                newest = g_saved[i].order;
                slot = i;
            }
        }
        if (newest < 0) return;
        if (slot < 0) {
            terminal_restore();
            continue;
        }
        const int fd = g_saved[slot].fd;
        if (drain == SerialLine::Drain::Wait) wait_for_queue(fd, g_saved[slot].line);
        drop_output(fd);
        if (g_saved[slot].line.send_break) ioctl(fd, TIOCCBRK);
        restore_slot(slot, fd);
    }
}

}  // namespace qx
