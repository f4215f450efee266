// Asking a display whether it answers, before SDL connects to it (sdl_reach.h says why).
#include "platform/display/sdl/sdl_reach.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/quote.h"

namespace qx {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// One absolute deadline is passed through every connect, send and read, so that the steps together
// share the time rather than each getting its own. The steady clock keeps a change of the system's
// time from moving it.
Deadline deadline_in(int timeout_ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Never below 0: poll takes a negative timeout as "wait for ever". Fractions are cut, so 0.4 ms
// left counts as 0, which makes poll look once and return.
int ms_left(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for events on fd until the deadline; false when they did not come.
bool wait_for(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, ms_left(deadline));
        // An error or hang-up on fd also ends the wait as true, so callers learn what really
        // happened from the call that follows (SO_ERROR, send or recv).
        if (n > 0) return true;
        // A signal only starts the round again, and the time left is worked out anew, so signals
        // cannot stretch the wait.
        if (n == 0 || errno != EINTR) return false;
    }
}

// Owns a connected descriptor, so that each early return of the two ask functions closes it. Not
// copyable, since two owners would close the same number twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// TimedOut is kept apart from No because the ask functions report it as Silent rather than
// NotReached.
enum class Connected { Yes, No, TimedOut };

// Connects fd (non-blocking) to address, waiting for a connection in progress until the deadline.
Connected connect_by(int fd, const sockaddr* address, socklen_t length, Deadline deadline) {
    for (;;) {
        if (::connect(fd, address, length) == 0) return Connected::Yes;
        // An interrupted connect goes on in the background like one in progress, so both are
        // waited for below instead of being called again.
        if (errno == EINPROGRESS || errno == EINTR) break;
        if (errno != EAGAIN) return Connected::No;
        // A local listener whose queue of connections is full takes no more for now: asked
        // again until the deadline.
        if (ms_left(deadline) == 0) return Connected::TimedOut;
        ::poll(nullptr, 0, 20);
    }
    if (!wait_for(fd, POLLOUT, deadline)) return Connected::TimedOut;
    // A socket becomes writable when its connection fails too; only SO_ERROR tells the two apart.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return Connected::No;
    return Connected::Yes;
}

// A stream socket connected to a local socket, abstract (a name starting with NUL) or in the file
// system; -1 with `timed_out` told when it could not be.
int connect_local(const std::string& name, Deadline deadline, bool& timed_out) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave a byte for the closing NUL that a file system path needs. This refusal
    // leaves timed_out as it was.
    if (name.empty() || name.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, name.data(), name.size());
    // An abstract name is exactly the bytes counted, so a trailing NUL would name another socket,
    // while a path counts its terminator. For display 0 the path has 17 bytes plus 1, the abstract
    // name 18 plus 0.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                               (name[0] == '\0' ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const Connected c =
        connect_by(fd, reinterpret_cast<const sockaddr*>(&address), length, deadline);
    if (c == Connected::Yes) return fd;
    // Only ever raised, never cleared, so a timeout stays on record when a later attempt fails
    // otherwise.
    timed_out = timed_out || c == Connected::TimedOut;
    ::close(fd);
    return -1;
}

// Tries the host's addresses in the resolver's order, IPv4 or IPv6, and keeps the first that
// connects. The attempts share one deadline, so a slow address leaves less time to those after it.
int connect_tcp(const std::string& host, int port, Deadline deadline, bool& timed_out) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int connected = -1;
    for (addrinfo* a = found; a && connected < 0; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        const Connected c = connect_by(fd, a->ai_addr, a->ai_addrlen, deadline);
        if (c == Connected::Yes) {
            connected = fd;
        } else {
            timed_out = timed_out || c == Connected::TimedOut;
            ::close(fd);
        }
    }
    freeaddrinfo(found);
    return connected;
}

// The socket does not block, so a send may take only part of the bytes; the loop moves past what
// was taken and waits for room when there is none.
bool send_all(int fd, const uint8_t* bytes, size_t size, Deadline deadline) {
    while (size > 0) {
        // MSG_NOSIGNAL: a peer that has closed gives an error here, not a SIGPIPE that would end
        // the process.
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!wait_for(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Closed stands for a read error as well as for the peer's end of stream.
enum class Read { Whole, Closed, TimedOut };

// Reads until `into` holds `size` bytes.
Read read_up_to(int fd, std::vector<uint8_t>& into, size_t size, Deadline deadline) {
    // size is the total wanted, counting what is already in the vector, so a second call carries
    // on after the head. What came before a failure stays there for outcome to judge.
    while (into.size() < size) {
        uint8_t buffer[4096];
        const size_t want = std::min(sizeof buffer, size - into.size());
        const ssize_t n = ::recv(fd, buffer, want, 0);
        if (n > 0) {
            into.insert(into.end(), buffer, buffer + n);
        } else if (n == 0) {
            return Read::Closed;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            if (!wait_for(fd, POLLIN, deadline)) return Read::TimedOut;
        } else {
            return Read::Closed;
        }
    }
    return Read::Whole;
}

// The request asks for little-endian answers, so bytes 11, 0 read as 11 whatever this machine's
// order. The caller makes sure that at + 1 is within the vector.
uint16_t little16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// What the reads of an answer came to: nothing at all is no connection, to SDL as to us.
Reach outcome(Read read, const std::vector<uint8_t>& got) {
    // Running out of time is Silent even if some bytes came. A peer that closes after 3 bytes is
    // Garbled, one that closes after none NotReached.
    if (read == Read::TimedOut) return Reach::Silent;
    return got.empty() ? Reach::NotReached : Reach::Garbled;
}

}  // namespace

// Splits [protocol/]host:number[.screen]. ":0" is local display 0; "localhost:10.0" is TCP to
// localhost, display 10, hence port 6010. A name it cannot use returns with its kind never
// assigned.
XDisplayAddress x_display_address(std::string_view display) {
    XDisplayAddress address;
    if (display.empty() || display[0] == '/') return address;
    std::string_view protocol;
    // The last colon, since an IPv6 host has colons of its own, as in "[::1]:0".
    const size_t colon = display.rfind(':');
    if (colon == std::string_view::npos) return address;
    if (const size_t slash = display.substr(0, colon).find('/'); slash != std::string_view::npos) {
        protocol = display.substr(0, slash);
        display.remove_prefix(slash + 1);
    }
    // Searched again because dropping the protocol has shifted every position.
    const size_t at = display.rfind(':');
    std::string_view host = display.substr(0, at);
    std::string_view rest = display.substr(at + 1);
    if (!host.empty() && host.back() == ':') return address;  // DECnet
    const size_t dot = rest.find('.');
    const std::string_view number = rest.substr(0, dot);
    // At most five digits keeps n within an int; the port check below then sets the real limit,
    // 59535.
    if (number.empty() || number.size() > 5) return address;
    int n = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return address;
        n = n * 10 + (c - '0');
    }
    if (6000 + n > 65535) return address;
    address.number = n;
    const bool local_protocol = protocol.empty() || protocol == "unix";
    if (protocol == "unix" || (local_protocol && (host.empty() || host == "unix"))) {
        address.kind = XDisplayAddress::Kind::Local;
        return address;
    }
    if (!local_protocol && protocol != "tcp" && protocol != "inet" && protocol != "inet6")
        return address;
    // The brackets only part an IPv6 address from the display number; the resolver wants it bare.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    address.kind = XDisplayAddress::Kind::Tcp;
    address.host = std::string(host);
    return address;
}

Reach ask_x_display(const XDisplayAddress& address, int timeout_ms) {
    const Deadline deadline = deadline_in(timeout_ms);
    bool timed_out = false;
    int fd = -1;
    if (address.kind == XDisplayAddress::Kind::Local) {
        // As X's own library looks: the abstract socket first, then the one in the file system.
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(address.number);
        // The NUL is added as a counted string, since a literal would end at it.
        fd = connect_local(std::string(1, '\0') + path, deadline, timed_out);
        // A timeout has used up the deadline, so the second socket is tried only after a plain
        // failure.
        if (fd < 0 && !timed_out) fd = connect_local(path, deadline, timed_out);
    } else if (address.kind == XDisplayAddress::Kind::Tcp) {
        fd = connect_tcp(address.host, 6000 + address.number, deadline, timed_out);
    }
    if (fd < 0) return timed_out ? Reach::Silent : Reach::NotReached;
    const Socket socket(fd);
    // Byte order (little-endian), protocol 11.0, no credentials.
    const uint8_t request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!send_all(fd, request, sizeof request, deadline)) return Reach::NotReached;
    // The answer's head: its kind (0 refused, 1 accepted, 2 credentials wanted), the protocol
    // version for the first two, and the length of the rest in 4-byte units.
    std::vector<uint8_t> got;
    const Read head = read_up_to(fd, got, 8, deadline);
    // Looked at before the head is known to be whole: one wrong first byte settles it, even if the
    // peer then stalls or closes.
    if (!got.empty() && got[0] > 2) return Reach::Garbled;
    if (head != Read::Whole) return outcome(head, got);
    if (got[0] != 2 && little16(got, 2) != 11) return Reach::Garbled;
    // A length field of 3 makes 8 + 12 = 20 bytes in all, 8 of them already read. A refusal or a
    // call for credentials counts as Answered too, since the server did speak.
    const Read rest = read_up_to(fd, got, 8 + 4 * size_t{little16(got, 6)}, deadline);
    return rest == Read::Whole ? Reach::Answered : outcome(rest, got);
}

Reach ask_wayland_display(const std::string& path, int timeout_ms) {
    const Deadline deadline = deadline_in(timeout_ms);
    bool timed_out = false;
    const int fd = connect_local(path, deadline, timed_out);
    if (fd < 0) return timed_out ? Reach::Silent : Reach::NotReached;
    const Socket socket(fd);
    // wl_display (object 1) request 0, sync, making callback object 2; words in the host's order,
    // the second one the message's size in its high half.
    const uint32_t words[3] = {1, (12u << 16) | 0u, 2};
    uint8_t request[sizeof words];
    std::memcpy(request, words, sizeof words);
    if (!send_all(fd, request, sizeof request, deadline)) return Reach::NotReached;
    // The first event that comes back: on the display or the callback, of a sane size.
    std::vector<uint8_t> got;
    const Read head = read_up_to(fd, got, 8, deadline);
    if (head != Read::Whole) return outcome(head, got);
    uint32_t object = 0, size_opcode = 0;
    std::memcpy(&object, got.data(), 4);
    std::memcpy(&size_opcode, got.data() + 4, 4);
    const uint32_t size = size_opcode >> 16;
    // The size includes the 8-byte head and messages are whole 4-byte words, so 12 is a head and
    // one word, while 6 or 10 cannot be a message.
    if ((object != 1 && object != 2) || size < 8 || size % 4 != 0) return Reach::Garbled;
    const Read rest = read_up_to(fd, got, size, deadline);
    return rest == Read::Whole ? Reach::Answered : outcome(rest, got);
}

// Gives the complaint to show, or "" when there is none. That includes a display that was not
// reached at all, so "" does not promise a display. X is asked first; only if it is not reached,
// or not asked, does Wayland get its turn, with the time that remains.
std::string unanswered_display() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const auto tried = [driver](const char* name) {
        // Unset or empty, the variable allows both drivers; a list such as "wayland,x11" matches
        // each name in it.
        return !driver || !*driver || std::strstr(driver, name) != nullptr;
    };
    const std::string bound = " within " + std::to_string(kDisplayAnswerMs / 1000) + " s";
    const Deadline deadline = deadline_in(kDisplayAnswerMs);
    const char* x = std::getenv("DISPLAY");
    if (x && *x && tried("x11")) {
        const Reach r = ask_x_display(x_display_address(x), ms_left(deadline));
        if (r == Reach::Answered) return "";
        if (r == Reach::Silent) return "the display " + quoted(x) + " did not answer" + bound;
        if (r == Reach::Garbled)
            return "the display " + quoted(x) + " did not answer as an X server";
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // WAYLAND_SOCKET hands the client a connection already open, so the display's name would not
    // be used.
    if (wayland && *wayland && tried("wayland") && !std::getenv("WAYLAND_SOCKET")) {
        std::string path = wayland;
        // "wayland-0" under "/run/user/1000" becomes "/run/user/1000/wayland-0". A relative name
        // without a runtime folder leads nowhere and counts as not reached.
        if (path[0] != '/') path = runtime && *runtime ? std::string(runtime) + "/" + path : "";
        const Reach r =
            path.empty() ? Reach::NotReached : ask_wayland_display(path, ms_left(deadline));
        const std::string name = "the Wayland display " + quoted(wayland);
        if (r == Reach::Silent) return name + " did not answer" + bound;
        if (r == Reach::Garbled) return name + " did not answer as a Wayland compositor";
    }
    return "";
}

}  // namespace qx
