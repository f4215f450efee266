// The Wayland seat probe (sdl_wayland.h says why). It speaks the protocol's wire format itself:
// a message is the object id, then a 32-bit word holding the message's size in bytes (high 16
// bits) and its opcode (low 16), then its arguments, each padded to 32 bits, in the machine's own
// byte order. The probe asks the display (object 1) for its registry (get_registry, opcode 1,
// the new object 2) and for a sync (opcode 0, the new callback 3), then reads the registry's
// globals (opcode 0: name, interface string, version) until the callback's done event, which
// the compositor sends once every global before it has been sent.
#include "platform/display/sdl/sdl_wayland.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qx {
namespace {

constexpr uint32_t kDisplay = 1, kRegistry = 2, kCallback = 3;

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void put(std::vector<uint8_t>& out, uint32_t word) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
    out.insert(out.end(), bytes, bytes + 4);
}

uint32_t word_at(const std::string& in, size_t at) {
    uint32_t word = 0;
    std::memcpy(&word, in.data() + at, 4);
    return word;
}

// A request of one new-id argument to the display.
void request(std::vector<uint8_t>& out, uint16_t opcode, uint32_t new_id) {
    put(out, kDisplay);
    put(out, (12u << 16) | opcode);
    put(out, new_id);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string wayland_socket_path(const char* wayland_display, const char* runtime_dir) {
    if (!wayland_display || !*wayland_display) return {};
    if (wayland_display[0] == '/') return wayland_display;
    if (!runtime_dir || runtime_dir[0] != '/') return {};
    return std::string(runtime_dir) + "/" + wayland_display;
}

WaylandSeat wayland_seat(const std::string& socket_path, int timeout_ms) {
    sockaddr_un address{};
    if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path)
        return WaylandSeat::Unreachable;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
    const Fd socket_fd{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket_fd.fd < 0 ||
        connect(socket_fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return WaylandSeat::Unreachable;
    std::vector<uint8_t> out;
    request(out, 1, kRegistry);
    request(out, 0, kCallback);
    if (send(socket_fd.fd, out.data(), out.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(out.size()))
        return WaylandSeat::NoAnswer;

    const int64_t deadline = now_ms() + timeout_ms;
    std::string in;  // bytes read and not yet taken as messages
    bool seat = false;
    for (;;) {
        // Every whole message read so far.
        size_t at = 0;
        while (in.size() - at >= 8) {
            const uint32_t object = word_at(in, at);
            const uint32_t size_opcode = word_at(in, at + 4);
            const size_t size = size_opcode >> 16;
            const uint32_t opcode = size_opcode & 0xFFFF;
            if (size < 8 || size % 4 != 0) return WaylandSeat::NoAnswer;  // not the protocol
            if (in.size() - at < size) break;
            if (object == kCallback && opcode == 0)
                return seat ? WaylandSeat::Offered : WaylandSeat::None;
            // A global: its name, then the interface (a length counting the NUL, the bytes).
            if (object == kRegistry && opcode == 0 && size >= 16) {
                const size_t length = word_at(in, at + 12);
                if (length > 0 && length <= size - 16 &&
                    in.substr(at + 16, length - 1) == "wl_seat")
                    seat = true;
            }
            at += size;
        }
        in.erase(0, at);
        const int64_t left = deadline - now_ms();
        if (left <= 0) return WaylandSeat::NoAnswer;
        pollfd p{socket_fd.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(socket_fd.fd, buffer, sizeof buffer, 0);
        if (n <= 0) return WaylandSeat::NoAnswer;
        in.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace qx
