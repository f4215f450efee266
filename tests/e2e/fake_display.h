// A display server that is not one: a socket where an X server or a Wayland compositor would
// listen, which takes every connection, answers it with fixed bytes (nothing at all, junk, or a
// true answer sent in pieces) and then holds it open, saying nothing more, until the test ends.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace qx::test {

class FakeDisplay {
public:
    enum class Where {
        XAbstract,  // X's abstract local socket for the number
        XFile,      // X's local socket in /tmp/.X11-unix
        XTcp,       // X over TCP on 127.0.0.1
        Wayland,    // a Wayland socket in a folder of the test's
    };

    // Listens where `where` says, on a display number no server uses (the Wayland socket in
    // folder); each connection gets `pieces`, one after another with a pause between.
    FakeDisplay(Where where, std::vector<std::string> pieces, const std::string& folder = "")
        : pieces_(std::move(pieces)) {
        if (where == Where::Wayland) {
            path_ = folder + "/wayland-fake";
            name_ = "wayland-fake";
            fd_ = listen_local(path_);
        } else if (where == Where::XTcp) {
            for (int n = 150; n < 250 && fd_ < 0; ++n) {
                fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(6000 + n));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                    listen(fd_, 16) != 0) {
                    close(fd_);
                    fd_ = -1;
                    continue;
                }
                name_ = "127.0.0.1:" + std::to_string(n);
            }
        } else {
            if (where == Where::XFile && mkdir("/tmp/.X11-unix", 01777) == 0) {
                chmod("/tmp/.X11-unix", 01777);
                made_folder_ = true;
            }
            for (int n = 150; n < 250 && fd_ < 0; ++n) {
                const std::string file = "/tmp/.X11-unix/X" + std::to_string(n);
                struct stat st {};
                if (lstat(file.c_str(), &st) == 0) continue;
                // The abstract name free too, X's library trying it first.
                const int abstract = listen_local(std::string(1, '\0') + file);
                if (abstract < 0) continue;
                if (where == Where::XAbstract) {
                    fd_ = abstract;
                } else {
                    close(abstract);
                    fd_ = listen_local(file);
                    if (fd_ >= 0) path_ = file;
                }
                if (fd_ >= 0) name_ = ":" + std::to_string(n);
            }
        }
        if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    ~FakeDisplay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int c : connections_)
            close(c);
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
        if (made_folder_) rmdir("/tmp/.X11-unix");
    }
    FakeDisplay(const FakeDisplay&) = delete;
    FakeDisplay& operator=(const FakeDisplay&) = delete;

    // What DISPLAY or WAYLAND_DISPLAY names it by; "" when it could not listen.
    const std::string& name() const { return name_; }
    int connections() const { return accepted_; }

private:
    static int listen_local(const std::string& name) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name.data(), std::min(name.size(), sizeof a.sun_path - 1));
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                                   (name[0] == '\0' ? 0 : 1));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 ||
            listen(fd, 16) != 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        return fd;
    }

    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++accepted_;
            connections_.push_back(c);
            for (size_t i = 0; i < pieces_.size() && !stop_; ++i) {
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const ssize_t n = send(c, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL);
                (void)n;
            }
        }
    }

    std::vector<std::string> pieces_;
    std::string name_;
    std::string path_;  // the socket's file, removed at the end
    bool made_folder_ = false;
    int fd_ = -1;
    std::vector<int> connections_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
};

}  // namespace qx::test
