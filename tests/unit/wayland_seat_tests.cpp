// The Wayland seat probe against a compositor of the test's own: a socket that reads the probe's
// two requests and answers with the events a compositor would send, whole, in pieces, or not at
// all.
#include <gtest/gtest.h>

#ifdef QX_HAVE_SDL
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "platform/display/sdl/sdl_wayland.h"
#endif

namespace {

#ifdef QX_HAVE_SDL

using qx::WaylandSeat;

// A folder of the test's own, removed at the end.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/qx-wayland-XXXXXX";
        if (mkdtemp(name)) path_ = name;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void put(std::string& out, uint32_t word) {
    out.append(reinterpret_cast<const char*>(&word), 4);
}

// An event on the wire: object, size and opcode, then the arguments.
std::string event(uint32_t object, uint16_t opcode, const std::string& args) {
    std::string out;
    put(out, object);
    put(out, (static_cast<uint32_t>(8 + args.size()) << 16) | opcode);
    return out + args;
}

// The registry's (object 2) global event: name, interface (length with its NUL, padded), version.
std::string global(uint32_t name, const std::string& interface) {
    std::string args;
    put(args, name);
    put(args, static_cast<uint32_t>(interface.size() + 1));
    args += interface;
    args.append(4 - interface.size() % 4, '\0');
    put(args, 1);
    return event(2, 0, args);
}

// The callback's (object 3) done event.
std::string done() {
    std::string args;
    put(args, 7);
    return event(3, 0, args);
}

// A compositor taking one connection: it reads the probe's requests, then sends answer in pieces
// of `piece` bytes, then closes or holds the connection until the probe lets it go.
class FakeCompositor {
public:
    FakeCompositor(std::string answer, size_t piece, bool hold)
        : path_(dir_.path() + "/wayland-9") {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        thread_ = std::thread([this, answer = std::move(answer), piece, hold] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            char buffer[64];
            while (requests_.size() < 24) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                requests_.append(buffer, static_cast<size_t>(n));
            }
            for (size_t at = 0; at < answer.size(); at += piece) {
                if (write(fd, answer.data() + at, std::min(piece, answer.size() - at)) < 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Held open: until the probe closes its end.
            if (hold)
                while (read(fd, buffer, sizeof buffer) > 0) {
                }
            close(fd);
        });
    }
    ~FakeCompositor() {
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    const std::string& path() const { return path_; }
    // What the probe sent (read once the compositor's thread has ended).
    std::string requests() {
        if (thread_.joinable()) thread_.join();
        return requests_;
    }

private:
    TempDir dir_;
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
    std::string requests_;
};

TEST(WaylandSeat, TellsASeatFromNoneFromAnUnansweredList) {
    const std::string seat = global(1, "wl_compositor") + global(2, "wl_seat") + done();
    const struct {
        const char* name;
        std::string answer;
        size_t piece;
        bool hold;
        WaylandSeat want;
    } cases[] = {
        {"a seat among the globals", seat, 4096, true, WaylandSeat::Offered},
        {"the same in pieces of one byte", seat, 1, true, WaylandSeat::Offered},
        {"a seat announced after the sync is not counted",
         global(1, "wl_compositor") + done() + global(2, "wl_seat"), 4096, true, WaylandSeat::None},
        {"no seat", global(1, "wl_compositor") + global(2, "wl_shm") + done(), 4096, true,
         WaylandSeat::None},
        {"a name that only begins like a seat's", global(1, "wl_seat_x") + done(), 4096, true,
         WaylandSeat::None},
        {"globals and no end of the list", global(2, "wl_seat"), 4096, true, WaylandSeat::NoAnswer},
        {"nothing at all", "", 4096, true, WaylandSeat::NoAnswer},
        {"the connection closed", global(2, "wl_seat"), 4096, false, WaylandSeat::NoAnswer},
        {"a message of an impossible size", std::string("\x01\0\0\0\x04\0\0\0", 8), 4096, true,
         WaylandSeat::NoAnswer},
    };
    for (const auto& c : cases) {
        FakeCompositor compositor(c.answer, c.piece, c.hold);
        EXPECT_EQ(qx::wayland_seat(compositor.path(), 300), c.want) << c.name;
        // get_registry (display 1, opcode 1, new registry 2), then sync (opcode 0, callback 3)
        std::string want;
        for (uint32_t word : {1u, (12u << 16) | 1u, 2u, 1u, 12u << 16, 3u})
            put(want, word);
        EXPECT_EQ(compositor.requests(), want) << c.name;
    }
}

TEST(WaylandSeat, ASocketNobodyListensAtIsLeftToSdl) {
    const TempDir dir;
    EXPECT_EQ(qx::wayland_seat(dir.path() + "/wayland-0", 300), WaylandSeat::Unreachable);
    EXPECT_EQ(qx::wayland_seat("", 300), WaylandSeat::Unreachable);
    EXPECT_EQ(qx::wayland_seat(std::string(200, 'x'), 300), WaylandSeat::Unreachable);
}

TEST(WaylandSeat, TheSocketIsTheDisplaysPathOrItsNameInTheRuntimeFolder) {
    const struct {
        const char* display;
        const char* runtime;
        const char* want;
    } cases[] = {
        {"wayland-0", "/run/user/1000", "/run/user/1000/wayland-0"},
        {"/tmp/w/wayland-1", "/run/user/1000", "/tmp/w/wayland-1"},
        {"/tmp/w/wayland-1", nullptr, "/tmp/w/wayland-1"},
        {"wayland-0", nullptr, ""},
        {"wayland-0", "relative/dir", ""},
        {"", "/run/user/1000", ""},
        {nullptr, "/run/user/1000", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::wayland_socket_path(c.display, c.runtime), c.want)
            << (c.display ? c.display : "(unset)");
}

#endif

}  // namespace
