#include "platform/runtime/keyboard.h"

#include "platform/core/clock.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qx {

void Keyboard::use_script(std::vector<ScriptedKey> script) {
    script_ = std::move(script);
    next_ = 0;
    scripted_ = true;
    pipe_fd_ = -1;
}

void Keyboard::use_pipe(int fd, bool terminal) {
    pipe_fd_ = fd;
    pipe_ended_ = false;
    terminal_ = terminal;
    decoder_ = {};
}

void Keyboard::feed(int64_t now_ns) {
    while (next_ < script_.size() && script_[next_].at_ns <= now_ns) {
        for (uint8_t b : script_[next_].bytes)
            queue_.push_back(b);
        ++next_;
    }
    if (pipe_fd_ < 0 || pipe_ended_) return;
    // What does not fit the queue stays in the pipe until the program has read some: an endless
    // source (yes, /dev/zero) costs no memory and never keeps a call from returning.
    while (queue_.size() < kMaxWaitingBytes) {
        pollfd p{pipe_fd_, POLLIN, 0};
        int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        uint8_t buf[256];
        const size_t room = std::min(sizeof buf, kMaxWaitingBytes - queue_.size());
        ssize_t n = read(pipe_fd_, buf, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {
            pipe_ended_ = true;
            decoder_.finish(queue_);
            return;
        }
        if (terminal_)
            decoder_.feed({buf, static_cast<size_t>(n)}, monotonic_ns(), queue_);
        else
            queue_.insert(queue_.end(), buf, buf + n);
        if (n < static_cast<ssize_t>(room)) break;
    }
    if (terminal_) decoder_.settle(monotonic_ns(), queue_);
}

void Keyboard::wait_pipe(int timeout_ms) {
    if (pipe_fd_ < 0 || pipe_ended_) return;
    // A lone Esc from a terminal is settled on time, whatever the caller's timeout.
    if (const int64_t deadline = decoder_.settle_deadline_ns(); deadline >= 0) {
        const int64_t left_ms =
            std::max<int64_t>((deadline - monotonic_ns() + 999'999) / 1'000'000, 0);
        if (timeout_ms < 0 || left_ms < timeout_ms) timeout_ms = static_cast<int>(left_ms);
    }
    pollfd p{pipe_fd_, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) < 0 && errno == EINTR) {
    }
}

std::optional<int64_t> Keyboard::next_script_time() const {
    if (next_ < script_.size()) return script_[next_].at_ns;
    return std::nullopt;
}

bool Keyboard::exhausted() const {
    if (scripted_) return next_ >= script_.size();
    return pipe_fd_ >= 0 && pipe_ended_;
}

uint8_t Keyboard::pop() {
    uint8_t b = queue_.front();
    queue_.pop_front();
    return b;
}

}  // namespace qx
